// The paths of the game one package may touch, relative to the game directory and spelt as
// the package spells them: every record's destination, each target and its backup, the
// folders it creates and the files it removes. A journal that names anything else is not
// this package's (journal.h), and every one of them must fit the platform's limits before
// anything changes.
#pragma once

#include <cstddef>

#include "byte_reader.h"
#include "journal_format.h"
#include "package.h"

enum PackagePathKind {
    kPathRecord,   // a record's destination: DIRECTORY\NAME, or NAME in the game directory
    kPathTarget,   // a target file
    kPathBackup,   // a target's backup: OldVersion\NAME
    kPathFolder,   // a folder the package creates
    kPathDropped,  // a file the package removes
};

struct PackagePath {
    PackagePathKind kind;
    size_t index;      // into the package's records, targets, folders or dropped files
    const char* path;  // NUL-terminated, within PackagePaths::text
};

struct PackagePaths {
    const UpdatePackage* package;
    PackagePath* entries;  // malloc'd, `count` of them
    size_t count;
    char* text;  // malloc'd: the paths' bytes
};

// Collects the paths of `package`. A record the program does not carry, or whose header
// cannot be read, has none (it is not installed, or it fails before it touches a file).
// False when memory cannot be had, or a path would not take a suffix in the engine's path
// buffers.
bool CollectPackagePaths(const UpdatePackage& package, PackagePaths* paths);
void ReleasePackagePaths(PackagePaths* paths);

// True when a journal's `step` may name a path of this kind: a temporary of a record, a
// target or a backup; a replace or add of a record; a keep of a target; a folder of a
// created folder; a drop of a removed file.
bool StepFitsPath(JournalStep step, PackagePathKind kind);

// The entry whose path is exactly `path` and that `step` may name, or null. (One path may be
// two things: a target that changes size travels whole as a record at its own path.)
const PackagePath* FindPackagePath(const PackagePaths& paths, ByteSpan path, JournalStep step);

// True when every path, with every suffix the update gives it, fits the platform's limits
// once joined to the game directory (PlatformPathFits), the journal's own names too.
bool PackagePathsFit(const PackagePaths& paths);
