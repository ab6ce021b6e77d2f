// The journal as a later run finds it: rolled back or completed by what the target is, cut
// short by a crash, or not this package's at all. A journal is data from a disk that others
// may write: it is acted on only where it names the package's own paths, and one that cannot
// be trusted is set aside unread, with only the package's own leftovers judged by contents.
#include <gtest/gtest.h>

#include <cstdio>

#include "game_fixture.h"
#include "journal.h"
#include "update_worker.h"

namespace fs = std::filesystem;

namespace {

const Bytes kOldUnits = BytesOf("units 1.09a\r\n");
const Bytes kNewUnits = BytesOf("units 1.10\r\n");
const Bytes kNewSpells = BytesOf("spells 1.10\r\n");
const Bytes kNewKing = BytesOf("king 1.10\r\n");

std::string FingerprintLine(const char* word, const Bytes& bytes) {
    const FileFingerprint f = FingerprintBytes(SpanOf(bytes));
    char line[96];
    std::snprintf(line, sizeof line, "%s %llu %08x %08x\n", word, static_cast<unsigned long long>(f.size), f.checksum,
                  f.crc32);
    return line;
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
        MakePackage({{125, "DB", "units.db", kNewUnits},
                     {126, "DB", "spells.db", kNewSpells},
                     {127, "DB\\monarchs", "king.dat", kNewKing}});
        ASSERT_TRUE(CollectPackagePaths(package, &gWorker.paths));
        PlantInterruptedUpdate();
    }
    // The game as the interrupted update left it (tarsenia.exe is each test's).
    void PlantInterruptedUpdate() {
        for (const fs::directory_entry& entry : fs::directory_iterator(game)) RemoveTree(entry.path());
        fs::create_directories(game / "DB" / "monarchs");
        WriteBytes(game / "OldVersion" / "tarsenia.exe", oldExe);
        WriteBytes(game / "OldVersion" / "tarsenia.exe.update-new", Bytes(100, 7));
        WriteBytes(game / "DB" / "units.db.update-old", kOldUnits);
        WriteBytes(game / "DB" / "units.db", kNewUnits);
        WriteBytes(game / "DB" / "spells.db", kNewSpells);
        WriteBytes(game / "DB" / "monarchs" / "king.dat.update-new", kNewKing);
        WriteBytes(game / "copy.dat", installed[0].contents);
        WriteBytes(game / "move.dat", installed[1].contents);
    }
    std::string Header() const {
        return "tarsenia-update journal 1\ntarget tarsenia.exe\n" + FingerprintLine("before", oldExe) +
               FingerprintLine("after", newExe);
    }
    void WriteJournal(const std::string& text) { WriteText(game / kJournalName, text); }
    RecoveryOutcome Recover() { return RecoverInterruptedUpdate(gWorker.paths); }

    // The installed game as it was before the interrupted update, with its backup.
    Tree OldGame() const {
        return {
            {"DB", BytesOf("dir")},         {"DB/monarchs", BytesOf("dir")},     {"DB/units.db", kOldUnits},
            {"OldVersion", BytesOf("dir")}, {"OldVersion/tarsenia.exe", oldExe}, {"tarsenia.exe", oldExe},
        };
    }
};

}  // namespace

TEST_F(JournalTest, NoJournalIsNothingToRecover) {
    InstallOldGame();
    const Tree before = ReadTree(game);
    EXPECT_EQ(Recover(), kNothingToRecover);
    EXPECT_EQ(ReadTree(game), before);
}

TEST_F(JournalTest, BeforeTheCommitPointEveryStepIsUndone) {
    // CRLF line ends, as an editor may have saved it, read the same.
    const std::pair<const char*, std::string> forms[] = {
        {"LF", Header() + kSteps},
        {"CRLF",
         [](std::string text) {
             for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
                 text.insert(at, "\r");
             return text;
         }(Header() + kSteps)},
    };
    for (const auto& [name, text] : forms) {
        SCOPED_TRACE(name);
        PlantInterruptedUpdate();
        InstallOldGame();
        WriteJournal(text);
        EXPECT_EQ(Recover(), kRecoveredRollBack);
        Tree expected = OldGame();
        expected["copy.dat"] = installed[0].contents;  // no step names them: a later run's to replace
        expected["move.dat"] = installed[1].contents;
        const Tree after = ReadTree(game);
        EXPECT_EQ(after, expected) << TreeDifferences(after, expected);
    }
}

TEST_F(JournalTest, PastTheCommitPointTheUpdateIsFinished) {
    WriteBytes(game / "tarsenia.exe", newExe);
    WriteJournal(Header() + kSteps);
    EXPECT_EQ(Recover(), kRecoveredComplete);
    // What was moved in stays; what was kept aside, left beside or streamed goes.
    const Tree expected = {
        {"DB", BytesOf("dir")},     {"DB/monarchs", BytesOf("dir")}, {"DB/spells.db", kNewSpells},
        {"DB/units.db", kNewUnits}, {"OldVersion", BytesOf("dir")},  {"OldVersion/tarsenia.exe", oldExe},
        {"tarsenia.exe", newExe},
    };
    const Tree after = ReadTree(game);
    EXPECT_EQ(after, expected) << TreeDifferences(after, expected);
}

