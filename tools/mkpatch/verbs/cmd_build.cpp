// mkpatch build MANIFEST -o DIR: the whole update package from a manifest, verified with
// the updater's own code before it is put in place, and a summary of what it holds.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "command.h"
#include "manifest.h"
#include "number_format.h"
#include "package_builder.h"
#include "package_directory.h"
#include "text_encoding.h"

namespace {

// Characters, not bytes, of a UTF-8 text: the width it takes in a terminal column.
size_t Width(const std::string& utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string Padded(const std::string& utf8, size_t width) {
    return utf8 + std::string(width > Width(utf8) ? width - Width(utf8) : 0, ' ');
}

std::string Destination(const PackageRecord& record) {
    return record.directory.empty() ? "(game)" : Cp1251ToUtf8(record.directory);
}

void PrintSummary(const Package& package, const std::string& directory) {
    const std::string target = Cp1251ToUtf8(package.targetName);
    std::printf("Package %s: %s %s -> %s\n", directory.c_str(), target.c_str(),
                Cp1251ToUtf8(package.versionFrom).c_str(), Cp1251ToUtf8(package.versionTo).c_str());
    std::printf("Form: %s: %s.\n", package.form == TargetForm::kDelta ? "delta" : "whole file",
                package.formReason.c_str());
    std::printf("Checksums of %s: before 0x%08X, after 0x%08X\n", target.c_str(), package.checksumBefore,
                package.checksumAfter);
    std::printf("Delta: %s moves, %s literal bytes\n\n", Grouped(package.moveCount).c_str(),
                Grouped(package.literalCount).c_str());

    size_t destinationWidth = 11, nameWidth = 4;
    for (const PackageRecord& record : package.records) {
        destinationWidth = std::max(destinationWidth, Width(Destination(record)));
        nameWidth = std::max(nameWidth, Width(Cp1251ToUtf8(record.name)));
    }
    std::printf("%5s  %s  %s  %12s  %12s  %s\n", "id", Padded("destination", destinationWidth).c_str(),
                Padded("name", nameWidth).c_str(), "raw bytes", "packed bytes", "contents");
    size_t raw = 0, packed = 0;
    for (const PackageRecord& record : package.records) {
        std::printf("%5u  %s  %s  %12s  %12s  %s\n", record.id, Padded(Destination(record), destinationWidth).c_str(),
                    Padded(Cp1251ToUtf8(record.name), nameWidth).c_str(), Grouped(record.contents.size()).c_str(),
                    Grouped(record.record.size()).c_str(), RoleText(record.role));
        raw += record.contents.size();
        packed += record.record.size();
    }
    std::printf("Total: %zu records, %s raw bytes, %s packed bytes\n", package.records.size(), Grouped(raw).c_str(),
                Grouped(packed).c_str());
    std::printf(
        "Verified with the updater's code: every record unpacks to its source, the delta rebuilds the new "
        "%s, the checksums match.\n",
        target.c_str());
}

}  // namespace

void RegisterBuildCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("build", "Build, verify and write the update package that MANIFEST describes");
    cmd->footer(
        "DIR receives package_data.cpp, records.rc, records/<id>.rec and package.json (the listing).\n"
        "Nothing is written unless the package verifies.");
    struct Options {
        std::string manifest, output;
    };
    auto o = std::make_shared<Options>();
    cmd->add_option("MANIFEST", o->manifest, "Package manifest (TOML)")->required();
    cmd->add_option("-o,--output", o->output, "Package directory to write (replaced if it holds a package)")
        ->required();
    cmd->callback([o] {
        CheckReplaceable(o->output);
        const Manifest manifest = LoadManifest(o->manifest);
        const Package package = BuildPackage(manifest);
        WritePackageDirectory(package, o->output);
        PrintSummary(package, o->output);
    });
}
