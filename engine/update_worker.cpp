// The update sequence, step by step: settle what an interrupted run left, check and back
// up, install the records, rebuild, verify, then report success or put the game back as it
// was; both ways end in the same finish.
//
// No file of the game is written over itself: new contents go to a temporary name beside
// the file, are checked, and replace it in one step (file_replacement.h); the journal lists
// every step before it is taken (journal.h). The replacement of the executable is the
// commit point: before it a failure (or a later run, after a crash) rolls every step back,
// after it the update is finished.
#include "update_worker.h"

#include <cstdlib>

#include "delta.h"
#include "file_replacement.h"
#include "journal.h"
#include "platform.h"
#include "texts.h"

WorkerState gWorker;

namespace {

// Closes whatever stream the worker holds before a fatal stop.
void CloseStreams() {
    if (gWorker.source) std::fclose(gWorker.source);
    if (gWorker.destination) std::fclose(gWorker.destination);
    gWorker.source = nullptr;
    gWorker.destination = nullptr;
}

// Ends the process after its box. Before the commit point the game is first put back as
// it was, so the process ends with the installed version whole; after it the journal
// stays for a later run to finish the update. (A rollback that fails leaves the journal
// for a later run as well.)
[[noreturn]] void FatalStop(const char* text, const char* caption) {
    CloseStreams();
    if (gWorker.journal != nullptr && !gWorker.committed) SettleJournal(kRollBack);
    PlatformShowError(text, caption);
    PlatformEndProcess();
}

[[noreturn]] void GameIntegrityStop() { FatalStop(kTextGameIntegrity, kCaptionError); }

void ShowStatusWithName(const char* format, const char* fileName) {
    std::snprintf(gWorker.statusText, sizeof gWorker.statusText, format, fileName);
    PlatformShowStatus(gWorker.statusText);
}

// A byte count as the progress bar's range: whole KiB, cut to 16 bits.
uint16_t KiBRange(uint32_t bytes) { return static_cast<uint16_t>(bytes >> 10); }

bool HasFingerprint(const char* fileName, const FileFingerprint& expected) {
    FileFingerprint found;
    return FingerprintFile(fileName, &found) && SameFingerprint(found, expected);
}

// Enters the backup directory, or stops: it must be a directory of its own, never a link
// that leads back into the game (the backup would then be written over the file it copies).
void EnterBackupDirectory() {
    if (!PlatformIsRealDirectory(kBackupDirectory) || !PlatformEnterDirectory(kBackupDirectory)) GameIntegrityStop();
}

void LeaveBackupDirectory() {
    if (!PlatformEnterDirectory("..")) GameIntegrityStop();
}

// True when the backup of row `row` is a whole copy of the installed version.
bool BackupIsBefore(size_t row) {
    if (!PlatformIsRealDirectory(kBackupDirectory) || !PlatformEnterDirectory(kBackupDirectory)) return false;
    const bool before = HasFingerprint(gWorker.package->targetNames[row], TargetBefore(*gWorker.package, row));
    if (!PlatformEnterDirectory("..")) GameIntegrityStop();
    return before;
}

// ---- Starting ---------------------------------------------------------------------------

// Settles a journal an interrupted run left. True when that run's update was finished
// and the game is now this package's new version.
bool RecoverEarlierRun() {
    if (!PlatformFileExists(kJournalName)) return false;
    PlatformShowStatus(kTextChecking);
    const RecoveryOutcome outcome = RecoverInterruptedUpdate();
    if (outcome == kRecoveryFailed) GameIntegrityStop();
    return outcome == kRecoveredComplete &&
           HasFingerprint(gWorker.package->targetNames[0], TargetAfter(*gWorker.package, 0));
}

// Opens the journal before the first change to the game.
void EnsureJournal() {
    if (gWorker.journal != nullptr) return;
    const UpdatePackage& package = *gWorker.package;
    if (!OpenJournal(package.targetNames[0], TargetBefore(package, 0), TargetAfter(package, 0))) GameIntegrityStop();
}

enum TargetState { kTargetIsBefore, kTargetNeedsBackup };

// The installed target must be the version before, by checksum, size and CRC-32 together.
// One that is neither version while its backup is whole is put back from the backup
// first (an earlier updater may have left it half written). A missing or unreadable one
// is stop A, any other version stop B.
TargetState CheckTarget(size_t row) {
    const UpdatePackage& package = *gWorker.package;
    const char* fileName = package.targetNames[row];
    PlatformShowStatus(kTextChecking);
    FileFingerprint found;
    const bool read = FingerprintFile(fileName, &found);
    if (read && SameFingerprint(found, TargetBefore(package, row))) return kTargetIsBefore;
    const bool updated = read && SameFingerprint(found, TargetAfter(package, row));
    if (!updated && BackupIsBefore(row)) return kTargetNeedsBackup;
    if (!read) GameIntegrityStop();
    FatalStop(kTextIncompatible, kCaptionWarning);
}

// ---- Backup and restore ---------------------------------------------------------------------

// Copies the backup of row `row` back over the installed target, showing `format` and the
// copy's progress; when the installed target already is the version before, the backup
// is only read and checked (nothing of the game needs writing then). Any failure is a
// fatal stop; the backup itself is never opened for writing.
void PutBackFromBackup(size_t row, const char* format) {
    const UpdatePackage& package = *gWorker.package;
    const char* fileName = package.targetNames[row];
    const FileFingerprint before = TargetBefore(package, row);
    EnterBackupDirectory();
    gWorker.source = std::fopen(fileName, "rb");
    LeaveBackupDirectory();
    if (gWorker.source == nullptr) GameIntegrityStop();

    FileFingerprint read;
    if (HasFingerprint(fileName, before)) {
        const bool copied = CopyWithProgress(gWorker.source, nullptr, format, fileName, &read);
        gWorker.source = nullptr;
        if (!copied || !SameFingerprint(read, before)) GameIntegrityStop();
        return;
    }
    char temporary[kRelativePathSize];
    if (!PathWithSuffix(fileName, kTemporarySuffix, temporary)) GameIntegrityStop();
    if (gWorker.journal != nullptr && !NoteStep(kStepTemporary, fileName)) GameIntegrityStop();
    gWorker.destination = std::fopen(temporary, "wb");
    if (gWorker.destination == nullptr) GameIntegrityStop();
    const bool copied = CopyWithProgress(gWorker.source, gWorker.destination, format, fileName, &read);
    gWorker.source = gWorker.destination = nullptr;
    if (!copied || !HasFingerprint(temporary, before) || !ReplaceWithTemporary(temporary, fileName)) {
        PlatformDeleteFile(temporary);
        GameIntegrityStop();
    }
}

// Backs up row `row` into the backup directory: written under a temporary name there,
// checked, and only then put in place of an earlier backup. Any failure is a fatal stop,
// before anything of the game has changed.
void BackUp(size_t row) {
    const UpdatePackage& package = *gWorker.package;
    const char* fileName = package.targetNames[row];
    char backup[kRelativePathSize], temporary[kRelativePathSize];
    if (!JoinPath(kBackupDirectory, fileName, backup) || !PathWithSuffix(fileName, kTemporarySuffix, temporary))
        GameIntegrityStop();
    // The backup must be another file than the one it copies, however the path leads there.
    if (!PlatformIsRealDirectory(kBackupDirectory) || PlatformSameFile(fileName, backup)) GameIntegrityStop();
    if (!NoteStep(kStepTemporary, backup)) GameIntegrityStop();

    gWorker.source = std::fopen(fileName, "rb");
    if (gWorker.source == nullptr) GameIntegrityStop();
    EnterBackupDirectory();
    gWorker.destination = std::fopen(temporary, "wb");
    LeaveBackupDirectory();
    if (gWorker.destination == nullptr) GameIntegrityStop();
    const bool copied = CopyWithProgress(gWorker.source, gWorker.destination, kTextBackupFormat, fileName);
    gWorker.source = gWorker.destination = nullptr;

    EnterBackupDirectory();
    const bool placed =
        copied && HasFingerprint(temporary, TargetBefore(package, row)) && ReplaceWithTemporary(temporary, fileName);
    if (!placed) PlatformDeleteFile(temporary);
    LeaveBackupDirectory();
    if (!placed) GameIntegrityStop();
}

// Checks and backs up one target file: the installed file must be the expected version,
// and its backup must be proven complete before anything of the game changes.
void CheckAndBackUp(size_t row) {
    const TargetState state = CheckTarget(row);
    EnsureJournal();
    if (state == kTargetNeedsBackup) {
        PutBackFromBackup(row, kTextRestoreFormat);
        if (CheckTarget(row) != kTargetIsBefore) GameIntegrityStop();
    }
    BackUp(row);
}

// ---- Records and delta ------------------------------------------------------------------

// The record stage: every record in list order; false at the first that fails.
bool InstallRecords() {
    for (size_t index = 0; index < gWorker.package->recordCount; ++index) {
        if (!InstallRecord(index)) return false;
    }
    return true;
}

// Rebuilds the first target beside itself and, once the result has the new fingerprint,
// moves it over the installed one: the commit point.
bool RebuildAndCommit(const char* fileName, const FileFingerprint& after) {
    char temporary[kRelativePathSize];
    if (!PathWithSuffix(fileName, kTemporarySuffix, temporary) || !NoteStep(kStepTemporary, fileName)) return false;
    uint8_t* image = nullptr;
    size_t size = 0;
    if (!RebuildFromFiles(fileName, kLiteralStreamName, kMoveStreamName, &image, &size)) return false;
    FILE* file = std::fopen(temporary, "wb");
    bool written = file != nullptr && (size == 0 || std::fwrite(image, 1, size, file) == size);
    if (file != nullptr) written = CloseWrittenFile(file) && written;
    std::free(image);
    if (written && HasFingerprint(temporary, after) && ReplaceWithTemporary(temporary, fileName)) {
        gWorker.committed = true;
        return true;
    }
    PlatformDeleteFile(temporary);
    return false;
}

// The delta stage: rebuild the first target, remove the delta streams, verify the result.
bool RebuildAndVerify() {
    const UpdatePackage& package = *gWorker.package;
    const char* fileName = package.targetNames[0];
    PlatformShowStatus(kTextUnpacking);
    RebuildAndCommit(fileName, TargetAfter(package, 0));
    PlatformDeleteFile(kMoveStreamName);
    PlatformDeleteFile(kLiteralStreamName);
    if (gWorker.committed && HasFingerprint(fileName, TargetAfter(package, 0))) return true;
    PlatformShowError(kTextFileIntegrity, kCaptionError);
    return false;
}

// ---- The two ends -------------------------------------------------------------------------

// Success: what the update kept aside goes, the status says so and the readme opens, when
// the package installed one. A journal that cannot be settled now stays for a later run,
// which finishes it; the game already is the new version.
void ReportSuccess() {
    PlatformShowStatus(kTextFinished);
    const char* readme = gWorker.package->readmeName;
    if (readme == nullptr || readme[0] == '\0') return;
    FILE* file = std::fopen(readme, "rt");
    if (file == nullptr) return;
    std::fclose(file);
    PlatformOpenReadme(readme);
}

// Restores one target file from its backup and says so.
void Restore(size_t row) {
    PutBackFromBackup(row, kTextRestoreFormat);
    PlatformShowStatus(kTextRestored);
}

// Puts the game back as it was. Before the commit point the target is unchanged: the
// records are rolled back first and the backup is read back as the restore. After it the
// targets are restored first, so the game stays the new version whole until the old one
// is back. A rollback that cannot be finished is stop A; the journal stays for a later run.
void RestoreGame() {
    const size_t rows = gWorker.package->targetCount;
    if (!gWorker.committed) {
        if (!SettleJournal(kRollBack)) GameIntegrityStop();
        for (size_t row = 0; row < rows; ++row) Restore(row);
        return;
    }
    for (size_t row = 0; row < rows; ++row) Restore(row);
    gWorker.committed = false;
    if (!SettleJournal(kRollBack)) GameIntegrityStop();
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

bool CopyWithProgress(FILE* source, FILE* destination, const char* format, const char* fileName,
                      FileFingerprint* read) {
    std::fseek(source, 0, SEEK_END);
    PlatformSetProgressRange(KiBRange(static_cast<uint32_t>(std::ftell(source))));
    std::fseek(source, 0, SEEK_SET);
    ShowStatusWithName(format, fileName);

    FileFingerprint sum = EmptyFingerprint();
    bool complete = true;
    do {
        const size_t count = std::fread(gWorker.transferBuffer, 1, kTransferBufferSize, source);
        PlatformSetProgressPosition(static_cast<int32_t>(std::ftell(source)) / kProgressUnit);
        AddToFingerprint(&sum, gWorker.transferBuffer, count);
        if (destination != nullptr && std::fwrite(gWorker.transferBuffer, 1, count, destination) != count) {
            complete = false;
            break;
        }
    } while (!std::feof(source) && !std::ferror(source));

    if (std::ferror(source)) complete = false;
    if (destination != nullptr && !CloseWrittenFile(destination)) complete = false;
    std::fclose(source);
    if (read) *read = sum;
    return complete;
}

uint32_t UpdateWorker(void*) {
    gWorker.transferBuffer = static_cast<uint8_t*>(std::malloc(kTransferBufferSize));
    if (gWorker.transferBuffer == nullptr) GameIntegrityStop();

    if (RecoverEarlierRun()) {  // an interrupted run of this update, finished now
        ReportSuccess();
        Finish();
        return 0;
    }
    for (size_t row = 0; row < gWorker.package->targetCount; ++row) CheckAndBackUp(row);

    if (InstallRecords() && RebuildAndVerify()) {
        SettleJournal(kComplete);
        ReportSuccess();
    } else {
        RestoreGame();
    }
    Finish();
    return 0;
}
