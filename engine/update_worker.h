// The update sequence run by the worker thread: check and back up the target files,
// install the embedded records, rebuild the executable from the delta, verify it, and
// put the game back as it was when a record or the verification fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fingerprint.h"
#include "package.h"

constexpr size_t kTransferBufferSize = 65536;  // one read of a copy; one inflated chunk
constexpr size_t kStatusTextSize = 256;
constexpr int32_t kProgressUnit = 1024;  // the progress bar counts whole KiB

// The worker's working state, one per process. `package` is set before the worker starts;
// the rest belongs to the worker while it runs.
struct WorkerState {
    const UpdatePackage* package;      // what to install (the built-in package in the updater)
    uint8_t* transferBuffer;           // kTransferBufferSize bytes: every chunk passes through it
    char statusText[kStatusTextSize];  // status lines that carry a file name
    FILE* source;                      // source of the copy in progress
    FILE* destination;                 // destination of the copy or record in progress
    FILE* journal;                     // the update's journal while it is open (journal.h)
    bool committed;                    // the rebuilt target has replaced the installed one
};

extern WorkerState gWorker;

// The worker thread's routine: runs the whole update once and returns 0 after the finish.
// Never returns after a fatal stop (PlatformEndProcess). Expects the current directory to
// be the game directory, with the backup directory in it. The parameter is not used.
uint32_t UpdateWorker(void* unused);

// Copies the whole source into the destination through the transfer buffer, showing the
// status line (`format` with one %s, filled with `fileName`) and the progress in KiB, and
// closes both streams; a destination is flushed, checked and handed to the disk first
// (CloseWrittenFile). Without a destination the source is only read, with the same status
// and progress. `read`, when not null, receives the fingerprint of the bytes read. True
// when every byte was read (and written) and the destination closed cleanly; it stops
// early on a read or write error.
bool CopyWithProgress(FILE* source, FILE* destination, const char* format, const char* fileName,
                      FileFingerprint* read = nullptr);

// Installs the record at `index` of the package's RecordIdList into its directory.
// True when installed, or when the program carries no such record; false after the
// record's error box. The current directory is the game directory again on every return.
// The file's new contents are written beside it and checked before they replace it; a
// file that existed is kept aside until the update ends, and the journal lists the step
// before it is taken.
bool InstallRecord(size_t index);
