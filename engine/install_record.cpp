// The record stage: one embedded record unpacked into its destination file. The file is
// written under a temporary name beside its destination, checked, and moved over it in
// one step; a destination that existed is kept aside first, and the journal lists the
// step before any of it happens.
#include "install_record.h"

#include "file_replacement.h"
#include "game_files.h"
#include "journal.h"
#include "platform.h"
#include "progress_scale.h"
#include "record_format.h"
#include "text_format.h"
#include "texts.h"
#include "worker_state.h"

namespace {

bool FailRecord() {
    PlatformShowError(kTextFileIntegrity, kCaptionError);
    return false;
}

// `context` is the record's progress shift (progress_scale.h).
void ShowRecordProgress(void* context, size_t consumed) {
    PlatformRecordRead(consumed);
    PlatformSetProgressPosition(ProgressPosition(consumed, *static_cast<const uint32_t*>(context)));
}

void TellRecordRead(void*, size_t consumed) { PlatformRecordRead(consumed); }

// Back to the game directory after the destination's directory was entered.
bool LeaveDirectory(const RecordEntry& entry) {
    bool left = true;
    for (uint32_t level = DirectoryDepth(entry.directory); level > 0; --level)
        left = PlatformEnterDirectory("..") && left;
    return left;
}

// The names a record's file goes by in its directory: itself, its new contents and its
// old ones; and its path from the game directory, for the journal.
struct RecordNames {
    char path[kRelativePathSize];
    char temporary[kRelativePathSize];
    char kept[kRelativePathSize];
};

bool MakeNames(const RecordEntry& entry, const char* fileName, RecordNames* names) {
    return JoinPath(entry.directory, fileName, names->path) &&
           PathWithSuffix(fileName, kTemporarySuffix, names->temporary) &&
           PathWithSuffix(fileName, kKeptSuffix, names->kept);
}

// Inside the destination's directory: writes the record's file beside its destination and
// moves it into place. False, with the destination as it was and no temporary left, on any
// failure.
bool WriteInPlace(ByteSpan record, const RecordHeader& header, const char* fileName, const RecordNames& names,
                  uint32_t progressShift) {
    const EntryKind found = PlatformLookUp(fileName);
    if (found != kEntryFile && found != kEntryMissing) return false;  // a folder or a link stands there
    const bool replacing = found == kEntryFile;
    if (!NoteStep(replacing ? kStepReplace : kStepAdd, names.path)) return false;

    gWorker.destination = PlatformCreateFile(names.temporary);
    if (gWorker.destination == nullptr) return false;
    FileFingerprint written;
    const RecordFault fault =
        UnpackRecordChunks(record, header.chunksOffset, gWorker.destination, gWorker.transferBuffer,
                           {ShowRecordProgress, &progressShift}, &written);
    const bool closed = CloseWrittenFile(gWorker.destination);
    gWorker.destination = nullptr;

    // On the disk it must hold every byte the record inflated to, and nothing else.
    bool placed = fault == kRecordOk && closed && GameFileIs(names.temporary, written);
    if (placed && replacing) placed = PlatformMoveFile(fileName, names.kept);
    if (placed && !PlatformMoveFile(names.temporary, fileName)) {
        if (replacing) PlatformMoveFile(names.kept, fileName);  // the old file goes back at once
        placed = false;
    }
    if (!placed) PlatformRemoveFile(names.temporary);
    return placed;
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
    FormatText(gWorker.statusText, sizeof gWorker.statusText, kTextInstallFormat, fileName);
    PlatformShowStatus(gWorker.statusText);
    const uint32_t progressShift = ProgressShift(header.totalSize);
    PlatformSetProgressRange(ProgressRange(header.totalSize, progressShift));
    if (headerFault == kRecordNameEmpty) return FailRecord();

    // 4. The framing must hold, and the names fit, before any file is touched.
    RecordNames names;
    if (CheckRecordChunks(record, header.chunksOffset, {TellRecordRead, nullptr}) != kRecordOk ||
        !MakeNames(entry, fileName, &names))
        return FailRecord();

    // 5. Inside the destination's directory, when it is a real folder of the game: the file
    // written beside its destination and moved into place; then back to the game directory.
    if (entry.directory[0] != '\0' && !PlatformEnterDirectory(entry.directory)) return FailRecord();
    const bool installed = WriteInPlace(record, header, fileName, names, progressShift);
    if (!LeaveDirectory(entry) || !installed) return FailRecord();

    PlatformReleaseRecord(handle);
    return true;
}
