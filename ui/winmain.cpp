// The process entry: find the game through the registry, ask for confirmation, make the
// game directory current, create the backup directory and run the progress dialog.
#include <windows.h>

#include <cstdlib>

#include "game_directory.h"
#include "game_folder.h"
#include "main_dialog.h"
#include "package.h"
#include "run_state.h"
#include "system_libraries.h"
#include "text_format.h"
#include "texts.h"

RunState gRun;

namespace {

constexpr char kGameKey[] = "SOFTWARE\\Zorvane\\Tarsenia";
constexpr char kMainDialogName[] = "IDD_DIALOG_MAIN";  // the template is named by a string
constexpr size_t kConfirmTextSize = 512;

void ShowNotFound() { MessageBoxA(nullptr, kTextNotFound, kCaptionWarning, MB_ICONERROR); }

// True when the user chose Yes. The text names the readme this package installs.
bool ConfirmUpdate() {
    char text[kConfirmTextSize];
    const char* readme = kUpdatePackage.readmeName != nullptr ? kUpdatePackage.readmeName : "";
    FormatText(text, sizeof text, kTextConfirmFormat, kUpdatePackage.versionFrom, kUpdatePackage.versionTo, readme);
    return MessageBoxA(nullptr, text, kCaptionGame, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// The steps after the confirmation, up to the end of the dialog. The key stays open until
// the process ends; the path buffer is freed by the caller. A value that names no sound
// game directory, or one that cannot be entered, gets the not-found warning, and nothing
// is created.
void RunUpdate() {
    gRun.pathBuffer = ReadGameDirectory(gRun.gameKey);
    if (gRun.pathBuffer == nullptr || !OpenGameFolder(gRun.pathBuffer)) {
        ShowNotFound();
        return;
    }
    CreateDirectoryA(kBackupDirectory, nullptr);  // may be there from an earlier run
    if (!RegisterCommonControls()) return;        // "msctls_progress32": no dialog without it
    DialogBoxParamA(gRun.instance, kMainDialogName, nullptr, MainDialogProc, 0);
}

}  // namespace

// Exit code 0 on every path; the worker's fatal stops exit with 0 as well.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    gRun.instance = instance;
    LoadLibrariesFromSystemOnly();
    GuardAgainstRedirection();
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kGameKey, 0, KEY_ALL_ACCESS, &gRun.gameKey) != ERROR_SUCCESS) {
        ShowNotFound();
        return 0;
    }
    if (!ConfirmUpdate()) return 0;
    RunUpdate();
    std::free(gRun.pathBuffer);
    return 0;
}
