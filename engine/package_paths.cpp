#include "package_paths.h"

#include <cstdlib>
#include <cstring>

#include "file_replacement.h"
#include "platform.h"
#include "record_format.h"

namespace {

// Walks every path of the package, handing each to `take` with its kind and index; the
// first walk measures, the second copies.
template <typename Take>
bool WalkPaths(const UpdatePackage& package, Take take) {
    char path[kRelativePathSize];
    for (size_t row = 0; row < package.targetCount; ++row) {
        const char* name = package.targetNames[row];
        if (!take(kPathTarget, row, name) || !JoinPath(kBackupDirectory, name, path) || !take(kPathBackup, row, path))
            return false;
    }
    for (size_t k = 0; k < package.recordCount; ++k) {
        ByteSpan record;
        void* handle = nullptr;
        if (!PlatformFindRecord(package.records[k].id, &record, &handle)) continue;
        RecordHeader header;
        const bool named = ReadRecordHeader(record, &header) == kRecordOk;
        char name[kMaxRecordNameLength + 1] = {0};
        if (named) std::memcpy(name, header.fileName.data, header.fileName.size);
        PlatformReleaseRecord(handle);
        if (named && (!JoinPath(package.records[k].directory, name, path) || !take(kPathRecord, k, path))) return false;
    }
    for (size_t k = 0; k < package.folderCount; ++k)
        if (!take(kPathFolder, k, package.folders[k])) return false;
    for (size_t k = 0; k < package.droppedCount; ++k)
        if (!take(kPathDropped, k, package.droppedFiles[k])) return false;
    return true;
}

bool TakesSuffixes(const char* path) {
    const size_t length = std::strlen(path);
    return length + sizeof kTemporarySuffix <= kRelativePathSize && length + sizeof kKeptSuffix <= kRelativePathSize &&
           length + sizeof kBackupDirectory + sizeof kUnknownSuffix <= kRelativePathSize;
}

}  // namespace

bool CollectPackagePaths(const UpdatePackage& package, PackagePaths* paths) {
    *paths = PackagePaths{&package, nullptr, 0, nullptr};
    size_t count = 0, bytes = 0;
    const bool measured = WalkPaths(package, [&](PackagePathKind, size_t, const char* path) {
        ++count;
        bytes += std::strlen(path) + 1;
        return TakesSuffixes(path);
    });
    if (!measured) return false;
    paths->entries = static_cast<PackagePath*>(std::malloc((count ? count : 1) * sizeof(PackagePath)));
    paths->text = static_cast<char*>(std::malloc(bytes ? bytes : 1));
    if (paths->entries == nullptr || paths->text == nullptr) {
        ReleasePackagePaths(paths);
        return false;
    }
    size_t used = 0;
    WalkPaths(package, [&](PackagePathKind kind, size_t index, const char* path) {
        const size_t length = std::strlen(path) + 1;
        if (paths->count == count || used + length > bytes) return false;  // the records changed between walks
        std::memcpy(paths->text + used, path, length);
        paths->entries[paths->count++] = PackagePath{kind, index, paths->text + used};
        used += length;
        return true;
    });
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
        if (std::strlen(entry.path) == path.size && std::memcmp(entry.path, path.data, path.size) == 0 &&
            StepFitsPath(step, entry.kind))
            return &entry;
    }
    return nullptr;
}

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
