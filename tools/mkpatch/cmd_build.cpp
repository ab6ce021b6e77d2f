// mkpatch build MANIFEST -o DIR (placeholder until the package builder lands).
#include "command.h"

void RegisterBuildCommand(CLI::App&) {}
