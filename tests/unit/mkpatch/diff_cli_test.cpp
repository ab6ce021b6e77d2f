// mkpatch diff as a publisher runs it: the streams it writes rebuild NEW with the engine's
// file-level rebuild, its summary, and its refusals.
#include <gtest/gtest.h>

#include "test_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "delta.h"
#include "run_tool.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

using MkpatchDiff = TemporaryDirectoryTest;

}  // namespace

TEST_F(MkpatchDiff, WritesStreamsThatRebuildNewAndSaysWhatShips) {
    std::mt19937 random(11);
    Bytes oldFile(300000);
    // Old bytes stay below 32, so the 0xAB bytes set in the new file occur nowhere in the old one
    // and must travel as literals: one every 5,000 bytes of 300,000 makes 60.
    for (uint8_t& b : oldFile) b = static_cast<uint8_t>(random() % 32);
    // Each shifted byte has its source 100 bytes after its target. The resize fills the last 100
    // bytes with zeros, because diff refuses files of unequal size.
    Bytes newFile(oldFile.begin() + 100, oldFile.end());  // shifted by 100 bytes
    newFile.resize(oldFile.size(), 0);
    for (size_t i = 0; i < newFile.size(); i += 5000) newFile[i] = 0xAB;
    WriteBytes(dir / "old.exe", oldFile);
    WriteBytes(dir / "new.exe", newFile);

    const ToolRun run = RunMkpatch("diff " + At("old.exe") + " " + At("new.exe") + " -o " + At("out/delta"));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find(" records, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" literal bytes"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("shipped "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("time "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('%'), std::string::npos) << run.out;  // no progress for a small input

    // Only the two streams are left in the directory (made by the verb).
    std::vector<std::string> names;
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    // A leftover temporary file would add a name and fail the comparison.
    for (const auto& entry : fs::directory_iterator(dir / "out" / "delta")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"copy.dat", "move.dat"}));
    EXPECT_EQ(ReadBytes(dir / "out" / "delta" / "move.dat").size() % kMoveRecordSize, 0u);

    // A failed rebuild ends the test here, since the next check reads the file this call writes.
    ASSERT_TRUE(ApplyDeltaFiles((dir / "old.exe").c_str(), (dir / "out" / "delta" / "copy.dat").c_str(),
                                (dir / "out" / "delta" / "move.dat").c_str(), (dir / "rebuilt.exe").c_str()));
    EXPECT_EQ(ReadBytes(dir / "rebuilt.exe"), newFile);
}

// The N = 0 boundary at the command line: success with two empty streams, not a refusal.
TEST_F(MkpatchDiff, EmptyFilesGiveEmptyStreams) {
    WriteBytes(dir / "a", {});
    WriteBytes(dir / "b", {});
    const ToolRun run = RunMkpatch("diff " + At("a") + " " + At("b") + " -o " + At("d"));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(ReadBytes(dir / "d" / "copy.dat").empty());
    EXPECT_TRUE(ReadBytes(dir / "d" / "move.dat").empty());
}

TEST_F(MkpatchDiff, RefusesFilesOfDifferentSizesNamingBoth) {
    // Both sizes have four digits, so the message must show them with a thousands separator to
    // pass.
    WriteBytes(dir / "old.exe", Bytes(1500, 1));
    WriteBytes(dir / "new.exe", Bytes(2048, 1));
    const ToolRun run = RunMkpatch("diff " + At("old.exe") + " " + At("new.exe") + " -o " + At("d"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("1,500 bytes"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2,048 bytes"), std::string::npos) << run.out;
    // The refusal must come before a move stream appears under its final name.
    EXPECT_FALSE(fs::exists(dir / "d" / "move.dat"));
}

// The exit codes tell the outcomes apart: 0 for help, 2 for a command line without its output
// option, 1 for an input that cannot be read.
TEST_F(MkpatchDiff, UsageAndMissingInputs) {
    // Only "a" is created, which makes the third case fail on its second input and not on its
    // first.
    WriteBytes(dir / "a", Bytes(10, 1));
    struct Case {
        std::string arguments;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {"diff --help", 0, "copy.dat"},
        {"diff " + At("a") + " " + At("a"), 2, "--output"},
        {"diff " + At("a") + " " + At("missing") + " -o " + At("d"), 1, "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = RunMkpatch(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    }
}
