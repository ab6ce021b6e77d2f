// What a delta's streams carry, for the builder's report: how many records and literal
// bytes, and how much information the records' fields hold (their order-0 entropy), to
// set against what deflate makes of them.
#pragma once

#include <cstddef>

#include "delta_encoder.h"

struct DeltaFieldStats {
    size_t records;
    size_t literalBytes;
    // Order-0 entropy in bits, summed over the records, of each field as the decoder
    // learns it: the literal run before the copy (step minus the previous length), the
    // copy's length, whether the back changes, and the new back when it does.
    double runBits, lengthBits, backChangeBits, newBackBits;

    double RecordBits() const { return runBits + lengthBits + backChangeBits + newBackBits; }
};

DeltaFieldStats MeasureDeltaFields(const DeltaStreams& delta);
