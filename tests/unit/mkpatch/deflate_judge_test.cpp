// What the deflate-aware pass of the encoder measures with: the blocks and code lengths
// read back from a packed chunk, the prices made of them, and the judge's min-cost parse
// of a stream's window under those prices.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "chunk_compressor.h"
#include "deflate_blocks.h"
#include "deflate_prices.h"
#include "deflate_window.h"
#include "record_format.h"
#include "test_files.h"

namespace {

// zlib at `level` with `strategy` (Z_FIXED: fixed codes only; level 0: stored blocks).
Bytes Deflated(const Bytes& data, int level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Text-like bytes with runs and repeats: deflate makes several kinds of symbols of them.
Bytes Sample(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i > 64 && random() % 3 ? bytes[i - 1 - random() % 64] : 'a' + random() % 20);
    return bytes;
}

// Sum of 2^-length over the symbols a code uses: 1 for a complete prefix code.
template <size_t N>
double Kraft(const std::array<uint8_t, N>& lengths) {
    double sum = 0;
    for (uint8_t length : lengths)
        if (length) sum += std::ldexp(1.0, -length);
    return sum;
}

}  // namespace

// Every packer's blocks cover the chunk end to end, and the codes they declare are whole.
TEST(DeflateBlocks, ReadsTheBlocksOfEveryPacker) {
    const Bytes data = Sample(40000, 1);
    struct Case {
        const char* name;
        Bytes packed;
        bool stored, fixed;
    };
    const Case cases[] = {
        {"zlib, stored", Deflated(data, 0, Z_DEFAULT_STRATEGY), true, false},
        {"zlib, fixed codes", Deflated(data, 9, Z_FIXED), false, true},
        {"zlib 9", Deflated(data, 9, Z_DEFAULT_STRATEGY), false, false},
        {"libdeflate 12", CompressChunk(data, ChunkEffort::kLibdeflate), false, false},
        {"zopfli", CompressChunk(data, ChunkEffort::kZopfli), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DeflateBlock> blocks = ReadZlibBlocks(c.packed);
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks.front().begin, 0u);
        EXPECT_EQ(blocks.back().end, data.size());
        for (size_t b = 0; b < blocks.size(); ++b) {
            if (b > 0) {
                EXPECT_EQ(blocks[b].begin, blocks[b - 1].end);
            }
            EXPECT_EQ(blocks[b].stored, c.stored);
            if (c.stored) continue;
            if (c.fixed) {
                EXPECT_EQ(blocks[b].litLen, FixedCodeBlock().litLen);
                EXPECT_EQ(blocks[b].distance, FixedCodeBlock().distance);
            }
            EXPECT_NE(blocks[b].litLen[256], 0) << "every block ends with its end code";
            EXPECT_DOUBLE_EQ(Kraft(blocks[b].litLen), 1.0);
            EXPECT_LE(Kraft(blocks[b].distance), 1.0);
        }
    }
}

TEST(DeflateBlocks, RefusesWhatIsNotOneWholeStream) {
    const Bytes good = CompressChunk(Sample(5000, 2), ChunkEffort::kZlib);
    Bytes badHeader = good;
    badHeader[1] ^= 1;  // the header check fails
    Bytes dictionary = good;
    dictionary[1] |= 0x20;
    Bytes trailing = good;
    trailing.push_back(0);
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"a header that does not check", badHeader},
        {"a preset dictionary", dictionary},
        {"cut in its last block", Bytes(good.begin(), good.end() - 8)},
        {"without its checksum", Bytes(good.begin(), good.end() - 4)},
        {"a byte after the checksum", trailing},
        {"block type 3", {0x78, 0xDA, 0x07, 0, 0, 0, 0, 0}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(ReadZlibBlocks(bytes), std::runtime_error);
    }
}

TEST(DeflatePrices, PriceEachSymbolWithItsCodeAndExtraBits) {
    const SymbolPrices fixed = PricesOf(FixedCodeBlock());
    EXPECT_EQ(fixed.literal['a'], 8.0f);  // literals 0-143 have 8 bits, 144-255 9
    EXPECT_EQ(fixed.literal[200], 9.0f);
    EXPECT_EQ(fixed.length[3], 7.0f);     // symbol 257: 7 bits, no extra
    EXPECT_EQ(fixed.length[11], 8.0f);    // symbol 265: 7 bits and 1 extra
    EXPECT_EQ(fixed.length[258], 8.0f);   // symbol 285: 8 bits, no extra
    EXPECT_EQ(fixed.length[257], 13.0f);  // symbol 284: 8 bits and 5 extra
    EXPECT_EQ(fixed.Distance(1), 5.0f);
    EXPECT_EQ(fixed.Distance(5), 6.0f);
    EXPECT_EQ(fixed.Distance(32768), 18.0f);  // code 29: 5 bits and 13 extra

    DeflateBlock sparse;
    sparse.litLen['x'] = 1;
    sparse.litLen[256] = 2;
    sparse.litLen[257] = 2;
    sparse.distance[0] = 1;
    const SymbolPrices prices = PricesOf(sparse);
    EXPECT_EQ(prices.literal['x'], 1.0f);
    EXPECT_EQ(prices.literal['y'], 4.0f);  // unused: two bits above the code's longest
    EXPECT_EQ(prices.length[3], 2.0f);
    EXPECT_EQ(prices.Distance(1), 1.0f);
    EXPECT_EQ(prices.Distance(2), 3.0f);

    DeflateBlock stored;
    stored.stored = true;
    EXPECT_FALSE(PricesOf(stored).matches);
    EXPECT_EQ(PricesOf(stored).literal[0], 8.0f);
}

