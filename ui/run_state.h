// The updater's run state: one instance per process, at module level. Each field is written
// once where its comment says and only read afterwards, so no lock guards any of it; the
// worker's own working state is the engine's gWorker.
#pragma once

#include <windows.h>

struct RunState {
    HINSTANCE instance;            // this program's module: dialog template and "BIN" records; WinMain
    HKEY gameKey;                  // HKLM\SOFTWARE\Zorvane\Tarsenia, for the reads of ProgramPath; WinMain
    char* pathBuffer;              // the game directory from ProgramPath, ANSI; owned and freed by WinMain
    HWND dialogWindow;             // the progress dialog, owner of the worker's error boxes; WM_INITDIALOG
    HWND okButton;                 // IDOK, disabled until the worker's finish; WM_INITDIALOG
    HWND progressBar;              // control 1006; WM_INITDIALOG
    HWND statusLine;               // control 1003; WM_INITDIALOG
    HANDLE workerThread;           // null when the worker could not be started; WM_INITDIALOG
    DWORD workerThreadId;          // filled by CreateThread, not read afterwards
    volatile LONG workerFinished;  // nonzero once the worker's finish step has run
};

extern RunState gRun;
