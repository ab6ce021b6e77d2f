#include "segment_parser.h"

#include <algorithm>
#include <limits>

namespace {

constexpr size_t kProgressUnit = 1 << 16;  // positions parsed between progress counts
// A copy at least this long, found one position before, spares the search (see Expand).
constexpr size_t kSkipSearchLength = 16;

// The cheapest known way to reach an output position.
struct Node {
    float cost;            // bits so far; infinity when not reached
    int32_t back;          // back of the last record on the way here
    uint32_t recordStart;  // record position of the last record on the way here
    uint32_t length;       // the step that arrived: 0 a literal byte, else a copy's length
};

constexpr float kUnreached = std::numeric_limits<float>::infinity();

// Records needed to bridge a literal run: a step may not exceed kMaxStep.
size_t BridgeRecords(size_t step) { return step == 0 ? 0 : (step - 1) / kMaxStep; }

// A copy candidate at one position: its back, its length and the price of its back.
struct Candidate {
    int32_t back;
    uint32_t length;
    float backCost;
};

// The search over one segment (see ParseSegment).
class SegmentParser {
public:
    SegmentParser(std::span<const uint8_t> old, std::span<const uint8_t> target, size_t begin, size_t end,
                  const WindowIndex& index, const DeltaOptions& options, const CostModel& costs)
        : old_(old),
          new_(target),
          begin_(begin),
          end_(end),
          index_(index),
          options_(options),
          costs_(costs),
          nodes_(end - begin + 1, Node{kUnreached, 0, 0, 0}) {
        nodes_[0] = Node{0.0f, 0, static_cast<uint32_t>(begin), 0};
    }

    // Runs the parse and returns the copies of the cheapest path, in output order.
    // `done` grows by the positions parsed.
    std::vector<Copy> Run(std::atomic<size_t>& done) {
        size_t reported = begin_;
        for (size_t i = begin_; i < end_;) {
            if (i - reported >= kProgressUnit) {
                done += i - reported;
                reported = i;
            }
            i = Node_(i).cost == kUnreached ? i + 1 : Expand(i);
        }
        done += end_ - reported;
        return Path();
    }

private:
    Node& Node_(size_t i) { return nodes_[i - begin_]; }

    std::vector<Copy> Path() {
        std::vector<Copy> copies;
        for (size_t i = end_; i > begin_;) {
            const Node& node = Node_(i);
            if (node.length) {
                i -= node.length;
                copies.push_back(Copy{static_cast<uint32_t>(i), node.back, node.length});
            } else {
                --i;
            }
        }
        std::reverse(copies.begin(), copies.end());
        return copies;
    }

    // Prices every step out of position i; returns the next position to expand.
    size_t Expand(size_t i) {
        const Node here = Node_(i);
        const size_t limit = end_ - i;  // no copy runs past the segment

        // A literal byte. Running into N with literals needs a closing record at N.
        const bool repeatsLiteral = here.length == 0 && i > begin_ && new_[i] == new_[i - 1];
        float literal = here.cost + (repeatsLiteral ? costs_.literalRepeat : costs_.literal[new_[i]]);
        if (i + 1 == new_.size()) literal += CloseCost(here);
        Relax(i + 1, Node{literal, here.back, here.recordStart, 0});

        // A copy that could have started one byte earlier, instead of the literal byte that
        // arrived here, is never cheaper from here: it is skipped.
        const bool afterLiteral = here.length == 0 && i > begin_;
        auto extendsBack = [&](size_t source) { return afterLiteral && source > 0 && old_[source - 1] == new_[i - 1]; };

        // The previous back, continued.
        Candidate best{0, 0, 0};
        Candidate repeat{here.back, static_cast<uint32_t>(LengthAt(i, here.back, limit)), costs_.backSame};
        if (repeat.length > 0 && extendsBack(i - here.back)) repeat.length = 0;
        if (repeat.length >= options_.niceLength) return TakeLong(i, here, repeat);
        if (repeat.length >= options_.minRepeatMatch) best = repeat;

        // The nearest old positions that start like the new bytes here.
        Candidate found[kMaxCandidates];
        size_t count = 0;
        // Inside a long copy found one position before, the old positions that start like
        // the bytes here are that copy's again (skipped above) or rarely any better: the
        // search is left out there, which halves the time at no measurable cost.
        const bool inside = afterLiteral && lastSearched_ + 1 == i && lastBest_ >= kSkipSearchLength;
        lastSearched_ = i;
        if (limit >= index_.HashBytes() && !inside) {
            const size_t low = i >= static_cast<size_t>(kMaxBackBefore) ? i - kMaxBackBefore : 0;
            const size_t high = i + kMaxBackAfter;
            const size_t want = std::min(options_.candidates, kMaxCandidates);
            index_.Near(new_.data() + i, new_.data() + new_.size(), low, high, i, want, [&](size_t source) {
                const int32_t back = static_cast<int32_t>(i) - static_cast<int32_t>(source);
                if (back == here.back || extendsBack(source)) return;
                const size_t length =
                    MatchLength(old_.data() + source, new_.data() + i, std::min(limit, new_.size() - source));
                if (length < options_.minMatch) return;
                found[count++] = Candidate{back, static_cast<uint32_t>(length), costs_.Back(back, here.back)};
                if (length > best.length) best = found[count - 1];
            });
        }
        lastBest_ = inside ? (lastBest_ > 0 ? lastBest_ - 1 : 0) : std::max<size_t>(best.length, repeat.length);
        if (best.length >= options_.niceLength) return TakeLong(i, here, best);
        if (best.length == 0) return i + 1;

        // Each length is offered once, with the cheapest back that reaches it.
        std::sort(found, found + count, [](const Candidate& a, const Candidate& b) { return a.length > b.length; });
        const float base = here.cost + StepCost(i, here);
        const size_t shortest = std::min(
            options_.minMatch, repeat.length >= options_.minRepeatMatch ? options_.minRepeatMatch : options_.minMatch);
        size_t next = 0;
        Candidate cheapest{0, 0, kUnreached};
        for (size_t length = best.length; length >= shortest; --length) {
            for (; next < count && found[next].length >= length; ++next)
                if (found[next].backCost < cheapest.backCost) cheapest = found[next];
            Candidate use{0, 0, kUnreached};
            if (length >= options_.minMatch) use = cheapest;
            if (length <= repeat.length && length >= options_.minRepeatMatch && repeat.backCost < use.backCost)
                use = repeat;
            if (use.backCost != kUnreached)
                Relax(i + length, Node{base + use.backCost + costs_.Length(length), use.back, static_cast<uint32_t>(i),
                                       static_cast<uint32_t>(length)});
        }
        return i + 1;
    }

