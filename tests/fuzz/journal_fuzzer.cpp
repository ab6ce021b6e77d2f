// libFuzzer target: the journal's reading (ParseJournal), over arbitrary bytes, the way a
// later run reads whatever it finds under the journal's name.
//
// Every input must be accepted or refused without touching memory outside its bytes
// (AddressSanitizer stops any read past libFuzzer's heap block of exactly the input's
// size). The answer must be the one the journal's layout gives, restated here plainly
// (Expected): lines end with '\n' or "\r\n", and a last line without its '\n' is cut
// short. Fewer than four lines are "incomplete" only when they begin as a header does:
// every line so far holds its fixed text as far as it goes (the whole first line, with the
// '\r' of its CRLF; the word and space of the other three), else "malformed". Four or more
// are "read" only when the header is whole (the first line, "target " and a path, "before "
// and "after " each with a decimal size and two 8-digit lowercase hex numbers) and every
// complete line after it is a step (one of the six words, a space and a path), at most
// 65,536 of them; no path can reach outside the game directory or overflow the engine's
// path buffers. On "read", the target, the fingerprints and every step are the input's
// own lines word for word and number for number, and what was read, written again the
// way the updater writes its journal, must read back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "journal_format.h"

namespace {

constexpr char kFuzzTarget[] = "fuzz_journal";

std::string Text(ByteSpan span) { return std::string(reinterpret_cast<const char*>(span.data), span.size); }

// The input's complete lines (each ended by '\n' or "\r\n", which is not kept).
std::vector<ByteSpan> CompleteLines(const uint8_t* data, size_t size) {
    std::vector<ByteSpan> lines;
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != '\n') continue;
        const size_t end = i > start && data[i - 1] == '\r' ? i - 1 : i;
        lines.push_back(ByteSpan{data + start, end - start});
        start = i + 1;
    }
    return lines;
}

// True when `text` and `start` agree over the shorter of the two.
bool Agree(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start, 0, text.size()) == 0;
}

constexpr char kHeaderLine[] = "tarsenia-update journal 1";

// Fewer than four lines that begin as the header does: a header whose writing was cut.
bool HeaderCutShort(const std::vector<ByteSpan>& lines, const uint8_t* data, size_t size) {
    if (lines.size() >= 4) return false;
    const std::string starts[] = {kHeaderLine, "target ", "before ", "after "};
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::string line = Text(lines[k]);
        if (k == 0 ? line != starts[0] : line.size() < starts[k].size() || !Agree(line, starts[k])) return false;
    }
    const void* lastEnd = size ? memrchr(data, '\n', size) : nullptr;  // the last complete line's end
    const uint8_t* rest = lastEnd ? static_cast<const uint8_t*>(lastEnd) + 1 : data;
    const std::string cut(reinterpret_cast<const char*>(rest), data + size - rest);
    if (lines.empty()) return std::string(kHeaderLine).append("\r").compare(0, cut.size(), cut) == 0;
    return Agree(cut, starts[lines.size()]);
}

// A decimal number of 1 to 20 digits that fits 64 bits, or 8 lowercase hex digits.
bool IsDecimal(const std::string& text, uint64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    unsigned __int128 sum = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        sum = sum * 10 + static_cast<unsigned>(c - '0');
    }
    *value = static_cast<uint64_t>(sum);
    return sum <= UINT64_MAX;
}

bool IsHex8(const std::string& text, uint32_t* value) {
    if (text.size() != 8) return false;
    uint32_t sum = 0;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        sum = sum * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    *value = sum;
    return true;
}

// "WORD SIZE CHECKSUM CRC32", exactly: `word`, a space, a decimal size, a space and two
// 8-digit lowercase hex numbers separated by a space.
bool IsFingerprintLine(const std::string& line, const std::string& word, FileFingerprint* fingerprint) {
    if (line.compare(0, word.size() + 1, word + " ") != 0) return false;
    const size_t first = word.size() + 1, second = line.find(' ', first);
    const size_t third = second == std::string::npos ? std::string::npos : line.find(' ', second + 1);
    if (third == std::string::npos) return false;
    return IsDecimal(line.substr(first, second - first), &fingerprint->size) &&
           IsHex8(line.substr(second + 1, third - second - 1), &fingerprint->checksum) &&
           IsHex8(line.substr(third + 1), &fingerprint->crc32);
}

// The span lies within the input.
bool Within(ByteSpan span, const uint8_t* data, size_t size) {
    return span.data >= data && span.size <= size && static_cast<size_t>(span.data - data) <= size - span.size;
}

