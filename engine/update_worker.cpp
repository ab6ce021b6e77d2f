// The update sequence, step by step: check and back up, install the records, rebuild,
// verify, then report success or restore; both ways end in the same finish.
#include "update_worker.h"

#include <cstdlib>

#include "checksum.h"
#include "delta.h"
#include "platform.h"
#include "texts.h"

WorkerState gWorker;

namespace {

[[noreturn]] void FatalStop(const char* text, const char* caption) {
    PlatformShowError(text, caption);
    PlatformEndProcess();
}

[[noreturn]] void GameIntegrityStop() {
    FatalStop(kTextGameIntegrity, kCaptionError);
}

void ShowStatusWithName(const char* format, const char* fileName) {
    std::snprintf(gWorker.statusText, sizeof gWorker.statusText, format, fileName);
    PlatformShowStatus(gWorker.statusText);
}

// A byte count as the progress bar's range: whole KiB, cut to 16 bits.
uint16_t KiBRange(uint32_t bytes) {
    return static_cast<uint16_t>(bytes >> 10);
}

// Closes whatever stream the worker holds before a fatal stop.
void CloseStreams() {
    if (gWorker.source) std::fclose(gWorker.source);
    if (gWorker.destination) std::fclose(gWorker.destination);
    gWorker.source = nullptr;
    gWorker.destination = nullptr;
}

// True when the backup of `fileName` in the backup directory has the expected checksum.
bool BackupMatches(const char* fileName, uint32_t expected) {
    if (!PlatformEnterDirectory(kBackupDirectory)) return false;
    uint32_t sum = 0;
    const bool read = FileChecksum(fileName, &sum);
    if (!PlatformEnterDirectory("..")) GameIntegrityStop();
    return read && sum == expected;
}

// Checks one target file and backs it up: the installed file must be the expected version,
// and its backup must be proven complete before anything of the game changes. Any failure
// is a fatal stop.
void CheckAndBackUp(size_t row) {
    const UpdatePackage& package = *gWorker.package;
    const char* fileName = package.targetNames[row];
    PlatformShowStatus(kTextChecking);

    uint32_t sum = 0;
    if (!FileChecksum(fileName, &sum)) GameIntegrityStop();
    if (sum != package.checksumsBefore[row]) FatalStop(kTextIncompatible, kCaptionWarning);

    gWorker.source = std::fopen(fileName, "rb");
    if (gWorker.source == nullptr) GameIntegrityStop();
    // Without the backup directory the backup would be opened over the file being read.
    if (!PlatformEnterDirectory(kBackupDirectory)) {
        CloseStreams();
        GameIntegrityStop();
    }
    gWorker.destination = std::fopen(fileName, "wb");
    const bool back = PlatformEnterDirectory("..");
    if (gWorker.destination == nullptr || !back) {
        CloseStreams();
        GameIntegrityStop();
    }
    const bool copied = CopyWithProgress(gWorker.source, gWorker.destination, kTextBackupFormat, fileName);
    gWorker.source = gWorker.destination = nullptr;
    if (!copied || !BackupMatches(fileName, package.checksumsBefore[row])) GameIntegrityStop();
}

// The record stage: every record in list order; false at the first that fails.
bool InstallRecords() {
    for (size_t index = 0; index < gWorker.package->recordCount; ++index) {
        if (!InstallRecord(index)) return false;
    }
    return true;
}

// The delta stage: rebuild the first target, remove the delta streams, verify the result.
bool RebuildAndVerify() {
    const UpdatePackage& package = *gWorker.package;
    PlatformShowStatus(kTextUnpacking);
    ApplyDelta(package.targetNames[0]);
    PlatformDeleteFile(kMoveStreamName);
    PlatformDeleteFile(kLiteralStreamName);
    uint32_t sum = 0;
    if (FileChecksum(package.targetNames[0], &sum) && sum == package.checksumsAfter[0]) return true;
    PlatformShowError(kTextFileIntegrity, kCaptionError);
    return false;
}

// Success: the status says so and the readme opens, when the package installed one.
void ReportSuccess() {
    PlatformShowStatus(kTextFinished);
    const char* readme = gWorker.package->readmeName;
    if (readme == nullptr || readme[0] == '\0') return;
    FILE* file = std::fopen(readme, "rt");
    if (file == nullptr) return;
    std::fclose(file);
    PlatformOpenReadme(readme);
}

// Restores one target file from its backup. A backup that cannot be read, or a copy back
// that cannot be made whole, is a fatal stop; the backup itself is never opened for writing.
void Restore(size_t row) {
    const char* fileName = gWorker.package->targetNames[row];
    if (!PlatformEnterDirectory(kBackupDirectory)) GameIntegrityStop();
    gWorker.source = std::fopen(fileName, "rb");
    if (gWorker.source == nullptr) GameIntegrityStop();
    if (!PlatformEnterDirectory("..")) {
        CloseStreams();
        GameIntegrityStop();
    }
    gWorker.destination = std::fopen(fileName, "wb");
    if (gWorker.destination == nullptr) {
        CloseStreams();
        GameIntegrityStop();
    }
    const bool copied = CopyWithProgress(gWorker.source, gWorker.destination, kTextRestoreFormat, fileName);
    gWorker.source = gWorker.destination = nullptr;
    if (!copied) GameIntegrityStop();
    PlatformShowStatus(kTextRestored);
}

// The finish, after success and after a restore alike: the bar full, OK enabled, the
// transfer buffer given back.
void Finish() {
    PlatformSetProgressRange(1);
    PlatformSetProgressPosition(1);
    PlatformFinish();
    std::free(gWorker.transferBuffer);
    gWorker.transferBuffer = nullptr;
}

}  // namespace

bool CopyWithProgress(FILE* source, FILE* destination, const char* format, const char* fileName) {
    std::fseek(source, 0, SEEK_END);
    PlatformSetProgressRange(KiBRange(static_cast<uint32_t>(std::ftell(source))));
    std::fseek(source, 0, SEEK_SET);
    ShowStatusWithName(format, fileName);

    bool complete = true;
    do {
        const size_t count = std::fread(gWorker.transferBuffer, 1, kTransferBufferSize, source);
        PlatformSetProgressPosition(static_cast<int32_t>(std::ftell(source)) / kProgressUnit);
        if (std::fwrite(gWorker.transferBuffer, 1, count, destination) != count) {
            complete = false;
            break;
        }
    } while (!std::feof(source) && !std::ferror(source));

    if (std::ferror(source)) complete = false;
    if (std::fclose(destination) != 0) complete = false;
    std::fclose(source);
    return complete;
}

uint32_t UpdateWorker(void*) {
    gWorker.transferBuffer = static_cast<uint8_t*>(std::malloc(kTransferBufferSize));
    if (gWorker.transferBuffer == nullptr) GameIntegrityStop();

    for (size_t row = 0; row < gWorker.package->targetCount; ++row) CheckAndBackUp(row);

    if (InstallRecords() && RebuildAndVerify()) {
        ReportSuccess();
    } else {
        for (size_t row = 0; row < gWorker.package->targetCount; ++row) Restore(row);
    }
    Finish();
    return 0;
}
