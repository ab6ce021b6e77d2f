// Damaged records and deltas, made from valid ones by seeded mutations: every one must be
// accepted or refused, never read past its bytes. The sanitizer build (preset asan) turns
// any read outside them into a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include "delta.h"
#include "delta_encoder.h"
#include "game_fixture.h"
#include "record_format.h"
#include "record_writer.h"

namespace {

// One mutation: flip bytes, cut the tail, or overwrite a length-sized field.
Bytes Mutate(const Bytes& original, std::mt19937& random) {
    Bytes bytes = original;
    switch (random() % 3) {
        case 0:
            for (int i = 0; i < 4 && !bytes.empty(); ++i) bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
            break;
        case 1:
            bytes.resize(random() % (bytes.size() + 1));
            break;
        case 2:
            if (bytes.size() >= 4) {
                const size_t at = random() % (bytes.size() - 3);
                const uint32_t value = random();
                for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
            }
            break;
    }
    bytes.shrink_to_fit();  // the heap block ends where the bytes do
    return bytes;
}

}  // namespace

TEST(Robustness, DamagedRecordsAreReadOnlyWithinTheirBytes) {
    std::mt19937 random(2024);
    // Two chunks that pack small, so the damage falls on the header and the framing too.
    Bytes contents(70000);
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<uint8_t>(i % 7);
    const Bytes valid = PackRecord("provinces.tdb", contents);
    std::vector<uint8_t> buffer(kRecordChunkSize);
    FILE* sink = std::fopen("/dev/null", "wb");
    ASSERT_NE(sink, nullptr);
    std::map<RecordFault, size_t> outcomes;  // how far each damaged record got
    for (int round = 0; round < 3000; ++round) {
        const Bytes record = Mutate(valid, random);
        const ByteSpan span{record.data(), record.size()};
        RecordHeader header;
        RecordFault fault = ReadRecord(span, &header);
        if (fault == kRecordOk) fault = UnpackRecordChunks(span, header.chunksOffset, sink, buffer.data(), nullptr);
        ++outcomes[fault];
    }
    std::fclose(sink);
    // The damage reaches every check: the name, the framing and the streams themselves.
    EXPECT_GT(outcomes[kRecordNameUnterminated] + outcomes[kRecordTruncated], 0u);
    EXPECT_GT(outcomes[kRecordChunkPastEnd], 0u);
    EXPECT_GT(outcomes[kRecordInflateFailed], 0u);
    EXPECT_GT(outcomes[kRecordOk], 0u);  // a damaged size field alone leaves a good record
}

TEST(Robustness, DamagedDeltasStayInsideTheImages) {
    std::mt19937 random(2025);
    const Bytes oldFile = SeededBytes(120000, 9);
    Bytes newFile = oldFile;
    for (size_t i = 30000; i < 30500; ++i) newFile[i] = static_cast<uint8_t>(i);
    std::rotate(newFile.begin() + 60000, newFile.begin() + 60100, newFile.begin() + 90000);
    const DeltaStreams delta = EncodeDelta(oldFile, newFile);
    Bytes output(oldFile.size());
    size_t rebuilt = 0;
    for (int round = 0; round < 3000; ++round) {
        const bool damageMoves = random() % 2 == 0;
        const Bytes moves = damageMoves ? Mutate(delta.moves, random) : delta.moves;
        const Bytes literals = damageMoves ? delta.literals : Mutate(delta.literals, random);
        if (RebuildImage(ByteSpan{oldFile.data(), oldFile.size()}, ByteSpan{literals.data(), literals.size()},
                         ByteSpan{moves.data(), moves.size()}, output.data(), nullptr))
            ++rebuilt;
    }
    EXPECT_GT(rebuilt, 0u);
}
