#include "journal.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "byte_reader.h"
#include "delta.h"
#include "file_bytes.h"
#include "file_replacement.h"
#include "platform.h"
#include "update_worker.h"

namespace {

static_assert(kMaxJournalPathLength + sizeof kTemporarySuffix <= kRelativePathSize &&
                  kMaxJournalPathLength + sizeof kKeptSuffix <= kRelativePathSize,
              "a journal's path with a suffix must fit the path buffers");

// ---- Writing ------------------------------------------------------------------------

// Flushes what was written and hands it to the disk: the line must be there before the
// step it announces begins.
bool FlushJournal() {
    FILE* journal = gWorker.journal;
    return std::fflush(journal) == 0 && !std::ferror(journal) && PlatformCommitFile(journal);
}

// ---- Settling -----------------------------------------------------------------------

void DeleteIfThere(const char* path) {
    if (!PlatformFileExists(path)) return;
    PlatformResetAttributes(path);
    PlatformDeleteFile(path);
}

// Undoes one step. False when a file could not be put back.
bool RollBackStep(JournalStep step, const char* path) {
    char temporary[kRelativePathSize], kept[kRelativePathSize];
    PathWithSuffix(path, kTemporarySuffix, temporary);
    PathWithSuffix(path, kKeptSuffix, kept);
    switch (step) {
        case kStepTemporary: break;
        case kStepReplace:
            if (PlatformFileExists(kept) && !ReplaceWithTemporary(kept, path)) return false;
            break;
        case kStepAdd:
            // Its temporary still there: the file was never moved in. Gone: what stands at
            // `path` is the update's own file.
            if (!PlatformFileExists(temporary) && PlatformFileExists(path)) {
                DeleteIfThere(path);
                if (PlatformFileExists(path)) return false;
            }
            break;
    }
    DeleteIfThere(temporary);
    return true;
}

// Finishes one step of an update that was committed.
void CompleteStep(JournalStep step, const char* path) {
    char name[kRelativePathSize];
    PathWithSuffix(path, kTemporarySuffix, name);
    DeleteIfThere(name);
    if (step == kStepReplace) {
        PathWithSuffix(path, kKeptSuffix, name);
        DeleteIfThere(name);
    }
}

bool RemoveJournal() {
    DeleteIfThere(kJournalName);
    return !PlatformFileExists(kJournalName);
}

// The span as a NUL-terminated text in `out` (kRelativePathSize bytes); IsJournalPath
// keeps every path of a parsed journal short enough.
void CopyPath(ByteSpan path, char* out) {
    std::memcpy(out, path.data, path.size);
    out[path.size] = '\0';
}

bool ReadJournal(uint8_t** bytes, JournalContents* contents, JournalParse* result) {
    size_t size = 0;
    if (!ReadWholeFile(kJournalName, bytes, &size)) return false;
    *result = ParseJournal(ByteSpan{*bytes, size}, contents);
    return true;
}

bool Settle(const JournalContents& contents, SettleMode mode) {
    char path[kRelativePathSize];
    if (mode == kComplete) {
        for (size_t k = 0; k < contents.count; ++k) {
            CopyPath(contents.entries[k].path, path);
            CompleteStep(contents.entries[k].step, path);
        }
        DeleteIfThere(kMoveStreamName);  // the delta streams go once the target is rebuilt
        DeleteIfThere(kLiteralStreamName);
        return RemoveJournal();
    }
    for (size_t k = contents.count; k > 0; --k) {
        CopyPath(contents.entries[k - 1].path, path);
        if (!RollBackStep(contents.entries[k - 1].step, path)) return false;
    }
    return RemoveJournal();
}

}  // namespace

bool OpenJournal(const char* targetName, const FileFingerprint& before, const FileFingerprint& after) {
    if (!IsJournalPath(SpanOf(std::string_view(targetName)))) return false;
    gWorker.journal = std::fopen(kJournalName, "wb");
    if (gWorker.journal == nullptr) return false;
    if (WriteJournalHeader(gWorker.journal, targetName, before, after) && FlushJournal()) return true;
    std::fclose(gWorker.journal);
    gWorker.journal = nullptr;
    PlatformDeleteFile(kJournalName);
    return false;
}

bool NoteStep(JournalStep step, const char* path) {
    if (gWorker.journal == nullptr || !IsJournalPath(SpanOf(std::string_view(path)))) return false;
    return WriteJournalStep(gWorker.journal, step, path) && FlushJournal();
}

bool SettleJournal(SettleMode mode) {
    if (gWorker.journal != nullptr) {
        std::fclose(gWorker.journal);
        gWorker.journal = nullptr;
    }
    uint8_t* bytes = nullptr;
    JournalContents contents{};
    JournalParse result;
    if (!ReadJournal(&bytes, &contents, &result)) return false;
    bool settled = false;
    if (result == kJournalRead) settled = Settle(contents, mode);
    if (result == kJournalIncomplete) settled = RemoveJournal();
    std::free(contents.entries);
    std::free(bytes);
    return settled;
}

RecoveryOutcome RecoverInterruptedUpdate() {
    if (!PlatformFileExists(kJournalName)) return kNothingToRecover;
    uint8_t* bytes = nullptr;
    JournalContents contents{};
    JournalParse result;
    if (!ReadJournal(&bytes, &contents, &result)) return kRecoveryFailed;
    RecoveryOutcome outcome = kRecoveryFailed;
    if (result == kJournalIncomplete) {
        outcome = RemoveJournal() ? kNothingToRecover : kRecoveryFailed;
    } else if (result == kJournalRead) {
        char target[kRelativePathSize];
        CopyPath(contents.target, target);
        FileFingerprint found;
        const bool committed = FingerprintFile(target, &found) && SameFingerprint(found, contents.after);
        if (Settle(contents, committed ? kComplete : kRollBack))
            outcome = committed ? kRecoveredComplete : kRecoveredRollBack;
    }
    std::free(contents.entries);
    std::free(bytes);
    return outcome;
}
