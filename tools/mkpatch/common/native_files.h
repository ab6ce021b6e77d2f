// The engine's file operations carried out on this machine, for the platforms that run the
// engine natively: the builder's trial of a package, and the engine's tests. Paths come as
// the engine gives them, relative and with parts separated by '\\'; they mean what they
// mean in the updater (engine/platform.h): nothing is followed through a link, an entry is
// the game's only when it lies at its own path below the game folder on its device.
//
// This machine can act on a symbolic link itself (unlink, rename over it), as Windows can;
// "read-only" is a file without its owner's write bit.
#pragma once

#include <cstdio>
#include <string>

#include "platform.h"

// The path as this machine spells it: '\\' becomes '/'.
std::string HostPath(const char* path);

// Makes `path` the game folder and the current directory. False when it cannot be entered.
// The folder itself may be reached through a link: that is the machine's configuration.
bool NativeOpenGameFolder(const std::string& path);

EntryKind NativeLookUp(const char* path);
bool NativeEnterDirectory(const char* path);
FILE* NativeOpenFile(const char* path);
FILE* NativeCreateFile(const char* path);
bool NativeMoveFile(const char* source, const char* destination);
bool NativePlaceFile(FILE* file, const char* destination, bool replace);
void NativeDiscardFile(FILE* file);
bool NativeRemoveFile(const char* path);
bool NativeCreateFolder(const char* path);
bool NativeRemoveFolder(const char* path);
bool NativePathFits(const char* path);  // this machine's PATH_MAX, counted from the game folder
