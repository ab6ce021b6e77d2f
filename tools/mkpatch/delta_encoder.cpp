// The delta encoder: a priced shortest-path parse of the new file over literal bytes and
// copies from the old file's window.
//
// Steps of one pass:
//   1. Index the old file: positions grouped by a hash of their first bytes, ascending.
//   2. Walk the output positions front to back. Each reached position offers a literal
//      step and copy steps: the previous record's back continued, and the nearest old
//      positions with the same hash. Each step is priced by the cost model; every
//      position keeps the cheapest way to reach it.
//   3. Follow the cheapest path back from N and write it out as records and literals.
// The cost model of the next pass is measured from the streams this one wrote.
#include "delta_encoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "delta.h"
#include "chunk_compressor.h"

namespace {

constexpr size_t kMaxStep = kMaxMoveField;     // step and length are 16-bit
constexpr size_t kMaxLength = kMaxMoveField;
constexpr size_t kProgressUnit = 1 << 16;      // positions parsed between progress counts
// Output positions parsed as one piece, in parallel with the others: a 64th of the file,
// within these bounds. It depends on the file's size only, so the result does not depend
// on the number of threads. A seam misprices the first record after it (ExtendCopies
// mends the copies it cuts): 8 KiB pieces ship 0.05 % more than 32 KiB ones on a 1.3 MB
// file, and parse a small file in two thirds of the time.
constexpr size_t kMinSegment = 8192, kMaxSegment = 32768;
// A pass that gains less than this share of the estimated size is the last one.
constexpr double kPassGain = 0.001;
// A copy at least this long, found one position before, spares the search (see Expand).
constexpr size_t kSkipSearchLength = 16;

// ---- Matching ------------------------------------------------------------------------

size_t MatchLength(const uint8_t* a, const uint8_t* b, size_t limit) {
    size_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) return n + static_cast<size_t>(__builtin_ctzll(x ^ y) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Old positions grouped by the hash of their first `hashBytes` bytes. The old file is cut
// into blocks of kIndexBlock positions, each with its own small table (built in cache, in
// one sequential sweep), and a move's reach of kIndexBlock positions spans at most two of
// them. Within a group positions ascend, and the groups of two neighbouring blocks follow
// one another, so the positions within reach are one run that can be walked outwards
// from the output position.
class WindowIndex {
public:
    static constexpr size_t kIndexBlock = 65536;  // = the reach: 32,767 before, 32,768 after, itself
    static constexpr int kBucketBits = 14;

    WindowIndex(std::span<const uint8_t> old, size_t hashBytes) : hashBytes_(hashBytes) {
        mask_ = hashBytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * hashBytes)) - 1;
        const size_t count = old.size() >= hashBytes ? old.size() - hashBytes + 1 : 0;
        const size_t blocks = (count + kIndexBlock - 1) / kIndexBlock;
        starts_.assign(blocks * (kBuckets + 1), 0);
        offsets_.resize(count);
        std::vector<uint32_t> hashes(kIndexBlock);
        for (size_t b = 0; b < blocks; ++b) {
            const size_t base = b * kIndexBlock;
            const size_t size = std::min(kIndexBlock, count - base);
            uint32_t* start = &starts_[b * (kBuckets + 1)];
            for (size_t k = 0; k < size; ++k) ++start[(hashes[k] = Hash(old.data() + base + k, old.data() + old.size())) + 1];
            for (size_t h = 0; h < kBuckets; ++h) start[h + 1] += start[h];
            uint32_t fill[kBuckets];
            std::copy(start, start + kBuckets, fill);
            uint16_t* offsets = offsets_.data() + base;
            for (size_t k = 0; k < size; ++k) offsets[fill[hashes[k]]++] = static_cast<uint16_t>(k);
        }
    }

    size_t HashBytes() const { return hashBytes_; }

