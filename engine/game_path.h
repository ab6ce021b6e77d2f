// What the registry may name as the game directory.
#pragma once

// True for an absolute Windows path: a drive letter, a colon and a backslash ("C:\\Games"),
// or a UNC path with a server and a share ("\\\\server\\share..."). Anything else (".", a
// relative path, an empty text) would put the game, and the backup directory, wherever the
// updater happened to start.
bool IsAbsoluteGamePath(const char* path);
