// Everything the update engine needs from the platform, and nothing more. The updater
// implements it with Win32 on the progress dialog (ui/); the unit tests implement it with
// a recorder. File contents go through the C runtime's streams on both sides, so they are
// not here. Paths are relative to the current directory, parts separated by '\\'.
#pragma once

#include <cstdint>
#include <cstdio>

#include "byte_reader.h"

// The dialog's status line shows `text` (Windows-1251).
void PlatformShowStatus(const char* text);

// The progress bar's range becomes 0..maximum (whole KiB, already cut to 16 bits).
void PlatformSetProgressRange(uint16_t maximum);

// The progress bar's position (whole KiB).
void PlatformSetProgressPosition(int32_t position);

// An error box owned by the dialog; returns once the user has closed it.
void PlatformShowError(const char* text, const char* caption);

// Makes `path` (relative, or "..") the current directory. False when it could not.
bool PlatformEnterDirectory(const char* path);

// Clears every attribute of an existing file (read-only, hidden, system) before it is
// replaced or deleted. A file that does not exist is no error.
void PlatformResetAttributes(const char* fileName);

// Deletes a file; failure is not reported.
void PlatformDeleteFile(const char* fileName);

// True when `path` names an existing file (not a directory), whether or not it can be
// opened: a file another program holds open counts.
bool PlatformFileExists(const char* path);

// True when `path` is a directory of its own: not a file, and not a link or junction that
// leads to another directory.
bool PlatformIsRealDirectory(const char* path);

// True when both paths name one and the same existing file (the same volume and file
// index, or device and inode), however they are spelt.
bool PlatformSameFile(const char* first, const char* second);

// Moves `source` over `destination` in one step, replacing a destination that exists, and
// returns once the move is on the disk. Both lie in the game directory's volume. False
// when it could not: both are then as they were.
bool PlatformReplaceFile(const char* source, const char* destination);

// Hands the data of a flushed stream to the disk (beyond the system's cache). False when
// the system reports a failure.
bool PlatformCommitFile(FILE* file);

// The bytes of the embedded record with this identifier, read in place. False when the
// program carries no such record. `handle` goes back to PlatformReleaseRecord.
bool PlatformFindRecord(uint32_t id, ByteSpan* record, void** handle);
void PlatformReleaseRecord(void* handle);

// The record being installed has been read up to `consumed` bytes, by its framing check or
// by its unpacking; a walk may start again from its beginning. A platform that maps its
// records from files can let go of what lies behind; the updater's records are its own
// image, and it does nothing.
void PlatformRecordRead(size_t consumed);

// Opens the readme in Notepad without waiting for it.
void PlatformOpenReadme(const char* fileName);

// The worker has finished: the OK button is enabled and takes the focus.
void PlatformFinish();

// A fatal stop: ends the whole process with exit code 0 (the C runtime's exit).
[[noreturn]] void PlatformEndProcess();
