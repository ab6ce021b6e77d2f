// Checks a delta with the updater's own rebuild: the one round trip behind `mkpatch diff`,
// `mkpatch apply`, the build's verification and the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "delta.h"
#include "delta_encoder.h"

struct RebuiltImage {
    bool rebuilt = false;        // false: the delta is malformed for this old file
    std::vector<uint8_t> bytes;  // the new image, old.size() bytes, when rebuilt
    DeltaStats stats{};
};

// RebuildImage over `old` and the two streams.
RebuiltImage RebuildWithEngine(std::span<const uint8_t> old, std::span<const uint8_t> literals,
                               std::span<const uint8_t> moves);

// Why `delta` does not turn `old` into `expected` as a builder may ship it, or null when
// it does (null): it must rebuild byte for byte and follow the four rules (every record and every
// literal byte used, no copy behind the output position).
const char* DeltaProblem(std::span<const uint8_t> old, std::span<const uint8_t> expected, const DeltaStreams& delta);
