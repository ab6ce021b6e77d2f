// The two delta streams as the records the updater carries, and what each effort packs
// their chunks with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "chunk_compressor.h"
#include "delta_encoder.h"

struct DeltaRecords {
    std::vector<uint8_t> literals;  // the record of the literal stream
    std::vector<uint8_t> moves;     // the record of the move stream
};

// The thorough effort packs the streams exhaustively (each record is small and ships with
// every update); the fast one with `fastPacking`, as the builder packs its other records.
constexpr ChunkEffort DeltaPacking(DeltaEffort effort, ChunkEffort fastPacking) {
    return effort == DeltaEffort::kThorough ? ChunkEffort::kExhaustive : fastPacking;
}

// Both records, packed side by side, each a chunk a core. `progress`, when given, hears
// the streams' bytes packed so far out of both streams' size, from the calling thread.
DeltaRecords PackDeltaRecords(const DeltaStreams& delta, ChunkEffort packing,
                              const std::function<void(size_t done, size_t total)>& progress = {});
