/*
 * Turns copies into move records and literal bytes in one forward sweep, with StreamState carrying
 * the position from call to call. AppendCopy and AppendEnd add the pending literals, bridge the
 * gap, then write their own records, so a step is measured from the record before it. AppendEnd
 * must follow the last copy.
 */
#include "stream_writer.h"

#include <algorithm>

namespace {

// The casts would silently drop high bits, so callers first cut step and length to 16 bits.
void Record(size_t step, int32_t back, size_t length, DeltaStreams& out) {
    uint8_t bytes[kMoveRecordSize];
    StoreMoveRecord(MoveRecord{static_cast<uint16_t>(step), static_cast<int16_t>(back), static_cast<uint16_t>(length)},
                    bytes);
    out.moves.insert(out.moves.end(), bytes, bytes + kMoveRecordSize);
}

// The previous back when its source offset at `position` lies within 0..N, else 0:
// an empty copy's source range must lie in the file as well.
int32_t SafeBack(size_t n, size_t position, StreamState& state) {
    const int64_t source = static_cast<int64_t>(position) - state.lastBack;
    // At position 100 a back of 300 gives source -200; the reset to 0 stays in the state.
    if (source < 0 || static_cast<size_t>(source) > n) state.lastBack = 0;
    return state.lastBack;
}

// Empty records every kMaxStep bytes until `position` is within one step.
void Bridge(size_t n, size_t position, StreamState& state, DeltaStreams& out) {
    // A gap of exactly kMaxStep needs no bridge; 2 * kMaxStep + 5 gets two empty records and
    // leaves 5.
    while (position - state.recordStart > kMaxStep) {
        state.recordStart += kMaxStep;
        Record(kMaxStep, SafeBack(n, state.recordStart, state), 0, out);
    }
}

}  // namespace

void AppendCopy(std::span<const uint8_t> target, const Copy& copy, StreamState& state, DeltaStreams& out) {
    size_t position = copy.position, length = copy.length;
    out.literals.insert(out.literals.end(), target.begin() + static_cast<std::ptrdiff_t>(state.outputEnd),
                        target.begin() + static_cast<std::ptrdiff_t>(position));
    Bridge(target.size(), position, state, out);
    while (length > 0) {
        const size_t piece = std::min(length, kMaxLength);
        Record(position - state.recordStart, copy.back, piece, out);
        // The piece's start, not its end: a copy of kMaxLength + 10 continues with step
        // kMaxLength, length 10.
        state.recordStart = position;
        state.lastBack = copy.back;
        position += piece;
        length -= piece;
    }
    state.outputEnd = position;
}

void AppendEnd(std::span<const uint8_t> target, StreamState& state, DeltaStreams& out) {
    const size_t n = target.size();
    if (state.outputEnd >= n) return;
    out.literals.insert(out.literals.end(), target.begin() + static_cast<std::ptrdiff_t>(state.outputEnd),
                        target.end());
    Bridge(n, n, state, out);
    Record(n - state.recordStart, SafeBack(n, n, state), 0, out);
    state.recordStart = n;
    state.outputEnd = n;
}

DeltaStreams WriteStreams(std::span<const uint8_t> target, const std::vector<Copy>& copies) {
    DeltaStreams streams;
    StreamState state;
    for (const Copy& copy : copies) AppendCopy(target, copy, state, streams);
    AppendEnd(target, state, streams);
    return streams;
}
