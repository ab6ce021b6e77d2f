// The blocks of a deflate stream as a packer wrote them: where each block's bytes lie in
// the inflated data and the length of the Huffman code it gives each symbol. The
// deflate-aware pass of the encoder prices its choices with these lengths, the measure of
// what the packer actually spent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr size_t kLitLenSymbols = 288;   // 0-255 literal bytes, 256 end of block, 257-285 lengths
constexpr size_t kDistanceSymbols = 32;  // 0-29 distances (30 and 31 never occur)

struct DeflateBlock {
    size_t begin = 0, end = 0;                         // the inflated bytes [begin, end) of the stream
    bool stored = false;                               // stored as it is: 8 bits a byte, nothing matched
    std::array<uint8_t, kLitLenSymbols> litLen{};      // code length of each symbol, 0 unused
    std::array<uint8_t, kDistanceSymbols> distance{};  // (for a stored block: all 0)
};

// A block of deflate's fixed codes (RFC 1951, 3.2.6), over no bytes.
DeflateBlock FixedCodeBlock();

// The blocks of one zlib stream (RFC 1950 around RFC 1951), decoded symbol by symbol
// without keeping the inflated bytes. Throws std::runtime_error for anything but a
// complete, well-formed stream.
std::vector<DeflateBlock> ReadZlibBlocks(std::span<const uint8_t> zlibStream);
