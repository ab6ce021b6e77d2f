// A game's tree on this machine as the updater sees it on Windows: every name in
// Windows-1251 where it can be written in it, files and folders matched without regard to
// case. The build compares the installed tree with the updated one through it, and the
// trial copies the installed tree and compares what the engine left.
#pragma once

#include <filesystem>
#include <map>
#include <string>

// A name of this machine's tree as the updater spells it: its Windows-1251 bytes where
// it has them, else as it is.
std::string NativeName(const std::filesystem::path& name);

struct TreeEntry {
    std::filesystem::path path;  // on this machine
    std::string relative;        // as this machine names it (UTF-8), parts joined by '/'
    std::string native;          // as the updater spells it (NativeName), parts joined by '\\'
    bool folder = false;         // a folder, not a link to one
};

// Every file and folder of the tree at `root`, by FoldCase of its `native` path: the key
// under which Windows would find it. Throws ToolError when the tree cannot be read.
std::map<std::string, TreeEntry> ListTree(const std::filesystem::path& root);

// Whether two files hold the same bytes (false when either cannot be read).
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b);

// Copies `from` into `to`, every name respelt as NativeName does, modes kept (a read-only
// file stays read-only); links are copied as links.
void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to);
