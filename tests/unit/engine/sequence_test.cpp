// The whole update as the worker runs it, against a real game directory: what it shows,
// and what it leaves on disk when it succeeds, when it refuses, when something fails on
// the way, and when the process dies at any step and the update is run again.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "delta.h"
#include "game_fixture.h"
#include "journal.h"
#include "native_files.h"
#include "record_writer.h"
#include "update_worker.h"

namespace fs = std::filesystem;

namespace {

const char kFileBox[] = "Ошибка: Ошибка целостности файла.";
const char kGameBox[] = "Ошибка: Ошибка целостности игры.";
const char kVersionBox[] = "Предупреждение: Версия исправления не совместима с данной версией игры.";
const char kRestoring[] = "Восстановление из резервной копии: tarsenia.exe";
const char kRestored[] = "Восстановление завершено.";

class UpdateSequenceTest : public GameTest {
public:
    void SetUp() override {
        GameTest::SetUp();
        InstallOldGame();
        // units.db is replaced (the installed game has an older one), the others are new.
        WriteBytes(game / "DB" / "units.db", oldUnits);
        MakePackage({{125, "DB", "units.db", SeededBytes(3000, 21)},
                     {126, "DB", "spells.db", SeededBytes(140000, 22)},
                     {127, "DB\\monarchs", "king.dat", SeededBytes(900, 23)},
                     {138, "DB\\monarchs", "queen.dat", SeededBytes(1200, 24)}});
        before = ReadTree(game);
    }

    // Runs the worker; true when it reached its own end, false after a fatal stop.
    bool Run() {
        try {
            EXPECT_EQ(UpdateWorker(nullptr), 0u);
            return true;
        } catch (const ProcessEnded&) {
            std::free(gWorker.transferBuffer);  // the process would have ended with them
            gWorker.transferBuffer = nullptr;
            ReleasePackagePaths(&gWorker.paths);
            return false;
        }
    }

    fs::path PathOf(const PackageFile& file) const {
        std::string directory = file.directory;
        std::replace(directory.begin(), directory.end(), '\\', '/');
        return game / directory / file.name;
    }

    std::string RelativePathOf(const PackageFile& file) const {
        return PathOf(file).lexically_relative(game).generic_string();
    }

    // The game as the update must leave it: every installed file new, the delta streams gone,
    // the backup of the old executable, and nothing else.
    Tree Updated() const {
        Tree tree = before;
        for (const PackageFile& file : installed) {
            if (file.name != kLiteralStreamName && file.name != kMoveStreamName)
                tree[RelativePathOf(file)] = file.contents;
        }
        tree["tarsenia.exe"] = newExe;
        tree["OldVersion/tarsenia.exe"] = oldExe;
        return tree;
    }

    // The game as it was, with the backup the run made.
    Tree RestoredWithBackup() const {
        Tree tree = before;
        tree["OldVersion/tarsenia.exe"] = oldExe;
        return tree;
    }

    void ExpectFinished() const {
        const std::vector<std::string>& calls = gPlatform.calls;
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[calls.size() - 3], "range 1");
        EXPECT_EQ(calls[calls.size() - 2], "pos 1");
        EXPECT_EQ(calls.back(), "finish");
        EXPECT_EQ(gWorker.transferBuffer, nullptr);
    }

    std::vector<std::string> LastStatuses(size_t count) const {
        const std::vector<std::string> statuses = gPlatform.Only("status");
        return std::vector<std::string>(statuses.end() - static_cast<long>(std::min(count, statuses.size())),
                                        statuses.end());
    }

    // A fresh process for the same game: the worker's state and the platform's calls and
    // faults start anew; the program's records stay.
    void NewProcess() {
        auto records = gPlatform.records;
        gPlatform = RecordingPlatform{};
        gPlatform.records = records;
        LeaveJournal();
        ReleasePackagePaths(&gWorker.paths);
        gWorker = WorkerState{};
        gWorker.package = &package;
        ASSERT_TRUE(NativeOpenGameFolder(game.string()));
    }

    const Bytes oldUnits = SeededBytes(2000, 20);
    Tree before;  // the game as installed, before any run
};

}  // namespace

