// Steps:
//   1. Write the streams of the path as it is, noting where each piece of copies starts in
//      them: a piece's judge starts from those bytes (its chunk's history).
//   2. Each piece walks its copies in order. For each copy it writes what the streams would
//      hold from there on (the copy as it is or changed, then the next few copies) after
//      the bytes it has kept, prices both streams' new bytes with the judge, keeps the
//      cheapest, and writes the chosen copy for good.
//   3. The pieces' copies joined, and copies that now meet with one back made one.
#include "parse_refiner.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "copy_extension.h"
#include "deflate_window.h"
#include "parallel_for.h"
#include "record_format.h"
#include "stream_writer.h"
#include "window_index.h"

namespace {

// Copies judged in one piece, on one core: small enough to keep every core busy, large
// enough that few changes look across a piece's end.
constexpr size_t kPieceCopies = 1024;
// A change must save at least this much to be taken: the judge's own rounding.
constexpr double kMinGain = 1e-3;

size_t ChunkStart(size_t offset) { return offset - offset % kRecordChunkSize; }

// Where a piece of copies starts in the streams of the path as it is.
struct PieceStart {
    size_t copy;
    StreamState state;
    size_t moves, literals;  // stream sizes before the piece's first copy
};

// One choice for the copy in hand: it and the copy after it as they would be written.
struct Choice {
    std::optional<Copy> copy;  // empty: its bytes become literals (or the next copy takes them)
    std::optional<Copy> next;  // the next copy changed, when the choice moves their boundary
    size_t addedLiterals = 0;
};

class PieceRefiner {
public:
    PieceRefiner(std::span<const uint8_t> old, std::span<const uint8_t> target, const std::vector<Copy>& copies,
                 const DeltaStreams& current, const PieceStart& start, size_t end, const StreamPrices& literalPrices,
                 const StreamPrices& movePrices, const RefineOptions& options)
        : old_(old),
          target_(target),
          copies_(copies),
          end_(end),
          options_(options),
          state_(start.state),
          plan_(copies.begin() + static_cast<std::ptrdiff_t>(start.copy),
                copies.begin() + static_cast<std::ptrdiff_t>(end)),
          first_(start.copy),
          moveBase_(ChunkStart(start.moves)),
          literalBase_(ChunkStart(start.literals)),
          moveWindow_(out_.moves, moveBase_, movePrices, options.chainDepth),
          literalWindow_(out_.literals, literalBase_, literalPrices, options.chainDepth) {
        out_.moves.assign(current.moves.begin() + static_cast<std::ptrdiff_t>(moveBase_),
                          current.moves.begin() + static_cast<std::ptrdiff_t>(start.moves));
        out_.literals.assign(current.literals.begin() + static_cast<std::ptrdiff_t>(literalBase_),
                             current.literals.begin() + static_cast<std::ptrdiff_t>(start.literals));
        for (size_t k = start.copy > options.recentBacks ? start.copy - options.recentBacks : 0; k < start.copy; ++k)
            Remember(copies[k].back);
    }

    std::vector<Copy> Run() {
        std::vector<Copy> kept;
        for (size_t k = 0; k < plan_.size(); ++k) {
            if (!plan_[k]) continue;  // taken over by the copy before it
            const Choice choice = Choose(k);
            if (choice.next) plan_[k + 1] = *choice.next;
            if (choice.next && choice.next->length == 0) plan_[k + 1].reset();
            if (!choice.copy) continue;
            AppendCopy(target_, *choice.copy, state_, out_);
            Remember(choice.copy->back);
            kept.push_back(*choice.copy);
        }
        return kept;
    }

private:
    void Remember(int32_t back) {
        recent_.push_back(back);
        if (recent_.size() > options_.recentBacks) recent_.pop_front();
    }

