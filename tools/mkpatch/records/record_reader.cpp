/*
 * Runs the engine's two reading steps, ReadRecord for header and framing and then
 * UnpackRecordChunks for the contents, and turns a fault from either into a ToolError.
 * UnpackRecordTo holds that sequence for a caller's stream, and UnpackRecord lends it a stream in
 * memory and collects the bytes. CheckRecordFile repeats the sequence over a mapped file, discards
 * the output and keeps the fingerprint. The second step starts at the chunksOffset the first one
 * found, so it runs only after the first succeeded.
 */
#include "record_reader.h"

#include <cstdlib>
#include <memory>

#include "mapped_file.h"
#include "number_format.h"
#include "tool_error.h"

std::string RecordFaultText(RecordFault fault) {
    switch (fault) {
        case kRecordOk: return "ok";
        case kRecordTruncated: return "record ends before its terminator";
        case kRecordNameUnterminated: return "file name has no terminating NUL";
        case kRecordNameEmpty: return "file name is empty";
        case kRecordNameTooLong: return "file name is longer than " + std::to_string(kMaxRecordNameLength) + " bytes";
        case kRecordNameHasDirectory: return "file name has a directory part";
        case kRecordNameNotAllowed: return "file name has a control character";
        case kRecordChunkPastEnd: return "chunk runs past the end of the record";
        case kRecordInflateFailed:
            return "chunk is not a zlib stream of at most " + Grouped(kRecordChunkSize) + " bytes";
        case kRecordWriteFailed: return "destination did not take every byte";
    }
    return "unknown fault";
}

RecordHeader UnpackRecordTo(ByteSpan record, FILE* destination, FileFingerprint* written, RecordProgress progress) {
    RecordHeader header;
    RecordFault fault = ReadRecord(record, &header);
    std::vector<uint8_t> buffer(kRecordChunkSize);
    // A header fault skips this step and reaches the throw with `destination` untouched; a fault
    // while unpacking may leave part of the contents there.
    if (fault == kRecordOk)
        fault = UnpackRecordChunks(record, header.chunksOffset, destination, buffer.data(), progress, written);
    if (fault != kRecordOk) throw ToolError(RecordFaultText(fault));
    return header;
}

namespace {

// The walk's progress lets go of what it has passed in the mapped record file.
void ReleaseWalked(void* mapped, size_t consumed) { static_cast<MappedFile*>(mapped)->ReadUpTo(consumed); }

// The unpacking's progress does the same, and tells the caller.
struct UnpackWalk {
    // Both pointers are borrowed from CheckRecordFile, whose locals outlive the walk.
    MappedFile* mapped;
    const std::function<void(uint64_t consumed)>* passed;
};

void ReleaseAndTell(void* context, size_t consumed) {
    const UnpackWalk* walk = static_cast<const UnpackWalk*>(context);
    walk->mapped->ReadUpTo(consumed);
    // `passed` may be empty, and calling an empty std::function would throw.
    if (*walk->passed) (*walk->passed)(consumed);
}

}  // namespace

RecordFileCheck CheckRecordFile(const std::filesystem::path& path,
                                const std::function<void(uint64_t consumed)>& passed) {
    MappedFile mapped(path);
    std::unique_ptr<FILE, int (*)(FILE*)> sink(std::fopen("/dev/null", "wb"), std::fclose);
    if (!sink) throw ToolError("cannot open /dev/null");
    const ByteSpan record = mapped.Bytes();
    RecordHeader header;
    // This first walk only releases pages: `passed` hears of the unpacking alone, so its count
    // does not run through the record twice.
    RecordFault fault = ReadRecord(record, &header, RecordProgress{ReleaseWalked, &mapped});
    if (fault != kRecordOk) throw ToolError(RecordFaultText(fault));
    RecordFileCheck check{header.totalSize, record.size, std::string(), EmptyFingerprint()};
    check.name.assign(reinterpret_cast<const char*>(header.fileName.data), header.fileName.size);
    std::vector<uint8_t> buffer(kRecordChunkSize);
    UnpackWalk walk{&mapped, &passed};
    fault = UnpackRecordChunks(record, header.chunksOffset, sink.get(), buffer.data(),
                               RecordProgress{ReleaseAndTell, &walk}, &check.contents);
    if (fault != kRecordOk) throw ToolError(RecordFaultText(fault));
    return check;
}

namespace {

// A C runtime stream that holds what is written to it in memory: the engine writes a
// record's file to a stream.
class MemoryStream {
public:
    MemoryStream() : file_(open_memstream(&data_, &size_)) {
        if (file_ == nullptr) throw ToolError("cannot unpack a record in memory");
    }
    // After Close `file_` is null, so the stream is not closed twice. The buffer from
    // open_memstream is the caller's to free, once the stream is closed.
    ~MemoryStream() {
        if (file_) std::fclose(file_);
        std::free(data_);
    }
    // The open stream holds the addresses of this object's `data_` and `size_`, and a copy would
    // free the same buffer again.
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    FILE* file() const { return file_; }

    // Closes the stream and gives back everything written to it.
    std::vector<uint8_t> Close() {
        // Closing comes first because `data_` and `size_` are only dependable after a flush or
        // close; `file_` is cleared before the throw so the destructor leaves it alone.
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!closed) throw ToolError("cannot unpack a record in memory");
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data_);
        return std::vector<uint8_t>(bytes, bytes + size_);
    }

private:
    // Declared ahead of `file_`: members are initialised in this order, and opening the stream
    // takes the addresses of these two.
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

}  // namespace

UnpackedRecord UnpackRecord(ByteSpan record) {
    MemoryStream stream;
    const RecordHeader header = UnpackRecordTo(record, stream.file());
    UnpackedRecord unpacked;
    unpacked.totalSize = header.totalSize;
    unpacked.name.assign(reinterpret_cast<const char*>(header.fileName.data), header.fileName.size);
    unpacked.contents = stream.Close();
    return unpacked;
}
