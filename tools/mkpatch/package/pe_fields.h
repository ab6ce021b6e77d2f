// Little-endian fields of a PE image, read through the bounded reader and written in place,
// for the image and its resource tree (pe_image.cpp, pe_resources.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "tool_error.h"

// "SHOWN: what", the one form of every refusal here.
[[noreturn]] inline void Fail(const std::string& shown, const std::string& what) {
    throw ToolError(shown + ": " + what);
}

inline uint64_t Align(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// A bounded reader at `offset` of `bytes`; false when the offset lies past them.
inline bool ReaderAt(ByteSpan bytes, size_t offset, ByteReader* reader) {
    if (offset > bytes.size) return false;
    *reader = MakeByteReader(ByteSpan{bytes.data + offset, bytes.size - offset});
    return true;
}

inline uint32_t U32At(ByteSpan bytes, size_t offset, const std::string& shown) {
    ByteReader reader;
    uint32_t value;
    if (!ReaderAt(bytes, offset, &reader) || !ReadU32(&reader, &value)) Fail(shown, "the image is cut short");
    return value;
}

inline uint16_t U16At(ByteSpan bytes, size_t offset, const std::string& shown) {
    ByteReader reader;
    uint16_t value;
    if (!ReaderAt(bytes, offset, &reader) || !ReadU16(&reader, &value)) Fail(shown, "the image is cut short");
    return value;
}

inline void PutU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// `value` as a 32-bit field; a refusal naming `what` when it passes 4 GiB.
inline uint32_t Checked32(uint64_t value, const std::string& what) {
    if (value > UINT32_MAX) throw ToolError(what + " would pass 4 GiB, more than a 32-bit image can hold");
    return static_cast<uint32_t>(value);
}
