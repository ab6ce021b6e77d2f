// mkpatch build MANIFEST -o DIR: the whole update package from a manifest, checked against
// the installation it updates, verified with the updater's own code, tried on a copy of
// the installation when the manifest names the tree it must become, and only then put in
// place; then a summary of what it holds and what it will do.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "command.h"
#include "effort_option.h"
#include "manifest.h"
#include "number_format.h"
#include "package_builder.h"
#include "package_directory.h"
#include "text_encoding.h"

namespace {

// Characters, not bytes, of a UTF-8 text: the width it takes in a terminal column.
size_t Width(const std::string& utf8) {
    // UTF-8 continuation bytes have the top bits 10, so counting the other bytes counts each
    // character once: a name of two Cyrillic letters is 4 bytes and gives 2.
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Used in place of a printf width, which counts bytes and would leave columns with Cyrillic text
// too narrow. Text that already fills the width comes back whole; the comparison also keeps the
// unsigned subtraction from wrapping round to a huge count.
std::string Padded(const std::string& utf8, size_t width) {
    return utf8 + std::string(width > Width(utf8) ? width - Width(utf8) : 0, ' ');
}

std::string Destination(const PackageRecord& record) {
    return record.directory.empty() ? "(game)" : Cp1251ToUtf8(record.directory);
}

// What the update does to a record's file in the installation.
std::string ChangeText(const InstalledFile* file) {
    // A null file is a record with no entry in the installation report; its last column stays
    // blank.
    if (file == nullptr) return "";
    switch (file->change) {
        case Change::kNew: return "new";
        case Change::kReplaced: return file->readOnly ? "replaced (read-only)" : "replaced";
        case Change::kUnchanged: return "unchanged";
    }
    return "";
}

// Prints the package's identity, the table of records, the effect on the installation, the checks
// made and last the warnings. It relies on manifest.installedTree holding a value, since it is
// dereferenced without a test; manifest.updatedTree is read only when report.trial is set.
void PrintSummary(const Manifest& manifest, const BuildReport& report, const std::string& directory) {
    const Package& package = report.package;
    const std::string target = Cp1251ToUtf8(package.targetName);
    std::printf("Package %s: %s %s -> %s\n", directory.c_str(), target.c_str(),
                Cp1251ToUtf8(package.versionFrom).c_str(), Cp1251ToUtf8(package.versionTo).c_str());
    std::printf("Form: %s: %s.\n", package.form == TargetForm::kDelta ? "delta" : "whole file",
                package.formReason.c_str());
    std::printf("Checksums of %s: before %s, after %s\n", target.c_str(), HexChecksum(package.before.checksum).c_str(),
                HexChecksum(package.after.checksum).c_str());
    std::printf("Delta: %s moves, %s literal bytes\n\n", Grouped(package.moveCount).c_str(),
                Grouped(package.literalCount).c_str());

    // Files are matched to records by address, not by name. This works only while each file's
    // record pointer refers to an element of this very package.records, so that vector must not be
    // copied or reallocated after the pointers are taken.
    std::map<const PackageRecord*, const InstalledFile*> changes;
    for (const InstalledFile& file : report.installation.files) changes[file.record] = &file;
    // 11 and 4 are the lengths of the headings "destination" and "name", so a column is never
    // narrower than its heading.
    size_t destinationWidth = 11, nameWidth = 4;
    for (const PackageRecord& record : package.records) {
        destinationWidth = std::max(destinationWidth, Width(Destination(record)));
        nameWidth = std::max(nameWidth, Width(Cp1251ToUtf8(record.name)));
    }
    std::printf("%5s  %s  %s  %12s  %12s  %-22s  %s\n", "id", Padded("destination", destinationWidth).c_str(),
                Padded("name", nameWidth).c_str(), "raw bytes", "packed bytes", "contents", "in the installation");
    uint64_t raw = 0, packed = 0;
    for (const PackageRecord& record : package.records) {
        char line[1024];
        // The two columns that can hold Cyrillic are padded beforehand and printed with a plain
        // %s. Looking up a record without an entry inserts a null pointer, which ChangeText turns
        // into an empty text. A row that does not fit the buffer is cut at 1023 bytes.
        std::snprintf(line, sizeof line, "%5u  %s  %s  %12s  %12s  %-22s  %s", record.id,
                      Padded(Destination(record), destinationWidth).c_str(),
                      Padded(Cp1251ToUtf8(record.name), nameWidth).c_str(), Grouped(record.contents.size).c_str(),
                      Grouped(record.packedSize).c_str(), RoleText(record.role), ChangeText(changes[&record]).c_str());
        std::string text = line;
        // The blanks come from the %-22s padding when the last column is empty.
        text.erase(text.find_last_not_of(' ') + 1);  // no blanks at the end of a line
        std::printf("%s\n", text.c_str());
        raw += record.contents.size;
        packed += record.packedSize;
    }
    std::printf("Total: %zu records, %s raw bytes, %s packed bytes\n", package.records.size(), Grouped(raw).c_str(),
                Grouped(packed).c_str());
    // An empty list prints nothing, not even its heading. The paths are held in Windows-1251 and
    // converted for the terminal.
    auto list = [](const char* heading, const std::vector<std::string>& paths) {
        if (paths.empty()) return;
        std::printf("%s\n", heading);
        for (const std::string& path : paths) std::printf("  %s\n", Cp1251ToUtf8(path).c_str());
    };
    list("\nFolders the update creates, before the records:", package.folders);
    list("\nFiles of the installation the update removes, after the records:", package.droppedFiles);

    // readOnly counts a part of replaced, not a group of its own: five replaced files of which two
    // are read-only give 5 and 2, not 3 and 2.
    size_t added = 0, replaced = 0, readOnly = 0, unchanged = 0;
    uint64_t wasted = 0;
    for (const InstalledFile& file : report.installation.files) {
        if (file.change == Change::kNew) ++added;
        if (file.change == Change::kReplaced) ++replaced;
        if (file.change == Change::kReplaced && file.readOnly) ++readOnly;
        if (file.change == Change::kUnchanged) {
            ++unchanged;
            wasted += file.record->packedSize;
        }
    }
    auto files = [](size_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); };
    // This starts one sentence that the following calls extend up to the full stop after the
    // target's name, so none of them may print a line break in between.
    std::printf(
        "\nIn the installation %s the update adds %s, replaces %s (%zu of them read-only) and rewrites %s "
        "unchanged",
        manifest.installedTree->string().c_str(), files(added).c_str(), files(replaced).c_str(), readOnly,
        files(unchanged).c_str());
    if (unchanged) std::printf(" (%s packed bytes shipped for nothing)", Grouped(wasted).c_str());
    // Either list is enough to print both counts, so one of them can be 0: "creates 2 folders and
    // removes 0 files".
    if (!package.folders.empty() || !package.droppedFiles.empty()) {
        const size_t folders = package.folders.size();
        std::printf("; it creates %zu %s and removes %s", folders, folders == 1 ? "folder" : "folders",
                    files(package.droppedFiles.size()).c_str());
    }
    std::printf("; it backs up and %s %s.\n", package.form == TargetForm::kDelta ? "rebuilds" : "replaces",
                target.c_str());
    std::printf(
        "Verified with the updater's code: every record unpacks to its source, the delta rebuilds the new "
        "%s, the checksums match.\n",
        target.c_str());
    if (report.trial)
        std::printf(
            "Tried on a copy of the installation with the updater's own engine: it leaves %s, %zu files "
            "byte for byte.\n",
            manifest.updatedTree->string().c_str(), report.trial->filesCompared);
    else
        std::printf("Not tried on a copy of the installation: the manifest names no [installation] new.\n");
    // The warnings were shown as they were found; once more after the summary, so none is
    // missed above it.
    std::fflush(stdout);
    // With stdout flushed first, the summary comes out ahead of these lines when both streams go
    // to the same place.
    if (report.warnings.empty()) return;
    const size_t count = report.warnings.size();
    std::fprintf(stderr, "mkpatch: %zu %s:\n", count, count == 1 ? "warning" : "warnings");
    for (const std::string& warning : report.warnings) std::fprintf(stderr, "mkpatch: warning: %s\n", warning.c_str());
}

}  // namespace

