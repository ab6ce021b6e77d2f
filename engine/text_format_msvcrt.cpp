#include <cstdarg>
#include <cstdio>

#include "text_format.h"

// msvcrt's _vsnprintf writes at most `count` bytes, ends the text with a NUL only when there
// is room left for it, and returns -1 when the text was cut. Given one byte less than the
// buffer, whose last byte is then set here, it keeps what C99's vsnprintf keeps.
bool FormatText(char* text, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = _vsnprintf(text, size - 1, format, arguments);
    va_end(arguments);
    text[size - 1] = '\0';
    return written >= 0;
}
