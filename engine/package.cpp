/*
 * Measures directory depth and gathers one row of the target table's parallel arrays into a
 * fingerprint; `row` must be below targetCount.
 */
#include "package.h"

uint32_t DirectoryDepth(const char* directory) {
    if (directory[0] == '\0') return 0;
    // There is one part more than separators: "DB\monarchs" has one and gives 2.
    uint32_t parts = 1;
    for (const char* c = directory; *c != '\0'; ++c)
        if (*c == '\\') ++parts;
    return parts;
}

FileFingerprint TargetBefore(const UpdatePackage& package, size_t row) {
    return FileFingerprint{package.sizesBefore[row], package.checksumsBefore[row], package.crcsBefore[row]};
}

FileFingerprint TargetAfter(const UpdatePackage& package, size_t row) {
    return FileFingerprint{package.sizesAfter[row], package.checksumsAfter[row], package.crcsAfter[row]};
}