TEST_F(UpdateSequenceTest, SuccessInstallsEverythingAndOpensTheReadme) {
    ASSERT_TRUE(Run());
    const Tree after = ReadTree(game);
    EXPECT_EQ(after, Updated()) << TreeDifferences(after, Updated());  // no temporary, kept file or journal left
    EXPECT_TRUE(gPlatform.Only("box").empty());

    // The check's line comes first, and again for the target's row.
    std::vector<std::string> statuses = {"Проверка текущей версии игры", "Проверка текущей версии игры",
                                         "Создание резервной копии: tarsenia.exe"};
    for (const PackageFile& file : installed) statuses.push_back("Модификация: " + file.name);
    statuses.push_back("Распаковка...");
    statuses.push_back("Установка завершена.");
    EXPECT_EQ(gPlatform.Only("status"), statuses);
    EXPECT_EQ(gPlatform.Only("notepad"), std::vector<std::string>{"ReadMe.txt"});
    const std::vector<std::string> deletes = gPlatform.Only("remove");
    ASSERT_GE(deletes.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(deletes.begin(), deletes.begin() + 2),
              (std::vector<std::string>{kMoveStreamName, kLiteralStreamName}));
    ExpectFinished();
    EXPECT_EQ(fs::current_path(), game);
}

TEST_F(UpdateSequenceTest, SuccessWithoutReadmeStartsNoNotepad) {
    MakePackage({}, /*withReadme=*/false);
    ASSERT_TRUE(Run());
    EXPECT_EQ(LastStatuses(1), std::vector<std::string>{"Установка завершена."});
    EXPECT_TRUE(gPlatform.Only("notepad").empty());
    ExpectFinished();
}

TEST_F(UpdateSequenceTest, ReadOnlyExecutableIsReplaced) {
    fs::permissions(game / "tarsenia.exe", fs::perms::owner_read | fs::perms::group_read);
    ASSERT_TRUE(Run());
    EXPECT_EQ(ReadBytes(game / "tarsenia.exe"), newExe);
    EXPECT_TRUE(gPlatform.Only("box").empty());
}

// A fatal stop at the start: the installed game is wrong or cannot be backed up. Each
// shows its one box and ends the process before anything of the game changes.
struct StartStopCase {
    const char* name;
    void (*prepare)(GameTest& test);
    const char* box;
};

class StartStopTest : public UpdateSequenceTest, public testing::WithParamInterface<StartStopCase> {};

const StartStopCase kStartStops[] = {
    {"another_version_installed", [](GameTest& t) { WriteBytes(t.game / "tarsenia.exe", t.newExe); }, kVersionBox},
    {"two_bytes_swapped_same_byte_sum",  // the byte sum cannot see it, the CRC-32 does
     [](GameTest& t) {
         Bytes swapped = t.oldExe;
         std::swap(swapped[69999], swapped[70500]);
         WriteBytes(t.game / "tarsenia.exe", swapped);
     },
     kVersionBox},
    {"one_byte_up_one_down_same_byte_sum",
     [](GameTest& t) {
         Bytes changed = t.oldExe;
         ++changed[1000];
         --changed[2000];
         WriteBytes(t.game / "tarsenia.exe", changed);
     },
     kVersionBox},
    {"executable_missing", [](GameTest& t) { fs::remove(t.game / "tarsenia.exe"); }, kGameBox},
    {"executable_missing_with_a_whole_backup",  // nothing to keep, nothing put back: stop A
     [](GameTest& t) {
         WriteBytes(t.game / "OldVersion" / "tarsenia.exe", t.oldExe);
         fs::remove(t.game / "tarsenia.exe");
     },
     kGameBox},
    {"executable_is_a_link_to_the_version_before",  // read through nothing: stop A
     [](GameTest& t) {
         fs::rename(t.game / "tarsenia.exe", t.game / "OldVersion" / "elsewhere.exe");
         fs::create_symlink(t.game / "OldVersion" / "elsewhere.exe", t.game / "tarsenia.exe");
     },
     kGameBox},
    {"players_own_build_beside_another_kept_one",  // neither may be lost: stop B
     [](GameTest& t) {
         WriteBytes(t.game / "OldVersion" / "tarsenia.exe", t.oldExe);
         WriteBytes(t.game / "OldVersion" / "tarsenia.exe.unknown", SeededBytes(900, 41));
         WriteBytes(t.game / "tarsenia.exe", SeededBytes(1000, 42));
     },
     kVersionBox},
    {"a_path_that_would_not_fit", [](GameTest&) { gPlatform.pathLimit = 30; }, kGameBox},
    {"no_other_updater_can_be_told_apart", [](GameTest&) { gPlatform.holdGame = [](bool) { return false; }; },
     kGameBox},
    {"executable_is_a_directory",
     [](GameTest& t) {
         fs::remove(t.game / "tarsenia.exe");
         fs::create_directories(t.game / "tarsenia.exe");
     },
     kGameBox},
    {"backup_directory_missing", [](GameTest& t) { fs::remove_all(t.game / "OldVersion"); }, kGameBox},
    {"backup_directory_is_a_file",
     [](GameTest& t) {
         fs::remove_all(t.game / "OldVersion");
         WriteBytes(t.game / "OldVersion", BytesOf("not a directory"));
     },
     kGameBox},
    {"backup_directory_leads_back_to_the_game",
     [](GameTest& t) {
         fs::remove_all(t.game / "OldVersion");
         fs::create_directory_symlink(t.game, t.game / "OldVersion");
     },
     kGameBox},
    {"backup_destination_cannot_be_opened",
     [](GameTest& t) { fs::create_directories(t.game / "OldVersion" / "tarsenia.exe.update-new"); }, kGameBox},
    {"disk_full_at_the_backup",
     [](GameTest&) {
         gPlatform.diskFullAt = [](const std::string& path) { return path == "tarsenia.exe.update-new"; };
     },
     kGameBox},
    {"backup_differs_from_the_original",  // what reached the disk is not what was written
     [](GameTest&) {
         gPlatform.onCommit = [](FILE* file) {
             const fs::path written = fs::read_symlink("/proc/self/fd/" + std::to_string(fileno(file)));
             if (written.parent_path().filename() == "OldVersion") WriteBytes(written, Bytes{1});
         };
     },
     kGameBox},
    {"journal_cannot_be_committed_to_the_disk", [](GameTest&) { gPlatform.refuseCommit = true; }, kGameBox},
};

