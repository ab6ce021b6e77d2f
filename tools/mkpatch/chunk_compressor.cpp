#include "chunk_compressor.h"

#include <stdexcept>
#include <zlib.h>

std::vector<uint8_t> CompressChunk(std::span<const uint8_t> chunk) {
    uLongf size = compressBound(static_cast<uLong>(chunk.size()));
    std::vector<uint8_t> packed(size);
    if (compress2(packed.data(), &size, chunk.data(), static_cast<uLong>(chunk.size()), 9) != Z_OK)
        throw std::runtime_error("zlib could not compress a chunk");
    packed.resize(size);
    return packed;
}
