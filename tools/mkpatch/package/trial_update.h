// The update tried before anything is shipped: the whole package applied to a copy of the
// installed tree by the updater's own engine (the record stage, the delta, the checks and
// the journal), run natively, and what it leaves compared with the tree the update must
// leave, file by file.
#pragma once

#include <cstddef>
#include <filesystem>

#include "manifest.h"
#include "package_contents.h"

struct TrialResult {
    size_t filesCompared;  // files of the updated tree found byte for byte in the result
};

// Runs in `scratch` (an empty directory it may fill) with the records in `packageDirectory`.
// Throws ToolError naming the first difference, or what the updater showed if it failed.
// The engine works in the process's current directory, so nothing else may run meanwhile.
TrialResult TryPackage(const Manifest& manifest, const Package& package, const std::filesystem::path& packageDirectory,
                       const std::filesystem::path& scratch, bool progress);
