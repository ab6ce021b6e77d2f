#include "game_fixture.h"

#include <unistd.h>

#include "checksum.h"
#include "delta_encoder.h"
#include "record_writer.h"
#include "update_worker.h"

namespace fs = std::filesystem;

uint32_t SumOf(const Bytes& bytes) { return AddToChecksum(0, bytes.data(), bytes.size()); }

void GameTest::SetUp() {
    previous = fs::current_path();
    game = MakeTemporaryDirectory("tarsenia-game");
    fs::create_directories(game / "DB" / "monarchs");
    fs::create_directories(game / "OldVersion");
    fs::current_path(game);
    gPlatform = RecordingPlatform{};
    gWorker = WorkerState{};
    // A release: a changed stretch in the middle and a few changed bytes near the end.
    newExe = oldExe;
    for (size_t i = 70000; i < 71000; ++i) newExe[i] = static_cast<uint8_t>(i * 7);
    newExe[149990] ^= 0x5A;
}

void GameTest::TearDown() {
    fs::current_path(previous);
    std::error_code ec;
    for (auto& entry : fs::recursive_directory_iterator(game, ec))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(game, ec);
}

void GameTest::InstallOldGame() { WriteBytes(game / "tarsenia.exe", oldExe); }

void GameTest::MakePackage(const std::vector<PackageFile>& files, bool withReadme) {
    const DeltaStreams delta = EncodeDelta(oldExe, newExe);
    installed = {{102, "", "copy.dat", delta.literals}, {103, "", "move.dat", delta.moves}};
    if (withReadme) installed.push_back({160, "", "ReadMe.txt", Bytes{'1', '.', '1', '0', '\r', '\n'}});
    installed.insert(installed.end(), files.begin(), files.end());

    directories.clear();
    directories.reserve(installed.size());
    entries.clear();
    for (const PackageFile& file : installed) {
        directories.push_back(file.directory);
        const uint32_t depth = file.directory.empty() ? 0 : 1 + static_cast<uint32_t>(std::count(
                                                                   file.directory.begin(), file.directory.end(), '\\'));
        entries.push_back(RecordEntry{file.id, directories.back().c_str(), depth});
        gPlatform.records[file.id] = PackRecord(file.name, file.contents);
    }
    checksumsBefore[0] = SumOf(oldExe);
    checksumsAfter[0] = SumOf(newExe);
    package = UpdatePackage{1, targetNames, checksumsAfter, checksumsBefore, entries.size(), entries.data(),
                            "ReadMe.txt", "1.09a", "1.10"};
    gWorker.package = &package;
}