    // Visits the old positions whose hash is that of `bytes` and that lie in [low, high],
    // at most `limit` of them, nearest to `centre` first.
    // `bytes` has at least HashBytes() bytes before `end`.
    template <typename Visit>
    void Near(const uint8_t* bytes, const uint8_t* end, size_t low, size_t high, size_t centre, size_t limit,
              Visit visit) const {
        if (offsets_.empty()) return;
        high = std::min(high, offsets_.size() - 1);
        if (low > high) return;
        const uint32_t h = Hash(bytes, end);
        // The candidates of the block holding `low` then those of the one holding `high`.
        Run runs[2] = {};
        size_t count = 0;
        for (size_t b = low / kIndexBlock; b <= high / kIndexBlock; ++b) runs[count++] = Group(b, h, low, high);
        // Walk outwards from centre over the (ascending) concatenation of the runs.
        auto at = [&](size_t k) { return k < runs[0].size ? runs[0].Position(k) : runs[1].Position(k - runs[0].size); };
        const size_t total = runs[0].size + (count > 1 ? runs[1].size : 0);
        size_t up = runs[0].Below(centre);
        if (up == runs[0].size && count > 1) up += runs[1].Below(centre);
        size_t down = up;
        for (size_t taken = 0; taken < limit && (down > 0 || up < total); ++taken) {
            const bool takeUp = up < total && (down == 0 || at(up) - centre <= centre - at(down - 1));
            visit(takeUp ? at(up++) : at(--down));
        }
    }

private:
    static constexpr size_t kBuckets = size_t{1} << kBucketBits;

    struct Run {
        const uint16_t* first;
        size_t size;
        size_t base;
        size_t Position(size_t k) const { return base + first[k]; }
        // How many positions lie below `position`.
        size_t Below(size_t position) const {
            if (position <= base) return 0;
            if (position - base > 0xFFFF) return size;
            return static_cast<size_t>(std::lower_bound(first, first + size, static_cast<uint16_t>(position - base)) - first);
        }
    };

    // The positions of block b with hash h that lie in [low, high].
    Run Group(size_t b, uint32_t h, size_t low, size_t high) const {
        const uint32_t* start = &starts_[b * (kBuckets + 1)];
        const size_t base = b * kIndexBlock;
        const uint16_t* first = offsets_.data() + base + start[h];
        const uint16_t* last = offsets_.data() + base + start[h + 1];
        if (low > base) first = std::lower_bound(first, last, static_cast<uint16_t>(low - base));
        if (high < base + kIndexBlock - 1) last = std::upper_bound(first, last, static_cast<uint16_t>(high - base));
        return Run{first, static_cast<size_t>(last - first), base};
    }

    uint32_t Hash(const uint8_t* p, const uint8_t* end) const {
        uint64_t v;
        if (end - p >= 8) {
            std::memcpy(&v, p, 8);
            v &= mask_;
        } else {
            v = 0;
            std::memcpy(&v, p, hashBytes_);
        }
        return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - kBucketBits));
    }

    size_t hashBytes_;
    uint64_t mask_;
    std::vector<uint32_t> starts_;    // per block: group g is offsets [starts[g], starts[g + 1])
    std::vector<uint16_t> offsets_;   // per block: offsets within the block, grouped
};

// ---- Cost model ----------------------------------------------------------------------

// Prices in bits of what deflate will make of each field. Literal bytes and the record
// fields are priced by their frequency in the previous pass's streams, then scaled so the
// totals match what deflate actually made of those streams. Each field has its own table
// although deflate codes all bytes with one Huffman code: deflate's matches within the
// move stream follow the fields, and one shared table measured 2 % larger.
struct CostModel {
    std::array<float, 256> literal;   // a literal byte after a copy or after a different byte
    float literalRepeat;              // a literal byte equal to the literal byte just before it
    std::array<float, 256> stepLow, stepHigh, lengthLow, lengthHigh, backLow, backHigh;
    float backSame;      // the record keeps the previous record's back
    float backChanged;   // price of saying "a new back", on top of its two bytes

    float Step(size_t step) const { return stepLow[step & 255] + stepHigh[step >> 8]; }
    float Length(size_t length) const { return lengthLow[length & 255] + lengthHigh[length >> 8]; }
    float Back(int32_t back, int32_t previous) const {
        if (back == previous) return backSame;
        const uint16_t b = static_cast<uint16_t>(back);
        return backChanged + backLow[b & 255] + backHigh[b >> 8];
    }
};

