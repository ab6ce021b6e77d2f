// The update sequence, step by step: hold the game, settle what an interrupted run left,
// check and back up, install the records, rebuild, verify, then report success or put the
// game back as it was; both ways end in the same finish.
//
// No file of the game is written over itself: new contents go to a temporary name beside
// the file, created new, are checked, and replace it in one step (file_replacement.h); the
// journal lists every step before it is taken (journal.h). The replacement of the
// executable is the commit point: before it a failure (or a later run, after a crash) rolls
// every step back, after it the update is finished. Nothing is opened, written or removed
// through a link (platform.h).
#include "update_worker.h"

#include <cstdlib>

#include "delta.h"
#include "file_bytes.h"
#include "file_replacement.h"
#include "game_files.h"
#include "install_record.h"
#include "journal.h"
#include "platform.h"
#include "progress_scale.h"
#include "text_format.h"
#include "texts.h"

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
    if (JournalIsOpen()) {
        if (gWorker.committed)
            LeaveJournal();
        else
            SettleJournal(kRollBack);
    }
    PlatformShowError(text, caption);
    PlatformEndProcess();
}

[[noreturn]] void GameIntegrityStop() { FatalStop(kTextGameIntegrity, kCaptionError); }

void ShowStatusWithName(const char* format, const char* fileName) {
    FormatText(gWorker.statusText, sizeof gWorker.statusText, format, fileName);
    PlatformShowStatus(gWorker.statusText);
}

// Enters the backup directory, or stops: it must be a real folder of the game, never a link
// (the backup would then be written wherever it leads, or over the file it copies).
void EnterBackupDirectory() {
    if (!PlatformEnterDirectory(kBackupDirectory)) GameIntegrityStop();
}

void LeaveBackupDirectory() {
    if (!PlatformEnterDirectory("..")) GameIntegrityStop();
}

// True when the backup of row `row` is a whole copy of the installed version.
bool BackupIsBefore(size_t row) {
    if (!PlatformEnterDirectory(kBackupDirectory)) return false;
    const bool before = GameFileIs(gWorker.package->targetNames[row], TargetBefore(*gWorker.package, row));
    LeaveBackupDirectory();
    return before;
}

// ---- Starting ---------------------------------------------------------------------------

// One run at a time: a second updater of the same game waits until the first has ended,
// and then goes on as any later run does.
void HoldGame() {
    if (!PlatformHoldGame(false) && !PlatformHoldGame(true)) GameIntegrityStop();
}

// The package's own paths, every one of which must fit the platform's limits once joined to
// the game directory: a path that would not is refused before anything changes.
void CollectPaths() {
    if (!CollectPackagePaths(*gWorker.package, &gWorker.paths) || !PackagePathsFit(gWorker.paths)) GameIntegrityStop();
}

// Settles a journal an interrupted run left. True when that run's update was finished
// and the game is now this package's new version.
bool RecoverEarlierRun() {
    if (PlatformLookUp(kJournalName) == kEntryMissing) return false;
    const RecoveryOutcome outcome = RecoverInterruptedUpdate(gWorker.paths);
    if (outcome == kRecoveryFailed) GameIntegrityStop();
    return outcome == kRecoveredComplete &&
           GameFileIs(gWorker.package->targetNames[0], TargetAfter(*gWorker.package, 0));
}

// Opens the journal before the first change to the game.
void EnsureJournal() {
    if (!JournalIsOpen() && !OpenJournal(gWorker.paths)) GameIntegrityStop();
}

enum TargetState { kTargetIsBefore, kTargetNeedsBackup };

// The installed target must be the version before, by checksum, size and CRC-32 together.
// One that is neither version while its backup is whole is put back from the backup
// first (an earlier updater may have left it damaged, or it is the player's own build,
// which is kept). A missing or unreadable one, or one that is not a plain file, is stop A;
// any other version stop B.
TargetState CheckTarget(size_t row) {
    const UpdatePackage& package = *gWorker.package;
    const char* fileName = package.targetNames[row];
    PlatformShowStatus(kTextChecking);
    FileFingerprint found;
    if (!FingerprintGameFile(fileName, &found)) GameIntegrityStop();
    if (SameFingerprint(found, TargetBefore(package, row))) return kTargetIsBefore;
    if (!SameFingerprint(found, TargetAfter(package, row)) && BackupIsBefore(row)) return kTargetNeedsBackup;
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
    gWorker.source = PlatformOpenFile(fileName, false);
    LeaveBackupDirectory();
    if (gWorker.source == nullptr) GameIntegrityStop();

    FileFingerprint read;
    if (GameFileIs(fileName, before)) {
        const bool copied = CopyWithProgress(gWorker.source, nullptr, format, fileName, &read);
        gWorker.source = nullptr;
        if (!copied || !SameFingerprint(read, before)) GameIntegrityStop();
        return;
    }
    char temporary[kRelativePathSize];
    if (!PathWithSuffix(fileName, kTemporarySuffix, temporary) || !NoteStep(kStepTemporary, fileName))
        GameIntegrityStop();
    gWorker.destination = PlatformCreateFile(temporary);
    if (gWorker.destination == nullptr) GameIntegrityStop();
    const bool copied = CopyWithProgress(gWorker.source, gWorker.destination, format, fileName, &read);
    FILE* file = gWorker.destination;
    gWorker.source = gWorker.destination = nullptr;
    if (!copied || !CommitWrittenFile(file, before)) {
        PlatformDiscardFile(file);
        GameIntegrityStop();
    }
    if (!PlatformPlaceFile(file, fileName, true)) GameIntegrityStop();
}