TEST_P(StartStopTest, TouchesNothingOfTheGame) {
    const Bytes earlierBackup = SeededBytes(77, 31);  // a file an earlier run left in the backup directory
    if (fs::is_directory(game / "OldVersion")) WriteBytes(game / "OldVersion" / "old.txt", earlierBackup);
    GetParam().prepare(*this);
    const Tree prepared = ReadTree(game);

    EXPECT_FALSE(Run());
    EXPECT_EQ(gPlatform.Only("box"), std::vector<std::string>{GetParam().box});
    EXPECT_EQ(gPlatform.calls.back(), "exit");
    EXPECT_TRUE(gPlatform.Only("finish").empty());
    const Tree after = ReadTree(game);
    EXPECT_EQ(after, prepared) << TreeDifferences(after, prepared);
    EXPECT_EQ(fs::current_path(), game);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartStopTest, testing::ValuesIn(kStartStops),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateSequenceTest, AlreadyUpdatedGameKeepsAnEarlierBackup) {
    WriteBytes(game / "tarsenia.exe", newExe);
    WriteBytes(game / "OldVersion" / "tarsenia.exe", oldExe);
    EXPECT_FALSE(Run());
    EXPECT_EQ(gPlatform.Only("box"), std::vector<std::string>{kVersionBox});
    EXPECT_EQ(ReadBytes(game / "OldVersion" / "tarsenia.exe"), oldExe);
    EXPECT_EQ(ReadBytes(game / "tarsenia.exe"), newExe);
}

// A failure on the way puts back every file the update replaced and removes every file it
// added, so the restore's last line is true.
struct FailureCase {
    const char* name;
    void (*prepare)(UpdateSequenceTest& test);
    const char* statusAtBox;  // the status line while the failure's box is up
};

class FailureTest : public UpdateSequenceTest, public testing::WithParamInterface<FailureCase> {};

