// The delta that rebuilds the game's executable in place: the new file, N bytes like the
// old one, is described front to back as literal runs and moves.
//
// Literal stream (kLiteralStreamName): raw bytes, consumed one by one in output order.
// Move stream (kMoveStreamName): MoveRecords of 6 bytes, no header, count or terminator.
//
//   offset  size  field   type             meaning
//   0       2     step    unsigned 16-bit  distance from the previous record position
//                                          (from 0 for the first record)
//   2       2     back    signed 16-bit    source offset in the old file =
//                                          record position - back
//   4       2     length  unsigned 16-bit  bytes copied
//
// The record position is the running sum of the steps; the copy lands there. A move reads
// only the old file. A well-formed delta for N bytes:
//   1. each step is at least the previous record's length (bytes between copies, and
//      before the first record position, are literals);
//   2. every copy's target and source ranges lie within 0..N;
//   3. the last copy ends exactly at N, or some record position lies at or beyond N;
//   4. the literal stream holds exactly the bytes rules 1 and 3 leave to literals.
//
// The rebuild follows the output position: while it is below the record position it takes
// a literal byte (0 once the literal stream is spent); otherwise it makes the copy at the
// record position and advances the output position by the length from where it stood.
// A record position before the output position (against rule 1) is honoured the same way.
// Breaking rule 2, or a move stream that runs out while the output is short of N with no
// record position at or beyond N, makes the delta malformed: nothing is produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "byte_reader.h"

// The streams' file names, in the game directory while the delta stage runs.
inline constexpr char kLiteralStreamName[] = "copy.dat";
inline constexpr char kMoveStreamName[] = "move.dat";

constexpr size_t kMoveRecordSize = 6;
constexpr int32_t kMaxBackBefore = 32767;  // largest positive back: source before the target
constexpr int32_t kMaxBackAfter = 32768;   // largest distance after: back = -32768
constexpr uint32_t kMaxMoveField = 65535;  // step and length are unsigned 16-bit

struct MoveRecord {
    uint16_t step;
    int16_t back;
    uint16_t length;
};

bool ReadMoveRecord(ByteReader* moves, MoveRecord* record);
void StoreMoveRecord(const MoveRecord& record, uint8_t bytes[kMoveRecordSize]);

struct DeltaStats {
    size_t recordsRead;   // move records taken from the stream
    size_t literalsRead;  // literal bytes taken from the stream
    bool literalsShort;   // the literal stream ran out before the output was complete
    size_t copiesBehind;  // copies made at a record position before the output position
    bool wellFormed;      // all four rules held: no copy behind, every literal used exactly
};

// Rebuilds the new image from the old one. `newImage` has room for oldImage.size bytes;
// it is zeroed first. Returns false for a malformed delta; `newImage` is then not to be
// used. `stats` may be null.
bool RebuildImage(ByteSpan oldImage, ByteSpan literals, ByteSpan moves, uint8_t* newImage, DeltaStats* stats);

// Rebuilds the new image from three open streams, each read whole from its start: the
// installed target, the literal stream and the move stream, into a block taken with malloc
// (`*size` bytes, the target's size; at least one byte is allocated), which the caller
// frees. False, with nothing allocated, when a stream cannot be read or the delta is
// malformed. Nothing is written and no stream is closed: the caller decides where the image
// goes and owns the streams.
bool RebuildFromStreams(FILE* target, FILE* literals, FILE* moves, uint8_t** image, size_t* size);

// The same from three files named relative to the current directory.
bool RebuildFromFiles(const char* targetName, const char* literalsName, const char* movesName, uint8_t** image,
                      size_t* size);

// The same, written to `outputName` (another file than `targetName`). False, leaving no
// output, when a file cannot be read, the delta is malformed or the output cannot be
// written whole.
bool ApplyDeltaFiles(const char* targetName, const char* literalsName, const char* movesName, const char* outputName);
