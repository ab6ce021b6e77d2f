// The updater as it is shipped: the program as linked (the engine, the dialog and the
// package's tables, without records) with the package's records added as its "BIN"
// resources, the way an installer compiler adds its payload: no resource compiler or linker
// holds the records, and memory does not grow with them.
#pragma once

#include <cstdint>
#include <filesystem>

// The largest image the updater may have. A 32-bit program without the large-address flag
// has 2 GiB of address space, and Windows maps the whole image (its resources with it) into
// one free stretch of it when the program starts, before anything else but ntdll; the
// system DLLs, placed high by address space layout randomisation, the heaps, the stacks and
// the two copies of the target that the delta stage holds must find room beside it. Under
// Wine the updater starts with an image of up to 1.90 GiB and stops from 1.93 GiB
// (bench/RESULTS.md, "The largest updater that starts"); 1 GiB leaves a margin for what a
// player's machine loads into every process.
constexpr uint64_t kMaxUpdaterImageSize = uint64_t{1} << 30;

// What the program (without records) is allowed of the image before its records are known,
// for the build's estimate: the linked program takes about 100 KB.
constexpr uint64_t kUpdaterProgramAllowance = uint64_t{1} << 20;

struct UpdaterFigures {
    uint64_t fileSize;   // bytes of the updater
    uint64_t imageSize;  // what Windows maps when it starts
    size_t records;
};

// Writes `output` from `program` and the records that `packageDirectory`'s records.rc
// lists, in the language of the program's other resources; `progress` shows on stderr for
// a write of over a second. Throws ToolError, leaving nothing, for a program that is not
// the updater as linked (another layout, records already in it, resources in several
// languages), a record that cannot be read, or an image past kMaxUpdaterImageSize.
UpdaterFigures WriteUpdater(const std::filesystem::path& program, const std::filesystem::path& packageDirectory,
                            const std::filesystem::path& output, bool progress);