// Past the commit point a kept file goes only where the package's own file replaced it:
// elsewhere it may be the only copy left.
TEST_F(JournalTest, PastTheCommitPointAKeptFileStaysWhereThePackagesFileIsNot) {
    WriteBytes(game / "tarsenia.exe", newExe);
    fs::remove(game / "DB" / "units.db");
    WriteJournal(Header() + kSteps);
    EXPECT_EQ(Recover(), kRecoveredComplete);
    EXPECT_EQ(ReadBytes(game / "DB" / "units.db.update-old"), kOldUnits);
    EXPECT_FALSE(fs::exists(game / "DB" / "units.db"));
}

TEST_F(JournalTest, AnAddedPathThatHoldsSomethingElseIsNotRemoved) {
    InstallOldGame();
    const Bytes players = BytesOf("spells of the player's own\r\n");
    WriteBytes(game / "DB" / "spells.db", players);
    WriteJournal(Header() + kSteps);
    EXPECT_EQ(Recover(), kRecoveredRollBack);
    EXPECT_EQ(ReadBytes(game / "DB" / "spells.db"), players);
    EXPECT_EQ(ReadBytes(game / "DB" / "units.db"), kOldUnits);
}

// A kept file goes back only where nothing stands or the package's own file does. A file that
// stands there and is not the package's was written since (the journal is stale): it stays,
// and so does the kept file.
TEST_F(JournalTest, AKeptFileDoesNotGoBackOverAFileThatIsNotThePackages) {
    MakePackage({{125, "DB", "units.db", kNewUnits}}, true, {}, {"DB\\provinces.tdb"});
    ReleasePackagePaths(&gWorker.paths);
    ASSERT_TRUE(CollectPackagePaths(package, &gWorker.paths));
    const Bytes players = BytesOf("the player's own, written since\r\n");
    const std::pair<const char*, std::string> cases[] = {{"replace", "units.db"}, {"drop", "provinces.tdb"}};
    for (const auto& [step, name] : cases) {
        SCOPED_TRACE(step);
        PlantInterruptedUpdate();
        InstallOldGame();
        const Bytes kept = BytesOf("1.09a " + name + "\r\n");
        WriteBytes(game / "DB" / name, players);
        WriteBytes(game / "DB" / (name + ".update-old"), kept);
        WriteJournal(Header() + step + " DB\\" + name + "\n");
        EXPECT_EQ(Recover(), kRecoveredRollBack);
        EXPECT_EQ(ReadBytes(game / "DB" / name), players);
        EXPECT_EQ(ReadBytes(game / "DB" / (name + ".update-old")), kept);
    }
}

TEST_F(JournalTest, AStepLineCutShortHadNotBegun) {
    InstallOldGame();
    WriteBytes(game / "DB" / "monarchs" / "queen.dat", BytesOf("queen, not the update's\r\n"));
    WriteJournal(Header() + kSteps + "add DB\\monarchs\\queen.d");  // no line end: the step never started
    EXPECT_EQ(Recover(), kRecoveredRollBack);
    EXPECT_EQ(ReadBytes(game / "DB" / "monarchs" / "queen.dat"), BytesOf("queen, not the update's\r\n"));
    EXPECT_EQ(ReadBytes(game / "DB" / "units.db"), kOldUnits);
}

TEST_F(JournalTest, AHeaderCutShortBelongsToARunThatChangedNothing) {
    InstallOldGame();
    WriteJournal("tarsenia-update journal 1\ntarget tarsenia.exe\nbefore 5000 ");
    const Tree before = ReadTree(game);
    EXPECT_EQ(Recover(), kNothingToRecover);
    Tree expected = before;
    expected.erase(kJournalName);
    EXPECT_EQ(ReadTree(game), expected);
}

