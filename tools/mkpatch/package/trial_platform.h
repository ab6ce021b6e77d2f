// The engine's platform (engine/platform.h) on this machine, for a trial run of a package:
// files are this machine's, records are the package's files, mapped, and what the dialog
// would show is kept for the verdict.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "package.h"
#include "progress_line.h"

struct TrialRun {
    std::string status;              // the status line's last text (Windows-1251)
    std::vector<std::string> boxes;  // "caption: text (status)" of each error box, UTF-8
    bool finished = false;           // the worker reached its finish
    size_t recordsFound = 0;         // records the record stage took from the package
};

// Runs the updater's worker in `game` (the process's current directory meanwhile), as the
// updater would once the player said Yes, with the records of `recordsDirectory`;
// `progress`, when not null, is shown the records found out of the package's count.
// Nothing else may use the current directory or the engine while it runs.
TrialRun RunEngine(const std::filesystem::path& game, const UpdatePackage& package,
                   const std::filesystem::path& recordsDirectory, ProgressLine* progress);
