/*
 * Reads and writes whole files, turning each failure it detects into a ToolError that starts with
 * the path. Writing goes to a ".partial" sibling, which is renamed over the target only after the
 * write, flush and close have all succeeded.
 */
#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tool_error.h"

namespace {
using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& what) {
    throw ToolError(path.string() + ": " + what);
}
}  // namespace

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::error_code ec;
    // fopen can open a directory for reading on Linux and fail only at the first read, so this
    // check gives the clearer message.
    if (std::filesystem::is_directory(path, ec)) Fail(path, "is a directory, not a file");
    FilePtr file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) Fail(path, std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    size_t count;
    while ((count = std::fread(block, 1, sizeof block, file.get())) > 0)
        bytes.insert(bytes.end(), block, block + count);
    if (std::ferror(file.get())) Fail(path, "read error");
    return bytes;
}

void WriteFileBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::filesystem::path temporary = path;
    temporary += ".partial";
    {
        FilePtr file(std::fopen(temporary.c_str(), "wb"), std::fclose);
        if (!file) Fail(path, std::strerror(errno));
        // An empty span may have a null data pointer, so fwrite is skipped for it.
        const bool whole = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
        const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
        // Closed by hand because the deleter would drop fclose's result, and a late write error
        // can show up there. fclose stands first in the condition so that it runs even when the
        // flush failed.
        const bool closed = std::fclose(file.release()) == 0 && flushed;
        if (!whole || !closed) {
            std::remove(temporary.c_str());
            Fail(path, "write error (disk full?)");
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::remove(temporary.c_str());
        Fail(path, ec.message());
    }
}

void WriteFileText(const std::filesystem::path& path, const std::string& text) {
    WriteFileBytes(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
