/*
 * Packs the literals on a task of their own and the moves on the calling thread; an atomic count
 * carries the task's progress across, so the caller's callback needs no locking.
 */
#include "delta_records.h"

#include <atomic>
#include <future>

#include "delta.h"
#include "record_writer.h"

DeltaRecords PackDeltaRecords(const DeltaStreams& delta, ChunkEffort packing,
                              const std::function<void(size_t done, size_t total)>& progress) {
    const size_t total = delta.literals.size() + delta.moves.size();
    std::atomic<uint64_t> literalsPacked{0};
    auto literals = std::async(std::launch::async, [&] {
        return PackRecord(kLiteralStreamName, delta.literals, packing, [&](uint64_t bytes) { literalsPacked = bytes; });
    });
    PackProgress movesProgress;
    if (progress) movesProgress = [&](uint64_t bytes) { progress(static_cast<size_t>(literalsPacked + bytes), total); };
    std::vector<uint8_t> moves = PackRecord(kMoveStreamName, delta.moves, packing, movesProgress);
    // get() waits for the literals and rethrows what their packing threw.
    DeltaRecords records{literals.get(), std::move(moves)};
    // Literals that outlast the moves go unreported until this call.
    if (progress) progress(total, total);
    return records;
}
