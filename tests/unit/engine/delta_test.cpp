// Rebuilding a file from the literal and move streams, case by case.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "delta.h"
#include "game_fixture.h"

namespace fs = std::filesystem;

namespace {

// Packs records back to back in the stream form RebuildImage reads, leaving the byte layout to
// StoreMoveRecord. The values in a record are step, back and length. Each step counts from the
// previous record's position, not from the end of its copy, and the copy's source is position
// minus back.
Bytes Moves(const std::vector<MoveRecord>& records) {
    Bytes out;
    for (const MoveRecord& r : records) {
        uint8_t bytes[kMoveRecordSize];
        StoreMoveRecord(r, bytes);
        out.insert(out.end(), bytes, bytes + kMoveRecordSize);
    }
    return out;
}

// The length comes from strlen, so the terminating zero stays out of the bytes, and a text holding
// a zero byte would be cut there.
Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

// The size of old is also N, the size of the output. A delta rebuilds a file of the same length,
// so no case gives a separate target size.
struct DeltaCase {
    const char* name;
    Bytes old;
    Bytes literals;
    Bytes moves;
    std::optional<Bytes> expected;  // nullopt: malformed
};

// old = "ABCDEFGHIJ" (10 bytes) in every case but the first.
const Bytes kOld = Text("ABCDEFGHIJ");

}  // namespace

