#include "chunk_compressor.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <libdeflate.h>
#include <zlib.h>
#include <zopfli/zlib_container.h>
#include <zopfli/zopfli.h>
extern "C" {  // these two headers of zopfli's leave out the C linkage its others declare
#include <zopfli/blocksplitter.h>
#include <zopfli/deflate.h>
}

#include "parallel_for.h"
#include "record_format.h"

namespace {

// zopfli's iterations per block. Measured on the delta streams of a 1.3 MB executable:
// 1, 5, 15 and 30 iterations save 0.39 %, 0.61 %, 0.64 % and 0.65 % against libdeflate 12,
// while most of zopfli's time is spent outside the iterations.
constexpr int kZopfliIterations = 15;
// The move stream is another matter: its records repeat with a period of 6 bytes, and
// zopfli's search settles slowly on it. On the move streams of two 7-Zip pairs, 15, 50,
// 200, 500 and 1,000 iterations saved 1.2, 1.6, 2.1, 2.4 and 2.4 % against libdeflate 12
// on one and 0.3 % (15) and 1.2 % (1,000) on the other, at about 35 ms an iteration for a
// chunk of 64 KiB.
constexpr int kExhaustiveIterations = 1000;
// Each iteration also costs zopfli a fixed amount (its window's tables are cleared): about
// a millisecond, so 1,000 of them took a second on the few hundred bytes of a small delta.
// A chunk is given an iteration per 8 bytes, up to kExhaustiveIterations (from 8 KiB on).
int ExhaustiveIterations(size_t chunkSize) {
    return static_cast<int>(std::clamp<size_t>(chunkSize / 8, kZopfliIterations, kExhaustiveIterations));
}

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

std::vector<uint8_t> Zopfli(std::span<const uint8_t> chunk, int iterations) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = iterations;
    unsigned char* out = nullptr;
    size_t size = 0;
    ZopfliZlibCompress(&options, chunk.data(), chunk.size(), &out, &size);
    std::unique_ptr<unsigned char, void (*)(void*)> owned(out, std::free);
    if (!out) throw std::runtime_error("zopfli could not compress a chunk");
    return std::vector<uint8_t>(out, out + size);
}

// Appends the first `bits` bits of `part` to the `outBits` bits of `out`, in deflate's
// order: each byte's lowest bit first.
void AppendBits(std::vector<uint8_t>& out, size_t& outBits, const uint8_t* part, size_t bits) {
    const unsigned shift = outBits % 8;
    out.resize((outBits + 7) / 8);
    for (size_t k = 0; k < (bits + 7) / 8; ++k) {
        uint8_t byte = part[k];
        if (k == bits / 8) byte &= static_cast<uint8_t>((1u << (bits % 8)) - 1);
        if (shift == 0) {
            out.push_back(byte);
        } else {
            out.back() |= static_cast<uint8_t>(byte << shift);
            out.push_back(static_cast<uint8_t>(byte >> (8 - shift)));
        }
    }
    outBits += bits;
    out.resize((outBits + 7) / 8);
}

// Appends `data` as stored blocks (RFC 1951, 3.2.4) at any bit position: each block's
// three header bits, the bits up to the next byte, LEN, NLEN and the bytes.
void AppendStored(std::vector<uint8_t>& out, size_t& outBits, std::span<const uint8_t> data, bool last) {
    size_t done = 0;
    do {
        const size_t length = std::min<size_t>(data.size() - done, 0xFFFF);
        const uint8_t header = last && done + length == data.size() ? 1 : 0;  // BFINAL, then BTYPE 00
        AppendBits(out, outBits, &header, 3);
        outBits = (outBits + 7) / 8 * 8;
        out.resize(outBits / 8);
        const uint8_t fields[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(~length), static_cast<uint8_t>(~length >> 8)};
        out.insert(out.end(), fields, fields + 4);
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(done),
                   data.begin() + static_cast<std::ptrdiff_t>(done + length));
        done += length;
        outBits = 8 * out.size();
    } while (done < data.size());
}

