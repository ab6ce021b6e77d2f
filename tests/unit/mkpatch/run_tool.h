// Runs the mkpatch executable under test, as a publisher's shell would.
#pragma once

#include <string>

struct ToolRun {
    int exitCode;     // -1 when it did not exit normally
    std::string out;  // stdout and stderr together
};

// `arguments` is shell text: quote paths with '...'.
ToolRun RunMkpatch(const std::string& arguments);
