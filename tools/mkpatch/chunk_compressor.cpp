/*
 * Packs data into zlib streams by trying several encoders and keeping the shortest result.
 * CompressChunk starts with zlib level 9 and adds libdeflate and zopfli as the effort asks, with
 * KeepSmaller choosing between them. CompressChunks cuts the contents into pieces of
 * kRecordChunkSize and hands them to ForEachChunk, whose threads fill a vector sized beforehand,
 * so the output keeps the input's order. The overloads without an effort read the process-wide
 * gDefaultEffort at the time of the call. EstimateDeflatedBits uses the same chunking but returns
 * only a size.
 */
#include "chunk_compressor.h"

#include <algorithm>
#include <atomic>
#include <exception>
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
    // compressBound gives the worst-case length, so the buffer cannot be too short; compress2 then
    // overwrites size with the length written.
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
    // libdeflate returns 0 when the output does not fit; a valid stream is never empty.
    if (size == 0) throw std::runtime_error("libdeflate could not compress a chunk");
    packed.resize(size);
    return packed;
}

std::vector<uint8_t> Zopfli(std::span<const uint8_t> chunk) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = kZopfliIterations;
    // zopfli appends to the buffer it is handed, so out and size must start as null and 0. It
    // allocates with malloc, hence std::free as the deleter.
    unsigned char* out = nullptr;
    size_t size = 0;
    ZopfliZlibCompress(&options, chunk.data(), chunk.size(), &out, &size);
    std::unique_ptr<unsigned char, void (*)(void*)> owned(out, std::free);
    if (!out) throw std::runtime_error("zopfli could not compress a chunk");
    return std::vector<uint8_t>(out, out + size);
}

void KeepSmaller(std::vector<uint8_t>& best, std::vector<uint8_t> other) {
    // On a tie the earlier encoder's stream stays.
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
    // The zlib stream is the baseline, so more effort never gives a longer result: with 30,000
    // bytes from zlib, 29,000 from libdeflate and 29,100 from zopfli, the libdeflate stream is
    // returned.
    std::vector<uint8_t> best = Zlib9(chunk);
    if (effort == ChunkEffort::kZlib) return best;
    KeepSmaller(best, Libdeflate(chunk, 12));
    if (effort == ChunkEffort::kZopfli) KeepSmaller(best, Zopfli(chunk));
    return best;
}

namespace {

// Runs work(k) for k = 0 .. count - 1 on the machine's cores; the first exception thrown
// is rethrown here once every thread has stopped.
template <typename Work>
void ForEachChunk(size_t count, Work work) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    auto worker = [&] {
        // Each k is claimed by one atomic increment, so no two threads work on the same chunk.
        // After a failure no new chunk is started, but those under way run to their end.
        for (size_t k; !failed && (k = next++) < count;) {
            try {
                work(k);
            } catch (...) {
                // Only the thread that flips the flag first writes failure, so it needs no lock;
                // it is read after the joins.
                if (!failed.exchange(true)) failure = std::current_exception();
            }
        }
    };
    // hardware_concurrency may return 0, hence the floor of 1. The calling thread is one of the
    // workers: 3 chunks on 8 cores give threads = 3, of which the pool starts 2.
    const size_t threads = std::min<size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
    {
        // Leaving this scope joins the pool, which must happen before failure is read and the
        // captured locals go away.
        std::vector<std::jthread> pool;
        for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
        worker();
    }
    if (failure) std::rethrow_exception(failure);
}

// Rounds up: were the chunk size 65,536, then 70,000 bytes would make 2 chunks, the second of
// 4,464 bytes. Empty contents make none.
size_t ChunkCount(std::span<const uint8_t> contents) { return (contents.size() + kRecordChunkSize - 1) / kRecordChunkSize; }

// k must be below ChunkCount(contents), or the offset could pass the end and the subtraction wrap.
std::span<const uint8_t> Chunk(std::span<const uint8_t> contents, size_t k) {
    const size_t offset = k * kRecordChunkSize;
    return contents.subspan(offset, std::min(kRecordChunkSize, contents.size() - offset));
}

}  // namespace

std::vector<std::vector<uint8_t>> CompressChunks(std::span<const uint8_t> contents, ChunkEffort effort) {
    std::vector<std::vector<uint8_t>> packed(ChunkCount(contents));
    ForEachChunk(packed.size(), [&](size_t k) { packed[k] = CompressChunk(Chunk(contents, k), effort); });
    return packed;
}

size_t EstimateDeflatedBits(std::span<const uint8_t> contents) {
    std::vector<size_t> bytes(ChunkCount(contents));
    ForEachChunk(bytes.size(), [&](size_t k) {
        // Level 9 rather than 12: within a few per mille of it, at a fraction of the time.
        Compressor compressor(libdeflate_alloc_compressor(9), libdeflate_free_compressor);
        if (!compressor) throw std::runtime_error("libdeflate could not start (out of memory)");
        const std::span<const uint8_t> chunk = Chunk(contents, k);
        std::vector<uint8_t> scratch(libdeflate_deflate_compress_bound(compressor.get(), chunk.size()));
        // Raw deflate, without zlib's header and checksum. Each call has its own compressor and
        // scratch buffer, since a libdeflate compressor must not be shared by threads at work.
        bytes[k] = libdeflate_deflate_compress(compressor.get(), chunk.data(), chunk.size(), scratch.data(), scratch.size());
    });
    size_t total = 0;
    for (size_t b : bytes) total += b;
    return 8 * total;
}
