// The worker's working state: one instance per process, at module level. The front end sets
// `package` before it starts the worker; every other field belongs to the worker thread
// while it runs (the record stage and the journal's settling share it), and nothing else
// reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "package.h"
#include "package_paths.h"

constexpr size_t kTransferBufferSize = 65536;  // one read of a copy; one inflated chunk
constexpr size_t kStatusTextSize = 256;

struct WorkerState {
    const UpdatePackage* package;      // what to install; the front end, before the worker starts
    uint8_t* transferBuffer;           // kTransferBufferSize bytes, every chunk passes through it;
                                       // taken at the worker's start, given back at its finish
    char statusText[kStatusTextSize];  // status lines that carry a file name; the worker
    FILE* source;                      // source of the copy in progress; the worker
    FILE* destination;                 // destination of the copy or record in progress; the worker
    bool committed;                    // the rebuilt target has replaced the installed one; the
                                       // delta stage sets it, a restore clears it
    PackagePaths paths;                // the package's own paths; collected at the worker's start
};

extern WorkerState gWorker;
