/*
 * Answers questions about a built Package for messages, the listing and the engine. Names stay in
 * Windows-1251 inside the package and become UTF-8 only in the text for display, while
 * EngineTables passes them on unconverted.
 */
#include "package_contents.h"

#include "package_files.h"
#include "text_encoding.h"

const char* RoleName(RecordRole role) {
    switch (role) {
        case RecordRole::kLiterals: return "literals";
        case RecordRole::kMoves: return "moves";
        case RecordRole::kReadme: return "readme";
        case RecordRole::kData: return "data";
        case RecordRole::kWholeTarget: return "whole-target";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "?";
}

const char* RoleText(RecordRole role) {
    switch (role) {
        case RecordRole::kLiterals: return "delta: literal stream";
        case RecordRole::kMoves: return "delta: move stream";
        case RecordRole::kReadme: return "readme";
        case RecordRole::kData: return "data";
        case RecordRole::kWholeTarget: return "whole new target";
    }
    return "?";
}

const PackageRecord* FindRecord(const Package& package, const std::string& directory, const std::string& name) {
    for (const PackageRecord& record : package.records)
        if (record.directory == directory && record.name == name) return &record;
    return nullptr;
}

std::string RecordDestination(const PackageRecord& record) {
    const std::string name = Cp1251ToUtf8(record.name);
    return record.directory.empty() ? name : Cp1251ToUtf8(record.directory) + "\\" + name;
}

std::string RecordFileName(uint32_t id) { return std::to_string(id) + ".rec"; }

std::string RecordFilePath(uint32_t id) { return std::string(kRecordsDirectory) + "/" + RecordFileName(id); }

// The initializers go by position and must follow the member order of PackageTables. The records
// start empty and are appended in package order.
PackageTables EngineTables(const Package& package) {
    PackageTables tables{package.targetName, package.before,       package.after,      {},
                         package.folders,    package.droppedFiles, package.readmeName, package.versionFrom,
                         package.versionTo};
    for (const PackageRecord& record : package.records)
        tables.records.push_back(PackageTables::Record{record.id, record.directory, record.contents});
    return tables;
}
