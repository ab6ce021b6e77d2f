// Decoding follows RFC 1951: a block header of 3 bits; stored blocks after a byte
// boundary with LEN and NLEN; fixed and dynamic Huffman codes, canonical, read one bit at
// a time (the code's first bit first, each field's lowest bit first).
#include "deflate_blocks.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "deflate_codes.h"

namespace {

[[noreturn]] void Malformed(const char* what) { throw std::runtime_error(std::string("deflate stream: ") + what); }

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // The first bit read becomes the lowest: bits 1, 1, 0 give 3. A count of 0 reads nothing and
    // gives 0, as codes without extra bits need.
    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int k = 0; k < count; ++k) value |= static_cast<uint32_t>(Bit()) << k;
        return value;
    }

    uint32_t Bit() {
        if (position_ >= 8 * bytes_.size()) Malformed("ends early");
        const uint32_t bit = (bytes_[position_ / 8] >> (position_ % 8)) & 1;
        ++position_;
        return bit;
    }

    void AlignToByte() { position_ = (position_ + 7) / 8 * 8; }
    size_t BytePosition() const { return position_ / 8; }
    // Expects a byte boundary, since BytePosition rounds down.
    void SkipBytes(size_t count) {
        if (count > bytes_.size() - BytePosition()) Malformed("a stored block runs past the end");
        position_ += 8 * count;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;  // in bits
};

constexpr int kMaxCodeLength = 15;

// A canonical Huffman code by its code lengths: how many codes of each length, and the
// symbols in code order.
class HuffmanCode {
public:
    template <size_t N>
    explicit HuffmanCode(const std::array<uint8_t, N>& lengths) {
        for (size_t s = 0; s < N; ++s) ++count_[lengths[s]];
        count_[0] = 0;
        // offset[len] is where the symbols of that length begin in symbols_, and the last entry is
        // their total. Lengths 2, 1, 2 for symbols 0, 1, 2 put length 1 at 0 and length 2 at 1, so
        // symbols_ becomes 1, 0, 2.
        std::array<int, kMaxCodeLength + 2> offset{};
        for (int len = 1; len <= kMaxCodeLength; ++len) offset[len + 1] = offset[len] + count_[len];
        symbols_.resize(static_cast<size_t>(offset[kMaxCodeLength + 1]));
        for (size_t s = 0; s < N; ++s)
            if (lengths[s]) symbols_[static_cast<size_t>(offset[lengths[s]]++)] = static_cast<uint16_t>(s);
    }

    // Codes of one length are consecutive numbers, so the distance from the first of them leads to
    // the symbol. With lengths 2, 1, 2 and bits 1, 1: at length 1, code 1 is not below the count
    // of 1, so index becomes 1 and first 2; at length 2, code 3 gives symbols_[1 + 3 - 2], which
    // is symbol 2.
    uint32_t Decode(BitReader& in) const {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxCodeLength; ++len) {
            code |= static_cast<int>(in.Bit());
            const int count = count_[len];
            if (code - first < count) return symbols_[static_cast<size_t>(index + code - first)];
            index += count;
            // Here code is at least first + count, so after both are doubled it is still not below
            // first and the index cannot go negative.
            first = (first + count) << 1;
            code <<= 1;
        }
        Malformed("a code that no symbol has");
    }

private:
    std::array<int, kMaxCodeLength + 1> count_{};
    std::vector<uint16_t> symbols_;
};

