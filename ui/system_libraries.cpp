#include "system_libraries.h"

namespace {

// The library `name` from the system directory, loaded once.
HMODULE SystemLibrary(const wchar_t* name) {
    HMODULE loaded = GetModuleHandleW(name);
    if (loaded != nullptr) return loaded;
    wchar_t path[MAX_PATH + 32];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    lstrcatW(path, L"\\");
    lstrcatW(path, name);
    return LoadLibraryW(path);
}

// A function of a system library, through void*: GetProcAddress gives a function of no
// arguments.
template <typename Function>
Function SystemFunction(const wchar_t* library, const char* name) {
    const HMODULE module = SystemLibrary(library);
    return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

void LoadLibrariesFromSystemOnly() {
    typedef BOOL(WINAPI * SetDirectories)(DWORD);
    const SetDirectories set = SystemFunction<SetDirectories>(L"kernel32.dll", "SetDefaultDllDirectories");
    if (set) set(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

bool RegisterCommonControls() {
    typedef void(WINAPI * Register)();
    const Register initCommonControls = SystemFunction<Register>(L"comctl32.dll", "InitCommonControls");
    if (initCommonControls == nullptr) return false;
    initCommonControls();
    return true;
}

void DrawUnthemed(HWND control) {
    typedef HRESULT(WINAPI * SetTheme)(HWND, LPCWSTR, LPCWSTR);
    const SetTheme setWindowTheme = SystemFunction<SetTheme>(L"uxtheme.dll", "SetWindowTheme");
    if (setWindowTheme) setWindowTheme(control, L" ", L" ");  // a blank: Wine ignores L""
}
