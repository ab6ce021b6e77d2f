// The journal as a later run finds it: rolled back or completed by what the target is, cut
// short by a crash, or tampered with. A journal is data from the disk: one that cannot be
// trusted changes nothing.
#include <gtest/gtest.h>

#include <cstdio>

#include "game_fixture.h"
#include "journal.h"
#include "update_worker.h"

namespace fs = std::filesystem;

namespace {

const Bytes kOldExe = SeededBytes(5000, 1);
const Bytes kNewExe = SeededBytes(5000, 2);
const Bytes kOldUnits = BytesOf("units 1.09a\r\n");
const Bytes kNewUnits = BytesOf("units 1.10\r\n");
const Bytes kNewSpells = BytesOf("spells 1.10\r\n");

std::string FingerprintLine(const char* word, const Bytes& bytes) {
    const FileFingerprint f = FingerprintOf(bytes);
    char line[96];
    std::snprintf(line, sizeof line, "%s %llu %08x %08x\n", word, static_cast<unsigned long long>(f.size), f.checksum,
                  f.crc32);
    return line;
}

std::string Header() {
    return "tarsenia-update journal 1\ntarget tarsenia.exe\n" + FingerprintLine("before", kOldExe) +
           FingerprintLine("after", kNewExe);
}

// Steps of an update killed after the record stage had begun: units.db moved aside and
// replaced, spells.db added, king.dat written beside its place but not moved in, the
// backup's temporary left in the backup directory.
const char kSteps[] =
    "temporary OldVersion\\tarsenia.exe\n"
    "replace DB\\units.db\n"
    "add DB\\spells.db\n"
    "add DB\\monarchs\\king.dat\n";

class JournalTest : public GameTest {
public:
    void SetUp() override {
        GameTest::SetUp();
        WriteBytes(game / "OldVersion" / "tarsenia.exe", kOldExe);
        WriteBytes(game / "OldVersion" / "tarsenia.exe.update-new", Bytes(100, 7));
        WriteBytes(game / "DB" / "units.db.update-old", kOldUnits);
        WriteBytes(game / "DB" / "units.db", kNewUnits);
        WriteBytes(game / "DB" / "spells.db", kNewSpells);
        WriteBytes(game / "DB" / "monarchs" / "king.dat.update-new", BytesOf("king 1.10\r\n"));
        WriteBytes(game / "copy.dat", BytesOf("literals"));
        WriteBytes(game / "move.dat", BytesOf("moves"));
    }
    void WriteJournal(const std::string& text) { WriteText(game / kJournalName, text); }
};

}  // namespace

TEST_F(JournalTest, NoJournalIsNothingToRecover) {
    WriteBytes(game / "tarsenia.exe", kOldExe);
    const Tree before = ReadTree(game);
    EXPECT_EQ(RecoverInterruptedUpdate(), kNothingToRecover);
    EXPECT_EQ(ReadTree(game), before);
}

TEST_F(JournalTest, BeforeTheCommitPointEveryStepIsUndone) {
    WriteBytes(game / "tarsenia.exe", kOldExe);
    WriteJournal(Header() + kSteps);
    EXPECT_EQ(RecoverInterruptedUpdate(), kRecoveredRollBack);
    const Tree expected = {
        {"DB", BytesOf("dir")},
        {"DB/monarchs", BytesOf("dir")},
        {"DB/units.db", kOldUnits},
        {"OldVersion", BytesOf("dir")},
        {"OldVersion/tarsenia.exe", kOldExe},
        {"copy.dat", BytesOf("literals")},  // not the update's: no step names them
        {"move.dat", BytesOf("moves")},
        {"tarsenia.exe", kOldExe},
    };
    const Tree after = ReadTree(game);
    EXPECT_EQ(after, expected) << TreeDifferences(after, expected);
}

TEST_F(JournalTest, PastTheCommitPointTheUpdateIsFinished) {
    WriteBytes(game / "tarsenia.exe", kNewExe);
    WriteJournal(Header() + kSteps);
    EXPECT_EQ(RecoverInterruptedUpdate(), kRecoveredComplete);
    // What was moved in stays; what was kept aside, left beside or streamed goes.
    const Tree expected = {
        {"DB", BytesOf("dir")},     {"DB/monarchs", BytesOf("dir")}, {"DB/spells.db", kNewSpells},
        {"DB/units.db", kNewUnits}, {"OldVersion", BytesOf("dir")},  {"OldVersion/tarsenia.exe", kOldExe},
        {"tarsenia.exe", kNewExe},
    };
    const Tree after = ReadTree(game);
    EXPECT_EQ(after, expected) << TreeDifferences(after, expected);
}

TEST_F(JournalTest, AStepLineCutShortHadNotBegun) {
    WriteBytes(game / "tarsenia.exe", kOldExe);
    WriteBytes(game / "DB" / "monarchs" / "queen.dat", BytesOf("queen, not the update's\r\n"));
    WriteJournal(Header() + kSteps + "add DB\\monarchs\\queen.d");  // no line end: the step never started
    EXPECT_EQ(RecoverInterruptedUpdate(), kRecoveredRollBack);
    EXPECT_EQ(ReadBytes(game / "DB" / "monarchs" / "queen.dat"), BytesOf("queen, not the update's\r\n"));
    EXPECT_EQ(ReadBytes(game / "DB" / "units.db"), kOldUnits);
}

