/*
 * Fingerprints files opened through the platform and compares them with expected values; one that
 * cannot be opened or read counts as no match.
 */
#include "game_files.h"

#include <cstdio>

#include "platform.h"

bool FingerprintGameFile(const char* path, FileFingerprint* fingerprint) {
    FILE* file = PlatformOpenFile(path, false);
    if (file == nullptr) return false;
    const bool read = FingerprintStream(file, fingerprint);
    std::fclose(file);
    return read;
}

bool GameFileIs(const char* path, const FileFingerprint& expected) {
    FileFingerprint found;
    return FingerprintGameFile(path, &found) && SameFingerprint(found, expected);
}

bool GameFileHolds(const char* path, const RecordEntry& record) {
    FileFingerprint found;
    // The byte checksum is computed too but plays no part here.
    return FingerprintGameFile(path, &found) && found.size == record.size && found.crc32 == record.crc32;
}
