/*
 * Decodes little-endian integers, spans and delimited text from borrowed memory by moving one
 * position forward. The reads test BytesLeft before they advance, which keeps position at or below
 * size, so the subtraction in BytesLeft cannot wrap. Spans handed out point into the source bytes
 * and are valid only while those are.
 */
#include "byte_reader.h"

#include <cstring>

ByteReader MakeByteReader(ByteSpan bytes) { return ByteReader{bytes.data, bytes.size, 0}; }

size_t BytesLeft(const ByteReader* reader) { return reader->size - reader->position; }

bool ReadU16(ByteReader* reader, uint16_t* value) {
    if (BytesLeft(reader) < 2) return false;
    const uint8_t* p = reader->data + reader->position;
    *value = static_cast<uint16_t>(p[0] | (p[1] << 8));
    reader->position += 2;
    return true;
}

bool ReadU32(ByteReader* reader, uint32_t* value) {
    if (BytesLeft(reader) < 4) return false;
    // Each byte is widened before its shift, so a top byte of 0x80 or more never reaches the sign
    // bit of an int.
    const uint8_t* p = reader->data + reader->position;
    *value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
             (static_cast<uint32_t>(p[3]) << 24);
    reader->position += 4;
    return true;
}

bool ReadSpan(ByteReader* reader, size_t count, ByteSpan* span) {
    if (count > BytesLeft(reader)) return false;
    span->data = reader->data + reader->position;
    span->size = count;
    reader->position += count;
    return true;
}

namespace {

// The bytes up to `end` (consumed with it), when `end` occurs within the bytes left.
bool ReadUpTo(ByteReader* reader, uint8_t end, ByteSpan* text) {
    const uint8_t* start = reader->data + reader->position;
    // With nothing left the search is skipped, since data may be null for an empty span.
    const void* found = BytesLeft(reader) ? std::memchr(start, end, BytesLeft(reader)) : nullptr;
    if (found == nullptr) return false;
    text->data = start;
    text->size = static_cast<size_t>(static_cast<const uint8_t*>(found) - start);
    // The extra 1 steps over the delimiter: "ab\n" yields size 2 and advances 3.
    reader->position += text->size + 1;
    return true;
}

}  // namespace

bool ReadLine(ByteReader* reader, ByteSpan* line) { return ReadUpTo(reader, '\n', line); }

bool ReadTerminatedText(ByteReader* reader, ByteSpan* text) { return ReadUpTo(reader, 0, text); }
