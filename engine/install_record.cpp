// The record stage: each embedded record unpacked into its destination file. The file is
// written under a temporary name beside its destination, created new, checked, and moved
// over it in one step through the same handle; a destination that existed is kept aside
// first, and the journal lists the step before any of it happens.
#include "install_record.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_replacement.h"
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

// The folder the record stage stands in: "" for the game directory, else the directory of
// the record that entered it. Records that share a folder are installed from within it,
// entered once; the game directory is current again whenever the stage is left.
struct StageFolder {
    const char* entered = "";
};

bool LeaveFolder(StageFolder* folder) {
    bool left = true;
    for (uint32_t level = DirectoryDepth(folder->entered); level > 0; --level)
        left = PlatformEnterDirectory("..") && left;
    folder->entered = "";
    return left;
}

// Stands in `directory`, entering it (checked by the platform) when another one is current.
bool StandIn(StageFolder* folder, const char* directory) {
    if (std::strcmp(folder->entered, directory) == 0) return true;
    if (!LeaveFolder(folder)) return false;
    if (directory[0] != '\0' && !PlatformEnterDirectory(directory)) return false;
    folder->entered = directory;
    return true;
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

// How a record's file goes in: replacing a file, or where nothing is; as the journal
// listed it before the stage began, or still to be listed.
enum RecordStep { kUnlisted, kListedReplace, kListedAdd };

// Inside the destination's directory: writes the record's file beside its destination and
// moves it into place. False, with the destination as it was and no temporary left, on any
// failure.
bool WriteInPlace(const RecordEntry& entry, ByteSpan record, const RecordHeader& header, const char* fileName,
                  const RecordNames& names, uint32_t progressShift, RecordStep listed) {
    bool replacing = listed == kListedReplace;
    if (listed == kUnlisted) {
        const EntryKind found = PlatformLookUp(fileName);
        if (found != kEntryFile && found != kEntryMissing) return false;  // a folder or a link stands there
        replacing = found == kEntryFile;
        if (!NoteStep(replacing ? kStepReplace : kStepAdd, names.path)) return false;
    }

    gWorker.destination = PlatformCreateFile(names.temporary);
    if (gWorker.destination == nullptr) return false;
    const RecordFault fault = UnpackRecordChunks(record, header.chunksOffset, gWorker.destination,
                                                 gWorker.transferBuffer, {ShowRecordProgress, &progressShift});
    FILE* file = gWorker.destination;
    gWorker.destination = nullptr;

    // On the disk it must hold what the package says the record installs, and nothing else.
    bool placed = fault == kRecordOk && CommitWrittenRecord(file, entry.size, entry.crc32);
    if (placed && replacing) placed = PlatformMoveFile(fileName, names.kept);
    if (!placed) {
        PlatformDiscardFile(file);
        return false;
    }
    if (!PlatformPlaceFile(file, fileName, false)) {
        if (replacing) PlatformMoveFile(names.kept, fileName);  // the old file goes back at once
        return false;
    }
    return true;
}

// One record, from the stage folder `folder` (left as it stands for the next record).
bool InstallOne(size_t index, StageFolder* folder, RecordStep listed) {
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
    // written beside its destination and moved into place. A failure is told from the game
    // directory.
    if (!StandIn(folder, entry.directory) ||
        !WriteInPlace(entry, record, header, fileName, names, progressShift, listed)) {
        LeaveFolder(folder);
        return FailRecord();
    }

    PlatformReleaseRecord(handle);
    return true;
}

// Lists every record's step in the journal, flushed once, before the first of them is
// taken: replace where its destination is a file, add where nothing is. A record whose
// header cannot be read, or whose destination is anything else, is left unlisted: it fails
// when its turn comes, before it touches a file.
bool ListRecordSteps(RecordStep* steps) {
    const UpdatePackage& package = *gWorker.package;
    for (size_t index = 0; index < package.recordCount; ++index) {
        steps[index] = kUnlisted;
        const RecordEntry& entry = package.records[index];
        ByteSpan record;
        void* handle = nullptr;
        if (!PlatformFindRecord(entry.id, &record, &handle)) continue;
        RecordHeader header;
        char name[kMaxRecordNameLength + 1] = {0}, path[kRelativePathSize];
        const bool named = ReadRecordHeader(record, &header) == kRecordOk;
        if (named) std::memcpy(name, header.fileName.data, header.fileName.size);
        PlatformReleaseRecord(handle);
        if (!named || !JoinPath(entry.directory, name, path)) continue;
        const EntryKind found = PlatformLookUp(path);
        if (found != kEntryFile && found != kEntryMissing) continue;
        const JournalStep step = found == kEntryFile ? kStepReplace : kStepAdd;
        if (!ListStep(step, path)) return false;
        steps[index] = found == kEntryFile ? kListedReplace : kListedAdd;
    }
    return FlushSteps();
}

}  // namespace

bool InstallRecord(size_t index) {
    StageFolder folder;
    const bool installed = InstallOne(index, &folder, kUnlisted);
    if (LeaveFolder(&folder)) return installed;
    return installed ? FailRecord() : false;
}

bool InstallRecords() {
    const size_t count = gWorker.package->recordCount;
    RecordStep* steps = static_cast<RecordStep*>(std::malloc((count ? count : 1) * sizeof(RecordStep)));
    if (steps == nullptr || !ListRecordSteps(steps)) {
        std::free(steps);
        return FailRecord();
    }
    StageFolder folder;
    bool installed = true;
    for (size_t index = 0; installed && index < count; ++index) installed = InstallOne(index, &folder, steps[index]);
    std::free(steps);
    if (LeaveFolder(&folder)) return installed;
    return installed ? FailRecord() : false;
}
