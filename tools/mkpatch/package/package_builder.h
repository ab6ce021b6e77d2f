// Builds the update package that a manifest describes: reads every source, makes the
// delta (or chooses to ship the new target whole) and packs the records.
#pragma once

#include "chunk_compressor.h"
#include "manifest.h"
#include "package_contents.h"

// Throws ToolError for a source that cannot be read, old and new targets with the same
// bytes or checksum, or no identifier left for a whole target.
Package BuildPackage(const Manifest& manifest, ChunkEffort effort = kDefaultChunkEffort);