// Whatever a journal that is not this package's says, none of it is done: it is set aside,
// and of what an interrupted update may have left only the package's own names are judged,
// by their contents (a temporary goes; the kept units.db goes back, since units.db holds
// the package's contents).
TEST_F(JournalTest, AJournalThatIsNotThePackagesIsSetAsideUnread) {
    const std::string afterHeader = Header().substr(Header().find('\n') + 1);
    const std::pair<const char*, std::string> cases[] = {
        {"garbage", "\x7f\x45\x4c\x46 not a journal at all\n\n"},
        {"a first line that only begins as the header's, cut short", "tarsenia-update journal 10"},
        {"the header's first line and more, cut short", "tarsenia-update journal 1\r more"},
        {"another header", "tarsenia-update journal 2\n" + afterHeader + kSteps},
        {"another target", "tarsenia-update journal 1\ntarget game.exe\n" + FingerprintLine("before", oldExe) +
                               FingerprintLine("after", newExe) + kSteps},
        {"another package's fingerprints", "tarsenia-update journal 1\ntarget tarsenia.exe\n" +
                                               FingerprintLine("before", newExe) + FingerprintLine("after", oldExe) +
                                               kSteps},
        {"an unknown step", Header() + kSteps + "erase DB\\units.db\n"},
        {"a path the package does not have", Header() + kSteps + "add DB\\other.db\n"},
        {"a path through a folder of its own", Header() + "replace x\\victim.txt\n"},
        {"a package path with another step", Header() + "add tarsenia.exe\n"},
        {"a temporary of a file the package does not have", Header() + "temporary DB\\world.tdb\n"},
        {"a step that climbs out", Header() + "add ..\\other\\game.exe\n"},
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
             FingerprintLine("after", newExe) + kSteps},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        PlantInterruptedUpdate();
        InstallOldGame();
        WriteJournal(text);
        EXPECT_EQ(Recover(), kRecoveredSetAside);
        Tree expected = OldGame();
        expected["DB/spells.db"] = kNewSpells;  // the package's own file: the update installs it again
        expected["copy.dat"] = installed[0].contents;
        expected["move.dat"] = installed[1].contents;
        expected[kUntrustedJournalName] = BytesOf(text);
        const Tree after = ReadTree(game);
        EXPECT_EQ(after, expected) << TreeDifferences(after, expected);
    }
}

TEST_F(JournalTest, AJournalThatIsALinkIsRemovedAsItself) {
    InstallOldGame();
    const fs::path outside = MakeTemporaryDirectory("tarsenia-outside");
    WriteText(outside / "notes.txt", Header() + "add DB\\spells.db\n");
    fs::create_symlink(outside / "notes.txt", game / kJournalName);
    EXPECT_EQ(Recover(), kRecoveredSetAside);
    EXPECT_EQ(ReadText(outside / "notes.txt"), Header() + "add DB\\spells.db\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(game / kJournalName)));
    EXPECT_EQ(ReadBytes(game / "DB" / "spells.db"), kNewSpells);  // the link said so; nobody listened
    RemoveTree(outside);
}

TEST_F(JournalTest, AFolderWhereTheJournalGoesIsNotSettled) {
    InstallOldGame();
    fs::create_directories(game / kJournalName);
    const Tree before = ReadTree(game);
    EXPECT_EQ(Recover(), kRecoveryFailed);
    EXPECT_EQ(ReadTree(game), before);
}

TEST_F(JournalTest, AKeptFileThatCannotGoBackLeavesTheJournalForALaterRun) {
    InstallOldGame();
    WriteJournal(Header() + kSteps);
    gPlatform.refuseMove = [](const std::string& source, const std::string&) {
        return source == "DB\\units.db.update-old";
    };
    EXPECT_EQ(Recover(), kRecoveryFailed);
    EXPECT_TRUE(fs::exists(game / kJournalName));
    EXPECT_EQ(ReadBytes(game / "DB" / "units.db.update-old"), kOldUnits);

    gPlatform.refuseMove = nullptr;  // the other program has let go
    EXPECT_EQ(Recover(), kRecoveredRollBack);
    EXPECT_EQ(ReadBytes(game / "DB" / "units.db"), kOldUnits);
    EXPECT_FALSE(fs::exists(game / kJournalName));
}

TEST_F(JournalTest, TheRunningUpdatesJournalListsEachStepBeforeItIsTaken) {
    ASSERT_TRUE(OpenJournal(gWorker.paths));
    ASSERT_TRUE(NoteStep(kStepReplace, "DB\\units.db"));
    ASSERT_TRUE(NoteStep(kStepAdd, "DB\\spells.db"));
    // Read while it is still open: each line is on the disk already.
    EXPECT_EQ(ReadText(game / kJournalName), Header() + "replace DB\\units.db\nadd DB\\spells.db\n");
}

TEST_F(JournalTest, AStepALaterRunWouldNotTrustIsNotTaken) {
    ASSERT_TRUE(OpenJournal(gWorker.paths));
    EXPECT_FALSE(NoteStep(kStepAdd, "DB\\other.db"));      // not the package's
    EXPECT_FALSE(NoteStep(kStepAdd, "tarsenia.exe"));      // the package's, but never added
    EXPECT_FALSE(NoteStep(kStepAdd, "..\\tarsenia.exe"));  // outside the game
    EXPECT_TRUE(NoteStep(kStepTemporary, "tarsenia.exe"));
    LeaveJournal();
    EXPECT_EQ(ReadText(game / kJournalName), Header() + "temporary tarsenia.exe\n");
}
