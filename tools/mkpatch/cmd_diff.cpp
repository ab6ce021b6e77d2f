// mkpatch diff OLD NEW -o DIR (placeholder until the encoder lands).
#include "command.h"

void RegisterDiffCommand(CLI::App&) {}
