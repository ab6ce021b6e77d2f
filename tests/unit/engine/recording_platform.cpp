#include "recording_platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform.h"

RecordingPlatform gPlatform;

std::vector<std::string> RecordingPlatform::Only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& call : calls) {
        if (call.rfind(prefix + " ", 0) == 0)
            out.push_back(call.substr(prefix.size() + 1));
        else if (call == prefix)
            out.push_back("");
    }
    return out;
}

std::string HostPath(const char* path) {
    std::string host = path;
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
}

namespace {
// One more action; the one chosen by the test ends the process before it happens.
void Act() {
    if (++gPlatform.actions == gPlatform.killAtAction) _exit(kKilledExitCode);
}
}  // namespace

void PlatformShowStatus(const char* text) { gPlatform.calls.push_back(std::string("status ") + text); }

void PlatformSetProgressRange(uint16_t maximum) { gPlatform.calls.push_back("range " + std::to_string(maximum)); }

void PlatformSetProgressPosition(int32_t position) { gPlatform.calls.push_back("pos " + std::to_string(position)); }

void PlatformShowError(const char* text, const char* caption) {
    gPlatform.calls.push_back(std::string("box ") + caption + ": " + text);
    if (gPlatform.onError) gPlatform.onError(text);
}

bool PlatformEnterDirectory(const char* path) {
    Act();
    gPlatform.calls.push_back(std::string("cd ") + path);
    if (gPlatform.onEnterDirectory) gPlatform.onEnterDirectory(path);
    if (gPlatform.refuseDirectory && gPlatform.refuseDirectory(path)) return false;
    return chdir(HostPath(path).c_str()) == 0;
}

void PlatformResetAttributes(const char* fileName) {
    gPlatform.calls.push_back(std::string("attributes ") + fileName);
    struct stat info;
    if (stat(HostPath(fileName).c_str(), &info) == 0) chmod(HostPath(fileName).c_str(), info.st_mode | S_IWUSR);
}

void PlatformDeleteFile(const char* fileName) {
    Act();
    gPlatform.calls.push_back(std::string("delete ") + fileName);
    unlink(HostPath(fileName).c_str());
}

bool PlatformFileExists(const char* path) {
    struct stat info;
    return stat(HostPath(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool PlatformIsRealDirectory(const char* path) {
    struct stat info;
    return lstat(HostPath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PlatformSameFile(const char* first, const char* second) {
    struct stat a, b;
    return stat(HostPath(first).c_str(), &a) == 0 && stat(HostPath(second).c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool PlatformReplaceFile(const char* source, const char* destination) {
    Act();
    gPlatform.calls.push_back(std::string("replace ") + source + " > " + destination);
    if (gPlatform.refuseReplace && gPlatform.refuseReplace(source, destination)) return false;
    return std::rename(HostPath(source).c_str(), HostPath(destination).c_str()) == 0;
}

bool PlatformCommitFile(FILE* file) {
    Act();
    (void)file;  // flushed by the caller; what reaches the disk beyond that is not observable here
    return !gPlatform.refuseCommit;
}

bool PlatformFindRecord(uint32_t id, ByteSpan* record, void** handle) {
    auto it = gPlatform.records.find(id);
    if (it == gPlatform.records.end()) return false;
    *record = ByteSpan{it->second.data(), it->second.size()};
    *handle = &it->second;
    return true;
}

void PlatformReleaseRecord(void*) { gPlatform.calls.push_back("release"); }

void PlatformOpenReadme(const char* fileName) { gPlatform.calls.push_back(std::string("notepad ") + fileName); }

void PlatformFinish() { gPlatform.calls.push_back("finish"); }

void PlatformEndProcess() {
    gPlatform.calls.push_back("exit");
    throw ProcessEnded{};
}
