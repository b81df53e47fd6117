/*
 * Turns text cells into nanosecond instants by treating eight characters at a time as one 64-bit
 * word. A layout constant XORed onto the word checks its digits and separators together and leaves
 * the digit values ready to combine. Date, time, fraction and offset are gathered separately and
 * joined into one UTC count at the end. The column conversion tries this path on each present
 * cell, falls back to the general reader cell by cell, and hands over the whole column if that
 * fails too.
 */
#include "io/csv_datetime.h"

#include <bit>
#include <cstring>
#include <limits>

#include "core/column/cast_datetime.h"
#include "io/byte_words.h"

namespace sarnel::io {

namespace {

using byte_words::bytes_above;

// Eight bytes as a word, the first byte lowest.
std::uint64_t load8(const char* p) noexcept {
    // The copy works at any alignment, but all eight bytes must lie inside the text, so callers
    // check the length first.
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// A layout of eight bytes: '0' where a digit goes, the separator itself elsewhere; XOR with it
// turns digits into 0..9 and the expected separators into 0.
constexpr std::uint64_t layout(const char (&s)[9]) noexcept {
    std::uint64_t v = 0;
    // Running from the last character down leaves s[0] in the lowest byte, matching what load8
    // yields on a little-endian machine.
    for (int k = 7; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(s[k]);
    return v;
}
// 0xFF on the separator bytes of a layout.
constexpr std::uint64_t separators(const char (&s)[9]) noexcept {
    std::uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = v << 8 | (s[k] == '0' ? 0 : 0xFF);
    return v;
}
constexpr std::uint64_t kDatePattern = layout("0000-00-");
constexpr std::uint64_t kDateSeparators = separators("0000-00-");
constexpr std::uint64_t kTimePattern = layout("00:00:00");
constexpr std::uint64_t kTimeSeparators = separators("00:00:00");


// Since the first character is lowest, k is simply the character's position in the eight bytes.
constexpr std::uint64_t byte(std::uint64_t word, int k) noexcept { return (word >> (8 * k)) & 0xFF; }

}  // namespace

bool parse_iso_datetime(std::string_view text, TzSpec tz, std::int64_t& instant) noexcept {
    // On other byte orders the loaded word would not line up with the layout constants, so every
    // text is left to the general reader.
    if constexpr (std::endian::native != std::endian::little) return false;
    const std::size_t n = text.size();
    if (n < 10) return false;
    const char* p = text.data();
    // "YYYY-MM-" and the day: digits become 0..9 and the separators 0.
    const std::uint64_t date = load8(p) ^ kDatePattern;
    // The subtraction is unsigned, so a character below '0' wraps to a huge value and the single
    // test against 9 rejects both sides.
    const unsigned d0 = static_cast<unsigned char>(p[8]) - unsigned{'0'};
    const unsigned d1 = static_cast<unsigned char>(p[9]) - unsigned{'0'};
    // Both tests are needed: '/' in place of '-' gives 0x2F ^ 0x2D = 2, which passes as a digit
    // value and is caught only by the separator mask.
    if ((bytes_above(date, 9) | (date & kDateSeparators)) != 0 || d0 > 9 || d1 > 9) return false;
    const std::int64_t year = static_cast<std::int64_t>(byte(date, 0) * 1000 + byte(date, 1) * 100 + byte(date, 2) * 10 + byte(date, 3));
    const auto month = static_cast<std::int64_t>(byte(date, 5) * 10 + byte(date, 6));
    const auto day = static_cast<std::int64_t>(d0 * 10 + d1);
    std::int64_t seconds_of_day = 0;
    std::int64_t nanos = 0;
    std::int64_t offset = 0;
    bool zoned = false;
    if (n > 10) {
        // Nineteen characters are the shortest date with a time, and load8 below reads positions
        // 11 to 18.
        if (n < 19) return false;
        const char sep = p[10];
        // "HH:MM:SS" the same way.
        const std::uint64_t time = load8(p + 11) ^ kTimePattern;
        if ((bytes_above(time, 9) | (time & kTimeSeparators)) != 0) return false;
        const std::uint64_t hour = byte(time, 0) * 10 + byte(time, 1);
        const std::uint64_t minute = byte(time, 3) * 10 + byte(time, 4);
        const std::uint64_t second = byte(time, 6) * 10 + byte(time, 7);
        if (hour > 23 || minute > 59 || second > 59) return false;
        seconds_of_day = static_cast<std::int64_t>(hour * 3600 + minute * 60 + second);
        std::size_t i = 19;
        if (i < n && p[i] == '.') {
            // The index moves past the dot before the call; a dot with no digit after it is
            // refused.
            const std::size_t digits = cast::read_fraction_ns(text, ++i, n, nanos);
            if (digits == 0) return false;
            i += digits;
        }
        if (i < n) {
            const char c = p[i];
            if (c == 'Z' || c == 'z') {
                if (i + 1 != n) return false;
            } else if (c == '+' || c == '-') {
                // The length test comes first, so the reads up to p[i + 5] stay inside the text.
                if (i + 6 != n || p[i + 3] != ':') return false;
                const unsigned h0 = static_cast<unsigned char>(p[i + 1]) - unsigned{'0'};
                const unsigned h1 = static_cast<unsigned char>(p[i + 2]) - unsigned{'0'};
                const unsigned m0 = static_cast<unsigned char>(p[i + 4]) - unsigned{'0'};
                const unsigned m1 = static_cast<unsigned char>(p[i + 5]) - unsigned{'0'};
                if (h0 > 9 || h1 > 9 || m0 > 9 || m1 > 9) return false;
                const std::int64_t oh = h0 * 10 + h1;
                const std::int64_t om = m0 * 10 + m1;
                if (oh > 23 || om > 59) return false;
                // "+05:30" gives 19800, which is subtracted later: 10:00:00 becomes 36000 - 19800
                // = 16200, or 04:30:00 UTC.
                offset = (c == '-' ? -1 : 1) * (oh * 3600 + om * 60);
            } else {
                return false;
            }
            zoned = true;
            if (sep != 'T' && sep != 't' && sep != ' ') return false;
        } else if (sep != 'T' && sep != ' ') {
            return false;  // a lower-case 't' is read only before an offset
        }
    }
    // The month is checked first, so days_in_month is only asked about months 1 to 12.
    if (month < 1 || month > 12 || day < 1 || day > tz::days_in_month(year, static_cast<unsigned>(month))) return false;
    if (!zoned) {
        // Wall-clock time: a named zone's rules are the general reader's.
        if (tz.kind == TzKind::Named) return false;
        offset = tz.kind == TzKind::Fixed ? tz.offset : 0;
    }
    const std::int64_t seconds = tz::days_from_civil(year, month, day) * tz::SEC_PER_DAY + seconds_of_day - offset;
    // Four-digit years keep the seconds far inside the 64-bit range; the nanoseconds may not be.
    const __int128 ns = static_cast<__int128>(seconds) * tz::NS_PER_SEC + nanos;
    // The lowest 64-bit value is refused as well. The output is written only after this test, so a
    // false return leaves it untouched.
    if (ns <= std::numeric_limits<std::int64_t>::min() || ns > std::numeric_limits<std::int64_t>::max()) return false;
    instant = static_cast<std::int64_t>(ns);
    return true;
}

Result<Column> texts_to_datetime(const Column& column, TzSpec tz) {
    const auto* d = column.as<StrData>();
    // A column that does not hold strings has no texts to read here and goes to the general
    // conversion whole.
    if (d == nullptr) return cast::to_datetime(column, tz);
    const std::uint64_t n = d->strings.rows();
    std::vector<std::int64_t> out(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (d->validity && !d->validity->get(i)) {
            out[i] = NAT;
            continue;
        }
        const std::string_view text = d->strings.row(i);
        // A false result is not yet an error: the cell may be a missing-value text or a layout
        // only the general reader knows.
        if (parse_iso_datetime(text, tz, out[i])) continue;
        if (cast::is_missing_instant_text(text)) {
            out[i] = NAT;
            continue;
        }
        auto v = cast::parse_datetime_text(text, tz);
        // The general conversion stops at this same cell, with its own message.
        if (!v) return cast::to_datetime(column, tz);
        out[i] = *v;
    }
    return Column::from_datetime_ns(std::move(out));
}

}  // namespace sarnel::io
