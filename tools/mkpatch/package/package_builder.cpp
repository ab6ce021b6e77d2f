/*
 * Turns a checked manifest into packed record files and the Package that describes them.
 * BuildPackage reads both targets, refuses a pair with equal bytes or checksums, lists the records
 * in install order, makes the delta and then packs the records into their own files. The cheap
 * checks run before the delta is encoded, because encoding and packing take the time. Whether the
 * two targets have the same size decides two things that must agree: the form of the delta and the
 * presence of a last record with the whole new target. Failures leave through FailAt, which puts
 * the manifest's path and line before the message.
 */
#include "package_builder.h"

#include <algorithm>

#include "checksum.h"
#include "delta.h"
#include "delta_encoder.h"
#include "delta_records.h"
#include "file_io.h"
#include "number_format.h"
#include "package.h"
#include "package_files.h"
#include "progress_line.h"
#include "record_writer.h"
#include "stream_writer.h"
#include "text_encoding.h"
#include "tool_error.h"
#include "updater_image.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void FailAt(const Manifest& manifest, int line, const std::string& what) {
    throw ToolError(manifest.path.string() + ":" + std::to_string(line) + ": " + what);
}

// Reads a target the manifest names; a failure says which version of the target it is
// and names the manifest's line.
std::vector<uint8_t> ReadTarget(const Manifest& manifest, const fs::path& path, bool installed) {
    // FailAt does not return, so the catch branch needs no value. The reader's own message is kept
    // at the end of the new one.
    try {
        return ReadFileBytes(path);
    } catch (const ToolError& error) {
        FailAt(manifest, manifest.targetLine,
               "the target " + Cp1251ToUtf8(manifest.targetName) +
                   (installed ? " as installed ([target] old): " : " as the update leaves it ([target] new): ") +
                   error.what());
    }
}

// The updater's own FileChecksum of a target file, which must agree with the bytes read.
void CheckTargetChecksum(const Manifest& manifest, const fs::path& path, const FileFingerprint& read) {
    uint32_t checksum = 0;
    // This reads the file a second time, from disk, and compares the result with the fingerprint
    // of the bytes in memory. When FileChecksum fails, the short circuit keeps the untouched 0
    // from being compared.
    if (!FileChecksum(path.c_str(), &checksum) || checksum != read.checksum)
        FailAt(manifest, manifest.targetLine, path.string() + " changed or became unreadable while it was read");
}

// A delta that leaves a file as it is: one copy with back 0 over all of it, which the
// stream writer cuts into moves of the longest length.
DeltaStreams KeepingDelta(std::span<const uint8_t> file) {
    // The cast keeps the full size because BuildPackage has already refused targets above
    // UINT32_MAX bytes.
    return WriteStreams(file, {Copy{0, 0, static_cast<uint32_t>(file.size())}});
}

// Sets the form and its reason in the package and returns the streams to pack. With targets of
// 1,000 and 1,200 bytes, the whole form is chosen and the delta covers the 1,200 bytes of the new
// target, not the old one, since the new file is what it has to leave unchanged.
DeltaStreams ChooseForm(const Manifest& manifest, Package& package, const BuildOptions& options) {
    const std::string name = Cp1251ToUtf8(package.targetName);
    if (package.oldTarget.size() == package.newTarget.size()) {
        package.form = TargetForm::kDelta;
        package.formReason = "both versions of " + name + " are " + Grouped(package.newTarget.size()) +
                             " bytes, so the delta rebuilds the new one from the installed one";
        ProgressLine progress("mkpatch build: encoding the delta of " + name, options.progress);
        DeltaOptions delta;
        delta.effort = options.deltaEffort;
        // The callback borrows `progress` by reference, so the line has to outlive the EncodeDelta
        // call below.
        delta.progress = [&](size_t done, size_t total) { progress.Show(done, total); };
        return EncodeDelta(package.oldTarget, package.newTarget, delta);
    }
    package.form = TargetForm::kWhole;
    package.formReason = name + " is " + Grouped(package.oldTarget.size()) + " bytes in " +
                         Cp1251ToUtf8(manifest.versionFrom) + " and " + Grouped(package.newTarget.size()) + " in " +
                         Cp1251ToUtf8(manifest.versionTo) +
                         "; a delta keeps the size, so the new file travels whole and the delta leaves it as it is";
    return KeepingDelta(package.newTarget);
}

