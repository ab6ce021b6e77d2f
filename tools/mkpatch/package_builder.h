// Builds the update package that a manifest describes, checks it with the updater's own
// code and writes the package directory the Windows build compiles the updater from:
//
//   DIR/package_data.cpp   the definition of kUpdatePackage (engine/package.h):
//                          TargetFileTable, RecordIdList, readme name, version labels
//   DIR/records.rc         resource script lines: one "BIN" resource per record
//   DIR/records/<id>.rec   the EmbeddedRecords (engine/record_format.h)
//
// The first records are the two delta streams, then the readme, then the data files in
// the manifest's order. When the old and new target differ in size the delta cannot
// rebuild one from the other (it keeps the size); the package then carries the new target
// whole, as its last record, installed into the game directory, and a delta of moves with
// back 0 that leaves that file as it is. Backup, verification and restore work unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "manifest.h"

enum class TargetForm {
    kDelta,  // the delta rebuilds the new target from the installed one
    kWhole,  // the new target travels whole; the delta keeps it as it is
};

struct PackageRecord {
    uint32_t id = 0;
    std::string directory;           // Windows-1251; "" is the game directory
    uint32_t depth = 0;
    std::string name;                // Windows-1251
    std::string role;                // what the record is, for the summary
    std::vector<uint8_t> contents;   // the file the record installs
    std::vector<uint8_t> record;     // its EmbeddedRecord
};

struct Package {
    std::string manifestName;        // the manifest's file name, for the generated comment
    std::string targetName;          // Windows-1251
    std::vector<uint8_t> oldTarget;
    std::vector<uint8_t> newTarget;
    uint32_t checksumBefore = 0;     // FileChecksum of the installed target
    uint32_t checksumAfter = 0;      // FileChecksum of the new target
    TargetForm form = TargetForm::kDelta;
    std::string formReason;          // one sentence for the summary
    size_t moveCount = 0;            // MoveRecords in the move stream
    size_t literalCount = 0;         // bytes of the literal stream
    std::vector<PackageRecord> records;  // RecordIdList order
    std::string readmeName;          // Windows-1251
    std::string versionFrom;
    std::string versionTo;
};

// Reads every source, makes the delta and packs the records. Throws CommandError for a
// source that cannot be read, old and new targets with the same bytes, or no identifier
// left for a whole target.
Package BuildPackage(const Manifest& manifest);

// The generated sources of the package directory.
std::string PackageDataSource(const Package& package);
std::string RecordsResourceScript(const Package& package);

// A C++ string literal holding `bytes` exactly, whatever charset the compiler assumes:
// printable ASCII as itself, '\\' and '"' escaped, every other byte as \xNN (the literal
// is split after such an escape when a hex digit follows).
std::string CStringLiteral(const std::string& bytes);

// Writes the package directory's files into `directory` (which must exist).
void WritePackageFiles(const Package& package, const std::filesystem::path& directory);

// Checks the files in `directory` with the engine's code: every record reads back and
// unpacks to its file; the delta streams, as unpacked, rebuild the new target from the
// installed one; the checksums are those of the targets. Throws CommandError naming the
// first fault.
void VerifyPackageFiles(const Package& package, const std::filesystem::path& directory);

// Writes, verifies and puts the package into place at `directory`: everything is made in
// a temporary sibling first and renamed into place only after it verified, so a failure
// leaves no partial package. An existing package directory is replaced; any other
// existing file or directory is refused.
void WritePackageDirectory(const Package& package, const std::filesystem::path& directory);

// Throws CommandError when `directory` exists and is not a package directory (checked
// before any work, and again before the replacement).
void CheckReplaceable(const std::filesystem::path& directory);