// A path the engine may join to the game directory and give a suffix.
bool StaysInside(const std::string& path) {
    if (path.empty() || path.size() > kMaxJournalPathLength) return false;
    size_t start = 0;
    while (true) {
        const size_t end = path.find('\\', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        for (const char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == ':' || c == '/') return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

const char* const kStepWords[] = {"temporary", "replace", "add", "keep", "folder", "drop"};

// A step's line: one of the six words, a space and a path that stays inside.
bool IsStepLine(const std::string& line) {
    const size_t space = line.find(' ');
    if (space == std::string::npos || !StaysInside(line.substr(space + 1))) return false;
    for (const char* word : kStepWords)
        if (line.compare(0, space, word) == 0 && space == std::strlen(word)) return true;
    return false;
}

// What the journal's layout makes of the input.
JournalParse Expected(const std::vector<ByteSpan>& lines, const uint8_t* data, size_t size) {
    if (size > kMaxJournalSize) return kJournalMalformed;
    if (lines.size() < 4) return HeaderCutShort(lines, data, size) ? kJournalIncomplete : kJournalMalformed;
    FileFingerprint fingerprint;
    const std::string target = Text(lines[1]);
    if (Text(lines[0]) != kHeaderLine || target.compare(0, 7, "target ") != 0 || !StaysInside(target.substr(7)) ||
        !IsFingerprintLine(Text(lines[2]), "before", &fingerprint) ||
        !IsFingerprintLine(Text(lines[3]), "after", &fingerprint) || lines.size() - 4 > 65536)
        return kJournalMalformed;
    for (size_t k = 4; k < lines.size(); ++k)
        if (!IsStepLine(Text(lines[k]))) return kJournalMalformed;
    return kJournalRead;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JournalContents contents;
    const JournalParse result = ParseJournal(ByteSpan{data, size}, &contents);
    const std::vector<ByteSpan> lines = CompleteLines(data, size);
    FUZZ_EXPECT(result == Expected(lines, data, size));
    if (result != kJournalRead) {
        FUZZ_EXPECT(contents.entries == nullptr);
        return 0;
    }

    FUZZ_EXPECT(Within(contents.target, data, size));
    FUZZ_EXPECT(Text(lines[1]) == "target " + Text(contents.target));
    FileFingerprint before, after;
    FUZZ_EXPECT(IsFingerprintLine(Text(lines[2]), "before", &before) && SameFingerprint(before, contents.before));
    FUZZ_EXPECT(IsFingerprintLine(Text(lines[3]), "after", &after) && SameFingerprint(after, contents.after));

    FUZZ_EXPECT(contents.entries != nullptr && contents.count == lines.size() - 4);
    for (size_t k = 0; k < contents.count; ++k) {
        const JournalEntry& entry = contents.entries[k];
        FUZZ_EXPECT(entry.step >= kStepTemporary && entry.step <= kStepDrop);
        FUZZ_EXPECT(Within(entry.path, data, size));
        FUZZ_EXPECT(Text(lines[4 + k]) == std::string(kStepWords[entry.step]) + " " + Text(entry.path));
        FUZZ_EXPECT(std::strcmp(JournalStepWord(entry.step), kStepWords[entry.step]) == 0);
    }

    char* written = nullptr;
    size_t writtenSize = 0;
    FILE* journal = open_memstream(&written, &writtenSize);
    FUZZ_EXPECT(journal != nullptr);
    bool wrote = WriteJournalHeader(journal, Text(contents.target).c_str(), contents.before, contents.after);
    for (size_t k = 0; k < contents.count; ++k)
        wrote = wrote && WriteJournalStep(journal, contents.entries[k].step, Text(contents.entries[k].path).c_str());
    FUZZ_EXPECT(wrote && std::fclose(journal) == 0);
    JournalContents again;
    FUZZ_EXPECT(ParseJournal(ByteSpan{reinterpret_cast<const uint8_t*>(written), writtenSize}, &again) == kJournalRead);
    FUZZ_EXPECT(Text(again.target) == Text(contents.target) && again.count == contents.count);
    FUZZ_EXPECT(SameFingerprint(again.before, contents.before) && SameFingerprint(again.after, contents.after));
    for (size_t k = 0; k < contents.count; ++k)
        FUZZ_EXPECT(again.entries[k].step == contents.entries[k].step &&
                    Text(again.entries[k].path) == Text(contents.entries[k].path));
    std::free(again.entries);
    std::free(written);
    std::free(contents.entries);
    return 0;
}
