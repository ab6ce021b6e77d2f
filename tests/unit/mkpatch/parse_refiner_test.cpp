// The deflate-aware pass over a parse: whatever it changes, the copies still rebuild the
// new file exactly with the updater's code; it takes the changes deflate rewards; and the
// thorough effort built on it never ships more than the parse it started from.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "chunk_compressor.h"
#include "deflate_prices.h"
#include "delta.h"
#include "delta_check.h"
#include "delta_encoder.h"
#include "parse_refiner.h"
#include "record_format.h"
#include "refinement_rounds.h"
#include "stream_writer.h"
#include "test_files.h"

namespace {

// The copies a delta's records make, pieces of one copy (past 65,535 bytes) joined.
std::vector<Copy> CopiesOf(const DeltaStreams& delta) {
    std::vector<Copy> copies;
    ByteReader reader = MakeByteReader(SpanOf(delta.moves));
    MoveRecord record;
    size_t position = 0;
    while (ReadMoveRecord(&reader, &record)) {
        position += record.step;
        if (record.length == 0) continue;
        if (!copies.empty() && copies.back().back == record.back &&
            copies.back().position + copies.back().length == position) {
            copies.back().length += record.length;
        } else {
            copies.push_back(Copy{static_cast<uint32_t>(position), record.back, record.length});
        }
    }
    return copies;
}

size_t PackedSize(const Bytes& stream) {
    size_t size = 0;
    for (const Bytes& chunk : CompressChunks(stream, ChunkEffort::kLibdeflate)) size += chunk.size();
    return size;
}

// An executable-like pair: code with zero runs, shifted by insertions and deletions, with
// scattered pointer-like changes.
std::pair<Bytes, Bytes> EditedPair(uint32_t seed, size_t n) {
    std::mt19937 random(seed);
    Bytes old(n);
    for (size_t i = 0; i < n; ++i) old[i] = static_cast<uint8_t>(random() % (i % 3000 < 600 ? 1 : 64));
    Bytes grown;
    for (size_t i = 0; i < n;) {
        const size_t run = 100 + random() % 5000;
        grown.insert(grown.end(), old.begin() + static_cast<long>(i),
                     old.begin() + static_cast<long>(std::min(n, i + run)));
        i += run;
        if (random() % 2) {
            for (size_t k = random() % 100; k > 0; --k) grown.push_back(static_cast<uint8_t>(random()));
        } else {
            i += random() % 100;
        }
    }
    grown.resize(n, 0);
    for (size_t k = 0; k < n / 50; ++k) grown[random() % n] ^= static_cast<uint8_t>(1 + random() % 255);
    return {old, grown};
}

struct Priced {
    StreamPrices literals, moves;
};

Priced PricesOfStreams(const DeltaStreams& delta) {
    return Priced{StreamPrices(CompressChunks(delta.literals, ChunkEffort::kLibdeflate)),
                  StreamPrices(CompressChunks(delta.moves, ChunkEffort::kLibdeflate))};
}

}  // namespace

// Edited pairs, refined with every kind of change given room: the result rebuilds the new
// file byte for byte and follows the four rules, whatever the penalty.
TEST(ParseRefiner, NeverChangesWhatTheDeltaRebuilds) {
    struct Case {
        const char* name;
        float penalty;
        size_t maxSlide, maxDropLength;
    };
    const Case cases[] = {
        {"defaults", 0, 16, 16},          {"a penalty of 4 bits", 4, 16, 16},
        {"long slides", 0, 200, 16},      {"long copies dropped", 0, 16, 400},
        {"no slides, no drops", 0, 0, 0},
    };
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const auto [old, target] = EditedPair(seed, 200000 + 150000 * seed);
        const DeltaStreams delta = EncodeDelta(old, target);
        const std::vector<Copy> copies = CopiesOf(delta);
        ASSERT_EQ(WriteStreams(target, copies).moves, delta.moves);
        const Priced prices = PricesOfStreams(delta);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << c.name);
            RefineOptions options;
            options.literalPenalty = c.penalty;
            options.maxSlide = c.maxSlide;
            options.maxDropLength = c.maxDropLength;
            const std::vector<Copy> refined = RefineParse(old, target, copies, prices.literals, prices.moves, options);
            EXPECT_EQ(DeltaProblem(old, target, WriteStreams(target, refined)), nullptr);
            EXPECT_NE(refined.size(), 0u);
        }
    }
}

