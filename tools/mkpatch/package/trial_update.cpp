#include "trial_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "mapped_file.h"
#include "native_files.h"
#include "package.h"
#include "package_files.h"
#include "platform.h"
#include "progress_line.h"
#include "text_encoding.h"
#include "texts.h"
#include "tool_error.h"
#include "journal.h"
#include "update_worker.h"
#include "windows_names.h"

namespace fs = std::filesystem;

// ---- The engine's platform, for a trial run on this machine ---------------------------
//
// Files are this machine's; names stay the bytes the updater uses (Windows-1251), so the
// copy of the installation is renamed into them first. Records are the package's files,
// mapped, their pages let go of as the record stage reads them.

namespace {

struct TrialPlatform {
    fs::path records;                                 // the package's records directory
    std::vector<std::unique_ptr<MappedFile>> mapped;  // every record handed out
    MappedFile* reading = nullptr;                    // the record being installed
    std::string status;                               // the status line's text
    std::vector<std::string> boxes;                   // "caption: text (status)" of each box shown
    bool finished = false;
    size_t recordsSeen = 0;
    ProgressLine* progress = nullptr;
    size_t recordCount = 0;
};

TrialPlatform* gTrial = nullptr;

// Thrown by PlatformEndProcess: the updater would have ended here.
struct TrialEnded {};

}  // namespace

void PlatformShowStatus(const char* text) {
    gTrial->status = text;
    if (std::strncmp(text, kTextInstallFormat, std::strlen(kTextInstallFormat) - 2) == 0) {
        ++gTrial->recordsSeen;
        if (gTrial->progress) gTrial->progress->Show(gTrial->recordsSeen, gTrial->recordCount);
    }
}

void PlatformSetProgressRange(uint16_t) {}

void PlatformSetProgressPosition(int32_t) {}

// The engine's walks tell how far they have read: what lies behind goes.
void PlatformRecordRead(size_t consumed) {
    if (gTrial->reading) gTrial->reading->ReadUpTo(consumed);
}

void PlatformShowError(const char* text, const char* caption) {
    gTrial->boxes.push_back(Cp1251ToUtf8(caption) + ": " + Cp1251ToUtf8(text) + " (while the status line showed '" +
                            Cp1251ToUtf8(gTrial->status) + "')");
}

bool PlatformHoldGame(bool) { return true; }  // a trial is the only run on its copy
bool PlatformPathFits(const char* path, bool) { return NativePathFits(path); }
EntryKind PlatformLookUp(const char* path) { return NativeLookUp(path); }
bool PlatformEnterDirectory(const char* path) { return NativeEnterDirectory(path); }
FILE* PlatformOpenFile(const char* path, bool) { return NativeOpenFile(path); }
FILE* PlatformCreateFile(const char* path) { return NativeCreateFile(path); }
bool PlatformMoveFile(const char* source, const char* destination) { return NativeMoveFile(source, destination); }
bool PlatformPlaceFile(FILE* file, const char* destination, bool replace) {
    return NativePlaceFile(file, destination, replace);
}
void PlatformDiscardFile(FILE* file) { NativeDiscardFile(file); }
bool PlatformRemoveFile(const char* path) { return NativeRemoveFile(path); }
bool PlatformCreateFolder(const char* path) { return NativeCreateFolder(path); }
bool PlatformRemoveFolder(const char* path) { return NativeRemoveFolder(path); }

bool PlatformCommitFile(FILE*) { return true; }  // a trial needs no durability beyond the flush

bool PlatformFindRecord(uint32_t id, ByteSpan* record, void** handle) {
    const fs::path file = gTrial->records / RecordFileName(id);
    std::error_code ec;
    if (!fs::exists(file, ec)) return false;
    gTrial->mapped.push_back(std::make_unique<MappedFile>(file));
    gTrial->reading = gTrial->mapped.back().get();
    *record = gTrial->reading->Bytes();
    *handle = gTrial->reading;
    return true;
}

void PlatformReleaseRecord(void* handle) {
    if (gTrial->reading == handle) gTrial->reading = nullptr;
    auto& mapped = gTrial->mapped;
    mapped.erase(std::remove_if(mapped.begin(), mapped.end(), [&](const auto& m) { return m.get() == handle; }),
                 mapped.end());
}

