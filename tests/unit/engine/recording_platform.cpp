/*
 * Stands in for the engine's platform layer in tests: calls leave lines of text in
 * `gPlatform.calls`, while file work goes on to the Native functions and so happens on a real
 * disk. File-changing calls pass through `Act`, which counts, may end the process, and records, in
 * that order. Only then are the fault hooks asked, so a refused action still shows in the list and
 * uses up a number. Lookups, opening for reading and commits leave no line.
 */
#include "recording_platform.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "native_files.h"
#include "platform.h"

RecordingPlatform gPlatform;

std::vector<std::string> RecordingPlatform::Only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& call : calls) {
        // The added space keeps whole words: "pos" finds "pos 1" but not "position 1". For "hold"
        // and "hold wait", `Only("hold")` gives "" and "wait".
        if (call.rfind(prefix + " ", 0) == 0)
            out.push_back(call.substr(prefix.size() + 1));
        else if (call == prefix)
            out.push_back("");
    }
    return out;
}

namespace {
// One more action; the one chosen by the test ends the process before it happens.
void Act(const std::string& call) {
    // Raised before the comparison, so the first action is number 1 and the default `killAtAction`
    // of 0 never matches.
    if (++gPlatform.actions == gPlatform.killAtAction) _exit(kKilledExitCode);
    gPlatform.calls.push_back(call);
}
}  // namespace

void PlatformShowStatus(const char* text) { gPlatform.calls.push_back(std::string("status ") + text); }

void PlatformSetProgressRange(uint16_t maximum) { gPlatform.calls.push_back("range " + std::to_string(maximum)); }

void PlatformSetProgressPosition(int32_t position) { gPlatform.calls.push_back("pos " + std::to_string(position)); }

void PlatformShowError(const char* text, const char* caption) {
    gPlatform.calls.push_back(std::string("box ") + caption + ": " + text);
    if (gPlatform.onError) gPlatform.onError(text);
}

bool PlatformHoldGame(bool wait) {
    gPlatform.calls.push_back(wait ? "hold wait" : "hold");
    return gPlatform.holdGame ? gPlatform.holdGame(wait) : true;
}

bool PlatformPathFits(const char* path, bool) {
    // The limit is inclusive: with `pathLimit` 30, a path of 30 bytes fits and one of 31 does not.
    return gPlatform.pathLimit == 0 ? NativePathFits(path) : std::strlen(path) <= gPlatform.pathLimit;
}

EntryKind PlatformLookUp(const char* path) { return NativeLookUp(path); }

bool PlatformEnterDirectory(const char* path) {
    Act(std::string("cd ") + path);
    if (gPlatform.onEnterDirectory) gPlatform.onEnterDirectory(path);
    if (gPlatform.refuseDirectory && gPlatform.refuseDirectory(path)) return false;
    return NativeEnterDirectory(path);
}

FILE* PlatformOpenFile(const char* path, bool) { return NativeOpenFile(path); }

namespace {
// Streams the test sent to the full device, and the file each stands for.
std::map<FILE*, std::string> gFullDevice;
}  // namespace

FILE* PlatformCreateFile(const char* path) {
    Act(std::string("create ") + path);
    FILE* file = NativeCreateFile(path);
    if (file == nullptr || !gPlatform.diskFullAt || !gPlatform.diskFullAt(path)) return file;
    std::fclose(file);  // the file is there, and the device takes no byte
    // Opening this device succeeds and writes to it fail, but the stream is buffered, so the
    // failure may first show at a flush.
    FILE* full = std::fopen("/dev/full", "w+b");
    gFullDevice[full] = HostPath(path);
    return full;
}

bool PlatformPlaceFile(FILE* file, const char* destination, bool replace) {
    Act(std::string("place ") + destination);
    // A refused place counts as two actions, "place" and "discard", and the stream is closed by
    // then, so the caller must not use it again.
    if (gFullDevice.count(file) || (gPlatform.refusePlace && gPlatform.refusePlace(destination))) {
        PlatformDiscardFile(file);  // as the platform does when a place fails
        return false;
    }
    return NativePlaceFile(file, destination, replace);
}

void PlatformDiscardFile(FILE* file) {
    Act("discard");
    const auto full = gFullDevice.find(file);
    if (full != gFullDevice.end()) {
        std::remove(full->second.c_str());  // the file the test made stand for it
        // Forgotten before the close, because a later `fopen` may return the same pointer and
        // would be taken for a full device.
        gFullDevice.erase(full);
        std::fclose(file);
        return;
    }
    NativeDiscardFile(file);
}

bool PlatformMoveFile(const char* source, const char* destination) {
    Act(std::string("move ") + source + " > " + destination);
    if (gPlatform.refuseMove && gPlatform.refuseMove(source, destination)) return false;
    return NativeMoveFile(source, destination);
}

bool PlatformRemoveFile(const char* path) {
    Act(std::string("remove ") + path);
    return NativeRemoveFile(path);
}

bool PlatformCreateFolder(const char* path) {
    Act(std::string("mkdir ") + path);
    return NativeCreateFolder(path);
}

bool PlatformRemoveFolder(const char* path) {
    Act(std::string("rmdir ") + path);
    return NativeRemoveFolder(path);
}

bool PlatformCommitFile(FILE* file) {
    // Counted like `Act` but not recorded, so an action's number can't be read from its position
    // in `calls`.
    if (++gPlatform.actions == gPlatform.killAtAction) _exit(kKilledExitCode);
    if (gPlatform.onCommit) gPlatform.onCommit(file);
    return !gPlatform.refuseCommit;  // flushed by the caller; the disk's own cache is not observable here
}

// The span and handle point into the map's own vector, so they hold only while that record stays
// unchanged. An unknown id leaves both outputs untouched.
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
    // Unwinds through the engine, so whoever catches it must free what the process's end would
    // have released.
    throw ProcessEnded{};
}