// The first pass's prices. Literals start dear: from cheap literals the passes can settle
// where zero bytes stay literal because they are frequent among the literals (measured 1 %
// larger on a 10 MB executable); from dear ones they find the smaller parse.
CostModel DefaultCosts() {
    CostModel m;
    m.literal.fill(9.0f);
    m.literalRepeat = 3.0f;
    for (size_t v = 0; v < 256; ++v) {
        const float small = v == 0 ? 1.0f : 6.0f;
        m.stepLow[v] = 7.0f;
        m.stepHigh[v] = small;
        m.lengthLow[v] = 7.0f;
        m.lengthHigh[v] = small;
        m.backLow[v] = 7.0f;
        m.backHigh[v] = v == 0 || v == 255 ? 3.0f : 7.0f;
    }
    m.backSame = 2.0f;
    m.backChanged = 1.0f;
    return m;
}

struct Histogram {
    std::array<double, 256> count{};
    double total = 0;
    void Add(uint8_t v) { count[v] += 1; total += 1; }
    // -log2 of the smoothed frequency of each value, times `scale`.
    void Prices(std::array<float, 256>& out, double scale) const {
        for (size_t v = 0; v < 256; ++v)
            out[v] = static_cast<float>(-std::log2((count[v] + 0.25) / (total + 64.0)) * scale);
    }
    double Bits() const {
        double bits = 0;
        for (double c : count)
            if (c > 0) bits -= c * std::log2(c / total);
        return bits;
    }
};

// Measures a new model from the streams of a pass, of which deflate made `literalBits`
// and `moveBits`.
CostModel MeasureCosts(const DeltaStreams& streams, size_t literalBits, size_t moveBits) {
    Histogram literals, stepLow, stepHigh, lengthLow, lengthHigh, backLow, backHigh;
    size_t repeats = 0;
    for (size_t k = 0; k < streams.literals.size(); ++k) {
        if (k > 0 && streams.literals[k] == streams.literals[k - 1]) {
            ++repeats;
        } else {
            literals.Add(streams.literals[k]);
        }
    }
    size_t same = 0, changed = 0;
    int32_t previous = 0;
    ByteReader reader = MakeByteReader(ByteSpan{streams.moves.data(), streams.moves.size()});
    MoveRecord r;
    while (ReadMoveRecord(&reader, &r)) {
        stepLow.Add(static_cast<uint8_t>(r.step));
        stepHigh.Add(static_cast<uint8_t>(r.step >> 8));
        lengthLow.Add(static_cast<uint8_t>(r.length));
        lengthHigh.Add(static_cast<uint8_t>(r.length >> 8));
        if (r.back == previous) {
            ++same;
        } else {
            ++changed;
            const uint16_t b = static_cast<uint16_t>(r.back);
            backLow.Add(static_cast<uint8_t>(b));
            backHigh.Add(static_cast<uint8_t>(b >> 8));
        }
        previous = r.back;
    }
    const size_t records = same + changed;
    CostModel m = DefaultCosts();
    if (!streams.literals.empty()) {
        const double actual = static_cast<double>(literalBits);
        const double total = static_cast<double>(streams.literals.size());
        const double pRepeat = (repeats + 0.5) / (total + 1.0);
        const double repeatBits = -std::log2(pRepeat), otherBits = -std::log2(1.0 - pRepeat);
        const double model = std::max(1.0, literals.Bits() + repeats * repeatBits + literals.total * otherBits);
        const double scale = actual / model;
        literals.Prices(m.literal, scale);
        for (float& price : m.literal) price += static_cast<float>(otherBits * scale);
        m.literalRepeat = static_cast<float>(repeatBits * scale);
    }
    if (records > 0) {
        const double pSame = (same + 0.5) / (records + 1.0);
        const double sameBits = -std::log2(pSame);
        const double changedBits = -std::log2(1.0 - pSame);
        const double model = std::max(1.0, stepLow.Bits() + stepHigh.Bits() + lengthLow.Bits() +
                                               lengthHigh.Bits() + backLow.Bits() + backHigh.Bits() +
                                               same * sameBits + changed * changedBits);
        const double scale = moveBits / model;
        stepLow.Prices(m.stepLow, scale);
        stepHigh.Prices(m.stepHigh, scale);
        lengthLow.Prices(m.lengthLow, scale);
        lengthHigh.Prices(m.lengthHigh, scale);
        backLow.Prices(m.backLow, scale);
        backHigh.Prices(m.backHigh, scale);
        m.backSame = static_cast<float>(sameBits * scale);
        m.backChanged = static_cast<float>(changedBits * scale);
    }
    return m;
}