void PlatformOpenReadme(const char*) {}

void PlatformFinish() { gTrial->finished = true; }

void PlatformEndProcess() { throw TrialEnded{}; }

// ---- The trial ----------------------------------------------------------------------

namespace {

// A name of this machine's tree as the updater spells it: Windows-1251 bytes where the
// name has them (else as it is), so the engine finds the files it looks for.
std::string NativeName(const fs::path& name) { return Utf8ToCp1251(name.string()).value_or(name.string()); }

// Copies `from` into `to`, every name respelt as NativeName does, modes kept (a read-only
// file stays read-only); links are copied as links.
void CopyTree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        const fs::path target = to / NativeName(entry.path().filename());
        if (entry.is_symlink())
            fs::copy_symlink(entry.path(), target);
        else if (entry.is_directory())
            CopyTree(entry.path(), target);
        else
            fs::copy_file(entry.path(), target);
    }
}

// Renames, in the copy, each folder and file the package installs to the spelling the
// package uses, where the copy has it in another case: Windows would take the one for the
// other; this machine would not.
void SpellAsThePackage(const fs::path& game, const Package& package) {
    auto respell = [&](const fs::path& directory, const std::string& name) -> fs::path {
        std::error_code ec;
        if (fs::exists(directory / name, ec)) return directory / name;
        for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
            if (FoldCase(entry.path().filename().string()) == FoldCase(name)) {
                fs::rename(entry.path(), directory / name);
                break;
            }
        }
        return directory / name;
    };
    for (const PackageRecord& record : package.records) {
        fs::path directory = game;
        size_t start = 0;
        while (!record.directory.empty() && start <= record.directory.size()) {
            const size_t end = record.directory.find('\\', start);
            directory = respell(directory, record.directory.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        respell(directory, record.name);
    }
    respell(game, package.targetName);
}

struct TreeEntry {
    fs::path path;      // on this machine
    std::string shown;  // relative to the tree's root, for messages
    bool folder;
};

// Every file and folder of a tree, by its path as Windows compares it (case folded).
std::map<std::string, TreeEntry> TreeEntries(const fs::path& root) {
    std::map<std::string, TreeEntry> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = it->path().lexically_relative(root);
        std::string key, shown;
        for (const fs::path& part : relative) {
            key += FoldCase(NativeName(part)) + "\\";
            shown += (shown.empty() ? "" : "/") + Cp1251ToUtf8(NativeName(part));
        }
        entries[key] = TreeEntry{it->path(), shown, it->is_directory() && !it->is_symlink()};
    }
    return entries;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec)) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> x(std::fopen(a.c_str(), "rb"), std::fclose),
        y(std::fopen(b.c_str(), "rb"), std::fclose);
    if (!x || !y) return false;
    std::vector<char> one(1 << 16), two(1 << 16);
    for (;;) {
        const size_t m = std::fread(one.data(), 1, one.size(), x.get());
        const size_t n = std::fread(two.data(), 1, two.size(), y.get());
        if (m != n || std::memcmp(one.data(), two.data(), m) != 0) return false;
        if (m == 0) return true;
    }
}

// The engine's package, built from the builder's: the same names, fingerprints and list.
struct EnginePackage {
    explicit EnginePackage(const Package& package) {
        names[0] = package.targetName.c_str();
        for (const PackageRecord& record : package.records) directories.push_back(record.directory);
        for (size_t k = 0; k < package.records.size(); ++k)
            entries.push_back(RecordEntry{package.records[k].id, directories[k].c_str(),
                                          static_cast<uint32_t>(package.records[k].contents.size),
                                          package.records[k].contents.crc32});
        checksumsAfter[0] = package.after.checksum;
        checksumsBefore[0] = package.before.checksum;
        sizesAfter[0] = static_cast<uint32_t>(package.after.size);
        sizesBefore[0] = static_cast<uint32_t>(package.before.size);
        crcsAfter[0] = package.after.crc32;
        crcsBefore[0] = package.before.crc32;
        update = UpdatePackage{1,
                               names,
                               checksumsAfter,
                               checksumsBefore,
                               sizesAfter,
                               sizesBefore,
                               crcsAfter,
                               crcsBefore,
                               entries.size(),
                               entries.data(),
                               0,
                               nullptr,
                               0,
                               nullptr,
                               package.readmeName.c_str(),
                               package.versionFrom.c_str(),
                               package.versionTo.c_str()};
    }
    const char* names[1];
    uint32_t checksumsAfter[1], checksumsBefore[1], sizesAfter[1], sizesBefore[1], crcsAfter[1], crcsBefore[1];
    std::vector<std::string> directories;
    std::vector<RecordEntry> entries;
    UpdatePackage update;
};

