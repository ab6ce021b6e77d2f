/*
 * Turns a Package, or the figures of a delta, into JSON by filling toml++ tables and printing them
 * with that library's JSON formatter. Both listings carry the same version number and end in Json.
 * Names kept as Windows-1251 bytes become UTF-8 on the way, and paths get forward slashes after
 * that conversion.
 */
#include "package_listing.h"

#include <sstream>

#include <toml++/toml.h>

#include "delta.h"
#include "number_format.h"
#include "package.h"
#include "package_files.h"
#include "text_encoding.h"

namespace {

// Shared by both listings, so raising it for a change in one raises it for the other as well.
constexpr int kListingVersion = 1;

// TOML integers are signed 64-bit, so a size_t is converted explicitly before it goes into a
// table.
int64_t Count(size_t value) { return static_cast<int64_t>(value); }

std::string Json(const toml::table& table) {
    std::ostringstream out;
    out << toml::json_formatter{table} << "\n";
    return out.str();
}

toml::table Record(const PackageRecord& record) {
    const std::string directory = Cp1251ToUtf8(record.directory);
    const std::string name = Cp1251ToUtf8(record.name);
    // Directory "data\maps" and name "a.dat" give the path "data/maps/a.dat". An empty directory
    // adds no separator, so the path does not start with a slash.
    std::string path = directory.empty() ? name : directory + "/" + name;
    // Replacing byte by byte works because the text is already UTF-8, where a backslash byte is
    // never part of a longer character. Only path is changed; the directory field keeps its
    // backslashes.
    for (char& c : path)
        if (c == '\\') c = '/';
    return toml::table{
        {"id", record.id},
        {"directory", directory},
        {"name", name},
        {"path", path},
        {"role", RoleName(record.role)},
        {"size", static_cast<int64_t>(record.contents.size)},
        {"packed_size", static_cast<int64_t>(record.packedSize)},
        {"file", RecordFilePath(record.id)},
    };
}

// Paths of the game directory, parts joined by '/', in UTF-8.
toml::array Paths(const std::vector<std::string>& cp1251) {
    toml::array paths;
    for (const std::string& path : cp1251) {
        std::string text = Cp1251ToUtf8(path);
        for (char& c : text)
            if (c == '\\') c = '/';
        // The order of the input is kept, which matters for folders, whose parents come first.
        paths.push_back(text);
    }
    return paths;
}

}  // namespace

std::string PackageListing(const Package& package) {
    toml::array records;
    // An array keeps the package's record order, which readers of the listing take as the install
    // order.
    for (const PackageRecord& record : package.records) records.push_back(Record(record));
    // A toml++ table sorts its keys, so the printed order is alphabetical and not the order
    // written here.
    return Json(toml::table{
        {"listing", kListingVersion},
        {"manifest", package.manifestName},
        {"target",
         toml::table{
             {"name", Cp1251ToUtf8(package.targetName)},
             {"size_before", static_cast<int64_t>(package.before.size)},
             {"size_after", static_cast<int64_t>(package.after.size)},
             {"checksum_before", HexChecksum(package.before.checksum)},
             {"checksum_after", HexChecksum(package.after.checksum)},
             {"crc32_before", HexChecksum(package.before.crc32)},
             {"crc32_after", HexChecksum(package.after.crc32)},
         }},
        {"versions", toml::table{{"from", Cp1251ToUtf8(package.versionFrom)}, {"to", Cp1251ToUtf8(package.versionTo)}}},
        {"readme", Cp1251ToUtf8(package.readmeName)},
        {"backup_directory", kBackupDirectory},
        {"delta",
         toml::table{
             {"form", package.form == TargetForm::kDelta ? "delta" : "whole"},
             {"reason", package.formReason},
             {"literals", kLiteralStreamName},
             {"moves", kMoveStreamName},
             {"move_records", Count(package.moveCount)},
             {"literal_bytes", Count(package.literalCount)},
         }},
        {"records", records},
        {"folders", Paths(package.folders)},
        {"dropped", Paths(package.droppedFiles)},
    });
}

// The shipped size is the sum of the two packed records: 1000 bytes of literals and 250 of moves
// give 1250.
std::string DeltaListing(const DeltaFigures& figures) {
    toml::table listing{
        {"listing", kListingVersion},
        {"literals", kLiteralStreamName},
        {"moves", kMoveStreamName},
        {"move_records", Count(figures.moveRecords)},
        {"literal_bytes", Count(figures.literalBytes)},
        {"literals_record_size", Count(figures.literalsRecordSize)},
        {"moves_record_size", Count(figures.movesRecordSize)},
        {"shipped_size", Count(figures.literalsRecordSize + figures.movesRecordSize)},
        {"encode_seconds", figures.encodeSeconds},
        {"pack_seconds", figures.packSeconds},
    };
    // Without statistics the "stats" key is absent rather than null or filled with zeros.
    if (figures.stats) {
        listing.insert("stats", toml::table{
                                    {"bits_per_record", figures.stats->bitsPerRecord},
                                    {"field_bits_per_record", figures.stats->fieldBitsPerRecord},
                                    {"bits_per_literal", figures.stats->bitsPerLiteral},
                                    {"zlib9_shipped_size", Count(figures.stats->zlib9ShippedSize)},
                                });
    }
    return Json(listing);
}
