// libFuzzer target: the journal's reading (ParseJournal), over arbitrary bytes, the way a
// later run reads whatever it finds under the journal's name.
//
// Every input must be accepted or refused without touching memory outside its bytes
// (AddressSanitizer stops any read past libFuzzer's heap block of exactly the input's
// size). The answer must agree with the journal's layout, restated here plainly: a header
// of four whole lines, or "incomplete" only for fewer lines that begin as a header does;
// lines end with '\n' or "\r\n"; on "read", the target and every step are the input's own
// lines word for word, each complete line after the header is one step (a last line
// without its '\n' is left out), and no path can reach outside the game directory or
// overflow the engine's path buffers. What was read, written again the way
// the updater writes its journal, must read back the same.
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

// Fewer than four lines that begin as the header does: a header whose writing was cut.
bool HeaderCutShort(const std::vector<ByteSpan>& lines, const uint8_t* data, size_t size) {
    if (lines.size() >= 4) return false;
    const std::string starts[] = {"tarsenia-update journal 1", "target ", "before ", "after "};
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::string line = Text(lines[k]);
        if (k == 0 ? line != starts[0] : line.size() < starts[k].size() || !Agree(line, starts[k])) return false;
    }
    const void* lastEnd = size ? memrchr(data, '\n', size) : nullptr;  // the last complete line's end
    const uint8_t* rest = lastEnd ? static_cast<const uint8_t*>(lastEnd) + 1 : data;
    return Agree(std::string(reinterpret_cast<const char*>(rest), data + size - rest), starts[lines.size()]);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JournalContents contents;
    const JournalParse result = ParseJournal(ByteSpan{data, size}, &contents);
    const std::vector<ByteSpan> lines = CompleteLines(data, size);
    if (size <= kMaxJournalSize) FUZZ_EXPECT((result == kJournalIncomplete) == HeaderCutShort(lines, data, size));
    if (result != kJournalRead) {
        FUZZ_EXPECT(contents.entries == nullptr);
        return 0;
    }

    FUZZ_EXPECT(size <= kMaxJournalSize);
    FUZZ_EXPECT(Text(lines[0]) == "tarsenia-update journal 1");
    FUZZ_EXPECT(Within(contents.target, data, size));
    FUZZ_EXPECT(Text(lines[1]) == "target " + Text(contents.target));
    FUZZ_EXPECT(StaysInside(Text(contents.target)));
    FUZZ_EXPECT(Text(lines[2]).rfind("before ", 0) == 0 && Text(lines[3]).rfind("after ", 0) == 0);

    FUZZ_EXPECT(contents.entries != nullptr && contents.count == lines.size() - 4);
    for (size_t k = 0; k < contents.count; ++k) {
        const JournalEntry& entry = contents.entries[k];
        FUZZ_EXPECT(entry.step >= kStepTemporary && entry.step <= kStepDrop);
        FUZZ_EXPECT(Within(entry.path, data, size));
        FUZZ_EXPECT(Text(lines[4 + k]) == std::string(JournalStepWord(entry.step)) + " " + Text(entry.path));
        FUZZ_EXPECT(StaysInside(Text(entry.path)));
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
