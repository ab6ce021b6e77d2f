// The game folder as the updater's file operations see it: the Win32 side of the game-file
// half of platform.h. The entry opens the folder once; from then on every entry the engine
// names is opened by handle, never through a link (FILE_FLAG_OPEN_REPARSE_POINT), and is the
// game's only when the handle's final path is the game folder's own final path joined with
// the entry's path, it lies on the game folder's volume, and it is no reparse point.
#pragma once

// Makes `path` (ANSI) the current directory and the game folder. False when it cannot be
// entered or its own path cannot be told; the current directory may have changed then.
bool OpenGameFolder(const char* path);

// Where the system offers it (Windows 10 2004 and later), the process refuses to follow
// links that a less trusted user made (the redirection trust policy). Looked up at run time,
// so older systems start the updater all the same.
void GuardAgainstRedirection();
