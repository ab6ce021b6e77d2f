#include "journal.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "byte_reader.h"
#include "delta.h"
#include "file_bytes.h"
#include "file_replacement.h"
#include "game_files.h"
#include "platform.h"

namespace {

static_assert(kMaxJournalPathLength + sizeof kTemporarySuffix <= kRelativePathSize &&
                  kMaxJournalPathLength + sizeof kKeptSuffix <= kRelativePathSize,
              "a journal's path with a suffix must fit the path buffers");

// The running update's journal: open from OpenJournal until it is settled or left.
struct RunningJournal {
    FILE* stream;
    const PackagePaths* paths;  // the package it belongs to
};

RunningJournal gJournal;

// ---- Writing ------------------------------------------------------------------------

// Flushes what was written and hands it to the disk: the line must be there before the
// step it announces begins.
bool FlushJournal() {
    FILE* journal = gJournal.stream;
    return std::fflush(journal) == 0 && !std::ferror(journal) && PlatformCommitFile(journal);
}

void CloseRunningJournal() {
    if (gJournal.stream != nullptr) std::fclose(gJournal.stream);
    gJournal.stream = nullptr;
}

// ---- Whose journal it is --------------------------------------------------------------

bool SpanIs(ByteSpan span, const char* text) {
    const size_t length = std::strlen(text);
    return span.size == length && std::memcmp(span.data, text, length) == 0;
}

// True when `path` is one of the package's own paths, for a step that path may take.
bool IsPackageStep(const PackagePaths& paths, JournalStep step, ByteSpan path) {
    return FindPackagePath(paths, path, step) != nullptr;
}

bool IsPackageJournal(const JournalContents& contents, const PackagePaths& paths) {
    const UpdatePackage& package = *paths.package;
    if (package.targetCount == 0 || !SpanIs(contents.target, package.targetNames[0]) ||
        !SameFingerprint(contents.before, TargetBefore(package, 0)) ||
        !SameFingerprint(contents.after, TargetAfter(package, 0)))
        return false;
    for (size_t k = 0; k < contents.count; ++k)
        if (!IsPackageStep(paths, contents.entries[k].step, contents.entries[k].path)) return false;
    return true;
}

// The record a package path installs, or null.
const RecordEntry* RecordAt(const PackagePaths& paths, const char* path) {
    const PackagePath* entry = FindPackagePath(paths, SpanOf(std::string_view(path)), kStepAdd);  // records only
    return entry != nullptr ? &paths.package->records[entry->index] : nullptr;
}

// ---- Settling -----------------------------------------------------------------------

// The span as a NUL-terminated text in `out` (kRelativePathSize bytes); IsJournalPath
// keeps every path of a parsed journal short enough.
void CopyPath(ByteSpan path, char* out) {
    std::memcpy(out, path.data, path.size);
    out[path.size] = '\0';
}

// True when a plain file stands at `path` that the update did not put there: for a replace,
// one without the package's contents; for a drop, any (the update only moves a dropped file
// away). A kept file does not go back over it: the journal is stale, and both files stay.
bool OthersFileStandsAt(JournalStep step, const char* path, const PackagePaths& paths) {
    if (PlatformLookUp(path) != kEntryFile) return false;
    const RecordEntry* record = step == kStepReplace ? RecordAt(paths, path) : nullptr;
    return record == nullptr || !GameFileHolds(path, *record);
}

bool HasTemporary(JournalStep step) { return step == kStepTemporary || step == kStepReplace || step == kStepAdd; }

// Undoes one step. False when a file could not be put back.
bool RollBackStep(JournalStep step, const char* path, const PackagePaths& paths) {
    char temporary[kRelativePathSize], kept[kRelativePathSize], backup[kRelativePathSize];
    PathWithSuffix(path, kTemporarySuffix, temporary);
    PathWithSuffix(path, kKeptSuffix, kept);
    switch (step) {
        case kStepTemporary: break;
        case kStepReplace:
        case kStepDrop:
            if (PlatformLookUp(kept) == kEntryFile && !OthersFileStandsAt(step, path, paths) &&
                !PlatformMoveFile(kept, path))
                return false;
            break;
        case kStepAdd: {
            // Only the package's own file goes: whatever else stands there is not the update's.
            const RecordEntry* record = RecordAt(paths, path);
            if (record != nullptr && GameFileHolds(path, *record) && !PlatformRemoveFile(path)) return false;
            break;
        }
        case kStepKeep:
            JoinPath(kBackupDirectory, path, backup);
            PathWithSuffix(backup, kUnknownSuffix, kept);
            if (PlatformLookUp(path) == kEntryMissing && PlatformLookUp(kept) == kEntryFile &&
                !PlatformMoveFile(kept, path))
                return false;
            break;
        case kStepFolder:
            if (PlatformLookUp(path) == kEntryFolder) PlatformRemoveFolder(path);  // one not empty stays
            break;
    }
    if (HasTemporary(step)) PlatformRemoveFile(temporary);  // never the only copy of anything
    return true;
}

// Who settles a journal: the run that wrote it, which knows that every temporary it made was
// moved into place or removed by the step it served; or a later run, which knows nothing.
enum Settler { kWriter, kLaterRun };

// Finishes one step of an update that was committed. A file kept aside goes once what
// replaced it is there: the writer knows it placed the package's file; a later run removes
// a kept file only where the package's own file stands (or, for a dropped file, where
// nothing does): otherwise it may be the only copy left, and it stays.
void CompleteStep(JournalStep step, const char* path, Settler settler, const PackagePaths& paths) {
    char name[kRelativePathSize];
    if (HasTemporary(step) && settler == kLaterRun) {
        PathWithSuffix(path, kTemporarySuffix, name);
        PlatformRemoveFile(name);
    }
    if (step != kStepReplace && step != kStepDrop) return;
    if (settler == kLaterRun) {
        const RecordEntry* record = step == kStepReplace ? RecordAt(paths, path) : nullptr;
        const bool replaced = step == kStepReplace ? record != nullptr && GameFileHolds(path, *record)
                                                   : PlatformLookUp(path) == kEntryMissing;
        if (!replaced) return;
    }
    PathWithSuffix(path, kKeptSuffix, name);
    PlatformRemoveFile(name);
}

// The delta streams go once the target is rebuilt, when they are the package's.
void RemoveDeltaStreams(const PackagePaths& paths) {
    const char* const streams[] = {kMoveStreamName, kLiteralStreamName};
    for (const char* stream : streams) {
        const RecordEntry* record = RecordAt(paths, stream);
        if (record != nullptr && GameFileHolds(stream, *record)) PlatformRemoveFile(stream);
    }
}

bool Settle(const JournalContents& contents, const PackagePaths& paths, SettleMode mode, Settler settler) {
    char path[kRelativePathSize];
    if (mode == kComplete) {
        for (size_t k = 0; k < contents.count; ++k) {
            CopyPath(contents.entries[k].path, path);
            CompleteStep(contents.entries[k].step, path, settler, paths);
        }
        RemoveDeltaStreams(paths);
        return true;
    }
    for (size_t k = contents.count; k > 0; --k) {
        CopyPath(contents.entries[k - 1].path, path);
        if (!RollBackStep(contents.entries[k - 1].step, path, paths)) return false;
    }
    return true;
}

// What an interrupted update may have left at the package's own names, judged by contents
// alone, for a journal that cannot be read: see journal.h.
void SettleByContents(const PackagePaths& paths, bool committed) {
    char temporary[kRelativePathSize], kept[kRelativePathSize];
    for (size_t k = 0; k < paths.count; ++k) {
        const PackagePath& entry = paths.entries[k];
        if (entry.kind == kPathFolder) continue;
        PathWithSuffix(entry.path, kTemporarySuffix, temporary);
        PathWithSuffix(entry.path, kKeptSuffix, kept);
        if (entry.kind != kPathDropped) PlatformRemoveFile(temporary);
        if ((entry.kind != kPathRecord && entry.kind != kPathDropped) || PlatformLookUp(kept) != kEntryFile) continue;
        const bool missing = PlatformLookUp(entry.path) == kEntryMissing;
        const bool packages =
            entry.kind == kPathRecord && GameFileHolds(entry.path, paths.package->records[entry.index]);
        if (committed && (packages || (entry.kind == kPathDropped && missing))) {
            PlatformRemoveFile(kept);
        } else if (!committed && (missing || packages)) {
            PlatformMoveFile(kept, entry.path);
        }
    }
    if (committed) RemoveDeltaStreams(paths);
}

// Sets aside a journal that is not this package's, unread: a file is moved to
// kUntrustedJournalName, a link is removed as itself.
bool SetAside() {
    if (PlatformLookUp(kJournalName) == kEntryFile) return PlatformMoveFile(kJournalName, kUntrustedJournalName);
    return PlatformRemoveFile(kJournalName);
}

bool TargetIsNew(const PackagePaths& paths) {
    const UpdatePackage& package = *paths.package;
    return package.targetCount > 0 && GameFileIs(package.targetNames[0], TargetAfter(package, 0));
}

// Reads the journal an open stream holds, from its start.
JournalParse ReadJournal(FILE* stream, uint8_t** bytes, JournalContents* contents) {
    size_t size = 0;
    if (std::fflush(stream) != 0 || !ReadWholeStream(stream, bytes, &size)) return kJournalMalformed;
    return ParseJournal(ByteSpan{*bytes, size}, contents);
}

}  // namespace

