// One pass of the encoder over a piece of the new file: a priced shortest-path search over
// the output positions, where each step is a literal byte or a copy from the old file
// within the move's reach.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cost_model.h"
#include "delta_encoder.h"
#include "path.h"
#include "window_index.h"

// Parses the output positions [begin, end) on their own: the path starts at `begin` as if
// a record with back 0 had just been made there, and no copy runs past `end`. Segments
// parse in parallel; their paths, joined, are a path over the whole file. Returns the
// copies of the cheapest path, in output order; `done` grows by the positions parsed.
std::vector<Copy> ParseSegment(std::span<const uint8_t> old, std::span<const uint8_t> target, size_t begin, size_t end,
                               const WindowIndex& index, const DeltaOptions& options, const CostModel& costs,
                               std::atomic<size_t>& done);
