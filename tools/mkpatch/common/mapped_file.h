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

    // A reader has read up to `offset`: the whole blocks of kReleaseBlock bytes before it
    // are let go of (read again from the file should anything touch them). An offset
    // below the last one is a new walk from the start.
    void ReadUpTo(size_t offset);

private:
    // The kernel may map a file in large pages; what it maps as one is let go of as one,
    // so blocks are released whole, 2 MiB at a time (measured: releasing 4 KiB pages
    // behind a walk left 60 MB of a 130 MB record resident, 2 MiB blocks 5 MB).
    static constexpr size_t kReleaseBlock = size_t{2} << 20;

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t released_ = 0;  // bytes from the start let go of in this walk
    size_t lastRead_ = 0;
};
