/*
 * Deflates each record-sized chunk on its own with libdeflate, spread over the cores, and adds up
 * the sizes. Empty contents make no chunks and cost 0 bits.
 */
#include "deflate_estimate.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include <libdeflate.h>

#include "parallel_for.h"
#include "record_format.h"

size_t EstimateDeflatedBits(std::span<const uint8_t> contents) {
    const size_t chunks = (contents.size() + kRecordChunkSize - 1) / kRecordChunkSize;
    std::vector<size_t> bytes(chunks);
    // Each item has its own compressor, since one cannot serve several threads at once, and writes
    // only its own bytes[k], so no lock is needed.
    ParallelFor(chunks, [&](size_t k) {
        // Level 9 rather than 12: within a few per mille of it, at a fraction of the time.
        std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
            libdeflate_alloc_compressor(9), libdeflate_free_compressor);
        if (!compressor) throw std::runtime_error("libdeflate could not start (out of memory)");
        const size_t offset = k * kRecordChunkSize;
        const std::span<const uint8_t> chunk =
            contents.subspan(offset, std::min(kRecordChunkSize, contents.size() - offset));
        // libdeflate returns 0 when the output does not fit, which its own bound rules out.
        std::vector<uint8_t> scratch(libdeflate_deflate_compress_bound(compressor.get(), chunk.size()));
        bytes[k] =
            libdeflate_deflate_compress(compressor.get(), chunk.data(), chunk.size(), scratch.data(), scratch.size());
    });
    size_t total = 0;
    for (size_t b : bytes) total += b;
    return 8 * total;
}
