#include "number_format.h"

#include <cstdio>

// Built by appending: GCC 12 at -O2 warns (-Wrestrict, a false alarm) on the
// std::string::insert of a comma into the digits.
std::string Grouped(size_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) grouped += ',';
        grouped += digits[k];
    }
    return grouped;
}

std::string HexChecksum(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}
