/*
 * Turns instants, counted in nanoseconds, into calendar text in two ways. The fixed form splits an
 * instant with floor division into whole seconds, which become wall-clock fields, and a sub-second
 * rest, which becomes the shortest exact fraction. The strftime path first parses the whole format
 * into items that point at static code tables, then computes one WallClock and renders the items
 * from it, so a rejected format yields no partial text. Composite codes go through the same parser
 * and renderer again. The missing instant is tested before any calendar arithmetic, and no state
 * is kept between calls.
 */
#include "core/datetime.h"

#include "core/column.h"

#include <array>
#include <vector>

namespace sarnel::datetime {
namespace {

// Indexed by month - 1. The short names are the first three bytes of these, so every entry needs
// at least three.
constexpr std::array<const char*, 12> MONTH_NAMES = {"January", "February", "March",     "April",
                                                     "May",     "June",     "July",      "August",
                                                     "September", "October", "November", "December"};
// Indexed by a weekday counted from Sunday 0, as in WallClock, not by the Monday-based weekday of
// IsoWeekDate.
constexpr std::array<const char*, 7> WEEKDAY_NAMES = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};

// Writes v in decimal, padded on the left to width; a fill of 0 means no padding. The sign counts
// towards the width: -44 at width 4 gives "-044" with zero fill and " -44" with space fill. A
// longer number is never cut.
void append_padded(std::string& out, std::int64_t v, int width, char fill) {
    char buf[24];
    int n = 0;
    const bool neg = v < 0;
    // Negated as unsigned, so the most negative value has a magnitude too instead of overflowing.
    // Digits come out lowest first and are copied back in reverse; 64 bits need at most 20 of the
    // 24 bytes.
    std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    do {
        buf[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (neg) {
        // The sign goes before zero fill and after space fill.
        if (fill == '0') {
            out.push_back('-');
            for (int k = n + 1; k < width; ++k) out.push_back('0');
        } else {
            for (int k = n + 1; k < width && fill != 0; ++k) out.push_back(fill);
            out.push_back('-');
        }
    } else if (fill != 0) {
        for (int k = n; k < width; ++k) out.push_back(fill);
    }
    while (n > 0) out.push_back(buf[--n]);
}

// Two digits exactly, for v in 0..99 only: a larger or negative value would push characters that
// are not digits.
void append2(std::string& out, std::int64_t v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

void append_fraction(std::string& out, std::int64_t instant_ns) {
    // Floored to match the floor_div that gives the seconds: -1 ns is second -1 plus 999999999 ns,
    // so it prints as 23:59:59.999999999 of the day before the epoch.
    const std::int64_t f = tz::floor_mod(instant_ns, tz::NS_PER_SEC);
    if (f == 0) return;
    out.push_back('.');
    // The coarsest of 3, 6 or 9 digits that loses nothing: 250000000 gives ".250" and 1000 gives
    // ".000001". The zero fill keeps the leading zeros that carry the place value.
    if (f % 1'000'000 == 0) append_padded(out, f / 1'000'000, 3, '0');
    else if (f % 1'000 == 0) append_padded(out, f / 1'000, 6, '0');
    else append_padded(out, f, 9, '0');
}

void append_fields(std::string& out, const CivilFields& c) {
    append_padded(out, c.year, 4, '0');
    out.push_back('-');
    append2(out, c.month);
    out.push_back('-');
    append2(out, c.day);
    out.push_back(' ');
    append2(out, c.hour);
    out.push_back(':');
    append2(out, c.minute);
    out.push_back(':');
    append2(out, c.second);
}

// ---------------------------------------------------------------------------------------------
// strftime: the format is parsed into items first, so a bad format renders nothing.

enum class CodeKind : unsigned char { Numeric, Text, Composite, Literal };

// What a numeric or text code reads from the WallClock. Several codes may share one field and
// differ only in fill, as 'd' and 'e' do; composites and literals use None.
enum class Field : unsigned char {
    Year, Century, Year2, Quarter, Month, Day, Weekday0, Weekday1, WeekSun, WeekMon, IsoYear, IsoYear2,
    IsoWeek, YearDay, Hour, Hour12, Minute, Second, LocalSeconds,
    MonthShort, MonthLong, WeekdayShort, WeekdayLong, AmPmLower, AmPmUpper, None
};

// One row of the code table. The width and fill matter only for numeric codes, expansion only for
// composites and literals.
struct Code {
    char code;
    CodeKind kind;
    Field field;
    unsigned char width;
    char fill;              // default fill of a numeric code
    const char* expansion;  // Composite: the format it stands for; Literal: its text
};

// Offset and zone codes have no row, so the parser refuses them as unknown. Composite expansions
// use only codes from this table that are not composites themselves, which ends the recursion in
// render_code after one level; keep that true when adding a row.
constexpr Code CODES[] = {
    {'Y', CodeKind::Numeric, Field::Year, 4, '0', nullptr},
    {'C', CodeKind::Numeric, Field::Century, 2, '0', nullptr},
    {'y', CodeKind::Numeric, Field::Year2, 2, '0', nullptr},
    {'q', CodeKind::Numeric, Field::Quarter, 1, '0', nullptr},
    {'m', CodeKind::Numeric, Field::Month, 2, '0', nullptr},
    {'b', CodeKind::Text, Field::MonthShort, 0, 0, nullptr},
    {'h', CodeKind::Text, Field::MonthShort, 0, 0, nullptr},
    {'B', CodeKind::Text, Field::MonthLong, 0, 0, nullptr},
    {'d', CodeKind::Numeric, Field::Day, 2, '0', nullptr},
    {'e', CodeKind::Numeric, Field::Day, 2, ' ', nullptr},
    {'a', CodeKind::Text, Field::WeekdayShort, 0, 0, nullptr},
    {'A', CodeKind::Text, Field::WeekdayLong, 0, 0, nullptr},
    {'w', CodeKind::Numeric, Field::Weekday0, 1, '0', nullptr},
    {'u', CodeKind::Numeric, Field::Weekday1, 1, '0', nullptr},
    {'U', CodeKind::Numeric, Field::WeekSun, 2, '0', nullptr},
    {'W', CodeKind::Numeric, Field::WeekMon, 2, '0', nullptr},
    {'G', CodeKind::Numeric, Field::IsoYear, 4, '0', nullptr},
    {'g', CodeKind::Numeric, Field::IsoYear2, 2, '0', nullptr},
    {'V', CodeKind::Numeric, Field::IsoWeek, 2, '0', nullptr},
    {'j', CodeKind::Numeric, Field::YearDay, 3, '0', nullptr},
    {'D', CodeKind::Composite, Field::None, 0, 0, "%m/%d/%y"},
    {'x', CodeKind::Composite, Field::None, 0, 0, "%m/%d/%y"},
    {'F', CodeKind::Composite, Field::None, 0, 0, "%Y-%m-%d"},
    {'v', CodeKind::Composite, Field::None, 0, 0, "%e-%b-%Y"},
    {'H', CodeKind::Numeric, Field::Hour, 2, '0', nullptr},
    {'k', CodeKind::Numeric, Field::Hour, 2, ' ', nullptr},
    {'I', CodeKind::Numeric, Field::Hour12, 2, '0', nullptr},
    {'l', CodeKind::Numeric, Field::Hour12, 2, ' ', nullptr},
    {'P', CodeKind::Text, Field::AmPmLower, 0, 0, nullptr},
    {'p', CodeKind::Text, Field::AmPmUpper, 0, 0, nullptr},
    {'M', CodeKind::Numeric, Field::Minute, 2, '0', nullptr},
    {'S', CodeKind::Numeric, Field::Second, 2, '0', nullptr},
    {'f', CodeKind::Literal, Field::None, 0, 0, "000000000"},
    {'R', CodeKind::Composite, Field::None, 0, 0, "%H:%M"},
    {'T', CodeKind::Composite, Field::None, 0, 0, "%H:%M:%S"},
    {'X', CodeKind::Composite, Field::None, 0, 0, "%H:%M:%S"},
    {'r', CodeKind::Composite, Field::None, 0, 0, "%I:%M:%S %p"},
    {'c', CodeKind::Composite, Field::None, 0, 0, "%a %b %e %H:%M:%S %Y"},
    {'s', CodeKind::Numeric, Field::LocalSeconds, 1, '0', nullptr},
    {'t', CodeKind::Literal, Field::None, 0, 0, "\t"},
    {'n', CodeKind::Literal, Field::None, 0, 0, "\n"},
    {'%', CodeKind::Literal, Field::None, 0, 0, "%"},
};

const Code* find_code(char c) {
    for (const Code& code : CODES)
        if (code.code == c) return &code;
    return nullptr;
}

// A piece of a parsed format. The literal is a view into the format string, so that string must
// outlive the items; code points at static data.
struct Item {
    std::string_view literal;  // text to copy when code is null
    const Code* code = nullptr;
    char fill = 0;             // fill of a numeric code after its modifier
};

// Fraction codes render from a zero sub-second part: "%.f" writes nothing, the others zeros.
constexpr Code FRACTION_3 = {'f', CodeKind::Literal, Field::None, 0, 0, "000"};
constexpr Code FRACTION_6 = {'f', CodeKind::Literal, Field::None, 0, 0, "000000"};
constexpr Code FRACTION_9 = {'f', CodeKind::Literal, Field::None, 0, 0, "000000000"};
constexpr Code DOT_FRACTION_3 = {'f', CodeKind::Literal, Field::None, 0, 0, ".000"};
constexpr Code DOT_FRACTION_6 = {'f', CodeKind::Literal, Field::None, 0, 0, ".000000"};
constexpr Code DOT_FRACTION_9 = {'f', CodeKind::Literal, Field::None, 0, 0, ".000000000"};
constexpr Code DOT_FRACTION_AUTO = {'f', CodeKind::Literal, Field::None, 0, 0, ""};

// Null for other characters, which lets the parser go on to the ordinary table for a code that
// merely precedes a literal 'f', as in "%Hf".
const Code* digits_fraction(char d, bool dot) {
    switch (d) {
        case '3': return dot ? &DOT_FRACTION_3 : &FRACTION_3;
        case '6': return dot ? &DOT_FRACTION_6 : &FRACTION_6;
        case '9': return dot ? &DOT_FRACTION_9 : &FRACTION_9;
        default: return nullptr;
    }
}

// Splits the format into literal runs and codes, appending to items. On false the items parsed so
// far remain in the vector and are to be discarded. An empty format is valid and gives no items.
bool parse_format(std::string_view f, std::vector<Item>& items) {
    std::size_t i = 0;
    while (i < f.size()) {
        std::size_t pct = f.find('%', i);
        if (pct != i) {
            std::size_t end = pct == std::string_view::npos ? f.size() : pct;
            items.push_back({f.substr(i, end - i), nullptr, 0});
            i = end;
            continue;
        }
        ++i;  // past '%'
        if (i >= f.size()) return false;
        char fill = 0;
        bool modified = false;
        if (f[i] == '-' || f[i] == '_' || f[i] == '0') {
            // '-' drops the padding, '_' pads with spaces and '0' with zeros; the width stays the
            // code's own. Day 5 is "5" for "%-d", " 5" for "%_d" and "05" for "%0e".
            fill = f[i] == '_' ? ' ' : f[i] == '0' ? '0' : 0;
            modified = true;
            if (++i >= f.size()) return false;
        }
        const char c = f[i];
        const Code* code = nullptr;
        if (c == '.') {
            if (i + 1 < f.size() && f[i + 1] == 'f') {
                code = &DOT_FRACTION_AUTO;
                i += 2;
            } else if (i + 2 < f.size() && f[i + 2] == 'f' && (code = digits_fraction(f[i + 1], true))) {
                i += 3;
            } else {
                return false;
            }
        } else if (i + 1 < f.size() && f[i + 1] == 'f' && (code = digits_fraction(c, false))) {
            i += 2;
        } else {
            code = find_code(c);
            if (code == nullptr) return false;
            ++i;
        }
        // Fraction codes are literals, so "%-3f" is refused, as are "%-F" and "%-%".
        if (modified && code->kind != CodeKind::Numeric) return false;
        items.push_back({{}, code, modified ? fill : code->fill});
    }
    return true;
}

// All that rendering reads, computed once per strftime call. The fields must describe the same
// date: days, weekday and yday derive from c.
struct WallClock {
    CivilFields c;
    std::int64_t days;      // day number of the wall-clock date
    std::int64_t weekday;   // Sunday 0
    std::int64_t yday;      // 0-based day of the year
};

std::int64_t iso_weeks_in_year(std::int64_t y) {
    const std::int64_t jan1 = tz::floor_mod(tz::days_from_civil(y, 1, 1) + 4, 7);
    // An ISO year has 53 weeks when it starts on a Thursday, or on a Wednesday in a leap year.
    // 2020 began on a Wednesday and was leap, so it has 53; 2024 began on a Monday and has 52.
    return (jan1 == 4 || (jan1 == 3 && tz::is_leap_year(y))) ? 53 : 52;
}

std::pair<std::int64_t, std::int64_t> iso_year_week(const WallClock& w) {
    const IsoWeekDate d = iso_week(w.c.year, w.c.month, w.c.day);
    return {d.year, d.week};
}

std::int64_t numeric_value(Field f, const WallClock& w) {
    const CivilFields& c = w.c;
    switch (f) {
        case Field::Year: return c.year;
        case Field::Century: return tz::floor_div(c.year, 100);
        // Floored like the century, so century * 100 + this is the year again for negative years:
        // -1 gives -1 and 99.
        case Field::Year2: return tz::floor_mod(c.year, 100);
        case Field::Quarter: return (c.month - 1) / 3 + 1;
        case Field::Month: return c.month;
        case Field::Day: return c.day;
        case Field::Weekday0: return w.weekday;
        case Field::Weekday1: return w.weekday == 0 ? 7 : w.weekday;
        // Weeks start on Sunday and the days before the first one are week 0. Monday 2024-01-01
        // gives (0 + 7 - 1) / 7 = 0, Sunday 2024-01-07 gives (6 + 7 - 0) / 7 = 1.
        case Field::WeekSun: return (w.yday + 7 - w.weekday) / 7;
        // The same with Monday as day 0 of the week, hence (weekday + 6) % 7: 2024-01-01 gives (0
        // + 7 - 0) / 7 = 1.
        case Field::WeekMon: return (w.yday + 7 - (w.weekday + 6) % 7) / 7;
        case Field::IsoYear: return iso_year_week(w).first;
        case Field::IsoYear2: return tz::floor_mod(iso_year_week(w).first, 100);
        case Field::IsoWeek: return iso_year_week(w).second;
        case Field::YearDay: return w.yday + 1;
        case Field::Hour: return c.hour;
        // Hours 0 and 12 both show as 12, and 13 as 1.
        case Field::Hour12: return c.hour % 12 == 0 ? 12 : c.hour % 12;
        case Field::Minute: return c.minute;
        case Field::Second: return c.second;
        case Field::LocalSeconds:
            // Seconds since the epoch of the wall-clock read as if it were UTC, so in a zone with
            // an offset this differs from the instant's own seconds by that offset.
            return w.days * tz::SEC_PER_DAY + c.hour * 3600 + c.minute * 60 + c.second;
        default: return 0;
    }
}

// Declared ahead because render and render_code call each other for composites.
void render(std::string& out, const std::vector<Item>& items, const WallClock& w);

void render_code(std::string& out, const Code& code, char fill, const WallClock& w) {
    switch (code.kind) {
        case CodeKind::Numeric:
            append_padded(out, numeric_value(code.field, w), code.width, fill);
            return;
        case CodeKind::Literal:
            out += code.expansion;
            return;
        case CodeKind::Composite: {
            std::vector<Item> sub;
            // The result needs no check, since the expansions are constants of the table that
            // parse. Their codes take their default fills, as a modifier on a composite was
            // already refused.
            parse_format(code.expansion, sub);
            render(out, sub, w);
            return;
        }
        case CodeKind::Text:
            switch (code.field) {
                case Field::MonthShort: out.append(MONTH_NAMES[w.c.month - 1], 3); return;
                case Field::MonthLong: out += MONTH_NAMES[w.c.month - 1]; return;
                case Field::WeekdayShort: out.append(WEEKDAY_NAMES[w.weekday], 3); return;
                case Field::WeekdayLong: out += WEEKDAY_NAMES[w.weekday]; return;
                case Field::AmPmLower: out += w.c.hour < 12 ? "am" : "pm"; return;
                case Field::AmPmUpper: out += w.c.hour < 12 ? "AM" : "PM"; return;
                default: return;
            }
    }
}

void render(std::string& out, const std::vector<Item>& items, const WallClock& w) {
    for (const Item& item : items) {
        if (item.code == nullptr) out += item.literal;
        else render_code(out, *item.code, item.fill, w);
    }
}

}  // namespace

IsoWeekDate iso_week(std::int64_t year, std::int64_t month, std::int64_t day) {
    const std::int64_t days = tz::days_from_civil(year, month, day);
    const std::int64_t weekday = tz::floor_mod(days + 3, 7) + 1;  // 1970-01-01 was a Thursday
    const std::int64_t yday = days - tz::days_from_civil(year, 1, 1);
    // The numerator is at least 1 - 7 + 10 = 4, so plain division is enough and week lies in
    // 0..53.
    std::int64_t week = (yday + 1 - weekday + 10) / 7;
    std::int64_t iso_year = year;
    // The date belongs to the last week of the year before: Friday 2021-01-01 gives (1 - 5 + 10) /
    // 7 = 0, which becomes week 53 of 2020.
    if (week < 1) {
        --iso_year;
        week = iso_weeks_in_year(iso_year);
    } else if (week > iso_weeks_in_year(iso_year)) {
        // The date belongs to week 1 of the next year: Monday 2024-12-30 gives (365 - 1 + 10) / 7
        // = 53, but 2024 has 52 weeks.
        ++iso_year;
        week = 1;
    }
    return {iso_year, week, weekday};
}

// Does not test for NAT; the callers here do so first.
CivilFields civil_fields(std::int64_t instant_ns, TzSpec tz) {
    if (tz.kind == TzKind::Fixed || tz.kind == TzKind::Named) return tz.to_local_fields(instant_ns);
    return tz::fields_from_seconds(tz::floor_div(instant_ns, tz::NS_PER_SEC));
}

void append_naive(std::string& out, std::int64_t instant_ns) {
    if (instant_ns == NAT) {
        out += "NaT";
        return;
    }
    append_fields(out, tz::fields_from_seconds(tz::floor_div(instant_ns, tz::NS_PER_SEC)));
    append_fraction(out, instant_ns);
}

std::string format_naive(std::int64_t instant_ns) {
    std::string out;
    // 19 characters of date and time plus a point and nine digits is the longest text for a
    // four-digit year.
    out.reserve(29);
    append_naive(out, instant_ns);
    return out;
}

void append_utc_offset(std::string& out, std::int32_t offset_seconds) {
    // Widened before negating, so that the most negative 32-bit value does not overflow. An offset
    // of -16200 gives 4 hours and 270 % 60 = 30 minutes, "-04:30".
    const std::int64_t magnitude = offset_seconds < 0 ? -static_cast<std::int64_t>(offset_seconds) : offset_seconds;
    out.push_back(offset_seconds < 0 ? '-' : '+');
    append2(out, magnitude / 3600);
    out.push_back(':');
    append2(out, magnitude / 60 % 60);
    if (magnitude % 60 != 0) {
        out.push_back(':');
        append2(out, magnitude % 60);
    }
}

void append_with_offset(std::string& out, std::int64_t instant_ns, TzSpec tz) {
    if (instant_ns == NAT || tz.kind == TzKind::Naive) {
        append_naive(out, instant_ns);
        return;
    }
    append_fields(out, civil_fields(instant_ns, tz));
    // Taken from the instant, not the local time: offsets are whole seconds, so the fraction is
    // the same in every zone.
    append_fraction(out, instant_ns);
    append_utc_offset(out, tz.kind == TzKind::Utc ? 0 : tz.offset_at(instant_ns));
}

std::string format_timestamp(std::int64_t instant_ns, TzSpec tz) {
    if (instant_ns == NAT) return "NaT";
    if (tz.kind == TzKind::Naive || tz.kind == TzKind::Utc) return format_naive(instant_ns);
    std::string out;
    out.reserve(29);
    append_fields(out, tz.to_local_fields(instant_ns));
    append_fraction(out, instant_ns);
    return out;
}

std::optional<std::string> strftime(std::int64_t instant_ns, TzSpec tz, std::string_view format) {
    // Returned before the format is parsed, so a missing instant gives "NaT" even with a bad
    // format.
    if (instant_ns == NAT) return std::string("NaT");
    std::vector<Item> items;
    if (!parse_format(format, items)) return std::nullopt;
    WallClock w;
    w.c = civil_fields(instant_ns, tz);
    w.days = tz::days_from_civil(w.c.year, w.c.month, w.c.day);
    // Day 0, 1970-01-01, was a Thursday, which is 4 when Sunday is 0.
    w.weekday = tz::floor_mod(w.days + 4, 7);
    w.yday = w.days - tz::days_from_civil(w.c.year, 1, 1);
    std::string out;
    render(out, items, w);
    return out;
}

}  // namespace sarnel::datetime
