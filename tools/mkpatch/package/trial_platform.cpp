/*
 * Answers the engine's platform calls for a trial: file calls go to the native layer, records come
 * from mapped files, and what the updater would show is stored in a TrialRun. RunEngine resets
 * gWorker, enters the game copy through RunScope, which also points gTrial at the run's state, and
 * calls UpdateWorker. The run ends by a return or by the TrialEnded exception, and the scope
 * cleans up before the result is handed back.
 */
#include "trial_platform.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "mapped_file.h"
#include "native_files.h"
#include "package_files.h"
#include "platform.h"
#include "text_encoding.h"
#include "tool_error.h"
#include "journal.h"
#include "update_worker.h"

namespace fs = std::filesystem;

namespace {

// The platform's state for the one run in progress.
struct TrialPlatform {
    fs::path records;                                 // the package's records directory
    // Held by pointer so that a mapping's address, which is the engine's handle, stays the same
    // when the vector grows or closes a gap.
    std::vector<std::unique_ptr<MappedFile>> mapped;  // every record handed out
    MappedFile* reading = nullptr;                    // the record being installed
    ProgressLine* progress = nullptr;
    size_t recordCount = 0;
    TrialRun run;
};

TrialPlatform* gTrial = nullptr;

// Thrown by PlatformEndProcess: the updater would have ended here.
struct TrialEnded {};

}  // namespace

// Kept in Windows-1251, because TryPackage compares the last text with kTextFinished as it stands.
void PlatformShowStatus(const char* text) { gTrial->run.status = text; }

void PlatformSetProgressRange(uint16_t) {}

void PlatformSetProgressPosition(int32_t) {}

// The engine's walks tell how far they have read: what lies behind goes.
void PlatformRecordRead(size_t consumed) {
    if (gTrial->reading) gTrial->reading->ReadUpTo(consumed);
}

void PlatformShowError(const char* text, const char* caption) {
    // The box is stored and control returns to the engine. The status is copied now, so the box
    // keeps the stage it came from.
    gTrial->run.boxes.push_back(Cp1251ToUtf8(caption) + ": " + Cp1251ToUtf8(text) + " (while the status line showed '" +
                                Cp1251ToUtf8(gTrial->run.status) + "')");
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
    // A missing file is an ordinary answer: neither out parameter is written and the count stays.
    if (!fs::exists(file, ec)) return false;
    gTrial->mapped.push_back(std::make_unique<MappedFile>(file));
    gTrial->reading = gTrial->mapped.back().get();
    *record = gTrial->reading->Bytes();
    *handle = gTrial->reading;
    ++gTrial->run.recordsFound;
    if (gTrial->progress) gTrial->progress->Show(gTrial->run.recordsFound, gTrial->recordCount);
    return true;
}

void PlatformReleaseRecord(void* handle) {
    // Cleared before the erase, which destroys the mapping and would leave `reading` dangling.
    if (gTrial->reading == handle) gTrial->reading = nullptr;
    auto& mapped = gTrial->mapped;
    mapped.erase(std::remove_if(mapped.begin(), mapped.end(), [&](const auto& m) { return m.get() == handle; }),
                 mapped.end());
}

void PlatformOpenReadme(const char*) {}

void PlatformFinish() { gTrial->run.finished = true; }

// Does not return, like the real end of a process: the throw unwinds UpdateWorker up to the catch
// in RunEngine.
void PlatformEndProcess() { throw TrialEnded{}; }

namespace {

// Puts back what a run changed, however it ended: the current directory, the worker's
// state and its open streams.
class RunScope {
public:
    RunScope(const fs::path& game, TrialPlatform& platform) : previous_(fs::current_path()) {
        // Checked before gTrial is set: no destructor runs for an object whose constructor threw,
        // so nothing would clear the pointer.
        if (!NativeOpenGameFolder(game.string()))
            throw ToolError("cannot enter the copy of the installation " + game.string());
        gTrial = &platform;
    }
    ~RunScope() {
        for (FILE* stream : {gWorker.source, gWorker.destination})
            if (stream) std::fclose(stream);
        LeaveJournal();
        std::free(gWorker.transferBuffer);
        ReleasePackagePaths(&gWorker.paths);
        // Comes after the closing and freeing above, which need the old pointers.
        gWorker = WorkerState{};
        gTrial = nullptr;
        std::error_code ec;
        // The form that does not throw, as this may run while an exception unwinds.
        fs::current_path(previous_, ec);
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    fs::path previous_;
};

}  // namespace

TrialRun RunEngine(const fs::path& game, const UpdatePackage& package, const fs::path& recordsDirectory,
                   ProgressLine* progress) {
    // Declared outside the scope, so it outlives gTrial's use of it and can still be read for the
    // result.
    TrialPlatform platform;
    platform.records = recordsDirectory;
    platform.progress = progress;
    platform.recordCount = package.recordCount;
    fs::create_directories(game / kBackupDirectory);  // the entry makes it before the dialog opens
    gWorker = WorkerState{};
    gWorker.package = &package;
    {
        const RunScope scope(game, platform);
        // Other exceptions pass on to the caller, after the scope has cleaned up.
        try {
            UpdateWorker(nullptr);
        } catch (const TrialEnded&) {}
    }
    return platform.run;
}
