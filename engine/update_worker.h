// The update sequence run by the worker thread: check and back up the target files,
// install the embedded records, rebuild the executable from the delta, verify it, and
// put the game back as it was when a record or the verification fails.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fingerprint.h"
#include "worker_state.h"

// The worker thread's routine: runs the whole update once and returns 0 after the finish.
// Never returns after a fatal stop (PlatformEndProcess). Expects the current directory to
// be the game directory, with the backup directory in it, and gWorker.package set. The
// parameter is not used.
uint32_t UpdateWorker(void* unused);

// Copies the whole source into the destination through the transfer buffer, showing the
// status line (`format` with one %s, filled with `fileName`) and the progress, and closes
// the source; the destination stays open, for its writer to commit and place
// (file_replacement.h). Without a destination the source is only read, with the same
// status and progress. `read`, when not null, receives the fingerprint of the bytes read.
// True when every byte was read (and written); it stops early on a read or write error.
bool CopyWithProgress(FILE* source, FILE* destination, const char* format, const char* fileName,
                      FileFingerprint* read = nullptr);
