// mkpatch apply OLD LITERALS MOVES -o OUT: rebuilds with the updater's own delta code.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "delta.h"
#include "delta_check.h"
#include "file_io.h"

void RegisterApplyCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("apply", "Rebuild OLD with the delta streams into OUT (OLD is never touched)");
    struct Options {
        std::string old, literals, moves, output;
    };
    // The parser fills these strings after this function has returned, so they cannot be locals.
    // The callback holds a copy of the pointer, which keeps them alive until it runs.
    auto o = std::make_shared<Options>();
    cmd->add_option("OLD", o->old, "Installed file")->required();
    cmd->add_option("LITERALS", o->literals, std::string("Literal stream (") + kLiteralStreamName + ")")->required();
    cmd->add_option("MOVES", o->moves, std::string("Move stream (") + kMoveStreamName + ")")->required();
    cmd->add_option("-o,--output", o->output, "Rebuilt file to write")->required();
    cmd->callback([o] {
        const std::vector<uint8_t> old = ReadFileBytes(o->old);
        const std::vector<uint8_t> literals = ReadFileBytes(o->literals);
        const std::vector<uint8_t> moves = ReadFileBytes(o->moves);
        // The rebuild happens in memory, so a malformed delta throws before OUT is opened and an
        // earlier OUT keeps its bytes.
        const RebuiltImage image = RebuildWithEngine(old, literals, moves);
        if (!image.rebuilt)
            throw ToolError(o->moves + ": malformed delta for " + o->old + " (" + std::to_string(old.size()) +
                            " bytes): a move leaves the file or the moves end before the output does");
        WriteFileBytes(o->output, image.bytes);
        std::printf("%s: %zu bytes rebuilt from %zu moves and %zu literal bytes\n", o->output.c_str(),
                    image.bytes.size(), image.stats.recordsRead, image.stats.literalsRead);
        // Rebuilt as the updater would, but not a delta a builder should ship.
        if (image.stats.literalsShort)
            std::fprintf(stderr, "mkpatch: note: the literal stream ran short; missing bytes are 0\n");
        // Left-over literals do not change the rebuilt bytes, but they take room in the stream:
        // with 100 bytes given and 90 read, the note reports 10. Like the other notes it goes to
        // stderr and does not throw, so the command still succeeds and OUT stays written.
        if (image.stats.literalsRead < literals.size())
            std::fprintf(stderr, "mkpatch: note: %zu literal bytes were never used\n",
                         literals.size() - image.stats.literalsRead);
        if (image.stats.copiesBehind)
            std::fprintf(stderr, "mkpatch: note: %zu copies landed before the output position\n",
                         image.stats.copiesBehind);
    });
}
