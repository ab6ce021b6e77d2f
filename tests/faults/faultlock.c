/* faultlock: holds one file open with share mode 0 until told to let go, for the fault
 * matrix. Share modes are kept by the wineserver, so only a Win32 program in the same
 * prefix can hold such a lock against the updater.
 *
 *   faultlock PATH     opens PATH (a Windows path in the ANSI code page) for reading with
 *                      no sharing at all, prints "locked" (or "failed ERROR"), waits for a
 *                      line or the end of stdin, closes the file, prints "released".
 *
 * A console program (-mconsole), so its lines reach the test through wine's stdout. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>

int main(int argc, char** argv) {
    char line[64];
    if (argc != 2) {
        puts("usage: faultlock PATH");
        return 2;
    }
    HANDLE file = CreateFileA(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        printf("failed %lu\n", (unsigned long)GetLastError());
        fflush(stdout);
        return 1;
    }
    puts("locked");
    fflush(stdout);
    if (fgets(line, sizeof line, stdin) == NULL) line[0] = '\0';
    CloseHandle(file);
    puts("released");
    fflush(stdout);
    return 0;
}
