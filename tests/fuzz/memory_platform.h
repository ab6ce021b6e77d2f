// Every function of engine/platform.h over a game directory in memory, for the fuzz
// targets that run the engine's own settling: files with their bytes, folders, and links
// (entries that are not the game's: a link to a file, which may be removed as itself, and
// a junction, which may not). It keeps the contract of platform.h the way the updater's
// Win32 platform does:
//   - nothing is opened, created, moved or removed through a link: an entry whose folder is
//     not a real folder of the game is looked up as kEntryOther and left alone;
//   - a link is looked up as kEntryOther, never opened or moved; removed as itself when it
//     leads to a file, not when it leads to a folder;
//   - a move takes a plain file only and replaces a file or a link to a file as itself,
//     never a folder or a junction;
//   - a file held open is neither moved, replaced nor removed, and one held open
//     exclusively is not opened again (the streams are the platform's own, so it knows).
// Every action asked for (open for reading, create, place or discard a created file, move,
// remove, make or remove a folder) is
// recorded, and told to a watcher just before it is taken, with the tree as it is then.
// Not modelled: hard links and read-only files (the Win32 platform's own rules for them),
// and names differing only in case (Windows takes them for one; here they are two, so a
// target that allows only exact names sees any other spelling).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

enum NodeKind { kNodeFile, kNodeFolder, kNodeFileLink, kNodeFolderLink };

struct Node {
    NodeKind kind;
    std::string bytes;       // of a file
    int readers = 0;         // streams open for reading
    bool exclusive = false;  // one of them shares it with nobody
    bool writer = false;     // a stream created it and is open
};

// Path from the game directory, parts separated by '\\' -> the entry there.
using Tree = std::map<std::string, std::shared_ptr<Node>>;

enum ActionKind {
    kActionOpen,
    kActionCreate,
    kActionPlace,    // a created file moved to `destination` through its stream
    kActionDiscard,  // a created file removed through its stream
    kActionMove,
    kActionRemove,
    kActionMakeFolder,
    kActionRemoveFolder,
};

struct Action {
    ActionKind kind;
    std::string path;         // from the game directory
    std::string destination;  // of a move or a place
    bool done;                // the call succeeded
};

struct MemoryGame {
    Tree tree;
    std::string current;                       // the current directory, "" for the game directory
    std::vector<Action> actions;               // every action asked for, in order
    std::function<void(const Action&)> watch;  // told of each action before it is taken
    int openStreams = 0;                       // streams the engine has not closed
    std::map<uint32_t, std::string> records;   // the program's embedded records, by identifier
};

extern MemoryGame gGame;

// The tree made anew, with no action recorded, nobody watching and the game directory
// current; the records stay.
void ResetGame(Tree tree);

// "DB" for "DB\\units.db", "" for an entry of the game directory.
std::string ParentOf(const std::string& path);

// True when `path` is the game directory or a real folder of it, reached through real folders.
bool IsRealFolder(const Tree& tree, const std::string& path);

// The entry at `path`, or null.
const Node* EntryAt(const Tree& tree, const std::string& path);
