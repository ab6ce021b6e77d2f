// mkpatch build: the package directory it writes, checked with the engine's own readers,
// the generated package data compiled and read back, and every refusal of bad input.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "build_workspace.h"
#include "checksum.h"
#include "delta.h"
#include "manifest.h"
#include "package_builder.h"
#include "package_directory.h"
#include "package_sources.h"
#include "package_verify.h"
#include "record_format.h"
#include "record_reader.h"
#include "run_tool.h"
#include "test_files.h"
#include "tool_error.h"
#include "windows_names.h"

namespace fs = std::filesystem;

namespace {

TEST(BuildCommand, WritesAPackageThatTheEngineInstalls) {
    Workspace ws;
    const ToolRun run = ws.Build();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Form: delta"), std::string::npos) << run.out;
    // Checksums as `mkpatch checksum` prints them, so one can be searched for the other.
    const ToolRun checksum = RunMkpatch("checksum '" + ws.Path("src/old/tarsenia.exe").string() + "'");
    EXPECT_NE(run.out.find("before " + checksum.out.substr(0, 8) + ","), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Total: 7 records"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("the update adds 4 files, replaces 1 file (0 of them read-only)"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Tried on a copy of the installation with the updater's own engine"), std::string::npos)
        << run.out;

    // The records take the language of the updater's own script, which includes these lines.
    const std::string script = ReadText(ws.Path("out/records.rc"));
    EXPECT_EQ(script.find("LANGUAGE"), std::string::npos) << script;
    EXPECT_EQ(script.substr(script.find("\n102 ") + 1),
              "102 BIN \"records/102.rec\"\n"
              "103 BIN \"records/103.rec\"\n"
              "160 BIN \"records/160.rec\"\n"
              "125 BIN \"records/125.rec\"\n"
              "127 BIN \"records/127.rec\"\n"
              "128 BIN \"records/128.rec\"\n"
              "129 BIN \"records/129.rec\"\n");

    const std::map<uint32_t, std::pair<std::string, size_t>> sources = {
        {160, {"ReadMe.txt", 0}}, {125, {"big.dat", 1}},
        {127, {"chunk.dat", 2}},  {128, {"\xCB\xE5\xF2\xEE\xEF\xE8\xF1\xFC.txt", 3}},
        {129, {"empty.dat", 4}},
    };
    for (const auto& [id, source] : sources) {
        std::string name;
        EXPECT_EQ(Unpack(ReadBytes(ws.Path("out/records/" + std::to_string(id) + ".rec")), &name),
                  ws.files[source.second].second)
            << "record " << id;
        EXPECT_EQ(name, source.first);
    }

    std::string literalsName, movesName;
    const Bytes literals = Unpack(ReadBytes(ws.Path("out/records/102.rec")), &literalsName);
    const Bytes moves = Unpack(ReadBytes(ws.Path("out/records/103.rec")), &movesName);
    EXPECT_EQ(literalsName, "copy.dat");
    EXPECT_EQ(movesName, "move.dat");
    Bytes rebuilt(ws.oldTarget.size());
    ASSERT_TRUE(RebuildImage(ByteSpan{ws.oldTarget.data(), ws.oldTarget.size()},
                             ByteSpan{literals.data(), literals.size()}, ByteSpan{moves.data(), moves.size()},
                             rebuilt.data(), nullptr));
    EXPECT_EQ(rebuilt, ws.newTarget);
    EXPECT_EQ(ws.Leftovers(), std::vector<std::string>{"out"});

    // The listing names every record in install order, where it goes and what it is.
    const std::string listing = ReadText(ws.Path("out/package.json"));
    size_t at = 0;
    for (const char* part :
         {"\"path\" : \"copy.dat\"", "\"role\" : \"literals\"", "\"path\" : \"move.dat\"", "\"path\" : \"ReadMe.txt\"",
          "\"path\" : \"DB/big.dat\"", "\"path\" : \"DB/monarchs/chunk.dat\"",
          "\"path\" : \"DB/monarchs/Летопись.txt\"", "\"path\" : \"DB/monarchs/empty.dat\""}) {
        at = listing.find(part, at);
        EXPECT_NE(at, std::string::npos) << part << " in order in\n" << listing;
    }
    char checksums[96];
    std::snprintf(checksums, sizeof checksums, "\"checksum_after\" : \"%08x\",\n        \"checksum_before\" : \"%08x\"",
                  Checksum(ws.newTarget), Checksum(ws.oldTarget));
    EXPECT_NE(listing.find(checksums), std::string::npos) << listing;
}

