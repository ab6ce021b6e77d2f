// Writes a path as the two streams the updater reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "delta_encoder.h"
#include "path.h"

// The records and literals of `copies` (in output order, within the new file): the bytes
// between copies as literals, steps longer than kMaxStep bridged by empty records, copies
// longer than kMaxLength continued in further records, and a closing record at N unless
// the last copy ends there.
DeltaStreams WriteStreams(std::span<const uint8_t> target, const std::vector<Copy>& copies);

// WriteStreams one copy at a time, for a caller that weighs what the streams would hold
// with one copy or another: where the streams written so far end, as a value that can be
// kept and written from again.
struct StreamState {
    size_t outputEnd = 0;    // end of the last copy
    size_t recordStart = 0;  // record position of the last record
    int32_t lastBack = 0;    // back of the last record
};

// Appends to `out` the literal bytes between state.outputEnd and the copy, then the
// copy's records, and advances `state`. Copies come in output order.
void AppendCopy(std::span<const uint8_t> target, const Copy& copy, StreamState& state, DeltaStreams& out);

// Appends the end of the delta: literals to N, and a record at N unless the last copy ends
// there.
void AppendEnd(std::span<const uint8_t> target, StreamState& state, DeltaStreams& out);