TEST(DeflatePrices, FindTheBlockOfEachOffset) {
    const Bytes data = Sample(2 * kRecordChunkSize + 1000, 3);
    std::vector<Bytes> chunks;
    for (size_t first = 0; first < data.size(); first += kRecordChunkSize)
        chunks.push_back(CompressChunk(std::span(data).subspan(first, std::min(kRecordChunkSize, data.size() - first)),
                                       ChunkEffort::kZlib));
    const StreamPrices prices(chunks);
    size_t stretches = 0;
    for (size_t offset = 0; offset < data.size(); ++stretches) {
        const StreamPrices::Stretch stretch = prices.At(offset);
        ASSERT_GT(stretch.last, offset);
        EXPECT_EQ(stretch.first, offset) << "the blocks follow one another";
        offset = stretch.last;
        if (offset > data.size()) break;
    }
    EXPECT_GE(stretches, chunks.size());
    EXPECT_EQ(prices.At(data.size() + 5).last, SIZE_MAX) << "past the end: the last block's prices";
    EXPECT_EQ(StreamPrices().At(0).prices->literal['a'], 8.0f) << "no chunks: the fixed codes' prices";
}

// The judge's parse under fixed codes, where each answer can be counted by hand.
TEST(DeflateWindow, PricesTheCheapestParse) {
    const StreamPrices fixed;  // no chunks: fixed codes
    struct Case {
        const char* name;
        std::string bytes;
        size_t from;
        double bits;
    };
    const Case cases[] = {
        {"nothing", "", 0, 0},
        {"distinct bytes: literals", "abcdefgh", 0, 8 * 8},
        {"a repeat: 3 literals and a match of 27 at distance 3", "abcabcabcabcabcabcabcabcabcabc", 0,
         3 * 8 + (7 + 2) + 5},
        {"history before the window is matched from: 6 at distance 6", "abcdefabcdef", 6, 7 + (5 + 1)},
        {"a match of two is dearer than two literals", "abab", 0, 4 * 8},
        {"a byte above 143 costs 9", "\xC8", 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes(c.bytes.begin(), c.bytes.end());
        DeflateWindow window(bytes, 0, fixed, 32);
        EXPECT_DOUBLE_EQ(window.Cost(c.from), c.bits);
    }
}

TEST(DeflateWindow, MatchesNeverLeaveTheirChunk) {
    const StreamPrices fixed;
    const Bytes pattern = BytesOf("0123456789abcdefghij");
    Bytes bytes(kRecordChunkSize - pattern.size(), 'z');
    bytes.insert(bytes.end(), pattern.begin(), pattern.end());  // the chunk ends with the pattern
    bytes.insert(bytes.end(), pattern.begin(), pattern.end());  // and the next one starts with it
    DeflateWindow window(bytes, 0, fixed, 32);
    EXPECT_DOUBLE_EQ(window.Cost(kRecordChunkSize), 8.0 * pattern.size()) << "no match reaches the chunk before";
    // A window that starts on a chunk bound of the whole stream sees the same bound.
    const Bytes tail(bytes.end() - 2 * static_cast<long>(pattern.size()), bytes.end());
    DeflateWindow shifted(tail, kRecordChunkSize - pattern.size(), fixed, 32);
    EXPECT_DOUBLE_EQ(shifted.Cost(pattern.size()), 8.0 * pattern.size());
    // Within one chunk the same bytes are a match: 20 literals and one of 20 at distance 20.
    Bytes within = pattern;
    within.insert(within.end(), pattern.begin(), pattern.end());
    DeflateWindow inside(within, 0, fixed, 32);
    EXPECT_DOUBLE_EQ(inside.Cost(0), 8.0 * pattern.size() + (7 + 2) + (5 + 3));
}

// The pass writes a choice, prices it, cuts it and writes another: each price must be the
// one a fresh judge gives the same bytes.
TEST(DeflateWindow, ForgetsWhatWasCut) {
    const Bytes data = Sample(20000, 4);
    const StreamPrices prices({CompressChunk(data, ChunkEffort::kZlib)});
    Bytes bytes(data.begin(), data.begin() + 10000);
    DeflateWindow window(bytes, 0, prices, 32);
    std::mt19937 random(5);
    for (int trial = 0; trial < 20; ++trial) {
        const size_t kept = bytes.size();
        const size_t added = 1 + random() % 300;
        const size_t at = random() % (data.size() - added);
        bytes.insert(bytes.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + added));
        const double cost = window.Cost(kept - 24);
        DeflateWindow fresh(bytes, 0, prices, 32);
        EXPECT_DOUBLE_EQ(cost, fresh.Cost(kept - 24)) << "trial " << trial;
        if (trial % 3 == 0) continue;  // kept: the next choice is written after it
        bytes.resize(kept);
        window.Forget(kept);
    }
}

TEST(DeflateWindow, JudgesAWholeStreamChunkByChunk) {
    const Bytes data = Sample(kRecordChunkSize + 5000, 6);
    const StreamPrices prices;
    const Bytes first(data.begin(), data.begin() + kRecordChunkSize),
        second(data.begin() + kRecordChunkSize, data.end());
    DeflateWindow a(first, 0, prices, 32), b(second, kRecordChunkSize, prices, 32);
    EXPECT_DOUBLE_EQ(JudgedBits(data, prices, 32), a.Cost(0) + b.Cost(0));
    EXPECT_EQ(JudgedBits({}, prices, 32), 0.0);
}
