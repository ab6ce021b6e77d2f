/*
 * Computes size, checksum and CRC-32 in one pass over bytes from memory, a stream or a file. Each
 * source goes through AddToFingerprint, which carries on from the running values, so a file can be
 * fed block by block in order. Stream results are stored only after a clean read.
 */
#include "fingerprint.h"

#include <zlib.h>

#include "checksum.h"

namespace {
constexpr size_t kFingerprintReadSize = 16384;
}

FileFingerprint EmptyFingerprint() { return FileFingerprint{0, 0, static_cast<uint32_t>(crc32(0L, Z_NULL, 0))}; }

void AddToFingerprint(FileFingerprint* fingerprint, const uint8_t* data, size_t size) {
    fingerprint->size += size;
    fingerprint->checksum = AddToChecksum(fingerprint->checksum, data, size);
    // crc32 takes its length as uInt: feed it in pieces that fit.
    while (size > 0) {
        // Narrowing a 4 GiB size straight to a 32-bit uInt would give 0; here it goes as four
        // pieces of 1 GiB.
        const uInt piece = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
        fingerprint->crc32 = static_cast<uint32_t>(crc32(fingerprint->crc32, data, piece));
        data += piece;
        size -= piece;
    }
}

FileFingerprint FingerprintBytes(ByteSpan bytes) {
    FileFingerprint fingerprint = EmptyFingerprint();
    AddToFingerprint(&fingerprint, bytes.data, bytes.size);
    return fingerprint;
}

bool SameFingerprint(const FileFingerprint& a, const FileFingerprint& b) {
    return a.size == b.size && a.checksum == b.checksum && a.crc32 == b.crc32;
}

bool FingerprintStream(FILE* file, FileFingerprint* fingerprint) {
    uint8_t block[kFingerprintReadSize];
    FileFingerprint sum = EmptyFingerprint();
    size_t count;
    while ((count = std::fread(block, 1, sizeof block, file)) > 0) AddToFingerprint(&sum, block, count);
    // fread returns 0 both at the end and on an error; only the error flag tells them apart.
    if (std::ferror(file)) return false;
    *fingerprint = sum;
    return true;
}

bool FingerprintFile(const char* fileName, FileFingerprint* fingerprint) {
    FILE* file = std::fopen(fileName, "rb");
    if (file == nullptr) return false;
    const bool read = FingerprintStream(file, fingerprint);
    std::fclose(file);
    return read;
}
