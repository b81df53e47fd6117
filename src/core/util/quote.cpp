/*
 * Builds double-quoted literals of UTF-8 text by appending to a caller's string. The text is
 * decoded one code point at a time, and each is written as a short escape, as a hex escape or as
 * its own bytes. Decoding never fails: a malformed byte is shown by its value and the scan goes
 * on, so any input gives a complete literal.
 */
#include "core/util/quote.h"

#include <algorithm>
#include <array>

#include "core/util/utf8.h"

namespace sarnel::util {
namespace {

struct CpRange {
    char32_t lo, hi;  // inclusive
};

// Code points that are not shown as themselves: controls, separators other than the plain space,
// invisible format characters, surrogates, private use and non-characters. Sorted, disjoint.
constexpr std::array kNonPrintable = {
    CpRange{0x0000, 0x001F}, CpRange{0x007F, 0x00A0}, CpRange{0x00AD, 0x00AD},
    CpRange{0x0600, 0x0605}, CpRange{0x061C, 0x061C}, CpRange{0x06DD, 0x06DD},
    CpRange{0x070F, 0x070F}, CpRange{0x1680, 0x1680}, CpRange{0x180E, 0x180E},
    CpRange{0x2000, 0x200F}, CpRange{0x2028, 0x202F}, CpRange{0x205F, 0x2064},
    CpRange{0x2066, 0x206F}, CpRange{0x3000, 0x3000}, CpRange{0xD800, 0xF8FF},
    CpRange{0xFEFF, 0xFEFF}, CpRange{0xFFF0, 0xFFFB}, CpRange{0xFFFE, 0xFFFF},
    CpRange{0x110BD, 0x110BD}, CpRange{0x1BCA0, 0x1BCA3}, CpRange{0x1D173, 0x1D17A},
    CpRange{0xE0000, 0xE0FFF}, CpRange{0xF0000, 0x10FFFF},
};

struct Escape {
    char32_t cp;
    std::string_view text;
};

constexpr std::array kEscapes = {
    Escape{'"', "\\\""}, Escape{'\\', "\\\\"}, Escape{'\t', "\\t"}, Escape{'\r', "\\r"}, Escape{'\n', "\\n"},
};

}  // namespace

void append_hex_escape(std::string& out, char32_t cp) {
    constexpr std::string_view digits = "0123456789abcdef";
    out += "\\u{";
    // Starts at the sixth hex digit, enough for 0x10FFFF. For 0xA0 the shift drops to 4 and "a0"
    // is written; for 0 it stops at shift 0, so one digit remains.
    int shift = 20;
    while (shift > 0 && ((cp >> shift) & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) out += digits[(cp >> shift) & 0xF];
    out += '}';
}

bool is_printable(char32_t cp) noexcept {
    // Finds the first range starting after cp, so only the range before it can hold cp. For 0xA1
    // that is 0x7F..0xA0, which ends too early: printable. This needs the table sorted and
    // disjoint.
    auto it = std::upper_bound(kNonPrintable.begin(), kNonPrintable.end(), cp,
                               [](char32_t v, const CpRange& r) { return v < r.lo; });
    if (it == kNonPrintable.begin()) return true;
    --it;
    return cp > it->hi;
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Decoded d = decode_utf8_at(text, pos);
        // Looked up before the printable test, since tab, CR and LF are also non-printable and
        // would otherwise come out as hex.
        auto esc = std::find_if(kEscapes.begin(), kEscapes.end(), [&](const Escape& e) { return e.cp == d.cp; });
        if (esc != kEscapes.end()) {
            out += esc->text;
        } else if (d.cp == kReplacementChar && d.width == 1) {
            // A byte that is not valid UTF-8: show the byte's value rather than guessing a character.
            append_hex_escape(out, static_cast<unsigned char>(text[pos]));
        } else if (!is_printable(d.cp)) {
            append_hex_escape(out, d.cp);
        } else {
            out.append(text.substr(pos, d.width));
        }
        pos += d.width;
    }
    out += '"';
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_quoted(out, text);
    return out;
}

}  // namespace sarnel::util