// The shapes where the stream writer bridges, splits or closes: the pass keeps them whole.
TEST(ParseRefiner, KeepsTheEdgesOfTheFormat) {
    const Bytes old = SeededBytes(300000, 7);
    struct Shape {
        const char* name;
        std::vector<Copy> copies;
    };
    const Shape shapes[] = {
        {"no copies: all literal", {}},
        {"one copy of the whole file, past 65,535 bytes", {{0, 0, 300000}}},
        {"a literal run past 65,535 bytes between copies", {{0, 0, 10}, {100000, 0, 20}}},
        {"touching copies of one back", {{0, 0, 100}, {100, 0, 100}}},
        {"a copy that ends at N", {{299000, 0, 1000}}},
        {"tiny copies", {{5, 0, 1}, {7, 0, 2}, {10, 0, 1}}},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const DeltaStreams delta = WriteStreams(old, shape.copies);  // new = old: every back 0 matches
        const Priced prices = PricesOfStreams(delta);
        RefineOptions options;
        options.maxDropLength = 2;
        const std::vector<Copy> refined = RefineParse(old, old, shape.copies, prices.literals, prices.moves, options);
        EXPECT_EQ(DeltaProblem(old, old, WriteStreams(old, refined)), nullptr);
    }
}

// Copies that could all share one back but a few take another that matches as well: the
// records that break the run of equal backs cost deflate a match each, and the pass gives
// them the back of their neighbours.
TEST(ParseRefiner, GivesACopyTheBackItsNeighboursUse) {
    std::mt19937 random(3);
    Bytes period(256);
    for (uint8_t& b : period) b = static_cast<uint8_t>(random());
    Bytes old;
    while (old.size() < 60000) old.insert(old.end(), period.begin(), period.end());
    Bytes target(old.size());
    std::vector<Copy> copies;
    for (size_t i = 0; i < target.size(); ++i) target[i] = old[(i + old.size() - 100) % old.size()];
    for (size_t position = 400; position + 40 < target.size(); position += 40) {
        target[position + 39] ^= 0xFF;  // a changed byte ends each copy
        const int32_t back = copies.size() % 10 == 5 ? 356 : 100;
        copies.push_back(Copy{static_cast<uint32_t>(position), back, 39});
    }
    const Priced prices = PricesOfStreams(WriteStreams(target, copies));
    const std::vector<Copy> refined = RefineParse(old, target, copies, prices.literals, prices.moves, RefineOptions{});
    ASSERT_EQ(DeltaProblem(old, target, WriteStreams(target, refined)), nullptr);
    const auto odd = [](const std::vector<Copy>& list) {
        return std::count_if(list.begin(), list.end(), [](const Copy& c) { return c.back != 100; });
    };
    EXPECT_GT(odd(copies), 100);
    EXPECT_EQ(odd(refined), 0);
    EXPECT_LT(PackedSize(WriteStreams(target, refined).moves), PackedSize(WriteStreams(target, copies).moves));
}

// The thorough effort: of its rounds it keeps what packs smallest, so it never ships more
// than the parse it started from, and its streams rebuild the new file.
TEST(RefinementRounds, NeverShipMoreThanTheParse) {
    for (uint32_t seed = 4; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        const auto [old, target] = EditedPair(seed, 30000);
        const DeltaStreams fast = EncodeDelta(old, target);
        size_t steps = 0;
        const DeltaStreams thorough = RefineWithPackings(old, target, CopiesOf(fast),
                                                         [&](size_t step, size_t) { steps = std::max(steps, step); });
        EXPECT_EQ(DeltaProblem(old, target, thorough), nullptr);
        const auto shipped = [](const DeltaStreams& d) {
            size_t size = 0;
            for (const Bytes* stream : {&d.literals, &d.moves})
                for (const Bytes& chunk : CompressChunks(*stream, ChunkEffort::kZopfli)) size += chunk.size();
            return size;
        };
        EXPECT_LE(shipped(thorough), shipped(fast));
        EXPECT_LT(steps, kRefinementSteps);
    }
}

TEST(RefinementRounds, AreTheThoroughEffortOfTheEncoder) {
    const auto [old, target] = EditedPair(6, 12000);
    DeltaOptions options;
    options.effort = DeltaEffort::kThorough;
    size_t last = 0, total = 0;
    bool ordered = true;
    options.progress = [&](size_t done, size_t all) {
        ordered = ordered && done >= last && done <= all;
        last = done;
        total = all;
    };
    const DeltaStreams delta = EncodeDelta(old, target, options);
    EXPECT_EQ(DeltaProblem(old, target, delta), nullptr);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(last, total);
    EXPECT_EQ(EncodeDelta(old, target, options).moves, delta.moves) << "the same input gives the same streams";
}
