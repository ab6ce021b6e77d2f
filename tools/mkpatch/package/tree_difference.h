// What turns the installed tree into the updated one, file by file: the files the update
// must write (the ones the installed game lacks or holds with other bytes), the folders it
// must create and the files it must remove. The build works the package out from it when
// the manifest lists no files, and takes the folders and removals from it either way.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "game_trees.h"

enum class Change { kNew, kReplaced, kUnchanged };

struct ChangedFile {
    TreeEntry entry;  // in the updated tree
    Change change;
};

struct TreeDifference {
    // In install order: folder by folder (the game directory first, then each folder
    // before its subfolders, folders in name order); within a folder the files it
    // replaces, then the ones it adds, then the unchanged ones asked for, each in name order.
    std::vector<ChangedFile> files;
    std::vector<TreeEntry> folders;  // the updated tree has them, the installed one not; parents first
    std::vector<TreeEntry> dropped;  // the installed tree has them, the updated one not; in tree order
};

struct DifferenceRules {
    // Whether the files to write are wanted (their bytes compared); the folders and the
    // removals are found either way.
    bool files = true;
    // Names in the game directory (case-folded Windows-1251) the update handles otherwise:
    // the target and the readme. They are neither compared nor removed.
    std::vector<std::string> handledElsewhere;
    // Whether an unchanged file (its case-folded path, parts joined by '\\') is written
    // all the same.
    std::function<bool(const std::string& folded)> shipUnchanged;
    // Called now and then with the bytes compared so far, out of `total`.
    std::function<void(uint64_t done, uint64_t total)> progress;
};

// Compares the trees; the updater's backup directory in the game directory is no part of
// either. Throws ToolError, each message starting with `where`, for what no update can do:
// a file where the other tree has a folder, or a folder of the installed tree that the
// updated one lacks (the updater removes files, never folders).
TreeDifference CompareTrees(const std::filesystem::path& installed, const std::filesystem::path& updated,
                            const DifferenceRules& rules, const std::string& where);
