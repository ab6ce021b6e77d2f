#include "record_writer.h"

#include "record_format.h"

namespace {
void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
}  // namespace

std::vector<uint8_t> PackRecord(const std::string& name, std::span<const uint8_t> contents, ChunkEffort effort) {
    // Chunks of kRecordChunkSize inflated bytes, packed on the machine's cores.
    const std::vector<std::vector<uint8_t>> chunks = CompressChunks(contents, effort);
    size_t total = kRecordSizeFieldLength + name.size() + 1 + kChunkLengthFieldLength;
    for (const std::vector<uint8_t>& packed : chunks) total += kChunkLengthFieldLength + packed.size();

    std::vector<uint8_t> record;
    record.reserve(total);
    AppendU32(record, static_cast<uint32_t>(total));  // totalSize: the terminator's end
    for (char c : name) record.push_back(static_cast<uint8_t>(c));
    record.push_back(0);
    for (const std::vector<uint8_t>& packed : chunks) {
        AppendU32(record, static_cast<uint32_t>(packed.size()));
        record.insert(record.end(), packed.begin(), packed.end());
    }
    AppendU32(record, 0);  // terminator
    return record;
}
