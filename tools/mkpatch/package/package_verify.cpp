#include "package_verify.h"

#include <map>

#include "fingerprint.h"
#include "delta.h"
#include "delta_check.h"
#include "file_io.h"
#include "package_directory.h"
#include "record_reader.h"
#include "text_encoding.h"
#include "tool_error.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what) { throw ToolError("verification failed: " + what); }

std::string Shown(const PackageRecord& record) {
    return "record " + std::to_string(record.id) + " (" + RecordDestination(record) + ")";
}

// What the updater installs from one record file.
std::vector<uint8_t> InstalledFrom(const PackageRecord& expected, const fs::path& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    UnpackedRecord unpacked;
    try {
        unpacked = UnpackRecord(SpanOf(bytes));
    } catch (const ToolError& error) {
        Fail(Shown(expected) + ": " + error.what());
    }
    if (unpacked.totalSize != bytes.size()) Fail(Shown(expected) + ": its size field is not its size");
    if (unpacked.name != expected.name) Fail(Shown(expected) + ": it carries another file name");
    if (unpacked.contents != expected.contents) Fail(Shown(expected) + ": it unpacks to other bytes than its source");
    return std::move(unpacked.contents);
}

const PackageRecord& RecordNamed(const Package& package, const std::string& name) {
    const PackageRecord* record = FindRecord(package, "", name);
    if (record == nullptr) Fail("the package has no record for " + Cp1251ToUtf8(name));
    return *record;
}

}  // namespace

void VerifyPackageFiles(const Package& package, const fs::path& directory) {
    std::map<uint32_t, std::vector<uint8_t>> installed;
    for (const PackageRecord& record : package.records)
        installed[record.id] = InstalledFrom(record, directory / RecordFilePath(record.id));

    const std::vector<uint8_t>& literals = installed[RecordNamed(package, kLiteralStreamName).id];
    const std::vector<uint8_t>& moves = installed[RecordNamed(package, kMoveStreamName).id];
    // What the delta stage finds: the installed target, or the new one its record wrote.
    const std::vector<uint8_t>& start =
        package.form == TargetForm::kDelta ? package.oldTarget : installed[RecordNamed(package, package.targetName).id];
    const std::string name = Cp1251ToUtf8(package.targetName);
    const RebuiltImage rebuilt = RebuildWithEngine(start, literals, moves);
    if (!rebuilt.rebuilt || !rebuilt.stats.wellFormed) Fail("the delta is malformed for " + name);
    if (rebuilt.bytes != package.newTarget) Fail("the delta does not rebuild the new " + name);
    auto fingerprint = [](const std::vector<uint8_t>& bytes) {
        FileFingerprint f = EmptyFingerprint();
        AddToFingerprint(&f, bytes.data(), bytes.size());
        return f;
    };
    const FileFingerprint before = fingerprint(package.oldTarget), after = fingerprint(rebuilt.bytes);
    if (before.checksum != package.checksumBefore || after.checksum != package.checksumAfter ||
        before.crc32 != package.crcBefore || after.crc32 != package.crcAfter)
        Fail("the checksums of " + name + " do not match");
}
