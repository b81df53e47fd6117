// UTF-8: decoding one code point at a time, for the text helpers (invalid sequences decode as
// U+FFFD over one byte, so a walk always advances and never reads past the end), and the checks of
// text read from files or handed over by other libraries.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__x86_64__) && defined(__GNUC__)
#define SARNEL_UTF8_AVX2 1
#endif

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
        // A run of ASCII bytes is passed eight at a time, up to the first byte that is not.
        if (n - i >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            const std::uint64_t high = w & 0x8080808080808080ULL;
            if (high == 0) {
                i += 8;
                continue;
            }
            if constexpr (std::endian::native == std::endian::little) i += static_cast<std::size_t>(std::countr_zero(high)) / 8;
            else i += static_cast<std::size_t>(std::countl_zero(high)) / 8;
        }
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

// Whether the whole text is UTF-8: utf8_valid_up_to(s) == s.size(), 32 bytes at a time where the
// processor has AVX2.
bool is_utf8(std::string_view s) noexcept;

#ifdef SARNEL_UTF8_AVX2
namespace utf8_detail {
// is_utf8 on a processor with AVX2.
[[gnu::target("avx2")]] bool is_utf8_avx2(std::string_view s) noexcept;
}  // namespace utf8_detail
#endif

}  // namespace sarnel::util
