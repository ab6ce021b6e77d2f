// Damaged records and deltas, made from valid ones by seeded mutations: every one must be
// accepted or refused, never read past its bytes nor written past its output. Guard bytes
// around the output catch a stray write in any build; the sanitizer build (preset asan)
// also turns any read outside the inputs into a failure.
#include <gtest/gtest.h>

#include <algorithm>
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
            for (int i = 0; i < 4 && !bytes.empty(); ++i)
                bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
            break;
        case 1: bytes.resize(random() % (bytes.size() + 1)); break;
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
        const ByteSpan span = SpanOf(record);
        RecordHeader header;
        RecordFault fault = ReadRecord(span, &header);
        if (fault == kRecordOk) fault = UnpackRecordChunks(span, header.chunksOffset, sink, buffer.data());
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
    constexpr size_t kGuard = 64;  // bytes before and after the output that must stay as they are
    constexpr uint8_t kGuardByte = 0xC5;
    Bytes output(kGuard + oldFile.size() + kGuard, kGuardByte);
    size_t rebuilt = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        const bool damageMoves = random() % 2 == 0;
        const Bytes moves = damageMoves ? Mutate(delta.moves, random) : delta.moves;
        const Bytes literals = damageMoves ? delta.literals : Mutate(delta.literals, random);
        if (RebuildImage(SpanOf(oldFile), SpanOf(literals), SpanOf(moves), output.data() + kGuard, nullptr)) {
            ++rebuilt;
        } else {
            ++refused;
        }
        const bool guardsKept =
            std::all_of(output.begin(), output.begin() + kGuard, [](uint8_t b) { return b == kGuardByte; }) &&
            std::all_of(output.end() - kGuard, output.end(), [](uint8_t b) { return b == kGuardByte; });
        ASSERT_TRUE(guardsKept) << "round " << round << " wrote outside the output";
    }
    // The damage both breaks the delta and leaves deltas that still rebuild.
    EXPECT_GT(rebuilt, 0u);
    EXPECT_GT(refused, 0u);
}
