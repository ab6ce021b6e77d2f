// The resource tree of a Windows program's image (its .rsrc section): read, and laid out
// anew with resources added. Three levels deep: types, names, languages; each leaf a data
// entry with the data's address (relative to the image base), size and code page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "byte_reader.h"

// A resource type or name: an integer identifier, or a string (UTF-16, stored upper case).
struct ResourceName {
    bool isId = true;
    uint16_t id = 0;
    std::u16string text;
};

// One resource: its bytes are held (the program's own resources) or read from `file` when
// the image is written (the package's records, which may be large).
struct Resource {
    ResourceName type;
    ResourceName name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    std::vector<uint8_t> bytes;
    std::filesystem::path file;  // when not empty, the bytes are this file's
    uint64_t size = 0;           // of `bytes` or of the file
};

// The resources of `section` (the resource section's bytes, which start at `sectionRva`),
// in tree order; every resource's data must lie in the section. Throws ToolError naming
// `shown` and the fault.
std::vector<Resource> ReadResourceTree(ByteSpan section, uint32_t sectionRva, const std::string& shown);

// In the order Windows looks them up: string names before identifiers, each in order.
void SortResources(std::vector<Resource>& resources);

// The resource section as written: its tables, data entries and names first, then each
// resource's data at its offset.
struct ResourceLayout {
    std::vector<uint8_t> head;          // tables, data entries and names
    std::vector<uint64_t> dataOffsets;  // of each resource, in order
    uint64_t size = 0;                  // the section's contents
};

// The layout of sorted `resources` in a section at `sectionRva` (the data entries hold
// addresses). Throws ToolError when it would pass 4 GiB.
ResourceLayout LayOutResources(const std::vector<Resource>& resources, uint32_t sectionRva);
