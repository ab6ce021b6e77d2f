/*
 * Builds an update package from a manifest, writes it to disk and proves it by reading it back.
 * BuildPackage reads the sources, chooses between a delta and a whole new target, and packs the
 * records in memory. WritePackageDirectory writes record files, a C++ table source and a resource
 * script into a temporary sibling directory, has VerifyPackageFiles unpack the records and repeat
 * the rebuild, and only then renames the directory into place. Until that swap, a failure leaves
 * an earlier package untouched.
 */
#include "package_builder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <unistd.h>

#include "checksum.h"
#include "command.h"
#include "delta.h"
#include "delta_encoder.h"
#include "file_io.h"
#include "record_format.h"
#include "record_writer.h"
#include "text_encoding.h"

namespace fs = std::filesystem;

namespace {

// This name and the next also mark a directory as a package for CheckReplaceable; after a change,
// packages written under the old names would no longer be replaced.
constexpr char kPackageDataFile[] = "package_data.cpp";
constexpr char kResourceScriptFile[] = "records.rc";
constexpr char kRecordsDirectory[] = "records";

// The writer, the resource script and the verification all take the name from here, so they agree:
// id 12 gives "12.rec".
std::string RecordFileName(uint32_t id) { return std::to_string(id) + ".rec"; }

// Names a record in error messages, in UTF-8: id 12, directory "data" and name "a.bin" give
// "record 12 (data\a.bin)". Without a directory the backslash is left out too.
std::string Shown(const PackageRecord& record) {
    const std::string name = Cp1251ToUtf8(record.name);
    const std::string where = record.directory.empty() ? name : Cp1251ToUtf8(record.directory) + "\\" + name;
    return "record " + std::to_string(record.id) + " (" + where + ")";
}

// Reads a source the manifest names; a failure names the manifest's line too.
std::vector<uint8_t> ReadSource(const Manifest& manifest, int line, const fs::path& path) {
    try {
        return ReadFileBytes(path);
    } catch (const CommandError& error) {
        throw CommandError(manifest.path.string() + ":" + std::to_string(line) + ": " + error.what());
    }
}

uint32_t ChecksumOf(const std::vector<uint8_t>& bytes) { return AddToChecksum(0, bytes.data(), bytes.size()); }

// The updater's own FileChecksum of a target file, which must agree with the bytes read.
uint32_t TargetChecksum(const Manifest& manifest, const fs::path& path, const std::vector<uint8_t>& bytes) {
    uint32_t checksum = 0;
    // FileChecksum reads the file a second time, so a file altered between the two reads shows up
    // as a mismatch.
    if (!FileChecksum(path.c_str(), &checksum) || checksum != ChecksumOf(bytes))
        throw CommandError(manifest.path.string() + ":" + std::to_string(manifest.targetLine) + ": " + path.string() +
                           " changed or became unreadable while it was read");
    return checksum;
}

// A delta that leaves a file of `size` bytes as it is: moves with back 0 over all of it.
DeltaStreams KeepingDelta(size_t size) {
    // Each record carries the length of the move before it, then back 0, then its own length. If
    // kMaxMoveField were 100, 250 bytes would give (0, 0, 100), (100, 0, 100) and (100, 0, 50). A
    // size of 0 gives no moves, and the literals stay empty in every case.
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

std::string Thousands(size_t value) {
    std::string digits = std::to_string(value);
    // Works from the right: "1234567" has 7 digits, so commas go in at 4 and then at 1, giving
    // "1,234,567". The index is signed because it may fall below zero: two digits start at -1 and
    // get no comma.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
    return digits;
}

// Equal size is the sole test, since a delta cannot change the length of the target. In the whole
// form the delta stage still runs, over the new file that its record has already put in place, so
// it needs a delta that changes nothing.
void ChooseForm(const Manifest& manifest, Package& package, DeltaStreams& delta) {
    const std::string name = Cp1251ToUtf8(package.targetName);
    if (package.oldTarget.size() == package.newTarget.size()) {
        package.form = TargetForm::kDelta;
        package.formReason = "both versions of " + name + " are " + Thousands(package.newTarget.size()) +
                             " bytes, so the delta rebuilds the new one from the installed one";
        delta = EncodeDelta(package.oldTarget, package.newTarget);
        return;
    }
    package.form = TargetForm::kWhole;
    package.formReason = name + " is " + Thousands(package.oldTarget.size()) + " bytes in " +
                         Cp1251ToUtf8(manifest.versionFrom) + " and " + Thousands(package.newTarget.size()) +
                         " in " + Cp1251ToUtf8(manifest.versionTo) +
                         "; a delta keeps the size, so the new file travels whole and the delta leaves it as it is";
    delta = KeepingDelta(package.newTarget.size());
}

// An id given in the manifest wins. Otherwise it is one above the highest id in use, which cannot
// collide: with 140 as the highest, the result is 141.
uint32_t WholeTargetId(const Manifest& manifest) {
    if (manifest.wholeId) return *manifest.wholeId;
    uint32_t highest = std::max({manifest.literalsId, manifest.movesId, manifest.readme.id});
    for (const ManifestFile& file : manifest.files) highest = std::max(highest, file.id);
    // Equality is refused as well, because the id returned is highest + 1 and must not pass
    // kMaxResourceId.
    if (highest >= kMaxResourceId)
        throw CommandError(manifest.path.string() + ":" + std::to_string(manifest.targetLine) +
                           ": no identifier is left for the whole new target; give [target] whole_id");
    return highest + 1;
}

PackageRecord MakeRecord(uint32_t id, const std::string& directory, uint32_t depth, const std::string& name,
                         std::string role, std::vector<uint8_t> contents) {
    PackageRecord record{id, directory, depth, name, std::move(role), std::move(contents), {}};
    // Packs from the record's own fields, since the parameter `contents` has been moved from. The
    // unpacked contents stay beside the packed form, and UnpackRecordFile compares against them.
    record.record = PackRecord(record.name, record.contents);
    return record;
}

// The C runtime stream the engine unpacks into, held in memory.
class MemoryStream {
public:
    MemoryStream() : file_(open_memstream(&data_, &size_)) {}
    ~MemoryStream() {
        // Close has already set this to null if it ran, so the stream is not closed twice. The
        // buffer is freed afterwards, as the open stream still uses it.
        if (file_) std::fclose(file_);
        std::free(data_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    FILE* file() const { return file_; }
    // Closing comes before copying because open_memstream guarantees the pointer and the size only
    // after a flush or a close. It works once: a second call finds no stream and throws.
    std::vector<uint8_t> Close() {
        const bool closed = file_ && std::fclose(file_) == 0;
        file_ = nullptr;
        if (!closed) throw CommandError("cannot unpack a record in memory");
        return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(data_), reinterpret_cast<uint8_t*>(data_) + size_);
    }

private:
    // Both are declared before file_, so they are initialised before the constructor passes their
    // addresses to open_memstream; in the other order their initialisers would run after it.
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

// What the updater installs from one record file: its name checked, its chunks unpacked.
std::vector<uint8_t> UnpackRecordFile(const PackageRecord& expected, const fs::path& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    // A view into `bytes`, which must therefore stay alive and unchanged until the unpacking is
    // over.
    const ByteSpan record{bytes.data(), bytes.size()};
    auto fail = [&](const std::string& what) { throw CommandError("verification failed: " + Shown(expected) + ": " + what); };
    RecordHeader header;
    RecordFault fault = ReadRecord(record, &header);
    if (fault != kRecordOk) fail(RecordFaultText(fault));
    // Catches a file that was cut short or has bytes after its end.
    if (header.totalSize != bytes.size()) fail("its size field is not its size");
    if (std::string(reinterpret_cast<const char*>(header.fileName.data), header.fileName.size) != expected.name)
        fail("it carries another file name");
    MemoryStream stream;
    if (!stream.file()) fail("cannot unpack it in memory");
    // One chunk of working space is enough, as the output goes to the stream.
    std::vector<uint8_t> buffer(kRecordChunkSize);
    fault = UnpackRecordChunks(record, header.chunksOffset, stream.file(), buffer.data(), nullptr);
    if (fault != kRecordOk) fail(RecordFaultText(fault));
    std::vector<uint8_t> unpacked = stream.Close();
    if (unpacked != expected.contents) fail("it unpacks to other bytes than its source");
    return unpacked;
}

// Compares directory and name exactly, with their case. It throws when nothing matches, so callers
// need no check, and the reference lasts as long as the package's record list is left alone.
const PackageRecord& RecordNamed(const Package& package, const std::string& directory, const std::string& name) {
    for (const PackageRecord& record : package.records)
        if (record.directory == directory && record.name == name) return record;
    throw CommandError("verification failed: the package has no record for " + Cp1251ToUtf8(name));
}

void WriteText(const fs::path& path, const std::string& text) {
    WriteFileBytes(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Removes a directory it was given unless released: the package in the making.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(fs::path path) : path_(std::move(path)) {}
    ~TemporaryDirectory() {
        std::error_code ec;
        // An empty path means the directory was released. The error is dropped, since a destructor
        // must not throw while another failure is being reported.
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    void Release() { path_.clear(); }

private:
    fs::path path_;
};

fs::path NormalPath(const fs::path& directory) {
    fs::path path = fs::absolute(directory).lexically_normal();
    // A trailing slash leaves a path without a file name: "/out/pkg/" becomes "/out/pkg" here.
    // Without this, Sibling would place its directory inside the target and give it no name.
    if (!path.has_filename()) path = path.parent_path();
    return path;
}

// Stays in the same parent, so the later rename does not have to cross file systems. The process
// id keeps two runs apart: "/out/pkg" with ".partial" in process 42 gives "/out/.pkg.partial-42".
fs::path Sibling(const fs::path& path, const std::string& suffix) {
    return path.parent_path() / ("." + path.filename().string() + suffix + "-" + std::to_string(getpid()));
}

}  // namespace

Package BuildPackage(const Manifest& manifest) {
    Package package;
    package.manifestName = manifest.path.filename().string();
    package.targetName = manifest.targetName;
    package.versionFrom = manifest.versionFrom;
    package.versionTo = manifest.versionTo;
    package.readmeName = manifest.readme.name;
    package.oldTarget = ReadSource(manifest, manifest.targetLine, manifest.oldTarget);
    package.newTarget = ReadSource(manifest, manifest.targetLine, manifest.newTarget);
    if (package.oldTarget == package.newTarget)
        throw CommandError(manifest.path.string() + ":" + std::to_string(manifest.targetLine) + ": [target] old and new " +
                           Cp1251ToUtf8(manifest.targetName) + " have the same bytes; there is nothing to update");
    package.checksumBefore = TargetChecksum(manifest, manifest.oldTarget, package.oldTarget);
    package.checksumAfter = TargetChecksum(manifest, manifest.newTarget, package.newTarget);
    // Different bytes can still share a 32-bit checksum, so this is tested apart from the bytes.
    if (package.checksumBefore == package.checksumAfter)
        throw CommandError(manifest.path.string() + ":" + std::to_string(manifest.targetLine) + ": old and new " +
                           Cp1251ToUtf8(manifest.targetName) + " have the same checksum, so the updater could not " +
                           "tell an updated game from an old one");

    // Read every source before the slow part, so a missing file is reported at once.
    std::vector<uint8_t> readme = ReadSource(manifest, manifest.readme.line, manifest.readme.source);
    std::vector<std::vector<uint8_t>> files;
    // Kept in the manifest's order, because the record loop below pairs files[i] with
    // manifest.files[i].
    for (const ManifestFile& file : manifest.files) files.push_back(ReadSource(manifest, file.line, file.source));
    // Settled before the delta is encoded, so a lack of ids is reported early. The condition must
    // match the one in ChooseForm; the 0 is not used, since the record that takes this id is added
    // only in the whole form.
    const uint32_t wholeId = package.oldTarget.size() == package.newTarget.size() ? 0 : WholeTargetId(manifest);

    DeltaStreams delta;
    // The counts are taken right after this, because the streams are then moved into their
    // records.
    ChooseForm(manifest, package, delta);
    package.moveCount = delta.moves.size() / kMoveRecordSize;
    package.literalCount = delta.literals.size();

    package.records.push_back(MakeRecord(manifest.literalsId, "", 0, kLiteralsName, "delta: literal stream", std::move(delta.literals)));
    package.records.push_back(MakeRecord(manifest.movesId, "", 0, kMovesName, "delta: move stream", std::move(delta.moves)));
    package.records.push_back(MakeRecord(manifest.readme.id, "", 0, manifest.readme.name, "readme", std::move(readme)));
    // The order of this list is the order of the generated table and of the resource script:
    // literals, moves, readme, data files, then the whole target if there is one.
    for (size_t i = 0; i < manifest.files.size(); ++i) {
        const ManifestFile& file = manifest.files[i];
        package.records.push_back(MakeRecord(file.id, file.directory, file.depth, file.name, "data", std::move(files[i])));
    }
    // The new target is copied, not moved, as the verification still needs it in the package.
    if (package.form == TargetForm::kWhole)
        package.records.push_back(MakeRecord(wholeId, "", 0, manifest.targetName, "whole new target", package.newTarget));
    return package;
}

std::string CStringLiteral(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string literal = "\"";
    bool afterEscape = false;
    // Unsigned, so that bytes from 0x80 up stay positive for isxdigit and for the shift: 0xC0
    // gives the digits 12 and 0, written "\xC0".
    for (unsigned char c : bytes) {
        const bool hexDigit = std::isxdigit(c) != 0;
        // A hex escape in C takes in every hex digit that follows, so the literal is closed and
        // reopened. After an ordinary character no split is needed.
        if (afterEscape && hexDigit) literal += "\" \"";  // "\xC0" "a", not "\xC0a"
        afterEscape = false;
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F && c != '?') {
            literal += static_cast<char>(c);  // '?' is escaped too: no trigraphs
        } else {
            literal += "\\x";
            literal += kHex[c >> 4];
            literal += kHex[c & 15];
            afterEscape = true;
        }
    }
    return literal + "\"";
}

std::string PackageDataSource(const Package& package) {
    // The two lines take 101 characters and the terminator, as a 32-bit value prints as exactly
    // eight digits.
    char checksums[128];
    std::snprintf(checksums, sizeof checksums, "const uint32_t kChecksumsAfter[] = {0x%08Xu};\n"
                  "const uint32_t kChecksumsBefore[] = {0x%08Xu};\n", package.checksumAfter, package.checksumBefore);
    std::string out =
        "// Generated by mkpatch build from " + package.manifestName + "; build the package again to change it.\n"
        "// The update package: TargetFileTable, RecordIdList (the records are in records.rc),\n"
        "// the readme and the version labels. Texts are Windows-1251 bytes.\n"
        "#include \"package.h\"\n\n"
        "namespace {\n\n"
        "const char* const kTargetNames[] = {" + CStringLiteral(package.targetName) + "};\n" + checksums +
        "\nconst RecordEntry kRecords[] = {\n";
    for (const PackageRecord& record : package.records) {
        // The table holds the id, the directory and the depth. The name and the role appear only
        // in the trailing comment, since the file name travels inside the record.
        out += "    {" + std::to_string(record.id) + ", " + CStringLiteral(record.directory) + ", " +
               std::to_string(record.depth) + "},  // " + CStringLiteral(record.name) + ", " + record.role + "\n";
    }
    // The values are positional, so they must follow the field order of UpdatePackage. `extern` is
    // needed because a const object at namespace scope is otherwise private to its source file.
    out += "};\n\n}  // namespace\n\n"
           "extern const UpdatePackage kUpdatePackage = {\n"
           "    1, kTargetNames, kChecksumsAfter, kChecksumsBefore,\n"
           "    " + std::to_string(package.records.size()) + ", kRecords,\n"
           "    " + CStringLiteral(package.readmeName) + ",\n"
           "    " + CStringLiteral(package.versionFrom) + ",\n"
           "    " + CStringLiteral(package.versionTo) + ",\n"
           "};\n";
    return out;
}

std::string RecordsResourceScript(const Package& package) {
    std::string out = "// Generated by mkpatch build from " + package.manifestName +
                      ": the package's records, one \"BIN\" resource each,\n"
                      "// in RecordIdList order. Paths are relative to the package directory.\n"
                      "LANGUAGE 0x19, 0x01\n";
    // Record 12 gives the line: 12 BIN "records/12.rec".
    for (const PackageRecord& record : package.records)
        out += std::to_string(record.id) + " BIN \"" + kRecordsDirectory + "/" + RecordFileName(record.id) + "\"\n";
    return out;
}

void WritePackageFiles(const Package& package, const fs::path& directory) {
    const fs::path records = directory / kRecordsDirectory;
    std::error_code ec;
    fs::create_directory(records, ec);
    // Only the error code is tested: create_directory also returns false, without an error, when
    // the directory is already there.
    if (ec) throw CommandError(records.string() + ": " + ec.message());
    for (const PackageRecord& record : package.records) WriteFileBytes(records / RecordFileName(record.id), record.record);
    WriteText(directory / kPackageDataFile, PackageDataSource(package));
    WriteText(directory / kResourceScriptFile, RecordsResourceScript(package));
}

// Works from the files on disk, not from the packed bytes in memory, so a bad write is found as
// well. It then goes through the delta stage as the updater would, and compares both the bytes and
// the checksums.
void VerifyPackageFiles(const Package& package, const fs::path& directory) {
    std::map<uint32_t, std::vector<uint8_t>> installed;
    for (const PackageRecord& record : package.records)
        installed[record.id] = UnpackRecordFile(record, directory / kRecordsDirectory / RecordFileName(record.id));

    // RecordNamed throws if the record is absent, so the lookup does not add an empty entry.
    // References into a std::map stay valid while other entries are added.
    const std::vector<uint8_t>& literals = installed[RecordNamed(package, "", kLiteralsName).id];
    const std::vector<uint8_t>& moves = installed[RecordNamed(package, "", kMovesName).id];
    // What the delta stage finds: the installed target, or the new one its record wrote.
    const std::vector<uint8_t>& start = package.form == TargetForm::kDelta
                                            ? package.oldTarget
                                            : installed[RecordNamed(package, "", package.targetName).id];
    const std::string name = Cp1251ToUtf8(package.targetName);
    // Sized like the start, as a delta keeps the length.
    std::vector<uint8_t> rebuilt(start.size());
    DeltaStats stats;
    if (!RebuildImage(ByteSpan{start.data(), start.size()}, ByteSpan{literals.data(), literals.size()},
                      ByteSpan{moves.data(), moves.size()}, rebuilt.data(), &stats) ||
        !stats.wellFormed)
        throw CommandError("verification failed: the delta is malformed for " + name);
    if (rebuilt != package.newTarget)
        throw CommandError("verification failed: the delta does not rebuild the new " + name);
    if (ChecksumOf(package.oldTarget) != package.checksumBefore || ChecksumOf(rebuilt) != package.checksumAfter)
        throw CommandError("verification failed: the checksums of " + name + " do not match");
}

// Accepts a path that is absent, an empty directory, or one that holds both marker files; anything
// else is refused, so a mistyped output path does not cost someone a directory of other files.
void CheckReplaceable(const fs::path& directory) {
    const fs::path path = NormalPath(directory);
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    if (!fs::is_directory(path, ec)) throw CommandError(path.string() + " exists and is not a directory");
    const bool empty = fs::is_empty(path, ec);
    const bool package = fs::exists(path / kPackageDataFile, ec) && fs::exists(path / kResourceScriptFile, ec);
    if (!empty && !package)
        throw CommandError(path.string() + " exists and is not a package directory; not replacing it");
}

void WritePackageDirectory(const Package& package, const fs::path& directory) {
    const fs::path target = NormalPath(directory);
    // Asked now to fail before the work, and again just before the swap, since the directory may
    // have changed in between.
    CheckReplaceable(target);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw CommandError(target.parent_path().string() + ": " + ec.message());

    const fs::path temporary = Sibling(target, ".partial");
    // Clears what an earlier process with the same id may have left, as the creation below accepts
    // no existing directory.
    fs::remove_all(temporary, ec);
    // Set up before the directory is made, so that every later throw removes it; removing a path
    // that does not exist does no harm.
    TemporaryDirectory guard(temporary);
    if (!fs::create_directory(temporary, ec)) throw CommandError(temporary.string() + ": " + ec.message());
    WritePackageFiles(package, temporary);
    VerifyPackageFiles(package, temporary);

    CheckReplaceable(target);
    const fs::path previous = Sibling(target, ".old");
    const bool replacing = fs::exists(target, ec);
    // A rename cannot replace a directory that has files in it, so the old package is moved aside
    // and kept until the new one is in place.
    if (replacing) {
        fs::remove_all(previous, ec);
        fs::rename(target, previous, ec);
        if (ec) throw CommandError(target.string() + ": cannot move the old package aside: " + ec.message());
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        // Puts the old package back. The separate error code keeps the first failure in `ec` for
        // the message.
        if (replacing) fs::rename(previous, target, ignored);
        throw CommandError(target.string() + ": " + ec.message());
    }
    // Comes after the rename, when the temporary name no longer exists; releasing earlier would
    // leave the partial directory behind on a failure.
    guard.Release();
    // A failure here is ignored: the new package is already in place, and only the old copy would
    // remain.
    if (replacing) fs::remove_all(previous, ec);
}
