// libFuzzer target: the delta rebuild over an arbitrary old image, literal stream and move
// stream.
//
// Input layout (little-endian):
//   0  4  old image length     taken as at most the bytes after the header, and at most
//                              kMaxOldImage
//   4  4  literal length       taken as at most the bytes after the old image
//   8  .. the old image, then the literal stream; every byte after them is the move stream
// Shorter inputs than the header are passed over.
//
// Each part is copied into a heap block of exactly its size, and the output is one of
// exactly old image bytes, so AddressSanitizer stops a read past any input and a write
// past the output. When the rebuild reports success, its statistics must be consistent
// and the image must be the one the delta rules in delta.h describe; the rules are
// restated below as a plain rebuild, run by run, to compare with byte for byte.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "delta.h"
#include "fuzz_check.h"

namespace {

constexpr char kFuzzTarget[] = "fuzz_delta";
constexpr size_t kHeaderLength = 8;
constexpr size_t kMaxOldImage = 256 * 1024;

// A heap block of exactly `size` bytes (malloc(0) too gives a block of its own, so even an
// empty part is a block that nothing may read).
struct Block {
    uint8_t* data;
    size_t size;
    explicit Block(size_t count) : data(static_cast<uint8_t*>(std::malloc(count))), size(count) {
        FUZZ_EXPECT(data != nullptr);
    }
    Block(const uint8_t* bytes, size_t count) : Block(count) {
        if (count) std::memcpy(data, bytes, count);
    }
    ~Block() { std::free(data); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ByteSpan span() const { return ByteSpan{data, size}; }
};

// The rebuild the delta rules describe: the output starts as zeros; the output position
// takes literal bytes (0 once they are spent) up to each record position, where the copy
// lands, wherever the output position stands, and the output position then advances by
// the copy's length. A copy outside either image, or moves that run out before the output
// is complete, make the delta malformed.
struct Expected {
    bool rebuilt;
    std::vector<uint8_t> image;
    DeltaStats stats;
};

Expected RebuildByTheRules(const Block& old, const Block& literals, const Block& moves) {
    const size_t n = old.size;
    Expected expected{false, std::vector<uint8_t>(n, 0), DeltaStats{0, 0, false, 0, false}};
    DeltaStats& stats = expected.stats;
    size_t output = 0;
    uint64_t position = 0;  // the steps' running sum: at most 65,535 per 6 input bytes
    while (output < n) {
        if (moves.size / kMoveRecordSize <= stats.recordsRead) return expected;  // short of N
        const uint8_t* field = moves.data + stats.recordsRead * kMoveRecordSize;
        ++stats.recordsRead;
        const uint16_t step = LoadU16(field);
        const int16_t back = static_cast<int16_t>(LoadU16(field + 2));
        const uint16_t length = LoadU16(field + 4);
        position += step;
        if (output < position) {  // literal bytes up to the record position or N; zeros once spent
            const size_t wanted = static_cast<size_t>(std::min<uint64_t>(position, n)) - output;
            const size_t taken = std::min(wanted, literals.size - stats.literalsRead);
            if (taken) std::memcpy(expected.image.data() + output, literals.data + stats.literalsRead, taken);
            stats.literalsRead += taken;
            stats.literalsShort |= taken < wanted;
            output += wanted;
        }
        if (output == n) break;  // the record lies at or beyond N: complete
        const int64_t source = static_cast<int64_t>(position) - back;
        if (position + length > n || source < 0 || static_cast<uint64_t>(source) + length > n) return expected;
        if (position < output) ++stats.copiesBehind;
        if (length) std::memcpy(expected.image.data() + position, old.data + source, length);
        output += length;
    }
    stats.wellFormed = stats.copiesBehind == 0 && !stats.literalsShort && stats.literalsRead == literals.size;
    expected.rebuilt = true;
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderLength) return 0;
    size_t left = size - kHeaderLength;
    size_t oldLength = LoadU32(data);
    if (oldLength > left) oldLength = left;
    if (oldLength > kMaxOldImage) oldLength = kMaxOldImage;
    left -= oldLength;
    size_t literalLength = LoadU32(data + 4);
    if (literalLength > left) literalLength = left;
    left -= literalLength;
    const uint8_t* part = data + kHeaderLength;
    const Block old(part, oldLength);
    const Block literals(part + oldLength, literalLength);
    const Block moves(part + oldLength + literalLength, left);
    const Block output(oldLength);  // what malloc gives: the rebuild zeroes it first

    DeltaStats stats;
    std::memset(&stats, 0xA5, sizeof stats);  // every field must be written on success
    const bool rebuilt = RebuildImage(old.span(), literals.span(), moves.span(), output.data, &stats);
    const Expected expected = RebuildByTheRules(old, literals, moves);
    FUZZ_EXPECT(rebuilt == expected.rebuilt);
    if (!rebuilt) return 0;

    // Statistics that hold for every rebuild, then the ones the rules fix exactly.
    FUZZ_EXPECT(stats.literalsRead <= literals.size);
    FUZZ_EXPECT(stats.recordsRead <= moves.size / kMoveRecordSize);
    FUZZ_EXPECT(!stats.literalsShort || stats.literalsRead == literals.size);
    FUZZ_EXPECT(!stats.wellFormed ||
                (stats.literalsRead == literals.size && stats.copiesBehind == 0 && !stats.literalsShort));
    FUZZ_EXPECT(stats.copiesBehind <= stats.recordsRead);
    FUZZ_EXPECT(stats.recordsRead == expected.stats.recordsRead);
    FUZZ_EXPECT(stats.literalsRead == expected.stats.literalsRead);
    FUZZ_EXPECT(stats.literalsShort == expected.stats.literalsShort);
    FUZZ_EXPECT(stats.copiesBehind == expected.stats.copiesBehind);
    FUZZ_EXPECT(stats.wellFormed == expected.stats.wellFormed);
    FUZZ_EXPECT(oldLength == 0 || std::memcmp(output.data, expected.image.data(), oldLength) == 0);
    return 0;
}
