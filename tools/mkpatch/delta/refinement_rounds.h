// The thorough effort's rounds: the deflate-aware pass (parse_refiner) run over the
// parse, each round priced by a packing of the streams the round before made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "delta_encoder.h"
#include "path.h"

// Rounds of the pass for one literal penalty at most: they end with the first that packs
// no smaller than the one before. On the benchmark's pairs the fourth and fifth rounds
// still gained 0.1 % on the 10 MB pair, and rounds after them nothing.
constexpr size_t kMaxRounds = 5;
// The steps of the progress: RefineWithPackings reports steps 0 to kRefinementSteps - 1.
constexpr size_t kRefinementSteps = 2 * kMaxRounds;

// Called with the step under way and the positions of the new file it has done.
using RefinementProgress = std::function<void(size_t step, size_t done)>;

// The streams of `copies` (the parse of `target` from `old`), or of a refinement of them
// when that packs smaller: rounds of the pass for each of two literal penalties (charged
// per literal byte a change adds), each round priced by a packing of the streams of the
// round before; of all of these the streams that packed smallest.
DeltaStreams RefineWithPackings(std::span<const uint8_t> old, std::span<const uint8_t> target,
                                const std::vector<Copy>& copies, const RefinementProgress& progress);