const FailureCase kFailures[] = {
    {"a_directory_where_a_record_goes",  // index 4, after the replaced units.db
     [](UpdateSequenceTest& t) { fs::create_directories(t.game / "DB" / "spells.db"); }, "Модификация: spells.db"},
    {"a_full_disk_at_a_new_record",
     [](UpdateSequenceTest&) {
         gPlatform.diskFullAt = [](const std::string& path) { return path == "queen.dat.update-new"; };
     },
     "Модификация: queen.dat"},
    {"a_full_disk_at_a_replaced_record",
     [](UpdateSequenceTest&) {
         gPlatform.diskFullAt = [](const std::string& path) { return path == "units.db.update-new"; };
     },
     "Модификация: units.db"},
    {"a_replaced_record_that_cannot_be_moved_aside",  // another program holds it
     [](UpdateSequenceTest&) {
         gPlatform.refuseMove = [](const std::string& source, const std::string&) { return source == "units.db"; };
     },
     "Модификация: units.db"},
    {"a_record_that_cannot_be_moved_into_place",
     [](UpdateSequenceTest&) {
         gPlatform.refusePlace = [](const std::string& destination) { return destination == "king.dat"; };
     },
     "Модификация: king.dat"},
    {"a_full_disk_at_the_rebuild",
     [](UpdateSequenceTest&) {
         gPlatform.diskFullAt = [](const std::string& path) {
             return path == "tarsenia.exe.update-new" && fs::current_path().filename() != "OldVersion";
         };
     },
     "Распаковка..."},
    {"a_destination_folder_that_is_a_link",  // treated like a missing folder: nothing written through it
     [](UpdateSequenceTest& t) {
         fs::rename(t.game / "DB" / "monarchs", t.game / "monarchs-elsewhere");
         fs::create_directory_symlink(t.game / "monarchs-elsewhere", t.game / "DB" / "monarchs");
     },
     "Модификация: king.dat"},
    {"a_spoilt_literal_stream",  // the rebuild runs, its result is not the new version
     [](UpdateSequenceTest& t) {
         PackageFile& literals = t.installed[0];
         ASSERT_FALSE(literals.contents.empty());
         literals.contents[literals.contents.size() / 2] ^= 0x20;
         t.SetRecord(literals.id, PackRecord(literals.name, literals.contents), literals.contents);
     },
     "Распаковка..."},
    {"an_executable_that_cannot_be_replaced",  // the game is running
     [](UpdateSequenceTest&) {
         gPlatform.refusePlace = [](const std::string& destination) {
             const bool inBackup =
                 fs::current_path().filename() == "OldVersion";  // the backup's own place goes through
             return !inBackup && destination == "tarsenia.exe";
         };
     },
     "Распаковка..."},
};

TEST_P(FailureTest, PutsTheGameBackAsItWas) {
    GetParam().prepare(*this);
    const Tree prepared = ReadTree(game);
    std::string statusAtBox;
    gPlatform.onError = [&](const std::string&) {
        const std::vector<std::string> statuses = gPlatform.Only("status");
        statusAtBox = statuses.empty() ? "" : statuses.back();
    };
    ASSERT_TRUE(Run());
    EXPECT_EQ(gPlatform.Only("box"), std::vector<std::string>{kFileBox});
    EXPECT_EQ(statusAtBox, GetParam().statusAtBox);
    EXPECT_EQ(LastStatuses(2), (std::vector<std::string>{kRestoring, kRestored}));
    EXPECT_TRUE(gPlatform.Only("notepad").empty());
    ExpectFinished();

    Tree expected = prepared;
    expected["OldVersion/tarsenia.exe"] = oldExe;
    const Tree after = ReadTree(game);
    EXPECT_EQ(after, expected) << TreeDifferences(after, expected);
    EXPECT_EQ(fs::current_path(), game);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureTest, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateSequenceTest, BackupGoneBeforeTheRestoreEndsTheProcessAfterTwoBoxesWithTheGameWhole) {
    fs::create_directories(game / "DB" / "spells.db");
    gPlatform.onError = [&](const std::string&) { fs::remove(game / "OldVersion" / "tarsenia.exe"); };
    EXPECT_FALSE(Run());
    EXPECT_EQ(gPlatform.Only("box"), (std::vector<std::string>{kFileBox, kGameBox}));
    EXPECT_EQ(gPlatform.calls.back(), "exit");
    EXPECT_TRUE(gPlatform.Only("finish").empty());
    // The records were put back before the backup was needed: the game is its old version.
    Tree expected = before;
    expected["DB/spells.db"] = BytesOf("dir");
    const Tree after = ReadTree(game);
    EXPECT_EQ(after, expected) << TreeDifferences(after, expected);
}

