// A file mapped into memory for reading, so the engine's readers (which take byte spans)
// can walk a record of any size. Pages a reader has passed can be let go of, so what the
// process holds does not grow with the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "byte_reader.h"

class MappedFile {
public:
    // Throws ToolError when the file cannot be opened or mapped.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    ByteSpan Bytes() const { return ByteSpan{data_, size_}; }

    // Lets go of the pages from the one holding `begin` to the last that ends at or before
    // `end`: they are read again from the file should anything touch them.
    void Release(size_t begin, size_t end);

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
