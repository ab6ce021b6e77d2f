/*
 * Builds a package in a hidden sibling of the target directory and swaps it into place by renaming
 * once every check has passed. WritePackageDirectory drives the sequence: refuse an unsuitable
 * target, clear leftovers, build the records, write the sources beside them, verify, optionally
 * try the update, rename. Until the rename the unfinished directory belongs to two guards, one for
 * exceptions and one for interrupts. The process ID in each temporary name is what later lets
 * another run tell a dead build's leftovers from a live one's.
 */
#include "package_directory.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "content_checks.h"
#include "file_io.h"
#include "interrupt_cleanup.h"
#include "package_files.h"
#include "package_listing.h"
#include "package_sources.h"
#include "package_verify.h"
#include "tool_error.h"

namespace fs = std::filesystem;

namespace {

// Sibling appends the process ID to these and RemoveLeftovers parses it back, so both must keep
// the same form: process 4242 building out/pkg works in out/.pkg.partial-4242.
constexpr char kPartialSuffix[] = ".partial-";
constexpr char kOldSuffix[] = ".old-";

// Removes a directory it was given unless released: the package in the making.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(fs::path path) : path_(std::move(path)) {}
    ~TemporaryDirectory() {
        // The error_code overload keeps the destructor from throwing while another exception is
        // unwinding.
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
    // "out/pkg/" normalizes to a path with an empty last part; its parent is "out/pkg". Without
    // this step Sibling would get no name and place the temporary inside the target itself.
    if (!path.has_filename()) path = path.parent_path();
    return path;
}

// ".NAME.partial-PID": hidden beside the package it becomes.
fs::path Sibling(const fs::path& path, const char* suffix) {
    // Sharing the parent keeps the final step a plain rename of a neighbouring entry, and the
    // process ID keeps two builds running at once apart.
    return path.parent_path() / ("." + path.filename().string() + suffix + std::to_string(getpid()));
}

// Removes what an earlier build of `target` left when it was ended before it could clean
// up (a kill, a power cut): siblings of its temporary names whose process is gone.
void RemoveLeftovers(const fs::path& target) {
    std::error_code ec;
    for (const char* suffix : {kPartialSuffix, kOldSuffix}) {
        const std::string prefix = "." + target.filename().string() + suffix;
        for (const fs::directory_entry& entry : fs::directory_iterator(target.parent_path(), ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(prefix)) continue;
            const std::string pid = name.substr(prefix.size());
            // A name that merely starts like a temporary one, with anything but digits after the
            // suffix, is left alone.
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
            const long number = std::stol(pid);
            // Signal 0 delivers nothing and only asks whether the process exists. EPERM means that
            // it does but belongs to another user, so its directory is kept.
            const bool running = number > 0 && (kill(static_cast<pid_t>(number), 0) == 0 || errno == EPERM);
            if (!running) fs::remove_all(entry.path(), ec);
        }
    }
}

}  // namespace

void WritePackageSources(const Package& package, const fs::path& directory) {
    WriteFileText(directory / kPackageDataFile, PackageDataSource(package));
    WriteFileText(directory / kResourceScriptFile, RecordsResourceScript(package));
    WriteFileText(directory / kListingFile, PackageListing(package));
}

void CheckReplaceable(const fs::path& directory) {
    const fs::path path = NormalPath(directory);
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    if (!fs::is_directory(path, ec)) throw ToolError(path.string() + " exists and is not a directory");
    // A missing path and an empty directory both pass. A directory with content must hold both
    // generated sources, so a mistyped path to somebody's data is refused.
    const bool empty = fs::is_empty(path, ec);
    const bool package = fs::exists(path / kPackageDataFile, ec) && fs::exists(path / kResourceScriptFile, ec);
    if (!empty && !package) throw ToolError(path.string() + " exists and is not a package directory; not replacing it");
}

BuildReport WritePackageDirectory(const Manifest& manifest, const fs::path& directory, const BuildOptions& options) {
    const fs::path target = NormalPath(directory);
    CheckReplaceable(target);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw ToolError(target.parent_path().string() + ": " + ec.message());
    RemoveLeftovers(target);

    const fs::path temporary = Sibling(target, kPartialSuffix);
    // RemoveLeftovers skips a directory bearing this process's own ID, because that process is
    // running, so one left under a reused ID is removed here.
    fs::remove_all(temporary, ec);
    // Set before anything is created, so a failure between the two create_directory calls is
    // cleaned up too.
    TemporaryDirectory guard(temporary);
    const RemoveOnInterrupt interrupt(temporary);
    if (!fs::create_directory(temporary, ec) || !fs::create_directory(temporary / kRecordsDirectory, ec))
        throw ToolError(temporary.string() + ": " + ec.message());

    BuildReport report;
    report.warnings = CheckContents(manifest);
    if (options.warn)
        for (const std::string& warning : report.warnings) options.warn(warning);
    report.package = BuildPackage(manifest, temporary / kRecordsDirectory, options);
    report.installation = CheckInstallation(manifest, report.package);
    for (const std::string& warning : CheckShippedFiles(manifest, report.installation)) {
        if (options.warn) options.warn(warning);
        report.warnings.push_back(warning);
    }
    WritePackageSources(report.package, temporary);
    VerifyPackageFiles(report.package, temporary, options.progress);
    if (manifest.updatedTree) {
        // Lying inside the temporary directory, the trial's copy goes with it if the trial throws.
        // After a trial that returns it is deleted before the rename, so that it does not end up
        // in the package.
        const fs::path scratch = temporary / ".trial";
        report.trial = TryPackage(manifest, report.package, temporary, scratch, options.progress);
        fs::remove_all(scratch, ec);
    }

    CheckReplaceable(target);
    const fs::path previous = Sibling(target, kOldSuffix);
    const bool replacing = fs::exists(target, ec);
    // A directory cannot be renamed over one with content, so the old package steps aside first
    // and can be put back.
    if (replacing) {
        fs::remove_all(previous, ec);
        fs::rename(target, previous, ec);
        if (ec) throw ToolError(target.string() + ": cannot move the old package aside: " + ec.message());
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        // A separate code for the restoring rename, so that ec still holds the failure reported
        // below.
        std::error_code ignored;
        if (replacing) fs::rename(previous, target, ignored);
        throw ToolError(target.string() + ": " + ec.message());
    }
    // The temporary path names nothing any more, so the guard gives it up. The old package is
    // deleted only now that the new one is in place.
    guard.Release();
    if (replacing) fs::remove_all(previous, ec);
    return report;
}
