// Checks a written package with the updater's own code before it is put in place.
#pragma once

#include <filesystem>

#include "package_contents.h"

// Every record file in `directory` reads back with the updater's record code, carries its
// name and size, and installs a file with the fingerprint of its source; the delta streams,
// as unpacked, rebuild the new target from the installed one (or, for a whole target, keep
// it as its record installs it) following the four rules; the fingerprints are those of
// the targets. Memory does not grow with the records. Throws ToolError naming the first
// fault.
// `progress` shows the walk over the records on stderr when it takes over a second.
void VerifyPackageFiles(const Package& package, const std::filesystem::path& directory, bool progress = false);