TEST_F(UpdateSequenceTest, RestoreThatCannotWriteTheExecutableKeepsTheBackup) {
    fs::create_directories(game / "DB" / "spells.db");
    gPlatform.onError = [&](const std::string& text) {
        if (text != "Ошибка целостности файла.") return;
        fs::remove(game / "tarsenia.exe");
        fs::create_directories(game / "tarsenia.exe");  // the executable cannot be written
    };
    EXPECT_FALSE(Run());
    EXPECT_EQ(gPlatform.Only("box"), (std::vector<std::string>{kFileBox, kGameBox}));
    EXPECT_EQ(ReadBytes(game / "OldVersion" / "tarsenia.exe"), oldExe);
}

TEST_F(UpdateSequenceTest, RestoreNeverOpensTheBackupForWriting) {
    // Coming back from "OldVersion" fails: the copy back must not run inside it.
    fs::create_directories(game / "DB" / "spells.db");
    bool restoring = false;
    gPlatform.onError = [&](const std::string&) { restoring = true; };
    gPlatform.refuseDirectory = [&](const std::string& path) { return restoring && path == ".."; };
    EXPECT_FALSE(Run());
    EXPECT_EQ(gPlatform.Only("box"), (std::vector<std::string>{kFileBox, kGameBox}));
    EXPECT_EQ(ReadBytes(game / "OldVersion" / "tarsenia.exe"), oldExe);
}

// An executable that is neither version (half written by an earlier updater, or the
// player's own build), with a whole backup: kept where the player finds it, put back from
// the backup, then updated as usual.
TEST_F(UpdateSequenceTest, UnknownExecutableIsKeptThenPutBackFromTheBackupThenUpdated) {
    const Bytes unknown(oldExe.begin(), oldExe.begin() + 4096);
    WriteBytes(game / "OldVersion" / "tarsenia.exe", oldExe);
    WriteBytes(game / "tarsenia.exe", unknown);
    ASSERT_TRUE(Run());
    const std::vector<std::string> statuses = gPlatform.Only("status");
    ASSERT_GE(statuses.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + 5),
              (std::vector<std::string>{"Проверка текущей версии игры", "Проверка текущей версии игры", kRestoring,
                                        "Проверка текущей версии игры", "Создание резервной копии: tarsenia.exe"}));
    Tree expected = Updated();
    expected["OldVersion/tarsenia.exe.unknown"] = unknown;
    const Tree after = ReadTree(game);
    EXPECT_EQ(after, expected) << TreeDifferences(after, expected);
}

TEST_F(UpdateSequenceTest, HalfWrittenExecutableWithoutAWholeBackupIsRefused) {
    WriteBytes(game / "OldVersion" / "tarsenia.exe", Bytes(oldExe.begin(), oldExe.begin() + 100));
    WriteBytes(game / "tarsenia.exe", Bytes(oldExe.begin(), oldExe.begin() + 4096));
    const Tree prepared = ReadTree(game);
    EXPECT_FALSE(Run());
    EXPECT_EQ(gPlatform.Only("box"), std::vector<std::string>{kVersionBox});
    EXPECT_EQ(ReadTree(game), prepared);
}

// The process dies at every step in turn (before each action that changes a file or the
// current directory). Whatever it left, every file of the game is its old or its new
// version, and a second run of the update leaves exactly the updated game.
TEST_F(UpdateSequenceTest, KilledAtAnyStepEveryFileIsWholeAndARerunFinishes) {
    std::map<std::string, std::vector<Bytes>> allowed;  // path -> contents it may have after a kill
    for (const PackageFile& file : installed) {
        std::vector<Bytes>& versions = allowed[RelativePathOf(file)];
        versions.push_back(file.contents);
        if (before.count(RelativePathOf(file))) versions.push_back(before.at(RelativePathOf(file)));
    }
    allowed["tarsenia.exe"] = {oldExe, newExe};
    allowed["OldVersion/tarsenia.exe"] = {oldExe};

    int killed = 0;
    for (int step = 1;; ++step) {
        SCOPED_TRACE(testing::Message() << "killed at action " << step);
        RemoveTree(game);
        fs::create_directories(game);
        for (const auto& [path, bytes] : before) {
            if (bytes == BytesOf("dir"))
                fs::create_directories(game / path);
            else
                WriteBytes(game / path, bytes);
        }
        // The run, in a process of its own that dies at the chosen step.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            NewProcess();
            gPlatform.killAtAction = step;
            try {
                UpdateWorker(nullptr);
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 0) break;  // the run got past its last action
        ASSERT_EQ(WEXITSTATUS(status), kKilledExitCode) << "the run stopped otherwise";
        ++killed;

        const Tree left = ReadTree(game);
        for (const auto& [path, versions] : allowed) {
            const auto found = left.find(path);
            if (found == left.end()) continue;  // a new file not yet there, or a target moved aside
            EXPECT_NE(std::find(versions.begin(), versions.end(), found->second), versions.end())
                << path << " is neither its old nor its new version";
        }
        ASSERT_TRUE(left.count("tarsenia.exe")) << "the executable is gone";

        NewProcess();
        ASSERT_TRUE(Run());
        EXPECT_EQ(gPlatform.Only("box"), std::vector<std::string>{});
        const Tree after = ReadTree(game);
        ASSERT_EQ(after, Updated()) << TreeDifferences(after, Updated());
    }
    EXPECT_GT(killed, 40);  // the run has that many steps at least: backup, records, rebuild, cleanup
}