// zopfli as its ZopfliZlibCompress runs it (its block split, then the optimal parse of each
// block with `iterations`), but with the blocks parsed side by side on the machine's
// cores: a block's parse depends only on its own bytes and the ones before it. zopfli's
// second try at splitting, on the parse it made, is left out: with 15 iterations the
// thorough effort's rounds, priced and weighed by it, shipped the same within 0.01 % on a
// 7-Zip pair, in a third of the time; with 1,000 the moves of that pair packed 0.5 %
// larger, so the shipped packing does not use it.
std::vector<uint8_t> ZopfliBlocksInParallel(std::span<const uint8_t> chunk, int iterations) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = iterations;
    size_t* points = nullptr;
    size_t count = 0;
    ZopfliBlockSplit(&options, chunk.data(), 0, chunk.size(), static_cast<size_t>(options.blocksplittingmax), &points,
                     &count);
    std::vector<size_t> bounds{0};
    bounds.insert(bounds.end(), points, points + count);
    bounds.push_back(chunk.size());
    std::free(points);

    options.blocksplitting = 0;  // each part is one block of its own
    const size_t blocks = bounds.size() - 1;
    std::vector<std::vector<uint8_t>> parts(blocks);
    std::vector<size_t> partBits(blocks);
    ParallelFor(blocks, [&](size_t b) {
        unsigned char bit = 0, *out = nullptr;
        size_t size = 0;
        ZopfliDeflatePart(&options, 2, b + 1 == blocks, chunk.data(), bounds[b], bounds[b + 1], &bit, &out, &size);
        std::unique_ptr<unsigned char, void (*)(void*)> owned(out, std::free);
        if (!out) throw std::runtime_error("zopfli could not compress a chunk");
        parts[b].assign(out, out + size);
        partBits[b] = 8 * size - (bit ? 8 - bit : 0);  // `bit`: the bits used of the last byte, 0 for all
    });

    std::vector<uint8_t> packed{0x78, 0xDA};  // deflate, 32 KiB window, maximum compression
    size_t bits = 8 * packed.size();
    for (size_t b = 0; b < blocks; ++b) {
        // A stored block's bytes start on a byte of the whole stream, which the part, made
        // from bit 0 of its own, could not know: it is written here instead.
        const bool stored = ((parts[b][0] >> 1) & 3) == 0;
        if (stored) {
            AppendStored(packed, bits, chunk.subspan(bounds[b], bounds[b + 1] - bounds[b]), b + 1 == blocks);
        } else {
            AppendBits(packed, bits, parts[b].data(), partBits[b]);
        }
    }
    const uLong adler = adler32(adler32(0, nullptr, 0), chunk.data(), static_cast<uInt>(chunk.size()));
    for (int shift = 24; shift >= 0; shift -= 8) packed.push_back(static_cast<uint8_t>(adler >> shift));

    // The joined stream, read back as the updater reads a chunk.
    std::vector<uint8_t> inflated(chunk.size() + 1);
    uLongf size = static_cast<uLongf>(inflated.size());
    if (uncompress(inflated.data(), &size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        size != chunk.size() || !std::equal(chunk.begin(), chunk.end(), inflated.begin()))
        throw std::logic_error("zopfli's blocks, joined, do not inflate to the chunk they were made of");
    return packed;
}

void KeepSmaller(std::vector<uint8_t>& best, std::vector<uint8_t> other) {
    if (other.size() < best.size()) best = std::move(other);
}

}  // namespace

std::vector<uint8_t> CompressChunk(std::span<const uint8_t> chunk, ChunkEffort effort) {
    std::vector<uint8_t> best = Zlib9(chunk);
    if (effort == ChunkEffort::kZlib) return best;
    KeepSmaller(best, Libdeflate(chunk, 12));
    if (effort == ChunkEffort::kLibdeflate) return best;
    if (effort == ChunkEffort::kQuickZopfli) {
        if (!chunk.empty()) KeepSmaller(best, ZopfliBlocksInParallel(chunk, kZopfliIterations));
        return best;
    }
    KeepSmaller(best, Zopfli(chunk, kZopfliIterations));
    if (effort == ChunkEffort::kExhaustive) KeepSmaller(best, Zopfli(chunk, ExhaustiveIterations(chunk.size())));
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
