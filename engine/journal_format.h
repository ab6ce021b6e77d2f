// The text of the update's journal (journal.h tells what it is for and how it is settled).
//
// Lines, each ended by '\n' (a '\r' before it is read as part of the line end, so a journal
// an editor saved with CRLF reads the same); paths are relative to the game directory, in Windows-1251,
// parts separated by '\\':
//
//   tarsenia-update journal 1       the header: the first four lines are written and
//   target NAME                     flushed together before anything of the game changes
//   before SIZE CHECKSUM CRC32      the target's fingerprint in the installed version and
//   after SIZE CHECKSUM CRC32       in the new one (decimal size, 8 hex digits each)
//   temporary PATH                  PATH + kTemporarySuffix may be written
//   replace PATH                    PATH exists; it may be moved aside to PATH + kKeptSuffix
//                                   and its temporary moved over it
//   add PATH                        PATH does not exist; its temporary may be moved to it
//   keep PATH                       PATH, a target that is neither version, may be moved to
//                                   OldVersion\PATH + kUnknownSuffix, where it stays
//   folder PATH                     PATH, a folder, may be created
//   drop PATH                       PATH may be moved aside to PATH + kKeptSuffix, for good
//                                   once the update has succeeded
//
// The journal is read back by a later run, from a disk anything may have written to, so
// the reading here is bounded and trusts nothing: every path it gives stays inside the
// game directory and is short enough to take a suffix. Whether the paths are the package's
// own is the settling's to judge (journal.h).
#pragma once

#include <cstddef>
#include <cstdio>

#include "byte_reader.h"
#include "fingerprint.h"

inline constexpr char kJournalName[] = "tarsenia-update.journal";
// Where a journal that is not this package's own is set aside, never read again: it tells
// whoever looks that it was found and not acted on.
inline constexpr char kUntrustedJournalName[] = "tarsenia-update.journal.untrusted";

// The longest path a journal line may carry, so that the path with a suffix fits the
// engine's path buffers (journal.cpp checks it).
constexpr size_t kMaxJournalPathLength = 480;

// Journals larger than this are not read: far more than any package's steps take.
constexpr size_t kMaxJournalSize = 1 << 20;

enum JournalStep {
    kStepTemporary,
    kStepReplace,
    kStepAdd,
    kStepKeep,
    kStepFolder,
    kStepDrop,
};

// The word a step's line begins with.
const char* JournalStepWord(JournalStep step);

// Write the header's four lines, or one step's line, to `journal`. False when a write
// failed; flushing is the caller's.
bool WriteJournalHeader(FILE* journal, const char* target, const FileFingerprint& before, const FileFingerprint& after);
bool WriteJournalStep(FILE* journal, JournalStep step, const char* path);

// A path a journal may name: relative, inside the game directory, at most
// kMaxJournalPathLength bytes, free of control characters, drive colons and '/' (the
// journal writes '\\'), with no empty, "." or ".." part.
bool IsJournalPath(ByteSpan path);

struct JournalEntry {
    JournalStep step;
    ByteSpan path;  // within the journal's bytes
};

struct JournalContents {
    ByteSpan target;  // within the journal's bytes
    FileFingerprint before;
    FileFingerprint after;
    JournalEntry* entries;  // malloc'd (free it), `count` of them, in the order they were written
    size_t count;
};

enum JournalParse {
    kJournalIncomplete,  // the header was cut short: its run changed nothing
    kJournalMalformed,   // not a journal this program wrote
    kJournalRead,
};

// Reads a journal's bytes. A last step line cut short is left out: its step had not
// begun (a step begins after its line is flushed). `contents` holds entries only when
// the result is kJournalRead.
JournalParse ParseJournal(ByteSpan bytes, JournalContents* contents);
