// The one error type of mkpatch's libraries: bad input or a failed operation, with a
// message of one line that says which file (and where in it) and why. The verbs print it
// and exit with code 1.
#pragma once

#include <stdexcept>

struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
