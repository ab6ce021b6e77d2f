// The package directory the Windows build compiles the updater from, written whole:
//
//   DIR/package_data.cpp   generated source (package_sources.h)
//   DIR/records.rc         generated resource script lines (package_sources.h)
//   DIR/records/<id>.rec   the EmbeddedRecords (engine/record_format.h)
//   DIR/package.json       the listing of what was built (package_listing.h)
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "package_contents.h"

inline constexpr char kPackageDataFile[] = "package_data.cpp";
inline constexpr char kResourceScriptFile[] = "records.rc";
inline constexpr char kRecordsDirectory[] = "records";
inline constexpr char kListingFile[] = "package.json";

// "records/<id>.rec": where a record's bytes are, relative to the package directory.
std::string RecordFilePath(uint32_t id);

// Writes the package directory's files into `directory` (which must exist).
void WritePackageFiles(const Package& package, const std::filesystem::path& directory);

// Writes, verifies and puts the package into place at `directory`: everything is made in
// a temporary sibling first and renamed into place only after it verified, so a failure
// leaves no partial package. An existing package directory is replaced; any other
// existing file or directory is refused.
void WritePackageDirectory(const Package& package, const std::filesystem::path& directory);

// Throws ToolError when `directory` exists and is not a package directory (checked
// before any work, and again before the replacement).
void CheckReplaceable(const std::filesystem::path& directory);
