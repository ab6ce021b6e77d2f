/*
 * Checks the readme and the list of files before they go into a package. Problems with the
 * readme's encoding or line ends stop the work with a ToolError that names the manifest line,
 * while data files shipped without a change only produce warnings for the caller to show.
 */
#include "content_checks.h"

#include <algorithm>
#include <filesystem>

#include "file_io.h"
#include "number_format.h"
#include "text_encoding.h"
#include "tool_error.h"

namespace {

// Follows a description of the problem, hence the leading semicolon. The UTF-16 message has its
// own ending because its iconv source encoding differs.
constexpr char kConvert[] = "; save it as Windows-1251 with CRLF line ends (e.g. iconv -f UTF-8 -t CP1251)";

// True when the bytes are UTF-8 and hold a character beyond ASCII: Windows-1251 text of
// Cyrillic letters is almost never valid UTF-8 as well.
bool LooksUtf8(const std::vector<uint8_t>& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    bool beyondAscii = false;
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text.substr(i));
        // Also keeps the loop from standing still on a length of 0. For example, the Windows-1251
        // bytes CF F0 fail here: CF opens a two-byte sequence, but F0 cannot continue it.
        if (length == 0) return false;
        beyondAscii = beyondAscii || length > 1;
        i += length;
    }
    // Pure ASCII gives false, since its bytes are the same in Windows-1251 and need no conversion.
    return beyondAscii;
}

}  // namespace

std::vector<std::string> CheckContents(const Manifest& manifest) {
    const std::string where = manifest.path.string() + ":" + std::to_string(manifest.readme.line) + ": the readme " +
                              manifest.readme.source.string();
    std::vector<uint8_t> readme;
    // Rethrown so that a read failure also points at the readme's line in the manifest.
    try {
        readme = ReadFileBytes(manifest.readme.source);
    } catch (const ToolError& error) {
        throw ToolError(manifest.path.string() + ":" + std::to_string(manifest.readme.line) +
                        ": the readme: " + error.what());
    }
    auto startsWith = [&](std::initializer_list<uint8_t> prefix) {
        // The size test comes first because std::equal reads as many bytes as the prefix has,
        // which a short or empty readme may lack.
        return readme.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), readme.begin());
    };
    if (startsWith({0xEF, 0xBB, 0xBF}))
        throw ToolError(where + " is UTF-8 (it starts with a byte order mark)" + kConvert);
    // Must precede the NUL test: UTF-16 stores ASCII characters with a zero byte, so such a file
    // would otherwise get the less exact NUL message.
    if (startsWith({0xFF, 0xFE}) || startsWith({0xFE, 0xFF}))
        throw ToolError(where +
                        " is UTF-16; save it as Windows-1251 with CRLF line ends (e.g. iconv -f UTF-16 -t CP1251)");
    for (uint8_t b : readme) {
        if (b == 0) throw ToolError(where + " holds NUL bytes, which no text in Windows-1251 has" + kConvert);
        if (b == 0x98) throw ToolError(where + " holds the byte 0x98, which Windows-1251 does not have" + kConvert);
    }
    if (LooksUtf8(readme)) throw ToolError(where + " is UTF-8" + kConvert);
    bool loneLf = false;
    // In "a\r\nb\n" only the second LF counts as lone. The test for i == 0 keeps a leading LF from
    // reading before the start.
    for (size_t i = 0; i < readme.size(); ++i)
        loneLf = loneLf || (readme[i] == '\n' && (i == 0 || readme[i - 1] != '\r'));
    if (loneLf && !manifest.readmeLfMeant)
        throw ToolError(where +
                        " has lines that end with LF alone, which Notepad before Windows 10 shows as one line: save "
                        "it with CRLF line ends (e.g. unix2dos), or say lf_only = true in [readme] if that is meant");

    // The list stays empty because every problem found above throws.
    return {};
}

std::vector<std::string> CheckShippedFiles(const Manifest& manifest, const InstallationReport& installation) {
    std::vector<std::string> warnings;
    if (!manifest.listsFiles) return warnings;  // the trees' own list ships no unchanged file unasked
    for (const InstalledFile& file : installation.files) {
        // Only unchanged data files go on to the warning; the record's role is read only once the
        // file is known to be unchanged.
        if (file.change != Change::kUnchanged || file.record->role != RecordRole::kData) continue;
        warnings.push_back(manifest.path.string() + ":" + std::to_string(file.record->line) + ": " +
                           RecordDestination(*file.record) + " is the same in [installation] old: the update ships " +
                           Grouped(file.record->packedSize) + " packed bytes to write it again unchanged");
    }
    return warnings;
}
