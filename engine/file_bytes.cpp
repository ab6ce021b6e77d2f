/*
 * Moves whole files between the disk and a single memory block. The named reader opens in binary
 * mode and hands over to the stream reader, whose outputs are set only on success.
 */
#include "file_bytes.h"

#include <cstdio>
#include <cstdlib>

bool ReadWholeStream(FILE* file, uint8_t** data, size_t* size) {
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
    const size_t count = static_cast<size_t>(length);
    // malloc(0) may return null, which would pass for a failure, so an empty file asks for one
    // byte.
    uint8_t* block = static_cast<uint8_t*>(std::malloc(count ? count : 1));
    if (block == nullptr) return false;
    if (std::fread(block, 1, count, file) != count) {
        std::free(block);
        return false;
    }
    *data = block;
    *size = count;
    return true;
}

bool ReadWholeFile(const char* fileName, uint8_t** data, size_t* size) {
    FILE* file = std::fopen(fileName, "rb");
    if (file == nullptr) return false;
    const bool read = ReadWholeStream(file, data, size);
    std::fclose(file);
    return read;
}

bool WriteWholeFile(const char* fileName, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(fileName, "wb");
    if (file == nullptr) return false;
    const bool whole = size == 0 || std::fwrite(data, 1, size, file) == size;
    // A failed final write shows in fflush and the error flag; some C runtimes report
    // success from fclose even then.
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    // Closed whatever the write gave, and before the removal below: Windows does not normally
    // delete a file that is still open.
    const bool closed = std::fclose(file) == 0;
    if (whole && flushed && closed) return true;
    std::remove(fileName);
    return false;
}
