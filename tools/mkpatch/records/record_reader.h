// Reads records back with the updater's own code: the one round trip every check of the
// builder goes through (the build's verification, `mkpatch unpack`, the tests).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "record_format.h"

// A short English description of a fault, for messages.
std::string RecordFaultText(RecordFault fault);

struct UnpackedRecord {
    uint32_t totalSize;             // the size field as stored
    std::string name;               // Windows-1251, as the updater creates it
    std::vector<uint8_t> contents;  // the file the updater writes
};

// The record's header and framing checked with ReadRecord, then its chunks inflated with
// UnpackRecordChunks. Throws ToolError naming the fault.
UnpackedRecord UnpackRecord(ByteSpan record);

// The same, writing the contents to `destination` instead of memory. `written`, when not
// null, receives the fingerprint of the contents; `progress` as for UnpackRecordChunks.
RecordHeader UnpackRecordTo(ByteSpan record, FILE* destination, FileFingerprint* written = nullptr,
                            RecordProgress progress = {});

struct RecordFileCheck {
    uint32_t totalSize;        // the size field as stored
    uint64_t fileSize;         // the record file's size
    std::string name;          // Windows-1251
    FileFingerprint contents;  // of the file the updater would write
};

// Reads a record file as the updater reads its record, with the same code, and measures
// what it installs without keeping it: the file is mapped and its pages let go of as the
// walk passes them. Throws ToolError naming the fault.
// `passed`, when set, is told the record bytes the unpacking has passed, as it goes.
RecordFileCheck CheckRecordFile(const std::filesystem::path& path,
                                const std::function<void(uint64_t consumed)>& passed = {});
