/*
 * Holds a built package against the installed tree and works out what it would do to each file
 * there. CheckInstallation first settles the target by its fingerprint, then takes the package's
 * records in order, finding folders with FindInTree and files with FindEntry. The first thing that
 * does not fit ends the check through FailAt, so a report comes back only when nothing was
 * refused.
 */
#include "installation.h"

#include <sys/stat.h>

#include "fingerprint.h"
#include "number_format.h"
#include "package.h"
#include "text_encoding.h"
#include "tool_error.h"
#include "windows_names.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void FailAt(const Manifest& manifest, int line, const std::string& what) {
    throw ToolError(manifest.path.string() + (line > 0 ? ":" + std::to_string(line) : "") + ": " + what);
}

// The entry of `directory` whose name is `name` to Windows: the same bytes, or else the
// same letters in another case.
std::optional<fs::path> FindEntry(const fs::path& directory, const std::string& name) {
    std::error_code ec;
    // The exact spelling is tried first, so where names that differ only in case stand side by
    // side, the one asked for wins.
    if (fs::exists(directory / Cp1251ToUtf8(name), ec)) return directory / Cp1251ToUtf8(name);
    const std::string folded = FoldCase(name);
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
        // A name that Windows-1251 cannot spell is passed over, since the name looked for is in
        // Windows-1251.
        const std::optional<std::string> entryName = Utf8ToCp1251(entry.path().filename().string());
        if (entryName && FoldCase(*entryName) == folded) return entry.path();
    }
    return std::nullopt;
}

bool IsReadOnly(const fs::path& path) {
    struct stat info;
    // Read-only means that neither owner, group nor others have a write bit; a file that stat
    // cannot reach counts as not read-only.
    return stat(path.c_str(), &info) == 0 && (info.st_mode & 0222) == 0;
}

}  // namespace

std::optional<fs::path> FindInTree(const fs::path& root, const std::string& path) {
    fs::path found = root;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find('\\', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty parts are skipped, so an empty path gives the root itself, which is how the folder
        // of a record in the game directory is found.
        if (!part.empty()) {
            std::error_code ec;
            // Whatever a further part is looked up in must be a folder; the last part may be a
            // file, so callers test what they got.
            if (!fs::is_directory(found, ec)) return std::nullopt;
            std::optional<fs::path> entry = FindEntry(found, part);
            if (!entry) return std::nullopt;
            found = *entry;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return found;
}

InstallationReport CheckInstallation(const Manifest& manifest, const Package& package) {
    const fs::path& tree = *manifest.installedTree;
    std::error_code ec;
    if (!fs::is_directory(tree, ec))
        FailAt(manifest, manifest.installationLine, "[installation] old: " + tree.string() + " is not a directory");

    // The target: there, and the version the package updates.
    const std::string target = Cp1251ToUtf8(package.targetName);
    const std::optional<fs::path> installed = FindInTree(tree, package.targetName);
    if (!installed || !fs::is_regular_file(*installed, ec))
        FailAt(manifest, manifest.targetLine,
               "the installation " + tree.string() + " has no " + target +
                   "; the updater checks, backs up and rebuilds the file of that name in the game directory");
    FileFingerprint found;
    if (!FingerprintFile(installed->c_str(), &found) || !SameFingerprint(found, package.before))
        FailAt(manifest, manifest.targetLine,
               "the installation's " + target + " (checksum " + HexChecksum(found.checksum) + ", " +
                   Grouped(found.size) + " bytes) is not the version the package updates (checksum " +
                   HexChecksum(package.before.checksum) + ", " + Grouped(package.before.size) + " bytes)");

    InstallationReport report;
    for (const PackageRecord& record : package.records) {
        if (record.role == RecordRole::kLiterals || record.role == RecordRole::kMoves) continue;
        // The entry points into package.records, so the package must outlive the report. kNew
        // stands until a file is found below.
        InstalledFile change{&record, Change::kNew, false};
        const std::optional<fs::path> directory = FindInTree(tree, record.directory);
        if (!directory || !fs::is_directory(*directory, ec)) {
            bool created = false;
            for (const std::string& folder : package.folders)
                created = created || FoldCase(folder) == FoldCase(record.directory);
            if (!created)
                FailAt(manifest, record.line,
                       "the installation " + tree.string() + " has no folder " + Cp1251ToUtf8(record.directory) +
                           " for " + Cp1251ToUtf8(record.name) + ", and the update does not create it");
            // Nothing can stand in a folder that is yet to be created, so the file is new and the
            // lookup is skipped.
            report.files.push_back(change);
            continue;
        }
        const std::optional<fs::path> file = FindEntry(*directory, record.name);
        if (file && fs::is_directory(*file, ec))
            FailAt(manifest, record.line, "the installation has a folder where " + RecordDestination(record) + " goes");
        if (file) {
            FileFingerprint old;
            // An installed file whose fingerprint cannot be taken counts as replaced, not as
            // unchanged.
            change.change = FingerprintFile(file->c_str(), &old) && SameFingerprint(old, record.contents)
                                ? Change::kUnchanged
                                : Change::kReplaced;
            change.readOnly = IsReadOnly(*file);
        }
        report.files.push_back(change);
    }
    return report;
}
