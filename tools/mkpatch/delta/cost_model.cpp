/*
 * Supplies the bit prices for a parse: fixed guesses at first, then figures taken from the streams
 * of a pass. MeasureCosts counts the byte values of each field, turns the counts into ideal code
 * lengths and multiplies these by the ratio of the real deflated size to the modelled one.
 * Literals and moves are scaled apart, and whichever of them is empty keeps its default prices.
 */
#include "cost_model.h"

#include <algorithm>
#include <cmath>

#include "delta.h"
#include "histogram.h"

namespace {

// -log2 of the smoothed frequency of each byte value, times `scale`.
void Prices(const Histogram& histogram, std::array<float, 256>& out, double scale) {
    // 256 values times 0.25 make the 64, so the probabilities sum to 1 and an unseen value still
    // has a finite price: 0.25 / 64 is 8 bits with nothing counted, 0.25 / 256 is 10 bits after
    // 192 bytes.
    for (size_t v = 0; v < 256; ++v)
        out[v] = static_cast<float>(
            -std::log2((histogram.Count(static_cast<int64_t>(v)) + 0.25) / (histogram.Total() + 64.0)) * scale);
}

}  // namespace

// Literals start dear: from cheap literals the passes can settle where zero bytes stay
// literal because they are frequent among the literals (measured 1 % larger on a 10 MB
// executable); from dear ones they find the smaller parse.
CostModel DefaultCosts() {
    CostModel m;
    m.literal.fill(9.0f);
    m.literalRepeat = 3.0f;
    for (size_t v = 0; v < 256; ++v) {
        // Step 5 has high byte 0 and costs 7 + 1 = 8 bits; step 300 costs 7 + 6 = 13.
        const float small = v == 0 ? 1.0f : 6.0f;
        m.stepLow[v] = 7.0f;
        m.stepHigh[v] = small;
        m.lengthLow[v] = 7.0f;
        m.lengthHigh[v] = small;
        m.backLow[v] = 7.0f;
        // Backs near 0 of either sign have high byte 0 or 255: -3 is 0xFFFD.
        m.backHigh[v] = v == 0 || v == 255 ? 3.0f : 7.0f;
    }
    m.backSame = 2.0f;
    m.backChanged = 1.0f;
    return m;
}

CostModel MeasureCosts(const DeltaStreams& streams, size_t literalBits, size_t moveBits) {
    Histogram literals, stepLow, stepHigh, lengthLow, lengthHigh, backLow, backHigh;
    size_t repeats = 0;
    for (size_t k = 0; k < streams.literals.size(); ++k) {
        if (k > 0 && streams.literals[k] == streams.literals[k - 1]) {
            ++repeats;
        } else {
            literals.Add(streams.literals[k]);
        }
    }
    size_t same = 0, changed = 0;
    int32_t previous = 0;
    ByteReader reader = MakeByteReader(ByteSpan{streams.moves.data(), streams.moves.size()});
    MoveRecord r;
    while (ReadMoveRecord(&reader, &r)) {
        stepLow.Add(static_cast<uint8_t>(r.step));
        stepHigh.Add(static_cast<uint8_t>(r.step >> 8));
        lengthLow.Add(static_cast<uint8_t>(r.length));
        lengthHigh.Add(static_cast<uint8_t>(r.length >> 8));
        // As in CostModel::Back, the two bytes count only when the back changes. A first record
        // with back 0 counts as unchanged.
        if (r.back == previous) {
            ++same;
        } else {
            ++changed;
            const uint16_t b = static_cast<uint16_t>(r.back);
            backLow.Add(static_cast<uint8_t>(b));
            backHigh.Add(static_cast<uint8_t>(b >> 8));
        }
        previous = r.back;
    }
    const size_t records = same + changed;
    CostModel m = DefaultCosts();
    if (!streams.literals.empty()) {
        const double actual = static_cast<double>(literalBits);
        const double total = static_cast<double>(streams.literals.size());
        // The added half keeps the probability strictly between 0 and 1, so both logarithms stay
        // finite: 3 literals without a repeat give 0.5 / 4, or 3 bits.
        const double pRepeat = (repeats + 0.5) / (total + 1.0);
        const double repeatBits = -std::log2(pRepeat), otherBits = -std::log2(1.0 - pRepeat);
        const double model = std::max(1.0, literals.Bits() + repeats * repeatBits + literals.Total() * otherBits);
        const double scale = actual / model;
        Prices(literals, m.literal, scale);
        // A byte that is no repeat also pays for saying so.
        for (float& price : m.literal) price += static_cast<float>(otherBits * scale);
        m.literalRepeat = static_cast<float>(repeatBits * scale);
    }
    if (records > 0) {
        const double pSame = (same + 0.5) / (records + 1.0);
        const double sameBits = -std::log2(pSame);
        const double changedBits = -std::log2(1.0 - pSame);
        const double model =
            std::max(1.0, stepLow.Bits() + stepHigh.Bits() + lengthLow.Bits() + lengthHigh.Bits() + backLow.Bits() +
                              backHigh.Bits() + same * sameBits + changed * changedBits);
        const double scale = moveBits / model;
        Prices(stepLow, m.stepLow, scale);
        Prices(stepHigh, m.stepHigh, scale);
        Prices(lengthLow, m.lengthLow, scale);
        Prices(lengthHigh, m.lengthHigh, scale);
        Prices(backLow, m.backLow, scale);
        Prices(backHigh, m.backHigh, scale);
        m.backSame = static_cast<float>(sameBits * scale);
        m.backChanged = static_cast<float>(changedBits * scale);
    }
    return m;
}
