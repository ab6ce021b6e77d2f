/*
 * Builds the index with one counting sort per block: hash counts become group starts, then each
 * offset is dropped into its group.
 */
#include "window_index.h"

WindowIndex::WindowIndex(std::span<const uint8_t> old, size_t hashBytes) : hashBytes_(hashBytes) {
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for 8 bytes.
    mask_ = hashBytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * hashBytes)) - 1;
    const size_t count = old.size() >= hashBytes ? old.size() - hashBytes + 1 : 0;
    const size_t blocks = (count + kIndexBlock - 1) / kIndexBlock;
    starts_.assign(blocks * (kBuckets + 1), 0);
    offsets_.resize(count);
    std::vector<uint32_t> hashes(kIndexBlock);
    for (size_t b = 0; b < blocks; ++b) {
        const size_t base = b * kIndexBlock;
        const size_t size = std::min(kIndexBlock, count - base);
        uint32_t* start = &starts_[b * (kBuckets + 1)];
        for (size_t k = 0; k < size; ++k)
            ++start[(hashes[k] = Hash(old.data() + base + k, old.data() + old.size())) + 1];
        // Counts sit one slot up, so counts 2, 0, 3 become starts 0, 2, 2, 5.
        for (size_t h = 0; h < kBuckets; ++h) start[h + 1] += start[h];
        uint32_t fill[kBuckets];
        std::copy(start, start + kBuckets, fill);
        uint16_t* offsets = offsets_.data() + base;
        // Ascending k keeps groups sorted, as Group's binary searches require.
        for (size_t k = 0; k < size; ++k) offsets[fill[hashes[k]]++] = static_cast<uint16_t>(k);
    }
}
