/*
 * Runs the tool through the shell with its two output streams sent to scratch files, then reads
 * them back.
 */
#include "run_tool.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "test_files.h"

namespace fs = std::filesystem;

ToolRun RunMkpatch(const std::string& arguments) {
    const fs::path scratch = MakeTemporaryDirectory("mkpatch-run");
    const std::string command = std::string("'") + MKPATCH_EXE + "' " + arguments + " >'" + (scratch / "out").string() +
                                "' 2>'" + (scratch / "err").string() + "'";
    const int status = std::system(command.c_str());
    // system() returns a wait status, not the exit code: exit 1 arrives as 256 on Linux.
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(scratch / "out"), ReadText(scratch / "err")};
    fs::remove_all(scratch);
    return run;
}
