// The game fuzz_recovery settles, shared by the target and the writer of its seeds: one
// fixed small package, and the starting states an input may choose.
//
// The package: the target tarsenia.exe with its fingerprints before and after; records in
// the game directory (the delta streams copy.dat and move.dat, added; ReadMe.txt,
// replaced), in DB (units.db replaced, spells.db added), in DB\monarchs (king.dat
// replaced) and in the folder it creates, DB\chronicles (first.txt, added); and the file
// it removes, DB\provinces.tdb.
//
// A starting state: one byte of the input per name below, in this order, chooses what
// stands there (the byte modulo the count of choices); choice 0 is the installed game
// before any update. The names are the package's own, with every leftover an update may
// leave (.update-new, .update-old, OldVersion\tarsenia.exe.unknown), the journal's two
// names, names no rule lets the settling touch (tarsenia.exe.update-old) and files of the
// player's own. An entry whose folder is not a real folder of the game is not planted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "package.h"

// One file the package installs.
struct PackageFile {
    uint32_t id;            // its record's identifier
    const char* directory;  // "" for the game directory
    const char* name;
    bool replaces;         // the installed game has a file there that the record replaces
    std::string path;      // DIRECTORY\NAME, or NAME
    std::string contents;  // what the record installs
};

const UpdatePackage& RecoveryPackage();
const std::vector<PackageFile>& RecoveryFiles();

// The program's embedded records by identifier: each a size field, the name, one zlib
// chunk of the contents and the terminator.
const std::map<uint32_t, std::string>& RecoveryRecords();

// Contents the states are made of, each one different for each path: the installed
// version's file, the package's (the record's contents, or the new target), a file of the
// player's own, and a temporary cut short.
std::string OldContents(const std::string& path);
std::string NewContents(const std::string& path);
std::string ForeignContents(const std::string& path);
std::string PartialContents(const std::string& path);

enum LeftoverKind {
    kLeftNothing,
    kLeftFile,
    kLeftFolder,
    kLeftFileLink,    // a link to a file outside the game: removable as itself
    kLeftFolderLink,  // a junction to a folder outside the game: never removed as a file
    kLeftJournal,     // a file holding the input's bytes after the state
};

struct Leftover {
    const char* label;  // "nothing", "old", "new", "foreign", "partial", "file link", ...
    LeftoverKind kind;
    std::string bytes;  // of a file
};

struct LeftoverSlot {
    std::string path;
    std::vector<Leftover> choices;  // [0]: the installed game before any update
};

// Every name a state chooses for, each folder before what lies in it; the first
// RecoverySlots().size() bytes of an input are the choices.
const std::vector<LeftoverSlot>& RecoverySlots();

// The index of the slot at `path` and of its choice `label`; abort when there is none (a
// seed that names what the state does not have).
size_t SlotIndex(const std::string& path);
uint8_t ChoiceIndex(const std::string& path, const std::string& label);
