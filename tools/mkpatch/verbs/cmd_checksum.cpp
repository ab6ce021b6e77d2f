// mkpatch checksum FILE...: the updater's FileChecksum of each file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "checksum.h"
#include "command.h"
#include "number_format.h"

void RegisterChecksumCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("checksum", "Print each file's update checksum: 8 hex digits, two spaces, the name");
    auto files = std::make_shared<std::vector<std::string>>();
    cmd->add_option("FILE", *files, "Files to sum")->required();
    cmd->callback([files] {
        for (const std::string& name : *files) {
            uint32_t sum = 0;
            std::error_code ec;
            // On some systems a directory can be opened and fails only when read, so it is ruled
            // out first. With ec, a missing path gives false instead of throwing and is left to
            // FileChecksum.
            if (std::filesystem::is_directory(name, ec)) throw ToolError(name + ": is a directory, not a file");
            // Cleared so that a value left by an earlier call is not reported as this file's
            // error; if it is still 0 after a failure, the text is "read error".
            errno = 0;
            if (!FileChecksum(name.c_str(), &sum))
                throw ToolError(name + ": " + (errno ? std::strerror(errno) : "read error"));
            std::printf("%s  %s\n", HexChecksum(sum).c_str(), name.c_str());
        }
    });
}
