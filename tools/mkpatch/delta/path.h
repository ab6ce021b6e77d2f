// The encoder's result before it becomes streams: the copies of the cheapest path over the
// new file, in output order, and the limits of the move format they must respect.
#pragma once

#include <cstddef>
#include <cstdint>

#include "delta.h"

constexpr size_t kMaxStep = kMaxMoveField;  // step and length are 16-bit
constexpr size_t kMaxLength = kMaxMoveField;

// One copy of the chosen path: `length` bytes to `position` from position - back.
struct Copy {
    uint32_t position;
    int32_t back;
    uint32_t length;
};
