// Everything the update engine needs from the platform, and nothing more. The updater
// implements it with Win32 on the progress dialog (ui/); the builder's trial and the unit
// tests implement it on this machine's files. Paths are relative to the current directory,
// which is the game directory or a folder of it, parts separated by '\\'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "byte_reader.h"

// ---- The dialog ---------------------------------------------------------------------------

// The dialog's status line shows `text` (Windows-1251).
void PlatformShowStatus(const char* text);

// The progress bar's range becomes 0..maximum (whole KiB, already cut to 16 bits).
void PlatformSetProgressRange(uint16_t maximum);

// The progress bar's position (whole KiB).
void PlatformSetProgressPosition(int32_t position);

// An error box owned by the dialog; returns once the user has closed it.
void PlatformShowError(const char* text, const char* caption);

// Opens the readme in Notepad without waiting for it.
void PlatformOpenReadme(const char* fileName);

// The worker has finished: the OK button is enabled and takes the focus.
void PlatformFinish();

// A fatal stop: ends the whole process with exit code 0 (the C runtime's exit).
[[noreturn]] void PlatformEndProcess();

// ---- The game's files -----------------------------------------------------------------------
//
// The updater may run with more rights than the people who can write in the game folder,
// so nothing here goes through a link: every entry is checked by handle, and an entry that
// is a symbolic link, a junction or a mount point, that lies on another volume, or that is
// reached through a linked folder is never opened, written, moved or given attributes.

enum EntryKind {
    kEntryMissing,  // nothing there (a dangling link may hide there too)
    kEntryFile,     // a plain file of the game at its own path (a hard link is one)
    kEntryFolder,   // a real folder of the game at its own path
    kEntryOther,    // anything else: a link, a junction, an entry through a linked folder...
};

// What stands at `path`, without opening its contents (a file another program holds open is
// seen too).
EntryKind PlatformLookUp(const char* path);

// One run at a time. True once this process alone may change the game: without `wait` it
// gives up at once when another updater of the same game runs; with `wait` it returns once
// that one has ended, or false when the platform cannot tell (nothing may change then).
bool PlatformHoldGame(bool wait);

// True when `path`, relative to the game directory, can be named whole by the platform's
// file calls once joined to the game directory (`folder`: a folder that may be created or
// entered, which the platform allows less room).
bool PlatformPathFits(const char* path, bool folder);

// Makes the real folder `path` (or "..") the current directory, checked by handle before it
// is entered and again once it is; ".." must lead back into the game. False, with the
// current directory as it was, when `path` is not a real folder of the game.
bool PlatformEnterDirectory(const char* path);

// Opens a plain file of the game for reading ("rb"). `exclusive`: nobody else may open it
// while the stream is open (a process that holds it open and is ending is waited for, a
// few seconds at most). Null when it is anything else or cannot be opened.
FILE* PlatformOpenFile(const char* path, bool exclusive);

// Creates `path` as a new file and opens it for writing and reading ("w+b"), shared with
// nobody while the stream is open; it never opens what stood there. A stale entry at that
// name is removed first as the entry itself (PlatformRemoveFile). Null when the name cannot
// be had: a folder stands there, or an entry the platform cannot remove as itself. The
// stream ends with PlatformPlaceFile, PlatformDiscardFile or fclose.
FILE* PlatformCreateFile(const char* path);

// Moves the file of a stream PlatformCreateFile made, through the stream's own handle, to
// `destination` in one step (a rename on the game directory's volume), and closes the
// stream. With `replace`, an entry that stands there is replaced as itself (a read-only
// file with one name too, never a folder or a read-only file with other names); without
// it, anything there makes it fail. False when it could not: the file is then removed, and
// the destination is as it was.
bool PlatformPlaceFile(FILE* file, const char* destination, bool replace);

// Removes the file of a stream PlatformCreateFile made, through its own handle, and closes
// the stream.
void PlatformDiscardFile(FILE* file);

// Moves the plain file `source` to `destination` in one step (a rename: both lie in the game
// directory's volume), replacing an entry that stands there as the entry itself, never
// what it leads to; a folder there is not replaced. A read-only destination is replaced
// too, unless it has other names (a hard link), whose attributes would change with it;
// a read-only source with other names is not moved either, since it could not be removed
// afterwards. False when it could not: both are then as they were.
bool PlatformMoveFile(const char* source, const char* destination);

// Removes the entry `path` itself: a plain file (of a hard link only this name goes, and a
// read-only one with other names stays), or a link when the platform can remove the link
// and not what it leads to. True when nothing stands at `path` afterwards.
bool PlatformRemoveFile(const char* path);

// Creates the folder `path` in a real folder of the game. False when it could not, or when
// anything already stands there.
bool PlatformCreateFolder(const char* path);

// Removes the folder `path` when it is a real, empty folder of the game. True when it is gone.
bool PlatformRemoveFolder(const char* path);

// Hands the data of a flushed stream to the disk (beyond the system's cache). False when
// the system reports a failure.
bool PlatformCommitFile(FILE* file);

// ---- The package ----------------------------------------------------------------------------

// The bytes of the embedded record with this identifier, read in place. False when the
// program carries no such record. `handle` goes back to PlatformReleaseRecord.
bool PlatformFindRecord(uint32_t id, ByteSpan* record, void** handle);
void PlatformReleaseRecord(void* handle);

// The record being installed has been read up to `consumed` bytes, by its framing check or
// by its unpacking; a walk may start again from its beginning. A platform that maps its
// records from files can let go of what lies behind; the updater's records are its own
// image, and it does nothing.
void PlatformRecordRead(size_t consumed);