// A target that is neither version is the player's (a build of their own, a damaged copy):
// it is kept as OldVersion\NAME.unknown before the backup is put back, and nothing removes
// it later. When that name holds the same bytes already, they are kept there; when it holds
// other bytes, the run stops before it changes anything.
void KeepUnknownTarget(size_t row) {
    const char* fileName = gWorker.package->targetNames[row];
    char backup[kRelativePathSize], unknown[kRelativePathSize];
    if (!JoinPath(kBackupDirectory, fileName, backup) || !PathWithSuffix(backup, kUnknownSuffix, unknown))
        GameIntegrityStop();
    const EntryKind kept = PlatformLookUp(unknown);
    if (kept == kEntryFile) {
        FileFingerprint target, earlier;
        if (FingerprintGameFile(fileName, &target) && FingerprintGameFile(unknown, &earlier) &&
            SameFingerprint(target, earlier))
            return;
        FatalStop(kTextIncompatible, kCaptionWarning);
    }
    if (kept != kEntryMissing || !NoteStep(kStepKeep, fileName) || !PlatformMoveFile(fileName, unknown))
        GameIntegrityStop();
}

// Backs up row `row` into the backup directory: written under a temporary name there,
// checked, and only then put in place of an earlier backup. Any failure is a fatal stop,
// before anything of the game has changed.
void BackUp(size_t row) {
    const UpdatePackage& package = *gWorker.package;
    const char* fileName = package.targetNames[row];
    char backup[kRelativePathSize], temporary[kRelativePathSize];
    if (!JoinPath(kBackupDirectory, fileName, backup) || !PathWithSuffix(fileName, kTemporarySuffix, temporary) ||
        !NoteStep(kStepTemporary, backup))
        GameIntegrityStop();

    gWorker.source = PlatformOpenFile(fileName, false);
    if (gWorker.source == nullptr) GameIntegrityStop();
    EnterBackupDirectory();
    gWorker.destination = PlatformCreateFile(temporary);
    LeaveBackupDirectory();
    if (gWorker.destination == nullptr) GameIntegrityStop();
    const bool copied = CopyWithProgress(gWorker.source, gWorker.destination, kTextBackupFormat, fileName);
    FILE* file = gWorker.destination;
    gWorker.source = gWorker.destination = nullptr;
    if (!copied || !CommitWrittenFile(file, TargetBefore(package, row))) {
        PlatformDiscardFile(file);
        GameIntegrityStop();
    }
    EnterBackupDirectory();  // once more: a backup goes into nothing but a real folder of the game
    const bool placed = PlatformPlaceFile(file, fileName, true);
    LeaveBackupDirectory();
    if (!placed) GameIntegrityStop();
}

// Checks and backs up one target file: the installed file must be the expected version,
// and its backup must be proven complete before anything of the game changes.
void CheckAndBackUp(size_t row) {
    const TargetState state = CheckTarget(row);
    EnsureJournal();
    if (state == kTargetNeedsBackup) {
        KeepUnknownTarget(row);
        PutBackFromBackup(row, kTextRestoreFormat);
        if (CheckTarget(row) != kTargetIsBefore) GameIntegrityStop();
    }
    BackUp(row);
}

// ---- Folders, records, dropped files and delta -------------------------------------------

bool FailStep() {
    PlatformShowError(kTextFileIntegrity, kCaptionError);
    return false;
}

// The folders the package creates, each after its parent. One that is there already (a
// real folder) is the player's and stays; anything else there fails the step.
bool CreateFolders() {
    const UpdatePackage& package = *gWorker.package;
    for (size_t k = 0; k < package.folderCount; ++k) {
        const char* folder = package.folders[k];
        const EntryKind found = PlatformLookUp(folder);
        if (found == kEntryFolder) continue;
        if (found != kEntryMissing || !NoteStep(kStepFolder, folder) || !PlatformCreateFolder(folder))
            return FailStep();
    }
    return true;
}

// The last part of a path, as the status line names a file.
const char* FileNameOf(const char* path) {
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c)
        if (*c == '\\') name = c + 1;
    return name;
}

