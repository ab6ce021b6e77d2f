#include "game_path.h"

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A name part of a UNC path: one or more characters up to the next backslash or the end.
// Returns where it ends, or null when it is empty.
const char* SkipPart(const char* p) {
    const char* start = p;
    while (*p != '\0' && *p != '\\' && *p != '/') ++p;
    return p == start ? nullptr : p;
}

}  // namespace

bool IsAbsoluteGamePath(const char* path) {
    if (IsAsciiLetter(path[0]) && path[1] == ':' && path[2] == '\\') return true;
    if (path[0] != '\\' || path[1] != '\\') return false;
    const char* server = SkipPart(path + 2);
    if (server == nullptr || *server != '\\') return false;
    return SkipPart(server + 1) != nullptr;
}
