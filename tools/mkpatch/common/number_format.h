// How mkpatch writes numbers for people and for searching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A count with thousands separated by commas: "1,234,567".
std::string Grouped(size_t value);

// A checksum as the updater's tools print it everywhere: 8 lower-case hex digits, no
// prefix ("fe0df00b"), so a value printed by one command can be searched for in another's.
std::string HexChecksum(uint32_t value);
