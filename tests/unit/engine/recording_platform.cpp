#include "recording_platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "native_files.h"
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
    return NativeEnterDirectory(path);
}

void PlatformResetAttributes(const char* fileName) {
    gPlatform.calls.push_back(std::string("attributes ") + fileName);
    NativeResetAttributes(fileName);
}

void PlatformDeleteFile(const char* fileName) {
    Act();
    gPlatform.calls.push_back(std::string("delete ") + fileName);
    NativeDeleteFile(fileName);
}

bool PlatformFileExists(const char* path) { return NativeFileExists(path); }

bool PlatformIsRealDirectory(const char* path) { return NativeIsRealDirectory(path); }

bool PlatformSameFile(const char* first, const char* second) { return NativeSameFile(first, second); }

bool PlatformReplaceFile(const char* source, const char* destination) {
    Act();
    gPlatform.calls.push_back(std::string("replace ") + source + " > " + destination);
    if (gPlatform.refuseReplace && gPlatform.refuseReplace(source, destination)) return false;
    return NativeReplaceFile(source, destination);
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

void PlatformRecordRead(size_t) {}  // the test's records are in its memory

void PlatformOpenReadme(const char* fileName) { gPlatform.calls.push_back(std::string("notepad ") + fileName); }

void PlatformFinish() { gPlatform.calls.push_back("finish"); }

void PlatformEndProcess() {
    gPlatform.calls.push_back("exit");
    throw ProcessEnded{};
}
