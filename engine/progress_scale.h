// How byte counts become the progress bar's range and positions. Below 64 MiB the bar counts
// whole KiB, a count whose maximum fits its 16 bits. From 64 MiB on the KiB count would
// not fit (it wraps, and the bar would stand full or jump); the bar then counts in a larger
// power of two of bytes, chosen so the range has between 128 and 256 steps: more than a
// person can tell apart on a segmented bar of this width (some 40 segments), and few
// enough that moving it costs nothing (each move waits for the dialog to repaint it).
#pragma once

#include <cstdint>

constexpr uint32_t kKiBShift = 10;          // 1,024 bytes: the bar's unit below 64 MiB
constexpr uint32_t kLargeRangeSteps = 256;  // at most this many steps from 64 MiB on

// The shift (bytes >> shift is one step) for a count of `total` bytes.
uint32_t ProgressShift(uint64_t total);

// The range's maximum for `total` bytes counted with `shift`.
uint16_t ProgressRange(uint64_t total, uint32_t shift);

// The position after `done` bytes counted with `shift`.
int32_t ProgressPosition(uint64_t done, uint32_t shift);
