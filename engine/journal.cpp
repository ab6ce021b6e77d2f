#include "journal.h"

#include <cstdlib>
#include <cstring>

#include "byte_reader.h"
#include "delta.h"
#include "file_bytes.h"
#include "file_replacement.h"
#include "platform.h"
#include "update_worker.h"

namespace {

constexpr char kHeaderLine[] = "tarsenia-update journal 1";
constexpr size_t kMaxJournalSize = 1 << 20;  // far more than any package's steps take
constexpr size_t kMaxEntries = 65536;        // one per record and target at most

const char* const kStepWords[] = {"temporary", "replace", "add"};

// ---- Writing ------------------------------------------------------------------------

// Flushes what was written and hands it to the disk: the line must be there before the
// step it announces begins.
bool FlushJournal() {
    FILE* journal = gWorker.journal;
    return std::fflush(journal) == 0 && !std::ferror(journal) && PlatformCommitFile(journal);
}

bool WriteFingerprintLine(const char* word, const FileFingerprint& fingerprint) {
    return std::fprintf(gWorker.journal, "%s %llu %08x %08x\n", word, static_cast<unsigned long long>(fingerprint.size),
                        fingerprint.checksum, fingerprint.crc32) > 0;
}

// ---- Reading ------------------------------------------------------------------------

struct JournalEntry {
    JournalStep step;
    ByteSpan path;
};

struct JournalContents {
    ByteSpan target;
    FileFingerprint before;
    FileFingerprint after;
    JournalEntry* entries;  // malloc'd, `count` of them, in the order they were written
    size_t count;
};

bool SpanIs(ByteSpan span, const char* text) {
    const size_t length = std::strlen(text);
    return span.size == length && std::memcmp(span.data, text, length) == 0;
}

// Splits "word rest" at its first space.
bool SplitWord(ByteSpan line, ByteSpan* word, ByteSpan* rest) {
    const void* space = line.size ? std::memchr(line.data, ' ', line.size) : nullptr;
    if (space == nullptr) return false;
    word->data = line.data;
    word->size = static_cast<size_t>(static_cast<const uint8_t*>(space) - line.data);
    rest->data = word->data + word->size + 1;
    rest->size = line.size - word->size - 1;
    return true;
}

bool ParseNumber(ByteSpan text, unsigned base, uint64_t limit, uint64_t* value) {
    if (text.size == 0 || text.size > 20) return false;
    uint64_t result = 0;
    for (size_t i = 0; i < text.size; ++i) {
        const uint8_t c = text.data[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        if (digit >= base || result > (limit - digit) / base) return false;
        result = result * base + digit;
    }
    *value = result;
    return true;
}

// "WORD SIZE CHECKSUM CRC32".
bool ParseFingerprintLine(ByteSpan line, const char* expected, FileFingerprint* fingerprint) {
    ByteSpan word, rest, size, checksum, crc;
    if (!SplitWord(line, &word, &rest) || !SpanIs(word, expected)) return false;
    if (!SplitWord(rest, &size, &rest) || !SplitWord(rest, &checksum, &crc)) return false;
    uint64_t values[3];
    if (!ParseNumber(size, 10, UINT64_MAX, &values[0]) || checksum.size != 8 || crc.size != 8 ||
        !ParseNumber(checksum, 16, UINT32_MAX, &values[1]) || !ParseNumber(crc, 16, UINT32_MAX, &values[2]))
        return false;
    *fingerprint = FileFingerprint{values[0], static_cast<uint32_t>(values[1]), static_cast<uint32_t>(values[2])};
    return true;
}

// A path a journal may name: relative, inside the game directory, short enough to take a
// suffix, free of control characters, drive colons and '/' (the journal writes '\\').
bool SoundPath(ByteSpan path) {
    if (path.size == 0 || path.size + sizeof kTemporarySuffix >= kRelativePathSize) return false;
    size_t partStart = 0;
    for (size_t i = 0; i <= path.size; ++i) {
        const uint8_t c = i < path.size ? path.data[i] : '\\';
        if (c < 0x20 || c == ':' || c == '/') return false;
        if (c != '\\') continue;
        const ByteSpan part{path.data + partStart, i - partStart};
        if (part.size == 0 || SpanIs(part, ".") || SpanIs(part, "..")) return false;
        partStart = i + 1;
    }
    return true;
}

bool ParseStep(ByteSpan line, JournalEntry* entry) {
    ByteSpan word, path;
    if (!SplitWord(line, &word, &path) || !SoundPath(path)) return false;
    for (size_t s = 0; s < sizeof kStepWords / sizeof kStepWords[0]; ++s) {
        if (SpanIs(word, kStepWords[s])) {
            *entry = JournalEntry{static_cast<JournalStep>(s), path};
            return true;
        }
    }
    return false;
}

enum ReadResult { kJournalIncomplete, kJournalMalformed, kJournalRead };

// Reads the journal's bytes. A header cut short is "incomplete"; a last step line cut
// short is left out (its step had not begun: a step begins after its line is flushed).
ReadResult ParseJournal(ByteSpan bytes, JournalContents* contents) {
    ByteReader reader = MakeByteReader(bytes);
    ByteSpan header, target, before, after, word;
    if (!ReadLine(&reader, &header) || !ReadLine(&reader, &target) || !ReadLine(&reader, &before) ||
        !ReadLine(&reader, &after))
        return kJournalIncomplete;
    if (!SpanIs(header, kHeaderLine) || !SplitWord(target, &word, &contents->target) || !SpanIs(word, "target") ||
        !SoundPath(contents->target) || !ParseFingerprintLine(before, "before", &contents->before) ||
        !ParseFingerprintLine(after, "after", &contents->after))
        return kJournalMalformed;

    const ByteReader steps = reader;
    size_t count = 0;
    for (ByteSpan line; ReadLine(&reader, &line);) ++count;
    if (count > kMaxEntries) return kJournalMalformed;
    contents->entries = static_cast<JournalEntry*>(std::malloc((count ? count : 1) * sizeof(JournalEntry)));
    if (contents->entries == nullptr) return kJournalMalformed;
    contents->count = count;
    reader = steps;
    for (size_t k = 0; k < count; ++k) {
        ByteSpan line;
        ReadLine(&reader, &line);
        if (!ParseStep(line, &contents->entries[k])) {
            std::free(contents->entries);
            contents->entries = nullptr;
            return kJournalMalformed;
        }
    }
    return kJournalRead;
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

// The span as a NUL-terminated text in `out` (kRelativePathSize bytes); SoundPath keeps
// every path of a parsed journal short enough.
void CopyPath(ByteSpan path, char* out) {
    std::memcpy(out, path.data, path.size);
    out[path.size] = '\0';
}

bool ReadJournal(uint8_t** bytes, JournalContents* contents, ReadResult* result) {
    size_t size = 0;
    if (!ReadWholeFile(kJournalName, bytes, &size)) return false;
    if (size > kMaxJournalSize) {
        *result = kJournalMalformed;
        return true;
    }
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
    gWorker.journal = std::fopen(kJournalName, "wb");
    if (gWorker.journal == nullptr) return false;
    const bool written = std::fprintf(gWorker.journal, "%s\ntarget %s\n", kHeaderLine, targetName) > 0 &&
                         WriteFingerprintLine("before", before) && WriteFingerprintLine("after", after);
    if (written && FlushJournal()) return true;
    std::fclose(gWorker.journal);
    gWorker.journal = nullptr;
    PlatformDeleteFile(kJournalName);
    return false;
}

bool NoteStep(JournalStep step, const char* path) {
    if (gWorker.journal == nullptr) return false;
    return std::fprintf(gWorker.journal, "%s %s\n", kStepWords[step], path) > 0 && FlushJournal();
}

bool SettleJournal(SettleMode mode) {
    if (gWorker.journal != nullptr) {
        std::fclose(gWorker.journal);
        gWorker.journal = nullptr;
    }
    uint8_t* bytes = nullptr;
    JournalContents contents{};
    ReadResult result;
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
    ReadResult result;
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
