// Machine-readable listings of what the builder made, as JSON (UTF-8), for the tests, the
// image check and the benchmark, so none of them parses a manifest, a resource script or a
// human summary:
//
//   package.json (mkpatch build)
//     listing 1; manifest; target {name, size_before, size_after, checksum_before,
//     checksum_after, crc32_before, crc32_after}; versions {from, to}; readme; backup_directory;
//     delta {form "delta" | "whole", reason, literals, moves, move_records, literal_bytes};
//     records [{id, directory, name, path, role, size, packed_size, file}] in install
//     order, where path is directory and name joined by "/" and file is the record's
//     path in the package directory; folders [path] the update creates before the records,
//     parents first; dropped [path] the files of the installed game it removes after them
//
//   delta.json (mkpatch diff)
//     listing 1; literals, moves, move_records, literal_bytes, literals_record_size,
//     moves_record_size, shipped_size, encode_seconds, pack_seconds; with --stats also
//     stats {bits_per_record, field_bits_per_record, bits_per_literal, zlib9_shipped_size}
//
// Checksums are written as HexChecksum writes them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "package_contents.h"

std::string PackageListing(const Package& package);

struct DeltaStatsFigures {
    double bitsPerRecord;       // as shipped
    double fieldBitsPerRecord;  // what the fields hold
    double bitsPerLiteral;      // as shipped
    size_t zlib9ShippedSize;    // both records packed with zlib level 9 alone
};

struct DeltaFigures {
    size_t moveRecords = 0;
    size_t literalBytes = 0;
    size_t literalsRecordSize = 0;  // copy.dat packed as a record
    size_t movesRecordSize = 0;     // move.dat packed as a record
    double encodeSeconds = 0;
    double packSeconds = 0;
    std::optional<DeltaStatsFigures> stats;
};

std::string DeltaListing(const DeltaFigures& figures);
