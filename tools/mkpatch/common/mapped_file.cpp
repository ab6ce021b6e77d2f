/*
 * Maps a regular file read-only and drops the pages a forward walk has passed. An empty file is
 * never mapped, since mmap refuses a length of 0, and keeps a null data_.
 */
#include "mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "tool_error.h"

MappedFile::MappedFile(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError(path.string() + ": " + std::strerror(errno));
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // The destructor does not run when a constructor throws, so each failure path closes fd
        // itself.
        close(fd);
        throw ToolError(path.string() + ": not a regular file");
    }
    size_ = static_cast<size_t>(info.st_size);
    if (size_ > 0) {
        void* mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            close(fd);
            throw ToolError(path.string() + ": cannot map it: " + std::strerror(errno));
        }
        data_ = static_cast<const uint8_t*>(mapped);
        madvise(mapped, size_, MADV_SEQUENTIAL);
    }
    // The mapping outlives the descriptor.
    close(fd);
}

MappedFile::~MappedFile() {
    if (data_) munmap(const_cast<uint8_t*>(data_), size_);
}

void MappedFile::ReadUpTo(size_t offset) {
    if (offset < lastRead_) released_ = 0;  // a walk from the start again
    lastRead_ = offset;
    // Rounds down to whole blocks: offset 5,000,000 in a larger file gives 4,194,304, two blocks
    // of 2 MiB. For an empty file end is 0, so madvise is not reached.
    const size_t end = std::min(offset, size_) / kReleaseBlock * kReleaseBlock;
    if (end <= released_) return;
    madvise(const_cast<uint8_t*>(data_) + released_, end - released_, MADV_DONTNEED);
    released_ = end;
}
