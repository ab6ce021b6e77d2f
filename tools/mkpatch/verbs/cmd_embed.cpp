// mkpatch embed PROGRAM PACKAGE -o UPDATER: the updater as shipped, from the program as
// linked and the records of a package directory.
#include <cstdio>
#include <memory>
#include <string>

#include "command.h"
#include "number_format.h"
#include "updater_image.h"

// Declares the embed verb and hands its three required paths to WriteUpdater. No file is touched
// at registration: the callback runs once CLI11 has parsed a command line that names the verb and
// filled in the options. An exception from WriteUpdater passes out through the parse call, so the
// summary line is printed only after the write has returned.
void RegisterEmbedCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand(
        "embed", "Write the updater: PROGRAM (as linked, without records) with the records of PACKAGE added");
    cmd->footer(
        "PACKAGE is a directory `mkpatch build` wrote; its records become PROGRAM's \"BIN\" resources, in the\n"
        "language of its other resources. UPDATER is written whole or not at all (it may be PROGRAM itself).\n"
        "Refused when the updater would pass 1 GiB in memory, which a 32-bit program cannot be sure to start with.\n");
    struct Options {
        std::string program, package, output;
    };
    // Shared because parsing fills these strings and the callback reads them after this function
    // has returned; references to plain locals would dangle by then.
    auto o = std::make_shared<Options>();
    cmd->add_option("PROGRAM", o->program, "The updater as linked, without records")->required();
    cmd->add_option("PACKAGE", o->package, "Package directory (mkpatch build -o)")->required();
    cmd->add_option("-o,--output", o->output, "The updater to write")->required();
    cmd->callback([o] {
        const UpdaterFigures figures = WriteUpdater(o->program, o->package, o->output, true);
        std::printf("Updater %s: %s bytes, %s in memory, %zu records of %s\n", o->output.c_str(),
                    Grouped(figures.fileSize).c_str(), Grouped(figures.imageSize).c_str(), figures.records,
                    o->package.c_str());
    });
}
