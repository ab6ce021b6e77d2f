/*
 * Builds the list of paths the package may touch and answers which journal steps each can take.
 * CollectPackagePaths walks the package twice, first to measure and then to copy, so the list
 * needs just two allocations. FindPackagePath then matches a journal's path against it through
 * StepFitsPath, and PackagePathsFit checks that the names derived from it fit the platform's
 * limits. The entries point into the shared text block, so both live until ReleasePackagePaths.
 */
#include "package_paths.h"

#include <cstdlib>
#include <cstring>

#include "file_replacement.h"
#include "platform.h"
#include "record_format.h"

namespace {

bool TakesSuffixes(const char* path) {
    // Each sizeof counts a terminating null. In the backup case there are two: the one of
    // kBackupDirectory stands for the '\\' between directory and name, the other ends the string.
    const size_t length = std::strlen(path);
    return length + sizeof kTemporarySuffix <= kRelativePathSize && length + sizeof kKeptSuffix <= kRelativePathSize &&
           length + sizeof kBackupDirectory + sizeof kUnknownSuffix <= kRelativePathSize;
}

// What a walk over the package's paths does with each: the first walk counts and measures
// them (no room is taken yet), the second copies them into the room the first measured.
struct PathCollector {
    PackagePaths* paths;
    size_t count;  // measured by the first walk
    size_t bytes;
    size_t used;  // copied by the second
};

bool Take(PathCollector* collector, PackagePathKind kind, size_t index, const char* path) {
    PackagePaths& paths = *collector->paths;
    const size_t length = std::strlen(path) + 1;
    // A null `entries` marks the first walk. Returning false here ends the walk, so a path too
    // long for its suffixes fails the collection before anything is allocated.
    if (paths.entries == nullptr) {
        ++collector->count;
        collector->bytes += length;
        return TakesSuffixes(path);
    }
    // In the second walk `collector->count` and `bytes` are the room available, while
    // `paths.count` and `used` tell how much of it is filled.
    if (paths.count == collector->count || collector->used + length > collector->bytes)
        return false;  // the records changed between the walks
    std::memcpy(paths.text + collector->used, path, length);
    paths.entries[paths.count++] = PackagePath{kind, index, paths.text + collector->used};
    collector->used += length;
    return true;
}

// Walks every path of the package, handing each to the collector with its kind and index.
bool WalkPaths(const UpdatePackage& package, PathCollector* collector) {
    char path[kRelativePathSize];
    for (size_t row = 0; row < package.targetCount; ++row) {
        const char* name = package.targetNames[row];
        // Each target gives two entries with the same row as index: the file itself and its backup
        // under OldVersion.
        if (!Take(collector, kPathTarget, row, name) || !JoinPath(kBackupDirectory, name, path) ||
            !Take(collector, kPathBackup, row, path))
            return false;
    }
    for (size_t k = 0; k < package.recordCount; ++k) {
        ByteSpan record;
        void* handle = nullptr;
        // A record that isn't found, or whose header can't be read below, adds no path and doesn't
        // fail the walk. Its file is then unknown to FindPackagePath.
        if (!PlatformFindRecord(package.records[k].id, &record, &handle)) continue;
        RecordHeader header;
        const bool named = ReadRecordHeader(record, &header) == kRecordOk;
        // The name is copied out before the record is released, and the zero fill ends it. This
        // relies on ReadRecordHeader accepting no name longer than kMaxRecordNameLength.
        char name[kMaxRecordNameLength + 1] = {0};
        if (named) std::memcpy(name, header.fileName.data, header.fileName.size);
        PlatformReleaseRecord(handle);
        if (named && (!JoinPath(package.records[k].directory, name, path) || !Take(collector, kPathRecord, k, path)))
            return false;
    }
    for (size_t k = 0; k < package.folderCount; ++k)
        if (!Take(collector, kPathFolder, k, package.folders[k])) return false;
    for (size_t k = 0; k < package.droppedCount; ++k)
        if (!Take(collector, kPathDropped, k, package.droppedFiles[k])) return false;
    return true;
}

}  // namespace

bool CollectPackagePaths(const UpdatePackage& package, PackagePaths* paths) {
    *paths = PackagePaths{&package, nullptr, 0, nullptr};
    PathCollector collector{paths, 0, 0, 0};
    if (!WalkPaths(package, &collector)) return false;
    // Setting `entries` is what switches Take from measuring to copying, so it must come after the
    // first walk.
    paths->entries =
        static_cast<PackagePath*>(std::malloc((collector.count ? collector.count : 1) * sizeof(PackagePath)));
    paths->text = static_cast<char*>(std::malloc(collector.bytes ? collector.bytes : 1));
    if (paths->entries == nullptr || paths->text == nullptr) {
        // Handles one allocation having succeeded without the other, as free accepts null.
        ReleasePackagePaths(paths);
        return false;
    }
    WalkPaths(package, &collector);
    return true;
}

void ReleasePackagePaths(PackagePaths* paths) {
    std::free(paths->entries);
    std::free(paths->text);
    *paths = PackagePaths{paths->package, nullptr, 0, nullptr};
}

const PackagePath* FindPackagePath(const PackagePaths& paths, ByteSpan path, JournalStep step) {
    for (size_t k = 0; k < paths.count; ++k) {
        const PackagePath& entry = paths.entries[k];
        // The match is byte for byte, so "db\a" doesn't find "DB\a". When the path is right but
        // the kind doesn't take the step, the search goes on, since the same path can be listed
        // under another kind.
        if (std::strlen(entry.path) == path.size && std::memcmp(entry.path, path.data, path.size) == 0 &&
            StepFitsPath(step, entry.kind))
            return &entry;
    }
    return nullptr;
}

// A target can't be replaced or added as such, only written as a temporary or kept; a backup takes
// nothing but a temporary.
bool StepFitsPath(JournalStep step, PackagePathKind kind) {
    switch (step) {
        case kStepTemporary: return kind == kPathRecord || kind == kPathTarget || kind == kPathBackup;
        case kStepReplace:
        case kStepAdd: return kind == kPathRecord;
        case kStepKeep: return kind == kPathTarget;
        case kStepFolder: return kind == kPathFolder;
        case kStepDrop: return kind == kPathDropped;
    }
    return false;
}

bool PackagePathsFit(const PackagePaths& paths) {
    char name[kRelativePathSize];
    const char* const journalNames[] = {kJournalName, kUntrustedJournalName};
    for (const char* journal : journalNames)
        if (!PlatformPathFits(journal, false)) return false;
    for (size_t k = 0; k < paths.count; ++k) {
        const PackagePath& entry = paths.entries[k];
        if (entry.kind == kPathFolder) {
            if (!PlatformPathFits(entry.path, true)) return false;
            continue;
        }
        // Every path but a folder is tried bare and with both suffixes, whether or not its kind
        // takes them all.
        const char* const suffixes[] = {"", kTemporarySuffix, kKeptSuffix};
        for (const char* suffix : suffixes)
            if (!PathWithSuffix(entry.path, suffix, name) || !PlatformPathFits(name, false)) return false;
        if (entry.kind == kPathTarget) {  // the target kept aside, when it is neither version
            char backup[kRelativePathSize];
            if (!JoinPath(kBackupDirectory, entry.path, backup) || !PathWithSuffix(backup, kUnknownSuffix, name) ||
                !PlatformPathFits(name, false))
                return false;
        }
    }
    return true;
}
