/*
 * Carries out file operations only on entries that lie, free of links, below the game folder and
 * on its device. NativeOpenGameFolder must come first: it sets gRoot and gRootDevice, and while
 * gRoot is empty InsideGame refuses everything. Relative paths are resolved against the process's
 * current directory, which NativeEnterDirectory moves. The other operations build the expected
 * absolute path and compare it with what the file system reports, through ParentIsGameFolder and
 * NativeLookUp, before they act.
 */
#include "native_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

std::string gRoot;  // the game folder's real path
dev_t gRootDevice;  // and its device

std::string CurrentDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

// True when `directory` (a real path) is the game folder or lies below it.
bool InsideGame(const std::string& directory) {
    // The added slash keeps a sibling out: with the root /games/a, the folder /games/ab is not
    // inside.
    return !gRoot.empty() && (directory == gRoot || directory.rfind(gRoot + "/", 0) == 0);
}

// Where `path` must lie when nothing on the way is a link: the current directory (inside the
// game) joined with it.
std::string Expected(const char* path) { return CurrentDirectory() + "/" + HostPath(path); }

// Empty when the path cannot be resolved, which then matches no expected path. realpath allocates
// the result here, so it is freed after the copy.
std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::string();
    std::string result = real;
    std::free(real);
    return result;
}

// The folder an entry lies in, as it must be: a real folder of the game at its own path.
bool ParentIsGameFolder(const std::string& expected) {
    // For data\x.bin in /games/a the expected path is /games/a/data/x.bin and the parent
    // /games/a/data.
    const std::string parent = expected.substr(0, expected.rfind('/'));
    struct stat info;
    return InsideGame(parent) && RealPath(parent) == parent && lstat(parent.c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_dev == gRootDevice;
}

bool ReadOnly(const struct stat& info) { return (info.st_mode & S_IWUSR) == 0; }

// A read-only file with other names: its mode would change with them.
bool SharedReadOnly(const struct stat& info) { return ReadOnly(info) && info.st_nlink > 1; }

}  // namespace

std::string HostPath(const char* path) {
    std::string host = path;
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
}

bool NativeOpenGameFolder(const std::string& path) {
    struct stat info;
    if (chdir(path.c_str()) != 0 || stat(".", &info) != 0) return false;
    gRoot = CurrentDirectory();  // the real path: a link to the folder is followed here, once
    gRootDevice = info.st_dev;
    return !gRoot.empty();
}

EntryKind NativeLookUp(const char* path) {
    const std::string expected = Expected(path);
    if (!ParentIsGameFolder(expected)) return kEntryOther;
    struct stat info;
    if (lstat(expected.c_str(), &info) != 0) return kEntryMissing;
    // The comparison with the real path also refuses spellings with "." or ".." parts, which
    // resolve to another string.
    if (S_ISLNK(info.st_mode) || info.st_dev != gRootDevice || RealPath(expected) != expected) return kEntryOther;
    if (S_ISREG(info.st_mode)) return kEntryFile;
    if (S_ISDIR(info.st_mode)) return kEntryFolder;
    return kEntryOther;
}

bool NativeEnterDirectory(const char* path) {
    const std::string previous = CurrentDirectory();
    const bool up = std::string(path) == "..";
    if (!up && NativeLookUp(path) != kEntryFolder) return false;
    // Going up from /games/a/data must arrive at /games/a. Going up from the game folder itself
    // fails the InsideGame test below, and the previous directory is restored.
    const std::string expected = up ? previous.substr(0, previous.rfind('/')) : Expected(path);
    if (chdir(HostPath(path).c_str()) != 0) return false;
    if (InsideGame(CurrentDirectory()) && CurrentDirectory() == expected) return true;
    if (chdir(previous.c_str()) != 0) std::abort();  // nowhere safe to stand
    return false;
}

