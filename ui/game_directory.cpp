// The registry's ProgramPath is read as UTF-16 and taken only when it is sound; see
// game_directory.h.
#include "game_directory.h"

#include <cstdlib>

#include "game_path.h"

namespace {

constexpr wchar_t kProgramPathValue[] = L"ProgramPath";
constexpr DWORD kMaxPathCharacters = 32767;  // the longest path Windows knows

// The value's text, terminated right after the data that were read (data need not hold a
// NUL of their own), or null when it is not a string, too long or cannot be read.
wchar_t* ReadStringValue(HKEY key, DWORD* type) {
    DWORD size = 0;
    if (RegQueryValueExW(key, kProgramPathValue, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return nullptr;
    if ((*type != REG_SZ && *type != REG_EXPAND_SZ) || size > kMaxPathCharacters * sizeof(wchar_t)) return nullptr;
    wchar_t* text = static_cast<wchar_t*>(std::malloc(size + sizeof(wchar_t)));
    if (text == nullptr) return nullptr;
    DWORD length = size;
    if (RegQueryValueExW(key, kProgramPathValue, nullptr, type, reinterpret_cast<BYTE*>(text), &length) !=
            ERROR_SUCCESS ||
        (*type != REG_SZ && *type != REG_EXPAND_SZ)) {
        std::free(text);
        return nullptr;
    }
    text[(length < size ? length : size) / sizeof(wchar_t)] = L'\0';
    return text;
}

// An expandable string with its environment references filled in.
wchar_t* Expanded(const wchar_t* text) {
    const DWORD needed = ExpandEnvironmentStringsW(text, nullptr, 0);
    if (needed == 0 || needed > kMaxPathCharacters) return nullptr;
    wchar_t* expanded = static_cast<wchar_t*>(std::malloc(needed * sizeof(wchar_t)));
    if (expanded == nullptr) return nullptr;
    if (ExpandEnvironmentStringsW(text, expanded, needed) != needed) {
        std::free(expanded);
        return nullptr;
    }
    return expanded;
}

// The text in the ANSI code page, or null when a character has no exact counterpart there.
char* ToAnsi(const wchar_t* text) {
    BOOL lossy = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, nullptr, 0, nullptr, &lossy);
    if (size <= 0 || lossy) return nullptr;
    char* ansi = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (ansi == nullptr) return nullptr;
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, ansi, size, nullptr, &lossy) != size || lossy) {
        std::free(ansi);
        return nullptr;
    }
    return ansi;
}

}  // namespace

char* ReadGameDirectory(HKEY key) {
    DWORD type = REG_NONE;
    wchar_t* text = ReadStringValue(key, &type);
    if (text == nullptr) return nullptr;
    if (type == REG_EXPAND_SZ) {
        wchar_t* expanded = Expanded(text);
        std::free(text);
        text = expanded;
        if (text == nullptr) return nullptr;
    }
    char* path = ToAnsi(text);
    std::free(text);
    if (path != nullptr && !IsAbsoluteGamePath(path)) {
        std::free(path);
        path = nullptr;
    }
    return path;
}
