// Writes EmbeddedRecords (layout in engine/record_format.h): the file's bytes in chunks of
// kRecordChunkSize inflated bytes, each packed by CompressChunk with the given effort.
//
// A record is packed a group of chunks at a time: the group is read, packed on the
// machine's cores and written before the next is read, so memory holds one group (a few
// chunks per core) whatever the size of the file. Every form below makes the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "chunk_compressor.h"
#include "fingerprint.h"

// Called from the calling thread with the count of the file's bytes packed so far: after
// each group, and about every 100 ms while a group is packed.
using PackProgress = std::function<void(uint64_t bytesPacked)>;

struct PackedRecord {
    FileFingerprint contents;  // of the file's bytes, as they were read
    uint64_t size;             // bytes of the record
};

// `name` is the destination file name in Windows-1251, already checked with
// CheckRecordName. Returns the record's bytes; totalSize equals their count.
std::vector<uint8_t> PackRecord(const std::string& name, std::span<const uint8_t> contents,
                                ChunkEffort effort = kDefaultChunkEffort, const PackProgress& progress = {});

// Packs the file `source` into the record file `destination`, written under a temporary
// name beside it, flushed, closed and then renamed into place. Throws ToolError when the
// source cannot be read, the record would not fit the 32-bit size field, or the
// destination does not take every byte; no partial record is left then.
PackedRecord PackRecordFile(const std::filesystem::path& source, const std::string& name,
                            const std::filesystem::path& destination, ChunkEffort effort = kDefaultChunkEffort,
                            const PackProgress& progress = {});
