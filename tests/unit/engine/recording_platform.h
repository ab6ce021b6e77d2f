// A platform for the engine's tests: every call is kept in order as one line of text, the
// current directory is real, and faults can be injected by hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Thrown by PlatformEndProcess so a test sees a fatal stop instead of the process ending.
struct ProcessEnded {};

struct RecordingPlatform {
    std::vector<std::string> calls;                  // "status ...", "range 97", "box Caption: text", ...
    std::map<uint32_t, std::vector<uint8_t>> records;  // the program's embedded records by id
    std::function<void(const std::string& text)> onError;            // runs while a box is up
    std::function<bool(const std::string& path)> refuseDirectory;    // true: entering fails
    std::function<void(const std::string& path)> onEnterDirectory;   // before a directory is entered

    // The calls that start with `prefix` ("status", "box", "cd"...), without the prefix.
    std::vector<std::string> Only(const std::string& prefix) const;
};

// The platform the engine talks to during a test; reset by each fixture.
extern RecordingPlatform gPlatform;
