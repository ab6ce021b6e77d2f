// A platform for the engine's tests: every call that acts is kept in order as one line of
// text, files and the current directory are real (the native file operations, with the
// updater's rules: nothing followed through a link), and faults can be injected by hooks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Thrown by PlatformEndProcess so a test sees a fatal stop instead of the process ending.
struct ProcessEnded {};

// The exit code of a process that `killAtAction` ended.
constexpr int kKilledExitCode = 86;

struct RecordingPlatform {
    std::vector<std::string> calls;                                // "status ...", "range 97", "box Caption: text", ...
    std::map<uint32_t, std::vector<uint8_t>> records;              // the program's embedded records by id
    std::function<void(const std::string& text)> onError;          // runs while a box is up
    std::function<bool(const std::string& path)> refuseDirectory;  // true: entering fails
    std::function<void(const std::string& path)> onEnterDirectory;  // before a directory is entered
    std::function<bool(const std::string& source, const std::string& destination)> refuseMove;  // true: fails
    std::function<bool(const std::string& destination)> refusePlace;  // true: a new file is not placed there
    std::function<bool(const std::string& path)> diskFullAt;          // true: the file is created, every write fails
    std::function<void(FILE* file)> onCommit;                         // as a stream is handed to the disk
    std::function<bool(bool wait)> holdGame;                          // PlatformHoldGame's answer (default: held)
    size_t pathLimit = 0;       // when not 0: the longest path, from the game folder, that fits
    bool refuseCommit = false;  // every commit of a stream to the disk fails

    // Actions that change files (create, move, remove, commit, enter a directory, make or
    // remove a folder) are counted; at the action numbered `killAtAction` (from 1) the
    // process dies before it happens, as a kill would end it: _exit, so what the C runtime
    // still buffers is lost. Meant for a child process (fork) of the test.
    int killAtAction = 0;
    int actions = 0;

    // The calls that start with `prefix` ("status", "box", "cd"...), without the prefix.
    std::vector<std::string> Only(const std::string& prefix) const;
};

// The platform the engine talks to during a test; reset by each fixture.
extern RecordingPlatform gPlatform;
