// The whole update as the worker runs it, against a real game directory.
#include <gtest/gtest.h>

#include "game_fixture.h"
#include "update_worker.h"

namespace fs = std::filesystem;

namespace {

const char kFileBox[] = "Ошибка: Ошибка целостности файла.";
const char kGameBox[] = "Ошибка: Ошибка целостности игры.";
const char kVersionBox[] = "Предупреждение: Версия исправления не совместима с данной версией игры.";

class UpdateSequenceTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        InstallOldGame();
        MakePackage({{125, "DB", "units.db", SeededBytes(3000, 21)},
                     {126, "DB", "spells.db", SeededBytes(140000, 22)},
                     {127, "DB\\monarchs", "king.dat", SeededBytes(900, 23)},
                     {138, "DB\\monarchs", "queen.dat", SeededBytes(1200, 24)}});
    }

    // Runs the worker; true when it reached its own end, false after a fatal stop.
    bool Run() {
        try {
            EXPECT_EQ(UpdateWorker(nullptr), 0u);
            return true;
        } catch (const ProcessEnded&) {
            std::free(gWorker.transferBuffer);  // the process would have ended with it
            gWorker.transferBuffer = nullptr;
            return false;
        }
    }

    fs::path PathOf(const PackageFile& file) const {
        fs::path path = game;
        if (file.directory == "DB") path /= "DB";
        if (file.directory == "DB\\monarchs") path = path / "DB" / "monarchs";
        return path / file.name;
    }

    void ExpectFinished() const {
        const std::vector<std::string>& calls = gPlatform.calls;
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[calls.size() - 3], "range 1");
        EXPECT_EQ(calls[calls.size() - 2], "pos 1");
        EXPECT_EQ(calls.back(), "finish");
        EXPECT_EQ(gWorker.transferBuffer, nullptr);
    }

    // The statuses of a restore at the end of a run.
    static std::vector<std::string> RestoreTail() {
        return {"Восстановление из резервной копии: tarsenia.exe", "Восстановление завершено."};
    }

    std::vector<std::string> LastStatuses(size_t count) const {
        const std::vector<std::string> statuses = gPlatform.Only("status");
        return std::vector<std::string>(statuses.end() - static_cast<long>(std::min(count, statuses.size())),
                                        statuses.end());
    }
};

}  // namespace

TEST_F(UpdateSequenceTest, SuccessInstallsEverythingAndOpensTheReadme) {
    ASSERT_TRUE(Run());
    EXPECT_EQ(ReadBytes(game / "tarsenia.exe"), newExe);
    EXPECT_EQ(ReadBytes(game / "OldVersion" / "tarsenia.exe"), oldExe);
    for (size_t i = 2; i < installed.size(); ++i) EXPECT_EQ(ReadBytes(PathOf(installed[i])), installed[i].contents);
    EXPECT_FALSE(fs::exists(game / "copy.dat"));
    EXPECT_FALSE(fs::exists(game / "move.dat"));
    EXPECT_TRUE(gPlatform.Only("box").empty());

    std::vector<std::string> statuses = {"Проверка текущей версии игры", "Создание резервной копии: tarsenia.exe"};
    for (const PackageFile& file : installed) statuses.push_back("Модификация: " + file.name);
    statuses.push_back("Распаковка...");
    statuses.push_back("Установка завершена.");
    EXPECT_EQ(gPlatform.Only("status"), statuses);
    EXPECT_EQ(gPlatform.Only("notepad"), std::vector<std::string>{"ReadMe.txt"});
    EXPECT_EQ(gPlatform.Only("delete"), (std::vector<std::string>{"move.dat", "copy.dat"}));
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
    {"executable_missing", [](GameTest& t) { fs::remove(t.game / "tarsenia.exe"); }, kGameBox},
    {"backup_directory_missing", [](GameTest& t) { fs::remove_all(t.game / "OldVersion"); }, kGameBox},
    {"backup_destination_cannot_be_opened",
     [](GameTest& t) { fs::create_directories(t.game / "OldVersion" / "tarsenia.exe"); }, kGameBox},
    {"backup_differs_from_the_original",
     [](GameTest& t) {
         // The second entry into the backup directory is the backup's check: the copy just
         // made is damaged before it.
         gPlatform.onEnterDirectory = [backup = t.game / "OldVersion" / "tarsenia.exe",
                                       entered = 0](const std::string& path) mutable {
             if (path == "OldVersion" && ++entered == 2) WriteBytes(backup, Bytes{1});
         };
     },
     kGameBox},
};

