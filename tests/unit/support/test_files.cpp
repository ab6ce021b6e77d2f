/*
 * Moves whole files between disk and memory in binary mode, text going through the byte versions,
 * and makes and removes the directories tests work in.
 */
#include "test_files.h"

#include <cstdlib>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

Bytes ReadBytes(const fs::path& path) {
    // A file that cannot be opened reads as empty, with no error.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
    const Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const fs::path& path, const std::string& text) { WriteBytes(path, BytesOf(text)); }

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes SeededBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % 251);
    return bytes;
}

fs::path MakeTemporaryDirectory(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    return pattern;
}

void RemoveTree(const fs::path& path) {
    std::error_code ec;
    // A directory gets its permissions before the iterator steps into it, so a locked one can be
    // listed; links are skipped because the change would reach their target.
    for (auto& entry : fs::recursive_directory_iterator(path, ec))
        if (!entry.is_symlink(ec)) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}
