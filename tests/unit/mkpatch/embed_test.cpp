// mkpatch embed: the updater written from a program as linked and a package's records,
// read back by a PE reader of the test's own; and every program it must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run_tool.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Stores the low 16 bits of v in little-endian order and grows the buffer with zeros when it is
// too short. Higher bits of v are dropped by the casts.
void Put16(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
// Reading through at() makes a header that points outside the image throw instead of reading past
// the buffer.
uint32_t Get16(const Bytes& b, size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | (Get16(b, at + 2) << 16); }

// The PE signature sits at 0x40; its 4 bytes and the 20-byte file header put the optional header
// at 0x58. With 224 bytes of that, the section table starts at 0x138.
constexpr uint32_t kOptional = 0x40 + 24;        // the optional header (PE32)
constexpr uint32_t kSections = kOptional + 224;  // the section table
constexpr uint32_t kDialogType = 5, kRussian = 1049;

// What the program is made of: a linked updater's layout in miniature.
struct ProgramShape {
    bool relocations = true;    // a .reloc after .rsrc
    bool extraSection = false;  // another section after .rsrc
    bool signature = false;     // a certificate directory
    bool appended = false;      // bytes after the last section
    // Applies to the dialog alone. A record made by hasRecord stays Russian, so another value here
    // together with hasRecord gives a program with two languages.
    uint32_t language = kRussian;
    bool hasRecord = false;  // a "BIN" resource already
};

// .text (0x1000), .rsrc (0x2000) with the dialog 5/"IDD" (and maybe a record BIN/7), then
// .reloc (0x3000) or another section.
Bytes Program(const ProgramShape& shape) {
    // The headers fill 0x400 bytes, which must agree with the header size stored below and with
    // the file offset of .text.
    Bytes pe(0x400, 0);
    pe[0] = 'M';
    pe[1] = 'Z';
    Put32(pe, 0x3C, 0x40);
    Put32(pe, 0x40, 0x00004550);
    Put16(pe, 0x44, 0x14C);
    const bool after = shape.relocations || shape.extraSection;
    Put16(pe, 0x46, after ? 3 : 2);
    // 224 is 96 bytes of fixed fields and 16 data directories of 8 bytes each.
    Put16(pe, 0x54, 224);
    Put16(pe, kOptional, 0x10B);
    Put32(pe, kOptional + 8, 0x400);  // SizeOfInitializedData: .rsrc and .reloc
    // Section alignment in memory, then file alignment: sections start on 0x1000 bounds when
    // loaded and on 0x200 bounds in the file.
    Put32(pe, kOptional + 32, 0x1000);
    Put32(pe, kOptional + 36, 0x200);
    Put32(pe, kOptional + 56, after ? 0x4000 : 0x3000);
    Put32(pe, kOptional + 60, 0x400);
    Put32(pe, kOptional + 92, 16);
    // The resource tree: root -> type -> name -> language -> data entry, then names, data.
    Bytes rsrc(0x200, 0);
    const bool record = shape.hasRecord;
    // Bytes 12 and 14 of a directory table count its named and its numbered entries. Entries start
    // at byte 16 and take 8 bytes each, so even two root entries end at 0x20, before the next
    // table at 0x28.
    Put16(rsrc, 12, record ? 1 : 0);  // root: BIN named, 5 by id
    Put16(rsrc, 14, 1);
    size_t entry = 16;
    if (record) {
        // The high bit marks an offset to a string in an entry's first field and an offset to a
        // subtable in its second. Named entries come before numbered ones, so BIN takes the first
        // slot and pushes the dialog to the next.
        Put32(rsrc, entry, 0x80000000 | 0x180);
        Put32(rsrc, entry + 4, 0x80000000 | 0x70);
        entry += 8;
    }
    Put32(rsrc, entry, kDialogType);
    Put32(rsrc, entry + 4, 0x80000000 | 0x28);
    Put16(rsrc, 0x28 + 12, 1);  // type 5: one named entry "IDD"
    Put32(rsrc, 0x28 + 16, 0x80000000 | 0x170);
    Put32(rsrc, 0x28 + 20, 0x80000000 | 0x40);
    Put16(rsrc, 0x40 + 14, 1);  // name "IDD": one language
    Put32(rsrc, 0x40 + 16, shape.language);
    // Without the high bit this offset leads to a data entry, which ends the descent.
    Put32(rsrc, 0x40 + 20, 0x60);
    // A data entry holds an address in the loaded image, unlike the tree's other offsets, which
    // count from the start of the section.
    Put32(rsrc, 0x60, 0x2000 + 0x1A0);  // data entry: RVA, size
    Put32(rsrc, 0x64, 6);
    if (record) {
        Put16(rsrc, 0x70 + 14, 1);
        Put32(rsrc, 0x70 + 16, 7);
        Put32(rsrc, 0x70 + 20, 0x80000000 | 0x88);
        Put16(rsrc, 0x88 + 14, 1);
        Put32(rsrc, 0x88 + 16, kRussian);
        Put32(rsrc, 0x88 + 20, 0xA0);
        // The record shares the dialog's six bytes; only its presence in the tree matters to the
        // tests.
        Put32(rsrc, 0xA0, 0x2000 + 0x1A0);
        Put32(rsrc, 0xA4, 6);
    }
    // Resource names are a 16-bit character count followed by UTF-16 characters, with no
    // terminator.
    Put16(rsrc, 0x170, 3);
    for (int i = 0; i < 3; ++i) Put16(rsrc, 0x172 + 2 * i, "IDD"[i]);
    Put16(rsrc, 0x180, 3);
    for (int i = 0; i < 3; ++i) Put16(rsrc, 0x182 + 2 * i, "BIN"[i]);
    for (int i = 0; i < 6; ++i) rsrc[0x1A0 + i] = static_cast<uint8_t>("dialog"[i]);
    // Directory 2 is the resource tree. Its size, 0x1A6, ends just after the six data bytes at
    // 0x1A0 and equals the virtual size of .rsrc.
    Put32(pe, kOptional + 96 + 8 * 2, 0x2000);
    Put32(pe, kOptional + 96 + 8 * 2 + 4, 0x1A6);
    if (shape.relocations) {
        Put32(pe, kOptional + 96 + 8 * 5, 0x3000);
        Put32(pe, kOptional + 96 + 8 * 5 + 4, 12);
    }
    // Only the directory entry is set; no certificate bytes are added to the file.
    if (shape.signature) {
        Put32(pe, kOptional + 96 + 8 * 4, 0x1000);
        Put32(pe, kOptional + 96 + 8 * 4 + 4, 8);
    }
    auto section = [&](int index, const char* name, uint32_t address, uint32_t size, uint32_t raw,
                       uint32_t characteristics) {
        const size_t at = kSections + 40 * index;
        Put32(pe, at + 36, characteristics);
        for (int i = 0; name[i]; ++i) pe[at + i] = static_cast<uint8_t>(name[i]);
        Put32(pe, at + 8, size);
        Put32(pe, at + 12, address);
        Put32(pe, at + 16, 0x200);
        Put32(pe, at + 20, raw);
    };
    // The file offsets 0x400, 0x600 and 0x800 must match the order in which the section bytes are
    // appended below.
    section(0, ".text", 0x1000, 0x10, 0x400, 0x60000020);
    section(1, ".rsrc", 0x2000, 0x1A6, 0x600, 0xC0000040);  // writable, as GNU ld makes it
    if (after) section(2, shape.relocations ? ".reloc" : ".data", 0x3000, 12, 0x800, 0x42000040);
    Bytes text(0x200, 0xC3);
    pe.insert(pe.end(), text.begin(), text.end());
    pe.insert(pe.end(), rsrc.begin(), rsrc.end());
    if (after) {
        Bytes reloc(0x200, 0);
        Put32(reloc, 0, 0x1000);  // one block: page 0x1000, 12 bytes, two entries
        Put32(reloc, 4, 12);
        // Type 3 in the top four bits, offset 4 in the rest: a 32-bit address to adjust at 0x1004.
        // The second entry stays zero and pads the block.
        Put16(reloc, 8, 0x3004);
        pe.insert(pe.end(), reloc.begin(), reloc.end());
    }
    if (shape.appended) pe.push_back(0);
    return pe;
}

// The image checksum as Windows computes it, written out here once more.
uint32_t WindowsChecksum(Bytes bytes) {
    Put32(bytes, kOptional + 64, 0);
    uint64_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        sum += bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
        // The carry is folded back at each step: 0xFFFF + 2 = 0x10001 becomes 1 + 1 = 2. An odd
        // last byte is added as if a zero followed it.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint32_t>(((sum & 0xFFFF) + (sum >> 16)) + bytes.size());
}

struct FoundResource {
    std::string type, name;  // "5", "IDD", "BIN", "7"
    uint32_t language;
    Bytes bytes;
};

// Turns an entry's first field into text: a number in decimal, or the string it points to, keeping
// the low byte of each character.
std::string NameAt(const Bytes& image, uint32_t rsrcRaw, uint32_t field) {
    if (!(field & 0x80000000)) return std::to_string(field);
    const uint32_t at = rsrcRaw + (field & 0x7FFFFFFF);
    std::string text;
    for (uint32_t i = 0; i < Get16(image, at); ++i) text += static_cast<char>(Get16(image, at + 2 + 2 * i));
    return text;
}

// Every resource of the image, in tree order, found through its section table.
std::vector<FoundResource> Resources(const Bytes& image) {
    const uint32_t count = Get16(image, 0x46);
    uint32_t rsrcVa = 0, rsrcRaw = 0;
    // The resource section is the one whose address equals that of data directory 2. Both its
    // address and its file offset are needed to turn data addresses into file positions.
    for (uint32_t i = 0; i < count; ++i)
        if (Get32(image, kSections + 40 * i + 12) == Get32(image, kOptional + 96 + 16)) {
            rsrcVa = Get32(image, kSections + 40 * i + 12);
            rsrcRaw = Get32(image, kSections + 40 * i + 20);
        }
    std::vector<FoundResource> found;
    // Returns both fields of each entry with their high bits intact, because NameAt tells strings
    // from numbers by that bit. The list keeps the table's order, which the tests compare.
    auto entries = [&](uint32_t table) {
        std::vector<std::pair<uint32_t, uint32_t>> list;
        const uint32_t n = Get16(image, rsrcRaw + table + 12) + Get16(image, rsrcRaw + table + 14);
        for (uint32_t i = 0; i < n; ++i)
            list.push_back({Get32(image, rsrcRaw + table + 16 + 8 * i), Get32(image, rsrcRaw + table + 20 + 8 * i)});
        return list;
    };
    for (auto [type, types] : entries(0))
        for (auto [name, names] : entries(types & 0x7FFFFFFF))
            for (auto [language, data] : entries(names & 0x7FFFFFFF)) {
                const uint32_t rva = Get32(image, rsrcRaw + data), size = Get32(image, rsrcRaw + data + 4);
                // Converts a loaded address to a file position: in the unmodified program 0x600 +
                // 0x21A0 - 0x2000 = 0x7A0.
                const auto begin = image.begin() + (rsrcRaw + rva - rsrcVa);
                found.push_back(
                    {NameAt(image, rsrcRaw, type), NameAt(image, rsrcRaw, name), language, Bytes(begin, begin + size)});
            }
    return found;
}

class Embed : public TemporaryDirectoryTest {
protected:
    // A package directory with records `ids` of the given sizes (their bytes seeded).
    void Package(const std::vector<std::pair<int, size_t>>& records) {
        std::string script = "// Generated by mkpatch build\n";
        for (const auto& [id, size] : records) {
            script += std::to_string(id) + " BIN \"records/" + std::to_string(id) + ".rec\"\n";
            // The identifier seeds the bytes, so records that were swapped would show in a
            // comparison.
            WriteBytes(dir / "package/records" / (std::to_string(id) + ".rec"), SeededBytes(size, id));
        }
        WriteText(dir / "package/records.rc", script);
    }
    // Needs Package to have run first. It leaves program.exe in place for a second run, and the
    // exit code is for the caller to check.
    ToolRun Run(const Bytes& program) {
        WriteBytes(dir / "program.exe", program);
        return RunMkpatch("embed " + At("program.exe") + " " + At("package") + " -o " + At("updater.exe"));
    }
};

TEST_F(Embed, AddsTheRecordsAsResourcesInTheProgramsLanguage) {
    // Listed out of order on purpose: the identifiers must come out as 9, 102, 103, whereas
    // sorting them as text would put 9 last.
    Package({{103, 5000}, {102, 70000}, {9, 1}});
    const Bytes program = Program({});
    const ToolRun run = Run(program);
    ASSERT_EQ(run.exitCode, 0) << run.Text();
    const Bytes updater = ReadBytes(dir / "updater.exe");
    // The size has five digits here, so its first two stand together even if the summary groups
    // thousands.
    EXPECT_NE(run.out.find(std::to_string(updater.size()).substr(0, 2)), std::string::npos) << run.out;

    // String types first, then identifiers; names in order within a type.
    const std::vector<FoundResource> found = Resources(updater);
    ASSERT_EQ(found.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> order = {
        {"BIN", "9"}, {"BIN", "102"}, {"BIN", "103"}, {"5", "IDD"}};
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(std::make_pair(found[i].type, found[i].name), order[i]);
        EXPECT_EQ(found[i].language, kRussian);
    }
    EXPECT_EQ(found[0].bytes, ReadBytes(dir / "package/records/9.rec"));
    EXPECT_EQ(found[1].bytes, ReadBytes(dir / "package/records/102.rec"));
    EXPECT_EQ(found[2].bytes, ReadBytes(dir / "package/records/103.rec"));
    EXPECT_EQ(found[3].bytes, BytesOf("dialog"));

    // Everything before the resources as it was; the relocations moved behind them, and
    // the headers say so; the checksum is Windows's.
    EXPECT_TRUE(std::equal(program.begin() + 0x400, program.begin() + 0x600, updater.begin() + 0x400));
    // Here rsrcRaw is the section's size in the file (header offset 16), while relocRaw below is a
    // file position (header offset 20).
    const uint32_t rsrcSize = Get32(updater, kSections + 40 + 8), rsrcRaw = Get32(updater, kSections + 40 + 16);
    EXPECT_EQ(Get32(updater, kOptional + 96 + 16 + 4), rsrcSize);
    EXPECT_EQ(rsrcRaw % 0x200, 0u);
    const uint32_t relocVa = Get32(updater, kSections + 80 + 12), relocRaw = Get32(updater, kSections + 80 + 20);
    // Rounds the end of the resources up to the next page: a size of 0x12345 ends at 0x14345 and
    // puts .reloc at 0x15000.
    EXPECT_EQ(relocVa, (0x2000 + rsrcSize + 0xFFF) / 0x1000 * 0x1000);
    EXPECT_EQ(Get32(updater, kOptional + 96 + 40), relocVa);
    EXPECT_EQ(relocRaw, 0x600 + rsrcRaw);
    // The relocation bytes can move unchanged because they describe .text, whose address stays
    // 0x1000.
    EXPECT_TRUE(std::equal(program.begin() + 0x800, program.end(), updater.begin() + relocRaw));
    EXPECT_EQ(updater.size(), relocRaw + 0x200);
    // The 12 bytes of .reloc take one page, which closes the image.
    EXPECT_EQ(Get32(updater, kOptional + 56), relocVa + 0x1000);
    EXPECT_EQ(Get32(updater, kOptional + 8), 0x200 + rsrcRaw);
    EXPECT_EQ(Get32(updater, kOptional + 64), WindowsChecksum(updater));
    // The resources read-only: backed by the file, no page file charged for the records.
    EXPECT_EQ(Get32(updater, kSections + 40 + 36), 0x40000040u);
    // The flags of .reloc are carried over, while .rsrc goes from 0xC0000040 to 0x40000040 by
    // losing its write bit.
    EXPECT_EQ(Get32(updater, kSections + 80 + 36), 0x42000040u);
}

TEST_F(Embed, GivesTheSameBytesTwiceAndMayReplaceTheProgram) {
    Package({{104, 3000}, {160, 10}});
    ASSERT_EQ(Run(Program({})).exitCode, 0);
    const Bytes first = ReadBytes(dir / "updater.exe");
    // The input is still the plain program that Run wrote. After this command it carries records,
    // and a further embed into it would be refused.
    const ToolRun inPlace = RunMkpatch("embed " + At("program.exe") + " " + At("package") + " -o " + At("program.exe"));
    ASSERT_EQ(inPlace.exitCode, 0) << inPlace.Text();
    EXPECT_EQ(ReadBytes(dir / "program.exe"), first);
    EXPECT_FALSE(fs::exists(dir / "program.exe.partial"));
}

TEST_F(Embed, WritesAProgramWithoutRelocations) {
    Package({{104, 3000}});
    ProgramShape shape;
    shape.relocations = false;
    ASSERT_EQ(Run(Program(shape)).exitCode, 0);
    const Bytes updater = ReadBytes(dir / "updater.exe");
    EXPECT_EQ(Resources(updater).size(), 2u);
    EXPECT_EQ(Get32(updater, kOptional + 64), WindowsChecksum(updater));
}

TEST_F(Embed, RefusesWhatItCannotMakeAnUpdaterOf) {
    struct Case {
        const char* what;
        ProgramShape shape;
        const char* says;
    };
    ProgramShape signature, appended, extra, mixed, records;
    signature.signature = true;
    appended.appended = true;
    // Relocations win the third section's name when both flags are set, so they must be off for a
    // .data section to appear.
    extra.relocations = false;
    extra.extraSection = true;
    // This program also carries a record, so the case fixes which refusal is reported: the one
    // about languages.
    mixed.hasRecord = true;
    mixed.language = 1033;
    records.hasRecord = true;
    const Case cases[] = {
        {"a signed program", signature, "the program is signed; add the package first and sign the updater afterwards"},
        {"bytes after the last section", appended, "bytes follow the last section"},
        {"a section after the resources", extra, "sections other than .reloc follow the resource section"},
        {"resources in two languages", mixed, "in more than one language"},
        {"records already in it", records, "the program already carries records"},
    };
    Package({{104, 10}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = Run(Program(c.shape));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // One newline means the refusal is a single line, with no second message after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(fs::exists(dir / "updater.exe"));
    }
}

TEST_F(Embed, RefusesAnUpdaterTooLargeToStart) {
    Package({{104, 10}});
    // The record alone is 0x1000 bytes below the limit, but resources start at 0x2000 in the
    // image: 0x2000 + 0x3FFFF000 = 0x40001000, past 0x40000000.
    fs::resize_file(dir / "package/records/104.rec", (uint64_t{1} << 30) - 0x1000);  // sparse: nothing is read
    const ToolRun run = Run(Program({}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("bytes in memory, more than the 1,073,741,824 (1 GiB) a 32-bit updater can take"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(dir / "updater.exe"));
    EXPECT_FALSE(fs::exists(dir / "updater.exe.partial"));
}

TEST_F(Embed, RefusesARecordListItDidNotWrite) {
    Package({{104, 10}});
    WriteText(dir / "package/records.rc", "104 BIN \"records/104.rec\"\n105 BIN \"../../etc/passwd\"\n");
    const ToolRun run = Run(Program({}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("records.rc:2: not a record line of mkpatch build"), std::string::npos) << run.err;
}

}  // namespace
