/*
 * Converts names between UTF-8 and Windows-1251 through iconv, and measures UTF-8 sequences by
 * hand. Both conversions share one helper that converts the whole text or yields nothing. The way
 * back from Windows-1251 retries one byte at a time when the whole text fails, so it returns a
 * string for any input.
 */
#include "text_encoding.h"

#include <cerrno>
#include <iconv.h>
#include <memory>

namespace {
std::optional<std::string> Convert(const char* to, const char* from, std::string_view text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
    // Four bytes for each input byte covers both directions, as a Windows-1251 byte takes at most
    // three in UTF-8, so iconv does not stop for lack of room.
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}
}  // namespace

std::optional<std::string> Utf8ToCp1251(std::string_view utf8) { return Convert("CP1251", "UTF-8", utf8); }

std::string Cp1251ToUtf8(std::string_view cp1251) {
    if (auto whole = Convert("UTF-8", "CP1251", cp1251)) return *whole;
    // Every byte but 0x98 maps; byte by byte, so a stray one shows as '?'.
    std::string out;
    for (char c : cp1251) {
        auto one = Convert("UTF-8", "CP1251", std::string_view(&c, 1));
        out += one ? *one : std::string("?");
    }
    return out;
}

size_t Utf8SequenceLength(std::string_view text) {
    if (text.empty()) return 0;
    const unsigned char c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and up would pass U+10FFFF, so
    // neither counts as a lead byte.
    const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return 0;
    return length;
}