void RegisterBuildCommand(CLI::App& app) {
    auto* cmd =
        app.add_subcommand("build", "Build, check, verify and write the update package that MANIFEST describes");
    cmd->footer(
        "Without [[file]] tables the files are what [installation] new holds and old lacks or holds with other\n"
        "bytes. DIR receives package_data.cpp, records.rc, records/<id>.rec and package.json (the listing).\n"
        "Nothing is written unless the package holds against the installation and verifies; the format of\n"
        "MANIFEST is in tools/mkpatch/README.md.\n");
    struct Options {
        std::string manifest, output;
        bool zopfli = false;
        DeltaEffort effort = DeltaEffort::kThorough;
    };
    // The options are bound to fields of this object and filled when the command line is parsed,
    // after this function has returned. The callback's copy of the pointer keeps it alive.
    auto o = std::make_shared<Options>();
    cmd->add_option("MANIFEST", o->manifest, "Package manifest (TOML)")->required();
    cmd->add_option("-o,--output", o->output, "Package directory to write (replaced if it holds a package)")
        ->required();
    AddEffortOption(cmd, &o->effort,
                    "The delta's: thorough (the default): what a release ships, 1 to 2.6 % smaller, in half a minute "
                    "to two minutes for an executable of 0.3 to 10 MB; fast: in about a second, for trials");
    cmd->add_flag("--zopfli", o->zopfli,
                  "Pack the files (and, with --effort fast, the delta) with zopfli as well: a little smaller, "
                  "several times slower");
    cmd->callback([o] {
        // Comes before the manifest is loaded so that a refused output directory costs no time;
        // the build below can run for minutes.
        CheckReplaceable(o->output);
        const Manifest manifest = LoadManifest(o->manifest, true);
        BuildOptions options;
        // Without the flag, options.effort keeps the default that BuildOptions gives it. The
        // delta's effort is a separate setting and is passed on either way.
        if (o->zopfli) options.effort = ChunkEffort::kZopfli;
        options.deltaEffort = o->effort;
        // Called while the build is running, so a warning shows at once; the flush keeps it in
        // order with what stdout already holds.
        options.warn = [](const std::string& warning) {
            std::fflush(stdout);
            std::fprintf(stderr, "mkpatch: warning: %s\n", warning.c_str());
        };
        // A failed build throws here and skips the summary, so a summary is printed only after
        // this call has returned its report.
        const BuildReport report = WritePackageDirectory(manifest, o->output, options);
        PrintSummary(manifest, report, o->output);
    });
}
