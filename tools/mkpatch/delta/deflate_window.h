// The judge of the encoder's deflate-aware pass: a stream as it is being written, indexed
// the way deflate finds its matches, and the bits of the cheapest deflate parse of its last
// bytes under prices measured from a packing (a min-cost LZ77 parse, as the best packers
// make one). Packing a short window instead would tell little: its few bytes would get
// codes of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "deflate_prices.h"

class DeflateWindow {
public:
    // `bytes` is the stream as written so far, its first byte at offset `base` of the
    // whole stream (which sets the chunks' bounds and the prices); the caller appends to
    // it and cuts it back. `chainDepth` bounds the earlier positions tried per match.
    DeflateWindow(const std::vector<uint8_t>& bytes, size_t base, const StreamPrices& prices, size_t chainDepth);

    // Bits of the cheapest parse of bytes [from, bytes.size()) as literals and matches of
    // 3 to 258 bytes, each reaching back at most 32,768 bytes and never out of its chunk;
    // the bytes before `from` are history only.
    double Cost(size_t from);

    // To be called when the bytes from `size` on were cut or are to be rewritten: the
    // positions whose first three bytes reach there leave the index.
    void Forget(size_t size);

private:
    static constexpr int kHashBits = 16;

    uint32_t HashAt(size_t position) const {
        const uint32_t v = static_cast<uint32_t>(bytes_[position]) << 16 |
                           static_cast<uint32_t>(bytes_[position + 1]) << 8 | bytes_[position + 2];
        return (v * 2654435761u) >> (32 - kHashBits);
    }
    void Insert(size_t position);

    const std::vector<uint8_t>& bytes_;
    size_t base_;
    const StreamPrices& prices_;
    size_t chainDepth_;
    std::vector<int32_t> head_;                       // the latest position of each hash, -1 for none
    std::vector<int32_t> prev_;                       // per indexed position: the one before it with its hash
    std::vector<uint32_t> hash_;                      // per indexed position: its hash, to take it out again
    std::vector<double> cost_;                        // scratch: the cheapest cost of each position of a parse
    std::array<uint32_t, kMaxMatch + 1> distance_{};  // scratch: the nearest match per length
};

// The judge over a whole stream: the bits of the cheapest parse of each of its chunks
// (kRecordChunkSize bytes apiece), summed; the chunks are parsed on the machine's cores.
double JudgedBits(const std::vector<uint8_t>& stream, const StreamPrices& prices, size_t chainDepth);
