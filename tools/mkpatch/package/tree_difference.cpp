/*
 * Lists both trees, drops what the update handles by other means, refuses differences the updater
 * cannot carry out, and then sorts the rest into files to write, folders to create and files to
 * remove. The two listings are maps keyed by case-folded path, so an entry of one tree finds its
 * counterpart in the other whatever its spelling. The refusals come first because the later walks
 * rely on them: a path found in both trees is of the same kind in both, and no installed folder is
 * missing from the updated tree.
 */
#include "tree_difference.h"

#include <algorithm>
#include <map>

#include "package.h"
#include "text_encoding.h"
#include "tool_error.h"
#include "windows_names.h"

namespace fs = std::filesystem;

namespace {

using Listing = std::map<std::string, TreeEntry>;

// "data\\maps\\a.txt" gives "data\\maps"; a name with no separator lies in the game directory and
// gives "".
std::string ParentOf(const std::string& key) {
    const size_t at = key.rfind('\\');
    return at == std::string::npos ? "" : key.substr(0, at);
}

// The entries of one tree grouped by the folder that holds them ("" the game directory),
// each group in name order as Windows sorts it (case folded, then as spelt).
std::map<std::string, std::vector<const TreeEntry*>> ByFolder(const Listing& listing) {
    // The pointers lead into `listing`, which must outlive the result.
    std::map<std::string, std::vector<const TreeEntry*>> folders;
    for (const auto& [key, entry] : listing) folders[ParentOf(key)].push_back(&entry);
    for (auto& [folder, entries] : folders)
        std::sort(entries.begin(), entries.end(), [](const TreeEntry* a, const TreeEntry* b) {
            const std::string x = FoldCase(a->native), y = FoldCase(b->native);
            return x != y ? x < y : a->native < b->native;
        });
    return folders;
}

// The tree without what the comparison leaves out: the backup directory and the names
// handled elsewhere, in the game directory.
Listing Compared(Listing listing, const DifferenceRules& rules) {
    const std::string backup = FoldCase(kBackupDirectory);
    for (auto it = listing.begin(); it != listing.end();) {
        const std::string& key = it->first;
        // The separator is part of the prefix so that a sibling whose name merely begins like the
        // backup directory's is kept.
        const bool inBackup = key == backup || key.starts_with(backup + "\\");
        // Whole paths are compared, so a file of the same name in a subfolder still takes part.
        const bool handled = std::find(rules.handledElsewhere.begin(), rules.handledElsewhere.end(), key) !=
                             rules.handledElsewhere.end();
        it = inBackup || handled ? listing.erase(it) : std::next(it);
    }
    return listing;
}

// Messages are UTF-8, while the listing holds names in Windows-1251.
std::string Shown(const TreeEntry& entry) { return Cp1251ToUtf8(entry.native); }

// Walks the two trees once and gathers the result. It keeps references to the listings and rules,
// so they must outlive it.
class Comparison {
public:
    Comparison(const Listing& installed, const Listing& updated, const DifferenceRules& rules)
        : installed_(installed),
          updated_(updated),
          rules_(rules),
          installedFolders_(ByFolder(installed)),
          updatedFolders_(ByFolder(updated)) {
        for (const auto& [key, entry] : updated_) {
            std::error_code ec;
            // Counts just the files present in both trees, by their updated size, because new
            // files are written without a comparison. `Visit` adds the same sizes to `done_`,
            // which brings it up to this total.
            if (rules_.files && !entry.folder && installed_.count(key)) total_ += fs::file_size(entry.path, ec);
        }
    }

    TreeDifference Run() {
        Visit("");
        Dropped("");
        // The result is moved out, so an object is good for one run.
        return std::move(difference_);
    }

private:
    // The files of `folder` in the updated tree, then its subfolders.
    void Visit(const std::string& folder) {
        const auto group = updatedFolders_.find(folder);
        // A folder with no entries has no group; it was already recorded by its parent's visit if
        // it is new.
        if (group == updatedFolders_.end()) return;
        std::vector<ChangedFile> replaced, added, unchanged;
        for (const TreeEntry* entry : group->second) {
            // With `files` off no bytes are read, but the walk below still goes through the
            // folders.
            if (entry->folder || !rules_.files) continue;
            const std::string key = FoldCase(entry->native);
            const auto old = installed_.find(key);
            if (old == installed_.end()) {
                added.push_back({*entry, Change::kNew});
                continue;
            }
            std::error_code ec;
            // The installed entry is sure to be a file here, as a folder of the same path was
            // refused earlier.
            const bool same = SameBytes(old->second.path, entry->path);
            done_ += fs::file_size(entry->path, ec);
            if (rules_.progress) rules_.progress(done_, total_);
            if (!same)
                replaced.push_back({*entry, Change::kReplaced});
            else if (rules_.shipUnchanged && rules_.shipUnchanged(key))
                unchanged.push_back({*entry, Change::kUnchanged});
        }
        for (auto* part : {&replaced, &added, &unchanged})
            difference_.files.insert(difference_.files.end(), part->begin(), part->end());
        for (const TreeEntry* entry : group->second) {
            if (!entry->folder) continue;
            const std::string key = FoldCase(entry->native);
            // Recorded before the visit goes down into it, which puts parents ahead of their
            // subfolders.
            if (!installed_.count(key)) difference_.folders.push_back(*entry);
            Visit(key);
        }
    }

    // The files of `folder` in the installed tree that the updated one lacks, then its
    // subfolders'.
    void Dropped(const std::string& folder) {
        const auto group = installedFolders_.find(folder);
        if (group == installedFolders_.end()) return;
        // Two passes over the group, so that a folder's own files come before those of its
        // subfolders.
        for (const TreeEntry* entry : group->second)
            if (!entry->folder && !updated_.count(FoldCase(entry->native))) difference_.dropped.push_back(*entry);
        for (const TreeEntry* entry : group->second)
            if (entry->folder) Dropped(FoldCase(entry->native));
    }

    const Listing& installed_;
    const Listing& updated_;
    const DifferenceRules& rules_;
    std::map<std::string, std::vector<const TreeEntry*>> installedFolders_, updatedFolders_;
    uint64_t total_ = 0, done_ = 0;
    TreeDifference difference_;
};

}  // namespace

TreeDifference CompareTrees(const fs::path& installedRoot, const fs::path& updatedRoot, const DifferenceRules& rules,
                            const std::string& where) {
    const Listing installed = Compared(ListTree(installedRoot), rules);
    const Listing updated = Compared(ListTree(updatedRoot), rules);
    // Looping over the installed tree is enough, since a path found in the updated one alone
    // cannot conflict. A missing file is passed over here and ends up in `dropped`. Say a.txt
    // differs, b.txt is the same, c.txt is installed only and d.txt is new: a.txt is replaced,
    // d.txt added and c.txt dropped.
    for (const auto& [key, old] : installed) {
        const auto now = updated.find(key);
        if (now == updated.end()) {
            if (old.folder)
                throw ToolError(where + "the installed game's folder " + Shown(old) +
                                " is not in [installation] new; the updater removes files, not folders: keep the "
                                "folder in the new tree (empty, if its files go)");
            continue;
        }
        if (old.folder != now->second.folder)
            throw ToolError(where + Shown(old) + " is a " + (old.folder ? "folder" : "file") +
                            " in the installed game and a " + (old.folder ? "file" : "folder") +
                            " in [installation] new; the updater cannot turn the one into the other");
    }
    return Comparison(installed, updated, rules).Run();
}
