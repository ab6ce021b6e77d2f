// Writes a path as the two streams the updater reads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "delta_encoder.h"
#include "path.h"

// The records and literals of `copies` (in output order, within the new file): the bytes
// between copies as literals, steps longer than kMaxStep bridged by empty records, copies
// longer than kMaxLength continued in further records, and a closing record at N unless
// the last copy ends there.
DeltaStreams WriteStreams(std::span<const uint8_t> target, const std::vector<Copy>& copies);