// A version with a folder the old one lacks and a file it no longer has: the folder is made
// before the records that go into it, the file is removed after them (shown like a record),
// and a failure on the way takes the folder away again and brings the file back.
TEST_F(UpdateSequenceTest, NewFoldersAndDroppedFiles) {
    const Bytes obsolete = SeededBytes(700, 51);
    WriteBytes(game / "DB" / "obsolete.tdb", obsolete);
    MakePackage({{125, "DB", "units.db", SeededBytes(3000, 21)},
                 {128, "Maps\\North", "north.map", SeededBytes(5000, 52)},
                 {129, "Maps", "index.map", SeededBytes(300, 53)}},
                true, {"Maps", "Maps\\North"}, {"DB\\obsolete.tdb"});
    before = ReadTree(game);

    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "failing at the rebuild" : "succeeding");
        NewProcess();
        if (fails)
            gPlatform.diskFullAt = [](const std::string& path) {
                return path == "tarsenia.exe.update-new" && fs::current_path().filename() != "OldVersion";
            };
        ASSERT_TRUE(Run());
        const std::vector<std::string> statuses = gPlatform.Only("status");
        const auto dropped = std::find(statuses.begin(), statuses.end(), "Модификация: obsolete.tdb");
        ASSERT_NE(dropped, statuses.end());
        EXPECT_EQ(*(dropped - 1), "Модификация: index.map");  // after the last record
        const std::vector<std::string> folders = gPlatform.Only("mkdir");
        EXPECT_EQ(folders, (std::vector<std::string>{"Maps", "Maps\\North"}));
        Tree expected = fails ? RestoredWithBackup() : Updated();
        if (!fails) {
            expected.erase("DB/obsolete.tdb");
            expected["Maps"] = expected["Maps/North"] = BytesOf("dir");
        }
        const Tree after = ReadTree(game);
        EXPECT_EQ(after, expected) << TreeDifferences(after, expected);
    }
}

// A second updater of the same game waits, with the first status line up, until the first
// has ended, and only then looks at the game.
TEST_F(UpdateSequenceTest, ASecondUpdaterWaitsForTheFirst) {
    gPlatform.holdGame = [](bool wait) { return wait; };
    ASSERT_TRUE(Run());
    const std::vector<std::string>& calls = gPlatform.calls;
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"status Проверка текущей версии игры", "hold", "hold wait"}));
    const Tree after = ReadTree(game);
    EXPECT_EQ(after, Updated()) << TreeDifferences(after, Updated());
}

// The record stage lists every record's step in the journal, on the disk, before the first
// record's file is made: one flush for the stage instead of one per record.
TEST_F(UpdateSequenceTest, TheRecordStageListsItsStepsBeforeItsFirstRecord) {
    std::string journalAtFirstRecord;
    gPlatform.diskFullAt = [&](const std::string& path) {
        if (path == "copy.dat.update-new") journalAtFirstRecord = ReadText(game / kJournalName);
        return false;
    };
    ASSERT_TRUE(Run());
    std::string listed;
    for (const PackageFile& file : installed) {
        const bool replaced = before.count(RelativePathOf(file)) > 0;
        std::string path = RelativePathOf(file);
        std::replace(path.begin(), path.end(), '/', '\\');
        listed += std::string(replaced ? "replace " : "add ") + path + "\n";
    }
    EXPECT_TRUE(journalAtFirstRecord.ends_with(listed)) << journalAtFirstRecord;
}