// Reads the two sets of code lengths of a dynamic block, themselves sent under a small Huffman
// code, into block. It leaves the reader at the first symbol, where WalkSymbols goes on.
void DynamicCodes(BitReader& in, DeflateBlock& block) {
    const size_t litLenCount = in.Bits(5) + 257, distanceCount = in.Bits(5) + 1, lengthCount = in.Bits(4) + 4;
    if (litLenCount > 286 || distanceCount > 30) Malformed("too many codes");
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<uint8_t, 19> lengthLengths{};
    for (size_t k = 0; k < lengthCount; ++k) lengthLengths[kOrder[k]] = static_cast<uint8_t>(in.Bits(3));
    const HuffmanCode lengthCode(lengthLengths);
    std::array<uint8_t, kLitLenSymbols + kDistanceSymbols> lengths{};
    // Both sets are read as one list, because a repeat may run from the literal and length codes
    // into the distance codes.
    for (size_t k = 0; k < litLenCount + distanceCount;) {
        const uint32_t symbol = lengthCode.Decode(in);
        if (symbol < 16) {
            lengths[k++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t value = 0;
        size_t repeat = 0;
        if (symbol == 16) {
            if (k == 0) Malformed("a repeat with nothing before it");
            value = lengths[k - 1];
            repeat = 3 + in.Bits(2);
        } else {
            repeat = symbol == 17 ? 3 + in.Bits(3) : 11 + in.Bits(7);
        }
        // Checked before writing: the list holds at most 286 + 30 = 316 entries, within the
        // array's 320.
        if (repeat > litLenCount + distanceCount - k) Malformed("code lengths run past their count");
        for (; repeat > 0; --repeat) lengths[k++] = value;
    }
    std::copy(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(litLenCount), block.litLen.begin());
    std::copy(lengths.begin() + static_cast<std::ptrdiff_t>(litLenCount),
              lengths.begin() + static_cast<std::ptrdiff_t>(litLenCount + distanceCount), block.distance.begin());
    // Without a code for 256, WalkSymbols could leave its loop only by throwing.
    if (block.litLen[256] == 0) Malformed("a block without an end code");
}

// Walks the symbols of a Huffman block up to its end code; returns the inflated bytes.
size_t WalkSymbols(BitReader& in, const DeflateBlock& block, size_t before) {
    const HuffmanCode litLen(block.litLen), distance(block.distance);
    size_t produced = 0;
    for (;;) {
        const uint32_t symbol = litLen.Decode(in);
        if (symbol < 256) {
            ++produced;
        } else if (symbol == 256) {
            return produced;
        } else {
            // The fixed code gives symbols 286 and 287 a code too, so they can be decoded, but the
            // tables end at 285.
            if (symbol > 285) Malformed("a length code past 285");
            // Symbol 265 has base 11 and one extra bit, so it means a length of 11 or 12.
            const size_t length = kLengthBase[symbol - 257] + in.Bits(kLengthExtra[symbol - 257]);
            const uint32_t d = distance.Decode(in);
            if (d >= 30) Malformed("a distance code past 29");
            const size_t dist = kDistanceBase[d] + in.Bits(kDistanceExtra[d]);
            // A match may reach into earlier blocks, so their bytes count as well.
            if (dist > before + produced) Malformed("a distance before the start");
            produced += length;
        }
    }
}

}  // namespace

DeflateBlock FixedCodeBlock() {
    DeflateBlock block;
    for (size_t s = 0; s < kLitLenSymbols; ++s) block.litLen[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    block.distance.fill(5);
    return block;
}

std::vector<DeflateBlock> ReadZlibBlocks(std::span<const uint8_t> zlibStream) {
    // Two header bytes and four of checksum make 6 the least size. 0x78 0x9C passes: the low
    // nibble is 8 and 0x789C is 30876 = 31 * 996. Bit 0x20 announces a preset dictionary, which is
    // refused.
    if (zlibStream.size() < 6 || (zlibStream[0] & 0x0F) != 8 || (zlibStream[0] << 8 | zlibStream[1]) % 31 != 0 ||
        (zlibStream[1] & 0x20))
        Malformed("no zlib header");
    BitReader in(zlibStream.subspan(2));
    std::vector<DeflateBlock> blocks;
    size_t position = 0;
    for (bool last = false; !last;) {
        last = in.Bit();
        DeflateBlock block;
        block.begin = position;
        switch (in.Bits(2)) {
            case 0: {
                in.AlignToByte();
                const uint32_t length = in.Bits(16), complement = in.Bits(16);
                if ((length ^ 0xFFFF) != complement) Malformed("a stored block's length and its complement differ");
                in.SkipBytes(length);
                block.stored = true;
                position += length;
                break;
            }
            case 1:
                block = FixedCodeBlock();
                // Set again because the assignment replaced the whole block.
                block.begin = position;
                position += WalkSymbols(in, block, position);
                break;
            case 2:
                DynamicCodes(in, block);
                position += WalkSymbols(in, block, position);
                break;
            default: Malformed("block type 3");
        }
        block.end = position;
        blocks.push_back(block);
    }
    in.AlignToByte();
    // The reader's span includes the checksum, so a last block that ran into it leaves fewer than
    // four bytes and fails here, as do extra bytes behind it.
    if (zlibStream.size() - 2 - in.BytePosition() != 4) Malformed("no checksum right after the last block");
    return blocks;
}
