/*
 * Trims white space from either end of UTF-8 text by decoding whole code points inward until one
 * is not a space. The results are views into the caller's bytes, so they must not outlive them.
 */
#include "core/util/trim.h"

#include <algorithm>
#include <array>

#include "core/util/utf8.h"

namespace sarnel::util {
namespace {

// Every code point with the White_Space property.
constexpr std::array<char32_t, 25> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

}  // namespace

bool is_unicode_space(char32_t cp) noexcept {
    // The binary search needs the table in ascending order.
    return std::binary_search(kWhiteSpace.begin(), kWhiteSpace.end(), cp);
}

std::string_view trim_space_start(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Decoded d = decode_utf8_at(text, pos);
        // A malformed byte decodes to the replacement character, which is not in the table, so
        // trimming stops there and keeps it.
        if (!is_unicode_space(d.cp)) break;
        pos += d.width;
    }
    return text.substr(pos);
}

std::string_view trim_space_end(std::string_view text) noexcept {
    std::size_t end = text.size();
    while (end > 0) {
        const Decoded d = decode_utf8_before(text, end);
        if (!is_unicode_space(d.cp)) break;
        end -= d.width;
    }
    return text.substr(0, end);
}

std::string_view trim_space(std::string_view text) noexcept { return trim_space_end(trim_space_start(text)); }

}  // namespace sarnel::util
