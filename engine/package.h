// What one update installs: fixed when the updater is built. The package builder
// (mkpatch build) generates the definition of kUpdatePackage as package_data.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fingerprint.h"

// The directory in the game directory that holds the backup of every target file; the
// package installs nothing into it.
inline constexpr char kBackupDirectory[] = "OldVersion";

// Records are "BIN" resources with integer names, which have 16 bits.
constexpr uint32_t kMaxRecordId = 0xFFFF;

// One entry of RecordIdList: a "BIN" resource, the directory its file goes into, and what
// that file holds once installed (a later run tells the package's own file by it).
struct RecordEntry {
    uint32_t id;            // integer resource identifier, 1..kMaxRecordId
    const char* directory;  // "" for the game directory, else a relative path such as "DB"
                            // or "DB\\monarchs", entered with one call
    uint32_t size;          // bytes of the installed file
    uint32_t crc32;         // zlib's crc32 of them
};

// How many ".." lead back to the game directory from `directory`: its parts, separated
// by '\\' (0 for "").
uint32_t DirectoryDepth(const char* directory);

struct UpdatePackage {
    // TargetFileTable, as parallel arrays: the files the update verifies, backs up and
    // restores. The first row is the file the delta rebuilds. Each version of a target is
    // known by its checksum, its size and its CRC-32 together.
    size_t targetCount;
    const char* const* targetNames;
    const uint32_t* checksumsAfter;   // FileChecksum of the new version
    const uint32_t* checksumsBefore;  // FileChecksum of the installed version
    const uint32_t* sizesAfter;       // bytes
    const uint32_t* sizesBefore;
    const uint32_t* crcsAfter;  // zlib's crc32
    const uint32_t* crcsBefore;

    // RecordIdList, in install order: the two delta streams first, then the readme.
    size_t recordCount;
    const RecordEntry* records;

    // Folders the update creates before the record stage, each after its parent; and files of
    // the installed version it removes after the record stage. Paths relative to the game
    // directory, parts separated by '\\'. Both may be empty (count 0, null).
    size_t folderCount;
    const char* const* folders;
    size_t droppedCount;
    const char* const* droppedFiles;

    const char* readmeName;   // opened with Notepad after a successful update
    const char* versionFrom;  // version labels for the confirmation text
    const char* versionTo;
};

// The fingerprints of row `row` of the target table: the installed and the new version.
FileFingerprint TargetBefore(const UpdatePackage& package, size_t row);
FileFingerprint TargetAfter(const UpdatePackage& package, size_t row);

// The package this updater was built with (generated).
extern const UpdatePackage kUpdatePackage;
