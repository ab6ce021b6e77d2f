// What deflate spends, in bits, on each literal byte and each match of a stream, as
// measured from a packing of it: the code lengths of the block that holds each stretch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "deflate_blocks.h"
#include "deflate_codes.h"

// The prices under one block's codes. A symbol the block does not use is priced two bits
// above its code's longest: using it would cost a code of its own.
struct SymbolPrices {
    std::array<float, 256> literal{};
    std::array<float, kMaxMatch + 1> length{};  // a match of this length: its code and extra bits
    std::array<float, 30> distanceCode{};       // without the extra bits
    bool matches = true;                        // false in a stored block

    float Distance(size_t distance) const {
        const size_t code = DistanceCode(distance);
        return distanceCode[code] + kDistanceExtra[code];
    }
};

SymbolPrices PricesOf(const DeflateBlock& block);

// The prices of a whole stream packed as a record's chunks (kRecordChunkSize bytes each,
// one zlib stream apiece), by offset in the stream. Offsets past the end take the last
// block's prices; a stream without chunks is priced as deflate's fixed codes price it.
class StreamPrices {
public:
    StreamPrices() : StreamPrices(std::vector<std::vector<uint8_t>>{}) {}
    explicit StreamPrices(const std::vector<std::vector<uint8_t>>& packedChunks);

    // The prices at `offset`, and the offsets [first, last) that share them.
    struct Stretch {
        const SymbolPrices* prices;
        size_t first, last;
    };
    Stretch At(size_t offset) const;

private:
    struct Block {
        size_t first, last;
        SymbolPrices prices;
    };
    std::vector<Block> blocks_;  // in stream order, covering 0 to the stream's end
};
