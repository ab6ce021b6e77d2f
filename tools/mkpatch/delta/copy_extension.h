// Mends the seams between the segments that were parsed apart.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "path.h"

// Grows each copy over the literal bytes around it that its back also matches, and joins
// copies that then meet with the same back. A literal byte costs more than the step and
// length fields it changes, so this only gains; it mends what the seams between segments
// cut (no copy can start at the last byte before a seam, none can cross it).
std::vector<Copy> ExtendCopies(std::span<const uint8_t> old, std::span<const uint8_t> target, std::vector<Copy> copies);
