/*
 * Walks, compares and copies a game tree on disk, turning names into their Windows-1251 spelling
 * on the way. NativeName supplies that spelling to both ListTree, which keys its entries by it
 * with case folded, and CopyTree, which writes it into the new tree. SameBytes compares two files
 * by content, whatever they are called.
 */
#include "game_trees.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "text_encoding.h"
#include "tool_error.h"
#include "windows_names.h"

namespace fs = std::filesystem;

std::string NativeName(const fs::path& name) { return Utf8ToCp1251(name.string()).value_or(name.string()); }

std::map<std::string, TreeEntry> ListTree(const fs::path& root) {
    std::map<std::string, TreeEntry> entries;
    std::error_code ec;
    auto it = fs::recursive_directory_iterator(root, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        TreeEntry entry{it->path(), "", "", it->is_directory() && !it->is_symlink()};
        for (const fs::path& part : it->path().lexically_relative(root)) {
            entry.relative += (entry.relative.empty() ? "" : "/") + part.string();
            entry.native += (entry.native.empty() ? "" : "\\") + NativeName(part);
        }
        entries[FoldCase(entry.native)] = entry;
    }
    // An error ends the loop just as the end of the tree does, so only ec tells a partial listing
    // from a full one.
    if (ec) throw ToolError(root.string() + ": " + ec.message());
    return entries;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    std::error_code ec, ec2;
    // Two failed sizes are the same value and would pass as equal, so both error codes are tested
    // as well.
    if (fs::file_size(a, ec) != fs::file_size(b, ec2) || ec || ec2) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> x(std::fopen(a.c_str(), "rb"), std::fclose),
        y(std::fopen(b.c_str(), "rb"), std::fclose);
    if (!x || !y) return false;
    std::vector<char> one(1 << 16), two(1 << 16);
    for (;;) {
        const size_t m = std::fread(one.data(), 1, one.size(), x.get());
        const size_t n = std::fread(two.data(), 1, two.size(), y.get());
        if (m != n || std::memcmp(one.data(), two.data(), m) != 0) return false;
        // Zero bytes from both means the end or a read error; ferror tells them apart.
        if (m == 0) return !std::ferror(x.get()) && !std::ferror(y.get());
    }
}

void CopyTree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        const fs::path target = to / NativeName(entry.path().filename());
        if (entry.is_symlink())
            fs::copy_symlink(entry.path(), target);
        else if (entry.is_directory())
            CopyTree(entry.path(), target);
        else
            fs::copy_file(entry.path(), target);
    }
}