FILE* NativeOpenFile(const char* path) {
    struct stat before, opened;
    if (NativeLookUp(path) != kEntryFile || lstat(HostPath(path).c_str(), &before) != 0) return nullptr;
    const int fd = open(HostPath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The entry could be swapped between the look-up and the open, so the opened file must have
    // the inode and device seen before. O_NOFOLLOW guards only the last part of the path.
    if (fstat(fd, &opened) != 0 || opened.st_ino != before.st_ino || opened.st_dev != before.st_dev) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

FILE* NativeCreateFile(const char* path) {
    // An existing file or link is unlinked rather than truncated, so its other names keep their
    // contents; O_EXCL then fails if something has taken the name since.
    if (!ParentIsGameFolder(Expected(path)) || !NativeRemoveFile(path)) return nullptr;
    const int fd = open(HostPath(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) close(fd);
    return file;
}

bool NativeMoveFile(const char* source, const char* destination) {
    struct stat info;
    if (NativeLookUp(source) != kEntryFile || lstat(HostPath(source).c_str(), &info) != 0 || SharedReadOnly(info))
        return false;
    const EntryKind there = NativeLookUp(destination);
    // A link at the destination is kEntryOther and may be replaced, as rename acts on the link
    // itself. A bad parent gives kEntryOther too, so the parent is tested separately.
    if (there == kEntryFolder || !ParentIsGameFolder(Expected(destination))) return false;
    if (there == kEntryFile && lstat(HostPath(destination).c_str(), &info) == 0 && SharedReadOnly(info)) return false;
    return std::rename(HostPath(source).c_str(), HostPath(destination).c_str()) == 0;
}

namespace {

// Where the file of an open stream is now, by its descriptor: this machine's name for it.
std::string PathOfStream(FILE* file) {
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(file));
    // readlink does not terminate the string, so the returned length bounds the copy.
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) return std::string();
    return std::string(path, static_cast<size_t>(length));
}

}  // namespace

// Takes over the stream: it is closed on success and on failure alike, and a file that could not
// be placed is deleted if its path is known.
bool NativePlaceFile(FILE* file, const char* destination, bool replace) {
    const std::string from = PathOfStream(file);
    const std::string to = Expected(destination);
    struct stat info;
    bool placed = !from.empty() && ParentIsGameFolder(to);
    if (placed && lstat(to.c_str(), &info) == 0)
        placed = replace && !S_ISDIR(info.st_mode) && !(S_ISREG(info.st_mode) && SharedReadOnly(info));
    // Without replace, RENAME_NOREPLACE makes the kernel refuse a destination that appeared after
    // the lstat above.
    placed = placed && renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), replace ? 0 : RENAME_NOREPLACE) == 0;
    if (!placed && !from.empty()) unlink(from.c_str());
    std::fclose(file);
    return placed;
}

void NativeDiscardFile(FILE* file) {
    const std::string path = PathOfStream(file);
    if (!path.empty()) unlink(path.c_str());
    std::fclose(file);
}

bool NativeRemoveFile(const char* path) {
    const std::string expected = Expected(path);
    if (!ParentIsGameFolder(expected)) return false;
    struct stat info;
    // A name that cannot be found counts as removed, which lets NativeCreateFile call this for new
    // files.
    if (lstat(expected.c_str(), &info) != 0) return true;
    if (S_ISDIR(info.st_mode)) return false;
    // A link skips these tests because unlink removes the link and leaves its target alone.
    if (!S_ISLNK(info.st_mode) && (NativeLookUp(path) != kEntryFile || SharedReadOnly(info))) return false;
    return unlink(expected.c_str()) == 0 || errno == ENOENT;
}

bool NativeCreateFolder(const char* path) {
    return ParentIsGameFolder(Expected(path)) && NativeLookUp(path) == kEntryMissing &&
           mkdir(HostPath(path).c_str(), 0755) == 0;
}

bool NativeRemoveFolder(const char* path) {
    if (NativeLookUp(path) != kEntryFolder) return false;
    return rmdir(HostPath(path).c_str()) == 0;
}

// The 1 is the joining slash, and the strict comparison leaves room for the terminator that
// PATH_MAX includes.
bool NativePathFits(const char* path) { return gRoot.size() + 1 + std::string(path).size() < PATH_MAX; }