// The generated definition, compiled with the Windows build's charset flags and printed:
// the tables of a package that creates a folder and removes a file, built without its trial.
TEST(BuildCommand, PackageDataCompilesToTheManifestsValues) {
    if (std::system("c++ --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no host C++ compiler";
    Workspace ws;
    ws.WriteManifest(Replace(Replace(kManifest, "from = \"1.09a\"", "from = \"1.09a-бета\""), "directory = \"DB\"",
                             "directory = \"DB/Карты\""));
    WriteText(ws.Path("src/old/DB/obsolete.dat"), "dropped in 1.10");
    const Manifest manifest = LoadManifest(ws.Path("package.toml"));
    fs::create_directories(ws.Path("out/records"));
    const Package package =
        BuildPackage(manifest, ws.Path("out/records"), BuildOptions{kDefaultChunkEffort, false, {}});
    WritePackageSources(package, ws.Path("out"));
    WriteText(ws.Path("probe.cpp"), std::string(R"(#include <cstdio>
#include "package.h"
static void Hex(const char* s) { for (; *s; ++s) std::printf("%02X", static_cast<unsigned char>(*s)); std::printf("\n"); }
int main() {
    const UpdatePackage& p = kUpdatePackage;
    std::printf("%zu\n", p.targetCount);
    Hex(p.targetNames[0]);
    std::printf("%08X %08X\n", p.checksumsBefore[0], p.checksumsAfter[0]);
    for (size_t i = 0; i < p.recordCount; ++i) {
        std::printf("%u %u ", p.records[i].id, DirectoryDepth(p.records[i].directory));
        Hex(p.records[i].directory);
    }
    std::printf("folders %zu\n", p.folderCount);
    for (size_t i = 0; i < p.folderCount; ++i) Hex(p.folders[i]);
    std::printf("dropped %zu\n", p.droppedCount);
    for (size_t i = 0; i < p.droppedCount; ++i) Hex(p.droppedFiles[i]);
    Hex(p.readmeName); Hex(p.versionFrom); Hex(p.versionTo);
}
)"));
    const fs::path engine = ENGINE_INCLUDE_DIR;
    const std::string compile = std::string("c++ -std=c++20 ") + TARSENIA_CHARSET_FLAGS_TEXT + " -I'" +
                                engine.string() + "' '" + ws.Path("probe.cpp").string() + "' '" +
                                (engine / "package.cpp").string() + "' '" + ws.Path("out/package_data.cpp").string() +
                                "' -o '" + ws.Path("probe").string() + "' && '" + ws.Path("probe").string() + "' >'" +
                                ws.Path("probe.txt").string() + "'";
    ASSERT_EQ(std::system(compile.c_str()), 0);
    char checksums[32];
    std::snprintf(checksums, sizeof checksums, "%08X %08X", Checksum(ws.oldTarget), Checksum(ws.newTarget));
    const std::string maps = ToHex("DB\\\xCA\xE0\xF0\xF2\xFB");
    const std::string monarchs = ToHex("DB\\monarchs");
    std::string expected = "1\n" + ToHex("tarsenia.exe") + "\n" + checksums + "\n";
    expected += "102 0 \n103 0 \n160 0 \n";
    expected += "125 2 " + maps + "\n";
    for (const char* id : {"127", "128", "129"}) expected += std::string(id) + " 2 " + monarchs + "\n";
    expected += "folders 1\n" + maps + "\n";
    expected += "dropped 1\n" + ToHex("DB\\obsolete.dat") + "\n";
    expected += ToHex("ReadMe.txt") + "\n" + ToHex("1.09a-\xE1\xE5\xF2\xE0") + "\n" + ToHex("1.10") + "\n";
    EXPECT_EQ(ReadText(ws.Path("probe.txt")), expected);
}

TEST(BuildCommand, TwoBuildsGiveTheSameBytes) {
    Workspace ws;
    ASSERT_EQ(ws.Build("one").exitCode, 0);
    ASSERT_EQ(ws.Build("two").exitCode, 0);
    size_t compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(ws.Path("one"))) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = fs::relative(entry.path(), ws.Path("one"));
        EXPECT_EQ(ReadBytes(entry.path()), ReadBytes(ws.Path("two") / relative)) << relative;
        ++compared;
    }
    EXPECT_EQ(compared, 3u + 7u);
}

TEST(BuildCommand, TargetsOfDifferentSizesTravelWhole) {
    Workspace ws;
    Bytes grown = ws.newTarget;
    grown.resize(150000, 0x90);  // more than two move lengths, so the moves must chain
    WriteBytes(ws.Path("src/new/tarsenia.exe"), grown);
    const ToolRun run = ws.Build();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Form: whole file: tarsenia.exe is 40,000 bytes in 1.09a and 150,000 in 1.10"),
              std::string::npos)
        << run.out;
    const std::string script = ReadText(ws.Path("out/records.rc"));
    EXPECT_TRUE(script.ends_with("129 BIN \"records/129.rec\"\n161 BIN \"records/161.rec\"\n")) << script;
    // Into the game directory, with the size of the whole new file.
    EXPECT_NE(ReadText(ws.Path("out/package_data.cpp")).find("{161, \"\", 150000u, 0x"), std::string::npos);

    std::string name;
    const Bytes installed = Unpack(ReadBytes(ws.Path("out/records/161.rec")), &name);
    EXPECT_EQ(name, "tarsenia.exe");
    EXPECT_EQ(installed, grown);
    const Bytes literals = Unpack(ReadBytes(ws.Path("out/records/102.rec")), nullptr);
    const Bytes moves = Unpack(ReadBytes(ws.Path("out/records/103.rec")), nullptr);
    EXPECT_TRUE(literals.empty());
    ByteReader reader = MakeByteReader(ByteSpan{moves.data(), moves.size()});
    MoveRecord move;
    size_t covered = 0;
    while (ReadMoveRecord(&reader, &move)) {
        EXPECT_EQ(move.back, 0);
        covered += move.length;
    }
    EXPECT_EQ(covered, grown.size());
    Bytes rebuilt(installed.size());
    ASSERT_TRUE(RebuildImage(ByteSpan{installed.data(), installed.size()}, ByteSpan{literals.data(), literals.size()},
                             ByteSpan{moves.data(), moves.size()}, rebuilt.data(), nullptr));
    EXPECT_EQ(rebuilt, grown);
}

