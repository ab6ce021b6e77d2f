// Installing one embedded record: where it goes, what the dialog shows, and every way a
// record can be bad.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include "game_fixture.h"
#include "install_record.h"
#include "journal.h"
#include "record_writer.h"
#include "update_worker.h"

namespace fs = std::filesystem;

namespace {

void AppendU32(Bytes& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

Bytes Deflate(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
    packed.resize(size);
    return packed;
}

// A record put together by hand: size field, name bytes (NUL added unless `terminate` is
// false), the given chunks and a terminator.
Bytes HandRecord(const std::string& name, const std::vector<Bytes>& chunks, bool terminate = true,
                 bool terminator = true) {
    Bytes record(4, 0);
    for (char c : name) record.push_back(static_cast<uint8_t>(c));
    if (terminate) record.push_back(0);
    for (const Bytes& chunk : chunks) {
        AppendU32(record, static_cast<uint32_t>(chunk.size()));
        record.insert(record.end(), chunk.begin(), chunk.end());
    }
    if (terminator) AppendU32(record, 0);
    const uint32_t total = static_cast<uint32_t>(record.size());
    for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(total >> (8 * i));
    return record;
}

const char kFileBox[] = "box Ошибка: Ошибка целостности файла.";

class InstallRecordTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        gWorker.transferBuffer = buffer;
        MakePackage(
            {{125, "DB", "units.db", SeededBytes(5000, 5)}, {127, "DB\\monarchs", "king.dat", SeededBytes(70000, 6)}});
    }
    // The record at `index`, installed as the worker installs it: with the journal open and
    // the package's paths taken from the records as the test left them. Only the record's
    // own calls are kept.
    bool Install(size_t index) {
        fs::remove(game / kJournalName);
        EXPECT_TRUE(BeginRun());
        gPlatform.calls.clear();
        return InstallRecord(index);
    }
    // Index of the entry with `id` in the package's list.
    size_t IndexOf(uint32_t id) const {
        for (size_t i = 0; i < installed.size(); ++i)
            if (installed[i].id == id) return i;
        return SIZE_MAX;
    }
    uint8_t buffer[65536];
};

}  // namespace

