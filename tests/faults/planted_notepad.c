/* A planted "notepad.exe": what a stranger could leave in the game folder or beside the
 * updater. It must never run. When it does, it leaves a marker that says so, outside the
 * game folder: a file in the folder named by the environment variable
 * TARSENIA_PLANTED_MARKERS (a Windows path; Wine passes the test's environment through),
 * holding its own full path and its command line. Then it ends, showing nothing. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)show;
    char folder[MAX_PATH];
    char self[MAX_PATH];
    char marker[2 * MAX_PATH];
    DWORD length = GetEnvironmentVariableA("TARSENIA_PLANTED_MARKERS", folder, sizeof folder);
    if (length == 0 || length >= sizeof folder) return 1;
    if (GetModuleFileNameA(NULL, self, sizeof self) == 0) self[0] = '\0';
    /* One marker per run, named by the process id, so two runs leave two markers. */
    snprintf(marker, sizeof marker, "%s\\planted-notepad-%lu.txt", folder, (unsigned long)GetCurrentProcessId());
    FILE* out = fopen(marker, "wb");
    if (out == NULL) return 1;
    fprintf(out, "%s\r\n%s\r\n", self, commandLine);
    fclose(out);
    return 0;
}
