// Files for the unit tests: whole-file reads and writes, seeded contents, and a fixture
// with a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);

// Creates or truncates the file, and its parent directories.
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);
void WriteText(const std::filesystem::path& path, const std::string& text);

// The bytes of a text, as a file holds them.
Bytes BytesOf(const std::string& text);

// `size` bytes from a fixed seed: the same on every run.
Bytes SeededBytes(size_t size, uint32_t seed);

// A new, empty directory under /tmp whose name starts with `prefix`.
std::filesystem::path MakeTemporaryDirectory(const std::string& prefix);

// Removes a directory tree, write permission restored first where a test took it away.
void RemoveTree(const std::filesystem::path& path);

// A fresh directory for each test, removed afterwards.
class TemporaryDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override { dir = MakeTemporaryDirectory("tarsenia-test"); }
    void TearDown() override { RemoveTree(dir); }
    // A path inside the directory, quoted for the shell.
    std::string At(const std::string& name) const { return "'" + (dir / name).string() + "'"; }
    std::filesystem::path dir;
};