// A worked case, "negative back takes from after": record {0, -3, 7} copies old[3] to old[9] to
// the front, giving DEFGHIJ. Record {10, 0, 0} then sets the position to 10, so the three bytes
// before it come from the literals, xyz. Without that second record the moves would end at 7,
// short of N, and the delta would be malformed.
TEST(RebuildImage, Cases) {
    // clang-format off: one line or two per case
    const DeltaCase cases[] = {
        {"N = 0: nothing read", {}, {}, {}, Bytes{}},
        {"first record with step 0 copies at once", kOld, {}, Moves({{0, 0, 10}}), Text("ABCDEFGHIJ")},
        {"literals before the first record position", kOld, Text("xy"), Moves({{2, 0, 8}}), Text("xyCDEFGHIJ")},
        {"length 0 copies nothing, next record at the same position",
         kOld,
         {},
         Moves({{0, 0, 0}, {0, 0, 10}}),
         Text("ABCDEFGHIJ")},
        {"step equal to the previous length: no literal between",
         kOld,
         {},
         Moves({{0, 0, 4}, {4, 0, 6}}),
         Text("ABCDEFGHIJ")},
        {"positive back takes from before", kOld, Text("xyz"), Moves({{3, 3, 7}}), Text("xyzABCDEFG")},
        {"negative back takes from after", kOld, Text("xyz"), Moves({{0, -3, 7}, {10, 0, 0}}), Text("DEFGHIJxyz")},
        {"step smaller than the previous length overwrites; passed bytes stay 0",
         kOld,
         {},
         Moves({{0, 0, 6}, {2, 0, 2}, {8, 0, 0}}),
         Bytes{'A', 'B', 'C', 'D', 'E', 'F', 0, 0, 0, 0}},
        {"record position at N: literals fill the rest", kOld, Text("0123456789"), Moves({{10, 0, 5}}),
         Text("0123456789")},
        {"record position beyond N: its copy is never made", kOld, Text("01234"), Moves({{0, 0, 5}, {60000, 0, 65535}}),
         Text("ABCDE01234")},
        {"literal stream too short: missing bytes stay 0", kOld, Text("ab"), Moves({{10, 0, 0}}),
         Bytes{'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0}},
        {"literal stream too long: surplus unread", kOld, Text("abcdefghijKLMN"), Moves({{10, 0, 0}}),
         Text("abcdefghij")},
        {"records after the end are never read", kOld, {}, Moves({{0, 0, 10}, {1, 30000, 1}}), Text("ABCDEFGHIJ")},
        {"target runs past N", kOld, {}, Moves({{5, 0, 6}}), std::nullopt},
        {"source before 0", kOld, Text("ab"), Moves({{2, 3, 8}}), std::nullopt},
        {"source runs past N", kOld, {}, Moves({{0, -1, 10}}), std::nullopt},
        {"moves end short of N", kOld, {}, Moves({{0, 0, 4}}), std::nullopt},
        {"moves end inside a record", kOld, {}, Bytes{0, 0, 0, 0}, std::nullopt},
        {"no moves at all for N > 0", kOld, Text("ABCDEFGHIJ"), {}, std::nullopt},
    };
    // clang-format on
    for (const DeltaCase& c : cases) {
        // Filled with 0xEE so that the zeros expected for bytes no copy or literal reached must
        // come from RebuildImage itself, not from a fresh buffer.
        Bytes output(c.old.size(), 0xEE);
        const bool rebuilt =
            RebuildImage(ByteSpan{c.old.data(), c.old.size()}, ByteSpan{c.literals.data(), c.literals.size()},
                         ByteSpan{c.moves.data(), c.moves.size()}, output.data(), nullptr);
        EXPECT_EQ(rebuilt, c.expected.has_value()) << c.name;
        // For a malformed delta just the refusal is checked. What the output buffer holds by then
        // is left open.
        if (rebuilt && c.expected) {
            EXPECT_EQ(output, *c.expected) << c.name;
        }
    }
}

// A successful rebuild is a weaker promise than a well-formed delta. All five cases rebuild, but
// wellFormed also demands that no copy starts behind the output position and that the literal
// stream is used up exactly. In the third case the first copy ends at 6 and the next record starts
// at 2, which is enough to clear the flag.
TEST(RebuildImage, TellsWhetherTheDeltaFollowsTheRules) {
    struct Case {
        const char* name;
        Bytes literals;
        Bytes moves;
        bool wellFormed;
    };
    const Case cases[] = {
        {"copies and literals used exactly", Text("xy"), Moves({{2, 0, 8}}), true},
        {"record position at N takes the tail from literals", Text("0123456789"), Moves({{10, 0, 0}}), true},
        {"a copy behind the output position", {}, Moves({{0, 0, 6}, {2, 0, 2}, {8, 0, 0}}), false},
        {"literal stream short", Text("ab"), Moves({{10, 0, 0}}), false},
        {"literal bytes left over", Text("xyz"), Moves({{2, 0, 8}}), false},
    };
    for (const Case& c : cases) {
        Bytes output(kOld.size());
        DeltaStats stats;
        // An assertion, since stats is worth reading only after a rebuild that succeeded.
        ASSERT_TRUE(RebuildImage(ByteSpan{kOld.data(), kOld.size()}, ByteSpan{c.literals.data(), c.literals.size()},
                                 ByteSpan{c.moves.data(), c.moves.size()}, output.data(), &stats))
            << c.name;
        EXPECT_EQ(stats.wellFormed, c.wellFormed) << c.name;
    }
}

// Guards the two extremes of a signed 16-bit back, where a sign or range slip would take the wrong
// byte or refuse the record.
TEST(RebuildImage, WindowEndsAreReachable) {
    // back = 32767 reaches 32,767 bytes before; back = -32768 reaches 32,768 after.
    const Bytes old = SeededBytes(70000, 11);
    Bytes literals(32767, 'L');
    // Positions are 32767, then 32768, then 32768 + 37232 = 70000, which is N. The sources are
    // 32767 - 32767 = 0 and 32768 + 32768 = 65536. The last record copies nothing and is there to
    // bring the moves to the end.
    const Bytes moves = Moves({{32767, 32767, 1}, {1, -32768, 1}, {37232, 0, 0}});
    // Output: 32,767 literals, old[0], old[32768 + 32768], then literals to the end.
    literals.insert(literals.end(), 70000 - 32769, 'T');
    // Two bytes are copied, so the literals must supply the other 69,998: 32,767 before the copies
    // and 37,231 after them. The count checked below fails if either gap is misjudged.
    Bytes output(old.size());
    DeltaStats stats;
    ASSERT_TRUE(RebuildImage(ByteSpan{old.data(), old.size()}, ByteSpan{literals.data(), literals.size()},
                             ByteSpan{moves.data(), moves.size()}, output.data(), &stats));
    EXPECT_EQ(output[32767], old[0]);
    EXPECT_EQ(output[32768], old[65536]);
    EXPECT_EQ(stats.literalsRead, literals.size());
    EXPECT_FALSE(stats.literalsShort);
}

class ApplyDeltaTest : public GameTest {};

// The file-level rebuild writes another file and never the installed one.
TEST_F(ApplyDeltaTest, RebuildsIntoAnotherFile) {
    WriteBytes("tarsenia.exe", kOld);
    WriteBytes("copy.dat", Text("xy"));
    WriteBytes("move.dat", Moves({{2, 0, 8}}));
    ASSERT_TRUE(ApplyDeltaFiles("tarsenia.exe", "copy.dat", "move.dat", "rebuilt.exe"));
    EXPECT_EQ(ReadBytes("rebuilt.exe"), Text("xyCDEFGHIJ"));
    EXPECT_EQ(ReadBytes("tarsenia.exe"), kOld);
}

// With N = 0 neither stream matters, so the junk literals do no harm. The output must still be
// created: file_size throws for a missing file, which would fail the test too.
TEST_F(ApplyDeltaTest, EmptyTargetRebuildsEmpty) {
    WriteBytes("tarsenia.exe", {});
    WriteBytes("copy.dat", Text("junk"));
    WriteBytes("move.dat", {});
    ASSERT_TRUE(ApplyDeltaFiles("tarsenia.exe", "copy.dat", "move.dat", "rebuilt.exe"));
    EXPECT_EQ(fs::file_size("rebuilt.exe"), 0u);
}

TEST_F(ApplyDeltaTest, NothingIsWrittenWhenAnInputIsMissingTheDeltaIsMalformedOrTheDiskIsFull) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    // Each prepare spoils one thing in a setup that would otherwise rebuild, so a refusal can be
    // put down to that one change.
    const Case cases[] = {
        {"target absent", [] { fs::remove("tarsenia.exe"); }},
        {"literal stream absent", [] { fs::remove("copy.dat"); }},
        {"a move outside the file",
         [] {
             // The source would run from old[5] to old[14], past the 10 bytes there are.
             WriteBytes("move.dat", Moves({{0, -5, 10}}));
         }},
        // The output on the full device takes no byte: nothing may be left claiming to be it.
        {"output on a full disk", [] { fs::create_symlink("/dev/full", "rebuilt.exe"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All inputs are written anew for each case because the one before may have removed or
        // replaced them. The single move copies the whole file and needs no literals, hence the
        // empty copy.dat.
        WriteBytes("tarsenia.exe", kOld);
        WriteBytes("copy.dat", {});
        WriteBytes("move.dat", Moves({{0, 0, 10}}));
        // Comes before prepare, which may put a link at this name. An output left by an earlier
        // case would otherwise be blamed on this one.
        fs::remove("rebuilt.exe");
        c.prepare();
        EXPECT_FALSE(ApplyDeltaFiles("tarsenia.exe", "copy.dat", "move.dat", "rebuilt.exe"));
        // symlink_status looks at the name itself without following it, so the link to the full
        // device may remain or be gone. What fails the test is a regular file standing there.
        EXPECT_FALSE(fs::exists(fs::symlink_status("rebuilt.exe")) &&
                     fs::is_regular_file(fs::symlink_status("rebuilt.exe")));
        // The first case removes the target itself, so there is nothing to compare.
        if (fs::exists("tarsenia.exe")) {
            EXPECT_EQ(ReadBytes("tarsenia.exe"), kOld);
        }
    }
}
