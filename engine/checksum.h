// The update's file checksum: every byte b adds b * 65,537 to an unsigned 32-bit sum that
// wraps modulo 2^32. It equals the plain byte sum times 65,537, so it does not depend on
// how the bytes are read. Weak by design: it is what the installed game is known by.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_reader.h"

constexpr uint32_t kChecksumMultiplier = 65537;

// Adds `size` bytes to a running checksum and returns the new value.
uint32_t AddToChecksum(uint32_t sum, const uint8_t* data, size_t size);

// Checksum of bytes in memory.
uint32_t BufferChecksum(ByteSpan bytes);

// Checksum of a whole file, named relative to the current directory.
// Returns false when the file cannot be opened or read; `checksum` is then untouched.
bool FileChecksum(const char* fileName, uint32_t* checksum);
