/*
 * Builds the sibling names a replacement needs and checks that a freshly written stream reads back
 * as intended. Both path builders measure before copying, so a name that does not fit is refused,
 * never truncated. Both commit functions share one helper and differ in how much of the
 * fingerprint they compare.
 */
#include "file_replacement.h"

#include <cstring>

#include "platform.h"

bool PathWithSuffix(const char* path, const char* suffix, char* out) {
    const size_t pathLength = std::strlen(path), suffixLength = std::strlen(suffix);
    // The >= keeps a byte for the NUL: 511 characters fit in 512 bytes, 512 do not.
    if (pathLength + suffixLength >= kRelativePathSize) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, path, pathLength);
    std::memcpy(out + pathLength, suffix, suffixLength + 1);
    return true;
}

bool JoinPath(const char* directory, const char* name, char* out) {
    // No separator here: a leading backslash would name the drive's root instead.
    if (directory[0] == '\0') return PathWithSuffix(name, "", out);
    const size_t directoryLength = std::strlen(directory), nameLength = std::strlen(name);
    if (directoryLength + 1 + nameLength >= kRelativePathSize) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, directory, directoryLength);
    out[directoryLength] = '\\';
    std::memcpy(out + directoryLength + 1, name, nameLength + 1);
    return true;
}

namespace {

// Flushed, on the disk, and read back from the start into `found`.
bool CommitAndReadBack(FILE* file, FileFingerprint* found) {
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    // Without the rewind, reading would start where writing ended and miss the contents.
    return flushed && PlatformCommitFile(file) && std::fseek(file, 0, SEEK_SET) == 0 && FingerprintStream(file, found);
}

}  // namespace

bool CommitWrittenFile(FILE* file, const FileFingerprint& expected) {
    FileFingerprint found;
    return CommitAndReadBack(file, &found) && SameFingerprint(found, expected);
}

bool CommitWrittenRecord(FILE* file, uint32_t size, uint32_t crc32) {
    FileFingerprint found;
    return CommitAndReadBack(file, &found) && found.size == size && found.crc32 == crc32;
}