bool OpenJournal(const PackagePaths& paths) {
    const UpdatePackage& package = *paths.package;
    if (!IsJournalPath(SpanOf(std::string_view(package.targetNames[0])))) return false;
    gJournal = RunningJournal{PlatformCreateFile(kJournalName), &paths};
    if (gJournal.stream == nullptr) return false;
    if (WriteJournalHeader(gJournal.stream, package.targetNames[0], TargetBefore(package, 0),
                           TargetAfter(package, 0)) &&
        FlushJournal())
        return true;
    CloseRunningJournal();
    PlatformRemoveFile(kJournalName);
    return false;
}

bool JournalIsOpen() { return gJournal.stream != nullptr; }

bool ListStep(JournalStep step, const char* path) {
    const ByteSpan span = SpanOf(std::string_view(path));
    if (gJournal.stream == nullptr || !IsJournalPath(span) || !IsPackageStep(*gJournal.paths, step, span)) return false;
    return WriteJournalStep(gJournal.stream, step, path);
}

bool FlushSteps() { return gJournal.stream != nullptr && FlushJournal(); }

bool NoteStep(JournalStep step, const char* path) { return ListStep(step, path) && FlushSteps(); }

bool SettleJournal(SettleMode mode) {
    if (gJournal.stream == nullptr) return false;
    uint8_t* bytes = nullptr;
    JournalContents contents{};
    const JournalParse result = ReadJournal(gJournal.stream, &bytes, &contents);
    const bool settled = result == kJournalRead && IsPackageJournal(contents, *gJournal.paths) &&
                         Settle(contents, *gJournal.paths, mode, kWriter);
    std::free(contents.entries);
    std::free(bytes);
    CloseRunningJournal();
    return settled && PlatformRemoveFile(kJournalName);
}

