// Deflate's length and distance codes (RFC 1951, 3.2.5): each match length and distance
// is sent as a symbol and extra bits.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kMinMatch = 3, kMaxMatch = 258;  // the lengths a match can have
constexpr size_t kMaxDistance = 32768;            // the farthest a match reaches back

inline constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The code (0 to 28, sent as symbol 257 + code) of a match length of 3 to 258.
constexpr size_t LengthCode(size_t length) {
    size_t code = 0;
    while (code + 1 < 29 && kLengthBase[code + 1] <= length) ++code;
    return code;
}

// The code (0 to 29) of a distance of 1 to 32,768.
constexpr size_t DistanceCode(size_t distance) {
    if (distance <= 4) return distance - 1;
    const size_t x = distance - 1;
    const size_t bit = static_cast<size_t>(63 - __builtin_clzll(x));  // highest set bit, 2 or more
    return 2 * bit + ((x >> (bit - 1)) & 1);
}
