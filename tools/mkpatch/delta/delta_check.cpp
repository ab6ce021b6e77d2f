/*
 * Rebuilds the image in memory and turns the first failed test into a message: malformed streams,
 * then wrong bytes, then unused input.
 */
#include "delta_check.h"

RebuiltImage RebuildWithEngine(std::span<const uint8_t> old, std::span<const uint8_t> literals,
                               std::span<const uint8_t> moves) {
    RebuiltImage image;
    image.bytes.resize(old.size());
    image.rebuilt = RebuildImage(SpanOf(old), SpanOf(literals), SpanOf(moves), image.bytes.data(), &image.stats);
    // A failed rebuild hands back no bytes, so a partial image can't be taken for a result.
    if (!image.rebuilt) image.bytes.clear();
    return image;
}

const char* DeltaProblem(std::span<const uint8_t> old, std::span<const uint8_t> expected, const DeltaStreams& delta) {
    const RebuiltImage image = RebuildWithEngine(old, delta.literals, delta.moves);
    if (!image.rebuilt) return "the delta is malformed: a move leaves the file or the moves end before the output does";
    // The four-iterator form compares lengths too, so an `expected` of another size is a mismatch,
    // not an overread.
    if (!std::equal(image.bytes.begin(), image.bytes.end(), expected.begin(), expected.end()))
        return "the delta does not rebuild the new file byte for byte";
    // With 6-byte records, 3 read from 24 bytes make 18, which exposes the unread one.
    if (!image.stats.wellFormed || image.stats.recordsRead * kMoveRecordSize != delta.moves.size())
        return "the delta carries literal bytes or records it never uses";
    return nullptr;
}
