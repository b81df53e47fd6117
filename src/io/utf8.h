// UTF-8 checks for text read from files.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace sarnel::io {

// Whether every byte is below 0x80; eight bytes at a time.
inline bool is_ascii(std::string_view s) noexcept {
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t acc = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        acc |= w;
    }
    for (; n > 0; ++p, --n) acc |= static_cast<unsigned char>(*p);
    return (acc & 0x8080808080808080ULL) == 0;
}

// The length of the longest valid UTF-8 prefix, ending at a character boundary (so an incomplete
// sequence at the end is not part of it). Overlong forms, surrogates and values above U+10FFFF are
// invalid. Equals s.size() exactly when the whole text is valid.
inline std::size_t utf8_valid_up_to(std::string_view s) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
        } else {
            return i;
        }
        if (i + 1 >= n || p[i + 1] < lo || p[i + 1] > hi) return i;
        for (std::size_t k = 2; k < len; ++k) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return i;
        }
        i += len;
    }
    return n;
}

}  // namespace sarnel::io
