// mkpatch's verbs as a publisher uses them: what they print, the files they write, and
// one table of every refusal and usage error with its exit code and message.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "delta.h"
#include "run_tool.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using MkpatchCli = TemporaryDirectoryTest;

}  // namespace

// The bytes add up to 0x61 + 0x62 + 0x63 = 0x126, the number in both halves of the first value.
// Leading zeros are kept, an empty file gives all zeros, and the lines follow the order of the
// arguments.
TEST_F(MkpatchCli, ChecksumPrintsEightHexDigitsAndTheName) {
    WriteBytes(dir / "abc", {'a', 'b', 'c'});
    WriteBytes(dir / "empty", {});
    const ToolRun run = RunMkpatch("checksum " + At("abc") + " " + At("empty"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "01260126  " + (dir / "abc").string() + "\n00000000  " + (dir / "empty").string() + "\n");
}

// 200,000 bytes make four chunks, three of 65,536 and a last one of 3,392, so the round trip also
// covers joining chunks.
TEST_F(MkpatchCli, PackAndUnpackRoundTripWithACyrillicName) {
    std::mt19937 random(5);
    Bytes contents(200000);
    for (uint8_t& b : contents) b = static_cast<uint8_t>(random() % 7);
    WriteBytes(dir / "source.bin", contents);
    ASSERT_EQ(RunMkpatch("pack " + At("source.bin") + " -o " + At("r.rec") + " --name 'Король.dat'").exitCode, 0);
    // The game directory exists before unpack runs; the file name inside it comes from the record,
    // not from r.rec or source.bin.
    fs::create_directory(dir / "game");
    const ToolRun run = RunMkpatch("unpack " + At("r.rec") + " -C " + At("game"));
    ASSERT_EQ(run.exitCode, 0) << run.Text();
    EXPECT_EQ(ReadBytes(dir / "game" / "Король.dat"), contents);
    // The name is stored in Windows-1251: "Король" is 6 bytes there.
    const Bytes record = ReadBytes(dir / "r.rec");
    // Four bytes of size, six for the stem and four for ".dat" put the terminating NUL at offset
    // 14. In UTF-8 the stem would take 12 bytes and the NUL would move to 20.
    EXPECT_EQ(record[4 + 6 + 4], 0);
    EXPECT_EQ(record[4], 0xCA);  // 'К'
}

TEST_F(MkpatchCli, DiffWritesStreamsThatRebuildNewAndSaysWhatShips) {
    // The engine's sequence for a given seed is fixed by the C++ standard, and taking a remainder
    // avoids the library's distributions, whose results may differ, so the input is the same
    // everywhere.
    std::mt19937 random(11);
    Bytes oldFile(300000);
    for (uint8_t& b : oldFile) b = static_cast<uint8_t>(random() % 32);
    Bytes newFile(oldFile.begin() + 100, oldFile.end());  // shifted by 100 bytes
    // Pads the end with 100 zeros, because diff accepts only files of equal size.
    newFile.resize(oldFile.size(), 0);
    // Sets 60 bytes, at 0, 5000 and so on up to 295000. The old bytes are all below 32, so 0xAB
    // differs from each one it replaces and the shifted copy is broken at every one of these
    // places.
    for (size_t i = 0; i < newFile.size(); i += 5000) newFile[i] = 0xAB;
    WriteBytes(dir / "old.exe", oldFile);
    WriteBytes(dir / "new.exe", newFile);

    const ToolRun run = RunMkpatch("diff " + At("old.exe") + " " + At("new.exe") + " -o " + At("out/delta"));
    ASSERT_EQ(run.exitCode, 0) << run.Text();
    for (const char* part : {" records, ", " literal bytes", "shipped ", "time "})
        EXPECT_NE(run.out.find(part), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");  // no progress for a small input

    // The two streams and their listing, in a directory the verb made.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "out" / "delta")) names.push_back(entry.path().filename());
    // Directory iteration has no defined order, so the names are sorted and the expected list must
    // be in sorted order too. Comparing the whole list also catches a stray temporary file.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kLiteralStreamName, "delta.json", kMoveStreamName}));
    const fs::path delta = dir / "out" / "delta";
    EXPECT_EQ(ReadBytes(delta / kMoveStreamName).size() % kMoveRecordSize, 0u);
    const std::string listing = ReadText(delta / "delta.json");
    // The listed count has to agree with the stream on disk at 6 bytes a record: a stream of 600
    // bytes must be listed as 100. The spacing around the colon is part of the match.
    EXPECT_NE(listing.find("\"move_records\" : " + std::to_string(ReadBytes(delta / kMoveStreamName).size() / 6)),
              std::string::npos)
        << listing;

    // Rebuilds through the library function instead of the apply verb, so the streams are judged
    // apart from the command line. This is the check that the delta is right; the ones before it
    // look only at its form.
    ASSERT_TRUE(ApplyDeltaFiles((dir / "old.exe").c_str(), (delta / kLiteralStreamName).c_str(),
                                (delta / kMoveStreamName).c_str(), (dir / "rebuilt.exe").c_str()));
    EXPECT_EQ(ReadBytes(dir / "rebuilt.exe"), newFile);
}

TEST_F(MkpatchCli, DiffOfEmptyFilesGivesEmptyStreams) {
    WriteBytes(dir / "a", {});
    WriteBytes(dir / "b", {});
    const ToolRun run = RunMkpatch("diff " + At("a") + " " + At("b") + " -o " + At("d"));
    ASSERT_EQ(run.exitCode, 0) << run.Text();
    EXPECT_TRUE(ReadBytes(dir / "d" / kLiteralStreamName).empty());
    EXPECT_TRUE(ReadBytes(dir / "d" / kMoveStreamName).empty());
}

// One run of the tool and what must hold afterwards. Every part in `says` has to appear, in any
// order, and an empty `leavesNo` means there is no path to check.
struct CliCase {
    const char* name;
    std::string arguments;
    int exitCode;
    std::vector<std::string> says;  // parts of what it prints
    std::string leavesNo;           // a path in the directory that must not exist afterwards
};

// All cases share one directory and run in table order, and several name the same output (x.rec,
// u.exe, d). A file wrongly left by one case therefore also fails later cases that expect it to be
// absent. Help and version exit with 0, refused input with 1 and wrong usage with 2.
TEST_F(MkpatchCli, RefusalsAndUsageGiveClearMessagesAndExitCodes) {
    WriteBytes(dir / "old", Bytes(10, 'o'));
    WriteBytes(dir / "copy.dat", {});
    uint8_t bytes[kMoveRecordSize];
    StoreMoveRecord(MoveRecord{0, -5, 10}, bytes);  // source runs past the end
    WriteBytes(dir / "move.dat", Bytes(bytes, bytes + kMoveRecordSize));
    // The file ends after the size field and one letter of the name, so the reader runs out of
    // bytes before it meets a NUL.
    WriteBytes(dir / "truncated.rec", {9, 0, 0, 0, 'a'});
    // Both files hold the same byte value, so size is what sets them apart; the message must show
    // the sizes with a thousands separator.
    WriteBytes(dir / "short.exe", Bytes(1500, 1));
    WriteBytes(dir / "long.exe", Bytes(2048, 1));
    // Ends right after the option so that each case can append its own quoted name; the input is
    // valid, which leaves the name as the reason for refusal.
    const std::string pack = "pack " + At("old") + " -o " + At("x.rec") + " --name ";
    const CliCase cases[] = {
        {"help of the tool", "--help", 0, {"Usage", "checksum", "diff", "build"}, ""},
        {"help of checksum", "checksum --help", 0, {"Usage"}, ""},
        {"help of pack", "pack --help", 0, {"Usage"}, ""},
        {"help of unpack", "unpack --help", 0, {"Usage"}, ""},
        {"help of apply", "apply --help", 0, {"Usage"}, ""},
        {"help of diff", "diff --help", 0, {"Usage", "copy.dat"}, ""},
        {"help of embed", "embed --help", 0, {"Usage", "PROGRAM", "1 GiB"}, ""},
        {"embed of a missing program",
         "embed " + At("nope.exe") + " " + At("") + " -o " + At("u.exe"),
         1,
         {"nope.exe: No such file or directory"},
         "u.exe"},
        {"embed of a file that is no program",
         "embed " + At("old") + " " + At("") + " -o " + At("u.exe"),
         1,
         {"not a Windows program"},
         "u.exe"},
        {"missing file", "checksum " + At("nope"), 1, {"nope: No such file or directory"}, ""},
        {"malformed delta",
         "apply " + At("old") + " " + At("copy.dat") + " " + At("move.dat") + " -o " + At("out"),
         1,
         {"malformed delta"},
         "out"},
        {"truncated record", "unpack " + At("truncated.rec") + " -C " + At(""), 1, {"no terminating NUL"}, ""},
        {"name with a directory part", pack + "'DB\\x.dat'", 1, {"directory part"}, "x.rec"},
        {"name Windows does not allow", pack + "'con.dat'", 1, {"device name"}, "x.rec"},
        {"name not in Windows-1251", pack + "'日本.txt'", 1, {"Windows-1251"}, "x.rec"},
        {"diff without an output", "diff " + At("old") + " " + At("old"), 2, {"--output"}, ""},
        {"diff of a missing file", "diff " + At("old") + " " + At("missing") + " -o " + At("d"), 1, {"missing"}, "d"},
        {"diff of files of different sizes",
         "diff " + At("short.exe") + " " + At("long.exe") + " -o " + At("d"),
         1,
         {"1,500 bytes", "2,048 bytes"},
         "d"},
        {"no verb: the help", "", 2, {"Usage: mkpatch", "Subcommands", "checksum", "build"}, ""},
        {"the version", "--version", 0, {"mkpatch 1."}, ""},
        {"unknown option", "checksum --frobnicate " + At("old"), 2, {"frobnicate"}, ""},
    };
    for (const CliCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = RunMkpatch(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.Text();
        for (const std::string& part : c.says) EXPECT_NE(run.Text().find(part), std::string::npos) << run.Text();
        // A refusal must be exactly one line ending in a newline; usage errors, with code 2, may
        // print more.
        if (c.exitCode == 1) {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line on stderr: " << run.err;
        }
        // Without this guard an empty string would give the test directory itself, which exists,
        // and the check would fail.
        if (!c.leavesNo.empty()) {
            EXPECT_FALSE(fs::exists(dir / c.leavesNo));
        }
    }
}
