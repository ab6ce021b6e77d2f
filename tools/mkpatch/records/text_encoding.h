// File names travel as UTF-8 on the command line and in manifests, and as Windows-1251
// inside the updater.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Empty optional when the text is not valid UTF-8 or has a character Windows-1251 lacks.
std::optional<std::string> Utf8ToCp1251(std::string_view utf8);
std::string Cp1251ToUtf8(std::string_view cp1251);

// The length of the UTF-8 sequence that starts `text` (1 to 4), or 0 when it is not one:
// a byte that cannot start a sequence, a sequence cut short or one whose continuation
// bytes are wrong.
size_t Utf8SequenceLength(std::string_view text);
