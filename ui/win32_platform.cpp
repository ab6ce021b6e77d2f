// The engine's platform operations, carried out with Win32 on the progress dialog. They run
// on the worker thread; SetWindowTextA and SendMessageA are carried out by the dialog's
// thread, and the worker goes on once it has answered.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>

#include "package.h"
#include "platform.h"
#include "run_state.h"

void PlatformShowStatus(const char* text)
{
    SetWindowTextA(gRun.statusLine, text);
}

void PlatformSetProgressRange(uint16_t maximum)
{
    SendMessageA(gRun.progressBar, PBM_SETRANGE, 0, MAKELPARAM(0, maximum));
}

void PlatformSetProgressPosition(int32_t position)
{
    SendMessageA(gRun.progressBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// Owned by the dialog, so the dialog takes no input (and cannot be closed) while it is up.
void PlatformShowError(const char* text, const char* caption)
{
    MessageBoxA(gRun.dialogWindow, text, caption, MB_ICONERROR);
}

bool PlatformEnterDirectory(const char* path)
{
    return SetCurrentDirectoryA(path) != FALSE;
}

void PlatformResetAttributes(const char* fileName)
{
    SetFileAttributesA(fileName, FILE_ATTRIBUTE_NORMAL);
}

void PlatformDeleteFile(const char* fileName)
{
    DeleteFileA(fileName);
}

// A record that is there but cannot be loaded comes back as an empty span, which the record
// reader rejects: it is a damaged record, not a missing one.
bool PlatformFindRecord(uint32_t id, ByteSpan* record, void** handle)
{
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

void PlatformReleaseRecord(void* handle)
{
    GlobalUnlock(static_cast<HGLOBAL>(handle));
}

// "notepad ReadMe.txt"; a name too long for the command line opens nothing rather than
// another file.
void PlatformOpenReadme(const char* fileName)
{
    char command[MAX_PATH];
    const int length = std::snprintf(command, sizeof command, "notepad %s", fileName);
    if (length < 0 || static_cast<size_t>(length) >= sizeof command) return;
    WinExec(command, SW_SHOW);
}

// From here on a close request ends the dialog.
void PlatformFinish()
{
    InterlockedExchange(&gRun.workerFinished, 1);
    EnableWindow(gRun.okButton, TRUE);
    SendMessageA(gRun.okButton, WM_SETFOCUS, 0, 0);
}

void PlatformEndProcess()
{
    std::exit(0);
}
