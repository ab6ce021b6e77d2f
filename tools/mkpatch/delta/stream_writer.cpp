#include "stream_writer.h"

#include <algorithm>

namespace {

// Turns the copies of a path, in output order, into records and literals.
class StreamWriter {
public:
    explicit StreamWriter(std::span<const uint8_t> target) : target_(target) {}

    void Add(size_t position, int32_t back, size_t length) {
        streams_.literals.insert(streams_.literals.end(), target_.begin() + outputEnd_, target_.begin() + position);
        Bridge(position);
        while (length > 0) {
            const size_t piece = std::min(length, kMaxLength);
            Record(position - recordStart_, back, piece);
            recordStart_ = position;
            lastBack_ = back;
            position += piece;
            length -= piece;
        }
        outputEnd_ = position;
    }

    // Ends the delta: literals to N, and a record at N unless the last copy ends there.
    DeltaStreams Finish() {
        const size_t n = target_.size();
        if (outputEnd_ < n) {
            streams_.literals.insert(streams_.literals.end(), target_.begin() + outputEnd_, target_.end());
            Bridge(n);
            Record(n - recordStart_, SafeBack(n), 0);
        }
        return std::move(streams_);
    }

private:
    // Empty records every kMaxStep bytes until `position` is within one step.
    void Bridge(size_t position) {
        while (position - recordStart_ > kMaxStep) {
            recordStart_ += kMaxStep;
            Record(kMaxStep, SafeBack(recordStart_), 0);
        }
    }

    // The previous back when its source offset at `position` lies within 0..N, else 0:
    // an empty copy's source range must lie in the file as well.
    int32_t SafeBack(size_t position) {
        const int64_t source = static_cast<int64_t>(position) - lastBack_;
        if (source < 0 || static_cast<size_t>(source) > target_.size()) lastBack_ = 0;
        return lastBack_;
    }

    void Record(size_t step, int32_t back, size_t length) {
        uint8_t bytes[kMoveRecordSize];
        StoreMoveRecord(
            MoveRecord{static_cast<uint16_t>(step), static_cast<int16_t>(back), static_cast<uint16_t>(length)}, bytes);
        streams_.moves.insert(streams_.moves.end(), bytes, bytes + kMoveRecordSize);
    }

    std::span<const uint8_t> target_;
    DeltaStreams streams_;
    size_t outputEnd_ = 0;    // end of the last copy
    size_t recordStart_ = 0;  // record position of the last record
    int32_t lastBack_ = 0;
};

}  // namespace

DeltaStreams WriteStreams(std::span<const uint8_t> target, const std::vector<Copy>& copies) {
    StreamWriter writer(target);
    for (const Copy& copy : copies) writer.Add(copy.position, copy.back, copy.length);
    return writer.Finish();
}
