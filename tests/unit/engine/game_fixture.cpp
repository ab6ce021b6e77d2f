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
    for (size_t i = 70000; i < 71000; ++i) newExe[i] = static_cast<uint8_t>(i * 7);
    newExe[149990] ^= 0x5A;
}

void GameTest::TearDown() {
    LeaveJournal();
    ReleasePackagePaths(&gWorker.paths);
    fs::current_path(previous);
    RemoveTree(game);
}

Tree ReadTree(const fs::path& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().lexically_relative(root).generic_string();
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
    installed.insert(installed.end(), files.begin(), files.end());

    directories.clear();
    directories.reserve(installed.size());
    entries.clear();
    for (const PackageFile& file : installed) {
        directories.push_back(file.directory);
        const FileFingerprint contents = FingerprintBytes(SpanOf(file.contents));
        entries.push_back(
            RecordEntry{file.id, directories.back().c_str(), static_cast<uint32_t>(contents.size), contents.crc32});
        gPlatform.records[file.id] = PackRecord(file.name, file.contents);
    }
    const FileFingerprint before = FingerprintBytes(SpanOf(oldExe)), after = FingerprintBytes(SpanOf(newExe));
    checksumsBefore[0] = before.checksum;
    checksumsAfter[0] = after.checksum;
    sizesBefore[0] = static_cast<uint32_t>(before.size);
    sizesAfter[0] = static_cast<uint32_t>(after.size);
    crcsBefore[0] = before.crc32;
    crcsAfter[0] = after.crc32;
    folderPaths = folders;
    droppedPaths = dropped;
    folderNames.clear();
    droppedNames.clear();
    for (const std::string& folder : folderPaths) folderNames.push_back(folder.c_str());
    for (const std::string& file : droppedPaths) droppedNames.push_back(file.c_str());
    package = UpdatePackage{1,
                            targetNames,
                            checksumsAfter,
                            checksumsBefore,
                            sizesAfter,
                            sizesBefore,
                            crcsAfter,
                            crcsBefore,
                            entries.size(),
                            entries.data(),
                            folderNames.size(),
                            folderNames.empty() ? nullptr : folderNames.data(),
                            droppedNames.size(),
                            droppedNames.empty() ? nullptr : droppedNames.data(),
                            "ReadMe.txt",
                            "1.09a",
                            "1.10"};
    gWorker.package = &package;
}
