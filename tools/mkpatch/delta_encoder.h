// Makes the two delta streams (layout in engine/delta.h) that turn `oldFile` into `newFile`
// of the same size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct DeltaStreams {
    std::vector<uint8_t> literals;  // "copy.dat"
    std::vector<uint8_t> moves;     // "move.dat": MoveRecords of 6 bytes
};

// Requires oldFile.size() == newFile.size(). The result obeys the four rules of a
// well-formed delta.
DeltaStreams EncodeDelta(std::span<const uint8_t> oldFile, std::span<const uint8_t> newFile);
