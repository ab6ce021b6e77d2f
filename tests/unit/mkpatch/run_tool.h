// Runs the mkpatch executable under test, as a publisher's shell would.
#pragma once

#include <string>

struct ToolRun {
    int exitCode;     // -1 when it did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error

    std::string Text() const { return out + err; }
};

// `arguments` is shell text: quote paths with '...'.
ToolRun RunMkpatch(const std::string& arguments);
