// Small text helpers shared by the zone parser and the datetime readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sarnel::datetime {

// Length in bytes of the Unicode White_Space character starting at s[i], or 0.
inline std::size_t white_space_len(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    std::size_t left = s.size() - i;
    unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (c == 0xE1 && left >= 3 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && left >= 3) {
        unsigned char c1 = b(1), c2 = b(2);
        if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
        if (c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    }
    if (c == 0xE3 && left >= 3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Trims Unicode white space (the White_Space property) from both ends.
inline std::string_view trim_white_space(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n = white_space_len(s, i);
        if (n == 0) break;
        i += n;
    }
    s.remove_prefix(i);
    // Scan backwards for the start of a trailing white-space character (at most 3 bytes long).
    for (;;) {
        std::size_t n = 0;
        for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
            if (white_space_len(s, s.size() - k) == k) {
                n = k;
                break;
            }
        }
        if (n == 0) break;
        s.remove_suffix(n);
    }
    return s;
}

}  // namespace sarnel::datetime

namespace sarnel::datetime {

// Text in double quotes with backslash escapes for quotes, backslashes and control characters.
// (Kept here until the shared quoting helper is available.)
inline std::string quote_text(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 16) out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                    out.push_back('}');
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace sarnel::datetime
