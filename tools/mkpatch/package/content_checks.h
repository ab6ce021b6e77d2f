// What the package's files hold, beyond their names: the readme is the one text every
// player reads, in Notepad, in the ANSI code page.
#pragma once

#include <string>
#include <vector>

#include "installation.h"
#include "manifest.h"

// Throws ToolError (naming the manifest line) for a readme that is not Windows-1251 text:
// UTF-8 (with or without a byte order mark), UTF-16, or bytes Windows-1251 does not have;
// or whose lines end with LF alone, unless [readme] lf_only says that is meant. Gives back
// one line per warning (none today). Reads the readme alone, so it runs before the packing.
std::vector<std::string> CheckContents(const Manifest& manifest);

// One line per warning about the files a hand-written list ships: a data file the installed
// game holds with the same bytes, which the update writes again for nothing.
std::vector<std::string> CheckShippedFiles(const Manifest& manifest, const InstallationReport& installation);
