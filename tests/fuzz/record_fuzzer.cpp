// libFuzzer target: the record walk over arbitrary resource bytes, the way the updater
// takes a record (ReadRecordHeader, CheckRecordChunks, then UnpackRecordChunks through the
// 65,536-byte transfer buffer) and the way mkpatch does (ReadRecord).
//
// Every input must be accepted or refused without touching memory outside its bytes:
// libFuzzer hands the input over as a heap block of exactly its size, so AddressSanitizer
// stops any read past it. The transfer buffer lies between two inaccessible pages instead
// of on the heap, because zlib, which writes into it, is not instrumented: only the
// hardware sees a stray write of its own.
//
// The answers must also agree with the record layout, restated here plainly: which fault
// the header and the framing give, where the name and the chunks lie, that an unpack after
// a good framing fails only on a bad stream or a full destination, and what reaches the
// destination, chunk by chunk and in all (the unpack's fingerprint). A disagreement
// aborts, and libFuzzer keeps the input.
//
// The size field plays no part in the walk, so it also sets the destination's room: with
// its top bit set, the destination takes only as many bytes as its low 24 bits say (a
// full disk); with it clear, every byte (so the package's records unpack as they are).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "checksum.h"
#include "fuzz_check.h"
#include "record_format.h"

namespace {

constexpr char kFuzzTarget[] = "fuzz_record";

// kRecordChunkSize writable bytes with an inaccessible page right before and right after.
uint8_t* GuardedTransferBuffer() {
    static uint8_t* const buffer = [] {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t body = (kRecordChunkSize + page - 1) / page * page;
        void* region = mmap(nullptr, page + body + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        FUZZ_EXPECT(region != MAP_FAILED);
        uint8_t* start = static_cast<uint8_t*>(region) + page;
        FUZZ_EXPECT(mprotect(start, body, PROT_READ | PROT_WRITE) == 0);
        return start + (body - kRecordChunkSize);  // the last byte touches the guard page
    }();
    return buffer;
}

// The destination: an unbuffered stream that takes no more than gRoom bytes and keeps
// what is known of the bytes it took: how many (so the bytes of each chunk are known when
// its progress call comes), their plain sum and their CRC-32, for the fingerprint the
// unpack reports. Its byte loop is left out of the coverage and the address checks, which
// would make it the slowest part of a run: AddressSanitizer's fwrite already checks the
// bytes handed over, and the loop's coverage says nothing about the engine.
size_t gWritten = 0;
size_t gRoom = 0;
bool gRefused = false;  // some bytes were not taken
uint32_t gByteSum = 0;
uLong gCrc = 0;

__attribute__((no_sanitize("address", "coverage"))) ssize_t CountWrite(void*, const char* data, size_t size) {
    const size_t taken = size < gRoom - gWritten ? size : gRoom - gWritten;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
    for (size_t i = 0; i < taken; ++i) gByteSum += bytes[i];
    gCrc = crc32(gCrc, bytes, static_cast<uInt>(taken));  // taken is at most a chunk
    gWritten += taken;
    gRefused |= taken < size;
    return static_cast<ssize_t>(taken);
}

FILE* CountingSink() {
    static FILE* const sink = [] {
        FILE* file = fopencookie(nullptr, "wb", cookie_io_functions_t{nullptr, CountWrite, nullptr, nullptr});
        FUZZ_EXPECT(file != nullptr);
        FUZZ_EXPECT(std::setvbuf(file, nullptr, _IONBF, 0) == 0);
        return file;
    }();
    return sink;
}

// One progress call: the record bytes consumed, and the bytes written since the call before.
struct ProgressCall {
    size_t consumed;
    size_t written;
};

std::vector<ProgressCall> gCalls;
size_t gWrittenAtLastCall = 0;

void OnProgress(void*, size_t consumed) {
    gCalls.push_back(ProgressCall{consumed, gWritten - gWrittenAtLastCall});
    gWrittenAtLastCall = gWritten;
}

// The offsets a framing check tells it has read past.
std::vector<size_t> gPassed;

void OnPassed(void*, size_t consumed) { gPassed.push_back(consumed); }

// The fault of a name by the rules of the record layout: its length first, then the first
// character that is refused (a directory separator or drive colon, or a control
// character), then the names "." and "..".
RecordFault ExpectedNameFault(const uint8_t* name, size_t size) {
    if (size == 0) return kRecordNameEmpty;
    if (size > kMaxRecordNameLength) return kRecordNameTooLong;
    for (size_t i = 0; i < size; ++i) {
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':') return kRecordNameHasDirectory;
        if (name[i] < 0x20) return kRecordNameNotAllowed;
    }
    if ((size == 1 && name[0] == '.') || (size == 2 && name[0] == '.' && name[1] == '.'))
        return kRecordNameHasDirectory;
    return kRecordOk;
}

// The framing walked plainly from `offset`: the fault, and on kRecordOk the offset just
// past each chunk and the offset of the terminator.
struct Framing {
    RecordFault fault;
    std::vector<size_t> chunkEnds;
    size_t terminator;
};

Framing WalkFraming(const uint8_t* data, size_t size, size_t offset) {
    Framing framing{kRecordTruncated, {}, 0};
    size_t at = offset;
    for (;;) {
        if (at > size || size - at < kChunkLengthFieldLength) return framing;  // kRecordTruncated
        const uint32_t packedLength = LoadU32(data + at);
        if (packedLength == 0) {
            framing.fault = kRecordOk;
            framing.terminator = at;
            return framing;
        }
        at += kChunkLengthFieldLength;
        if (packedLength > size - at) {
            framing.fault = kRecordChunkPastEnd;
            return framing;
        }
        at += packedLength;
        framing.chunkEnds.push_back(at);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteSpan record{data, size};

    // The header: the size field, then the name up to the first NUL after it.
    RecordHeader header;
    const RecordFault headerFault = ReadRecordHeader(record, &header);
    const uint8_t* nul =
        size > kRecordSizeFieldLength ? static_cast<const uint8_t*>(std::memchr(data + 4, 0, size - 4)) : nullptr;
    if (size < kRecordSizeFieldLength) {
        FUZZ_EXPECT(headerFault == kRecordTruncated);
    } else if (nul == nullptr) {
        FUZZ_EXPECT(headerFault == kRecordNameUnterminated);
    } else {
        const size_t nameSize = static_cast<size_t>(nul - (data + 4));
        FUZZ_EXPECT(headerFault == ExpectedNameFault(data + 4, nameSize));
        if (headerFault == kRecordOk || headerFault == kRecordNameEmpty) {  // the header is filled
            FUZZ_EXPECT(header.totalSize == LoadU32(data));
            FUZZ_EXPECT(header.fileName.data == data + 4);
            FUZZ_EXPECT(header.fileName.size == nameSize);
            FUZZ_EXPECT(header.chunksOffset == kRecordSizeFieldLength + nameSize + 1);
            FUZZ_EXPECT(CheckRecordName(header.fileName) == headerFault);
        }
    }

    // The framing from wherever it is asked to start, and past the end.
    FUZZ_EXPECT(CheckRecordChunks(record, 0) == WalkFraming(data, size, 0).fault);
    FUZZ_EXPECT(CheckRecordChunks(record, size + 1) == kRecordTruncated);

    // mkpatch's one call: the header's fault, else the framing's.
    Framing framing{headerFault, {}, 0};
    if (headerFault == kRecordOk) {
        framing = WalkFraming(data, size, header.chunksOffset);
        FUZZ_EXPECT(CheckRecordChunks(record, header.chunksOffset) == framing.fault);
    }
    // It tells the end of each chunk it has passed, in order, up to a fault, and nothing
    // else (the terminator is the unpacking's to report).
    gPassed.clear();
    RecordHeader readHeader;
    const RecordFault readFault = ReadRecord(record, &readHeader, {OnPassed, nullptr});
    FUZZ_EXPECT(readFault == framing.fault);
    FUZZ_EXPECT(gPassed.size() == framing.chunkEnds.size());
    for (size_t i = 0; i < framing.chunkEnds.size() && i < gPassed.size(); ++i)
        FUZZ_EXPECT(gPassed[i] == framing.chunkEnds[i]);
    if (readFault != kRecordOk) return 0;
    FUZZ_EXPECT(readHeader.chunksOffset == header.chunksOffset);

    // The unpack, as the updater makes it once the framing holds: only a chunk that is not
    // a zlib stream of at most 65,536 bytes, or a destination that does not take a chunk
    // whole, stops it.
    FILE* sink = CountingSink();
    std::clearerr(sink);
    gCalls.clear();
    gWritten = gWrittenAtLastCall = 0;
    gRoom = header.totalSize & 0x80000000u ? header.totalSize & 0xFFFFFFu : SIZE_MAX;
    gRefused = false;
    gByteSum = 0;
    gCrc = crc32(0, Z_NULL, 0);
    FileFingerprint fingerprint;
    const RecordFault unpackFault = UnpackRecordChunks(record, header.chunksOffset, sink, GuardedTransferBuffer(),
                                                       {OnProgress, nullptr}, &fingerprint);
    FUZZ_EXPECT(unpackFault == kRecordOk || unpackFault == kRecordInflateFailed || unpackFault == kRecordWriteFailed);
    FUZZ_EXPECT((unpackFault == kRecordWriteFailed) == gRefused);
    const size_t chunks = framing.chunkEnds.size();
    if (unpackFault == kRecordOk) {
        FUZZ_EXPECT(gCalls.size() == chunks + 1);  // one per chunk, one for the terminator
        FUZZ_EXPECT(gCalls.back().consumed == framing.terminator);
        FUZZ_EXPECT(gCalls.back().written == 0);
        // The fingerprint is that of every byte the destination took.
        FUZZ_EXPECT(fingerprint.size == gWritten);
        FUZZ_EXPECT(fingerprint.checksum == gByteSum * kChecksumMultiplier);
        FUZZ_EXPECT(fingerprint.crc32 == gCrc);
    } else {
        FUZZ_EXPECT(gCalls.size() < chunks);  // the chunks before the one that failed
        if (unpackFault == kRecordInflateFailed) FUZZ_EXPECT(gWritten == gWrittenAtLastCall);  // nothing of it
    }
    for (size_t i = 0; i < gCalls.size() && i < chunks; ++i) {
        FUZZ_EXPECT(gCalls[i].consumed == framing.chunkEnds[i]);
        FUZZ_EXPECT(gCalls[i].written <= kRecordChunkSize);
    }
    return 0;
}
