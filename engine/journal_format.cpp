/*
 * Writes the update's journal as text and reads it back under strict bounds. WriteJournalHeader
 * and WriteJournalStep put words, paths and formatted fingerprints on the stream; ParseJournal
 * takes the same lines apart, header first, then the steps in two passes over one buffer. Parsed
 * paths are spans into the caller's bytes, so these must outlive the contents. kStepWords serves
 * both directions, which keeps writer and parser in agreement.
 */
#include "journal_format.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "text_format.h"

namespace {

constexpr char kHeaderLine[] = "tarsenia-update journal 1";
constexpr size_t kMaxEntries = 65536;  // one per record and target at most

// Indexed by JournalStep, so the order must be that of the enum: ParseStep casts the index it
// finds straight back to a step.
const char* const kStepWords[] = {"temporary", "replace", "add", "keep", "folder", "drop"};

bool SpanIs(ByteSpan span, const char* text) {
    const size_t length = std::strlen(text);
    return span.size == length && std::memcmp(span.data, text, length) == 0;
}

// A line without its end: '\n', or "\r\n".
bool ReadJournalLine(ByteReader* reader, ByteSpan* line) {
    if (!ReadLine(reader, line)) return false;
    if (line->size > 0 && line->data[line->size - 1] == '\r') --line->size;
    return true;
}

// Splits "word rest" at its first space.
bool SplitWord(ByteSpan line, ByteSpan* word, ByteSpan* rest) {
    // Only the first space splits, so a path may hold spaces itself: "add DB\a b" gives "add" and
    // "DB\a b". The rest may come out empty, which the callers' own checks refuse.
    const void* space = line.size ? std::memchr(line.data, ' ', line.size) : nullptr;
    if (space == nullptr) return false;
    word->data = line.data;
    word->size = static_cast<size_t>(static_cast<const uint8_t*>(space) - line.data);
    rest->data = word->data + word->size + 1;
    rest->size = line.size - word->size - 1;
    return true;
}

bool ParseNumber(ByteSpan text, unsigned base, uint64_t limit, uint64_t* value) {
    if (text.size == 0 || text.size > 20) return false;
    uint64_t result = 0;
    for (size_t i = 0; i < text.size; ++i) {
        const uint8_t c = text.data[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        // Tests before multiplying, so `result` can't wrap. With base 10 and UINT64_MAX,
        // 1844674407370955161 may still take the digit 5, but 6 is refused, since (limit - 6) / 10
        // is one less.
        if (digit >= base || result > (limit - digit) / base) return false;
        result = result * base + digit;
    }
    *value = result;
    return true;
}

// "WORD SIZE CHECKSUM CRC32".
bool ParseFingerprintLine(ByteSpan line, const char* expected, FileFingerprint* fingerprint) {
    ByteSpan word, rest, size, checksum, crc;
    if (!SplitWord(line, &word, &rest) || !SpanIs(word, expected)) return false;
    // SplitWord takes its line by value, so `rest` can be input and output at once. The CRC is all
    // that remains, and a further field would make it longer than 8 bytes and fail below.
    if (!SplitWord(rest, &size, &rest) || !SplitWord(rest, &checksum, &crc)) return false;
    uint64_t values[3];
    if (!ParseNumber(size, 10, UINT64_MAX, &values[0]) || checksum.size != 8 || crc.size != 8 ||
        !ParseNumber(checksum, 16, UINT32_MAX, &values[1]) || !ParseNumber(crc, 16, UINT32_MAX, &values[2]))
        return false;
    *fingerprint = FileFingerprint{values[0], static_cast<uint32_t>(values[1]), static_cast<uint32_t>(values[2])};
    return true;
}

// Lines are written as texts one after the other, numbers formatted by FormatText (the C
// runtime's own printf, never mingw-w64's: text_format.h), so that no printf of a stream is
// needed. "%llu" and "%08x" read the same to msvcrt (from Windows Vista on, where the updater
// runs) and to the C library.
bool WriteTexts(FILE* journal, std::initializer_list<const char*> texts) {
    // Stops at the first failure, which can leave part of a line in the stream. Success means only
    // that the stream took the texts, not that they are on disk.
    for (const char* text : texts)
        if (std::fputs(text, journal) == EOF) return false;
    return true;
}

bool WriteFingerprintLine(FILE* journal, const char* word, const FileFingerprint& fingerprint) {
    char numbers[48];  // " SIZE CHECKSUM CRC32\n": at most 20 digits, 8 and 8
    return FormatText(numbers, sizeof numbers, " %llu %08x %08x\n", static_cast<unsigned long long>(fingerprint.size),
                      fingerprint.checksum, fingerprint.crc32) &&
           WriteTexts(journal, {word, numbers});
}

bool ParseStep(ByteSpan line, JournalEntry* entry) {
    ByteSpan word, path;
    // The path is checked before the word is looked up, so no entry ever carries a path that
    // IsJournalPath refuses.
    if (!SplitWord(line, &word, &path) || !IsJournalPath(path)) return false;
    for (size_t s = 0; s < sizeof kStepWords / sizeof kStepWords[0]; ++s) {
        if (SpanIs(word, kStepWords[s])) {
            *entry = JournalEntry{static_cast<JournalStep>(s), path};
            return true;
        }
    }
    return false;
}

}  // namespace

const char* JournalStepWord(JournalStep step) { return kStepWords[step]; }

bool WriteJournalHeader(FILE* journal, const char* target, const FileFingerprint& before,
                        const FileFingerprint& after) {
    return WriteTexts(journal, {kHeaderLine, "\ntarget ", target, "\n"}) &&
           WriteFingerprintLine(journal, "before", before) && WriteFingerprintLine(journal, "after", after);
}

// The path is written unchecked. One that IsJournalPath refuses would make ParseJournal reject the
// whole journal later, so the caller must pass only paths that it accepts.
bool WriteJournalStep(FILE* journal, JournalStep step, const char* path) {
    return WriteTexts(journal, {kStepWords[step], " ", path, "\n"});
}

bool IsJournalPath(ByteSpan path) {
    if (path.size == 0 || path.size > kMaxJournalPathLength) return false;
    size_t partStart = 0;
    // Runs one past the end and pretends a '\\' there, so the last part is checked like the
    // others. In "DB\..\a" the part ending at index 5 is ".." and fails; a leading, doubled or
    // trailing '\\' gives an empty part and fails too.
    for (size_t i = 0; i <= path.size; ++i) {
        const uint8_t c = i < path.size ? path.data[i] : '\\';
        if (c < 0x20 || c == ':' || c == '/') return false;
        if (c != '\\') continue;
        const ByteSpan part{path.data + partStart, i - partStart};
        if (part.size == 0 || SpanIs(part, ".") || SpanIs(part, "..")) return false;
        partStart = i + 1;
    }
    return true;
}

namespace {

// How each of the header's four lines begins.
const char* const kHeaderStarts[] = {kHeaderLine, "target ", "before ", "after "};

// Compares only the shorter length, so a text cut anywhere within `start` passes, and so does an
// empty one. Callers that need the whole of `start` must check the size as well.
bool StartsAlike(ByteSpan text, const char* start) {
    const size_t length = std::strlen(start);
    const size_t common = text.size < length ? text.size : length;
    return std::memcmp(text.data, start, common) == 0;
}

// True when the header's `complete` first lines, and the `rest` after them, are the start of
// a header this program writes: what a run leaves that was stopped while writing it.
bool IsStartOfHeader(const ByteSpan* lines, size_t complete, ByteSpan rest) {
    if (complete > 0 && !SpanIs(lines[0], kHeaderLine)) return false;
    // A complete line must hold its whole opening word: StartsAlike alone would pass "tar" for
    // "target ". What follows the word is not checked here.
    for (size_t k = 1; k < complete; ++k)
        if (!StartsAlike(lines[k], kHeaderStarts[k]) || lines[k].size < std::strlen(kHeaderStarts[k])) return false;
    // The first line is fixed whole: cut short, it is no longer than itself and its '\r'.
    if (complete == 0 && rest.size >= sizeof kHeaderLine &&
        (rest.size > sizeof kHeaderLine || rest.data[rest.size - 1] != '\r'))
        return false;
    return StartsAlike(rest, kHeaderStarts[complete]);
}

JournalParse ParseHeader(ByteReader* reader, JournalContents* contents) {
    ByteSpan lines[4], word;
    size_t complete = 0;
    while (complete < 4 && ReadJournalLine(reader, &lines[complete])) ++complete;
    // Fewer than four ended lines means either a run stopped while writing the header or a foreign
    // file. An empty file counts as the former, since an empty rest matches the start of any line.
    if (complete < 4) {
        const ByteSpan rest{reader->data + reader->position, BytesLeft(reader)};
        return IsStartOfHeader(lines, complete, rest) ? kJournalIncomplete : kJournalMalformed;
    }
    const ByteSpan header = lines[0], target = lines[1], before = lines[2], after = lines[3];
    if (!SpanIs(header, kHeaderLine) || !SplitWord(target, &word, &contents->target) || !SpanIs(word, "target") ||
        !IsJournalPath(contents->target) || !ParseFingerprintLine(before, "before", &contents->before) ||
        !ParseFingerprintLine(after, "after", &contents->after))
        return kJournalMalformed;
    return kJournalRead;
}

}  // namespace

JournalParse ParseJournal(ByteSpan bytes, JournalContents* contents) {
    *contents = JournalContents{};
    if (bytes.size > kMaxJournalSize) return kJournalMalformed;
    ByteReader reader = MakeByteReader(bytes);
    const JournalParse header = ParseHeader(&reader, contents);
    if (header != kJournalRead) return header;

    // Keeps the position after the header, so the second pass can start again from the first step
    // once the count is known.
    const ByteReader steps = reader;
    size_t count = 0;
    for (ByteSpan line; ReadJournalLine(&reader, &line);) ++count;
    // The size limit alone would let through more than 170000 lines of six bytes, such as "add a"
    // with its '\n'. Checking the count first also bounds the allocation.
    if (count > kMaxEntries) return kJournalMalformed;
    // Asks for at least one entry, because malloc(0) may return null and a journal without steps
    // would then look like a failed allocation. The caller frees the array even when `count` is 0.
    JournalEntry* entries = static_cast<JournalEntry*>(std::malloc((count ? count : 1) * sizeof(JournalEntry)));
    if (entries == nullptr) return kJournalMalformed;
    reader = steps;
    for (size_t k = 0; k < count; ++k) {
        ByteSpan line;
        ReadJournalLine(&reader, &line);
        // One bad line, even an empty one, refuses the whole journal, so no caller acts on part of
        // it. `contents` gets the array only after the last line has passed.
        if (!ParseStep(line, &entries[k])) {
            std::free(entries);
            return kJournalMalformed;
        }
    }
    contents->entries = entries;
    contents->count = count;
    return kJournalRead;
}
