// The sources the Windows build compiles the updater from, generated from a package:
//
//   package_data.cpp   the definition of kUpdatePackage (engine/package.h):
//                      TargetFileTable, RecordIdList, readme name, version labels
//   records.rc         resource script lines: one "BIN" resource per record, in list
//                      order; the updater's own script includes it after its LANGUAGE
//                      statement, so the records take the language of every resource
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package_contents.h"

std::string PackageDataSource(const Package& package);
std::string RecordsResourceScript(const Package& package);

// A C++ string literal holding `bytes` exactly, whatever charset the compiler assumes:
// printable ASCII as itself, '\\' and '"' escaped, every other byte as \xNN (the literal
// is split after such an escape when a hex digit follows).
std::string CStringLiteral(const std::string& bytes);

// The identifiers of records.rc as RecordsResourceScript writes it, in order; throws
// ToolError naming `shown` and the line for any other line than a comment or "ID BIN
// "records/ID.rec"".
std::vector<uint32_t> ResourceScriptRecordIds(const std::string& script, const std::string& shown);
