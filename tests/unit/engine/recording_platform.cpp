#include "recording_platform.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

RecordingPlatform gPlatform;

std::vector<std::string> RecordingPlatform::Only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& call : calls) {
        if (call.rfind(prefix + " ", 0) == 0) out.push_back(call.substr(prefix.size() + 1));
        else if (call == prefix) out.push_back("");
    }
    return out;
}

namespace {
// The updater's paths use '\\'; the test's file system wants '/'.
std::string HostPath(const char* path) {
    std::string host = path;
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
}
}  // namespace

void PlatformShowStatus(const char* text) { gPlatform.calls.push_back(std::string("status ") + text); }

void PlatformSetProgressRange(uint16_t maximum) {
    gPlatform.calls.push_back("range " + std::to_string(maximum));
}

void PlatformSetProgressPosition(int32_t position) {
    gPlatform.calls.push_back("pos " + std::to_string(position));
}

void PlatformShowError(const char* text, const char* caption) {
    gPlatform.calls.push_back(std::string("box ") + caption + ": " + text);
    if (gPlatform.onError) gPlatform.onError(text);
}

bool PlatformEnterDirectory(const char* path) {
    gPlatform.calls.push_back(std::string("cd ") + path);
    if (gPlatform.onEnterDirectory) gPlatform.onEnterDirectory(path);
    if (gPlatform.refuseDirectory && gPlatform.refuseDirectory(path)) return false;
    return chdir(HostPath(path).c_str()) == 0;
}

void PlatformResetAttributes(const char* fileName) {
    gPlatform.calls.push_back(std::string("attributes ") + fileName);
    struct stat info;
    if (stat(fileName, &info) == 0) chmod(fileName, info.st_mode | S_IWUSR);
}

void PlatformDeleteFile(const char* fileName) {
    gPlatform.calls.push_back(std::string("delete ") + fileName);
    unlink(fileName);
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
