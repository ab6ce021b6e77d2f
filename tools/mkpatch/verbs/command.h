// The verbs of mkpatch. Each registers its subcommand and its options; its callback runs
// the work and throws ToolError for bad input or a failed operation (exit code 1).
#pragma once

#include <CLI/CLI.hpp>

#include "tool_error.h"

void RegisterChecksumCommand(CLI::App& app);
void RegisterPackCommand(CLI::App& app);
void RegisterUnpackCommand(CLI::App& app);
void RegisterApplyCommand(CLI::App& app);
void RegisterDiffCommand(CLI::App& app);
void RegisterBuildCommand(CLI::App& app);
void RegisterEmbedCommand(CLI::App& app);