// An identifier given in the manifest wins; otherwise the result is one above the highest in use.
// With literals 102, moves 103, a readme 104 and files 105 to 110, the whole target gets 111. The
// other identifiers must be assigned by now, since one still at 0 would not raise the maximum.
uint32_t WholeTargetId(const Manifest& manifest) {
    if (manifest.wholeId) return *manifest.wholeId;
    uint32_t highest = std::max({manifest.literalsId, manifest.movesId, manifest.readme.id});
    for (const ManifestFile& file : manifest.files) highest = std::max(highest, file.id);
    // Testing before the addition keeps the result at or below kMaxRecordId.
    if (highest >= kMaxRecordId)
        FailAt(manifest, manifest.targetLine, "no identifier is left for the whole new target; give [target] whole_id");
    return highest + 1;
}

// The records packed so far, and the program, must fit the updater's largest image: the
// build stops as soon as they do not, rather than after packing everything.
void CheckUpdaterRoom(const Manifest& manifest, int line, const std::string& records, uint64_t packed) {
    // A sum that lands exactly on the limit still passes.
    if (packed + kUpdaterProgramAllowance <= kMaxUpdaterImageSize) return;
    FailAt(manifest, line,
           records + " are " + Grouped(packed) + " bytes packed: with the program the updater would pass the " +
               Grouped(kMaxUpdaterImageSize) +
               " bytes (1 GiB) a 32-bit updater can take and still start on every Windows (it is mapped whole into "
               "the 2 GiB a 32-bit program has); ship fewer or smaller files in it, e.g. split the update into two "
               "that follow each other");
}

// The size of every source, before the slow part, so a missing file is reported at once.
uint64_t SourceSizes(const Manifest& manifest, const std::vector<PackageRecord>& records) {
    uint64_t total = 0;
    for (const PackageRecord& record : records) {
        // The delta streams have no source file; they are built in memory later and stay out of
        // the total.
        if (record.source.empty()) continue;
        std::error_code ec;
        // The error code is not looked at here: a missing path gives false and is then reported by
        // file_size below.
        if (fs::is_directory(record.source, ec))
            FailAt(manifest, record.line, record.source.string() + ": is a directory, not a file");
        const uintmax_t size = fs::file_size(record.source, ec);
        if (ec) FailAt(manifest, record.line, record.source.string() + ": " + ec.message());
        total += size;
    }
    return total;
}

}  // namespace

