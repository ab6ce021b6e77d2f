// The delta encoder against the engine's rebuild: every delta must obey the four rules of
// a well-formed delta and rebuild the new file byte for byte, on the shapes where an
// encoder goes wrong (runs and copies past the 16-bit fields, the ends of a move's reach
// and of the file, nothing to copy, everything to copy, N = 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "delta.h"
#include "delta_encoder.h"
#include "test_files.h"

namespace {

Bytes Random(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

struct Walk {
    std::string fault;  // empty when the delta is well-formed
    size_t records = 0;
    size_t copied = 0;  // bytes the copies produce
    int32_t minBack = 0, maxBack = 0;
};

// Walks the move records with the engine's reader and checks the four rules for an old
// file of n bytes: steps never reach back into the previous copy, every copy's target and
// source lie in 0..n, the records reach n, and the literal stream holds exactly the bytes
// the copies leave.
Walk CheckRules(size_t n, const DeltaStreams& delta) {
    Walk walk;
    if (delta.moves.size() % kMoveRecordSize) walk.fault = "move stream is not whole records";
    ByteReader reader = MakeByteReader(ByteSpan{delta.moves.data(), delta.moves.size()});
    int64_t position = 0, previousLength = 0, copyEnd = 0;
    bool reached = n == 0;
    MoveRecord r;
    while (walk.fault.empty() && !reached && ReadMoveRecord(&reader, &r)) {
        ++walk.records;
        if (r.step < previousLength) walk.fault = "rule 1: step " + std::to_string(r.step) + " into the previous copy";
        position += r.step;
        if (position >= static_cast<int64_t>(n)) {  // rule 3, second form: the copy is never made
            reached = true;
            break;
        }
        const int64_t source = position - r.back;
        if (position + r.length > static_cast<int64_t>(n) || source < 0 || source + r.length > static_cast<int64_t>(n))
            walk.fault = "rule 2: a copy leaves the file at " + std::to_string(position);
        walk.copied += r.length;
        walk.minBack = std::min<int32_t>(walk.minBack, r.back);
        walk.maxBack = std::max<int32_t>(walk.maxBack, r.back);
        copyEnd = position + r.length;
        previousLength = r.length;
        if (copyEnd == static_cast<int64_t>(n)) reached = true;
    }
    if (walk.fault.empty() && !reached) walk.fault = "rule 3: the records do not reach the end";
    if (walk.fault.empty() && BytesLeft(&reader) != 0) walk.fault = "records left over after the end";
    if (walk.fault.empty() && delta.literals.size() != n - walk.copied)
        walk.fault = "rule 4: " + std::to_string(delta.literals.size()) + " literal bytes for " +
                     std::to_string(n - walk.copied) + " uncopied";
    return walk;
}

// Encodes, checks the rules, rebuilds with the updater's code and compares.
Walk EncodeAndCheck(const Bytes& oldFile, const Bytes& newFile, DeltaStreams* out = nullptr) {
    const DeltaStreams delta = EncodeDelta(oldFile, newFile);
    Walk walk = CheckRules(oldFile.size(), delta);
    EXPECT_EQ(walk.fault, "");
    Bytes rebuilt(oldFile.size() + 1, 0xEE);
    DeltaStats stats;
    EXPECT_TRUE(RebuildImage(ByteSpan{oldFile.data(), oldFile.size()},
                             ByteSpan{delta.literals.data(), delta.literals.size()},
                             ByteSpan{delta.moves.data(), delta.moves.size()}, rebuilt.data(), &stats));
    EXPECT_EQ(rebuilt.back(), 0xEE) << "wrote past N";
    rebuilt.pop_back();
    EXPECT_TRUE(rebuilt == newFile) << "the rebuild differs from the new file";
    EXPECT_FALSE(stats.literalsShort);
    if (out) *out = delta;
    return walk;
}

// new = old with `edit` applied.
Bytes Edited(const Bytes& old, const std::function<void(Bytes&)>& edit) {
    Bytes copy = old;
    edit(copy);
    return copy;
}

}  // namespace

TEST(DeltaEncoder, EmptyFilesGiveEmptyStreams) {
    DeltaStreams delta;
    const Walk walk = EncodeAndCheck({}, {}, &delta);
    EXPECT_TRUE(delta.literals.empty());
    EXPECT_TRUE(delta.moves.empty());
    EXPECT_EQ(walk.records, 0u);
}

TEST(DeltaEncoder, RefusesFilesOfDifferentSizes) {
    EXPECT_THROW(EncodeDelta(Bytes(10), Bytes(11)), std::invalid_argument);
}

// A table of shapes: each rebuilds exactly and obeys the rules; the bounds say what a
// sound encoder must achieve on it.
struct Shape {
    const char* name;
    size_t size;
    std::function<void(Bytes&)> edit;  // applied to the old file to make the new one
    size_t maxLiterals;
    size_t minRecords, maxRecords;
};

TEST(DeltaEncoder, ShapesRebuildExactly) {
    const Shape shapes[] = {
        // Identical: one copy per 65,535 bytes, nothing literal.
        {"one byte, identical", 1, [](Bytes&) {}, 1, 1, 1},
        {"identical, one full record", 65535, [](Bytes&) {}, 0, 1, 1},
        {"identical, copy longer than 65,535", 200000, [](Bytes&) {}, 0, 4, 4},
        // Nothing in common: all literals, bridged by empty records every 65,535 bytes.
        {"nothing in common", 200000, [](Bytes& b) { b = Random(b.size(), 99); }, 200000, 4, 6},
        {"one differing byte", 1, [](Bytes& b) { b[0] ^= 1; }, 1, 1, 1},
        // A literal run longer than a step can span, between two copies.
        {"literal run of 70,000", 200000,
         [](Bytes& b) {
             const Bytes fresh = Random(70000, 7);
             std::copy(fresh.begin(), fresh.end(), b.begin() + 60000);
         },
         70000, 3, 5},
        {"literal run of exactly 65,535 after the start", 100000,
         [](Bytes& b) {
             const Bytes fresh = Random(65535, 8);
             std::copy(fresh.begin(), fresh.end(), b.begin());
         },
         65535, 1, 2},
        // Steps of exactly 65,535 (fits) and 65,536 (needs an empty record between).
        {"a step of exactly 65,535", 200000,
         [](Bytes& b) {
             const Bytes fresh = Random(65535 - 100, 10);
             std::copy(fresh.begin(), fresh.end(), b.begin() + 100);
         },
         65435, 4, 4},
        {"a step of exactly 65,536", 200000,
         [](Bytes& b) {
             const Bytes fresh = Random(65536 - 100, 11);
             std::copy(fresh.begin(), fresh.end(), b.begin() + 100);
         },
         65436, 5, 5},
        // Literals at the very end: a closing record at N.
        {"different tail", 100000, [](Bytes& b) { std::fill(b.end() - 10, b.end(), 0x5A); }, 10, 3, 3},
        {"different head", 100000, [](Bytes& b) { std::fill(b.begin(), b.begin() + 10, 0x5A); }, 10, 2, 2},
        // Shifted content: the copy's source lies at the far ends of the reach.
        {"source 32,767 before (back = +32767)", 150000,
         [](Bytes& b) {
             const Bytes old = b;
             std::copy(old.begin() + 50000 - 32767, old.begin() + 50000 - 32767 + 4000, b.begin() + 50000);
         },
         0, 4, 4},
        {"source 32,768 after (back = -32768)", 150000,
         [](Bytes& b) {
             const Bytes old = b;
             std::copy(old.begin() + 50000 + 32768, old.begin() + 50000 + 32768 + 4000, b.begin() + 50000);
         },
         0, 4, 4},
        // Sources at the ends of the file: the reach is cut by 0 and N.
        {"source at offset 0, target 20,000", 100000,
         [](Bytes& b) {
             const Bytes old = b;
             std::copy(old.begin(), old.begin() + 3000, b.begin() + 20000);
         },
         0, 4, 4},
        {"source at the file's end", 100000,
         [](Bytes& b) {
             const Bytes old = b;
             for (size_t k = 0; k < 3000; ++k) b[b.size() - 23000 + k] = old[old.size() - 3000 + k];
         },
         0, 4, 4},
        // Scattered one-byte changes every 100 bytes: a copy around each.
        {"a changed byte every 100", 100000,
         [](Bytes& b) {
             for (size_t i = 50; i < b.size(); i += 100) b[i] ^= 0x40;
         },
         1000, 1000, 1001},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const Bytes old = Random(shape.size, 1);
        DeltaStreams delta;
        const Walk walk = EncodeAndCheck(old, Edited(old, shape.edit), &delta);
        EXPECT_LE(delta.literals.size(), shape.maxLiterals);
        EXPECT_GE(walk.records, shape.minRecords);
        EXPECT_LE(walk.records, shape.maxRecords);
    }
}

TEST(DeltaEncoder, UsesBothEndsOfTheReachAndNothingBeyond) {
    const Bytes old = Random(150000, 2);
    struct Case {
        int64_t offset;  // source - target
        bool reachable;
    };
    const Case cases[] = {{-32767, true}, {32768, true}, {-32768, false}, {32769, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const size_t target = 60000, length = 3000;
        const Bytes newFile = Edited(old, [&](Bytes& b) {
            std::copy(old.begin() + target + c.offset, old.begin() + target + c.offset + length, b.begin() + target);
        });
        DeltaStreams delta;
        const Walk walk = EncodeAndCheck(old, newFile, &delta);
        if (c.reachable) {
            EXPECT_EQ(delta.literals.size(), 0u);
            EXPECT_EQ(c.offset < 0 ? walk.maxBack : -walk.minBack, c.offset < 0 ? -c.offset : c.offset);
        } else {
            // Random bytes, found nowhere else; an edge byte may match by chance.
            EXPECT_LE(delta.literals.size(), length);
            EXPECT_GE(delta.literals.size(), length - 4);
            EXPECT_GE(walk.minBack, -32768);
            EXPECT_LE(walk.maxBack, 32767);
        }
    }
}

// Executable-like pairs: shifted blocks, inserted and deleted runs, scattered pointer-like
// changes, zero runs, made from seeds.
TEST(DeltaEncoder, SeededEditedFilesRoundTrip) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const size_t n = 50000 + random() % 400000;
        Bytes old(n);
        for (size_t i = 0; i < n; ++i) old[i] = static_cast<uint8_t>(random() % (i % 3000 < 600 ? 1 : 64));
        Bytes grown;
        for (size_t i = 0; i < n;) {  // copy old with insertions and deletions
            const size_t run = 100 + random() % 20000;
            grown.insert(grown.end(), old.begin() + i, old.begin() + std::min(n, i + run));
            i += run;
            if (random() % 2) {
                for (size_t k = random() % 300; k > 0; --k) grown.push_back(static_cast<uint8_t>(random()));
            } else {
                i += random() % 300;
            }
        }
        grown.resize(n, 0);  // a delta keeps the size
        for (size_t k = 0; k < n / 200; ++k) grown[random() % n] ^= static_cast<uint8_t>(1 + random() % 255);
        DeltaStreams delta;
        EncodeAndCheck(old, grown, &delta);
        EXPECT_LT(delta.literals.size(), n / 4);
    }
}

TEST(DeltaEncoder, SameInputSameStreams) {
    const Bytes old = Random(300000, 3);
    const Bytes newFile = Edited(old, [](Bytes& b) {
        for (size_t i = 7; i < b.size(); i += 997) b[i] = 0;
    });
    const DeltaStreams first = EncodeDelta(old, newFile);
    const DeltaStreams second = EncodeDelta(old, newFile);
    EXPECT_EQ(first.literals, second.literals);
    EXPECT_EQ(first.moves, second.moves);
}

TEST(DeltaEncoder, ReportsProgressUpToTheTotal) {
    const Bytes old = Random(400000, 4);
    DeltaOptions options;
    size_t last = 0, total = 0, calls = 0;
    bool ordered = true;
    options.progress = [&](size_t done, size_t all) {
        ordered = ordered && done >= last && done <= all;
        last = done;
        total = all;
        ++calls;
    };
    EncodeDelta(old, old, options);
    EXPECT_TRUE(ordered);
    EXPECT_GT(calls, 0u);
    EXPECT_EQ(last, total);
}
