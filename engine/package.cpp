#include "package.h"

uint32_t DirectoryDepth(const char* directory) {
    if (directory[0] == '\0') return 0;
    uint32_t parts = 1;
    for (const char* c = directory; *c != '\0'; ++c)
        if (*c == '\\') ++parts;
    return parts;
}
