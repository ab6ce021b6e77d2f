// Makes the two delta streams (layout in engine/delta.h) that turn `oldFile` into `newFile`
// of the same size.
//
// The updater carries both streams as records of independently deflated chunks, so what
// counts is their size after deflate, not the count of records or literal bytes. The
// encoder therefore parses the new file with a cost model of those compressed bytes:
// a shortest-path search over the output positions, where each step is a literal byte or
// a copy from the old file within the move's reach, priced in bits. The prices start from
// defaults and are measured again from the streams each pass produces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

struct DeltaStreams {
    std::vector<uint8_t> literals;  // the literal stream
    std::vector<uint8_t> moves;     // the move stream: MoveRecords of 6 bytes
};

// Called now and then with the work done so far, out of `total` (both in the same unit).
using DeltaProgress = std::function<void(size_t done, size_t total)>;

// How hard the encoder works.
enum class DeltaEffort {
    kFast,      // the priced parse alone: for trials and tests, in a fraction of a second a megabyte
    kThorough,  // then the deflate-aware rounds over it (refinement_rounds.h): what a release ships
};

// The defaults were chosen by measuring the shipped size on real executable pairs (see
// bench/): the prices decide which copies pay, so minMatch 4 to 8 ship within 0.5 % of one
// another; candidates 8 to 24 within 0.2 %; a niceLength of 32 ships 0.5 to 1 % more
// than 96, and 256 or more gains nothing but time; a fourth pass gains up to 0.3 %.
struct DeltaOptions {
    size_t minMatch = 6;        // shortest copy that takes a new back
    size_t minRepeatMatch = 2;  // shortest copy that keeps the previous record's back
    size_t candidates = 16;     // old positions examined per output position, nearest first
    size_t niceLength = 96;     // a copy this long is taken at once, without weighing others
    int passes = 4;             // parses at most, each priced by the streams of the one before;
                                // the passes end early when one gains less than 0.1 %
    DeltaEffort effort = DeltaEffort::kFast;
    DeltaProgress progress;  // may be empty; called from the calling thread only
};

// Requires oldFile.size() == newFile.size(). The result obeys the four rules of a
// well-formed delta.
DeltaStreams EncodeDelta(std::span<const uint8_t> oldFile, std::span<const uint8_t> newFile);
DeltaStreams EncodeDelta(std::span<const uint8_t> oldFile, std::span<const uint8_t> newFile,
                         const DeltaOptions& options);
