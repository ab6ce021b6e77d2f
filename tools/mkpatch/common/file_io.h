// Whole-file reads and writes for the tools, with errors that name the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// Throws ToolError "PATH: reason" when the file cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);

// Writes through a temporary file beside the target and renames it into place, so a
// failure never leaves a partial file under the target's name. Throws ToolError.
void WriteFileBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes);
void WriteFileText(const std::filesystem::path& path, const std::string& text);
