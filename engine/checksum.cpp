#include "checksum.h"

#include <cstdio>

namespace {
constexpr size_t kChecksumReadSize = 16384;  // any block size gives the same sum
}

uint32_t AddToChecksum(uint32_t sum, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) sum += data[i] * kChecksumMultiplier;
    return sum;
}

uint32_t BufferChecksum(ByteSpan bytes) { return AddToChecksum(0, bytes.data, bytes.size); }

bool FileChecksum(const char* fileName, uint32_t* checksum) {
    FILE* file = std::fopen(fileName, "rb");
    if (file == nullptr) return false;
    uint8_t block[kChecksumReadSize];
    uint32_t sum = 0;
    size_t count;
    while ((count = std::fread(block, 1, sizeof block, file)) > 0) sum = AddToChecksum(sum, block, count);
    const bool readWhole = !std::ferror(file);
    std::fclose(file);
    if (!readWhole) return false;
    *checksum = sum;
    return true;
}
