// Files for the unit tests: whole-file reads and writes, seeded contents, and a fixture
// with a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);

// Creates or truncates the file, and its parent directories.
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// `size` bytes from a fixed seed: the same on every run.
std::vector<uint8_t> SeededBytes(size_t size, uint32_t seed);

// A new, empty directory under /tmp whose name starts with `prefix`.
std::filesystem::path MakeTemporaryDirectory(const std::string& prefix);

// A fresh directory for each test, removed afterwards.
class TemporaryDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override { dir = MakeTemporaryDirectory("tarsenia-test"); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // A path inside the directory, quoted for the shell.
    std::string At(const std::string& name) const { return "'" + (dir / name).string() + "'"; }
    std::filesystem::path dir;
};
