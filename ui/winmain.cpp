// The process entry: find the game through the registry, ask for confirmation, make the
// game directory current, create the backup directory and run the progress dialog.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>

#include "main_dialog.h"
#include "package.h"
#include "run_state.h"
#include "texts.h"
#include "update_worker.h"

RunState gRun;

namespace {

constexpr char kGameKey[] = "SOFTWARE\\Zorvane\\Tarsenia";
constexpr char kProgramPathValue[] = "ProgramPath";
constexpr char kMainDialogName[] = "IDD_DIALOG_MAIN";  // the template is named by a string
constexpr size_t kConfirmTextSize = 512;

void ShowNotFound()
{
    MessageBoxA(nullptr, kTextNotFound, kCaptionWarning, MB_ICONERROR);
}

// True when the user chose Yes.
bool ConfirmUpdate()
{
    char text[kConfirmTextSize];
    std::snprintf(text, sizeof text, kTextConfirmFormat, kUpdatePackage.versionFrom, kUpdatePackage.versionTo);
    return MessageBoxA(nullptr, text, kCaptionGame, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// The size of ProgramPath's data in bytes. False when the value cannot be queried.
bool QueryProgramPathSize(DWORD* size)
{
    DWORD type = 0;
    return RegQueryValueExA(gRun.gameKey, kProgramPathValue, nullptr, &type, nullptr, size) == ERROR_SUCCESS;
}

// Reads ProgramPath's data into a new path buffer of `size` bytes and one more, and
// terminates it right after the data that were read: data without a NUL of their own (an
// empty value among them) still make a string that ends inside the buffer, and nothing past
// the data is read. The value's type and the read's result are not looked at. False when
// the buffer cannot be had.
bool ReadProgramPath(DWORD size)
{
    if (size == MAXDWORD) return false;  // no room for the terminator
    gRun.pathBuffer = static_cast<char*>(std::malloc(size + 1));
    if (gRun.pathBuffer == nullptr) return false;
    gRun.pathBuffer[0] = '\0';
    DWORD type = 0;
    DWORD length = size;
    RegQueryValueExA(gRun.gameKey, kProgramPathValue, nullptr, &type,
                     reinterpret_cast<BYTE*>(gRun.pathBuffer), &length);
    gRun.pathBuffer[length < size ? length : size] = '\0';
    return true;
}

// The steps after the confirmation, up to the end of the dialog. The key stays open until
// the process ends; the path buffer is freed by the caller.
void RunUpdate()
{
    DWORD size = 0;
    if (!QueryProgramPathSize(&size)) {
        ShowNotFound();
        return;
    }
    if (!ReadProgramPath(size)) return;
    if (!SetCurrentDirectoryA(gRun.pathBuffer)) return;  // no game here: nothing to say
    CreateDirectoryA(kBackupDirectory, nullptr);        // may be there from an earlier run
    InitCommonControls();                               // registers "msctls_progress32"
    DialogBoxParamA(gRun.instance, kMainDialogName, nullptr, MainDialogProc, 0);
}

}  // namespace

// Exit code 0 on every path; the worker's fatal stops exit with 0 as well.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    gRun.instance = instance;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kGameKey, 0, KEY_ALL_ACCESS, &gRun.gameKey) != ERROR_SUCCESS) {
        ShowNotFound();
        return 0;
    }
    if (!ConfirmUpdate()) return 0;
    RunUpdate();
    std::free(gRun.pathBuffer);
    return 0;
}
