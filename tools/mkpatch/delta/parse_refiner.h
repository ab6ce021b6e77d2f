// The deflate-aware pass over a parse: small changes to the copies of a path that the
// parse's own prices cannot see, each judged by what deflate would spend on both streams
// with and without it (DeflateWindow, priced by a packing of the streams as they were):
//   - a copy takes another back that matches all its bytes as well: one of the backs of
//     the records just before it, or of the copies just after it;
//   - the boundary between two copies that touch moves, one copy growing by what the other
//     loses (up to taking it over);
//   - a short copy becomes literal bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "deflate_prices.h"
#include "path.h"

// The defaults were measured on the benchmark's pairs (bench/), by the shipped size after
// the thorough effort's rounds: a wider window (12 copies after the change, 48 bytes
// before it), wider slides, longer drops and more backs shipped 0.03 % less on the 10 MB
// pair but 0.1 to 0.3 % more on the four others; a literal penalty of -2 bits shipped more
// than 0 on all.
struct RefineOptions {
    float literalPenalty = 0;   // bits charged per literal byte a change adds
    size_t recentBacks = 8;     // the backs of the records before a copy that it may take
    size_t nextBacks = 2;       // and of the copies after it
    size_t maxSlide = 16;       // farthest the boundary of two touching copies moves
    size_t maxDropLength = 16;  // longest copy that may become literal bytes
    size_t lookahead = 6;       // copies after the changed one written into the judged window
    size_t lead = 24;           // bytes before the change that the judged window starts with
    size_t chainDepth = 32;     // earlier positions the judge tries per match
};

// The copies of `copies` (in output order, each matching: old[position - back ...] equals
// target[position ...] over its length) with every change that the judge finds cheaper.
// The result matches in the same way and covers no byte twice, so it writes a delta that
// rebuilds `target` as exactly as the one it came from. The copies are taken in pieces on
// the machine's cores; the result does not depend on their number.
std::vector<Copy> RefineParse(std::span<const uint8_t> old, std::span<const uint8_t> target,
                              const std::vector<Copy>& copies, const StreamPrices& literalPrices,
                              const StreamPrices& movePrices, const RefineOptions& options);
