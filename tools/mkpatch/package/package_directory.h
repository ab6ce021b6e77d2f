// The package directory the Windows build compiles the updater from (package_files.h),
// built, checked and put in place whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "installation.h"
#include "manifest.h"
#include "package_builder.h"
#include "package_contents.h"
#include "trial_update.h"

struct BuildReport {
    Package package;
    InstallationReport installation;    // what the update does to the installed tree
    std::vector<std::string> warnings;  // one line each
    std::optional<TrialResult> trial;   // when the manifest names the updated tree
};

// Writes the generated sources and the listing into `directory`, beside its records.
void WritePackageSources(const Package& package, const std::filesystem::path& directory);

// Checks the readme and the files' sizes (options.warn is told each warning), builds the
// package into a temporary sibling of `directory`, checks it against the installation,
// verifies it with the engine's code, tries it on a copy of the installed tree when the
// manifest names the updated one, and only then renames it into place, so a failure
// leaves no partial package. An existing package directory is replaced; any
// other existing file or directory is refused. Leftovers of an earlier build that was
// interrupted are removed first, and an interrupt removes this build's.
BuildReport WritePackageDirectory(const Manifest& manifest, const std::filesystem::path& directory,
                                  const BuildOptions& options = {});

// Throws ToolError when `directory` exists and is not a package directory (checked
// before any work, and again before the replacement).
void CheckReplaceable(const std::filesystem::path& directory);
