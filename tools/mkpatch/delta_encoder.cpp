// Placeholder encoder: copies equal bytes at the same offset (back 0) and ships the rest as
// literals. Correct, not small.
#include "delta_encoder.h"

#include <algorithm>

#include "delta.h"

DeltaStreams EncodeDelta(std::span<const uint8_t> oldFile, std::span<const uint8_t> newFile) {
    DeltaStreams out;
    const size_t n = newFile.size();
    size_t previousEnd = 0;  // end of the previous copy (or 0)
    size_t previousPosition = 0;
    size_t i = 0;
    auto emit = [&](size_t position, size_t length) {
        // Literals between the previous copy and this record position.
        out.literals.insert(out.literals.end(), newFile.begin() + previousEnd, newFile.begin() + position);
        size_t step = position - previousPosition;
        while (step > kMaxMoveField) {  // bridge long literal runs with empty records
            uint8_t bytes[kMoveRecordSize];
            StoreMoveRecord(MoveRecord{static_cast<uint16_t>(kMaxMoveField), 0, 0}, bytes);
            out.moves.insert(out.moves.end(), bytes, bytes + kMoveRecordSize);
            step -= kMaxMoveField;
        }
        uint8_t bytes[kMoveRecordSize];
        StoreMoveRecord(MoveRecord{static_cast<uint16_t>(step), 0, static_cast<uint16_t>(length)}, bytes);
        out.moves.insert(out.moves.end(), bytes, bytes + kMoveRecordSize);
        previousPosition = position;
        previousEnd = position + length;
    };
    while (i < n) {
        if (oldFile[i] != newFile[i]) {
            ++i;
            continue;
        }
        size_t length = 1;
        while (i + length < n && length < kMaxMoveField && oldFile[i + length] == newFile[i + length]) ++length;
        emit(i, length);
        i += length;
    }
    if (previousEnd < n || n == 0) {
        // End with a record at or beyond N so the literals fill the rest.
        if (n > 0) emit(n, 0);
    }
    return out;
}
