// How large deflate makes a stream, for weighing the encoder's choices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// A quick estimate of the packed size of `contents` in bits, chunk by chunk as a record
// holds it: for weighing choices, not for shipping.
size_t EstimateDeflatedBits(std::span<const uint8_t> contents);
