// Decoding of UTF-8 one code point at a time, for the text helpers. Invalid sequences decode as
// U+FFFD over one byte, so a walk always advances and never reads past the end.
#pragma once

#include <cstdint>
#include <string_view>

namespace sarnel::util {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Decoded {
    char32_t cp;
    std::size_t width;  // bytes consumed, at least 1
};

// Decodes the code point starting at s[pos]; pos must be below s.size().
Decoded decode_utf8_at(std::string_view s, std::size_t pos) noexcept;

// Decodes the code point ending just before s[end]; end must be above 0.
Decoded decode_utf8_before(std::string_view s, std::size_t end) noexcept;

void append_utf8(std::string& out, char32_t cp);

}  // namespace sarnel::util
