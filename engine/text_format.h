// Texts made from a format: the status lines that carry a file name, the confirmation, the
// journal's numbers. The C runtime's printf is the one thing here that differs per build, so
// the build picks the file that implements this: msvcrt's own formatting in the Windows build
// (text_format_msvcrt.cpp; std::snprintf there is mingw-w64's C99 printf, which the C++
// headers choose and which took 24 KB of the updater), the C library's in the native one
// (text_format_c99.cpp). The formats given hold only what both write alike: strings (%s) and
// unsigned integers (%08x; %llu, which msvcrt reads from Windows Vista on, as the updater
// needs anyway).
#pragma once

#include <cstddef>

// Writes `format` with its arguments into `text` of `size` bytes (at least 1), always
// NUL-terminated. True when the whole text fit; false when it was cut to its first
// size - 1 bytes (what snprintf keeps) or could not be written.
[[gnu::format(printf, 3, 4)]] bool FormatText(char* text, size_t size, const char* format, ...);
