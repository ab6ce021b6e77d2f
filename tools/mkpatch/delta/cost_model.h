// What the encoder believes each field of the streams will cost once deflated, in bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "delta_encoder.h"

// Prices in bits of what deflate will make of each field. Literal bytes and the record
// fields are priced by their frequency in the previous pass's streams, then scaled so the
// totals match what deflate actually made of those streams. Each field has its own table
// although deflate codes all bytes with one Huffman code: deflate's matches within the
// move stream follow the fields, and one shared table measured 2 % larger.
struct CostModel {
    std::array<float, 256> literal;  // a literal byte after a copy or after a different byte
    float literalRepeat;             // a literal byte equal to the literal byte just before it
    std::array<float, 256> stepLow, stepHigh, lengthLow, lengthHigh, backLow, backHigh;
    float backSame;     // the record keeps the previous record's back
    float backChanged;  // price of saying "a new back", on top of its two bytes

    float Step(size_t step) const { return stepLow[step & 255] + stepHigh[step >> 8]; }
    float Length(size_t length) const { return lengthLow[length & 255] + lengthHigh[length >> 8]; }
    float Back(int32_t back, int32_t previous) const {
        if (back == previous) return backSame;
        const uint16_t b = static_cast<uint16_t>(back);
        return backChanged + backLow[b & 255] + backHigh[b >> 8];
    }
};

// The first pass's prices.
CostModel DefaultCosts();

// Measures a new model from the streams of a pass, of which deflate made `literalBits`
// and `moveBits`.
CostModel MeasureCosts(const DeltaStreams& streams, size_t literalBits, size_t moveBits);