// ---- Parse ---------------------------------------------------------------------------

// One copy of the chosen path: `length` bytes to `position` from position - back.
struct Copy {
    uint32_t position;
    int32_t back;
    uint32_t length;
};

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

// Parses the output positions [begin, end) on their own: the path starts at `begin` as if
// a record with back 0 had just been made there, and no copy runs past `end`. Segments
// parse in parallel; their paths, joined, are a path over the whole file.
class SegmentParser {
public:
    SegmentParser(std::span<const uint8_t> old, std::span<const uint8_t> target, size_t begin, size_t end,
                  const WindowIndex& index, const DeltaOptions& options, const CostModel& costs)
        : old_(old), new_(target), begin_(begin), end_(end), index_(index), options_(options), costs_(costs),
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
        auto extendsBack = [&](size_t source) {
            return afterLiteral && source > 0 && old_[source - 1] == new_[i - 1];
        };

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
                const size_t length = MatchLength(old_.data() + source, new_.data() + i,
                                                  std::min(limit, new_.size() - source));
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
        const size_t shortest = std::min(options_.minMatch, repeat.length >= options_.minRepeatMatch
                                                                ? options_.minRepeatMatch
                                                                : options_.minMatch);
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

// Turns the copies of a path, in output order, into records and literals.
class StreamWriter {
public:
    explicit StreamWriter(std::span<const uint8_t> target) : target_(target) {}

    void Copy(size_t position, int32_t back, size_t length) {
        streams_.literals.insert(streams_.literals.end(), target_.begin() + outputEnd_, target_.begin() + position);
        Bridge(position);
        while (length > 0) {
            const size_t piece = std::min(length, kMaxLength);
            Record(position - recordStart_, back, piece);
            recordStart_ = position;
            lastBack_ = back;
            position += piece;
            length -= piece;
        }
        outputEnd_ = position;
    }

    // Ends the delta: literals to N, and a record at N unless the last copy ends there.
    DeltaStreams Finish() {
        const size_t n = target_.size();
        if (outputEnd_ < n) {
            streams_.literals.insert(streams_.literals.end(), target_.begin() + outputEnd_, target_.end());
            Bridge(n);
            Record(n - recordStart_, SafeBack(n), 0);
        }
        return std::move(streams_);
    }

private:
    // Empty records every kMaxStep bytes until `position` is within one step.
    void Bridge(size_t position) {
        while (position - recordStart_ > kMaxStep) {
            recordStart_ += kMaxStep;
            Record(kMaxStep, SafeBack(recordStart_), 0);
        }
    }

    // The previous back when its source offset at `position` lies within 0..N, else 0:
    // an empty copy's source range must lie in the file as well.
    int32_t SafeBack(size_t position) {
        const int64_t source = static_cast<int64_t>(position) - lastBack_;
        if (source < 0 || static_cast<size_t>(source) > target_.size()) lastBack_ = 0;
        return lastBack_;
    }

    void Record(size_t step, int32_t back, size_t length) {
        uint8_t bytes[kMoveRecordSize];
        StoreMoveRecord(MoveRecord{static_cast<uint16_t>(step), static_cast<int16_t>(back),
                                   static_cast<uint16_t>(length)},
                        bytes);
        streams_.moves.insert(streams_.moves.end(), bytes, bytes + kMoveRecordSize);
    }

