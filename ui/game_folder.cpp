// The engine's operations on the game's files, with Win32. Every entry is opened by handle
// with FILE_FLAG_OPEN_REPARSE_POINT (a link is opened as itself, not followed) and judged
// by that handle (IsGameEntry): the bytes of a file are read, written, moved, given
// attributes or removed only through a handle that was judged the game's.
//
// Where Wine differs: Wine does not open a link to a file as itself (it has no reparse
// points for them); its handle is the link's target, whose final path is not the entry's
// own, so such an entry is judged not the game's and nothing is done through it, where
// Windows would remove the link itself. Renaming onto a link replaces the link itself on
// both.
#include "game_folder.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform.h"

namespace {

constexpr DWORD kPathCharacters = 1040;  // a game folder longer than this is refused

// The game folder, as the entry opened it. Written once by OpenGameFolder, before the
// worker starts; read only afterwards.
struct GameFolder {
    wchar_t lexical[kPathCharacters];  // its path as the current directory spells it
    size_t lexicalLength;
    wchar_t final[kPathCharacters];  // its own path, every link on the way resolved
    size_t ansiLength;               // characters of its ANSI path, for the path limits
    HANDLE lock;                     // the one-run-at-a-time mutex, once made
};

GameFolder gFolder;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kAsItself = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

// The engine's ANSI path as UTF-16, or false when it does not fit.
bool Wide(const char* path, wchar_t* out) {
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, out, kPathCharacters) > 0;
}

bool SameText(const wchar_t* a, const wchar_t* b) { return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL; }

// The final path an entry at `path` (relative to the current directory) must have: the
// game folder's own, joined with the entry's place below it. False when the path does not
// lie below the game folder.
bool ExpectedFinalPath(const wchar_t* path, wchar_t* expected) {
    wchar_t full[kPathCharacters];
    const DWORD length = GetFullPathNameW(path, kPathCharacters, full, nullptr);
    if (length == 0 || length >= kPathCharacters) return false;
    const size_t root = gFolder.lexicalLength;
    if (length < root ||
        CompareStringOrdinal(full, static_cast<int>(root), gFolder.lexical, static_cast<int>(root), TRUE) != CSTR_EQUAL)
        return false;
    const wchar_t* rest = full + root;
    if (*rest != L'\0' && *rest != L'\\') return false;  // "C:\Games\TarseniaX" is not below "C:\Games\Tarsenia"
    const size_t finalLength = std::wcslen(gFolder.final);
    if (finalLength + std::wcslen(rest) >= kPathCharacters) return false;
    std::wcscpy(expected, gFolder.final);
    std::wcscat(expected, rest);
    return true;
}

enum LinkRule { kNoLink, kLinkItself };

// What IsGameEntry tells of an entry: its handle and its attributes.
struct EntryFacts {
    HANDLE handle;
    DWORD attributes;
};

// True when the open handle is the game's entry at `path`: on the game folder's volume, at
// its own final path, and (unless `rule` lets a link be removed as itself) no reparse point.
// The final path names the volume too: one equal to the game folder's joined with the
// entry's place is on the game folder's volume (another volume mounted below the game
// folder is reached through a mount point, a reparse point, which no check lets through).
bool IsGameEntry(HANDLE handle, const wchar_t* path, EntryFacts* info, LinkRule rule = kNoLink) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return false;
    *info = EntryFacts{handle, tag.FileAttributes};
    if (rule == kNoLink && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
    wchar_t expected[kPathCharacters], found[kPathCharacters];
    if (!ExpectedFinalPath(path, expected)) return false;
    const DWORD length = GetFinalPathNameByHandleW(handle, found, kPathCharacters, FILE_NAME_NORMALIZED);
    return length > 0 && length < kPathCharacters && SameText(found, expected);
}

