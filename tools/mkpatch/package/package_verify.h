// Checks a written package with the updater's own code before it is put in place.
#pragma once

#include <filesystem>

#include "package_contents.h"

// Every record file in `directory` reads back, carries its name and size and unpacks to its
// file; the delta streams, as unpacked, rebuild the new target from the installed one (or,
// for a whole target, keep it as its record installs it) following the four rules; the
// checksums are those of the targets. Throws ToolError naming the first fault.
void VerifyPackageFiles(const Package& package, const std::filesystem::path& directory);
