#include "chunk_compressor.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

#include <libdeflate.h>
#include <zlib.h>
#include <zopfli/zlib_container.h>
#include <zopfli/zopfli.h>

#include "record_format.h"

namespace {

// zopfli's iterations per block. Measured on the delta streams of a 1.3 MB executable:
// 1, 5, 15 and 30 iterations save 0.39 %, 0.61 %, 0.64 % and 0.65 % against libdeflate 12,
// while most of zopfli's time is spent outside the iterations.
constexpr int kZopfliIterations = 15;

std::atomic<ChunkEffort> gDefaultEffort{ChunkEffort::kLibdeflate};  // what CompressChunk(chunk) uses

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

ChunkEffort DefaultChunkEffort() { return gDefaultEffort; }

void SetDefaultChunkEffort(ChunkEffort effort) { gDefaultEffort = effort; }

std::vector<uint8_t> CompressChunk(std::span<const uint8_t> chunk) { return CompressChunk(chunk, gDefaultEffort); }

std::vector<std::vector<uint8_t>> CompressChunks(std::span<const uint8_t> contents) {
    return CompressChunks(contents, gDefaultEffort);
}

std::vector<uint8_t> CompressChunk(std::span<const uint8_t> chunk, ChunkEffort effort) {
    std::vector<uint8_t> best = Zlib9(chunk);
    if (effort == ChunkEffort::kZlib) return best;
    KeepSmaller(best, Libdeflate(chunk, 12));
    if (effort == ChunkEffort::kZopfli) KeepSmaller(best, Zopfli(chunk));
    return best;
}

std::vector<std::vector<uint8_t>> CompressChunks(std::span<const uint8_t> contents, ChunkEffort effort) {
    const size_t count = (contents.size() + kRecordChunkSize - 1) / kRecordChunkSize;
    std::vector<std::vector<uint8_t>> packed(count);
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (size_t k; (k = next++) < count && !failed;) {
            const size_t offset = k * kRecordChunkSize;
            try {
                packed[k] = CompressChunk(contents.subspan(offset, std::min(kRecordChunkSize, contents.size() - offset)),
                                          effort);
            } catch (...) {
                if (!failed.exchange(true)) failure = std::current_exception();
            }
        }
    };
    const size_t threads = std::min<size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::jthread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    pool.clear();  // joins
    if (failure) std::rethrow_exception(failure);
    return packed;
}

size_t EstimateDeflatedBits(std::span<const uint8_t> contents) {
    Compressor compressor(libdeflate_alloc_compressor(9), libdeflate_free_compressor);
    if (!compressor) throw std::runtime_error("libdeflate could not start (out of memory)");
    std::vector<uint8_t> scratch(libdeflate_deflate_compress_bound(compressor.get(), kRecordChunkSize));
    size_t bits = 0;
    for (size_t offset = 0; offset < contents.size(); offset += kRecordChunkSize) {
        const size_t count = std::min(kRecordChunkSize, contents.size() - offset);
        bits += 8 * libdeflate_deflate_compress(compressor.get(), contents.data() + offset, count, scratch.data(),
                                                scratch.size());
    }
    return bits;
}
