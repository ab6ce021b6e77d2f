// What the package's files hold, beyond their names: the readme is the one text every
// player reads, in Notepad, in the ANSI code page.
#pragma once

#include <string>
#include <vector>

#include "manifest.h"
#include "package_contents.h"

// Throws ToolError (naming the manifest line) for a readme that is not Windows-1251 text:
// UTF-8 (with or without a byte order mark), UTF-16, or bytes Windows-1251 does not have.
// Gives back one line per warning: a readme whose lines end with LF alone, a record
// whose file is 64 MiB or more (the progress bar's range wraps there).
std::vector<std::string> CheckContents(const Manifest& manifest, const Package& package);
