#pragma once
// Test support: byte strings written as hex text, for wire-format tables.

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace rux::testbytes
{
typedef std::vector<uint8_t> Bytes;

// "80 00 ab" -> {0x80, 0x00, 0xab}; spaces and line breaks are ignored.
inline Bytes Hex(const std::string& text)
{
    Bytes out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}
}  // namespace rux::testbytes
