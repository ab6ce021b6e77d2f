#include "native_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

std::string HostPath(const char* path) {
    std::string host = path;
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
}

bool NativeEnterDirectory(const char* path) { return chdir(HostPath(path).c_str()) == 0; }

void NativeResetAttributes(const char* path) {
    struct stat info;
    if (stat(HostPath(path).c_str(), &info) == 0) chmod(HostPath(path).c_str(), info.st_mode | S_IWUSR);
}

void NativeDeleteFile(const char* path) { unlink(HostPath(path).c_str()); }

bool NativeFileExists(const char* path) {
    struct stat info;
    return stat(HostPath(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool NativeIsRealDirectory(const char* path) {
    struct stat info;
    return lstat(HostPath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool NativeSameFile(const char* first, const char* second) {
    struct stat a, b;
    return stat(HostPath(first).c_str(), &a) == 0 && stat(HostPath(second).c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool NativeReplaceFile(const char* source, const char* destination) {
    return std::rename(HostPath(source).c_str(), HostPath(destination).c_str()) == 0;
}
