/*
 * Rebuilds a new image, as long as the old one, from two streams: moves place runs copied out of
 * the old image, and literals fill the gaps between them. RebuildImage does this in memory; the
 * stream and file functions around it load the inputs whole, hand the finished buffer upward and
 * write it out. A failure at any level comes back as false, after the buffers and files taken on
 * the way are released.
 */
#include "delta.h"

#include <cstdlib>
#include <cstring>

#include "file_bytes.h"

bool ReadMoveRecord(ByteReader* moves, MoveRecord* record) {
    // One check covers all three fields, which is why the results of the reads below are ignored.
    if (BytesLeft(moves) < kMoveRecordSize) return false;
    uint16_t step, back, length;
    ReadU16(moves, &step);
    ReadU16(moves, &back);
    ReadU16(moves, &length);
    record->step = step;
    // The stored 16 bits are two's complement: 0xFFFE becomes -2, which puts the source 2 bytes
    // after the destination.
    record->back = static_cast<int16_t>(back);
    record->length = length;
    return true;
}

void StoreMoveRecord(const MoveRecord& record, uint8_t bytes[kMoveRecordSize]) {
    const uint16_t back = static_cast<uint16_t>(record.back);
    bytes[0] = static_cast<uint8_t>(record.step);
    bytes[1] = static_cast<uint8_t>(record.step >> 8);
    bytes[2] = static_cast<uint8_t>(back);
    bytes[3] = static_cast<uint8_t>(back >> 8);
    bytes[4] = static_cast<uint8_t>(record.length);
    bytes[5] = static_cast<uint8_t>(record.length >> 8);
}

// True when [start, start + length) lies within 0..size. Written so nothing overflows.
static bool RangeInside(int64_t start, size_t length, size_t size) {
    if (start < 0) return false;
    const uint64_t begin = static_cast<uint64_t>(start);
    // The first test must come first, or size - begin could wrap. With size 10 and start 8, length
    // 2 passes and 3 fails.
    return begin <= size && length <= size - begin;
}

// Example with n = 10 and a first record of step 4, back 1, length 6: four literals fill 0..3,
// then old bytes 3..8 land at 4..9. On false, newImage may be partly written and stats is
// untouched.
bool RebuildImage(ByteSpan oldImage, ByteSpan literals, ByteSpan moves, uint8_t* newImage, DeltaStats* stats) {
    const size_t n = oldImage.size;
    if (n) std::memset(newImage, 0, n);
    ByteReader moveReader = MakeByteReader(moves);
    DeltaStats counts = {0, 0, false, 0, false};

    size_t output = 0;           // next output byte
    int64_t recordPosition = 0;  // running sum of the steps; wide, so it cannot wrap
    int64_t source = 0;          // source offset of the record in hand
    size_t length = 0;           // length of the record in hand
    bool inHand = false;

    while (output < n) {
        if (!inHand) {  // take the next record
            MoveRecord record;
            if (!ReadMoveRecord(&moveReader, &record)) return false;  // ran out short of N
            ++counts.recordsRead;
            recordPosition += record.step;
            source = recordPosition - record.back;
            length = record.length;
            inHand = true;
        }
        // Literals after the last copy need a record too, positioned at n or beyond; the loop then
        // ends before that record's copy is checked.
        if (static_cast<int64_t>(output) < recordPosition) {  // a literal byte
            if (counts.literalsRead < literals.size) {
                newImage[output] = literals.data[counts.literalsRead++];
            } else {
                counts.literalsShort = true;  // the byte stays 0
            }
            ++output;
            continue;
        }
        // The copy, checked against both images before a byte moves.
        if (!RangeInside(recordPosition, length, n) || !RangeInside(source, length, n)) return false;
        // A copy starting before output overwrites bytes already produced; it is carried out but
        // makes the result not well formed.
        if (recordPosition < static_cast<int64_t>(output)) ++counts.copiesBehind;
        std::memcpy(newImage + recordPosition, oldImage.data + source, length);
        output += length;
        inHand = false;
    }
    counts.wellFormed = counts.copiesBehind == 0 && !counts.literalsShort && counts.literalsRead == literals.size;
    if (stats) *stats = counts;
    return true;
}

bool RebuildFromStreams(FILE* target, FILE* literals, FILE* moves, uint8_t** image, size_t* size) {
    uint8_t* oldImage = nullptr;
    uint8_t* literalBytes = nullptr;
    uint8_t* moveBytes = nullptr;
    uint8_t* newImage = nullptr;
    size_t n = 0, literalCount = 0, moveCount = 0;
    // The chain stops at the first failure, leaving later pointers null, which free accepts. An
    // empty image still asks for 1 byte, because malloc(0) may return null and would look like a
    // failure.
    const bool rebuilt = ReadWholeStream(target, &oldImage, &n) &&
                         ReadWholeStream(literals, &literalBytes, &literalCount) &&
                         ReadWholeStream(moves, &moveBytes, &moveCount) &&
                         (newImage = static_cast<uint8_t*>(std::malloc(n ? n : 1))) != nullptr &&
                         RebuildImage(ByteSpan{oldImage, n}, ByteSpan{literalBytes, literalCount},
                                      ByteSpan{moveBytes, moveCount}, newImage, nullptr);
    std::free(moveBytes);
    std::free(literalBytes);
    std::free(oldImage);
    // Ownership passes to the caller only on success, to be released with free; otherwise image
    // and size stay unchanged.
    if (!rebuilt) {
        std::free(newImage);
        return false;
    }
    *image = newImage;
    *size = n;
    return true;
}

bool RebuildFromFiles(const char* targetName, const char* literalsName, const char* movesName, uint8_t** image,
                      size_t* size) {
    FILE* streams[3] = {std::fopen(targetName, "rb"), std::fopen(literalsName, "rb"), std::fopen(movesName, "rb")};
    const bool rebuilt =
        streams[0] && streams[1] && streams[2] && RebuildFromStreams(streams[0], streams[1], streams[2], image, size);
    // All three opens were attempted, so whichever succeeded are closed here, even when another
    // failed.
    for (FILE* stream : streams)
        if (stream) std::fclose(stream);
    return rebuilt;
}

bool ApplyDeltaFiles(const char* targetName, const char* literalsName, const char* movesName, const char* outputName) {
    uint8_t* image = nullptr;
    size_t size = 0;
    if (!RebuildFromFiles(targetName, literalsName, movesName, &image, &size)) return false;
    // The inputs are already read and closed here, so outputName may be the target itself.
    const bool written = WriteWholeFile(outputName, image, size);
    std::free(image);
    return written;
}
