// The bytes of the texts the engine writes without printf's help: the journal's lines, which
// a later run reads back, and the status texts made from a format and a name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "journal_format.h"
#include "text_format.h"

namespace {

// What the writes put into a file, read back whole.
template <typename Write>
std::string Written(Write write) {
    FILE* file = std::tmpfile();
    if (file == nullptr) return "(no temporary file)";
    const bool ok = write(file);
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(file);
    return ok ? text : "(write failed) " + text;
}

struct FingerprintCase {
    const char* name;
    FileFingerprint fingerprint;
    const char* numbers;  // the line after "before "
};

}  // namespace

TEST(JournalLines, HeaderCarriesDecimalSizesAndEightHexDigits) {
    const FingerprintCase cases[] = {
        {"nothing", {0, 0, 0}, "0 00000000 00000000"},
        {"digits that need leading zeros", {7, 0x1, 0xabcde}, "7 00000001 000abcde"},
        {"the largest 32-bit values", {4294967295u, 0xffffffffu, 0xffffffffu}, "4294967295 ffffffff ffffffff"},
        {"beyond 4 GiB", {4294967297u, 0x80000000u, 0x0f0f0f0fu}, "4294967297 80000000 0f0f0f0f"},
        {"the largest size", {UINT64_MAX, 0x10u, 0x0u}, "18446744073709551615 00000010 00000000"},
    };
    const FileFingerprint after{2101248, 0x0badcafe, 0x00c0ffee};
    for (const FingerprintCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            Written([&](FILE* file) { return WriteJournalHeader(file, "DB\\tarsenia.exe", c.fingerprint, after); });
        EXPECT_EQ(text, std::string("tarsenia-update journal 1\ntarget DB\\tarsenia.exe\nbefore ") + c.numbers +
                            "\nafter 2101248 0badcafe 00c0ffee\n");

        // ... and a later run reads the same fingerprints back.
        JournalContents contents;
        ASSERT_EQ(ParseJournal(ByteSpan{reinterpret_cast<const uint8_t*>(text.data()), text.size()}, &contents),
                  kJournalRead);
        EXPECT_EQ(contents.before.size, c.fingerprint.size);
        EXPECT_EQ(contents.before.checksum, c.fingerprint.checksum);
        EXPECT_EQ(contents.before.crc32, c.fingerprint.crc32);
        EXPECT_EQ(contents.after.size, after.size);
        std::free(contents.entries);
    }
}

TEST(JournalLines, StepIsItsWordAndThePathAsItIs) {
    const struct {
        JournalStep step;
        const char* path;
        const char* line;
    } cases[] = {
        {kStepTemporary, "OldVersion\\tarsenia.exe", "temporary OldVersion\\tarsenia.exe\n"},
        {kStepReplace, "DB\\units.db", "replace DB\\units.db\n"},
        {kStepAdd, "DB\\100%s %d.db", "add DB\\100%s %d.db\n"},  // nothing in a path is a format
        {kStepKeep, "tarsenia.exe", "keep tarsenia.exe\n"},
        {kStepFolder, "DB\\monarchs", "folder DB\\monarchs\n"},
        {kStepDrop, "DB\\old.db", "drop DB\\old.db\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Written([&](FILE* file) { return WriteJournalStep(file, c.step, c.path); }), c.line);
    }
}

TEST(JournalLines, AFailedWriteIsReported) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    FILE* readOnly = std::freopen(nullptr, "rb", file);  // the same file, open for reading only
    ASSERT_NE(readOnly, nullptr);
    EXPECT_FALSE(WriteJournalStep(readOnly, kStepAdd, "DB\\units.db"));
    EXPECT_FALSE(WriteJournalHeader(readOnly, "tarsenia.exe", FileFingerprint{}, FileFingerprint{}));
    std::fclose(readOnly);
}

TEST(FormatText, KeepsWhatFitsAndTellsWhetherAllDid) {
    const struct {
        const char* name;
        size_t size;
        const char* argument;
        const char* expected;
        bool whole;
    } cases[] = {
        {"with room to spare", 32, "units.db", "Модификация: units.db", true},
        {"exactly the buffer less its NUL", 13 + 4 + 1, "abcd", "Модификация: abcd", true},
        {"one byte too long", 13 + 4, "abcd", "Модификация: abc", false},
        {"a name that looks like a format", 32, "%s%d%n", "Модификация: %s%d%n", true},
        {"room for the NUL alone", 1, "abcd", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char text[64];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(FormatText(text, c.size, "Модификация: %s", c.argument), c.whole);
        EXPECT_STREQ(text, c.expected);
    }
}
