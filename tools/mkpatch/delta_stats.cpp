/*
 * Estimates how well each field of the move records would compress, by giving the entropy of its
 * values in bits. One pass over the moves stream fills a histogram per field, which EntropyBits
 * then turns into totals.
 */
#include "delta_stats.h"

#include <cmath>
#include <map>

#include "delta.h"

namespace {

// -sum(count * log2(count / total)) over a histogram.
template <typename Key>
double EntropyBits(const std::map<Key, size_t>& histogram) {
    size_t total = 0;
    for (const auto& [key, count] : histogram) total += count;
    double bits = 0;
    // Counts of 2 and 2 give 2 * 1 + 2 * 1 = 4 bits. An empty histogram skips the loop, so nothing
    // is divided by zero.
    for (const auto& [key, count] : histogram) bits -= count * std::log2(static_cast<double>(count) / total);
    return bits;
}

}  // namespace

DeltaFieldStats MeasureDeltaFields(const DeltaStreams& delta) {
    std::map<uint32_t, size_t> runs, lengths;
    std::map<int32_t, size_t> newBacks;
    std::map<bool, size_t> changes;
    ByteReader reader = MakeByteReader(ByteSpan{delta.moves.data(), delta.moves.size()});
    MoveRecord record;
    uint32_t previousLength = 0;
    int32_t previousBack = 0;
    size_t records = 0;
    while (ReadMoveRecord(&reader, &record)) {
        ++records;
        // Step 10 after length 4 counts as a run of 6; a step below the previous length counts as
        // 0, since the unsigned difference would wrap.
        ++runs[record.step >= previousLength ? record.step - previousLength : 0];
        ++lengths[record.length];
        ++changes[record.back != previousBack];
        // A repeated back costs only its change flag. The first record is compared with 0.
        if (record.back != previousBack) ++newBacks[record.back];
        previousLength = record.length;
        previousBack = record.back;
    }
    return DeltaFieldStats{records, delta.literals.size(), EntropyBits(runs), EntropyBits(lengths),
                           EntropyBits(changes), EntropyBits(newBacks)};
}
