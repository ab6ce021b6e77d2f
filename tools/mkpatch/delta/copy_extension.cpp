/*
 * Takes the copies in target order, grows each backwards and then forwards, and joins it to the
 * last one written out where they meet. The copies must come sorted by position and without
 * overlap.
 */
#include "copy_extension.h"

std::vector<Copy> ExtendCopies(std::span<const uint8_t> old, std::span<const uint8_t> target,
                               std::vector<Copy> copies) {
    const size_t n = target.size();
    std::vector<Copy> out;
    for (size_t k = 0; k < copies.size(); ++k) {
        Copy c = copies[k];
        const size_t floor = out.empty() ? 0 : out.back().position + out.back().length;
        // The next copy has not grown yet, so a gap that both could cover goes to the earlier one.
        const size_t ceiling = k + 1 < copies.size() ? copies[k + 1].position : n;
        // Backwards: the source moves with the target, and must stay at or above 0.
        auto source = [&](size_t position) { return static_cast<int64_t>(position) - c.back; };
        while (c.position > floor && source(c.position) > 0 && old[source(c.position) - 1] == target[c.position - 1]) {
            --c.position;
            ++c.length;
        }
        // Forwards: the source's end must stay at or below N.
        while (c.position + c.length < ceiling && source(c.position + c.length) < static_cast<int64_t>(n) &&
               old[source(c.position + c.length)] == target[c.position + c.length]) {
            ++c.length;
        }
        // A copy at 10 of length 5 and one at 15 of length 8 with the same back become one of
        // length 13.
        if (!out.empty() && out.back().back == c.back && out.back().position + out.back().length == c.position) {
            out.back().length += c.length;
        } else {
            out.push_back(c);
        }
    }
    return out;
}
