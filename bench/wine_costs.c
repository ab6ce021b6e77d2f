/* wine-costs: what single Win32 calls that an update makes cost in this prefix, to tell where
 * an update's time goes. A console program with a window of its own: a static
 * text and a progress bar (unthemed, as the updater draws it) on the main thread, and a
 * worker thread that times, each COUNT times (default 500):
 *
 *   status    SendMessageA WM_SETTEXT to the static, from the worker (a status line)
 *   barsend   SendMessageA PBM_SETPOS to the bar, a new position each time
 *   barpost   PostMessageA PBM_SETPOS (the worker does not wait for the dialog)
 *   info      GetFileInformationByHandle on an open file (it asks for the volume's serial)
 *   tag       GetFileInformationByHandleEx FileAttributeTagInfo (attributes, no volume)
 *   final     GetFinalPathNameByHandleW FILE_NAME_NORMALIZED
 *   create    CreateFileW CREATE_NEW of a new name in a folder of FOLDER_FILES files, CloseHandle
 *   createempty  the same in an empty folder
 *   flush     WriteFile of 10 KiB, then FlushFileBuffers, on a fresh file
 *   rename    SetFileInformationByHandle FileRenameInfo to a new name in the big folder
 *
 *   wine-costs FOLDER RESULT [COUNT]
 *
 * FOLDER is created and filled (FOLDER\big with 2,000 files, FOLDER\empty); RESULT gets
 * one line per measure, "NAME MICROSECONDS_PER_CALL". Nothing goes to stdout.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

enum { kFolderFiles = 2000 };

static HWND gStatic, gBar, gWindow;
static int gCount = 500;
static wchar_t gFolder[400];
static FILE* gResult;
static char gData[10240];

static double Now(void) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)now.QuadPart * 1e6 / (double)frequency.QuadPart;
}

static void Report(const char* name, double start, int count) {
    fprintf(gResult, "%s %.1f\n", name, (Now() - start) / count);
    fflush(gResult);
}

static void PathIn(wchar_t* out, const wchar_t* folder, const wchar_t* name, int number) {
    swprintf(out, 600, L"%ls\\%ls\\%ls%05d.dat", gFolder, folder, name, number);
}

static HANDLE Create(const wchar_t* path) {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
}

static void TimeCreates(const char* name, const wchar_t* folder) {
    wchar_t path[600];
    double start = Now();
    for (int i = 0; i < gCount; ++i) {
        PathIn(path, folder, L"c", i);
        HANDLE file = Create(path);
        if (file == INVALID_HANDLE_VALUE) {
            fprintf(gResult, "%s failed %lu\n", name, (unsigned long)GetLastError());
            return;
        }
        CloseHandle(file);
    }
    Report(name, start, gCount);
}

static DWORD WINAPI Worker(void* unused) {
    (void)unused;
    wchar_t path[600];
    double start = Now();
    for (int i = 0; i < gCount; ++i) {
        char text[64];
        snprintf(text, sizeof text, "\xcc\xee\xe4\xe8\xf4\xe8\xea\xe0\xf6\xe8\xff: n%04d.dat", i);
        SendMessageA(gStatic, WM_SETTEXT, 0, (LPARAM)text);
    }
    Report("status", start, gCount);
    start = Now();
    for (int i = 0; i < gCount; ++i) SendMessageA(gBar, PBM_SETPOS, (WPARAM)(i % 1000 + 1), 0);
    Report("barsend", start, gCount);
    start = Now();
    for (int i = 0; i < gCount; ++i) PostMessageA(gBar, PBM_SETPOS, (WPARAM)(i % 1000 + 1), 0);
    Report("barpost", start, gCount);
    SendMessageA(gBar, PBM_GETPOS, 0, 0); /* the posted ones handled before the file work */

    swprintf(path, 600, L"%ls\\big", gFolder);
    CreateDirectoryW(path, NULL);
    swprintf(path, 600, L"%ls\\empty", gFolder);
    CreateDirectoryW(path, NULL);
    for (int i = 0; i < kFolderFiles; ++i) {
        PathIn(path, L"big", L"f", i);
        HANDLE file = Create(path);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    PathIn(path, L"big", L"f", 0);
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL);
    BY_HANDLE_FILE_INFORMATION info;
    FILE_ATTRIBUTE_TAG_INFO tag;
    wchar_t final[600];
    start = Now();
    for (int i = 0; i < gCount; ++i) GetFileInformationByHandle(file, &info);
    Report("info", start, gCount);
    start = Now();
    for (int i = 0; i < gCount; ++i) GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag);
    Report("tag", start, gCount);
    start = Now();
    for (int i = 0; i < gCount; ++i) GetFinalPathNameByHandleW(file, final, 600, FILE_NAME_NORMALIZED);
    Report("final", start, gCount);
    CloseHandle(file);

    TimeCreates("create", L"big");
    TimeCreates("createempty", L"empty");

    start = Now();
    for (int i = 0; i < gCount; ++i) {
        DWORD written = 0;
        PathIn(path, L"empty", L"w", i);
        HANDLE out = Create(path);
        WriteFile(out, gData, sizeof gData, &written, NULL);
        FlushFileBuffers(out);
        CloseHandle(out);
    }
    start = Now() - start;
    /* less the creates, measured above */
    fprintf(gResult, "flush-with-create %.1f\n", start / gCount);

    start = Now();
    for (int i = 0; i < gCount; ++i) {
        struct {
            FILE_RENAME_INFO info;
            wchar_t more[600];
        } rename;
        PathIn(path, L"big", L"c", i);
        HANDLE entry = CreateFileW(path, DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   NULL, OPEN_EXISTING, 0, NULL);
        PathIn(rename.info.FileName, L"big", L"r", i);
        rename.info.ReplaceIfExists = FALSE;
        rename.info.RootDirectory = NULL;
        rename.info.FileNameLength = (DWORD)(wcslen(rename.info.FileName) * sizeof(wchar_t));
        SetFileInformationByHandle(entry, FileRenameInfo, &rename, sizeof rename);
        CloseHandle(entry);
    }
    Report("open-rename-close", start, gCount);
    PostMessageA(gWindow, WM_CLOSE, 0, 0);
    return 0;
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, w, l);
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    MultiByteToWideChar(CP_ACP, 0, argv[1], -1, gFolder, 400);
    if (argc > 3) gCount = atoi(argv[3]);
    gResult = fopen(argv[2], "w");
    if (gResult == NULL) return 1;
    CreateDirectoryW(gFolder, NULL);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    WNDCLASSA windowClass = {0};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "WineCosts";
    windowClass.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    RegisterClassA(&windowClass);
    gWindow = CreateWindowA("WineCosts", "wine-costs", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 420, 160, NULL,
                            NULL, windowClass.hInstance, NULL);
    gStatic = CreateWindowA("STATIC", "Static", WS_CHILD | WS_VISIBLE, 10, 10, 380, 20, gWindow, NULL,
                            windowClass.hInstance, NULL);
    gBar = CreateWindowA(PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 10, 50, 380, 20, gWindow, NULL,
                         windowClass.hInstance, NULL);
    /* Unthemed, as the updater draws its bar: a blank theme name (Wine ignores an empty one). */
    HMODULE uxtheme = LoadLibraryA("uxtheme.dll");
    typedef HRESULT(WINAPI * SetThemeFunction)(HWND, LPCWSTR, LPCWSTR);
    SetThemeFunction setTheme = uxtheme ? (SetThemeFunction)(void*)GetProcAddress(uxtheme, "SetWindowTheme") : NULL;
    if (setTheme != NULL) setTheme(gBar, L" ", L" ");
    SendMessageA(gBar, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
    UpdateWindow(gWindow);
    HANDLE worker = CreateThread(NULL, 0, Worker, NULL, 0, NULL);
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    WaitForSingleObject(worker, INFINITE);
    fclose(gResult);
    return 0;
}
