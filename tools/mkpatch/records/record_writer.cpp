/*
 * Packs contents into a record piece by piece, so that a large file is not held in memory whole.
 * Pack lays out the format and knows only a source and a sink: PackRecord supplies both over
 * memory, PackRecordFile over two files. Each round reads a group of chunks, compresses them in
 * parallel and writes them in source order, so thread timing cannot change the record. The size
 * field first goes out as zero and is set through the sink's `finish` after the terminator.
 */
#include "record_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "parallel_for.h"
#include "record_format.h"
#include "tool_error.h"

namespace fs = std::filesystem;

namespace {

// Chunks read and packed together: enough to keep every core busy twice over.
size_t ChunksPerGroup() { return std::clamp<size_t>(2 * std::thread::hardware_concurrency(), 2, 64); }

void PutU32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Where the record's bytes go, in order; `Finish` writes the size field at offset 0.
struct RecordSink {
    std::function<void(const uint8_t* data, size_t size)> write;
    std::function<void(uint32_t totalSize)> finish;
};

// Reads up to `size` bytes of the file into `buffer`: fewer only at its end.
using RecordSource = std::function<size_t(uint8_t* buffer, size_t size)>;

// `total` counts every byte written, the size field included: the name "a.txt" with empty contents
// gives 4 + 6 + 4 = 14.
PackedRecord Pack(const std::string& name, const RecordSource& read, const RecordSink& sink, ChunkEffort effort,
                  const PackProgress& progress) {
    uint8_t field[kChunkLengthFieldLength];
    uint64_t total = 0;
    auto write = [&](const uint8_t* data, size_t size) {
        sink.write(data, size);
        total += size;
    };
    PutU32(field, 0);  // totalSize, written last
    write(field, sizeof field);
    write(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    const uint8_t nul = 0;
    write(&nul, 1);

    PackedRecord packed{EmptyFingerprint(), 0};
    const size_t group = ChunksPerGroup();
    std::vector<std::vector<uint8_t>> input(group, std::vector<uint8_t>(kRecordChunkSize));
    std::vector<size_t> lengths(group);
    std::vector<std::vector<uint8_t>> output(group);
    for (bool more = true; more;) {
        size_t count = 0;
        while (count < group && more) {
            lengths[count] = read(input[count].data(), kRecordChunkSize);
            // A short read means the end. Contents of exactly two chunks end with a further read
            // of 0 bytes, which is not counted, so no empty chunk is packed; if the group was
            // already full, that read makes a last round with `count` 0.
            if (lengths[count] < kRecordChunkSize) more = false;
            if (lengths[count] > 0) ++count;
        }
        // A slow effort takes seconds a chunk: the caller hears of each chunk as it is done.
        const uint64_t before = packed.contents.size;
        // Atomic because the workers add to it while the progress callback reads it; it grows by a
        // chunk's unpacked length once that chunk is compressed.
        std::atomic<uint64_t> finished{0};
        auto work = [&](size_t k) {
            output[k] = CompressChunk(std::span(input[k].data(), lengths[k]), effort);
            finished += lengths[k];
        };
        if (progress) {
            ParallelFor(count, work, [&] { progress(before + finished); });
        } else {
            ParallelFor(count, work);
        }
        // Back on one thread: the fingerprint and the sink both depend on the order of the chunks,
        // whichever finished first.
        for (size_t k = 0; k < count; ++k) {
            AddToFingerprint(&packed.contents, input[k].data(), lengths[k]);
            PutU32(field, static_cast<uint32_t>(output[k].size()));
            write(field, sizeof field);
            write(output[k].data(), output[k].size());
            // The swap gives the packed chunk's memory back at once, which clear() would not do.
            std::vector<uint8_t>().swap(output[k]);
        }
        if (progress) progress(packed.contents.size);
    }
    PutU32(field, 0);  // the terminator
    write(field, sizeof field);
    // Checked before `finish`, since the cast would silently wrap the size.
    if (total > UINT32_MAX) throw ToolError("the record would pass 4 GiB, more than its size field holds");
    sink.finish(static_cast<uint32_t>(total));
    packed.size = total;
    return packed;
}

[[noreturn]] void Fail(const fs::path& path, const std::string& what) { throw ToolError(path.string() + ": " + what); }

}  // namespace

std::vector<uint8_t> PackRecord(const std::string& name, std::span<const uint8_t> contents, ChunkEffort effort,
                                const PackProgress& progress) {
    size_t offset = 0;
    const RecordSource read = [&](uint8_t* buffer, size_t size) {
        const size_t count = std::min(size, contents.size() - offset);
        // An empty span may have a null pointer, which memcpy must not be given even for 0 bytes.
        if (count) std::memcpy(buffer, contents.data() + offset, count);
        offset += count;
        return count;
    };
    std::vector<uint8_t> record;
    const RecordSink sink{[&](const uint8_t* data, size_t size) { record.insert(record.end(), data, data + size); },
                          [&](uint32_t totalSize) { PutU32(record.data(), totalSize); }};
    Pack(name, read, sink, effort, progress);
    return record;
}

PackedRecord PackRecordFile(const fs::path& source, const std::string& name, const fs::path& destination,
                            ChunkEffort effort, const PackProgress& progress) {
    using File = std::unique_ptr<FILE, int (*)(FILE*)>;
    std::error_code ec;
    // On Linux fopen can open a directory for reading and only the read fails, so this gives the
    // clearer message. A missing source passes and is reported by fopen's errno.
    if (fs::is_directory(source, ec)) Fail(source, "is a directory, not a file");
    File in(std::fopen(source.c_str(), "rb"), std::fclose);
    if (!in) Fail(source, std::strerror(errno));
    // Written beside the destination, so the rename stays within one file system and an existing
    // destination is kept until the record is complete.
    fs::path temporary = destination;
    temporary += ".partial";
    File out(std::fopen(temporary.c_str(), "wb"), std::fclose);
    if (!out) Fail(destination, std::strerror(errno));

    bool written = true;
    const RecordSource read = [&](uint8_t* buffer, size_t size) {
        const size_t count = std::fread(buffer, 1, size, in.get());
        // Pack takes a short read for the end of the file, so an unreported read error would yield
        // a well-formed record of truncated contents.
        if (count < size && std::ferror(in.get())) throw ToolError(source.string() + ": read error");
        return count;
    };
    // A failed write is remembered in `written` and stops further writing, but Pack runs to its
    // end; the error is raised after the file is closed.
    const RecordSink sink{
        [&](const uint8_t* data, size_t size) { written = written && std::fwrite(data, 1, size, out.get()) == size; },
        [&](uint32_t totalSize) {
            uint8_t field[4];
            PutU32(field, totalSize);
            written = written && std::fseek(out.get(), 0, SEEK_SET) == 0 &&
                      std::fwrite(field, 1, sizeof field, out.get()) == sizeof field;
        }};
    PackedRecord packed;
    try {
        packed = Pack(name, read, sink, effort, progress);
    } catch (...) {
        out.reset();
        fs::remove(temporary, ec);
        throw;
    }
    written = written && std::fflush(out.get()) == 0 && !std::ferror(out.get());
    // fclose stands first so that it runs even after an earlier failure, and its result counts
    // because it can still report a write error. release() keeps the deleter from closing the
    // stream again.
    written = std::fclose(out.release()) == 0 && written;
    if (written) fs::rename(temporary, destination, ec);
    if (!written || ec) {
        fs::remove(temporary, ec);
        Fail(destination, "write error (disk full?)");
    }
    return packed;
}
