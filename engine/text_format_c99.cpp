/*
 * Formats through the C library's vsnprintf and judges the fit by the length it returns.
 */
#include <cstdarg>
#include <cstdio>

#include "text_format.h"

bool FormatText(char* text, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(text, size, format, arguments);
    va_end(arguments);
    if (written < 0) text[0] = '\0';
    // That length excludes the NUL, so 8 characters in 8 bytes count as cut.
    return written >= 0 && static_cast<size_t>(written) < size;
}
