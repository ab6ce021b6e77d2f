// The record stage: one embedded record unpacked into its destination file.
#include <cstdio>

#include "platform.h"
#include "record_format.h"
#include "texts.h"
#include "update_worker.h"

namespace {

bool FailRecord() {
    PlatformShowError(kTextFileIntegrity, kCaptionError);
    return false;
}

void ShowRecordProgress(size_t consumed) {
    PlatformSetProgressPosition(static_cast<int32_t>(consumed / kProgressUnit));
}

// Back to the game directory after the destination file was opened.
void LeaveDirectory(const RecordEntry& entry) {
    for (uint32_t level = DirectoryDepth(entry.directory); level > 0; --level) PlatformEnterDirectory("..");
}

}  // namespace

bool InstallRecord(size_t index) {
    const RecordEntry& entry = gWorker.package->records[index];

    // 1. Find the record; a program without it has nothing to install here.
    ByteSpan record;
    void* handle = nullptr;
    if (!PlatformFindRecord(entry.id, &record, &handle)) return true;

    // 2. Its header. The name is shown only when it is NUL-terminated inside the record.
    RecordHeader header;
    const RecordFault headerFault = ReadRecordHeader(record, &header);
    if (headerFault != kRecordOk && headerFault != kRecordNameEmpty) return FailRecord();
    const char* fileName = reinterpret_cast<const char*>(header.fileName.data);

    // 3. Status line and progress range, for an empty name too.
    std::snprintf(gWorker.statusText, sizeof gWorker.statusText, kTextInstallFormat, fileName);
    PlatformShowStatus(gWorker.statusText);
    PlatformSetProgressRange(static_cast<uint16_t>(header.totalSize >> 10));
    if (headerFault == kRecordNameEmpty) return FailRecord();

    // 4. The framing must hold before any file is touched.
    if (CheckRecordChunks(record, header.chunksOffset) != kRecordOk) return FailRecord();

    // 5. Open the destination inside its directory, then come back.
    if (entry.directory[0] != '\0' && !PlatformEnterDirectory(entry.directory)) return FailRecord();
    PlatformResetAttributes(fileName);
    gWorker.destination = std::fopen(fileName, "wb");
    LeaveDirectory(entry);
    if (gWorker.destination == nullptr) return FailRecord();

    // 6. The chunks, one uncompress and one write each.
    const RecordFault unpackFault = UnpackRecordChunks(record, header.chunksOffset, gWorker.destination,
                                                       gWorker.transferBuffer, ShowRecordProgress);
    const bool closed = std::fclose(gWorker.destination) == 0;
    gWorker.destination = nullptr;
    if (unpackFault != kRecordOk || !closed) return FailRecord();

    PlatformReleaseRecord(handle);
    return true;
}
