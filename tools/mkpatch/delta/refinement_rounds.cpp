#include "refinement_rounds.h"

#include <optional>

#include "chunk_compressor.h"
#include "deflate_prices.h"
#include "parse_refiner.h"
#include "stream_writer.h"

namespace {

// Bits charged per literal byte a change adds: at 0 the judge's prices alone decide; at 4
// fewer copies become literals, for streams whose literal bytes cost more in their chunk
// than in the judge's window. Both are tried; on the benchmark's pairs 0 packed smaller.
constexpr float kLiteralPenalties[] = {0.0f, 4.0f};
static_assert(kRefinementSteps == std::size(kLiteralPenalties) * kMaxRounds);

// The packing that prices a round and weighs its result: zopfli with few iterations, its
// blocks side by side (or libdeflate 12 or zlib 9 where smaller) per chunk. Its blocks are
// closer to those of the shipped packing than libdeflate's; the shipped packing itself
// (kExhaustive) would take half a minute and more a round.
constexpr ChunkEffort kMeasuringEffort = ChunkEffort::kQuickZopfli;

struct Measured {
    std::vector<Copy> copies;
    DeltaStreams streams;
    size_t packedSize;
    StreamPrices literalPrices, movePrices;
};

size_t PackedSize(const std::vector<std::vector<uint8_t>>& chunks) {
    size_t size = 0;
    for (const auto& chunk : chunks) size += chunk.size();
    return size;
}

Measured Measure(std::span<const uint8_t> target, std::vector<Copy> copies) {
    DeltaStreams streams = WriteStreams(target, copies);
    const auto literalChunks = CompressChunks(streams.literals, kMeasuringEffort);
    const auto moveChunks = CompressChunks(streams.moves, kMeasuringEffort);
    return Measured{std::move(copies), std::move(streams), PackedSize(literalChunks) + PackedSize(moveChunks),
                    StreamPrices(literalChunks), StreamPrices(moveChunks)};
}

}  // namespace

DeltaStreams RefineWithPackings(std::span<const uint8_t> old, std::span<const uint8_t> target,
                                const std::vector<Copy>& copies, const RefinementProgress& progress) {
    const Measured start = Measure(target, copies);
    size_t bestSize = start.packedSize;
    DeltaStreams best = start.streams;
    size_t step = 0;
    for (float penalty : kLiteralPenalties) {
        RefineOptions options;
        options.literalPenalty = penalty;
        const Measured* previous = &start;
        std::optional<Measured> round;
        for (size_t r = 0; r < kMaxRounds; ++r) {
            if (progress) progress(step + r, 0);
            Measured next = Measure(target, RefineParse(old, target, previous->copies, previous->literalPrices,
                                                        previous->movePrices, options));
            const bool gained = next.packedSize < previous->packedSize;
            if (next.packedSize < bestSize) {
                bestSize = next.packedSize;
                best = next.streams;
            }
            round = std::move(next);
            previous = &*round;
            if (!gained) break;
        }
        step += kMaxRounds;
    }
    return best;
}
