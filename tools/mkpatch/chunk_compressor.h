// Packs one chunk of at most 65,536 bytes into a complete zlib stream (RFC 1950), as the
// updater's records carry it. The updater only inflates, so any encoder that writes a
// valid stream serves; this one picks the smallest it can make.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

std::vector<uint8_t> CompressChunk(std::span<const uint8_t> chunk);
