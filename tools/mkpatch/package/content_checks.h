// What the package's files hold, beyond their names: the readme is the one text every
// player reads, in Notepad, in the ANSI code page.
#pragma once

#include <string>
#include <vector>

#include "manifest.h"

// Throws ToolError (naming the manifest line) for a readme that is not Windows-1251 text:
// UTF-8 (with or without a byte order mark), UTF-16, or bytes Windows-1251 does not have;
// or whose lines end with LF alone, unless [readme] lf_only says that is meant. Gives back
// one line per warning: a file of 64 MiB or more (the progress bar's range wraps there).
// Reads the readme; of the other files only their sizes, so it runs before the packing.
std::vector<std::string> CheckContents(const Manifest& manifest);