TEST_P(StartStopTest, TouchesNothingOfTheGame) {
    const Bytes earlierBackup = SeededBytes(77, 31);  // a file an earlier run left in the backup directory
    WriteBytes(game / "OldVersion" / "old.txt", earlierBackup);
    GetParam().prepare(*this);
    const Bytes exeBefore = fs::exists(game / "tarsenia.exe") ? ReadBytes(game / "tarsenia.exe") : Bytes{};

    EXPECT_FALSE(Run());
    EXPECT_EQ(gPlatform.Only("box"), std::vector<std::string>{GetParam().box});
    EXPECT_EQ(gPlatform.calls.back(), "exit");
    EXPECT_TRUE(gPlatform.Only("finish").empty());
    if (!exeBefore.empty()) {
        EXPECT_EQ(ReadBytes(game / "tarsenia.exe"), exeBefore);
    }
    if (fs::is_directory(game / "OldVersion")) {
        EXPECT_EQ(ReadBytes(game / "OldVersion" / "old.txt"), earlierBackup);
    }
    for (const PackageFile& file : installed) EXPECT_FALSE(fs::exists(PathOf(file))) << file.name;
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

TEST_F(UpdateSequenceTest, FailedRecordRestoresTheExecutableAndKeepsEarlierRecords) {
    // Index 4 ("spells.db") cannot be written: a directory stands where it goes.
    fs::create_directories(game / "DB" / "spells.db");
    ASSERT_TRUE(Run());
    EXPECT_EQ(gPlatform.Only("box"), std::vector<std::string>{kFileBox});
    EXPECT_EQ(ReadBytes(game / "tarsenia.exe"), oldExe);
    EXPECT_EQ(ReadBytes(game / "OldVersion" / "tarsenia.exe"), oldExe);
    // Indices 0..3 stay installed (the delta streams among them), later ones untouched.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ReadBytes(PathOf(installed[i])), installed[i].contents) << i;
    EXPECT_FALSE(fs::exists(game / "DB" / "monarchs" / "king.dat"));
    EXPECT_TRUE(gPlatform.Only("delete").empty());
    EXPECT_EQ(LastStatuses(2), RestoreTail());
    EXPECT_TRUE(gPlatform.Only("notepad").empty());
    ExpectFinished();
}

TEST_F(UpdateSequenceTest, FailedVerificationRestoresTheExecutable) {
    // Two bytes swapped, one the delta copies and one it replaces: the same weak checksum
    // before, the wrong result after.
    ASSERT_NE(oldExe[69999], oldExe[70500]);
    std::swap(oldExe[69999], oldExe[70500]);
    InstallOldGame();
    ASSERT_TRUE(Run());
    EXPECT_EQ(gPlatform.Only("box"), std::vector<std::string>{kFileBox});
    EXPECT_EQ(ReadBytes(game / "tarsenia.exe"), oldExe);
    for (size_t i = 2; i < installed.size(); ++i) EXPECT_TRUE(fs::exists(PathOf(installed[i]))) << i;
    EXPECT_FALSE(fs::exists(game / "copy.dat"));
    EXPECT_FALSE(fs::exists(game / "move.dat"));
    EXPECT_EQ(LastStatuses(2), RestoreTail());
    ExpectFinished();
}

TEST_F(UpdateSequenceTest, BackupGoneBeforeTheRestoreEndsTheProcessAfterTwoBoxes) {
    fs::create_directories(game / "DB" / "spells.db");
    gPlatform.onError = [&](const std::string&) { fs::remove(game / "OldVersion" / "tarsenia.exe"); };
    EXPECT_FALSE(Run());
    EXPECT_EQ(gPlatform.Only("box"), (std::vector<std::string>{kFileBox, kGameBox}));
    EXPECT_EQ(gPlatform.calls.back(), "exit");
    EXPECT_TRUE(gPlatform.Only("finish").empty());
}

TEST_F(UpdateSequenceTest, RestoreThatCannotWriteTheExecutableKeepsTheBackup) {
    fs::create_directories(game / "DB" / "spells.db");
    gPlatform.onError = [&](const std::string& text) {
        if (text != "Ошибка целостности файла.") return;
        fs::remove(game / "tarsenia.exe");
        fs::create_directories(game / "tarsenia.exe");  // the executable cannot be opened for writing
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
