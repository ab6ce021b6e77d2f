// The package held against the installation it updates: the manifest's [installation]
// old, the game as the players have it. What the updater will need there must be there,
// found as Windows finds it (without regard to case), or the build is refused; and what
// the update will do to that tree is reported.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "manifest.h"
#include "package_contents.h"
#include "tree_difference.h"

// `path` (Windows-1251, parts separated by '\\') in the tree at `root`, each part matched
// without regard to case as Windows matches it: the path on this machine, or nothing.
std::optional<std::filesystem::path> FindInTree(const std::filesystem::path& root, const std::string& path);

struct InstalledFile {
    const PackageRecord* record;
    Change change;
    bool readOnly;  // the installed file is read-only (the updater replaces it anyway)
};

struct InstallationReport {
    std::vector<InstalledFile> files;  // every record but the delta streams, in install order
};

// Every destination directory exists in the installed tree or is one the update creates,
// the target is there with the fingerprint the package expects before the update, and no
// folder stands where a file goes. Throws ToolError naming the manifest line of the value
// at fault.
InstallationReport CheckInstallation(const Manifest& manifest, const Package& package);
