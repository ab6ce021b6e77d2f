// The progress dialog IDD_DIALOG_MAIN: hosts the update worker and ends on OK or cancel.
#pragma once

#include <windows.h>

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
