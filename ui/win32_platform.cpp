// The engine's platform operations on the progress dialog and the program's own records,
// carried out with Win32 (the game's files are game_folder.cpp's). They run on the worker
// thread; SetWindowTextA and SendMessageA are carried out by the dialog's thread, and the
// worker goes on once it has answered.
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>

#include "package.h"
#include "platform.h"
#include "run_state.h"
#include "text_format.h"

void PlatformShowStatus(const char* text) { SetWindowTextA(gRun.statusLine, text); }

namespace {

// What the bar shows, as far as the worker has set it: a range or position it shows already
// is not sent again (each message waits for the dialog's thread, and under Wine each move
// repaints the bar). The control starts at 0..100, position 0.
struct ShownProgress {
    uint16_t maximum = 100;
    int32_t position = 0;
};

ShownProgress gShown;  // the worker's alone

}  // namespace

void PlatformSetProgressRange(uint16_t maximum) {
    if (maximum == gShown.maximum) return;
    SendMessageA(gRun.progressBar, PBM_SETRANGE, 0, MAKELPARAM(0, maximum));
    gShown.maximum = maximum;
    if (gShown.position > maximum) gShown.position = maximum;  // the bar keeps its position within the range
}

void PlatformSetProgressPosition(int32_t position) {
    const int32_t shown = position < 0 ? 0 : (position > gShown.maximum ? gShown.maximum : position);
    if (shown == gShown.position) return;
    SendMessageA(gRun.progressBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    gShown.position = shown;
}

// Owned by the dialog, so the dialog takes no input (and cannot be closed) while it is up.
void PlatformShowError(const char* text, const char* caption) {
    MessageBoxA(gRun.dialogWindow, text, caption, MB_ICONERROR);
}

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
    if (!FormatText(command, sizeof command, "\"%s\\notepad.exe\" \"%s\"", windows, fileName)) return;
    WinExec(command, SW_SHOW);
}

// From here on a close request ends the dialog.
void PlatformFinish() {
    InterlockedExchange(&gRun.workerFinished, 1);
    EnableWindow(gRun.okButton, TRUE);
    SendMessageA(gRun.okButton, WM_SETFOCUS, 0, 0);
}

void PlatformEndProcess() { std::exit(0); }
