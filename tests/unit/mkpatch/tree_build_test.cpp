// mkpatch build with the two trees and no file list: what it ships, in which order, with
// which identifiers; the folders it creates and the files it removes; and the warnings it
// gives on the way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_workspace.h"
#include "manifest.h"
#include "package_builder.h"
#include "package_directory.h"

namespace fs = std::filesystem;

namespace {

// The destinations of a package's records, in install order, from its listing.
std::vector<std::string> RecordPaths(const fs::path& package) {
    const std::string listing = ReadText(package / "package.json");
    std::vector<std::string> paths;
    for (size_t at = listing.find("\"path\" : \""); at != std::string::npos;
         at = listing.find("\"path\" : \"", at + 1)) {
        const size_t start = at + 10;
        paths.push_back(listing.substr(start, listing.find('"', start) - start));
    }
    return paths;
}

// The identifiers of records.rc, in install order.
std::vector<int> RecordIds(const fs::path& package) {
    std::vector<int> ids;
    const std::string script = ReadText(package / "records.rc");
    for (size_t at = script.find(" BIN "); at != std::string::npos; at = script.find(" BIN ", at + 1))
        ids.push_back(std::stoi(script.substr(script.rfind('\n', at) + 1)));
    return ids;
}

TEST(TreeBuild, ShipsWhatDiffersWithTheBytesOfAHandWrittenList) {
    Workspace ws;
    ASSERT_EQ(ws.Build("long").exitCode, 0);
    ws.WriteManifest(kShortManifest);
    const ToolRun run = ws.Build("short");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // tarsenia.cfg is the same in both trees: not shipped. In DB\monarchs the three new
    // files by name, the Cyrillic one last as Windows-1251 sorts it.
    EXPECT_EQ(RecordPaths(ws.Path("short")),
              (std::vector<std::string>{"copy.dat", "move.dat", "ReadMe.txt", "DB/big.dat", "DB/monarchs/chunk.dat",
                                        "DB/monarchs/empty.dat", "DB/monarchs/Летопись.txt"}));
    EXPECT_EQ(RecordIds(ws.Path("short")), (std::vector<int>{102, 103, 104, 105, 106, 107, 108}));
    EXPECT_NE(run.out.find("Total: 7 records"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("the update adds 4 files, replaces 1 file (0 of them read-only) and rewrites 0 files"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  106  DB\\monarchs  chunk.dat"), std::string::npos) << run.out;
    // Each record holds the bytes the hand-written list's record of that file holds.
    const std::vector<std::string> longPaths = RecordPaths(ws.Path("long"));
    const std::vector<int> longIds = RecordIds(ws.Path("long")), shortIds = RecordIds(ws.Path("short"));
    const std::vector<std::string> shortPaths = RecordPaths(ws.Path("short"));
    for (size_t i = 0; i < shortPaths.size(); ++i) {
        const size_t k = std::find(longPaths.begin(), longPaths.end(), shortPaths[i]) - longPaths.begin();
        ASSERT_LT(k, longPaths.size()) << shortPaths[i];
        EXPECT_EQ(ReadBytes(ws.Path("short/records/" + std::to_string(shortIds[i]) + ".rec")),
                  ReadBytes(ws.Path("long/records/" + std::to_string(longIds[k]) + ".rec")))
            << shortPaths[i];
    }
}

// Folder by folder, each folder's files before its subfolders'; within a folder the
// replaced files, then the new ones, then the unchanged ones asked for, each by name.
TEST(TreeBuild, OrdersFilesAsTheOriginalUpdateAndShipsUnchangedOnesAskedFor) {
    Workspace ws;
    WriteText(ws.Path("src/new/DB/added.dat"), "new in 1.10");
    for (const char* tree : {"src/old", "src/new"}) {
        WriteText(ws.Path(tree) / "DB/kept.dat", "the same in both");
        WriteText(ws.Path(tree) / "DB/monarchs/Same.dat", "the same in both");
        WriteText(ws.Path(tree) / "DB/monarchs/also/same.dat", "the same in both");
    }
    ws.WriteManifest(Replace(kShortManifest, "new = \"new\"", "new = \"new\"\nship_unchanged = [\"DB/Monarchs\"]"));
    const ToolRun run = ws.Build();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(RecordPaths(ws.Path("out")),
              (std::vector<std::string>{"copy.dat", "move.dat", "ReadMe.txt", "DB/big.dat", "DB/added.dat",
                                        "DB/monarchs/chunk.dat", "DB/monarchs/empty.dat", "DB/monarchs/Летопись.txt",
                                        "DB/monarchs/Same.dat", "DB/monarchs/also/same.dat"}));
    EXPECT_NE(run.out.find("rewrites 2 files unchanged"), std::string::npos) << run.out;
}

TEST(TreeBuild, AssignsIdentifiersPastTheOnesTheManifestGives) {
    Workspace ws;
    ws.WriteManifest(Replace(Replace(kShortManifest, "[readme]", "[delta]\nmoves_id = 106\n\n[readme]\nid = 104"),
                             "[target]", "[target]\nwhole_id = 108"));
    const ToolRun run = ws.Build();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(RecordIds(ws.Path("out")), (std::vector<int>{102, 106, 104, 107, 109, 110, 111}));
}

// A folder the new tree adds (with its parent) and a file it lacks: the manifest's plan,
// and the package's listing.
TEST(TreeBuild, CreatesTheFoldersTheNewTreeAddsAndRemovesTheFilesItLacks) {
    Workspace ws;
    WriteText(ws.Path("src/new/Maps/Карты/north.map"), "north");
    fs::create_directories(ws.Path("src/new/Maps/empty"));
    WriteText(ws.Path("src/old/DB/obsolete.dat"), "dropped in 1.10");
    WriteText(ws.Path("src/old/DB/monarchs/gone.dat"), "dropped in 1.10");
    WriteText(ws.Path("src/old/OldVersion/tarsenia.exe"), "an earlier backup: never removed");
    ws.WriteManifest(kShortManifest);
    const Manifest manifest = LoadManifest(ws.Path("package.toml"));
    EXPECT_EQ(manifest.folders, (std::vector<std::string>{"Maps", "Maps\\empty", "Maps\\\xCA\xE0\xF0\xF2\xFB"}));
    EXPECT_EQ(manifest.droppedFiles, (std::vector<std::string>{"DB\\obsolete.dat", "DB\\monarchs\\gone.dat"}));
    ASSERT_FALSE(manifest.files.empty());
    EXPECT_EQ(manifest.files.back().directory, "Maps\\\xCA\xE0\xF0\xF2\xFB");
    EXPECT_EQ(manifest.files.back().name, "north.map");

    fs::create_directories(ws.Path("out/records"));
    const Package package =
        BuildPackage(manifest, ws.Path("out/records"), BuildOptions{kDefaultChunkEffort, false, {}});
    WritePackageSources(package, ws.Path("out"));
    const std::string listing = ReadText(ws.Path("out/package.json"));
    EXPECT_NE(
        listing.find("\"folders\" : [\n        \"Maps\",\n        \"Maps/empty\",\n        \"Maps/Карты\"\n    ]"),
        std::string::npos)
        << listing;
    EXPECT_NE(listing.find("\"dropped\" : [\n        \"DB/obsolete.dat\",\n        \"DB/monarchs/gone.dat\"\n    ]"),
              std::string::npos)
        << listing;
}

// A hand-written list whose file goes into a folder the installed game lacks: the folder
// is created, and the summary says so.
TEST(TreeBuild, CreatesTheFolderOfAListedFile) {
    Workspace ws;
    ws.WriteManifest(WithoutTrial(Replace(kManifest, "directory = \"DB\"", "directory = \"Data/Карты\"")));
    const ToolRun run = ws.Build();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\nFolders the update creates, before the records:\n  Data\n  Data\\Карты\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("it creates 2 folders and removes 0 files"), std::string::npos) << run.out;
}

// The trial of a package that creates a folder and removes a file: the engine does both,
// and the result is the new tree.
TEST(TreeBuild, TriesCreatedFoldersAndRemovedFilesWithTheEngine) {
    Workspace ws;
    WriteText(ws.Path("src/new/Maps/north.map"), "north");
    WriteText(ws.Path("src/old/DB/obsolete.dat"), "dropped in 1.10");
    ws.WriteManifest(kShortManifest);
    const ToolRun run = ws.Build();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Folders the update creates, before the records:\n  Maps\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("removes, after the records:\n  DB\\obsolete.dat\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("it creates 1 folder and removes 1 file"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Tried on a copy of the installation"), std::string::npos) << run.out;
}

// A warning goes to stderr when it is found and once more after the summary, with the
// count; stdout holds the summary alone. A hand-written list that ships a file the installed
// game holds unchanged gets one; a file of 64 MiB or more no longer does (the player's bar
// counts larger steps from there).
TEST(TreeBuild, RepeatsWarningsAfterTheSummaryWithTheirCount) {
    Workspace ws;
    WriteBytes(ws.Path("src/new/DB/big.dat"), Bytes(64 << 20, 0));
    ws.WriteManifest(WithoutTrial(kManifest) + "\n[[file]]\nid = 130\nsource = \"new/tarsenia.cfg\"\n");
    const ToolRun run = ws.Build();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("big.dat"), std::string::npos) << run.err;
    const std::string said = "tarsenia.cfg is the same in [installation] old: the update ships ";
    const size_t first = run.err.find("mkpatch: warning: " + ws.Path("package.toml").string() + ":");
    ASSERT_NE(first, std::string::npos) << run.err;
    ASSERT_NE(run.err.find(said, first), std::string::npos) << run.err;
    const size_t count = run.err.find("mkpatch: 1 warning:\nmkpatch: warning: ", first + 1);
    ASSERT_NE(count, std::string::npos) << run.err;
    EXPECT_NE(run.err.find(said, count), std::string::npos) << run.err;
}

}  // namespace
