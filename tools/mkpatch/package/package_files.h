// The files of a package directory, which the Windows build compiles the updater from:
//
//   DIR/package_data.cpp   generated source (package_sources.h)
//   DIR/records.rc         generated resource script lines (package_sources.h)
//   DIR/records/<id>.rec   the EmbeddedRecords (engine/record_format.h)
//   DIR/package.json       the listing of what was built (package_listing.h)
#pragma once

#include <cstdint>
#include <string>

inline constexpr char kPackageDataFile[] = "package_data.cpp";
inline constexpr char kResourceScriptFile[] = "records.rc";
inline constexpr char kRecordsDirectory[] = "records";
inline constexpr char kListingFile[] = "package.json";

// "<id>.rec", the name of a record's file in kRecordsDirectory.
std::string RecordFileName(uint32_t id);

// "records/<id>.rec": where a record's bytes are, relative to the package directory.
std::string RecordFilePath(uint32_t id);