// The files the new version no longer has: each kept aside until the update has succeeded,
// shown like a record. One already gone is done; anything but a plain file fails the step.
bool DropFiles() {
    const UpdatePackage& package = *gWorker.package;
    for (size_t k = 0; k < package.droppedCount; ++k) {
        const char* path = package.droppedFiles[k];
        ShowStatusWithName(kTextInstallFormat, FileNameOf(path));
        PlatformSetProgressRange(0);
        PlatformSetProgressPosition(0);
        const EntryKind found = PlatformLookUp(path);
        if (found == kEntryMissing) continue;
        char kept[kRelativePathSize];
        if (found != kEntryFile || !PathWithSuffix(path, kKeptSuffix, kept) || !NoteStep(kStepDrop, path) ||
            !PlatformMoveFile(path, kept))
            return FailStep();
    }
    return true;
}

// Rebuilds the first target beside itself and, once the result has the new fingerprint,
// moves it over the installed one: the commit point.
bool RebuildAndCommit(const char* fileName, const FileFingerprint& after) {
    char temporary[kRelativePathSize];
    if (!PathWithSuffix(fileName, kTemporarySuffix, temporary) || !NoteStep(kStepTemporary, fileName)) return false;
    FILE* target = PlatformOpenFile(fileName, false);
    if (target == nullptr) return false;
    FILE* literals = PlatformOpenFile(kLiteralStreamName, false);
    FILE* moves = literals != nullptr ? PlatformOpenFile(kMoveStreamName, false) : nullptr;
    uint8_t* image = nullptr;
    size_t size = 0;
    const bool rebuilt = moves != nullptr && RebuildFromStreams(target, literals, moves, &image, &size);
    std::fclose(target);
    if (literals != nullptr) std::fclose(literals);
    if (moves != nullptr) std::fclose(moves);
    if (!rebuilt) return false;

    FILE* file = PlatformCreateFile(temporary);
    if (file == nullptr) {
        std::free(image);
        return false;
    }
    const bool written = (size == 0 || std::fwrite(image, 1, size, file) == size) && CommitWrittenFile(file, after);
    std::free(image);
    if (!written) {
        PlatformDiscardFile(file);
        return false;
    }
    gWorker.committed = PlatformPlaceFile(file, fileName, true);
    return gWorker.committed;
}

// The delta stage: rebuild the first target, remove the delta streams, verify the result.
bool RebuildAndVerify() {
    const UpdatePackage& package = *gWorker.package;
    const char* fileName = package.targetNames[0];
    PlatformShowStatus(kTextUnpacking);
    RebuildAndCommit(fileName, TargetAfter(package, 0));
    PlatformRemoveFile(kMoveStreamName);
    PlatformRemoveFile(kLiteralStreamName);
    if (gWorker.committed && GameFileIs(fileName, TargetAfter(package, 0))) return true;
    PlatformShowError(kTextFileIntegrity, kCaptionError);
    return false;
}

// ---- The two ends -------------------------------------------------------------------------

// Success: the status says so and the readme opens, when the package installed one.
void ReportSuccess() {
    PlatformShowStatus(kTextFinished);
    const char* readme = gWorker.package->readmeName;
    if (readme == nullptr || readme[0] == '\0') return;
    FILE* file = PlatformOpenFile(readme, false);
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
    ReleasePackagePaths(&gWorker.paths);
}

}  // namespace

bool CopyWithProgress(FILE* source, FILE* destination, const char* format, const char* fileName,
                      FileFingerprint* read) {
    std::fseek(source, 0, SEEK_END);
    const uint32_t size = static_cast<uint32_t>(std::ftell(source));
    const uint32_t shift = ProgressShift(size);
    PlatformSetProgressRange(ProgressRange(size, shift));
    std::fseek(source, 0, SEEK_SET);
    ShowStatusWithName(format, fileName);

    FileFingerprint sum = EmptyFingerprint();
    bool complete = true;
    do {
        const size_t count = std::fread(gWorker.transferBuffer, 1, kTransferBufferSize, source);
        PlatformSetProgressPosition(ProgressPosition(static_cast<uint32_t>(std::ftell(source)), shift));
        AddToFingerprint(&sum, gWorker.transferBuffer, count);
        if (destination != nullptr && std::fwrite(gWorker.transferBuffer, 1, count, destination) != count) {
            complete = false;
            break;
        }
    } while (!std::feof(source) && !std::ferror(source));

    if (std::ferror(source)) complete = false;
    std::fclose(source);
    if (read) *read = sum;
    return complete;
}

uint32_t UpdateWorker(void*) {
    gWorker.transferBuffer = static_cast<uint8_t*>(std::malloc(kTransferBufferSize));
    if (gWorker.transferBuffer == nullptr) GameIntegrityStop();
    // Everything up to the backup is the check of the installed game, and says so: waiting
    // for another updater, the package's paths, what an interrupted run left.
    PlatformShowStatus(kTextChecking);
    HoldGame();
    CollectPaths();

    if (RecoverEarlierRun()) {  // an interrupted run of this update, finished now
        ReportSuccess();
        Finish();
        return 0;
    }
    for (size_t row = 0; row < gWorker.package->targetCount; ++row) CheckAndBackUp(row);

    if (CreateFolders() && InstallRecords() && DropFiles() && RebuildAndVerify()) {
        SettleJournal(kComplete);
        ReportSuccess();
    } else {
        RestoreGame();
    }
    Finish();
    return 0;
}
