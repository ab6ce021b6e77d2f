// What a package holds once it is built: the targets, the delta's form and figures, and
// every record with what it installs. Record files are written as they are packed; the
// package keeps their figures, not their bytes, so memory does not grow with the data.
//
// The first records are the two delta streams, then the readme, then the data files in
// the manifest's order. When the old and new target differ in size the delta cannot
// rebuild one from the other (it keeps the size); the package then carries the new target
// whole, as its last record, installed into the game directory, and a delta of moves with
// back 0 that leaves that file as it is. Backup, verification and restore work unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fingerprint.h"
#include "package_view.h"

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
    std::filesystem::path source;  // the file it installs; empty for the delta streams
    int line = 0;                  // the manifest line that names it; 0 for the delta streams
    FileFingerprint contents{};    // of the file it installs, as it was packed
    uint64_t packedSize = 0;       // bytes of its EmbeddedRecord
};

struct Package {
    std::string manifestName;        // the manifest's file name, for the generated comment
    std::string targetName;          // Windows-1251
    std::vector<uint8_t> oldTarget;  // both versions in memory: the delta needs them
    std::vector<uint8_t> newTarget;
    FileFingerprint before{};  // of the installed target
    FileFingerprint after{};   // of the new target
    TargetForm form = TargetForm::kDelta;
    std::string formReason;                 // one sentence for the summary
    size_t moveCount = 0;                   // MoveRecords in the move stream
    size_t literalCount = 0;                // bytes of the literal stream
    std::vector<PackageRecord> records;     // RecordIdList order
    std::vector<std::string> folders;       // Windows-1251, created before the records, parents first
    std::vector<std::string> droppedFiles;  // Windows-1251, files of the installed game removed
    std::string readmeName;                 // Windows-1251
    std::string versionFrom;
    std::string versionTo;
};

// The record that installs `name` into `directory`, or null.
const PackageRecord* FindRecord(const Package& package, const std::string& directory, const std::string& name);

// "DB\\monarchs\\Летопись.txt" (UTF-8): where a record's file goes, relative to the game
// directory, for messages and the summary.
std::string RecordDestination(const PackageRecord& record);

// The tables of the engine's view of the package (package_view.h).
PackageTables EngineTables(const Package& package);
