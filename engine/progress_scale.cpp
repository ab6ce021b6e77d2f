/*
 * Scales byte counts with one right shift, so the range and its positions agree only when both use
 * the same shift.
 */
#include "progress_scale.h"

uint32_t ProgressShift(uint64_t total) {
    if ((total >> kKiBShift) <= 0xFFFF) return kKiBShift;
    // 100 MiB is 400 steps at shift 18, so the loop stops at 19 with 200.
    uint32_t shift = kKiBShift;
    while ((total >> shift) > kLargeRangeSteps) ++shift;
    return shift;
}

uint16_t ProgressRange(uint64_t total, uint32_t shift) { return static_cast<uint16_t>(total >> shift); }

int32_t ProgressPosition(uint64_t done, uint32_t shift) { return static_cast<int32_t>(done >> shift); }
