#include "number_format.h"

#include <cstdio>

std::string Grouped(size_t value) {
    std::string digits = std::to_string(value);
    for (size_t k = digits.size(); k > 3; k -= 3) digits.insert(k - 3, ",");
    return digits;
}

std::string HexChecksum(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}