TEST_F(JournalTest, AHeaderCutShortBelongsToARunThatChangedNothing) {
    WriteBytes(game / "tarsenia.exe", kOldExe);
    WriteJournal("tarsenia-update journal 1\ntarget tarsenia.exe\nbefore 5000 ");
    const Tree before = ReadTree(game);
    EXPECT_EQ(RecoverInterruptedUpdate(), kNothingToRecover);
    Tree expected = before;
    expected.erase(kJournalName);
    EXPECT_EQ(ReadTree(game), expected);
}

TEST_F(JournalTest, AJournalThatCannotBeTrustedChangesNothing) {
    const std::pair<const char*, std::string> cases[] = {
        {"another header", "tarsenia-update journal 2\n" + Header().substr(Header().find('\n') + 1) + kSteps},
        {"an unknown step", Header() + kSteps + "erase DB\\units.db\n"},
        {"a step that climbs out", Header() + "add ..\\other\\game.exe\n"},
        {"a step that climbs out at the end", Header() + "add DB\\..\n"},
        {"a step with a drive", Header() + "add C:\\Windows\\win.ini\n"},
        {"a step from the root", Header() + "add \\Windows\\win.ini\n"},
        {"a step with a forward slash", Header() + "add DB/units.db\n"},
        {"a step with an empty part", Header() + "add DB\\\\units.db\n"},
        {"a step without a path", Header() + "add \n"},
        {"a step with a control character", Header() + "add DB\\units\x01.db\n"},
        {"a step too long to take a suffix",
         Header() + "add DB\\" + std::string(kMaxJournalPathLength - 2, 'u') + "\n"},
        {"a fingerprint that is no number",
         "tarsenia-update journal 1\ntarget tarsenia.exe\nbefore 5000 zz 00000000\n" +
             FingerprintLine("after", kNewExe) + kSteps},
        {"a target with a directory part", "tarsenia-update journal 1\ntarget ..\\tarsenia.exe\n" +
                                               FingerprintLine("before", kOldExe) + FingerprintLine("after", kNewExe)},
    };
    WriteBytes(game / "tarsenia.exe", kOldExe);
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        WriteJournal(text);
        const Tree before = ReadTree(game);
        EXPECT_EQ(RecoverInterruptedUpdate(), kRecoveryFailed);
        const Tree after = ReadTree(game);
        EXPECT_EQ(after, before) << TreeDifferences(after, before);
    }
}

TEST_F(JournalTest, AKeptFileThatCannotGoBackLeavesTheJournalForALaterRun) {
    WriteBytes(game / "tarsenia.exe", kOldExe);
    WriteJournal(Header() + kSteps);
    gPlatform.refuseReplace = [](const std::string& source, const std::string&) {
        return source == "DB\\units.db.update-old";
    };
    EXPECT_EQ(RecoverInterruptedUpdate(), kRecoveryFailed);
    EXPECT_TRUE(fs::exists(game / kJournalName));
    EXPECT_EQ(ReadBytes(game / "DB" / "units.db.update-old"), kOldUnits);

    gPlatform.refuseReplace = nullptr;  // the other program has let go
    EXPECT_EQ(RecoverInterruptedUpdate(), kRecoveredRollBack);
    EXPECT_EQ(ReadBytes(game / "DB" / "units.db"), kOldUnits);
    EXPECT_FALSE(fs::exists(game / kJournalName));
}

TEST_F(JournalTest, TheRunningUpdatesJournalListsEachStepBeforeItIsTaken) {
    ASSERT_TRUE(OpenJournal("tarsenia.exe", FingerprintOf(kOldExe), FingerprintOf(kNewExe)));
    ASSERT_TRUE(NoteStep(kStepReplace, "DB\\units.db"));
    ASSERT_TRUE(NoteStep(kStepAdd, "DB\\spells.db"));
    // Read while it is still open: each line is on the disk already.
    EXPECT_EQ(ReadText(game / kJournalName), Header() + "replace DB\\units.db\nadd DB\\spells.db\n");
    std::fclose(gWorker.journal);
    gWorker.journal = nullptr;
}

TEST_F(JournalTest, AStepALaterRunCouldNotReadBackIsNotTaken) {
    ASSERT_TRUE(OpenJournal("tarsenia.exe", FingerprintOf(kOldExe), FingerprintOf(kNewExe)));
    const std::string longest = "DB\\" + std::string(kMaxJournalPathLength - 3, 'u');
    EXPECT_TRUE(NoteStep(kStepAdd, longest.c_str()));
    EXPECT_FALSE(NoteStep(kStepAdd, (longest + "u").c_str()));
    EXPECT_FALSE(NoteStep(kStepAdd, "..\\tarsenia.exe"));
    std::fclose(gWorker.journal);
    gWorker.journal = nullptr;
    EXPECT_EQ(ReadText(game / kJournalName), Header() + "add " + longest + "\n");
    EXPECT_FALSE(OpenJournal("C:\\tarsenia.exe", FingerprintOf(kOldExe), FingerprintOf(kNewExe)));
}