void LeaveJournal() { CloseRunningJournal(); }

RecoveryOutcome RecoverInterruptedUpdate(const PackagePaths& paths) {
    const EntryKind kind = PlatformLookUp(kJournalName);
    if (kind == kEntryMissing) return kNothingToRecover;
    if (kind == kEntryFolder) return kRecoveryFailed;
    if (kind == kEntryOther) {
        if (!SetAside()) return kRecoveryFailed;
        SettleByContents(paths, TargetIsNew(paths));
        return kRecoveredSetAside;
    }

    // Held shared with nobody while it is settled: a journal another updater holds is live.
    FILE* stream = PlatformOpenFile(kJournalName, true);
    if (stream == nullptr) return kRecoveryFailed;
    uint8_t* bytes = nullptr;
    JournalContents contents{};
    const JournalParse result = ReadJournal(stream, &bytes, &contents);
    RecoveryOutcome outcome = kRecoveryFailed;
    if (result == kJournalIncomplete) {
        std::fclose(stream);
        stream = nullptr;
        outcome = PlatformRemoveFile(kJournalName) ? kNothingToRecover : kRecoveryFailed;
    } else if (result == kJournalRead && IsPackageJournal(contents, paths)) {
        const bool committed = TargetIsNew(paths);
        const bool settled = Settle(contents, paths, committed ? kComplete : kRollBack, kLaterRun);
        std::fclose(stream);
        stream = nullptr;
        if (settled && PlatformRemoveFile(kJournalName)) outcome = committed ? kRecoveredComplete : kRecoveredRollBack;
    } else {
        std::fclose(stream);
        stream = nullptr;
        if (SetAside()) {
            SettleByContents(paths, TargetIsNew(paths));
            outcome = kRecoveredSetAside;
        }
    }
    std::free(contents.entries);
    std::free(bytes);
    return outcome;
}
