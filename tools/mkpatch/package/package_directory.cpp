#include "package_directory.h"

#include <unistd.h>

#include "file_io.h"
#include "package_listing.h"
#include "package_sources.h"
#include "package_verify.h"
#include "tool_error.h"

namespace fs = std::filesystem;

namespace {

// Removes a directory it was given unless released: the package in the making.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(fs::path path) : path_(std::move(path)) {}
    ~TemporaryDirectory() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    void Release() { path_.clear(); }

private:
    fs::path path_;
};

fs::path NormalPath(const fs::path& directory) {
    fs::path path = fs::absolute(directory).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();
    return path;
}

fs::path Sibling(const fs::path& path, const std::string& suffix) {
    return path.parent_path() / ("." + path.filename().string() + suffix + "-" + std::to_string(getpid()));
}

}  // namespace

std::string RecordFilePath(uint32_t id) { return std::string(kRecordsDirectory) + "/" + std::to_string(id) + ".rec"; }

void WritePackageFiles(const Package& package, const fs::path& directory) {
    const fs::path records = directory / kRecordsDirectory;
    std::error_code ec;
    fs::create_directory(records, ec);
    if (ec) throw ToolError(records.string() + ": " + ec.message());
    for (const PackageRecord& record : package.records)
        WriteFileBytes(directory / RecordFilePath(record.id), record.record);
    WriteFileText(directory / kPackageDataFile, PackageDataSource(package));
    WriteFileText(directory / kResourceScriptFile, RecordsResourceScript(package));
    WriteFileText(directory / kListingFile, PackageListing(package));
}

void CheckReplaceable(const fs::path& directory) {
    const fs::path path = NormalPath(directory);
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    if (!fs::is_directory(path, ec)) throw ToolError(path.string() + " exists and is not a directory");
    const bool empty = fs::is_empty(path, ec);
    const bool package = fs::exists(path / kPackageDataFile, ec) && fs::exists(path / kResourceScriptFile, ec);
    if (!empty && !package) throw ToolError(path.string() + " exists and is not a package directory; not replacing it");
}

void WritePackageDirectory(const Package& package, const fs::path& directory) {
    const fs::path target = NormalPath(directory);
    CheckReplaceable(target);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw ToolError(target.parent_path().string() + ": " + ec.message());

    const fs::path temporary = Sibling(target, ".partial");
    fs::remove_all(temporary, ec);
    TemporaryDirectory guard(temporary);
    if (!fs::create_directory(temporary, ec)) throw ToolError(temporary.string() + ": " + ec.message());
    WritePackageFiles(package, temporary);
    VerifyPackageFiles(package, temporary);

    CheckReplaceable(target);
    const fs::path previous = Sibling(target, ".old");
    const bool replacing = fs::exists(target, ec);
    if (replacing) {
        fs::remove_all(previous, ec);
        fs::rename(target, previous, ec);
        if (ec) throw ToolError(target.string() + ": cannot move the old package aside: " + ec.message());
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        if (replacing) fs::rename(previous, target, ignored);
        throw ToolError(target.string() + ": " + ec.message());
    }
    guard.Release();
    if (replacing) fs::remove_all(previous, ec);
}