    // The cheapest of the copy in hand as it is and its changes.
    Choice Choose(size_t k) {
        const Copy copy = *plan_[k];
        const Choice keep{copy, std::nullopt, 0};
        const double keptMoves = Judge(k, keep, true, nullptr);
        double keptLiterals = 0;
        Choice best = keep;
        double bestCost = keptMoves;
        auto consider = [&](const Choice& choice, bool changesLiterals) {
            double literals = keptLiterals;
            const double moves = Judge(k, choice, true, changesLiterals ? &literals : nullptr);
            const double cost = moves + (literals - keptLiterals) + options_.literalPenalty * choice.addedLiterals;
            if (cost < bestCost - kMinGain) {
                best = choice;
                bestCost = cost;
            }
        };

        // Another back that matches every byte of the copy.
        std::vector<int32_t> backs(recent_.rbegin(), recent_.rend());
        for (size_t j = k + 1; j < plan_.size() && j <= k + options_.nextBacks; ++j)
            if (plan_[j]) backs.push_back(plan_[j]->back);
        std::sort(backs.begin(), backs.end());
        backs.erase(std::unique(backs.begin(), backs.end()), backs.end());
        for (int32_t back : backs)
            if (back != copy.back && Matches(copy.position, back, copy.length))
                consider(Choice{Copy{copy.position, back, copy.length}, std::nullopt, 0}, false);

        // The boundary with the next copy, when the two touch.
        if (k + 1 < plan_.size() && plan_[k + 1] && plan_[k + 1]->position == copy.position + copy.length) {
            const Copy next = *plan_[k + 1];
            for (size_t d = 1; d <= options_.maxSlide && d <= next.length; ++d) {  // the copy grows
                if (!Matches(next.position + d - 1, copy.back, 1)) break;
                consider(Choice{Copy{copy.position, copy.back, copy.length + static_cast<uint32_t>(d)},
                                Copy{next.position + static_cast<uint32_t>(d), next.back,
                                     next.length - static_cast<uint32_t>(d)},
                                0},
                         false);
            }
            for (size_t d = 1; d <= options_.maxSlide && d <= copy.length; ++d) {  // the next copy grows
                if (!Matches(next.position - d, next.back, 1)) break;
                std::optional<Copy> shorter;
                if (d < copy.length) shorter = Copy{copy.position, copy.back, copy.length - static_cast<uint32_t>(d)};
                consider(Choice{shorter,
                                Copy{next.position - static_cast<uint32_t>(d), next.back,
                                     next.length + static_cast<uint32_t>(d)},
                                0},
                         false);
            }
        }

        // The copy's bytes as literals.
        if (copy.length <= options_.maxDropLength) {
            Judge(k, keep, false, &keptLiterals);
            consider(Choice{std::nullopt, std::nullopt, copy.length}, true);
        }
        return best;
    }

    // Writes the streams from the kept bytes on as `choice` would leave them, with the
    // next few copies after it, prices the moves (when `moves`) and the literals (into
    // `literals`, when given), and takes the bytes back. Returns the moves' bits.
    double Judge(size_t k, const Choice& choice, bool moves, double* literals) {
        const size_t movesEnd = out_.moves.size(), literalsEnd = out_.literals.size();
        StreamState state = state_;
        if (choice.copy) AppendCopy(target_, *choice.copy, state, out_);
        size_t written = 0;
        for (size_t j = k + 1; written < options_.lookahead && first_ + j < copies_.size(); ++j) {
            std::optional<Copy> next = first_ + j < end_ ? plan_[j] : copies_[first_ + j];
            if (j == k + 1 && choice.next) next = choice.next->length ? choice.next : std::nullopt;
            if (!next) continue;
            AppendCopy(target_, *next, state, out_);
            ++written;
        }
        double bits = 0;
        if (moves) bits = moveWindow_.Cost(movesEnd > options_.lead ? movesEnd - options_.lead : 0);
        if (literals) *literals = literalWindow_.Cost(literalsEnd > options_.lead ? literalsEnd - options_.lead : 0);
        out_.moves.resize(movesEnd);
        out_.literals.resize(literalsEnd);
        moveWindow_.Forget(movesEnd);
        literalWindow_.Forget(literalsEnd);
        return bits;
    }

    // Whether old[position - back ...] equals target[position ...] over `length` bytes.
    bool Matches(size_t position, int32_t back, size_t length) const {
        const int64_t source = static_cast<int64_t>(position) - back;
        if (source < 0 || static_cast<size_t>(source) + length > old_.size()) return false;
        return MatchLength(old_.data() + source, target_.data() + position, length) == length;
    }

    std::span<const uint8_t> old_, target_;
    const std::vector<Copy>& copies_;
    size_t end_;  // index in copies_ past the piece's last copy
    const RefineOptions& options_;
    StreamState state_;                      // where the kept streams end
    std::vector<std::optional<Copy>> plan_;  // the piece's copies as planned so far
    size_t first_;                           // index in copies_ of plan_[0]
    size_t moveBase_, literalBase_;          // offsets in the streams of out_'s first bytes
    DeltaStreams out_;                       // the kept streams from the chunks' starts on
    std::deque<int32_t> recent_;             // the backs of the last copies kept
    DeflateWindow moveWindow_, literalWindow_;
};

}  // namespace

std::vector<Copy> RefineParse(std::span<const uint8_t> old, std::span<const uint8_t> target,
                              const std::vector<Copy>& copies, const StreamPrices& literalPrices,
                              const StreamPrices& movePrices, const RefineOptions& options) {
    // 1. The streams as they are, and where each piece starts in them.
    DeltaStreams current;
    StreamState state;
    std::vector<PieceStart> starts;
    for (size_t k = 0; k < copies.size(); ++k) {
        if (k % kPieceCopies == 0)
            starts.push_back(PieceStart{k, state, current.moves.size(), current.literals.size()});
        AppendCopy(target, copies[k], state, current);
    }

    // 2. The pieces, side by side.
    std::vector<std::vector<Copy>> refined(starts.size());
    ParallelFor(starts.size(), [&](size_t p) {
        const size_t end = std::min(copies.size(), starts[p].copy + kPieceCopies);
        PieceRefiner piece(old, target, copies, current, starts[p], end, literalPrices, movePrices, options);
        refined[p] = piece.Run();
    });

    // 3. Joined.
    std::vector<Copy> joined;
    for (const auto& piece : refined) joined.insert(joined.end(), piece.begin(), piece.end());
    return ExtendCopies(old, target, std::move(joined));
}
