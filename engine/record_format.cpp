/*
 * Reads an embedded record in two stages: the header yields the name and the offset of the first
 * chunk, and a single walk from that offset hands each chunk to a visitor. The framing check and
 * the unpacking are both visitors, fed through an untyped context, so the same bounds tests guard
 * both. The first fault ends the walk and goes back to the caller unchanged.
 */
#include "record_format.h"

#include <zlib.h>

RecordFault CheckRecordName(ByteSpan name) {
    if (name.size == 0) return kRecordNameEmpty;
    if (name.size > kMaxRecordNameLength) return kRecordNameTooLong;
    for (size_t i = 0; i < name.size; ++i) {
        const uint8_t c = name.data[i];
        if (c == '\\' || c == '/' || c == ':') return kRecordNameHasDirectory;
        // The byte is unsigned, so Windows-1251 letters from 0x80 up pass.
        if (c < 0x20) return kRecordNameNotAllowed;
    }
    const bool dot = name.size == 1 && name.data[0] == '.';
    const bool dotDot = name.size == 2 && name.data[0] == '.' && name.data[1] == '.';
    if (dot || dotDot) return kRecordNameHasDirectory;
    return kRecordOk;
}

RecordFault ReadRecordHeader(ByteSpan record, RecordHeader* header) {
    ByteReader reader = MakeByteReader(record);
    if (!ReadU32(&reader, &header->totalSize)) return kRecordTruncated;
    if (!ReadTerminatedText(&reader, &header->fileName)) return kRecordNameUnterminated;
    // Set before the name is checked, so an empty name still leaves the header filled; a 5-byte
    // name gives offset 10.
    header->chunksOffset = reader.position;
    return CheckRecordName(header->fileName);
}

RecordFault WalkRecordChunks(ByteSpan record, size_t chunksOffset, ChunkVisitor visit, void* context,
                             size_t* terminator) {
    ByteReader reader = MakeByteReader(record);
    ByteSpan skipped;
    if (!ReadSpan(&reader, chunksOffset, &skipped)) return kRecordTruncated;
    for (;;) {
        // Kept before the length is read, so the terminator's offset leaves out its own 4 bytes.
        const size_t lengthField = reader.position;
        uint32_t packedLength;
        if (!ReadU32(&reader, &packedLength)) return kRecordTruncated;
        if (packedLength == 0) {
            if (terminator) *terminator = lengthField;  // the terminator itself is not consumed
            return kRecordOk;
        }
        ByteSpan packed;
        if (!ReadSpan(&reader, packedLength, &packed)) return kRecordChunkPastEnd;
        // The visitor gets the end of the packed data: a length field at 10 holding 100 gives 114.
        const RecordFault fault = visit(context, packed, reader.position);
        if (fault != kRecordOk) return fault;
    }
}

namespace {

void Tell(const RecordProgress& progress, size_t consumed) {
    if (progress.passed) progress.passed(progress.context, consumed);
}

RecordFault PassChunk(void* context, ByteSpan, size_t chunkEnd) {
    Tell(*static_cast<const RecordProgress*>(context), chunkEnd);
    return kRecordOk;
}

// What the unpacking carries from chunk to chunk.
struct Unpacking {
    FILE* destination;
    uint8_t* buffer;
    RecordProgress progress;
    FileFingerprint* written;
};

RecordFault UnpackChunk(void* context, ByteSpan packed, size_t chunkEnd) {
    Unpacking& unpacking = *static_cast<Unpacking*>(context);
    size_t inflated;
    if (!InflateChunk(packed, unpacking.buffer, &inflated)) return kRecordInflateFailed;
    // A full count means the stream took the bytes; buffered data can still fail at a later flush.
    if (std::fwrite(unpacking.buffer, 1, inflated, unpacking.destination) != inflated) return kRecordWriteFailed;
    if (unpacking.written) AddToFingerprint(unpacking.written, unpacking.buffer, inflated);
    Tell(unpacking.progress, chunkEnd);
    return kRecordOk;
}

}  // namespace

RecordFault CheckRecordChunks(ByteSpan record, size_t chunksOffset, RecordProgress progress) {
    return WalkRecordChunks(record, chunksOffset, PassChunk, &progress);
}

RecordFault ReadRecord(ByteSpan record, RecordHeader* header, RecordProgress progress) {
    const RecordFault fault = ReadRecordHeader(record, header);
    return fault == kRecordOk ? CheckRecordChunks(record, header->chunksOffset, progress) : fault;
}

bool InflateChunk(ByteSpan packed, uint8_t* buffer, size_t* inflatedSize) {
    // uncompress takes the capacity from this variable and overwrites it with the inflated size; a
    // chunk of 65,537 bytes fails rather than overrun the buffer.
    uLongf length = kRecordChunkSize;  // reset before every call: the chunk's upper bound
    if (uncompress(buffer, &length, packed.data, static_cast<uLong>(packed.size)) != Z_OK) return false;
    *inflatedSize = length;
    return true;
}

RecordFault UnpackRecordChunks(ByteSpan record, size_t chunksOffset, FILE* destination, uint8_t* buffer,
                               RecordProgress progress, FileFingerprint* written) {
    // Reset before the walk, so after a fault it covers only the chunks written in this call.
    if (written) *written = EmptyFingerprint();
    Unpacking unpacking{destination, buffer, progress, written};
    size_t terminator = 0;
    const RecordFault fault = WalkRecordChunks(record, chunksOffset, UnpackChunk, &unpacking, &terminator);
    // Without chunks this is the only report; otherwise it repeats the last chunk's end.
    if (fault == kRecordOk) Tell(progress, terminator);
    return fault;
}
