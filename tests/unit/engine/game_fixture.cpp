/*
 * Builds the world each engine test runs in: a temporary game directory, a fresh recording
 * platform and worker state, and an update package held in memory. MakePackage encodes the
 * old-to-new executable delta, stores every file as a packed record in gPlatform, and has MakeView
 * derive the tables that gWorker.package points to. BeginRun then collects the paths from those
 * records and opens the journal, so it needs a package made first. ReadTree and TreeDifferences
 * compare whole directories before and after a run.
 */
#include "game_fixture.h"

#include <unistd.h>

#include "checksum.h"
#include "delta.h"
#include "delta_encoder.h"
#include "journal.h"
#include "native_files.h"
#include "record_writer.h"
#include "update_worker.h"

namespace fs = std::filesystem;

void GameTest::SetUp() {
    previous = fs::current_path();
    game = MakeTemporaryDirectory("tarsenia-game");
    fs::create_directories(game / "DB" / "monarchs");
    fs::create_directories(game / "OldVersion");
    ASSERT_TRUE(NativeOpenGameFolder(game.string()));
    gPlatform = RecordingPlatform{};
    gWorker = WorkerState{};
    // A release: a changed stretch in the middle and a few changed bytes near the end.
    newExe = oldExe;
    // The cast keeps the low eight bits: i = 70000 gives 490000, stored as 16, and the next byte
    // is 23.
    for (size_t i = 70000; i < 71000; ++i) newExe[i] = static_cast<uint8_t>(i * 7);
    newExe[149990] ^= 0x5A;
}

void GameTest::TearDown() {
    LeaveJournal();
    ReleasePackagePaths(&gWorker.paths);
    // Leave the game directory before deleting it, or the process would be left standing in a
    // removed folder.
    fs::current_path(previous);
    RemoveTree(game);
}

Tree ReadTree(const fs::path& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().lexically_relative(root).generic_string();
        // Links are tested first because is_directory() follows them and would report a link to a
        // folder as "dir".
        if (it->is_symlink()) {
            tree[path] = BytesOf("link");
        } else if (it->is_directory()) {
            tree[path] = BytesOf("dir");
        } else {
            tree[path] = ReadBytes(it->path());
        }
    }
    return tree;
}

std::string TreeDifferences(const Tree& actual, const Tree& expected) {
    std::string out;
    for (const auto& [path, bytes] : actual) {
        const auto found = expected.find(path);
        if (found == expected.end())
            out += "unexpected " + path + "\n";
        else if (found->second != bytes)
            out += "differs " + path + "\n";
    }
    // Paths in both trees were compared above, so this pass only looks for absent ones.
    for (const auto& [path, bytes] : expected)
        if (!actual.count(path)) out += "missing " + path + "\n";
    return out;
}

bool GameTest::BeginRun() {
    LeaveJournal();
    ReleasePackagePaths(&gWorker.paths);
    return CollectPackagePaths(package, &gWorker.paths) && OpenJournal(gWorker.paths);
}

void GameTest::InstallOldGame() { WriteBytes(game / "tarsenia.exe", oldExe); }

void GameTest::MakePackage(const std::vector<PackageFile>& files, bool withReadme,
                           const std::vector<std::string>& folders, const std::vector<std::string>& dropped) {
    const DeltaStreams delta = EncodeDelta(oldExe, newExe);
    installed = {{102, "", kLiteralStreamName, delta.literals}, {103, "", kMoveStreamName, delta.moves}};
    if (withReadme) installed.push_back({160, "", "ReadMe.txt", Bytes{'1', '.', '1', '0', '\r', '\n'}});
    // The callers' files come last, so installed[0] and installed[1] stay the literal and move
    // streams that tests index directly.
    installed.insert(installed.end(), files.begin(), files.end());

    folderPaths = folders;
    droppedPaths = dropped;
    // Records are overwritten by id; those of an earlier package under other ids stay in
    // gPlatform.
    for (const PackageFile& file : installed) gPlatform.records[file.id] = PackRecord(file.name, file.contents);
    MakeView();
}

void GameTest::SetRecord(uint32_t id, const Bytes& record, const Bytes& contents) {
    for (PackageFile& file : installed)
        if (file.id == id) file.contents = contents;
    gPlatform.records[id] = record;
    MakeView();
}

void GameTest::MakeView() {
    PackageTables tables{"tarsenia.exe",
                         FingerprintBytes(SpanOf(oldExe)),
                         FingerprintBytes(SpanOf(newExe)),
                         {},
                         folderPaths,
                         droppedPaths,
                         "ReadMe.txt",
                         "1.09a",
                         "1.10"};
    // Fingerprints come from the contents, not the packed record, so a test can swap in a record
    // that disagrees with the table.
    for (const PackageFile& file : installed)
        tables.records.push_back(
            PackageTables::Record{file.id, file.directory, FingerprintBytes(SpanOf(file.contents))});
    // Replacing the view destroys the one package points into, so package must be refreshed
    // straight after.
    view = std::make_unique<PackageView>(std::move(tables));
    package = view->Get();
    gWorker.package = &package;
}