Package BuildPackage(const Manifest& manifest, const fs::path& recordsDirectory, const BuildOptions& options) {
    Package package;
    package.manifestName = manifest.path.filename().string();
    package.targetName = manifest.targetName;
    package.versionFrom = manifest.versionFrom;
    package.versionTo = manifest.versionTo;
    package.readmeName = manifest.readme.name;
    package.folders = manifest.folders;
    package.droppedFiles = manifest.droppedFiles;
    package.oldTarget = ReadTarget(manifest, manifest.oldTarget, true);
    package.newTarget = ReadTarget(manifest, manifest.newTarget, false);
    const std::string target = Cp1251ToUtf8(manifest.targetName);
    if (package.oldTarget == package.newTarget)
        FailAt(manifest, manifest.targetLine,
               "[target] old and new " + target + " have the same bytes; there is nothing to update");
    // The largest size accepted is 4,294,967,295 bytes, which also keeps the 32-bit length in
    // KeepingDelta exact.
    for (const std::vector<uint8_t>* bytes : {&package.oldTarget, &package.newTarget})
        if (bytes->size() > UINT32_MAX)
            FailAt(manifest, manifest.targetLine,
                   "[target] " + target + " is 4 GiB or more, which the updater cannot check");
    package.before = FingerprintBytes(SpanOf(package.oldTarget));
    package.after = FingerprintBytes(SpanOf(package.newTarget));
    CheckTargetChecksum(manifest, manifest.oldTarget, package.before);
    CheckTargetChecksum(manifest, manifest.newTarget, package.after);
    // Different bytes can still give the same checksum, so this is tested separately from the
    // comparison of the bytes above.
    if (package.before.checksum == package.after.checksum)
        FailAt(manifest, manifest.targetLine,
               "old and new " + target + " have the same checksum, so the updater could not " +
                   "tell an updated game from an old one");

    // RecordIdList: the delta streams, the readme, the data files, a whole target last.
    auto add = [&](uint32_t id, const std::string& directory, const std::string& name, RecordRole role,
                   const fs::path& source, int line) {
        package.records.push_back(PackageRecord{id, directory, name, role, source, line, {}, 0});
    };
    // The empty source marks a record as a delta stream for SourceSizes and for the packing loop.
    add(manifest.literalsId, "", kLiteralStreamName, RecordRole::kLiterals, {}, 0);
    add(manifest.movesId, "", kMoveStreamName, RecordRole::kMoves, {}, 0);
    add(manifest.readme.id, "", manifest.readme.name, RecordRole::kReadme, manifest.readme.source,
        manifest.readme.line);
    for (const ManifestFile& file : manifest.files)
        add(file.id, file.directory, file.name, RecordRole::kData, file.source, file.line);
    // This must stay the same test as in ChooseForm, or the package could carry a keeping delta
    // without the file it is meant for.
    if (package.oldTarget.size() != package.newTarget.size())
        add(WholeTargetId(manifest), "", manifest.targetName, RecordRole::kWholeTarget, manifest.newTarget,
            manifest.targetLine);
    // The sum is also the full length of the progress line for packing the records.
    const uint64_t sourceBytes = SourceSizes(manifest, package.records);

    // The move stream is a run of records of one fixed size, so its length in bytes divided by
    // that size gives the count.
    const DeltaStreams delta = ChooseForm(manifest, package, options);
    package.moveCount = delta.moves.size() / kMoveRecordSize;
    package.literalCount = delta.literals.size();

    // The delta's two records, packed side by side.
    ProgressLine deltaProgress("mkpatch build: packing the delta", options.progress);
    const DeltaRecords deltaRecords =
        PackDeltaRecords(delta, DeltaPacking(options.deltaEffort, options.effort),
                         [&](size_t done, size_t total) { deltaProgress.Show(done, total); });
    // `deltaProgress` lives until the function returns, so it is ended by hand before the next
    // progress line starts.
    deltaProgress.Finish();

    ProgressLine progress("mkpatch build: packing records", options.progress);
    uint64_t packedBefore = 0;  // source bytes of the records packed so far
    uint64_t packedTotal = 0;   // bytes of the records packed so far
    for (PackageRecord& record : package.records) {
        // Each turn checks what the earlier turns packed; the call after the loop covers the last
        // record.
        CheckUpdaterRoom(manifest, record.line, "the records before " + RecordDestination(record), packedTotal);
        const fs::path file = recordsDirectory / RecordFileName(record.id);
        if (record.source.empty()) {  // a delta stream, built in memory
            // `contents` is the stream before packing and `bytes` its packed form: the fingerprint
            // is taken of the first, the file and packedSize come from the second.
            const std::vector<uint8_t>& contents = record.role == RecordRole::kLiterals ? delta.literals : delta.moves;
            const std::vector<uint8_t>& bytes =
                record.role == RecordRole::kLiterals ? deltaRecords.literals : deltaRecords.moves;
            WriteFileBytes(file, bytes);
            record.contents = FingerprintBytes(SpanOf(contents));
            record.packedSize = bytes.size();
            packedTotal += record.packedSize;
            // Skips `packedBefore`, because `sourceBytes` does not count the streams either.
            continue;
        }
        try {
            // The callback receives the bytes done of this file alone. With sources of 100, 200
            // and 300 bytes, halfway through the second it shows 100 + 100 of 600.
            const PackedRecord packed =
                PackRecordFile(record.source, record.name, file, options.effort,
                               [&](uint64_t bytes) { progress.Show(packedBefore + bytes, sourceBytes); });
            record.contents = packed.contents;
            record.packedSize = packed.size;
        } catch (const ToolError& error) {
            FailAt(manifest, record.line, error.what());
        }
        // Two separate sums: source bytes drive the progress line, packed bytes the size check.
        packedBefore += record.contents.size;
        packedTotal += record.packedSize;
    }
    // back() is valid because the two streams and the readme are always in the list.
    CheckUpdaterRoom(manifest, package.records.back().line, "the records", packedTotal);
    return package;
}
