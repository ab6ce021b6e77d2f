/* A stand-in for the updater while it is being written: the same entry, boxes and dialog
 * controls, with a worker that only pretends to work (it copies tarsenia.exe into
 * OldVersion and waits a little at each line). It lets the end-to-end harness be tried. */
#include <windows.h>
#include <commctrl.h>

static HWND gDialog;   /* the progress dialog */
static BOOL gFinished; /* the worker has reached its finish */

static DWORD WINAPI Worker(void* unused) {
    static const char* lines[] = {"Проверка текущей версии игры", "Создание резервной копии: tarsenia.exe",
                                  "Модификация: ReadMe.txt", "Распаковка..."};
    HWND bar = GetDlgItem(gDialog, 1006);
    (void)unused;
    for (int i = 0; i < 4; ++i) {
        SetWindowTextA(GetDlgItem(gDialog, 1003), lines[i]);
        SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 4));
        SendMessageA(bar, PBM_SETPOS, i, 0);
        Sleep(150);
    }
    if (!CopyFileA("tarsenia.exe", "OldVersion\\tarsenia.exe", FALSE)) {
        MessageBoxA(gDialog, "Ошибка целостности игры.", "Ошибка", MB_ICONERROR);
        ExitProcess(0);
    }
    SetWindowTextA(GetDlgItem(gDialog, 1003), "Установка завершена.");
    SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 1));
    SendMessageA(bar, PBM_SETPOS, 1, 0);
    gFinished = TRUE;
    EnableWindow(GetDlgItem(gDialog, IDOK), TRUE);
    return 0;
}

static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    if (message == WM_INITDIALOG) {
        gDialog = dialog;
        CloseHandle(CreateThread(NULL, 0, Worker, NULL, 0, NULL));
        return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || (LOWORD(wParam) == IDCANCEL && gFinished))) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    HKEY key;
    char path[MAX_PATH];
    DWORD size = sizeof path;
    (void)previous, (void)commandLine, (void)show;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zorvane\\Tarsenia", 0, KEY_ALL_ACCESS, &key) != 0) {
        MessageBoxA(NULL, "Игра \"Тарсения\" не найдена.", "Предупреждение", MB_ICONERROR);
        return 0;
    }
    if (MessageBoxA(NULL, "ВНИМАНИЕ!\n\nПроизвести обнавление версии с 1.09a до 1.10?\n____\n"
                    "* список изменений будет доступен в файле ReadMe.txt", "Тарсения",
                    MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return 0;
    }
    if (RegQueryValueExA(key, "ProgramPath", NULL, NULL, (BYTE*)path, &size) != 0) {
        MessageBoxA(NULL, "Игра \"Тарсения\" не найдена.", "Предупреждение", MB_ICONERROR);
        return 0;
    }
    if (!SetCurrentDirectoryA(path)) return 0;
    CreateDirectoryA("OldVersion", NULL);
    InitCommonControls();
    DialogBoxParamA(instance, "IDD_DIALOG_MAIN", NULL, DialogProc, 0);
    return 0;
}
