// The progress dialog's procedure. It records the window handles the worker needs, starts
// the worker on its own thread and ends the dialog on IDOK or IDCANCEL; everything else is
// left to the platform's default dialog handling.
#include "main_dialog.h"

#include "package.h"
#include "resource_ids.h"
#include "run_state.h"
#include "system_libraries.h"
#include "update_worker.h"

namespace {

// The worker thread's routine: the whole update, once.
DWORD WINAPI WorkerThreadProc(LPVOID) { return UpdateWorker(nullptr); }

// True while an update is under way: ending the dialog then would end the process in the
// middle of writing a file of the game, the executable among them.
bool WorkerIsRunning() { return gRun.workerThread != nullptr && gRun.workerFinished == 0; }

// All four handles are in place before the worker exists; it uses them from its first step.
BOOL OnInitDialog(HWND dialog) {
    gRun.dialogWindow = dialog;
    gRun.okButton = GetDlgItem(dialog, IDOK);
    gRun.progressBar = GetDlgItem(dialog, IDC_PROGRESS_BAR);
    gRun.statusLine = GetDlgItem(dialog, IDC_STATUS_LINE);
    DrawUnthemed(gRun.progressBar);
    gWorker.package = &kUpdatePackage;
    gRun.workerThread = CreateThread(nullptr, 0, WorkerThreadProc, nullptr, 0, &gRun.workerThreadId);
    return TRUE;  // the platform sets the default focus
}

// Only the command identifier counts, not the notification code: the worker's final
// WM_SETFOCUS on the OK button must not end the dialog. OK can only come once the worker has
// enabled the button; a close request (Esc, the close box, Alt+F4) is ignored until the
// worker has finished, unless it could not be started at all.
BOOL OnCommand(HWND dialog, WORD command) {
    if (command != IDOK && command != IDCANCEL) return FALSE;
    if (command == IDCANCEL && WorkerIsRunning()) return TRUE;
    if (gRun.workerThread != nullptr) CloseHandle(gRun.workerThread);  // the thread itself runs on
    EndDialog(dialog, command);
    return TRUE;
}

}  // namespace

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: return OnInitDialog(dialog);
        case WM_COMMAND: return OnCommand(dialog, LOWORD(wParam));
    }
    return FALSE;
}
