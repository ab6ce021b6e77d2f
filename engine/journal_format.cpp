#include "journal_format.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kHeaderLine[] = "tarsenia-update journal 1";
constexpr size_t kMaxEntries = 65536;  // one per record and target at most

const char* const kStepWords[] = {"temporary", "replace", "add"};

bool SpanIs(ByteSpan span, const char* text) {
    const size_t length = std::strlen(text);
    return span.size == length && std::memcmp(span.data, text, length) == 0;
}

// Splits "word rest" at its first space.
bool SplitWord(ByteSpan line, ByteSpan* word, ByteSpan* rest) {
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
    if (!SplitWord(rest, &size, &rest) || !SplitWord(rest, &checksum, &crc)) return false;
    uint64_t values[3];
    if (!ParseNumber(size, 10, UINT64_MAX, &values[0]) || checksum.size != 8 || crc.size != 8 ||
        !ParseNumber(checksum, 16, UINT32_MAX, &values[1]) || !ParseNumber(crc, 16, UINT32_MAX, &values[2]))
        return false;
    *fingerprint = FileFingerprint{values[0], static_cast<uint32_t>(values[1]), static_cast<uint32_t>(values[2])};
    return true;
}

bool WriteFingerprintLine(FILE* journal, const char* word, const FileFingerprint& fingerprint) {
    return std::fprintf(journal, "%s %llu %08x %08x\n", word, static_cast<unsigned long long>(fingerprint.size),
                        fingerprint.checksum, fingerprint.crc32) > 0;
}

bool ParseStep(ByteSpan line, JournalEntry* entry) {
    ByteSpan word, path;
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
    return std::fprintf(journal, "%s\ntarget %s\n", kHeaderLine, target) > 0 &&
           WriteFingerprintLine(journal, "before", before) && WriteFingerprintLine(journal, "after", after);
}

bool WriteJournalStep(FILE* journal, JournalStep step, const char* path) {
    return std::fprintf(journal, "%s %s\n", kStepWords[step], path) > 0;
}

bool IsJournalPath(ByteSpan path) {
    if (path.size == 0 || path.size > kMaxJournalPathLength) return false;
    size_t partStart = 0;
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

JournalParse ParseJournal(ByteSpan bytes, JournalContents* contents) {
    *contents = JournalContents{};
    if (bytes.size > kMaxJournalSize) return kJournalMalformed;
    ByteReader reader = MakeByteReader(bytes);
    ByteSpan header, target, before, after, word;
    if (!ReadLine(&reader, &header) || !ReadLine(&reader, &target) || !ReadLine(&reader, &before) ||
        !ReadLine(&reader, &after))
        return kJournalIncomplete;
    if (!SpanIs(header, kHeaderLine) || !SplitWord(target, &word, &contents->target) || !SpanIs(word, "target") ||
        !IsJournalPath(contents->target) || !ParseFingerprintLine(before, "before", &contents->before) ||
        !ParseFingerprintLine(after, "after", &contents->after))
        return kJournalMalformed;

    const ByteReader steps = reader;
    size_t count = 0;
    for (ByteSpan line; ReadLine(&reader, &line);) ++count;
    if (count > kMaxEntries) return kJournalMalformed;
    JournalEntry* entries = static_cast<JournalEntry*>(std::malloc((count ? count : 1) * sizeof(JournalEntry)));
    if (entries == nullptr) return kJournalMalformed;
    reader = steps;
    for (size_t k = 0; k < count; ++k) {
        ByteSpan line;
        ReadLine(&reader, &line);
        if (!ParseStep(line, &entries[k])) {
            std::free(entries);
            return kJournalMalformed;
        }
    }
    contents->entries = entries;
    contents->count = count;
    return kJournalRead;
}