// Each directory is entered with one call and left with one ".." per part.
TEST_F(InstallRecordTest, DestinationDirectoryIsEnteredOnceAndLeftPartByPart) {
    struct Case {
        uint32_t id;
        std::vector<std::string> calls;
        fs::path file;
    };
    const Case cases[] = {
        {102, {}, "copy.dat"},
        {125, {"DB", ".."}, fs::path("DB") / "units.db"},
        {127, {"DB\\monarchs", "..", ".."}, fs::path("DB") / "monarchs" / "king.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        gPlatform.calls.clear();
        const size_t index = IndexOf(c.id);
        ASSERT_TRUE(Install(index));
        EXPECT_EQ(gPlatform.Only("cd"), c.calls);
        EXPECT_EQ(ReadBytes(game / c.file), installed[index].contents);
        EXPECT_EQ(fs::current_path(), game);
    }
}

// Status before range; positions count packed record bytes, the last one twice.
TEST_F(InstallRecordTest, ProgressCountsPackedBytesChunkByChunk) {
    ASSERT_TRUE(Install(IndexOf(127)));
    const Bytes& record = gPlatform.records[127];
    EXPECT_EQ(gPlatform.calls.front(), "status Модификация: king.dat");
    EXPECT_EQ(gPlatform.calls[1], "range " + std::to_string(record.size() >> 10));
    const std::vector<std::string> positions = gPlatform.Only("pos");
    ASSERT_EQ(positions.size(), 3u);  // two chunks and the terminator
    EXPECT_EQ(positions[1], std::to_string((record.size() - 4) / 1024));
    EXPECT_EQ(positions[2], positions[1]);
}

TEST_F(InstallRecordTest, AbsentRecordIsPassedOverSilently) {
    gPlatform.records.erase(125);
    EXPECT_TRUE(Install(IndexOf(125)));
    EXPECT_TRUE(gPlatform.calls.empty());
    EXPECT_FALSE(fs::exists(game / "DB" / "units.db"));
}

TEST_F(InstallRecordTest, SmallRecordShowsEmptyRangeAndEmptyFileIsTruncated) {
    WriteBytes(game / "DB" / "units.db", SeededBytes(3000, 9));
    SetRecord(125, PackRecord("units.db", {}), {});
    ASSERT_TRUE(Install(IndexOf(125)));
    EXPECT_EQ(fs::file_size(game / "DB" / "units.db"), 0u);
    EXPECT_EQ(gPlatform.Only("range"), std::vector<std::string>{"0"});
    EXPECT_EQ(gPlatform.Only("pos"), std::vector<std::string>{"0"});
}

TEST_F(InstallRecordTest, ReadOnlyDestinationIsReplacedAndKeptAsItWas) {
    const fs::path target = game / "DB" / "units.db";
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read;
    WriteBytes(target, Bytes(10, 1));
    fs::permissions(target, readOnly);
    ASSERT_TRUE(Install(IndexOf(125)));
    EXPECT_EQ(ReadBytes(target), installed[IndexOf(125)].contents);
    // The old file waits beside it for the end of the update, its attributes untouched.
    EXPECT_EQ(ReadBytes(game / "DB" / "units.db.update-old"), Bytes(10, 1));
    EXPECT_EQ(fs::status(game / "DB" / "units.db.update-old").permissions() & fs::perms::all, readOnly);
}

// The range comes from the size field: from 64 MiB on in larger steps, as for a copy.
TEST_F(InstallRecordTest, SizeFieldOf64MiBOrMoreGetsARangeTheBarCanHold) {
    Bytes record = gPlatform.records[125];
    const uint32_t claimed = 100u << 20;
    for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(claimed >> (8 * i));
    gPlatform.records[125] = record;
    ASSERT_TRUE(Install(IndexOf(125)));
    EXPECT_EQ(gPlatform.Only("range"), std::vector<std::string>{"200"});
    EXPECT_EQ(gPlatform.Only("pos").back(), "0");  // 512 KiB steps: this record is less than one
}

TEST_F(InstallRecordTest, SizeFieldPlaysNoPartInTheWalk) {
    Bytes record = gPlatform.records[125];
    record[0] = 0x10;  // a size that disagrees with the chunks
    record[1] = record[2] = record[3] = 0;
    gPlatform.records[125] = record;
    ASSERT_TRUE(Install(IndexOf(125)));
    EXPECT_EQ(ReadBytes(game / "DB" / "units.db"), installed[IndexOf(125)].contents);
}

TEST_F(InstallRecordTest, ChunkLimitIs65536InflatedBytes) {
    SetRecord(125, HandRecord("units.db", {Deflate(Bytes(65536, 'x'))}), Bytes(65536, 'x'));
    EXPECT_TRUE(Install(IndexOf(125)));
    EXPECT_EQ(fs::file_size(game / "DB" / "units.db"), 65536u);

    gPlatform.calls.clear();
    gPlatform.records[125] = HandRecord("units.db", {Deflate(Bytes(10, 'a')), Deflate(Bytes(65537, 'y'))});
    EXPECT_FALSE(Install(IndexOf(125)));
    EXPECT_EQ(gPlatform.calls.back(), std::string(kFileBox));
    // The file keeps what it held: nothing of the bad record reaches it, nor is left beside it.
    EXPECT_EQ(ReadBytes(game / "DB" / "units.db"), Bytes(65536, 'x'));
    EXPECT_FALSE(fs::exists(game / "DB" / "units.db.update-new"));
}

struct BadRecordCase {
    const char* name;
    Bytes record;
    bool showsStatus;  // the status line and range were shown before the failure
};

TEST_F(InstallRecordTest, MalformedRecordsFailWithoutTouchingAFile) {
    Bytes goodChunk = Deflate(Bytes(100, 'z'));
    Bytes pastEnd = HandRecord("units.db", {goodChunk});
    pastEnd[pastEnd.size() - 4 - goodChunk.size() - 1] = 0x7F;  // the chunk claims 2 GiB more
    Bytes noTerminator = HandRecord("units.db", {goodChunk}, true, false);
    const BadRecordCase cases[] = {
        {"empty name", HandRecord("", {goodChunk}), true},
        {"name without NUL", HandRecord("units.db", {}, false, false), false},
        {"name of 243 bytes", HandRecord(std::string(243, 'n'), {}), false},
        {"name with a directory part", HandRecord("..\\units.db", {}), false},
        {"name with a slash", HandRecord("a/units.db", {}), false},
        {"name that is '..'", HandRecord("..", {}), false},
        {"name that is '.'", HandRecord(".", {}), false},
        {"name with a drive colon", HandRecord("C:units.db", {}), false},
        {"name with a line end", HandRecord("units\n.db", {}), false},
        {"record shorter than its size field", Bytes{1, 0}, false},
        {"chunk runs past the end", pastEnd, true},
        {"no terminator", noTerminator, true},
    };
    for (const BadRecordCase& c : cases) {
        gPlatform.calls.clear();
        gPlatform.records[125] = c.record;
        EXPECT_FALSE(Install(IndexOf(125))) << c.name;
        EXPECT_EQ(gPlatform.calls.back(), std::string(kFileBox)) << c.name;
        EXPECT_EQ(!gPlatform.Only("status").empty(), c.showsStatus) << c.name;
        EXPECT_TRUE(gPlatform.Only("cd").empty()) << c.name;
        EXPECT_FALSE(fs::exists(game / "DB" / "units.db")) << c.name;
        EXPECT_EQ(fs::current_path(), game) << c.name;
    }
}

TEST_F(InstallRecordTest, LongestNameFitsTheStatusLine) {
    const std::string name(242, 'n');
    SetRecord(125, HandRecord(name, {}), {});
    ASSERT_TRUE(Install(IndexOf(125)));
    EXPECT_EQ(gPlatform.Only("status"), std::vector<std::string>{"Модификация: " + name});
}

// Every chunk a sound zlib stream, but the file is not the one the package's table names
// (its size and CRC-32): the record fails, and the installed file keeps its bytes.
TEST_F(InstallRecordTest, RecordThatIsNotTheOneThePackageNamesFailsTheRecord) {
    const Bytes old = SeededBytes(4000, 8);
    WriteBytes(game / "DB" / "units.db", old);
    gPlatform.records[125] = PackRecord("units.db", SeededBytes(5000, 99));  // the table still says (5000, 5)
    EXPECT_FALSE(Install(IndexOf(125)));
    EXPECT_EQ(gPlatform.calls.back(), std::string(kFileBox));
    EXPECT_EQ(ReadBytes(game / "DB" / "units.db"), old);
    EXPECT_FALSE(fs::exists(game / "DB" / "units.db.update-new"));
}

TEST_F(InstallRecordTest, CorruptStreamFailsTheRecord) {
    Bytes chunk = Deflate(Bytes(1000, 'q'));
    chunk[chunk.size() - 1] ^= 1;  // wrong Adler-32
    gPlatform.records[125] = HandRecord("units.db", {chunk});
    EXPECT_FALSE(Install(IndexOf(125)));
    EXPECT_EQ(gPlatform.calls.back(), std::string(kFileBox));
    EXPECT_FALSE(fs::exists(game / "DB" / "units.db"));  // nothing of it written anywhere
    EXPECT_FALSE(fs::exists(game / "DB" / "units.db.update-new"));
}

TEST_F(InstallRecordTest, DirectoryThatCannotBeEnteredFailsTheRecord) {
    fs::remove_all(game / "DB" / "monarchs");
    EXPECT_FALSE(Install(IndexOf(127)));
    EXPECT_EQ(gPlatform.calls.back(), std::string(kFileBox));
    EXPECT_EQ(fs::current_path(), game);
    EXPECT_FALSE(fs::exists(game / "king.dat"));  // nothing written in the wrong place
    EXPECT_FALSE(fs::exists(game / "DB" / "king.dat"));
}

TEST_F(InstallRecordTest, DestinationThatCannotTakeEveryByteFailsTheRecord) {
    // The new contents go to the full device: it opens, but no write reaches a disk. The
    // installed file must keep its bytes.
    const Bytes old = SeededBytes(4000, 8);
    WriteBytes(game / "DB" / "units.db", old);
    gPlatform.diskFullAt = [](const std::string& path) { return path == "units.db.update-new"; };
    EXPECT_FALSE(Install(IndexOf(125)));
    EXPECT_EQ(gPlatform.calls.back(), std::string(kFileBox));
    EXPECT_EQ(fs::current_path(), game);
    EXPECT_EQ(ReadBytes(game / "DB" / "units.db"), old);
    EXPECT_FALSE(fs::exists(fs::symlink_status(game / "DB" / "units.db.update-new")));
    EXPECT_FALSE(fs::exists(game / "DB" / "units.db.update-old"));
}

TEST_F(InstallRecordTest, DestinationThatCannotBeOpenedFailsTheRecord) {
    fs::create_directories(game / "DB" / "units.db");  // a directory where the file goes
    EXPECT_FALSE(Install(IndexOf(125)));
    EXPECT_EQ(gPlatform.Only("cd"), (std::vector<std::string>{"DB", ".."}));
    EXPECT_EQ(gPlatform.calls.back(), std::string(kFileBox));
    EXPECT_EQ(fs::current_path(), game);
}

// What a user who can write in the game folder plants there, against an updater with more
// rights: nothing is written, moved or removed through a link, and nothing outside changes.
TEST_F(InstallRecordTest, PlantedLinksAreNeverFollowed) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& game, const fs::path& outside);
        bool installs;  // the record is installed (the plant was the update's to replace)
    };
    const Case cases[] = {
        {"a link at the temporary name",
         [](const fs::path& g, const fs::path& o) {
             fs::create_symlink(o / "victim", g / "DB" / "units.db.update-new");
         },
         true},
        {"a dangling link at the temporary name",
         [](const fs::path& g, const fs::path& o) { fs::create_symlink(o / "new", g / "DB" / "units.db.update-new"); },
         true},
        {"a hard link at the temporary name",
         [](const fs::path& g, const fs::path& o) {
             fs::create_hard_link(o / "victim", g / "DB" / "units.db.update-new");
         },
         true},
        {"a link at the kept name",
         [](const fs::path& g, const fs::path& o) {
             WriteBytes(g / "DB" / "units.db", Bytes(10, 1));
             fs::create_symlink(o / "victim", g / "DB" / "units.db.update-old");
         },
         true},
        {"a hard-linked destination",  // replaced by the rename: the other name keeps its bytes
         [](const fs::path& g, const fs::path& o) { fs::create_hard_link(o / "victim", g / "DB" / "units.db"); }, true},
        {"a read-only hard-linked destination",  // its attribute would change with the other name
         [](const fs::path& g, const fs::path& o) {
             fs::permissions(o / "victim", fs::perms::owner_read);
             fs::create_hard_link(o / "victim", g / "DB" / "units.db");
         },
         false},
        {"a destination that is a link",
         [](const fs::path& g, const fs::path& o) { fs::create_symlink(o / "victim", g / "DB" / "units.db"); }, false},
        {"a destination folder that is a link",
         [](const fs::path& g, const fs::path& o) {
             fs::remove_all(g / "DB");
             fs::create_directory_symlink(o, g / "DB");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(game / "DB");
        fs::create_directories(game / "DB" / "monarchs");
        const fs::path outside = MakeTemporaryDirectory("tarsenia-outside");
        WriteBytes(outside / "victim", BytesOf("a file of somebody else's\r\n"));
        c.plant(game, outside);
        const Tree before = ReadTree(outside);
        const fs::perms mode = fs::status(outside / "victim").permissions();
        EXPECT_EQ(Install(IndexOf(125)), c.installs);
        EXPECT_EQ(ReadTree(outside), before) << TreeDifferences(ReadTree(outside), before);
        EXPECT_EQ(fs::status(outside / "victim").permissions(), mode);
        if (c.installs) {
            EXPECT_EQ(ReadBytes(game / "DB" / "units.db"), installed[IndexOf(125)].contents);
        }
        EXPECT_EQ(fs::current_path(), game);
        RemoveTree(outside);
    }
}
