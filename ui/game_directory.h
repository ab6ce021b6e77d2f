// The game directory, as the game's installer wrote it into the registry.
#pragma once

#include <windows.h>

// Reads the value ProgramPath of `key` and gives back the game directory in the ANSI code
// page, in a block taken with malloc that the caller frees. Only a REG_SZ, or a
// REG_EXPAND_SZ (expanded), holding an absolute path is taken, and only when the ANSI code
// page holds every character of it: a lossy conversion would name another directory (an
// "é" read as "e"). Null for anything else.
char* ReadGameDirectory(HKEY key);
