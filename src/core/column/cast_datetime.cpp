/*
 * Turns text and epoch numbers into nanosecond instants, singly or a column at a time. A trimmed
 * text goes first to the reader for forms with an offset, then to the wall-clock reader; both move
 * a Scanner along it to fill DateTimeFields and accept only when no character is left over. Fields
 * with an offset become an instant by arithmetic here, while wall-clock fields are handed to the
 * TzSpec. Epoch numbers are multiplied by their unit's factor under range checks. The column
 * functions call the per-value ones and stop at the first failure, so the caller gets a whole
 * column or an error.
 */
#include "core/column/cast_datetime.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>

#include "core/datetime.h"
#include "core/util/quote.h"
#include "core/util/trim.h"

namespace sarnel::cast {
namespace {

// A left-to-right reader over the trimmed text; every step either consumes or fails.
struct Scanner {
    std::string_view s;
    std::size_t i = 0;

    bool done() const { return i == s.size(); }
    bool eat(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool eat_any(std::string_view set, char& which) {
        if (i < s.size() && set.find(s[i]) != std::string_view::npos) {
            which = s[i++];
            return true;
        }
        return false;
    }
    // Bounds-checked, so `fraction` can look one place past the point even at the end of the text.
    bool digit_at(std::size_t k) const { return k < s.size() && s[k] >= '0' && s[k] <= '9'; }
    // min..max ASCII digits.
    bool number(int min_digits, int max_digits, std::int64_t& out) {
        std::size_t start = i;
        // Written even when the read then fails: "12:30" tried as a year leaves 12 behind. At most
        // four digits are asked for in this file, so the sum cannot overflow.
        out = 0;
        while (static_cast<int>(i - start) < max_digits && digit_at(i)) out = out * 10 + (s[i++] - '0');
        if (static_cast<int>(i - start) < min_digits) {
            i = start;
            return false;
        }
        return true;
    }
    // '.' and one or more digits: nanoseconds from the first nine, the rest ignored.
    bool fraction(std::int64_t& ns) {
        ns = 0;
        // A point with no digit after it is not consumed, so it stays in the way of the caller's
        // end-of-text test. ".5" gives 5 * 100'000'000 = 500'000'000 ns.
        if (!(i < s.size() && s[i] == '.' && digit_at(i + 1))) return false;
        i += 1 + read_fraction_ns(s, i + 1, s.size(), ns);
        return true;
    }
};

struct DateTimeFields {
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanos = 0;
};

// Matches a prefix only; what may follow is up to the caller. The second separator must equal the
// first, so "2024-01/02" fails.
bool read_date(Scanner& sc, DateTimeFields& f, char& sep) {
    return sc.number(4, 4, f.year) && sc.eat_any("-/", sep) && sc.number(1, 2, f.month) && sc.eat(sep) &&
           sc.number(1, 2, f.day);
}

// "HH:MM" with an optional ":SS" (and, when allowed, an optional fraction after the seconds).
bool read_time(Scanner& sc, DateTimeFields& f, bool need_seconds, bool allow_fraction) {
    if (!(sc.number(1, 2, f.hour) && sc.eat(':') && sc.number(1, 2, f.minute))) return false;
    if (sc.eat(':')) {
        if (!sc.number(1, 2, f.second)) return false;
        // The result is ignored because the fraction is optional; `fraction` sets `nanos` to 0
        // when there is none.
        if (allow_fraction) sc.fraction(f.nanos);
        return true;
    }
    return !need_seconds;
}

std::optional<std::int64_t> civil_to_ns(const DateTimeFields& f, std::int64_t offset_seconds) {
    // The month is tested first because `days_in_month` is called with it.
    if (f.month < 1 || f.month > 12 || f.day < 1 ||
        f.day > tz::days_in_month(f.year, static_cast<unsigned>(f.month)))
        return std::nullopt;
    // Only upper bounds are needed, since the scanner reads no signs. A leap second, ":60", is
    // refused.
    if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    // The offset is subtracted to reach UTC: 00:30 at +01:00 is 1800 - 3600 = -1800 seconds from
    // that day's midnight, or 23:30 the day before.
    const std::int64_t secs = tz::days_from_civil(f.year, f.month, f.day) * tz::SEC_PER_DAY + f.hour * 3600 +
                              f.minute * 60 + f.second - offset_seconds;
    return tz::instant_from_parts(secs, f.nanos);
}

// Texts that carry their own offset; the zone argument plays no part. The offset read is left in
// `offset_out` when given.
std::optional<std::int64_t> parse_with_offset(std::string_view t, std::int64_t* offset_out = nullptr) {
    Scanner sc{t};
    DateTimeFields f;
    char date_sep = 0, sep = 0;
    if (!read_date(sc, f, date_sep) || date_sep != '-') return std::nullopt;
    if (!sc.eat_any("Tt ", sep)) return std::nullopt;
    // Seconds are required here, so "2024-01-02T10:00Z" is refused, and the wall-clock reader then
    // refuses it for its trailing "Z".
    if (!read_time(sc, f, true, true)) return std::nullopt;
    std::int64_t offset = 0;
    char sign = 0;
    if (sc.eat('Z') || sc.eat('z')) {
        // RFC 3339 "Z": UTC.
    } else if (sc.eat_any("+-", sign)) {
        std::int64_t oh = 0, om = 0;
        if (!sc.number(2, 2, oh)) return std::nullopt;
        const bool colon = sc.eat(':');
        if (!sc.number(2, 2, om)) return std::nullopt;
        // "+HHMM" is read by the strftime-style forms, whose separator is a space or 'T'.
        if (!colon && sep == 't') return std::nullopt;
        // ":SS" after "+HH:MM": the local mean times of zones before standard time.
        std::int64_t os = 0;
        if (colon && sc.eat(':') && !sc.number(2, 2, os)) return std::nullopt;
        if (oh > 23 || om > 59 || os > 59) return std::nullopt;
        // The sign covers the whole sum: "-05:30" gives -(18000 + 1800) = -19800.
        offset = (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60 + os);
    } else {
        return std::nullopt;
    }
    if (!sc.done()) return std::nullopt;
    // Stored before the date is validated, so a caller may rely on it only when the function
    // returns a value.
    if (offset_out) *offset_out = offset;
    return civil_to_ns(f, offset);
}

std::optional<std::int64_t> today_in(TzSpec tz, DateTimeFields& f) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    if (now_ns < 0) return std::nullopt;
    // The date is taken in `tz`, not UTC: at 23:30 UTC a zone one hour ahead is already on the
    // next day.
    const CivilFields c = tz.to_local_fields(now_ns);
    f.year = c.year;
    f.month = c.month;
    f.day = c.day;
    return now_ns;
}

std::optional<std::int64_t> local_fields_to_ns(const DateTimeFields& f, TzSpec tz) {
    // The ranges are tested before the narrowing casts below, which would otherwise wrap silently.
    // This is no calendar check: month 13 passes on to `local_to_utc_ns`.
    if (f.year < std::numeric_limits<std::int32_t>::min() || f.year > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    auto in_u32 = [](std::int64_t v) { return v >= 0 && v <= 0xFFFFFFFF; };
    if (!in_u32(f.month) || !in_u32(f.day) || !in_u32(f.hour) || !in_u32(f.minute) || !in_u32(f.second))
        return std::nullopt;
    return tz.local_to_utc_ns(static_cast<std::int32_t>(f.year), static_cast<std::uint32_t>(f.month),
                              static_cast<std::uint32_t>(f.day), static_cast<std::uint32_t>(f.hour),
                              static_cast<std::uint32_t>(f.minute), static_cast<std::uint32_t>(f.second), f.nanos);
}

// Wall-clock texts, read in tz. The forms differ in shape, so the one that matches is the first
// of the list that would.
std::optional<std::int64_t> parse_wall_clock(std::string_view t, TzSpec tz) {
    DateTimeFields f;
    {
        Scanner sc{t};
        char date_sep = 0;
        // Once a date has been read the text is committed to the date forms; any later mismatch
        // fails instead of trying the bare time.
        if (read_date(sc, f, date_sep)) {
            if (sc.done()) return local_fields_to_ns(f, tz);
            char sep = 0;
            // "T" is accepted only after a dashed date, so "2024/01/02T10:00" fails.
            if (!sc.eat_any(date_sep == '-' ? "T " : " ", sep)) return std::nullopt;
            if (!read_time(sc, f, false, true) || !sc.done()) return std::nullopt;
            return local_fields_to_ns(f, tz);
        }
    }
    // A fresh scanner starts again from the first character. Date fields left by the failed
    // attempt do no harm, as `today_in` overwrites all three.
    Scanner sc{t};
    if (!read_time(sc, f, false, false) || !sc.done()) return std::nullopt;
    if (!today_in(tz, f)) return std::nullopt;
    return local_fields_to_ns(f, tz);
}

struct Unit {
    std::string_view name;
    std::int64_t factor;
};
constexpr std::array<Unit, 4> UNITS = {{{"s", 1'000'000'000}, {"ms", 1'000'000}, {"us", 1'000}, {"ns", 1}}};

// The match is exact and case-sensitive; "S" or an empty unit gives nothing.
std::optional<std::int64_t> unit_factor(std::string_view unit) {
    for (const Unit& u : UNITS)
        if (u.name == unit) return u.factor;
    return std::nullopt;
}

CoreError epoch_error(std::string_view unit) {
    return CoreError::value("could not convert epoch with unit " + util::quoted(unit) +
                            ": unknown unit or value out of nanosecond range");
}

// 2^63 is exact as a double, while the largest int64 is not and would round up to it, so bounds
// are tested against this value.
constexpr double TWO_63 = 9223372036854775808.0;

}  // namespace

std::optional<std::int64_t> parse_datetime_text(std::string_view text, TzSpec tz) {
    const std::string_view t = util::trim_space(text);
    if (auto v = parse_with_offset(t)) return v;
    return parse_wall_clock(t, tz);
}

bool is_missing_instant_text(std::string_view text) {
    static constexpr std::string_view nat_texts[] = {"NaT", "nat", "NAT", "nan", "NaN", "NAN"};
    return util::trim_space(text).empty() || std::ranges::find(nat_texts, text) != std::end(nat_texts);
}

std::optional<std::int32_t> datetime_text_offset(std::string_view text) {
    std::int64_t offset = 0;
    // The whole text must be valid, not just its offset. The offset lies within 86399 seconds
    // either way (23:59:59), so the cast below cannot lose anything.
    if (!parse_with_offset(util::trim_space(text), &offset)) return std::nullopt;
    return static_cast<std::int32_t>(offset);
}

Result<std::int64_t> next_epoch_from_f64(double x, std::string_view unit) {
    // Tested before the unit, so NaN gives NaT even with an unknown unit.
    if (std::isnan(x)) return NAT;
    auto factor = unit_factor(unit);
    // Infinities and values past the 64-bit range are failures in every unit, "ns" included:
    // saturating them would report a wrong instant as success.
    if (!factor || !std::isfinite(x) || x >= TWO_63 || x < -TWO_63) return fail(epoch_error(unit));
    // Truncation is toward zero: 1.9 in "s" becomes 1'000'000'000 ns and -1.9 becomes
    // -1'000'000'000. The range test above must come first, because casting an out-of-range double
    // is undefined.
    const auto whole = static_cast<std::int64_t>(std::trunc(x));
    std::int64_t ns;
    // A value that fits may still overflow once scaled: 10'000'000'000 in "s" would be 10^19 ns,
    // above about 9.22 * 10^18.
    if (__builtin_mul_overflow(whole, *factor, &ns)) return fail(epoch_error(unit));
    return ns;
}

Result<std::int64_t> next_epoch_from_f64_rounded(double x, std::string_view unit) {
    if (std::isnan(x)) return NAT;
    auto factor = unit_factor(unit);
    if (!factor) return fail(epoch_error(unit));
    // Scaling comes before rounding, which keeps the fraction: 1.5 in "us" gives 1500, and -2.5 in
    // "ns" gives -3.
    const double r = std::round(x * static_cast<double>(*factor));
    // Also catches an infinite input and a product that overflows to infinity. A magnitude of
    // exactly 2^63 passes; the next line clamps the positive one, which the cast could not hold.
    if (!std::isfinite(r) || std::fabs(r) > TWO_63) return fail(epoch_error(unit));
    if (r >= TWO_63) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(r);
}

Result<std::int64_t> next_epoch_from_i64(std::int64_t v, bool present, std::string_view unit) {
    if (!present) return NAT;
    auto factor = unit_factor(unit);
    std::int64_t ns;
    // The factor is tested first, so it is not dereferenced when the unit is unknown.
    if (!factor || __builtin_mul_overflow(v, *factor, &ns)) return fail(epoch_error(unit));
    return ns;
}

Result<Column> to_datetime(const Column& column, TzSpec tz) {
    // `tz` plays no part here, as the values are already instants.
    if (column.kind() == ColumnKind::Datetime) return column.clone();
    const auto* d = column.as<StrData>();
    if (d == nullptr) {
        std::string msg = "cannot parse a ";
        write_dtype_name(msg, column.dtype());
        msg += " column as datetime";
        return fail(CoreError::type(std::move(msg)));
    }
    const std::uint64_t n = d->strings.rows();
    // Prefilled with NaT, so the `continue` statements below leave missing rows correct.
    std::vector<std::int64_t> out(n, NAT);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (d->validity && !d->validity->get(i)) continue;
        const std::string_view stored = d->strings.row(i);
        if (is_missing_instant_text(stored)) continue;
        auto v = parse_datetime_text(stored, tz);
        // One unreadable text fails the whole column; the message quotes it as stored, before
        // trimming.
        if (!v) return fail(CoreError::value("could not parse datetime " + util::quoted(stored)));
        out[i] = *v;
    }
    return Column::from_datetime_ns(std::move(out));
}

Result<Column> epoch_to_datetime(const Column& column, std::string_view unit) {
    std::vector<std::int64_t> out(column.len());
    // Missing floats are recognised by NaN alone; no validity mask is consulted in this branch.
    if (const auto* f = column.as<F64Data>()) {
        const auto v = f->values.span();
        for (std::size_t i = 0; i < v.size(); ++i) {
            // The unit is examined row by row, so an empty column, or one with only missing
            // values, succeeds even with an unknown unit.
            auto r = next_epoch_from_f64(v[i], unit);
            if (!r) return fail(std::move(r.error()));
            out[i] = *r;
        }
    } else if (const auto* d = column.as<I64Data>()) {
        const auto v = d->values.span();
        for (std::size_t i = 0; i < v.size(); ++i) {
            // No validity mask means that every row is present.
            auto r = next_epoch_from_i64(v[i], !d->validity || d->validity->get(i), unit);
            if (!r) return fail(std::move(r.error()));
            out[i] = *r;
        }
    } else {
        std::string msg = "cannot read a ";
        write_dtype_name(msg, column.dtype());
        msg += " column as an epoch timestamp (need int64 / float64)";
        return fail(CoreError::type(std::move(msg)));
    }
    return Column::from_datetime_ns(std::move(out));
}

}  // namespace sarnel::cast
