// A bounded reader over bytes that came from outside the program: an embedded record,
// a delta stream, a file read into memory. Every read either succeeds whole and advances
// the position, or fails and leaves the position where it was. Range checks are written
// as subtractions so that no length from the data can overflow them.
#pragma once

#include <cstddef>
#include <cstdint>

// A non-owning view of bytes.
struct ByteSpan {
    const uint8_t* data;
    size_t size;
};

// The bytes of a contiguous container of bytes (std::vector<uint8_t>, std::string...).
template <typename Bytes>
ByteSpan SpanOf(const Bytes& bytes) {
    return ByteSpan{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

struct ByteReader {
    const uint8_t* data;  // first byte of the bytes being read
    size_t size;          // how many bytes there are
    size_t position;      // offset of the next byte to read, 0..size
};

ByteReader MakeByteReader(ByteSpan bytes);

// Bytes left between the position and the end.
size_t BytesLeft(const ByteReader* reader);

// Little-endian unsigned reads.
bool ReadU16(ByteReader* reader, uint16_t* value);
bool ReadU32(ByteReader* reader, uint32_t* value);

// The next `count` bytes as a span of the same memory.
bool ReadSpan(ByteReader* reader, size_t count, ByteSpan* span);

// A line of text: on success `line` holds the bytes before the next '\n' (which is consumed
// but not counted). Fails when no '\n' follows within the bytes left: a line cut short.
bool ReadLine(ByteReader* reader, ByteSpan* line);

// A NUL-terminated text: on success `text` holds the bytes before the NUL (the NUL is
// consumed but not counted). Fails when no NUL follows within the bytes left.
bool ReadTerminatedText(ByteReader* reader, ByteSpan* text);
