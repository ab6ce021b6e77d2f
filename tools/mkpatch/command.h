// The verbs of mkpatch. Each registers its subcommand and its options; its callback runs
// the work and throws CommandError for bad input or a failed operation (exit code 1).
#pragma once

#include <CLI/CLI.hpp>
#include <stdexcept>
#include <string>

struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void RegisterChecksumCommand(CLI::App& app);
void RegisterPackCommand(CLI::App& app);
void RegisterUnpackCommand(CLI::App& app);
void RegisterApplyCommand(CLI::App& app);
void RegisterDiffCommand(CLI::App& app);
void RegisterBuildCommand(CLI::App& app);
