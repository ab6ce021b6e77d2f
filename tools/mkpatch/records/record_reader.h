// Reads records back with the updater's own code: the one round trip every check of the
// builder goes through (the build's verification, `mkpatch unpack`, the tests).
#pragma once

#include <cstdint>
#include <cstdio>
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

// The same, writing the contents to `destination` instead of memory.
RecordHeader UnpackRecordTo(ByteSpan record, FILE* destination);
