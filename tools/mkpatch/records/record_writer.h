// Writes EmbeddedRecords (layout in engine/record_format.h): the file's bytes in chunks of
// kRecordChunkSize inflated bytes, each packed by CompressChunk with the given effort.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "chunk_compressor.h"

// `name` is the destination file name in Windows-1251, already checked with
// CheckRecordName. Returns the record's bytes; totalSize equals their count.
std::vector<uint8_t> PackRecord(const std::string& name, std::span<const uint8_t> contents,
                                ChunkEffort effort = kDefaultChunkEffort);
