/*
 * Turns the code lengths of the blocks in a packed stream into bit prices and looks them up by
 * offset. The StreamPrices constructor shifts each chunk's blocks to stream offsets, which relies
 * on every chunk but the last inflating to kRecordChunkSize bytes. At searches that ordered list,
 * and the Stretch it returns points into the StreamPrices object, which must outlive it.
 */
#include "deflate_prices.h"

#include <algorithm>

#include "record_format.h"

namespace {

float Price(uint8_t codeLength, uint8_t unused) { return static_cast<float>(codeLength ? codeLength : unused); }

template <size_t N>
uint8_t UnusedLength(const std::array<uint8_t, N>& lengths, size_t count) {
    // Where no symbol has a code, as for distances in a block of literals alone, the result is 0 +
    // 2 = 2 bits.
    const uint8_t longest = *std::max_element(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<uint8_t>(longest + 2);
}

}  // namespace

SymbolPrices PricesOf(const DeflateBlock& block) {
    SymbolPrices prices;
    if (block.stored) {
        prices.literal.fill(8.0f);
        prices.matches = false;
        return prices;
    }
    const uint8_t unusedLitLen = UnusedLength(block.litLen, 286), unusedDistance = UnusedLength(block.distance, 30);
    for (size_t b = 0; b < 256; ++b) prices.literal[b] = Price(block.litLen[b], unusedLitLen);
    for (size_t length = kMinMatch; length <= kMaxMatch; ++length) {
        const size_t code = LengthCode(length);
        // Length 12 has code 8, so it costs symbol 265's code plus one extra bit.
        prices.length[length] = Price(block.litLen[257 + code], unusedLitLen) + kLengthExtra[code];
    }
    for (size_t code = 0; code < 30; ++code) prices.distanceCode[code] = Price(block.distance[code], unusedDistance);
    return prices;
}

StreamPrices::StreamPrices(const std::vector<std::vector<uint8_t>>& packedChunks) {
    for (size_t k = 0; k < packedChunks.size(); ++k) {
        const size_t offset = k * kRecordChunkSize;
        for (const DeflateBlock& block : ReadZlibBlocks(packedChunks[k]))
            if (block.end > block.begin)
                blocks_.push_back(Block{offset + block.begin, offset + block.end, PricesOf(block)});
    }
    if (blocks_.empty()) blocks_.push_back(Block{0, 0, PricesOf(FixedCodeBlock())});
}

StreamPrices::Stretch StreamPrices::At(size_t offset) const {
    // last is exclusive: with blocks ending at 100 and 250, offset 100 finds the second.
    auto found = std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                                  [](size_t value, const Block& block) { return value < block.last; });
    // The empty fallback block of a stream without chunks also ends up here, for every offset.
    if (found == blocks_.end()) return Stretch{&blocks_.back().prices, blocks_.back().first, SIZE_MAX};
    const size_t first = found == blocks_.begin() ? 0 : found->first;
    return Stretch{&found->prices, first, found->last};
}
