// What a package holds once it is built, before it is written: the targets, the delta's
// form and figures, and every record with the file it installs.
//
// The first records are the two delta streams, then the readme, then the data files in
// the manifest's order. When the old and new target differ in size the delta cannot
// rebuild one from the other (it keeps the size); the package then carries the new target
// whole, as its last record, installed into the game directory, and a delta of moves with
// back 0 that leaves that file as it is. Backup, verification and restore work unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class TargetForm {
    kDelta,  // the delta rebuilds the new target from the installed one
    kWhole,  // the new target travels whole; the delta keeps it as it is
};

enum class RecordRole { kLiterals, kMoves, kReadme, kData, kWholeTarget };

// "literals", "moves", "readme", "data", "whole-target": the listing's names.
const char* RoleName(RecordRole role);

// What the record is, for the summary: "delta: literal stream", "readme"...
const char* RoleText(RecordRole role);

struct PackageRecord {
    uint32_t id = 0;
    std::string directory;  // Windows-1251; "" is the game directory
    std::string name;       // Windows-1251
    RecordRole role = RecordRole::kData;
    std::vector<uint8_t> contents;  // the file the record installs
    std::vector<uint8_t> record;    // its EmbeddedRecord
};

struct Package {
    std::string manifestName;  // the manifest's file name, for the generated comment
    std::string targetName;    // Windows-1251
    std::vector<uint8_t> oldTarget;
    std::vector<uint8_t> newTarget;
    uint32_t checksumBefore = 0;  // FileChecksum of the installed target
    uint32_t checksumAfter = 0;   // FileChecksum of the new target
    uint32_t crcBefore = 0;       // zlib's crc32 of the installed target
    uint32_t crcAfter = 0;        // zlib's crc32 of the new target
    TargetForm form = TargetForm::kDelta;
    std::string formReason;              // one sentence for the summary
    size_t moveCount = 0;                // MoveRecords in the move stream
    size_t literalCount = 0;             // bytes of the literal stream
    std::vector<PackageRecord> records;  // RecordIdList order
    std::string readmeName;              // Windows-1251
    std::string versionFrom;
    std::string versionTo;
};

// The record that installs `name` into `directory`, or null.
const PackageRecord* FindRecord(const Package& package, const std::string& directory, const std::string& name);

// "DB\\monarchs\\Летопись.txt" (UTF-8): where a record's file goes, relative to the game
// directory, for messages and the summary.
std::string RecordDestination(const PackageRecord& record);
