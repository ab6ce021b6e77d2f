// What the fuzz targets share: a check that stops the run with the broken expectation,
// and little-endian reads of the fuzz input written apart from the engine's own reader,
// so a fault of ByteReader cannot hide itself in the targets' expectations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken expectation is a finding: libFuzzer saves the input and reports the abort.
[[noreturn]] inline void FuzzCheckFailed(const char* target, const char* expectation, int line) {
    std::fprintf(stderr, "%s: expectation broken at line %d: %s\n", target, line, expectation);
    std::abort();
}

#define FUZZ_EXPECT(condition) ((condition) ? static_cast<void>(0) : FuzzCheckFailed(kFuzzTarget, #condition, __LINE__))

inline uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
