// The backup copy: status, progress in KiB and what reaches the destination.
#include <gtest/gtest.h>

#include <cstdio>

#include "game_fixture.h"
#include "update_worker.h"

namespace {

struct CopyCase {
    const char* name;
    size_t size;
    std::vector<std::string> progress;  // range and positions, in order
};

class CopyWithProgressTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        gWorker.transferBuffer = buffer;
    }
    uint8_t buffer[65536];
};

std::vector<std::string> ProgressCalls(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const std::string& call : calls)
        if (call.rfind("range ", 0) == 0 || call.rfind("pos ", 0) == 0) out.push_back(call);
    return out;
}

}  // namespace

TEST_F(CopyWithProgressTest, ProgressAndContents) {
    const CopyCase cases[] = {
        {"empty file: one pass reads nothing", 0, {"range 0", "pos 0"}},
        {"100,000 bytes", 100000, {"range 97", "pos 64", "pos 97"}},
        {"whole multiple of 65,536: last pass reads 0", 131072, {"range 128", "pos 64", "pos 128", "pos 128"}},
        {"under 1 KiB", 1000, {"range 0", "pos 0"}},
    };
    for (const CopyCase& c : cases) {
        gPlatform.calls.clear();
        const Bytes source = SeededBytes(c.size, 3);
        WriteBytes("source.bin", source);
        FILE* in = std::fopen("source.bin", "rb");
        FILE* out = std::fopen("copy.bin", "wb");
        ASSERT_TRUE(in && out);
        EXPECT_TRUE(CopyWithProgress(in, out, "Создание резервной копии: %s", "tarsenia.exe")) << c.name;
        std::fclose(out);  // the destination is its writer's to close
        EXPECT_EQ(ProgressCalls(gPlatform.calls), c.progress) << c.name;
        EXPECT_EQ(gPlatform.Only("status"), std::vector<std::string>{"Создание резервной копии: tarsenia.exe"});
        EXPECT_EQ(ReadBytes("copy.bin"), source) << c.name;
    }
}

// From 64 MiB on the KiB count would wrap the bar's 16 bits: the bar counts larger steps
// instead, and ends full (range and last position agree), at between 128 and 256 steps.
TEST_F(CopyWithProgressTest, LargeFilesCountInStepsTheBarCanHold) {
    const struct {
        uint64_t size;
        const char* range;
    } cases[] = {
        {67108864 - 1024, "range 65535"},  // the largest whole-KiB count: KiB as ever
        {67108864, "range 256"},           // 256 KiB steps
        {100 << 20, "range 200"},          // 512 KiB steps
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        gPlatform.calls.clear();
        {
            std::FILE* f = std::fopen("big.bin", "wb");
            ASSERT_TRUE(f);
            std::fseek(f, static_cast<long>(c.size - 1), SEEK_SET);
            std::fputc(0, f);
            std::fclose(f);
        }
        FILE* in = std::fopen("big.bin", "rb");
        FILE* out = std::fopen("/dev/null", "wb");
        ASSERT_TRUE(CopyWithProgress(in, out, "%s", "big.bin"));
        std::fclose(out);
        const std::vector<std::string> progress = ProgressCalls(gPlatform.calls);
        EXPECT_EQ(progress.front(), c.range);
        EXPECT_EQ(progress.back(), "pos" + progress.front().substr(5));
    }
}

TEST_F(CopyWithProgressTest, ShortWriteIsReported) {
    WriteBytes("source.bin", SeededBytes(200000, 4));
    FILE* in = std::fopen("source.bin", "rb");
    FILE* out = std::fopen("/dev/full", "wb");  // every write fails: disk full
    ASSERT_TRUE(in && out);
    EXPECT_FALSE(CopyWithProgress(in, out, "%s", "source.bin"));
    std::fclose(out);
}

TEST_F(CopyWithProgressTest, ReadErrorEndsTheCopy) {
    FILE* in = std::fopen(".", "rb");  // a directory: opens, but every read fails
    FILE* out = std::fopen("copy.bin", "wb");
    ASSERT_TRUE(in && out);
    EXPECT_FALSE(CopyWithProgress(in, out, "%s", "."));  // returns instead of looping forever
    std::fclose(out);
}
