/* linkfacts: one Win32 file operation a line, for the security matrix's measurement of
 * what Wine does with each kind of link (link_facts.py plants the entry from the Linux
 * side before each line and looks at the disk after it).
 *
 *   OP PATH [OTHER]    PATH and OTHER are Windows paths in the ANSI code page; the answer
 *                      is one line of JSON: {"ok":0|1,"error":GetLastError(), ...}
 *
 *   attributes       GetFileAttributesA (the answer's "attributes", or -1)
 *   find             FindFirstFileA on PATH itself ("attributes", "tag" = dwReserved0)
 *   open_reparse     CreateFileA OPEN_EXISTING with FILE_FLAG_OPEN_REPARSE_POINT and
 *                    FILE_FLAG_BACKUP_SEMANTICS, then GetFileInformationByHandle ("attributes",
 *                    "links") and FileAttributeTagInfo ("tag")
 *   create_new       CreateFileA CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT, writes 5 bytes
 *   delete           DeleteFileA
 *   delete_on_close  CreateFileA DELETE with FILE_FLAG_OPEN_REPARSE_POINT and
 *                    FILE_FLAG_DELETE_ON_CLOSE, then CloseHandle
 *   rename_from      MoveFileExA(PATH, OTHER, MOVEFILE_REPLACE_EXISTING)
 *   rename_over      MoveFileExA(OTHER, PATH, MOVEFILE_REPLACE_EXISTING)
 *   set_normal       SetFileAttributesA(PATH, FILE_ATTRIBUTE_NORMAL)
 *   remove_directory RemoveDirectoryA
 *   write            fopen(PATH, "wb") and 8 bytes written
 *   quit
 *
 * A console program (-mconsole), so its lines reach the harness through wine's stdout. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

static void Answer(BOOL ok) { printf("{\"ok\":%d,\"error\":%lu}\n", ok ? 1 : 0, ok ? 0 : GetLastError()); }

static void Attributes(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    printf("{\"ok\":%d,\"error\":%lu,\"attributes\":%ld}\n", attributes != INVALID_FILE_ATTRIBUTES,
           attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0,
           attributes == INVALID_FILE_ATTRIBUTES ? -1L : (long)attributes);
}

static void Find(const char* path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return Answer(FALSE);
    printf("{\"ok\":1,\"error\":0,\"attributes\":%lu,\"tag\":%lu}\n", found.dwFileAttributes, found.dwReserved0);
    FindClose(search);
}

static void OpenReparse(const char* path) {
    HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (file == INVALID_HANDLE_VALUE) return Answer(FALSE);
    BY_HANDLE_FILE_INFORMATION information;
    FILE_ATTRIBUTE_TAG_INFO tag = {0, 0};
    BOOL known = GetFileInformationByHandle(file, &information);
    GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag);
    printf("{\"ok\":1,\"error\":0,\"attributes\":%lu,\"links\":%lu,\"tag\":%lu}\n",
           known ? information.dwFileAttributes : 0, known ? information.nNumberOfLinks : 0, tag.ReparseTag);
    CloseHandle(file);
}

static void CreateNew(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE) return Answer(FALSE);
    DWORD written = 0;
    WriteFile(file, "new\r\n", 5, &written, NULL);
    CloseHandle(file);
    Answer(TRUE);
}

static void DeleteOnClose(const char* path) {
    HANDLE file =
        CreateFileA(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_DELETE_ON_CLOSE, NULL);
    if (file == INVALID_HANDLE_VALUE) return Answer(FALSE);
    CloseHandle(file);
    Answer(TRUE);
}

static void Write(const char* path) {
    FILE* file = fopen(path, "wb");
    BOOL ok = file != NULL && fwrite("written\n", 1, 8, file) == 8;
    if (file != NULL) ok = fclose(file) == 0 && ok;
    printf("{\"ok\":%d,\"error\":0}\n", ok ? 1 : 0);
}

int main(void) {
    char line[2048];
    setvbuf(stdout, NULL, _IOFBF, 1 << 12);
    while (fgets(line, sizeof line, stdin) != NULL) {
        char op[32] = "", path[1000] = "", other[1000] = "";
        line[strcspn(line, "\r\n")] = '\0';
        sscanf(line, "%31s %999s %999s", op, path, other);
        if (strcmp(op, "quit") == 0) break;
        SetLastError(0);
        if (strcmp(op, "attributes") == 0)
            Attributes(path);
        else if (strcmp(op, "find") == 0)
            Find(path);
        else if (strcmp(op, "open_reparse") == 0)
            OpenReparse(path);
        else if (strcmp(op, "create_new") == 0)
            CreateNew(path);
        else if (strcmp(op, "delete") == 0)
            Answer(DeleteFileA(path));
        else if (strcmp(op, "delete_on_close") == 0)
            DeleteOnClose(path);
        else if (strcmp(op, "rename_from") == 0)
            Answer(MoveFileExA(path, other, MOVEFILE_REPLACE_EXISTING));
        else if (strcmp(op, "rename_over") == 0)
            Answer(MoveFileExA(other, path, MOVEFILE_REPLACE_EXISTING));
        else if (strcmp(op, "set_normal") == 0)
            Answer(SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL));
        else if (strcmp(op, "remove_directory") == 0)
            Answer(RemoveDirectoryA(path));
        else if (strcmp(op, "write") == 0)
            Write(path);
        else
            puts("{\"ok\":0,\"error\":0,\"why\":\"unknown operation\"}");
        fflush(stdout);
    }
    return 0;
}
