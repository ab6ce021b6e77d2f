// The delta encoder: passes of a priced shortest-path parse of the new file over literal
// bytes and copies from the old file's window.
//
// Steps of one pass:
//   1. Parse the output positions in segments, several at a time (segment_parser): each
//      reached position offers a literal step and copy steps found in the old file's
//      index (window_index), priced by the cost model (cost_model); every position keeps
//      the cheapest way to reach it, and the cheapest path is followed back.
//   2. Join the segments' paths and mend their seams (copy_extension).
//   3. Write the path out as records and literals (stream_writer).
// The cost model of the next pass is measured from the streams this one wrote, as deflate
// packs them (deflate_estimate); the passes end when one gains less than kPassGain.
// The thorough effort then changes the best pass's copies where deflate, as measured from
// packings of the streams, makes them smaller (refinement_rounds, parse_refiner).
#include "delta_encoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <stdexcept>

#include "copy_extension.h"
#include "cost_model.h"
#include "deflate_estimate.h"
#include "parallel_for.h"
#include "refinement_rounds.h"
#include "segment_parser.h"
#include "stream_writer.h"
#include "window_index.h"

namespace {

// Output positions parsed as one piece, in parallel with the others: a 64th of the file,
// within these bounds. It depends on the file's size only, so the result does not depend
// on the number of threads. A seam misprices the first record after it (ExtendCopies
// mends the copies it cuts): 8 KiB pieces ship 0.05 % more than 32 KiB ones on a 1.3 MB
// file, and parse a small file in two thirds of the time.
constexpr size_t kMinSegment = 8192, kMaxSegment = 32768;
// A pass that gains less than this share of the estimated size is the last one.
constexpr double kPassGain = 0.001;

// One pass: every segment parsed (several at a time), the paths joined and mended.
// `seconds` holds each segment's parse time from the pass before (empty for the first):
// the slowest go first, so no thread is left with a long one at the end. It is updated.
std::vector<Copy> ParsePass(std::span<const uint8_t> old, std::span<const uint8_t> target, const WindowIndex& index,
                            const DeltaOptions& options, const CostModel& costs, std::vector<double>& seconds,
                            const std::function<void(size_t)>& report) {
    const size_t n = target.size();
    const size_t segmentSize = std::clamp(n / 64, kMinSegment, kMaxSegment);
    const size_t segments = (n + segmentSize - 1) / segmentSize;
    seconds.resize(segments, 0.0);
    std::vector<size_t> order(segments);
    for (size_t k = 0; k < segments; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return seconds[a] > seconds[b]; });

    std::vector<std::vector<Copy>> paths(segments);
    std::atomic<size_t> done{0};
    ParallelFor(
        segments,
        [&](size_t taken) {
            const size_t k = order[taken];
            const auto start = std::chrono::steady_clock::now();
            const size_t begin = k * segmentSize;
            paths[k] = ParseSegment(old, target, begin, std::min(n, begin + segmentSize), index, options, costs, done);
            seconds[k] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        },
        [&] { report(done); });  // progress is reported from the calling thread only
    report(n);

    std::vector<Copy> joined;
    for (const auto& path : paths) joined.insert(joined.end(), path.begin(), path.end());
    return ExtendCopies(old, target, joined);
}

}  // namespace

DeltaStreams EncodeDelta(std::span<const uint8_t> oldFile, std::span<const uint8_t> newFile) {
    return EncodeDelta(oldFile, newFile, DeltaOptions{});
}

DeltaStreams EncodeDelta(std::span<const uint8_t> oldFile, std::span<const uint8_t> newFile,
                         const DeltaOptions& options) {
    if (oldFile.size() != newFile.size()) throw std::invalid_argument("EncodeDelta: the files differ in size");
    if (newFile.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::invalid_argument("EncodeDelta: the file is too large for the delta format");
    const size_t n = newFile.size();
    if (n == 0) return {};
    DeltaOptions checked = options;
    checked.minMatch = std::max<size_t>(checked.minMatch, 1);
    checked.minRepeatMatch = std::max<size_t>(checked.minRepeatMatch, 1);
    checked.niceLength = std::clamp<size_t>(checked.niceLength, 2, kMaxLength);
    const int passes = std::max(1, options.passes);

    // The thorough effort's rounds count as passes of the progress too.
    const size_t steps = passes + (options.effort == DeltaEffort::kThorough ? kRefinementSteps : 0);
    auto report = [&](size_t step, size_t done) {
        if (options.progress) options.progress(step * n + done, steps * n);
    };

    const WindowIndex index(oldFile, std::clamp<size_t>(checked.minMatch, 4, 8));
    CostModel costs = DefaultCosts();
    std::vector<double> seconds;  // per segment, from the pass before
    std::vector<Copy> best;
    size_t bestBits = std::numeric_limits<size_t>::max();
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<Copy> copies = ParsePass(oldFile, newFile, index, checked, costs, seconds,
                                             [&](size_t done) { report(static_cast<size_t>(pass), done); });
        const DeltaStreams streams = WriteStreams(newFile, copies);
        const size_t literalBits = EstimateDeflatedBits(streams.literals);
        const size_t moveBits = EstimateDeflatedBits(streams.moves);
        const size_t bits = literalBits + moveBits;
        const bool gained = bits < bestBits && bestBits - bits > kPassGain * bestBits;
        if (pass + 1 < passes) costs = MeasureCosts(streams, literalBits, moveBits);
        if (bits < bestBits) {
            bestBits = bits;
            best = std::move(copies);
        }
        if (!gained) break;
    }
    DeltaStreams streams =
        options.effort == DeltaEffort::kThorough
            ? RefineWithPackings(oldFile, newFile, best, [&](size_t step, size_t done) { report(passes + step, done); })
            : WriteStreams(newFile, best);
    report(steps, 0);
    return streams;
}
