// mkpatch: builds what the updater carries from two versions of a game, and inspects it
// with the updater's own code. Exit codes: 0 done, 1 bad input or a failed operation,
// 2 usage.
#include <cstdio>
#include <exception>

#include "command.h"

int main(int argc, char** argv) {
    CLI::App app{"mkpatch: makes and checks the update packages of the Tarsenia updater"};
    app.name("mkpatch");
    app.set_version_flag("--version", "mkpatch " MKPATCH_VERSION);
    app.require_subcommand(1);
    RegisterChecksumCommand(app);
    RegisterPackCommand(app);
    RegisterUnpackCommand(app);
    RegisterApplyCommand(app);
    RegisterDiffCommand(app);
    RegisterBuildCommand(app);
    RegisterEmbedCommand(app);
    // Without a verb, the help is the answer: what the tool can do. Still a usage error.
    if (argc < 2) {
        std::printf("%s", app.help().c_str());
        std::fprintf(stderr, "mkpatch: name a verb; each has --help\n");
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    } catch (const ToolError& e) {
        std::fprintf(stderr, "mkpatch: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkpatch: %s\n", e.what());
        return 1;
    }
    return 0;
}
