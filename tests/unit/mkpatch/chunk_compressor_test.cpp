// The chunk packer: whatever the effort, each chunk is one zlib stream that the updater's
// InflateChunk (one uncompress into 65,536 bytes) turns back into the same bytes, and a
// higher effort is never larger.
#include <gtest/gtest.h>

#include "test_files.h"

#include <algorithm>
#include <random>
#include <vector>

#include "chunk_compressor.h"
#include "record_format.h"
#include "record_reader.h"
#include "record_writer.h"

namespace {

// Text-like bytes: compressible, but not trivially.
Bytes Sample(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i > 64 && random() % 3 ? bytes[i - 1 - random() % 64] : random() % 40);
    return bytes;
}

Bytes Inflated(const Bytes& packed) {
    Bytes buffer(kRecordChunkSize);
    size_t size = 0;
    EXPECT_TRUE(InflateChunk(ByteSpan{packed.data(), packed.size()}, buffer.data(), &size));
    buffer.resize(size);
    return buffer;
}

}  // namespace

TEST(ChunkCompressor, EveryEffortRoundTripsThroughTheUpdatersInflate) {
    // Text, then noise that zopfli stores as it is: a stored block after a Huffman one,
    // which zopfli's blocks side by side must start on a byte of the whole stream.
    Bytes mixed = Sample(6000, 7);
    const Bytes noise = SeededBytes(6000, 8);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    struct Case {
        const char* name;
        Bytes chunk;
        bool exhaustive;  // the exhaustive effort takes seconds on a large chunk of text
    };
    const Case cases[] = {
        {"empty", {}, true},
        {"one byte", Sample(1, 1), true},
        {"1,000 bytes of text", Sample(1000, 1000), true},
        {"a whole chunk of text", Sample(kRecordChunkSize, kRecordChunkSize), false},
        {"text, then noise", mixed, true},
    };
    for (const Case& c : cases) {
        std::vector<ChunkEffort> efforts = {ChunkEffort::kZlib, ChunkEffort::kLibdeflate, ChunkEffort::kZopfli};
        if (c.exhaustive) efforts.push_back(ChunkEffort::kExhaustive);
        size_t previous = SIZE_MAX;
        for (ChunkEffort effort : efforts) {
            SCOPED_TRACE(testing::Message() << c.name << ", effort " << static_cast<int>(effort));
            const Bytes packed = CompressChunk(c.chunk, effort);
            ASSERT_GE(packed.size(), 2u);
            EXPECT_EQ(packed[0], 0x78);
            EXPECT_EQ(packed[1], 0xDA);
            EXPECT_EQ(Inflated(packed), c.chunk);
            EXPECT_LE(packed.size(), previous);
            previous = packed.size();
        }
        // zopfli's blocks parsed side by side and joined (a stored one at a byte of the whole
        // stream): never larger than libdeflate's, though at times than zopfli's own.
        SCOPED_TRACE(testing::Message() << c.name << ", zopfli's blocks side by side");
        const Bytes quick = CompressChunk(c.chunk, ChunkEffort::kQuickZopfli);
        EXPECT_EQ(Inflated(quick), c.chunk);
        EXPECT_LE(quick.size(), CompressChunk(c.chunk, ChunkEffort::kLibdeflate).size());
    }
}

TEST(ChunkCompressor, ChunksInParallelEqualChunksOneByOne) {
    const Bytes contents = Sample(3 * kRecordChunkSize + 123, 9);
    const std::vector<Bytes> packed = CompressChunks(contents, ChunkEffort::kLibdeflate);
    ASSERT_EQ(packed.size(), 4u);
    for (size_t k = 0; k < packed.size(); ++k) {
        const size_t offset = k * kRecordChunkSize;
        const std::span<const uint8_t> chunk(contents.data() + offset,
                                             std::min(kRecordChunkSize, contents.size() - offset));
        EXPECT_EQ(packed[k], CompressChunk(chunk, ChunkEffort::kLibdeflate));
    }
    EXPECT_TRUE(CompressChunks({}, ChunkEffort::kLibdeflate).empty());
}

// A record's chunks are packed with the effort the caller gives, and read back whole.
TEST(ChunkCompressor, RecordsPackWithTheEffortTheyAreGiven) {
    const Bytes contents = Sample(kRecordChunkSize + 20000, 4);
    const std::string name = "a.dat";
    const size_t firstChunk = kRecordSizeFieldLength + name.size() + 1 + kChunkLengthFieldLength;
    for (ChunkEffort effort : {ChunkEffort::kZlib, ChunkEffort::kLibdeflate, ChunkEffort::kZopfli}) {
        SCOPED_TRACE(static_cast<int>(effort));
        const Bytes record = PackRecord(name, contents, effort);
        const Bytes packed = CompressChunk(std::span(contents).first(kRecordChunkSize), effort);
        ASSERT_GE(record.size(), firstChunk + packed.size());
        EXPECT_TRUE(std::equal(packed.begin(), packed.end(), record.begin() + static_cast<long>(firstChunk)));
        EXPECT_EQ(UnpackRecord(SpanOf(record)).contents, contents);
    }
    EXPECT_EQ(PackRecord(name, contents), PackRecord(name, contents, kDefaultChunkEffort));
}
