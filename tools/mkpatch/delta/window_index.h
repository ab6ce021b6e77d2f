// The old file's positions grouped by the hash of their first bytes, for the encoder's
// search of copies within a move's reach; and the length of a match.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

// How many bytes at `a` and `b` agree, at most `limit`.
inline size_t MatchLength(const uint8_t* a, const uint8_t* b, size_t limit) {
    size_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) return n + static_cast<size_t>(__builtin_ctzll(x ^ y) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Old positions grouped by the hash of their first `hashBytes` bytes. The old file is cut
// into blocks of kIndexBlock positions, each with its own small table (built in cache, in
// one sequential sweep), and a move's reach of kIndexBlock positions spans at most two of
// them. Within a group positions ascend, and the groups of two neighbouring blocks follow
// one another, so the positions within reach are one run that can be walked outwards
// from the output position.
class WindowIndex {
public:
    static constexpr size_t kIndexBlock = 65536;  // = the reach: 32,767 before, 32,768 after, itself
    static constexpr int kBucketBits = 14;

    // Indexes every position of `old` that has `hashBytes` bytes after it (4 to 8).
    WindowIndex(std::span<const uint8_t> old, size_t hashBytes);

    size_t HashBytes() const { return hashBytes_; }

    // Visits the old positions whose hash is that of `bytes` and that lie in [low, high],
    // at most `limit` of them, nearest to `centre` first.
    // `bytes` has at least HashBytes() bytes before `end`.
    template <typename Visit>
    void Near(const uint8_t* bytes, const uint8_t* end, size_t low, size_t high, size_t centre, size_t limit,
              Visit visit) const {
        if (offsets_.empty()) return;
        high = std::min(high, offsets_.size() - 1);
        if (low > high) return;
        const uint32_t h = Hash(bytes, end);
        // The candidates of the block holding `low` then those of the one holding `high`.
        Run runs[2] = {};
        size_t count = 0;
        for (size_t b = low / kIndexBlock; b <= high / kIndexBlock; ++b) runs[count++] = Group(b, h, low, high);
        // Walk outwards from centre over the (ascending) concatenation of the runs.
        auto at = [&](size_t k) { return k < runs[0].size ? runs[0].Position(k) : runs[1].Position(k - runs[0].size); };
        const size_t total = runs[0].size + (count > 1 ? runs[1].size : 0);
        size_t up = runs[0].Below(centre);
        if (up == runs[0].size && count > 1) up += runs[1].Below(centre);
        size_t down = up;
        for (size_t taken = 0; taken < limit && (down > 0 || up < total); ++taken) {
            const bool takeUp = up < total && (down == 0 || at(up) - centre <= centre - at(down - 1));
            visit(takeUp ? at(up++) : at(--down));
        }
    }

private:
    static constexpr size_t kBuckets = size_t{1} << kBucketBits;

    struct Run {
        const uint16_t* first;
        size_t size;
        size_t base;
        size_t Position(size_t k) const { return base + first[k]; }
        // How many positions lie below `position`.
        size_t Below(size_t position) const {
            if (position <= base) return 0;
            if (position - base > 0xFFFF) return size;
            return static_cast<size_t>(std::lower_bound(first, first + size, static_cast<uint16_t>(position - base)) -
                                       first);
        }
    };

    // The positions of block b with hash h that lie in [low, high].
    Run Group(size_t b, uint32_t h, size_t low, size_t high) const {
        const uint32_t* start = &starts_[b * (kBuckets + 1)];
        const size_t base = b * kIndexBlock;
        const uint16_t* first = offsets_.data() + base + start[h];
        const uint16_t* last = offsets_.data() + base + start[h + 1];
        if (low > base) first = std::lower_bound(first, last, static_cast<uint16_t>(low - base));
        if (high < base + kIndexBlock - 1) last = std::upper_bound(first, last, static_cast<uint16_t>(high - base));
        return Run{first, static_cast<size_t>(last - first), base};
    }

    uint32_t Hash(const uint8_t* p, const uint8_t* end) const {
        uint64_t v;
        if (end - p >= 8) {
            std::memcpy(&v, p, 8);
            v &= mask_;
        } else {
            v = 0;
            std::memcpy(&v, p, hashBytes_);
        }
        return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - kBucketBits));
    }

    size_t hashBytes_;
    uint64_t mask_;
    std::vector<uint32_t> starts_;   // per block: group g is offsets [starts[g], starts[g + 1])
    std::vector<uint16_t> offsets_;  // per block: offsets within the block, grouped
};
