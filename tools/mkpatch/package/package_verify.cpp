/*
 * Reads the written record files back and compares them with the package in memory, then rebuilds
 * the target from the two delta streams with the engine's code. The walk over the records comes
 * first, so the streams are unpacked whole only after their files have passed. Each mismatch
 * throws through Fail, which gives every message the same opening.
 */
#include "package_verify.h"

#include "delta.h"
#include "delta_check.h"
#include "file_io.h"
#include "fingerprint.h"
#include "package_files.h"
#include "progress_line.h"
#include "record_reader.h"
#include "text_encoding.h"
#include "tool_error.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what) { throw ToolError("verification failed: " + what); }

std::string Shown(const PackageRecord& record) {
    return "record " + std::to_string(record.id) + " (" + RecordDestination(record) + ")";
}

void CheckRecord(const PackageRecord& expected, const fs::path& path,
                 const std::function<void(uint64_t consumed)>& passed) {
    RecordFileCheck check;
    // A read error is thrown again with the record's number and destination in front, which the
    // reader does not know.
    try {
        check = CheckRecordFile(path, passed);
    } catch (const ToolError& error) {
        Fail(Shown(expected) + ": " + error.what());
    }
    // Three sizes must agree: the one the record states, the file's on disk and the one the
    // builder noted.
    if (check.totalSize != check.fileSize || check.fileSize != expected.packedSize)
        Fail(Shown(expected) + ": its size field is not its size");
    if (check.name != expected.name) Fail(Shown(expected) + ": it carries another file name");
    if (!SameFingerprint(check.contents, expected.contents))
        Fail(Shown(expected) + ": it unpacks to other bytes than its source");
}

// A delta stream as the updater installs it (small: read whole).
std::vector<uint8_t> StreamOf(const Package& package, const fs::path& directory, const char* name) {
    // The empty directory stands for the game directory itself, where the delta streams are
    // installed.
    const PackageRecord* record = FindRecord(package, "", name);
    if (record == nullptr) Fail(std::string("the package has no record for ") + name);
    // Reads the file on disk and not anything held in memory, so the delta check below covers what
    // was written.
    const std::vector<uint8_t> bytes = ReadFileBytes(directory / RecordFilePath(record->id));
    return UnpackRecord(SpanOf(bytes)).contents;
}

}  // namespace

void VerifyPackageFiles(const Package& package, const fs::path& directory, bool progress) {
    uint64_t total = 0, done = 0;
    for (const PackageRecord& record : package.records) total += record.packedSize;
    ProgressLine line("mkpatch build: verifying the records", progress);
    for (const PackageRecord& record : package.records) {
        // The callback counts within one file, so the finished records are added: with packed
        // sizes 100 and 50, 20 bytes into the second shows 120 of 150.
        CheckRecord(record, directory / RecordFilePath(record.id),
                    [&](uint64_t consumed) { line.Show(done + consumed, total); });
        done += record.packedSize;
    }
    line.Finish();

    const std::vector<uint8_t> literals = StreamOf(package, directory, kLiteralStreamName);
    const std::vector<uint8_t> moves = StreamOf(package, directory, kMoveStreamName);
    // What the delta stage finds: the installed target, or the new one its record wrote
    // (whose fingerprint the loop above proved to be the new target's).
    const std::vector<uint8_t>& start = package.form == TargetForm::kDelta ? package.oldTarget : package.newTarget;
    const std::string name = Cp1251ToUtf8(package.targetName);
    const RebuiltImage rebuilt = RebuildWithEngine(start, literals, moves);
    if (!rebuilt.rebuilt || !rebuilt.stats.wellFormed) Fail("the delta is malformed for " + name);
    // For a whole target the start already equals newTarget, so this demands that the streams
    // leave it unchanged.
    if (rebuilt.bytes != package.newTarget) Fail("the delta does not rebuild the new " + name);
    // Equal bytes say nothing about the recorded figures, so both fingerprints are computed afresh
    // and compared with the ones the package carries.
    if (!SameFingerprint(FingerprintBytes(SpanOf(package.oldTarget)), package.before) ||
        !SameFingerprint(FingerprintBytes(SpanOf(rebuilt.bytes)), package.after))
        Fail("the checksums of " + name + " do not match");
}
