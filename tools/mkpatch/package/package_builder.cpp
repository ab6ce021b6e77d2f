#include "package_builder.h"

#include <algorithm>

#include "checksum.h"
#include "delta.h"
#include "delta_encoder.h"
#include "file_io.h"
#include "fingerprint.h"
#include "number_format.h"
#include "package.h"
#include "record_writer.h"
#include "text_encoding.h"
#include "tool_error.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void FailAt(const Manifest& manifest, int line, const std::string& what) {
    throw ToolError(manifest.path.string() + ":" + std::to_string(line) + ": " + what);
}

// Reads a source the manifest names; a failure names the manifest's line too.
std::vector<uint8_t> ReadSource(const Manifest& manifest, int line, const fs::path& path) {
    try {
        return ReadFileBytes(path);
    } catch (const ToolError& error) {
        FailAt(manifest, line, error.what());
    }
}

// The updater's own FileChecksum of a target file, which must agree with the bytes read.
uint32_t TargetChecksum(const Manifest& manifest, const fs::path& path, const std::vector<uint8_t>& bytes) {
    uint32_t checksum = 0;
    if (!FileChecksum(path.c_str(), &checksum) || checksum != BufferChecksum(SpanOf(bytes)))
        FailAt(manifest, manifest.targetLine, path.string() + " changed or became unreadable while it was read");
    return checksum;
}

uint32_t Crc32Of(const std::vector<uint8_t>& bytes) {
    FileFingerprint fingerprint = EmptyFingerprint();
    AddToFingerprint(&fingerprint, bytes.data(), bytes.size());
    return fingerprint.crc32;
}

// A delta that leaves a file of `size` bytes as it is: moves with back 0 over all of it.
DeltaStreams KeepingDelta(size_t size) {
    DeltaStreams delta;
    for (size_t position = 0, previousLength = 0; position < size;) {
        const size_t length = std::min<size_t>(kMaxMoveField, size - position);
        uint8_t bytes[kMoveRecordSize];
        StoreMoveRecord(MoveRecord{static_cast<uint16_t>(previousLength), 0, static_cast<uint16_t>(length)}, bytes);
        delta.moves.insert(delta.moves.end(), bytes, bytes + kMoveRecordSize);
        position += length;
        previousLength = length;
    }
    return delta;
}

void ChooseForm(const Manifest& manifest, Package& package, DeltaStreams& delta) {
    const std::string name = Cp1251ToUtf8(package.targetName);
    if (package.oldTarget.size() == package.newTarget.size()) {
        package.form = TargetForm::kDelta;
        package.formReason = "both versions of " + name + " are " + Grouped(package.newTarget.size()) +
                             " bytes, so the delta rebuilds the new one from the installed one";
        delta = EncodeDelta(package.oldTarget, package.newTarget);
        return;
    }
    package.form = TargetForm::kWhole;
    package.formReason = name + " is " + Grouped(package.oldTarget.size()) + " bytes in " +
                         Cp1251ToUtf8(manifest.versionFrom) + " and " + Grouped(package.newTarget.size()) + " in " +
                         Cp1251ToUtf8(manifest.versionTo) +
                         "; a delta keeps the size, so the new file travels whole and the delta leaves it as it is";
    delta = KeepingDelta(package.newTarget.size());
}

uint32_t WholeTargetId(const Manifest& manifest) {
    if (manifest.wholeId) return *manifest.wholeId;
    uint32_t highest = std::max({manifest.literalsId, manifest.movesId, manifest.readme.id});
    for (const ManifestFile& file : manifest.files) highest = std::max(highest, file.id);
    if (highest >= kMaxRecordId)
        FailAt(manifest, manifest.targetLine, "no identifier is left for the whole new target; give [target] whole_id");
    return highest + 1;
}

PackageRecord MakeRecord(uint32_t id, const std::string& directory, const std::string& name, RecordRole role,
                         std::vector<uint8_t> contents, ChunkEffort effort) {
    PackageRecord record{id, directory, name, role, std::move(contents), {}};
    record.record = PackRecord(record.name, record.contents, effort);
    return record;
}

}  // namespace

Package BuildPackage(const Manifest& manifest, ChunkEffort effort) {
    Package package;
    package.manifestName = manifest.path.filename().string();
    package.targetName = manifest.targetName;
    package.versionFrom = manifest.versionFrom;
    package.versionTo = manifest.versionTo;
    package.readmeName = manifest.readme.name;
    package.oldTarget = ReadSource(manifest, manifest.targetLine, manifest.oldTarget);
    package.newTarget = ReadSource(manifest, manifest.targetLine, manifest.newTarget);
    const std::string target = Cp1251ToUtf8(manifest.targetName);
    if (package.oldTarget == package.newTarget)
        FailAt(manifest, manifest.targetLine,
               "[target] old and new " + target + " have the same bytes; there is nothing to update");
    for (const std::vector<uint8_t>* bytes : {&package.oldTarget, &package.newTarget})
        if (bytes->size() > UINT32_MAX)
            FailAt(manifest, manifest.targetLine,
                   "[target] " + target + " is 4 GiB or more, which the updater cannot check");
    package.checksumBefore = TargetChecksum(manifest, manifest.oldTarget, package.oldTarget);
    package.checksumAfter = TargetChecksum(manifest, manifest.newTarget, package.newTarget);
    package.crcBefore = Crc32Of(package.oldTarget);
    package.crcAfter = Crc32Of(package.newTarget);
    if (package.checksumBefore == package.checksumAfter)
        FailAt(manifest, manifest.targetLine,
               "old and new " + target + " have the same checksum, so the updater could not " +
                   "tell an updated game from an old one");

    // Read every source before the slow part, so a missing file is reported at once.
    std::vector<uint8_t> readme = ReadSource(manifest, manifest.readme.line, manifest.readme.source);
    std::vector<std::vector<uint8_t>> files;
    for (const ManifestFile& file : manifest.files) files.push_back(ReadSource(manifest, file.line, file.source));
    const uint32_t wholeId = package.oldTarget.size() == package.newTarget.size() ? 0 : WholeTargetId(manifest);

    DeltaStreams delta;
    ChooseForm(manifest, package, delta);
    package.moveCount = delta.moves.size() / kMoveRecordSize;
    package.literalCount = delta.literals.size();

    auto add = [&](uint32_t id, const std::string& directory, const std::string& name, RecordRole role,
                   std::vector<uint8_t> contents) {
        package.records.push_back(MakeRecord(id, directory, name, role, std::move(contents), effort));
    };
    add(manifest.literalsId, "", kLiteralStreamName, RecordRole::kLiterals, std::move(delta.literals));
    add(manifest.movesId, "", kMoveStreamName, RecordRole::kMoves, std::move(delta.moves));
    add(manifest.readme.id, "", manifest.readme.name, RecordRole::kReadme, std::move(readme));
    for (size_t i = 0; i < manifest.files.size(); ++i) {
        const ManifestFile& file = manifest.files[i];
        add(file.id, file.directory, file.name, RecordRole::kData, std::move(files[i]));
    }
    if (package.form == TargetForm::kWhole)
        add(wholeId, "", manifest.targetName, RecordRole::kWholeTarget, package.newTarget);
    return package;
}
