// The engine's platform operations, carried out with Win32 on the progress dialog. They run
// on the worker thread; SetWindowTextA and SendMessageA are carried out by the dialog's
// thread, and the worker goes on once it has answered.
#include <windows.h>
#include <commctrl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "package.h"
#include "platform.h"
#include "run_state.h"

void PlatformShowStatus(const char* text) { SetWindowTextA(gRun.statusLine, text); }

void PlatformSetProgressRange(uint16_t maximum) {
    SendMessageA(gRun.progressBar, PBM_SETRANGE, 0, MAKELPARAM(0, maximum));
}

void PlatformSetProgressPosition(int32_t position) {
    SendMessageA(gRun.progressBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// Owned by the dialog, so the dialog takes no input (and cannot be closed) while it is up.
void PlatformShowError(const char* text, const char* caption) {
    MessageBoxA(gRun.dialogWindow, text, caption, MB_ICONERROR);
}

bool PlatformEnterDirectory(const char* path) { return SetCurrentDirectoryA(path) != FALSE; }

void PlatformResetAttributes(const char* fileName) { SetFileAttributesA(fileName, FILE_ATTRIBUTE_NORMAL); }

void PlatformDeleteFile(const char* fileName) { DeleteFileA(fileName); }

// GetFileAttributesA does not open the file, so a file another program holds is seen too.
bool PlatformFileExists(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A junction or a symbolic link to a directory is a reparse point.
bool PlatformIsRealDirectory(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

namespace {

// The volume and file index of an existing file, opened for its attributes only so that
// no other program's sharing stands in the way.
bool IdentifyFile(const char* path, BY_HANDLE_FILE_INFORMATION* information) {
    HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(file, information) != FALSE;
    CloseHandle(file);
    return known;
}

}  // namespace

bool PlatformSameFile(const char* first, const char* second) {
    BY_HANDLE_FILE_INFORMATION a, b;
    return IdentifyFile(first, &a) && IdentifyFile(second, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool PlatformReplaceFile(const char* source, const char* destination) {
    return MoveFileExA(source, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool PlatformCommitFile(FILE* file) { return _commit(_fileno(file)) == 0; }

// A record that is there but cannot be loaded comes back as an empty span, which the record
// reader rejects: it is a damaged record, not a missing one.
bool PlatformFindRecord(uint32_t id, ByteSpan* record, void** handle) {
    if (id > kMaxRecordId) return false;  // not an integer resource name
    HRSRC found = FindResourceA(gRun.instance, MAKEINTRESOURCEA(id), "BIN");
    if (found == nullptr) return false;
    HGLOBAL loaded = LoadResource(gRun.instance, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    const DWORD size = bytes != nullptr ? SizeofResource(gRun.instance, found) : 0;
    *handle = loaded;
    *record = ByteSpan{static_cast<const uint8_t*>(bytes), size};
    return true;
}

void PlatformReleaseRecord(void* handle) { GlobalUnlock(static_cast<HGLOBAL>(handle)); }

// The records lie in the program's own image: nothing to let go of.
void PlatformRecordRead(size_t) {}

// Notepad by its full path in the Windows directory, never by the search order (which
// would run a notepad.exe in the game's or the updater's directory first):
// "C:\Windows\notepad.exe" "ReadMe.txt". A command line that would not fit opens nothing
// rather than another file.
void PlatformOpenReadme(const char* fileName) {
    char windows[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(windows, sizeof windows);
    if (length == 0 || length >= sizeof windows) return;
    char command[2 * MAX_PATH];
    const int written = std::snprintf(command, sizeof command, "\"%s\\notepad.exe\" \"%s\"", windows, fileName);
    if (written < 0 || static_cast<size_t>(written) >= sizeof command) return;
    WinExec(command, SW_SHOW);
}

// From here on a close request ends the dialog.
void PlatformFinish() {
    InterlockedExchange(&gRun.workerFinished, 1);
    EnableWindow(gRun.okButton, TRUE);
    SendMessageA(gRun.okButton, WM_SETFOCUS, 0, 0);
}

void PlatformEndProcess() { std::exit(0); }