TEST(BuildCommand, WholeTargetTakesTheIdentifierTheManifestGives) {
    Workspace ws;
    WriteBytes(ws.Path("src/new/tarsenia.exe"), SeededBytes(1000, 9));
    ws.WriteManifest(Replace(kManifest, "name = \"tarsenia.exe\"", "name = \"tarsenia.exe\"\nwhole_id = 300"));
    ASSERT_EQ(ws.Build().exitCode, 0);
    EXPECT_TRUE(fs::exists(ws.Path("out/records/300.rec")));
}

// The longest path the updater may make in the game folder, budget for the installation
// folder and suffix counted: "DB\" and 144 characters, 147 in all.
TEST(BuildCommand, AcceptsAPathThatFillsTheBudgetForWindowsPaths) {
    Workspace ws;
    std::string name;
    for (int i = 0; i < 144; ++i) name += "ж";  // 144 bytes in Windows-1251, 288 in UTF-8
    ws.WriteManifest(WithoutTrial(
        Replace(kManifest, "source = \"new/DB/big.dat\"", "source = \"new/DB/big.dat\"\nname = \"" + name + "\"")));
    const ToolRun run = ws.Build();
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

struct Refusal {
    std::string what;
    std::string from;                                // replaced in the fixture manifest...
    std::string to;                                  // ...by this
    std::string append;                              // then this is appended
    std::string message;                             // part of the one line on stderr
    void (*prepare)(const Workspace& ws) = nullptr;  // then this changes the sources
    bool shortForm = false;                          // the fixture is kShortManifest, not kManifest
};

std::string ExtraFile(const std::string& name) {
    return "\n[[file]]\nid = 131\nsource = \"new/ReadMe.txt\"\nname = \"" + name + "\"\n";
}

std::string Repeated(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

const std::string kTarget = "name = \"tarsenia.exe\"";
const std::string kBig = "source = \"new/DB/big.dat\"";

const std::vector<Refusal> kRefusals = {
    {"missing source", "DB/big.dat", "DB/nothing.dat", "", "nothing.dat: No such file or directory"},
    {"source is a directory", kBig, "source = \"new/DB\"", "", "is a directory, not a file"},
    {"missing old target", kTarget, kTarget + "\nold = \"old/missing.exe\"", "",
     "package.toml:8: the target tarsenia.exe as installed ([target] old): "},
    {"missing new target", kTarget, kTarget + "\nnew = \"new/missing.exe\"", "",
     "the target tarsenia.exe as the update leaves it ([target] new): "},
    {"missing readme", "source = \"new/ReadMe.txt\"", "source = \"new/ReadMe.md\"", "",
     "ReadMe.md: No such file or directory"},
    {"missing manifest key", "source = \"new/ReadMe.txt\"", "", "", "[readme] has no 'source'"},
    {"no readme table", "[readme]\nid = 160\nsource = \"new/ReadMe.txt\"\n", "", "",
     "the manifest has no [readme] table"},
    {"unknown key", kBig, "sourse = \"new/DB/big.dat\"", "", "unknown key 'sourse' in [[file]] 1"},
    {"syntax error", "id = 125", "id = = 125", "", "package.toml:20:"},
    {"an unclosed quote", kBig, "source = \"new/DB/big.dat", "", "package.toml:22: a quote is not closed on this line"},
    {"a Windows path in double quotes", "directory = \"DB\"", "directory = \"DB\\monarchs\"", "",
     "package.toml:21: in a text in double quotes a '\\' starts an escape sequence ('\\m' is none): write a "
     "Windows path in single quotes"},
    {"identifier of the wrong type", "id = 125", "id = \"125\"", "", "'id' must be an integer"},
    {"identifier out of range", "id = 125", "id = 70000", "", "identifier 70000 is outside 1 to 65535"},
    {"name of 243 bytes", "", "", ExtraFile(std::string(243, 'a')), "is 243 bytes in Windows-1251, more than 242"},
    {"Cyrillic name of 243 bytes", "", "", ExtraFile(Repeated("ж", 243)), "is 243 bytes in Windows-1251"},
    {"name outside Windows-1251", kBig, kBig + "\nname = \"地图.dat\"", "",
     "name '地图.dat' cannot be written in Windows-1251"},
    {"name with a directory part", kBig, kBig + "\nname = \"maps/big.dat\"", "", "has a directory part"},
    {"name with a backslash", kBig, kBig + "\nname = 'maps\\big.dat'", "", "has a directory part"},
    {"name Windows refuses", kBig, kBig + "\nname = \"big?.dat\"", "", "the character '?'"},
    {"device name", kBig, kBig + "\nname = \"con.dat\"", "", "is a device name on Windows"},
    {"duplicate identifier", "id = 127", "id = 125", "",
     "package.toml:24: identifier 125 is used twice (line 19 and line 24)"},
    {"identifier of a delta stream by default", "id = 127", "id = 102", "",
     "package.toml:24: identifier 102 is used twice (the default of [delta] literals_id and line 24)"},
    {"identifier of the readme", "id = 127", "id = 160", "", "identifier 160 is used twice"},
    {"names that differ in case", "", "",
     "\n[[file]]\nid = 130\ndirectory = \"db\"\nsource = \"new/DB/big.dat\"\nname = \"BIG.DAT\"\n",
     "'db\\BIG.DAT' is installed twice"},
    {"Cyrillic names that differ in case", "", "",
     "\n[[file]]\nid = 130\ndirectory = 'DB\\monarchs'\nsource = \"new/DB/big.dat\"\nname = \"ЛЕТОПИСЬ.txt\"\n",
     "is installed twice"},
    {"data file over the target", "", "",
     "\n[[file]]\nid = 130\nsource = \"new/DB/big.dat\"\nname = \"Tarsenia.EXE\"\n",
     "'Tarsenia.EXE' is installed twice"},
    {"data file over a delta stream", "", "",
     "\n[[file]]\nid = 130\nsource = \"new/DB/big.dat\"\nname = \"copy.dat\"\n",
     "'copy.dat' is installed twice (the delta stream copy.dat and line"},
    {"destination ..", "directory = \"DB\"", "directory = \"..\"", "",
     "has a '..' part; it must lie inside the game directory"},
    {"destination climbing out", "directory = \"DB\"", "directory = 'DB\\..\\..\\Windows'", "", "has a '..' part"},
    {"destination .", "directory = \"DB\"", "directory = 'DB\\.'", "", "has a '.' part"},
    {"absolute destination", "directory = \"DB\"", "directory = '\\Windows'", "", "is absolute"},
    {"absolute Unix destination", "directory = \"DB\"", "directory = \"/etc\"", "", "is absolute"},
    {"destination with a drive", "directory = \"DB\"", "directory = 'C:\\Games'", "", "names a drive"},
    {"destination with an empty part", "directory = \"DB\"", "directory = 'DB\\\\maps'", "", "has an empty part"},
    {"destination with a trailing separator", "directory = \"DB\"", "directory = 'DB\\'", "", "has an empty part"},
    {"destination in the backup", "directory = \"DB\"", "directory = \"oldversion\"", "",
     "is the updater's backup directory"},
    {"same old and new target", kTarget, kTarget + "\nnew = \"old/tarsenia.exe\"", "",
     "have the same bytes; there is nothing to update"},
    {"version label outside Windows-1251", "from = \"1.09a\"", "from = \"版本\"", "",
     "version label '版本' cannot be written in Windows-1251"},
    {"empty version label", "to = \"1.10\"", "to = \"\"", "", "version label 'to' is empty"},

    // What a publisher gets wrong about the installation the package updates.
    {"no installation", "[installation]\nold = \"old\"\nnew = \"new\"\n", "", "",
     "the manifest has no [installation] with 'old'"},
    {"an installation that is not a folder", "old = \"old\"", "old = \"missing\"", "",
     "package.toml:5: [installation] old: "},
    {"a target the installation lacks", kTarget,
     "name = \"game-2.0.exe\"\nold = \"old/tarsenia.exe\"\nnew = \"new/tarsenia.exe\"", "",
     "package.toml:8: the installation "},
    {"an installed target of another version", kTarget, kTarget + "\nold = \"elsewhere/tarsenia.exe\"", "",
     "is not the version the package updates",
     [](const Workspace& ws) {
         Bytes other = ws.oldTarget;
         other[0] ^= 1;
         WriteBytes(ws.Path("src/elsewhere/tarsenia.exe"), other);
     }},
    {"a folder where a data file goes", "", "", "",
     "package.toml:4: DB\\big.dat is a folder in the installed game and a file in [installation] new",
     [](const Workspace& ws) {
         fs::remove(ws.Path("src/old/DB/big.dat"));
         fs::create_directories(ws.Path("src/old/DB/big.dat"));
     }},
    {"a folder where a data file goes, without the new tree", "", "", "",
     "package.toml:19: the installation has a folder where DB\\big.dat goes",
     [](const Workspace& ws) {
         fs::remove(ws.Path("src/old/DB/big.dat"));
         fs::create_directories(ws.Path("src/old/DB/big.dat"));
         ws.WriteManifest(WithoutTrial(kManifest));
     }},
    {"a file where a data file's folder goes", "", "", "",
     "package.toml:19: the installation has a file where the folder DB of big.dat goes",
     [](const Workspace& ws) {
         RemoveTree(ws.Path("src/old/DB"));
         WriteText(ws.Path("src/old/DB"), "a file named DB");
         ws.WriteManifest(WithoutTrial(kManifest));
     }},
    {"a file of the installed game where the new tree has a folder", "", "", "",
     "package.toml:4: tarsenia.cfg is a file in the installed game and a folder in [installation] new",
     [](const Workspace& ws) {
         fs::remove(ws.Path("src/new/tarsenia.cfg"));
         fs::create_directories(ws.Path("src/new/tarsenia.cfg"));
     }},
    {"a listed file that the new tree lacks and the installed game has", "", "", "",
     "package.toml:19: 'DB/big.dat' is installed by this entry, and removed since [installation] new lacks it",
     [](const Workspace& ws) {
         fs::rename(ws.Path("src/new/DB/big.dat"), ws.Path("src/big.dat"));
         ws.WriteManifest(Replace(kManifest, "source = \"new/DB/big.dat\"", "source = \"big.dat\""));
     }},
    {"a folder of the installed game that the new tree lacks", "", "", "",
     "package.toml:4: the installed game's folder Saves is not in [installation] new; the updater removes files, "
     "not folders",
     [](const Workspace& ws) { WriteText(ws.Path("src/old/Saves/slot1.sav"), "a saved game"); }},
    {"an updated tree with a file the package does not install", "", "", "", "DB/extra.dat is missing",
     [](const Workspace& ws) { WriteText(ws.Path("src/new/DB/extra.dat"), "shipped by hand\r\n"); }},
    {"an updated tree with a file the update leaves as it was", "", "", "", "tarsenia.cfg differs",
     [](const Workspace& ws) { WriteText(ws.Path("src/new/tarsenia.cfg"), "volume = 9\r\n"); }},

    // What a publisher gets wrong about the files themselves.
    {"a readme in UTF-8", "", "", "", "package.toml:15: the readme ",
     [](const Workspace& ws) { WriteText(ws.Path("src/new/ReadMe.txt"), "Список изменений\r\n"); }},
    {"a readme in UTF-8 with a byte order mark", "", "", "", "is UTF-8 (it starts with a byte order mark)",
     [](const Workspace& ws) { WriteText(ws.Path("src/new/ReadMe.txt"), "\xEF\xBB\xBFList of changes\r\n"); }},
    {"a readme with lines ended by LF alone", "", "", "",
     "has lines that end with LF alone, which Notepad before Windows 10 shows as one line: save it with CRLF line "
     "ends (e.g. unix2dos), or say lf_only = true in [readme] if that is meant",
     [](const Workspace& ws) { WriteText(ws.Path("src/new/ReadMe.txt"), "1.10\nnew rules\n"); }},
    {"a readme in UTF-16", "", "", "", "is UTF-16",
     [](const Workspace& ws) {
         WriteBytes(ws.Path("src/new/ReadMe.txt"), {0xFF, 0xFE, 'L', 0, '\r', 0, '\n', 0});
     }},
    {"a source written with backslashes", kBig, "source = 'new\\DB\\big.dat'", "",
     "has a '\\'; write the path with '/'"},
    {"a manifest saved in Windows-1251", "", "", "", "the manifest is not UTF-8 text here",
     [](const Workspace& ws) {
         std::string text = ReadText(ws.Path("package.toml"));
         text = Replace(text, "Летопись", "\xCB\xE5\xF2\xEE\xEF\xE8\xF1\xFC");
         WriteText(ws.Path("package.toml"), text);
     }},

    // What a player's Windows cannot take: a path past 259 characters once the installation
    // folder's budget and the updater's suffix are counted ("DB\" and 145 characters).
    {"a path longer than Windows allows", kBig, kBig + "\nname = \"" + std::string(145, 'a') + "\"", "",
     "package.toml:19: DB\\" + std::string(145, 'a') +
         " is 148 characters in the game folder; with up to 100 for the installation folder"},
    {"a path longer than Windows allows, worked out from the trees", "", "", "",
     "would pass the 259 characters Windows allows a path by 1",
     [](const Workspace& ws) { WriteText(ws.Path("src/new/DB/" + std::string(145, 'b')), "long"); }, true},
    {"a created folder longer than Windows allows", "", "", "",
     "the folder DB\\" + std::string(144, 'c') + " is 147 characters in the game folder",
     [](const Workspace& ws) { fs::create_directories(ws.Path("src/new/DB/" + std::string(144, 'c'))); }, true},

    // What a publisher gets wrong about a manifest without a file list.
    {"no file list and no new tree", "", "", "",
     "package.toml:4: the manifest lists no files ([[file]]) and names no [installation] new",
     [](const Workspace& ws) { ws.WriteManifest(WithoutTrial(kShortManifest)); }, true},
    {"ship_unchanged beside a file list", "new = \"new\"", "new = \"new\"\nship_unchanged = ['DB']", "",
     "package.toml:7: [installation] ship_unchanged is for a manifest without [[file]] tables"},
    {"ship_unchanged naming what the new tree lacks", "new = \"new\"", "new = \"new\"\nship_unchanged = ['DB\\maps']",
     "", "ship_unchanged: 'DB\\maps' is not in [installation] new", nullptr, true},
    {"ship_unchanged that is no list", "new = \"new\"", "new = \"new\"\nship_unchanged = 'DB'", "",
     "'ship_unchanged' must be a list of paths in the new tree", nullptr, true},
    {"a new file named like a delta stream", "", "", "", "'copy.dat' is installed twice (the delta stream copy.dat",
     [](const Workspace& ws) { WriteText(ws.Path("src/new/copy.dat"), "not a delta"); }, true},
    {"a new file whose name Windows refuses", "", "", "",
     "[installation] new: DB/big?.dat: name 'big?.dat' has the character '?'",
     [](const Workspace& ws) { WriteText(ws.Path("src/new/DB/big?.dat"), "?"); }, true},
    {"a new file whose name Windows-1251 lacks", "", "", "", "cannot be written in Windows-1251",
     [](const Workspace& ws) { WriteText(ws.Path("src/new/DB/地图.dat"), "map"); }, true},
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.what; }

class BuildRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(BuildRefusal, SaysWhyInOneLineAndWritesNothing) {
    const Refusal& refusal = GetParam();
    Workspace ws;
    std::string manifest = refusal.shortForm ? kShortManifest : kManifest;
    if (!refusal.from.empty()) manifest = Replace(manifest, refusal.from, refusal.to);
    ws.WriteManifest(manifest + refusal.append);
    if (refusal.prepare) refusal.prepare(ws);
    const ToolRun run = ws.Build();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.err.starts_with("mkpatch: ")) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ws.Leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildRefusal, testing::ValuesIn(kRefusals), [](const auto& info) {
    std::string name;
    for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(BuildCommand, ARefusalLeavesTheExistingPackageAsItWas) {
    Workspace ws;
    ASSERT_EQ(ws.Build().exitCode, 0);
    const Bytes before = ReadBytes(ws.Path("out/package_data.cpp"));
    ws.WriteManifest(Replace(kManifest, "id = 127", "id = 125"));
    EXPECT_EQ(ws.Build().exitCode, 1);
    EXPECT_EQ(ReadBytes(ws.Path("out/package_data.cpp")), before);
    EXPECT_EQ(ws.Leftovers(), std::vector<std::string>{"out"});
}

TEST(BuildCommand, ReplacesAnOlderPackage) {
    Workspace ws;
    ASSERT_EQ(ws.Build().exitCode, 0);
    WriteBytes(ws.Path("out/records/999.rec"), {1, 2, 3});  // a record the new package lacks
    ws.WriteManifest(Replace(kManifest, "to = \"1.10\"", "to = \"1.11\""));
    ASSERT_EQ(ws.Build().exitCode, 0);
    EXPECT_FALSE(fs::exists(ws.Path("out/records/999.rec")));
    EXPECT_NE(ReadText(ws.Path("out/package_data.cpp")).find("\"1.11\""), std::string::npos);
    EXPECT_EQ(ws.Leftovers(), std::vector<std::string>{"out"});
}

TEST(BuildCommand, RefusesToReplaceADirectoryThatIsNotAPackage) {
    Workspace ws;
    WriteText(ws.Path("out/notes.txt"), "mine");
    const ToolRun run = ws.Build();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("is not a package directory"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(ws.Path("out/notes.txt")), "mine");
}

// The verification step itself, on package files spoiled after they were written.
TEST(VerifyPackageFiles, FindsASpoiledPackage) {
    Workspace ws;
    const Manifest manifest = LoadManifest(ws.Path("package.toml"));
    struct Spoil {
        const char* what;
        void (*apply)(const fs::path& directory, Package& package);
        const char* message;
    };
    const Spoil spoils[] = {
        {"nothing", [](const fs::path&, Package&) {}, nullptr},
        {"a flipped packed byte",
         [](const fs::path& d, Package&) {
             Bytes r = ReadBytes(d / "records/125.rec");
             r[r.size() / 2] ^= 1;
             WriteBytes(d / "records/125.rec", r);
         },
         "record 125 (DB\\big.dat)"},
        {"a cut record",
         [](const fs::path& d, Package&) {
             Bytes r = ReadBytes(d / "records/127.rec");
             r.resize(r.size() - 5);
             WriteBytes(d / "records/127.rec", r);
         },
         "record 127 (DB\\monarchs\\chunk.dat)"},
        {"a missing record", [](const fs::path& d, Package&) { fs::remove(d / "records/129.rec"); }, "129.rec"},
        {"another new target", [](const fs::path&, Package& p) { p.newTarget[7] ^= 1; },
         "does not rebuild the new tarsenia.exe"},
        {"another checksum", [](const fs::path&, Package& p) { p.after.checksum += 1; },
         "checksums of tarsenia.exe do not match"},
        {"another CRC-32", [](const fs::path&, Package& p) { p.before.crc32 ^= 1; },
         "checksums of tarsenia.exe do not match"},
    };
    for (const Spoil& spoil : spoils) {
        SCOPED_TRACE(spoil.what);
        const fs::path directory = ws.Path(std::string("verify-") + std::to_string(&spoil - spoils));
        fs::create_directories(directory / "records");
        Package package = BuildPackage(manifest, directory / "records", BuildOptions{kDefaultChunkEffort, false, {}});
        WritePackageSources(package, directory);
        spoil.apply(directory, package);
        if (!spoil.message) {
            EXPECT_NO_THROW(VerifyPackageFiles(package, directory));
            continue;
        }
        try {
            VerifyPackageFiles(package, directory);
            ADD_FAILURE() << "not found";
        } catch (const ToolError& error) {
            EXPECT_NE(std::string(error.what()).find(spoil.message), std::string::npos) << error.what();
        }
    }
}

// A package that fails its trial is never put in place, nor left half-made beside it.
TEST(WritePackageDirectory, KeepsNothingOfAPackageThatFailsItsTrial) {
    Workspace ws;
    WriteText(ws.Path("src/new/DB/extra.dat"), "not in the package\r\n");
    EXPECT_THROW(WritePackageDirectory(LoadManifest(ws.Path("package.toml")), ws.Path("out"),
                                       BuildOptions{kDefaultChunkEffort, false, {}}),
                 ToolError);
    EXPECT_EQ(ws.Leftovers(), std::vector<std::string>{});
}

TEST(BuildCommand, TakesAReadmeWithLinesEndedByLfAloneWhenTheManifestSaysSo) {
    Workspace ws;
    WriteText(ws.Path("src/new/ReadMe.txt"), "1.10\nnew rules\n");
    ws.WriteManifest(Replace(kManifest, "source = \"new/ReadMe.txt\"", "source = \"new/ReadMe.txt\"\nlf_only = true"));
    const ToolRun run = ws.Build();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

TEST(BuildCommand, RemovesWhatAnInterruptedBuildLeft) {
    Workspace ws;
    // A build that died: its process is gone.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    WriteText(ws.Path(".out.partial-" + std::to_string(gone) + "/records/125.rec"), "half a record");
    WriteText(ws.Path(".out.old-" + std::to_string(gone) + "/package_data.cpp"), "an old package moved aside");
    ASSERT_EQ(ws.Build().exitCode, 0);
    EXPECT_EQ(ws.Leftovers(), std::vector<std::string>{"out"});
}

// Ctrl-C in the middle of a build: the build ends at once, exit code 130, and nothing of
// it is left beside the package it was making.
TEST(BuildCommand, AnInterruptLeavesNothingBehind) {
    Workspace ws;
    WriteBytes(ws.Path("src/new/DB/big.dat"), SeededBytes(8 << 20, 4));  // zopfli takes seconds on it
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string manifest = ws.Path("package.toml").string(), out = ws.Path("out").string();
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execl(MKPATCH_EXE, MKPATCH_EXE, "build", "--zopfli", manifest.c_str(), "-o", out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const fs::path partial = ws.Path(".out.partial-" + std::to_string(child));
    for (int wait = 0; wait < 600 && !fs::exists(partial / "records" / "125.rec.partial"); ++wait) usleep(10000);
    ASSERT_TRUE(fs::exists(partial)) << "the build never got to its records";
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(ws.Leftovers(), std::vector<std::string>{});
}

TEST(CStringLiteral, KeepsEveryByteWhateverTheCharset) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"tarsenia.exe", "\"tarsenia.exe\""},
        {"DB\\monarchs", "\"DB\\\\monarchs\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"\xD0\xE8", "\"\\xD0\\xE8\""},
        {"\xC0"
         "a1",
         "\"\\xC0\" \"a1\""},                 // a hex digit after an escape starts a new literal
        {"\xC0g", "\"\\xC0g\""},              // 'g' is no hex digit
        {"a\tb\n", "\"a\\x09\" \"b\\x0A\""},  // 'b' is a hex digit too
        {"why?", "\"why\\x3F\""},
    };
    for (const auto& [bytes, literal] : cases) EXPECT_EQ(CStringLiteral(bytes), literal) << ToHex(bytes);
}

TEST(FoldCase, FoldsLatinAndCyrillicLettersOfWindows1251) {
    EXPECT_EQ(FoldCase("ReadMe.TXT"), "readme.txt");
    EXPECT_EQ(FoldCase("\xC0\xDF\xA8\xB2\xAA"), "\xE0\xFF\xB8\xB3\xBA");  // А Я Ё І Є
    EXPECT_EQ(FoldCase("\xE0\xFF 1_"), "\xE0\xFF 1_");                    // already lower
}

}  // namespace
