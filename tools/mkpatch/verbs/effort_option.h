// --effort thorough|fast: how hard `diff` and `build` work on the delta.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "delta_encoder.h"

// Adds the option to `command`; `effort` keeps its value (the thorough effort) unless the
// option is given. `help` says what it costs for the verb.
inline void AddEffortOption(CLI::App* command, DeltaEffort* effort, const std::string& help) {
    command
        ->add_option_function<std::string>(
            "--effort",
            [effort](const std::string& value) {
                *effort = value == "fast" ? DeltaEffort::kFast : DeltaEffort::kThorough;
            },
            help)
        ->type_name("thorough|fast")
        ->check(CLI::IsMember({"thorough", "fast"}));
}
