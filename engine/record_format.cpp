#include "record_format.h"

#include <zlib.h>

RecordFault CheckRecordName(ByteSpan name) {
    if (name.size == 0) return kRecordNameEmpty;
    if (name.size > kMaxRecordNameLength) return kRecordNameTooLong;
    for (size_t i = 0; i < name.size; ++i) {
        const uint8_t c = name.data[i];
        if (c == '\\' || c == '/' || c == ':') return kRecordNameHasDirectory;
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
    header->chunksOffset = reader.position;
    return CheckRecordName(header->fileName);
}

RecordFault CheckRecordChunks(ByteSpan record, size_t chunksOffset, RecordProgress passed) {
    if (chunksOffset > record.size) return kRecordTruncated;
    ByteReader reader = MakeByteReader(record);
    reader.position = chunksOffset;
    for (;;) {
        uint32_t packedLength;
        if (!ReadU32(&reader, &packedLength)) return kRecordTruncated;
        if (packedLength == 0) return kRecordOk;
        ByteSpan packed;
        if (!ReadSpan(&reader, packedLength, &packed)) return kRecordChunkPastEnd;
        if (passed) passed(reader.position);
    }
}

RecordFault ReadRecord(ByteSpan record, RecordHeader* header, RecordProgress passed) {
    const RecordFault fault = ReadRecordHeader(record, header);
    return fault == kRecordOk ? CheckRecordChunks(record, header->chunksOffset, passed) : fault;
}

bool InflateChunk(ByteSpan packed, uint8_t* buffer, size_t* inflatedSize) {
    uLongf length = kRecordChunkSize;  // reset before every call: the chunk's upper bound
    if (uncompress(buffer, &length, packed.data, static_cast<uLong>(packed.size)) != Z_OK) return false;
    *inflatedSize = length;
    return true;
}

RecordFault UnpackRecordChunks(ByteSpan record, size_t chunksOffset, FILE* destination, uint8_t* buffer,
                               RecordProgress progress, FileFingerprint* written) {
    if (written) *written = EmptyFingerprint();
    ByteReader reader = MakeByteReader(record);
    reader.position = chunksOffset;
    for (;;) {
        uint32_t packedLength;
        if (!ReadU32(&reader, &packedLength)) return kRecordTruncated;
        if (packedLength == 0) {
            reader.position -= kChunkLengthFieldLength;  // the terminator is not consumed
            if (progress) progress(reader.position);
            return kRecordOk;
        }
        ByteSpan packed;
        if (!ReadSpan(&reader, packedLength, &packed)) return kRecordChunkPastEnd;
        size_t inflated;
        if (!InflateChunk(packed, buffer, &inflated)) return kRecordInflateFailed;
        if (std::fwrite(buffer, 1, inflated, destination) != inflated) return kRecordWriteFailed;
        if (written) AddToFingerprint(written, buffer, inflated);
        if (progress) progress(reader.position);
    }
}