    // A copy long enough to take without weighing the positions it covers. Copies past
    // kMaxLength continue in records of step kMaxLength with the same back.
    size_t TakeLong(size_t i, const Node& here, const Candidate& copy) {
        const size_t pieces = (copy.length - 1) / kMaxLength;
        const size_t last = copy.length - pieces * kMaxLength;
        float cost = here.cost + StepCost(i, here) + copy.backCost + costs_.Length(pieces ? kMaxLength : copy.length);
        if (pieces) cost += (pieces - 1) * PieceCost(kMaxLength) + PieceCost(last);
        Relax(i + copy.length, Node{cost, copy.back, static_cast<uint32_t>(i + pieces * kMaxLength), copy.length});
        return i + copy.length;
    }

    // The step of a record at i, with the empty records that bridge a long literal run.
    float StepCost(size_t i, const Node& here) const {
        size_t step = i - here.recordStart;
        const size_t bridges = BridgeRecords(step);
        return bridges * BridgeCost() + costs_.Step(step - bridges * kMaxStep);
    }

    float BridgeCost() const { return costs_.Step(kMaxStep) + costs_.backSame + costs_.Length(0); }
    float PieceCost(size_t length) const { return costs_.Step(kMaxLength) + costs_.backSame + costs_.Length(length); }
    float CloseCost(const Node& here) const { return StepCost(new_.size(), here) + costs_.backSame + costs_.Length(0); }

    void Relax(size_t position, const Node& candidate) {
        Node& node = Node_(position);
        if (candidate.cost < node.cost) node = candidate;
    }

    // Bytes that match at position i when copied from i - back, at most `limit`
    // (0 when the source lies outside the old file).
    size_t LengthAt(size_t i, int32_t back, size_t limit) const {
        const int64_t source = static_cast<int64_t>(i) - back;
        if (source < 0 || static_cast<size_t>(source) >= old_.size()) return 0;
        const size_t s = static_cast<size_t>(source);
        return MatchLength(old_.data() + s, new_.data() + i, std::min(limit, old_.size() - s));
    }

    static constexpr size_t kMaxCandidates = 64;
    size_t lastSearched_ = SIZE_MAX;  // the position expanded last
    size_t lastBest_ = 0;             // the longest copy known to run on from there

    std::span<const uint8_t> old_, new_;
    size_t begin_, end_;
    const WindowIndex& index_;
    const DeltaOptions& options_;
    const CostModel& costs_;
    std::vector<Node> nodes_;
};

}  // namespace

std::vector<Copy> ParseSegment(std::span<const uint8_t> old, std::span<const uint8_t> target, size_t begin, size_t end,
                               const WindowIndex& index, const DeltaOptions& options, const CostModel& costs,
                               std::atomic<size_t>& done) {
    SegmentParser parser(old, target, begin, end, index, options, costs);
    return parser.Run(done);
}