// Runs the updater's worker in `game`, as the updater would once the player said Yes.
void RunEngine(const fs::path& game, const Package& package, TrialPlatform& platform) {
    const fs::path previous = fs::current_path();
    fs::create_directories(game / kBackupDirectory);  // the entry makes it before the dialog opens
    const EnginePackage engine(package);
    gWorker = WorkerState{};
    gWorker.package = &engine.update;
    gTrial = &platform;
    if (!NativeOpenGameFolder(game.string()))
        throw ToolError("cannot enter the copy of the installation " + game.string());
    try {
        UpdateWorker(nullptr);
    } catch (const TrialEnded&) {}
    for (FILE* stream : {gWorker.source, gWorker.destination})
        if (stream) std::fclose(stream);
    LeaveJournal();
    std::free(gWorker.transferBuffer);
    ReleasePackagePaths(&gWorker.paths);
    gWorker = WorkerState{};
    gTrial = nullptr;
    fs::current_path(previous);
}

}  // namespace

TrialResult TryPackage(const Manifest& manifest, const Package& package, const fs::path& packageDirectory,
                       const fs::path& scratch, bool progress) {
    const std::string where = manifest.path.string() + ":" + std::to_string(manifest.installationLine) + ": ";
    const fs::path game = scratch / "game";
    CopyTree(*manifest.installedTree, game);
    SpellAsThePackage(game, package);

    ProgressLine line("mkpatch build: trying the update on a copy of the installation", progress);
    TrialPlatform platform;
    platform.records = packageDirectory / kRecordsDirectory;
    platform.progress = &line;
    platform.recordCount = package.records.size();
    RunEngine(game, package, platform);
    line.Finish();
    if (!platform.boxes.empty())
        throw ToolError(where + "the update fails on a copy of the installation: " + platform.boxes.front());
    if (!platform.finished || platform.status != kTextFinished)
        throw ToolError(where + "the update did not finish on a copy of the installation");

    // What it left, against the tree it must leave. A backup the publisher's tree does not
    // hold must be the installed target.
    auto result = TreeEntries(game);
    const auto expected = TreeEntries(*manifest.updatedTree);
    const std::string backup = FoldCase(kBackupDirectory) + "\\";
    const std::string backupFile = backup + FoldCase(package.targetName) + "\\";
    if (!expected.count(backup)) {
        const auto left = result.find(backupFile);
        if (left == result.end() || !SameBytes(left->second.path, manifest.oldTarget))
            throw ToolError(where + "the update left no whole backup of " + Cp1251ToUtf8(package.targetName));
        result.erase(backupFile);
        result.erase(backup);
    }
    const std::string updated = "[installation] new " + manifest.updatedTree->string();
    TrialResult trial{0};
    for (const auto& [key, entry] : expected) {
        const auto found = result.find(key);
        if (found == result.end())
            throw ToolError(where + "the update does not turn the installation into " + updated + ": " + entry.shown +
                            " is missing");
        if (found->second.folder != entry.folder || (!entry.folder && !SameBytes(found->second.path, entry.path)))
            throw ToolError(where + "the update does not turn the installation into " + updated + ": " + entry.shown +
                            " differs");
        if (!entry.folder) ++trial.filesCompared;
    }
    for (const auto& [key, entry] : result)
        if (!expected.count(key))
            throw ToolError(where + "the update does not turn the installation into " + updated + ": it leaves " +
                            entry.shown + ", which that tree has not");
    return trial;
}