bool IsFolder(const EntryFacts& info) { return (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// An entry opened as itself, for its attributes and whatever `access` adds.
HANDLE OpenEntry(const wchar_t* path, DWORD access) {
    return CreateFileW(path, FILE_READ_ATTRIBUTES | access, kShareAll, nullptr, OPEN_EXISTING, kAsItself, nullptr);
}

// An entry opened as itself to be given attributes, with `access` besides. Windows grants
// FILE_WRITE_ATTRIBUTES on a read-only file and needs it; Wine refuses it on a file without
// write bits to a user other than root, yet sets attributes without it.
HANDLE OpenEntryToChange(const wchar_t* path, DWORD access) {
    HANDLE entry = OpenEntry(path, access | FILE_WRITE_ATTRIBUTES);
    if (entry == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) entry = OpenEntry(path, access);
    return entry;
}

bool NotThere(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

EntryKind KindOf(const wchar_t* path) {
    HANDLE entry = OpenEntry(path, 0);
    if (entry == INVALID_HANDLE_VALUE) return NotThere(GetLastError()) ? kEntryMissing : kEntryOther;
    EntryFacts info;
    const bool game = IsGameEntry(entry, path, &info);
    CloseHandle(entry);
    if (!game) return kEntryOther;
    return IsFolder(info) ? kEntryFolder : kEntryFile;
}

// The folder `path` lies in must be a real folder of the game: the current directory (which
// was checked when it was entered) or a folder below it that is one.
bool InGameFolder(const wchar_t* path) {
    const wchar_t* last = std::wcsrchr(path, L'\\');
    if (last == nullptr) return true;
    wchar_t parent[kPathCharacters];
    const size_t length = static_cast<size_t>(last - path);
    std::wmemcpy(parent, path, length);
    parent[length] = L'\0';
    return KindOf(parent) == kEntryFolder;
}

bool ReadOnly(const EntryFacts& info) { return (info.attributes & FILE_ATTRIBUTE_READONLY) != 0; }

// How many names the entry's file has (asked only where it matters: a read-only file).
DWORD NamesOf(const EntryFacts& info) {
    FILE_STANDARD_INFO standard;
    return GetFileInformationByHandleEx(info.handle, FileStandardInfo, &standard, sizeof standard)
               ? standard.NumberOfLinks
               : 0xFFFFFFFF;  // not known: as if shared
}

// A read-only file with other names: clearing its attribute would clear theirs too.
bool SharedReadOnly(const EntryFacts& info) { return ReadOnly(info) && NamesOf(info) > 1; }

// Clears read-only, hidden and system of a file with one name, through its handle, so that
// it can be replaced or removed.
bool MakeReplaceable(HANDLE handle, const EntryFacts& info) {
    constexpr DWORD kInTheWay = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if ((info.attributes & kInTheWay) == 0) return true;
    if (NamesOf(info) > 1) return false;
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

bool DeleteByHandle(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Renames the file of `handle` to `destination`; with `replace` an entry there is replaced as
// itself, without it the rename fails.
bool RenameByHandle(HANDLE handle, const wchar_t* destination, bool replace) {
    wchar_t full[kPathCharacters];
    const DWORD length = GetFullPathNameW(destination, kPathCharacters, full, nullptr);
    if (length == 0 || length >= kPathCharacters - 8) return false;
    // The system takes an NT path here: \??\C:\... or \??\UNC\server\share\...
    wchar_t nt[kPathCharacters + 8];
    const bool unc = full[0] == L'\\' && full[1] == L'\\';
    std::wcscpy(nt, unc ? L"\\??\\UNC" : L"\\??\\");
    std::wcscat(nt, unc ? full + 1 : full);
    const size_t bytes = std::wcslen(nt) * sizeof(wchar_t);
    alignas(FILE_RENAME_INFO) unsigned char buffer[sizeof(FILE_RENAME_INFO) + sizeof nt];
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
    std::memset(buffer, 0, sizeof buffer);
    rename->ReplaceIfExists = replace;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(rename->FileName, nt, bytes);
    return SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                      static_cast<DWORD>(sizeof(FILE_RENAME_INFO) + bytes)) != FALSE;
}

// A C runtime stream over a handle; the handle is closed with the stream, or here when no
// stream could be made.
FILE* StreamOf(HANDLE handle, int flags, const char* mode) {
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE* stream = _fdopen(descriptor, mode);
    if (stream == nullptr) _close(descriptor);
    return stream;
}

bool CurrentIsGameFolder() {
    HANDLE current = OpenEntry(L".", 0);
    if (current == INVALID_HANDLE_VALUE) return false;
    EntryFacts info;
    const bool game = IsGameEntry(current, L".", &info) && IsFolder(info);
    CloseHandle(current);
    return game;
}

bool RemoveEntry(const wchar_t* path) {
    HANDLE entry = OpenEntryToChange(path, DELETE);
    if (entry == INVALID_HANDLE_VALUE) return NotThere(GetLastError()) && InGameFolder(path);
    EntryFacts info;
    const bool removed = IsGameEntry(entry, path, &info, kLinkItself) && !IsFolder(info) && !SharedReadOnly(info) &&
                         MakeReplaceable(entry, info) && DeleteByHandle(entry);
    CloseHandle(entry);
    return removed;
}

}  // namespace

bool OpenGameFolder(const char* path) {
    if (!SetCurrentDirectoryA(path)) return false;
    const DWORD length = GetCurrentDirectoryW(kPathCharacters, gFolder.lexical);
    if (length == 0 || length >= kPathCharacters) return false;
    // Without a last backslash ("C:\" as "C:"): every path below it goes on with one.
    gFolder.lexicalLength = length;
    if (gFolder.lexical[length - 1] == L'\\') gFolder.lexical[--gFolder.lexicalLength] = L'\0';
    // The folder itself may be reached through a link (the machine's configuration): its
    // own path is what the links lead to.
    HANDLE folder =
        CreateFileW(L".", FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    const DWORD finalLength = GetFinalPathNameByHandleW(folder, gFolder.final, kPathCharacters, FILE_NAME_NORMALIZED);
    const bool known = finalLength > 0 && finalLength < kPathCharacters;
    CloseHandle(folder);
    if (!known) return false;
    if (gFolder.final[finalLength - 1] == L'\\') gFolder.final[finalLength - 1] = L'\0';  // a drive's root
    gFolder.ansiLength = std::strlen(path);
    return true;
}

void GuardAgainstRedirection() {
    typedef BOOL(WINAPI * SetPolicy)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // Through void*: the address comes as a function of no arguments.
    const SetPolicy set =
        kernel
            ? reinterpret_cast<SetPolicy>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetProcessMitigationPolicy")))
            : nullptr;
    if (set == nullptr) return;
    PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY policy = {};
    policy.EnforceRedirectionTrust = 1;
    set(ProcessRedirectionTrustPolicy, &policy, sizeof policy);  // refused where the system lacks it
}

// ---- platform.h -------------------------------------------------------------------------------

EntryKind PlatformLookUp(const char* path) {
    wchar_t wide[kPathCharacters];
    if (!Wide(path, wide)) return kEntryOther;
    const EntryKind kind = KindOf(wide);
    return kind == kEntryMissing && !InGameFolder(wide) ? kEntryOther : kind;
}

// The mutex is named after the game folder's own path, so two spellings of one folder (a
// link, another case) share it; made in the global namespace where the updater may, so
// that every session's updater sees it.
bool PlatformHoldGame(bool wait) {
    if (gFolder.lock == nullptr) {
        wchar_t upper[kPathCharacters];
        std::wcscpy(upper, gFolder.final);
        CharUpperBuffW(upper, static_cast<DWORD>(std::wcslen(upper)));
        const uLong crc =
            crc32(0L, reinterpret_cast<const Bytef*>(upper), static_cast<uInt>(std::wcslen(upper) * sizeof(wchar_t)));
        wchar_t name[64];
        const wchar_t* const namespaces[] = {L"Global\\", L"Local\\"};
        for (const wchar_t* space : namespaces) {
            _snwprintf(name, sizeof name / sizeof name[0], L"%lstarsenia-update-%08lx", space,
                       static_cast<unsigned long>(crc));
            name[sizeof name / sizeof name[0] - 1] = L'\0';
            gFolder.lock = CreateMutexW(nullptr, FALSE, name);
            if (gFolder.lock != nullptr) break;
        }
        if (gFolder.lock == nullptr) return false;
    }
    const DWORD waited = WaitForSingleObject(gFolder.lock, wait ? INFINITE : 0);
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;  // abandoned: that updater died
}

// The ANSI file calls take at most MAX_PATH - 1 characters; a folder to be created at most
// MAX_PATH - 12 - 1 (room for an 8.3 name).
bool PlatformPathFits(const char* path, bool folder) {
    const size_t limit = folder ? MAX_PATH - 13 : MAX_PATH - 1;
    return gFolder.ansiLength + 1 + std::strlen(path) <= limit;
}

bool PlatformEnterDirectory(const char* path) {
    wchar_t wide[kPathCharacters], previous[kPathCharacters];
    const DWORD length = GetCurrentDirectoryW(kPathCharacters, previous);
    if (!Wide(path, wide) || length == 0 || length >= kPathCharacters) return false;
    const bool up = std::strcmp(path, "..") == 0;
    if (!up && PlatformLookUp(path) != kEntryFolder) return false;
    if (!SetCurrentDirectoryW(wide)) return false;
    if (CurrentIsGameFolder()) return true;
    SetCurrentDirectoryW(previous);  // it changed under us: back where it was safe
    return false;
}

namespace {

// How long an exclusive open waits for another process to let go of the file: an updater
// that was killed can give up the game's mutex before the system has closed its handles,
// and its journal is then still open for a moment.
constexpr DWORD kLetGoMilliseconds = 5000;
constexpr DWORD kLetGoStep = 50;

}  // namespace

FILE* PlatformOpenFile(const char* path, bool exclusive) {
    wchar_t wide[kPathCharacters];
    if (!Wide(path, wide)) return nullptr;
    const DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (DWORD waited = 0;; waited += kLetGoStep) {
        file = CreateFileW(wide, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file != INVALID_HANDLE_VALUE || !exclusive || GetLastError() != ERROR_SHARING_VIOLATION ||
            waited >= kLetGoMilliseconds)
            break;
        Sleep(kLetGoStep);
    }
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    EntryFacts info;
    if (!IsGameEntry(file, wide, &info) || IsFolder(info)) {
        CloseHandle(file);
        return nullptr;
    }
    return StreamOf(file, _O_RDONLY, "rb");
}

namespace {

HANDLE CreateNew(const wchar_t* path) {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool Taken(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

// A rename that failed for what stands at the destination: a read-only file with one name
// loses its attribute, anything else stays as it is (a folder, a read-only file with other
// names). True when the rename may be tried again.
bool ClearDestination(const wchar_t* destination) {
    HANDLE there = OpenEntryToChange(destination, 0);
    if (there == INVALID_HANDLE_VALUE) return false;
    EntryFacts info;
    const bool cleared =
        IsGameEntry(there, destination, &info) && !IsFolder(info) && ReadOnly(info) && MakeReplaceable(there, info);
    CloseHandle(there);
    return cleared;
}

// Renames the file of `handle` to `destination`, replacing what stands there as itself when
// `replace` allows, and checks that it landed at the destination's own path in the game; one
// that landed anywhere else goes back to `back`, when given.
bool MoveByHandle(HANDLE handle, const wchar_t* destination, bool replace, const wchar_t* back) {
    if (!RenameByHandle(handle, destination, replace) &&
        !(replace && GetLastError() == ERROR_ACCESS_DENIED && ClearDestination(destination) &&
          RenameByHandle(handle, destination, replace)))
        return false;
    EntryFacts info;
    if (IsGameEntry(handle, destination, &info)) return true;
    if (back != nullptr) RenameByHandle(handle, back, false);
    return false;
}

}  // namespace

// CREATE_NEW first: a stale entry at the name is looked at only when the name is taken.
FILE* PlatformCreateFile(const char* path) {
    wchar_t wide[kPathCharacters];
    if (!Wide(path, wide) || !InGameFolder(wide)) return nullptr;
    HANDLE file = CreateNew(wide);
    if (file == INVALID_HANDLE_VALUE && Taken(GetLastError()) && RemoveEntry(wide)) file = CreateNew(wide);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    EntryFacts info;
    if (!IsGameEntry(file, wide, &info)) {  // made somewhere else after all: it goes again
        DeleteByHandle(file);
        CloseHandle(file);
        return nullptr;
    }
    return StreamOf(file, _O_RDWR, "w+b");
}

bool PlatformPlaceFile(FILE* file, const char* destination, bool replace) {
    wchar_t to[kPathCharacters];
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    const bool placed = Wide(destination, to) && InGameFolder(to) && MoveByHandle(handle, to, replace, nullptr);
    if (!placed) DeleteByHandle(handle);  // wherever it stands: it is the update's own file
    std::fclose(file);
    return placed;
}

void PlatformDiscardFile(FILE* file) {
    DeleteByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
    std::fclose(file);
}

// The rename first: what stands at the destination is looked at only when it is refused.
bool PlatformMoveFile(const char* source, const char* destination) {
    wchar_t from[kPathCharacters], to[kPathCharacters];
    if (!Wide(source, from) || !Wide(destination, to) || !InGameFolder(to)) return false;
    HANDLE file = OpenEntry(from, DELETE | SYNCHRONIZE);
    if (file == INVALID_HANDLE_VALUE) return false;
    EntryFacts info;
    const bool moved = IsGameEntry(file, from, &info) && !IsFolder(info) && !SharedReadOnly(info) &&
                       MoveByHandle(file, to, true, from);
    CloseHandle(file);
    return moved;
}

bool PlatformRemoveFile(const char* path) {
    wchar_t wide[kPathCharacters];
    return Wide(path, wide) && RemoveEntry(wide);
}

bool PlatformCreateFolder(const char* path) {
    wchar_t wide[kPathCharacters];
    if (!Wide(path, wide) || !InGameFolder(wide) || !CreateDirectoryW(wide, nullptr)) return false;
    if (KindOf(wide) == kEntryFolder) return true;
    RemoveDirectoryW(wide);  // made somewhere else after all
    return false;
}

bool PlatformRemoveFolder(const char* path) {
    wchar_t wide[kPathCharacters];
    if (!Wide(path, wide)) return false;
    HANDLE folder = OpenEntry(wide, DELETE);
    if (folder == INVALID_HANDLE_VALUE) return NotThere(GetLastError());
    EntryFacts info;
    const bool removed = IsGameEntry(folder, wide, &info) && IsFolder(info) && DeleteByHandle(folder);
    CloseHandle(folder);
    return removed && KindOf(wide) == kEntryMissing;
}

bool PlatformCommitFile(FILE* file) { return _commit(_fileno(file)) == 0; }
