/*
 * Applies a package to a scratch copy of the installed tree and compares the outcome with the
 * updated tree. TryPackage copies the tree, matches its spelling to the package's, runs the
 * engine, and first judges the run by its error boxes and last status. Then it lists both trees
 * under case-folded keys, sets the expected backup aside and looks for missing, differing and
 * extra entries. The first problem found is thrown as a ToolError.
 */
#include "trial_update.h"

#include <algorithm>

#include "game_trees.h"
#include "package_files.h"
#include "package_view.h"
#include "progress_line.h"
#include "text_encoding.h"
#include "texts.h"
#include "tool_error.h"
#include "trial_platform.h"
#include "windows_names.h"

namespace fs = std::filesystem;

namespace {

// Renames, in the copy, each folder and file the package installs to the spelling the
// package uses, where the copy has it in another case: Windows would take the one for the
// other; this machine would not.
void SpellAsThePackage(const fs::path& game, const Package& package) {
    // Returns the path in the package's spelling even when nothing matches, so a file the copy
    // does not have yet is no error.
    auto respell = [&](const fs::path& directory, const std::string& name) -> fs::path {
        std::error_code ec;
        if (fs::exists(directory / name, ec)) return directory / name;
        for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
            if (FoldCase(entry.path().filename().string()) == FoldCase(name)) {
                // The loop stops right after the rename, so the iterator is not used on a
                // directory that has just changed.
                fs::rename(entry.path(), directory / name);
                break;
            }
        }
        return directory / name;
    };
    auto respellPath = [&](const std::string& path) {
        fs::path at = game;
        size_t start = 0;
        // Goes from the top down, so a parent has its final name before its child is looked up:
        // "data\maps\a.txt" respells "data", then "maps" inside it, then "a.txt". An empty path is
        // skipped.
        while (!path.empty() && start <= path.size()) {
            const size_t end = path.find('\\', start);
            at = respell(at, path.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    };
    for (const PackageRecord& record : package.records)
        respellPath(record.directory.empty() ? record.name : record.directory + "\\" + record.name);
    for (const std::string& dropped : package.droppedFiles) respellPath(dropped);
    respell(game, package.targetName);
}

}  // namespace

TrialResult TryPackage(const Manifest& manifest, const Package& package, const fs::path& packageDirectory,
                       const fs::path& scratch, bool progress) {
    const std::string where = manifest.path.string() + ":" + std::to_string(manifest.installationLine) + ": ";
    const fs::path game = scratch / "game";
    CopyTree(*manifest.installedTree, game);
    SpellAsThePackage(game, package);

    ProgressLine line("mkpatch build: trying the update on a copy of the installation", progress);
    // Kept in a variable for the whole run, since the worker holds a pointer to the package
    // tables.
    const PackageView view(EngineTables(package));
    const TrialRun run = RunEngine(game, view.Get(), packageDirectory / kRecordsDirectory, &line);
    line.Finish();
    // Boxes are looked at first, because the first one tells more than the bare fact that the run
    // did not finish.
    if (!run.boxes.empty())
        throw ToolError(where + "the update fails on a copy of the installation: " + run.boxes.front());
    if (!run.finished || run.status != kTextFinished)
        throw ToolError(where + "the update did not finish on a copy of the installation");

    // What it left, against the tree it must leave. A backup the publisher's tree does not
    // hold must be the installed target.
    auto result = ListTree(game);
    const auto expected = ListTree(*manifest.updatedTree);
    const std::string backup = FoldCase(kBackupDirectory);
    const std::string backupFile = backup + "\\" + FoldCase(package.targetName);
    // If the updated tree has a backup folder of its own, it is compared like the rest. Otherwise
    // the two entries are dropped from the result once the backup is proved, and anything else in
    // that folder is still reported as left over.
    if (!expected.count(backup)) {
        const auto left = result.find(backupFile);
        if (left == result.end() || !SameBytes(left->second.path, manifest.oldTarget))
            throw ToolError(where + "the update left no whole backup of " + Cp1251ToUtf8(package.targetName));
        result.erase(backupFile);
        result.erase(backup);
    }
    const std::string updated = "[installation] new " + manifest.updatedTree->string();
    auto shown = [](const TreeEntry& entry) {
        std::string text = Cp1251ToUtf8(entry.native);
        std::replace(text.begin(), text.end(), '\\', '/');
        return text;
    };
    TrialResult trial{0};
    // This pass finds what is missing or different; the reverse pass below finds what is extra.
    for (const auto& [key, entry] : expected) {
        const auto found = result.find(key);
        if (found == result.end())
            throw ToolError(where + "the update does not turn the installation into " + updated + ": " + shown(entry) +
                            " is missing");
        // The kinds are compared first, so bytes are read only when both entries are files.
        if (found->second.folder != entry.folder || (!entry.folder && !SameBytes(found->second.path, entry.path)))
            throw ToolError(where + "the update does not turn the installation into " + updated + ": " + shown(entry) +
                            " differs");
        if (!entry.folder) ++trial.filesCompared;
    }
    for (const auto& [key, entry] : result)
        if (!expected.count(key))
            throw ToolError(where + "the update does not turn the installation into " + updated + ": it leaves " +
                            shown(entry) + ", which that tree has not");
    return trial;
}
