// Packs one chunk of at most 65,536 bytes into a complete zlib stream (RFC 1950), as the
// updater's records carry it. The updater only inflates, so any encoder that writes a
// valid stream serves; this one makes the smallest of the encoders the effort allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

enum class ChunkEffort {
    kZlib,         // zlib at level 9: the reference
    kLibdeflate,   // libdeflate at level 12, and zlib 9 where that is smaller
    kZopfli,       // the smaller of libdeflate 12 and zopfli (kZopfliIterations)
    kQuickZopfli,  // as kZopfli, with zopfli's blocks parsed side by side: for weighing the
                   // thorough effort's choices, in a fraction of the time (at times larger)
    kExhaustive,   // all of these and zopfli with up to 1,000 iterations: about half a minute a
                   // chunk, for the delta streams a release ships
};

// What the builder packs with unless a publisher asks for more (--zopfli).
constexpr ChunkEffort kDefaultChunkEffort = ChunkEffort::kLibdeflate;

// Every stream written starts with the header bytes 0x78 0xDA. Throws std::runtime_error
// if an encoder fails (out of memory).
std::vector<uint8_t> CompressChunk(std::span<const uint8_t> chunk, ChunkEffort effort);

// `contents` cut into chunks of kRecordChunkSize bytes (the last one shorter), each packed
// by CompressChunk, several at a time on the machine's cores. Same result as packing them
// one by one.
std::vector<std::vector<uint8_t>> CompressChunks(std::span<const uint8_t> contents, ChunkEffort effort);
