// What a target file is known by: its size, the update's checksum and zlib's CRC-32 of its
// bytes. The checksum alone is a byte sum, which two swapped or offsetting bytes leave as
// it is; the CRC-32 and the size catch what it misses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "byte_reader.h"

struct FileFingerprint {
    uint64_t size;      // bytes
    uint32_t checksum;  // FileChecksum of the bytes
    uint32_t crc32;     // zlib's crc32 of the bytes
};

// The fingerprint of no bytes; AddToFingerprint adds bytes in file order.
FileFingerprint EmptyFingerprint();
void AddToFingerprint(FileFingerprint* fingerprint, const uint8_t* data, size_t size);

// The fingerprint of bytes in memory.
FileFingerprint FingerprintBytes(ByteSpan bytes);

// All three must agree.
bool SameFingerprint(const FileFingerprint& a, const FileFingerprint& b);

// The fingerprint of the rest of an open stream, read to its end. False on a read error.
bool FingerprintStream(FILE* file, FileFingerprint* fingerprint);

// The fingerprint of a whole file, named relative to the current directory. False when
// it cannot be opened or read; `fingerprint` is then untouched.
bool FingerprintFile(const char* fileName, FileFingerprint* fingerprint);
