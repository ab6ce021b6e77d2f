// The engine's view of a package (UpdatePackage, engine/package.h) together with the
// storage it points into: the one place that assembles it. The generated package_data.cpp
// is written from it (so the updater holds exactly these tables), the build's trial hands
// it to the engine, and the engine's tests make their packages with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fingerprint.h"
#include "package.h"

// What the view is made of. Texts are the bytes the updater uses (Windows-1251).
struct PackageTables {
    struct Record {
        uint32_t id;
        std::string directory;     // "" for the game directory, parts joined by '\\'
        FileFingerprint contents;  // of the file it installs (size and CRC-32 are kept)
    };
    std::string targetName;                 // the one row of TargetFileTable
    FileFingerprint before{};               // the installed target
    FileFingerprint after{};                // the new target
    std::vector<Record> records;            // RecordIdList order
    std::vector<std::string> folders;       // created before the records, parents first
    std::vector<std::string> droppedFiles;  // removed after the records
    std::string readmeName;
    std::string versionFrom;
    std::string versionTo;
};

class PackageView {
public:
    explicit PackageView(PackageTables tables);
    PackageView(const PackageView&) = delete;
    PackageView& operator=(const PackageView&) = delete;

    const UpdatePackage& Get() const { return package_; }
    const PackageTables& Tables() const { return tables_; }

private:
    PackageTables tables_;
    const char* targetNames_[1];
    uint32_t checksumsAfter_[1], checksumsBefore_[1];
    uint32_t sizesAfter_[1], sizesBefore_[1];
    uint32_t crcsAfter_[1], crcsBefore_[1];
    std::vector<RecordEntry> records_;
    std::vector<const char*> folders_;
    std::vector<const char*> droppedFiles_;
    UpdatePackage package_{};
};
