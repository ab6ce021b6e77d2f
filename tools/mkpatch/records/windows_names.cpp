/*
 * Folds Windows-1251 names to lower case and tests whether Windows accepts them. The record check
 * converts the UTF-8 name, has CheckRecordName judge it, then applies the Windows rules, which use
 * the folded form to catch device names in any case. A problem comes back as text and an empty
 * string means the name passed; the caller's output name is set only then.
 */
#include "windows_names.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "record_format.h"
#include "text_encoding.h"

namespace {

// Upper-case Cyrillic letters of Windows-1251 outside the block 0xC0..0xDF, with their
// lower-case partners.
constexpr std::array<std::pair<uint8_t, uint8_t>, 15> kCyrillicPairs{{
    {0x80, 0x90},
    {0x81, 0x83},
    {0x8A, 0x9A},
    {0x8C, 0x9C},
    {0x8D, 0x9D},
    {0x8E, 0x9E},
    {0x8F, 0x9F},
    {0xA1, 0xA2},
    {0xA3, 0xBC},
    {0xA5, 0xB4},
    {0xA8, 0xB8},
    {0xAA, 0xBA},
    {0xAF, 0xBF},
    {0xB2, 0xB3},
    {0xBD, 0xBE},
}};

}  // namespace

std::string FoldCase(const std::string& cp1251) {
    std::string folded = cp1251;
    for (char& c : folded) {
        const uint8_t b = static_cast<uint8_t>(c);
        // Both ranges lie 32 below their lower-case letters: 'A' (0x41) becomes 0x61 and 0xC0
        // becomes 0xE0. Other bytes go through the pair table, where 0xA8 becomes 0xB8, and a byte
        // found in neither stays as it is.
        if (b >= 'A' && b <= 'Z')
            c = static_cast<char>(b + 32);
        else if (b >= 0xC0 && b <= 0xDF)
            c = static_cast<char>(b + 32);
        else
            for (auto [upper, lower] : kCyrillicPairs)
                if (b == upper) c = static_cast<char>(lower);
    }
    return folded;
}

std::string WindowsNameProblem(const std::string& cp1251) {
    for (unsigned char c : cp1251) {
        if (c < 0x20) return "has a control character";
        if (std::string_view("<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
            return std::string("has the character '") + static_cast<char>(c) + "', which Windows does not allow";
    }
    if (!cp1251.empty() && (cp1251.back() == '.' || cp1251.back() == ' '))
        return "ends with a dot or a space, which Windows drops";
    // The stem ends at the first dot because a device name stays reserved with an extension:
    // "CON.tar.gz" gives "con". Without a dot, find returns npos and substr takes the whole name.
    const std::string stem = FoldCase(cp1251.substr(0, cp1251.find('.')));
    static const std::array<std::string_view, 4> kDevices{"con", "prn", "aux", "nul"};
    for (std::string_view device : kDevices)
        if (stem == device) return "is a device name on Windows";
    // Matches COM1 to COM9 and LPT1 to LPT9, while "com0" and "com10" pass. The size test comes
    // first so that stem[3] exists when it is read.
    const bool numbered =
        stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
    if (numbered) return "is a device name on Windows";
    return {};
}

std::string RecordNameProblem(const std::string& utf8, std::string* cp1251) {
    const std::optional<std::string> name = Utf8ToCp1251(utf8);
    const std::string shown = "name '" + utf8 + "'";
    if (!name) return shown + " cannot be written in Windows-1251";
    switch (CheckRecordName(ByteSpan{reinterpret_cast<const uint8_t*>(name->data()), name->size()})) {
        case kRecordOk: break;
        case kRecordNameEmpty: return "the file name is empty";
        case kRecordNameTooLong:
            return shown + " is " + std::to_string(name->size()) + " bytes in Windows-1251, more than " +
                   std::to_string(kMaxRecordNameLength);
        case kRecordNameHasDirectory: return shown + " has a directory part";
        case kRecordNameNotAllowed: return shown + " has a control character";
        default: return shown + " is not a plain file name";
    }
    const std::string problem = WindowsNameProblem(*name);
    if (!problem.empty()) return shown + " " + problem;
    *cp1251 = *name;
    return {};
}
