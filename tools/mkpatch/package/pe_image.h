// The parts of a 32-bit Windows program (a PE32 image) that the builder rewrites to give
// the updater its package: the headers, the section table and the resource tree. Read with
// the bounded reader; written back with every other byte as it was.
//
// The layout the builder relies on is the linker's for the updater: the resource section
// (.rsrc) is the last section but the base relocations (.reloc), which no other part of the
// image points into; nothing follows the last section in the file (no signature).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pe_resources.h"

struct PeSection {
    std::string name;  // up to 8 characters
    uint32_t virtualSize;
    uint32_t virtualAddress;  // relative to the image base
    uint32_t rawSize;         // bytes in the file, a multiple of the file alignment
    uint32_t rawPointer;      // where they are in the file
};

struct PeImage {
    std::vector<uint8_t> bytes;  // the whole file
    size_t optionalHeader = 0;   // offset of the optional header
    size_t sectionTable = 0;     // offset of the first section header
    uint32_t sectionAlignment = 0;
    uint32_t fileAlignment = 0;
    std::vector<PeSection> sections;
    size_t resourceSection = 0;   // index of .rsrc in `sections`
    bool hasRelocations = false;  // the section after .rsrc is .reloc
};

// Reads and checks a PE32 image for Intel 80386 with the layout above. Throws ToolError
// naming `shown` and what does not hold.
PeImage ReadPeImage(std::vector<uint8_t> bytes, const std::string& shown);

// The resources of the image's resource tree, in tree order.
std::vector<Resource> ReadResources(const PeImage& image, const std::string& shown);

struct ImageFigures {
    uint64_t fileSize;   // bytes of the written file
    uint64_t imageSize;  // SizeOfImage: what Windows maps of it when it starts
};

// What WriteImage would make, without writing it.
ImageFigures MeasureImage(const PeImage& image, const std::vector<Resource>& resources);

// Writes `image` with `resources` as its whole resource tree (sorted as Windows looks them
// up: string names first in order, then identifiers in order) in a read-only resource
// section (so Windows backs it with the file and charges no commit for it), through a temporary file
// beside `output` renamed into place; the checksum field is computed as Windows computes
// it. Resource files are read a block at a time. `progress`, when set, is told the bytes
// written so far out of the total. Throws ToolError (and leaves nothing) when a file cannot
// be read or the output not written whole.
ImageFigures WriteImage(const PeImage& image, std::vector<Resource> resources, const std::filesystem::path& output,
                        const std::function<void(uint64_t done, uint64_t total)>& progress = {});
