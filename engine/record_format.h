// EmbeddedRecord: one file carried inside the updater's image as a "BIN" resource.
// Integers are unsigned 32-bit little-endian; fields follow one another without gaps.
//
//   offset   size          field         meaning
//   0        4             totalSize     byte count of the whole record (sets the progress
//                                        range only; it does not bound the walk)
//   4        n + 1         fileName      n bytes of Windows-1251 text and a NUL, 1 <= n <= 242;
//                                        a plain name without a directory part
//   n + 5    varies        chunks        RecordChunks, back to back
//   ...      4             terminator    the value 0
//
// RecordChunk:
//   0        4             packedLength  byte count of packedData, never 0 (0 is the terminator)
//   4        packedLength  packedData    one complete zlib stream (RFC 1950) that inflates to
//                                        at most 65,536 bytes
//
// The file's contents are the chunks' inflated bytes in record order. Writers make every
// chunk but the last inflate to exactly kRecordChunkSize bytes; readers rely only on the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "byte_reader.h"
#include "fingerprint.h"

constexpr size_t kRecordChunkSize = 65536;    // inflated bytes per chunk, at most
constexpr size_t kMaxRecordNameLength = 242;  // so "Модификация: %s" fits 256 bytes
constexpr size_t kRecordSizeFieldLength = 4;
constexpr size_t kChunkLengthFieldLength = 4;

enum RecordFault {
    kRecordOk = 0,
    kRecordTruncated,         // shorter than its size field, or no room for a chunk length
    kRecordNameUnterminated,  // no NUL after the name within the record
    kRecordNameEmpty,         // the name has no bytes (the header is otherwise read)
    kRecordNameTooLong,       // more than kMaxRecordNameLength bytes
    kRecordNameHasDirectory,  // '\\', '/', ':', "." or "..": would leave the destination
    kRecordNameNotAllowed,    // a control character, which no file name on Windows holds
    kRecordChunkPastEnd,      // a chunk's packed data runs past the end of the record
    kRecordInflateFailed,     // a chunk is not one zlib stream of at most 65,536 bytes
    kRecordWriteFailed,       // the destination did not take every byte
};

struct RecordHeader {
    uint32_t totalSize;   // the size field as stored
    ByteSpan fileName;    // the name's bytes, without the NUL
    size_t chunksOffset;  // offset of the first chunk length field (n + 5)
};

// Reads the size field and the name. On kRecordOk and on kRecordNameEmpty the header is
// filled; on any other fault its contents are unspecified.
RecordFault ReadRecordHeader(ByteSpan record, RecordHeader* header);

// kRecordOk when `name` is a plain file name the updater may create: 1 to
// kMaxRecordNameLength bytes, no directory separator, drive colon or control character,
// not "." or ".."; else the fault that stops it.
RecordFault CheckRecordName(ByteSpan name);

// Told as a walk over the chunks goes on, with the count of record bytes it has passed so far
// (the offset of the next length field), after each chunk; the unpacking tells it once more
// for the terminator (the progress bar's last position), the framing check does not.
// `passed` may be null: nobody is told.
struct RecordProgress {
    void (*passed)(void* context, size_t consumed);
    void* context;
};

// Walks the chunk framing from `chunksOffset` to the terminator, the one walk every reader
// of the chunks goes through: `visit` gets each chunk's packed bytes and the offset where the
// chunk ends, in record order, and may stop the walk with a fault of its own. kRecordOk once
// the terminator is reached (its offset in `terminator`, when not null): every chunk lies
// inside the record and the terminator follows the last one.
typedef RecordFault (*ChunkVisitor)(void* context, ByteSpan packed, size_t chunkEnd);
RecordFault WalkRecordChunks(ByteSpan record, size_t chunksOffset, ChunkVisitor visit, void* context,
                             size_t* terminator = nullptr);

// Checks the chunk framing from `chunksOffset` to the terminator without inflating.
// `progress` is told the end of each chunk it has read.
RecordFault CheckRecordChunks(ByteSpan record, size_t chunksOffset, RecordProgress progress = {});

// Both of the above, for readers that show nothing between them: kRecordOk when the name
// and the framing hold (an empty name is a fault here).
RecordFault ReadRecord(ByteSpan record, RecordHeader* header, RecordProgress progress = {});

// Inflates one chunk into `buffer` (kRecordChunkSize bytes) with one zlib `uncompress`.
// On success `inflatedSize` holds the byte count; false for anything but Z_OK.
bool InflateChunk(ByteSpan packed, uint8_t* buffer, size_t* inflatedSize);

// Writes the record's file contents to `destination`, chunk by chunk through `buffer`
// (kRecordChunkSize bytes). Expects framing already checked by CheckRecordChunks.
// On kRecordInflateFailed the destination holds the chunks before the bad one.
// `written`, when not null, receives the fingerprint of every byte handed to the stream.
RecordFault UnpackRecordChunks(ByteSpan record, size_t chunksOffset, FILE* destination, uint8_t* buffer,
                               RecordProgress progress = {}, FileFingerprint* written = nullptr);
