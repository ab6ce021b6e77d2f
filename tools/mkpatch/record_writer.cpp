/*
 * Builds a record in memory: a size field, the NUL-terminated name, compressed chunks each behind
 * its length, and a zero length to end them; the size is patched in once the total is known.
 */
#include "record_writer.h"

#include <algorithm>

#include "chunk_compressor.h"
#include "record_format.h"

namespace {
void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
}  // namespace

std::vector<uint8_t> PackRecord(const std::string& name, std::span<const uint8_t> contents) {
    std::vector<uint8_t> record(kRecordSizeFieldLength, 0);  // totalSize, filled in last
    record.insert(record.end(), name.begin(), name.end());
    record.push_back(0);
    // Empty contents skip this loop and leave only size field, name and terminator; 70,000 bytes
    // make chunks of 65,536 and 4,464.
    for (size_t offset = 0; offset < contents.size(); offset += kRecordChunkSize) {
        const size_t count = std::min(kRecordChunkSize, contents.size() - offset);
        const std::vector<uint8_t> packed = CompressChunk(contents.subspan(offset, count));
        AppendU32(record, static_cast<uint32_t>(packed.size()));
        record.insert(record.end(), packed.begin(), packed.end());
    }
    AppendU32(record, 0);  // terminator
    const uint32_t total = static_cast<uint32_t>(record.size());
    for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(total >> (8 * i));
    return record;
}
