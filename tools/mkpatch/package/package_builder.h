// Builds the update package that a manifest describes: reads the targets, makes the delta
// (or chooses to ship the new target whole) and packs every record into its file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "chunk_compressor.h"
#include "delta_encoder.h"
#include "manifest.h"
#include "package_contents.h"

struct BuildOptions {
    ChunkEffort effort = kDefaultChunkEffort;  // the records of the files
    bool progress = true;                      // a progress line on stderr for a step that takes over a second
    std::function<void(const std::string& warning)> warn;  // told each warning as it is found
    DeltaEffort deltaEffort = DeltaEffort::kThorough;      // the delta's encoding and its records' packing
};

// Packs every record into `recordsDirectory` (which exists) as <id>.rec, one file at a
// time and a group of chunks at a time. Throws ToolError for a source that cannot be read,
// old and new targets with the same bytes or checksum, or no identifier left for a whole
// target; each names the manifest's line.
Package BuildPackage(const Manifest& manifest, const std::filesystem::path& recordsDirectory,
                     const BuildOptions& options = {});
