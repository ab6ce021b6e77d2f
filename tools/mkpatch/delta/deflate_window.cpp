/*
 * Estimates the fewest bits in which bytes can be deflated under given prices. Cost goes through
 * the positions in order and lowers the cost of each position that a literal or a match from there
 * reaches. Matches come from hash chains: head_ has the newest position for a hash, prev_ the next
 * older one for each position. JudgedBits runs a separate window over each chunk and sums the
 * results.
 */
#include "deflate_window.h"

#include <algorithm>
#include <limits>

#include "parallel_for.h"
#include "record_format.h"
#include "window_index.h"

DeflateWindow::DeflateWindow(const std::vector<uint8_t>& bytes, size_t base, const StreamPrices& prices,
                             size_t chainDepth)
    : bytes_(bytes), base_(base), prices_(prices), chainDepth_(chainDepth), head_(size_t{1} << kHashBits, -1) {}

// position must equal prev_.size(), because push_back is what files the entry under that index.
void DeflateWindow::Insert(size_t position) {
    const uint32_t h = HashAt(position);
    prev_.push_back(head_[h]);
    hash_.push_back(h);
    head_[h] = static_cast<int32_t>(position);
}

void DeflateWindow::Forget(size_t size) {
    // The last two positions lack three bytes: size 10 keeps positions 0 to 7.
    const size_t keep = size >= kMinMatch - 1 ? size - (kMinMatch - 1) : 0;
    // Newest first, so each head_ entry returns to what it was before that Insert.
    while (prev_.size() > keep) {
        head_[hash_.back()] = prev_.back();
        prev_.pop_back();
        hash_.pop_back();
    }
}

double DeflateWindow::Cost(size_t from) {
    const size_t end = bytes_.size();
    if (from >= end) return 0;
    // Every position before `from` that has three bytes is indexed: the history.
    while (prev_.size() < from && prev_.size() + kMinMatch <= end) Insert(prev_.size());

    // cost_[k] is the least found for the first k bytes. The literal step makes each entry finite
    // before the loop reads it.
    cost_.assign(end - from + 1, std::numeric_limits<double>::infinity());
    cost_[0] = 0;
    StreamPrices::Stretch stretch = prices_.At(base_ + from);
    for (size_t i = from; i < end; ++i) {
        const size_t offset = base_ + i;
        if (offset < stretch.first || offset >= stretch.last) stretch = prices_.At(offset);
        const SymbolPrices& prices = *stretch.prices;
        const double here = cost_[i - from];
        cost_[i + 1 - from] = std::min(cost_[i + 1 - from], here + prices.literal[bytes_[i]]);

        // A match stays within its chunk: it neither reaches before its start nor runs
        // past its end. Positions are indexed in order, so the chain from i holds only
        // earlier ones.
        const size_t chunkFirst = offset - offset % kRecordChunkSize;
        const size_t floor = chunkFirst > base_ ? chunkFirst - base_ : 0;
        const size_t limit = std::min({kMaxMatch, end - i, chunkFirst + kRecordChunkSize - offset});
        size_t longest = 0;
        if (limit >= kMinMatch) {
            // A position indexed by an earlier call may have newer ones ahead of it in the chain,
            // so the search starts at its own predecessor.
            int32_t j = i < prev_.size() ? prev_[i] : head_[HashAt(i)];
            for (size_t tried = 0; j >= 0 && tried < chainDepth_; ++tried, j = prev_[static_cast<size_t>(j)]) {
                const size_t candidate = static_cast<size_t>(j);
                if (candidate < floor || i - candidate > kMaxDistance) break;
                const size_t length = MatchLength(bytes_.data() + candidate, bytes_.data() + i, limit);
                // Each length keeps its nearest source: 4 bytes matched at distance 5, then 9 at
                // distance 40, leave 5 for lengths up to 4 and 40 for lengths 5 to 9.
                for (size_t l = longest + 1; l <= length; ++l) distance_[l] = static_cast<uint32_t>(i - candidate);
                longest = std::max(longest, length);
                if (longest == limit) break;
            }
        }
        // Done before the test for a stored block, so the index has no gap when a later block
        // allows matches again.
        if (i == prev_.size() && i + kMinMatch <= end) Insert(i);
        if (!prices.matches) continue;
        float distancePrice = 0;
        for (size_t l = kMinMatch; l <= longest; ++l) {
            if (l == kMinMatch || distance_[l] != distance_[l - 1]) distancePrice = prices.Distance(distance_[l]);
            const double cost = here + prices.length[l] + distancePrice;
            if (cost < cost_[i + l - from]) cost_[i + l - from] = cost;
        }
    }
    return cost_[end - from];
}

double JudgedBits(const std::vector<uint8_t>& stream, const StreamPrices& prices, size_t chainDepth) {
    const size_t chunks = (stream.size() + kRecordChunkSize - 1) / kRecordChunkSize;
    std::vector<double> bits(chunks);
    ParallelFor(chunks, [&](size_t k) {
        const size_t first = k * kRecordChunkSize;
        const std::vector<uint8_t> chunk(
            stream.begin() + static_cast<std::ptrdiff_t>(first),
            stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), first + kRecordChunkSize)));
        // With first as the base, prices are looked up by stream offset while positions in the
        // window count from 0.
        DeflateWindow window(chunk, first, prices, chainDepth);
        bits[k] = window.Cost(0);
    });
    double total = 0;
    for (double b : bits) total += b;
    return total;
}
