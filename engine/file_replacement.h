// How the update writes a file of the game without ever writing it over itself: the new
// contents go to a temporary name beside it, created new (PlatformCreateFile), are
// flushed, handed to the disk and read back, and only then move over the file in one step
// through the same handle (PlatformPlaceFile): nothing can stand in for the temporary on
// the way. A file the update replaces is first moved aside to
// a kept name beside it, where it stays until the update has succeeded (then it is
// deleted) or failed (then it is moved back). The names lie in the file's own directory,
// so every move is a rename on one volume, and each is listed in the journal before it
// happens (journal.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fingerprint.h"

// The longest relative path the engine builds: a directory, a record name of 242 bytes
// and a suffix, with room to spare.
constexpr size_t kRelativePathSize = 512;

inline constexpr char kTemporarySuffix[] = ".update-new";  // new contents, before they replace the file
inline constexpr char kKeptSuffix[] = ".update-old";       // old contents, until the update ends
inline constexpr char kUnknownSuffix[] = ".unknown";       // a target that was neither version, for good

// `path` with `suffix` appended into `out` (kRelativePathSize bytes). False when it does
// not fit; `out` then holds an empty text.
bool PathWithSuffix(const char* path, const char* suffix, char* out);

// `directory` ("" for the game directory) and `name` joined by '\\' into `out`
// (kRelativePathSize bytes). False when it does not fit.
bool JoinPath(const char* directory, const char* name, char* out);

// Ends the writing of a stream PlatformCreateFile made: flushes it, checks its error flag,
// hands it to the disk and reads it back from its start. True only when every step held and
// the file holds exactly `expected`, so a full disk or a failed final write is never taken
// for a complete file. The stream stays open, for PlatformPlaceFile or PlatformDiscardFile.
bool CommitWrittenFile(FILE* file, const FileFingerprint& expected);

// The same for a record's file, which must hold exactly what the package says it installs:
// its size and CRC-32 (the record's own table entry), read back once.
bool CommitWrittenRecord(FILE* file, uint32_t size, uint32_t crc32);