    std::span<const uint8_t> target_;
    DeltaStreams streams_;
    size_t outputEnd_ = 0;    // end of the last copy
    size_t recordStart_ = 0;  // record position of the last record
    int32_t lastBack_ = 0;
};

// Grows each copy over the literal bytes around it that its back also matches, and joins
// copies that then meet with the same back. A literal byte costs more than the step and
// length fields it changes, so this only gains; it mends what the seams between segments
// cut (no copy can start at the last byte before a seam, none can cross it).
std::vector<Copy> ExtendCopies(std::span<const uint8_t> old, std::span<const uint8_t> target, std::vector<Copy> copies) {
    const size_t n = target.size();
    std::vector<Copy> out;
    for (size_t k = 0; k < copies.size(); ++k) {
        Copy c = copies[k];
        const size_t floor = out.empty() ? 0 : out.back().position + out.back().length;
        const size_t ceiling = k + 1 < copies.size() ? copies[k + 1].position : n;
        // Backwards: the source moves with the target, and must stay at or above 0.
        auto source = [&](size_t position) { return static_cast<int64_t>(position) - c.back; };
        while (c.position > floor && source(c.position) > 0 && old[source(c.position) - 1] == target[c.position - 1]) {
            --c.position;
            ++c.length;
        }
        // Forwards: the source's end must stay at or below N.
        while (c.position + c.length < ceiling && source(c.position + c.length) < static_cast<int64_t>(n) &&
               old[source(c.position + c.length)] == target[c.position + c.length]) {
            ++c.length;
        }
        if (!out.empty() && out.back().back == c.back && out.back().position + out.back().length == c.position) {
            out.back().length += c.length;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// One pass: every segment parsed (several at a time), the paths joined and written.
// `seconds` holds each segment's parse time from the pass before (empty for the first):
// the slowest go first, so no thread is left with a long one at the end. It is updated.
DeltaStreams ParsePass(std::span<const uint8_t> old, std::span<const uint8_t> target, const WindowIndex& index,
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
    std::atomic<size_t> next{0}, done{0};
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable finished;
    size_t running = 0;
    auto work = [&] {
        try {
            for (size_t taken; (taken = next++) < segments;) {
                const size_t k = order[taken];
                const auto start = std::chrono::steady_clock::now();
                const size_t begin = k * segmentSize;
                SegmentParser parser(old, target, begin, std::min(n, begin + segmentSize), index, options, costs);
                paths[k] = parser.Run(done);
                seconds[k] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        } catch (...) {
            next = segments;
            std::lock_guard lock(mutex);
            if (!failure) failure = std::current_exception();
        }
        std::lock_guard lock(mutex);
        --running;
        finished.notify_all();
    };
    const size_t threads = std::min<size_t>(segments, std::max(1u, std::thread::hardware_concurrency()));
    {
        std::vector<std::jthread> pool;
        running = threads;
        for (size_t t = 0; t < threads; ++t) pool.emplace_back(work);
        // Progress is reported from the calling thread only.
        std::unique_lock lock(mutex);
        while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; }))
            report(done);
    }
    if (failure) std::rethrow_exception(failure);
    report(n);

    std::vector<Copy> joined;
    for (const auto& path : paths) joined.insert(joined.end(), path.begin(), path.end());
    joined = ExtendCopies(old, target, joined);
    StreamWriter writer(target);
    for (const Copy& copy : joined) writer.Copy(copy.position, copy.back, copy.length);
    return writer.Finish();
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

    const WindowIndex index(oldFile, std::clamp<size_t>(checked.minMatch, 4, 8));
    CostModel costs = DefaultCosts();
    std::vector<double> seconds;  // per segment, from the pass before
    DeltaStreams best;
    size_t bestBits = std::numeric_limits<size_t>::max();
    for (int pass = 0; pass < passes; ++pass) {
        DeltaStreams streams = ParsePass(oldFile, newFile, index, checked, costs, seconds, [&](size_t done) {
            if (options.progress) options.progress(pass * n + done, passes * n);
        });
        const size_t literalBits = EstimateDeflatedBits(streams.literals);
        const size_t moveBits = EstimateDeflatedBits(streams.moves);
        const size_t bits = literalBits + moveBits;
        const bool gained = bits < bestBits && bestBits - bits > kPassGain * bestBits;
        if (pass + 1 < passes) costs = MeasureCosts(streams, literalBits, moveBits);
        if (bits < bestBits) {
            bestBits = bits;
            best = std::move(streams);
        }
        if (!gained) break;
    }
    if (options.progress) options.progress(passes * n, passes * n);
    return best;
}
