// mkpatch's first verbs as a publisher uses them: output, files written and exit codes.
#include <gtest/gtest.h>

#include "test_files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "delta.h"
#include "run_tool.h"

namespace fs = std::filesystem;

namespace {

using MkpatchCli = TemporaryDirectoryTest;

}  // namespace

TEST_F(MkpatchCli, ChecksumPrintsEightHexDigitsAndTheName) {
    WriteBytes(dir / "abc", {'a', 'b', 'c'});
    WriteBytes(dir / "empty", {});
    const ToolRun run = RunMkpatch("checksum " + At("abc") + " " + At("empty"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "01260126  " + (dir / "abc").string() + "\n00000000  " + (dir / "empty").string() + "\n");
}

TEST_F(MkpatchCli, PackAndUnpackRoundTripWithACyrillicName) {
    std::mt19937 random(5);
    std::vector<uint8_t> contents(200000);
    for (uint8_t& b : contents) b = static_cast<uint8_t>(random() % 7);
    WriteBytes(dir / "source.bin", contents);
    ASSERT_EQ(RunMkpatch("pack " + At("source.bin") + " -o " + At("r.rec") + " --name 'Король.dat'").exitCode, 0);
    fs::create_directory(dir / "game");
    const ToolRun run = RunMkpatch("unpack " + At("r.rec") + " -C " + At("game"));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ReadBytes(dir / "game" / "Король.dat"), contents);
    // The name is stored in Windows-1251: "Король" is 6 bytes there.
    const std::vector<uint8_t> record = ReadBytes(dir / "r.rec");
    EXPECT_EQ(record[4 + 6 + 4], 0);
    EXPECT_EQ(record[4], 0xCA);  // 'К'
}

struct FailureCase {
    const char* name;
    std::string arguments;
    int exitCode;
    std::string message;  // a part of the one line on stderr
};

TEST_F(MkpatchCli, BadInputAndUsageGiveClearErrors) {
    WriteBytes(dir / "old", std::vector<uint8_t>(10, 'o'));
    WriteBytes(dir / "copy.dat", {});
    uint8_t bytes[kMoveRecordSize];
    StoreMoveRecord(MoveRecord{0, -5, 10}, bytes);  // source runs past the end
    WriteBytes(dir / "move.dat", std::vector<uint8_t>(bytes, bytes + kMoveRecordSize));
    WriteBytes(dir / "truncated.rec", {9, 0, 0, 0, 'a'});
    const FailureCase cases[] = {
        {"missing file", "checksum " + At("nope"), 1, "nope: No such file or directory"},
        {"malformed delta", "apply " + At("old") + " " + At("copy.dat") + " " + At("move.dat") + " -o " + At("out"),
         1, "malformed delta"},
        {"truncated record", "unpack " + At("truncated.rec") + " -C " + At(""), 1, "no terminating NUL"},
        {"name with a directory part", "pack " + At("old") + " -o " + At("x.rec") + " --name 'DB\\x.dat'", 1,
         "directory part"},
        {"name Windows does not allow", "pack " + At("old") + " -o " + At("x.rec") + " --name 'con.dat'", 1,
         "device name"},
        {"name not in Windows-1251", "pack " + At("old") + " -o " + At("x.rec") + " --name '日本.txt'", 1,
         "Windows-1251"},
        {"no verb", "", 2, "subcommand"},
        {"unknown option", "checksum --frobnicate " + At("old"), 2, "frobnicate"},
    };
    for (const FailureCase& c : cases) {
        const ToolRun run = RunMkpatch(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.name << ": " << run.out;
    }
    EXPECT_FALSE(fs::exists(dir / "out"));    // nothing written for a malformed delta
    EXPECT_FALSE(fs::exists(dir / "x.rec"));
}

TEST_F(MkpatchCli, HelpForTheToolAndEveryVerb) {
    for (const char* verb : {"", "checksum", "pack", "unpack", "apply"}) {
        const ToolRun run = RunMkpatch(std::string(verb) + " --help");
        EXPECT_EQ(run.exitCode, 0) << verb;
        EXPECT_NE(run.out.find("Usage"), std::string::npos) << verb << ": " << run.out;
    }
}
