#include "chunk_compressor.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <libdeflate.h>
#include <zlib.h>
#include <zopfli/zlib_container.h>
#include <zopfli/zopfli.h>

#include "parallel_for.h"
#include "record_format.h"

namespace {

// zopfli's iterations per block. Measured on the delta streams of a 1.3 MB executable:
// 1, 5, 15 and 30 iterations save 0.39 %, 0.61 %, 0.64 % and 0.65 % against libdeflate 12,
// while most of zopfli's time is spent outside the iterations.
constexpr int kZopfliIterations = 15;

using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

std::vector<uint8_t> Zlib9(std::span<const uint8_t> chunk) {
    uLongf size = compressBound(static_cast<uLong>(chunk.size()));
    std::vector<uint8_t> packed(size);
    if (compress2(packed.data(), &size, chunk.data(), static_cast<uLong>(chunk.size()), 9) != Z_OK)
        throw std::runtime_error("zlib could not compress a chunk");
    packed.resize(size);
    return packed;
}

std::vector<uint8_t> Libdeflate(std::span<const uint8_t> chunk, int level) {
    Compressor compressor(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    if (!compressor) throw std::runtime_error("libdeflate could not start (out of memory)");
    std::vector<uint8_t> packed(libdeflate_zlib_compress_bound(compressor.get(), chunk.size()));
    const size_t size =
        libdeflate_zlib_compress(compressor.get(), chunk.data(), chunk.size(), packed.data(), packed.size());
    if (size == 0) throw std::runtime_error("libdeflate could not compress a chunk");
    packed.resize(size);
    return packed;
}

std::vector<uint8_t> Zopfli(std::span<const uint8_t> chunk) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = kZopfliIterations;
    unsigned char* out = nullptr;
    size_t size = 0;
    ZopfliZlibCompress(&options, chunk.data(), chunk.size(), &out, &size);
    std::unique_ptr<unsigned char, void (*)(void*)> owned(out, std::free);
    if (!out) throw std::runtime_error("zopfli could not compress a chunk");
    return std::vector<uint8_t>(out, out + size);
}

void KeepSmaller(std::vector<uint8_t>& best, std::vector<uint8_t> other) {
    if (other.size() < best.size()) best = std::move(other);
}

}  // namespace

std::vector<uint8_t> CompressChunk(std::span<const uint8_t> chunk, ChunkEffort effort) {
    std::vector<uint8_t> best = Zlib9(chunk);
    if (effort == ChunkEffort::kZlib) return best;
    KeepSmaller(best, Libdeflate(chunk, 12));
    if (effort == ChunkEffort::kZopfli) KeepSmaller(best, Zopfli(chunk));
    return best;
}

namespace {

size_t ChunkCount(std::span<const uint8_t> contents) {
    return (contents.size() + kRecordChunkSize - 1) / kRecordChunkSize;
}

std::span<const uint8_t> Chunk(std::span<const uint8_t> contents, size_t k) {
    const size_t offset = k * kRecordChunkSize;
    return contents.subspan(offset, std::min(kRecordChunkSize, contents.size() - offset));
}

}  // namespace

std::vector<std::vector<uint8_t>> CompressChunks(std::span<const uint8_t> contents, ChunkEffort effort) {
    std::vector<std::vector<uint8_t>> packed(ChunkCount(contents));
    ParallelFor(packed.size(), [&](size_t k) { packed[k] = CompressChunk(Chunk(contents, k), effort); });
    return packed;
}
