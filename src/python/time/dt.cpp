// DatetimeAccessor (`s.dt`): calendar fields, predicates, text and snapping of every value, in UTC
// (a value column carries no zone). NaT rows stay missing in every result.
#include <algorithm>
#include <array>
#include <string>

#include "core/column/elementwise.h"
#include "core/datetime.h"
#include "core/util/quote.h"
#include "python/classes.h"
#include "python/frame/frame.h"
#include "python/glue/args.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/series/series.h"
#include "python/time/timestamp.h"
#include "time/rounding.h"

namespace sarnel::dt {

using glue::PyResult;
using glue::Ref;

namespace {

// Computes the `.dt` results from 64-bit nanosecond counts since 1970. Each getter or method takes
// its series from series_of, reads the values through values_of and builds a new object, leaving
// the source as it was. Calendar rules go from nanoseconds to a day number and from there to a
// date; field_series applies such a rule to a whole column, text_series does the same for strings,
// and snapped_series serves floor, ceil, round and normalize. The tables at the end bind these
// functions to their Python names.
constexpr std::int64_t DAY_NS = 86'400 * tz::NS_PER_SEC;

// Calendar parts of one value, each computed only by the rules that need it.
constexpr std::int64_t days_of(std::int64_t ns) { return tz::floor_div(ns, DAY_NS); }
// Nanoseconds since midnight, 0 to one day less 1 ns. The midnight of the range's first day lies
// below the smallest 64-bit value, so the difference is taken in unsigned (wrapping) arithmetic,
// whose result, less than a day, is exact.
constexpr std::int64_t ns_of_day(std::int64_t ns) {
    // Flooring the day keeps the result positive before 1970: for -1 the day is -1, and -1 plus
    // one day gives 86,399,999,999,999, the last nanosecond of 1969-12-31.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(ns) -
                                     static_cast<std::uint64_t>(days_of(ns)) * static_cast<std::uint64_t>(DAY_NS));
}
// The calendar date of a day number by Neri and Schneider's method: 32-bit multiplications and
// shifts instead of divisions. Exact for every day of the nanosecond range (+-106,752 days around
// 1970, shifted by 82 eras to stay positive); it equals tz::civil_from_days there.
constexpr tz::YearMonthDay civil_of_day(std::int64_t days) {
    constexpr std::uint32_t eras = 82;
    // 719468 is the number of days from 1 March of year 0 to 1970-01-01, and 146097 the days in
    // 400 years. Years therefore start in March here, which puts the leap day at the very end of a
    // year.
    constexpr std::uint32_t shift = 719468 + 146097 * eras;
    // A negative day number wraps in the cast, and adding the shift brings it back: day -106752
    // becomes 12,592,670. Four times the largest n is still far below 2^32, so n1 cannot overflow.
    const std::uint32_t n = static_cast<std::uint32_t>(days) + shift;
    // For day 0, n is 12,699,422 and n1 is 50,797,691, which gives century 347 and day 25,508 of
    // that century.
    const std::uint32_t n1 = 4 * n + 3;
    const std::uint32_t century = n1 / 146097;
    const std::uint32_t day_of_century = n1 % 146097 / 4;
    // 2939745 is 2^32 / 1461 rounded up, 1461 being the days in four years. One multiplication
    // thus divides by 1461: the high half is the quotient, the year, and the low half carries the
    // remainder, the day. Day 25,508 gives year 69 and day 306.
    const std::uint64_t p2 = std::uint64_t{2939745} * (4 * day_of_century + 3);
    const std::uint32_t year_of_century = static_cast<std::uint32_t>(p2 >> 32);
    const std::uint32_t day_of_year = static_cast<std::uint32_t>(p2) / 2939745 / 4;
    // A linear formula that yields the month in the upper 16 bits and the day in the lower ones.
    // Day 0 gives month 3, March; day 306 gives 853,059, which is month 13 with day 0.
    const std::uint32_t n3 = 2141 * day_of_year + 197913;
    const std::uint32_t month = n3 >> 16;
    const std::uint32_t day = (n3 & 0xFFFF) / 2141;
    // Day 306 counted from 1 March is 1 January, so January and February come out as months 13 and
    // 14 of the previous year. Day 0 ends as 34700 + 69 - 32800 + 1 = 1970, month 1, day 1.
    const std::uint32_t january_or_february = day_of_year >= 306;
    const std::int64_t year = static_cast<std::int64_t>(100 * century + year_of_century) - 400 * eras;
    return {year + january_or_february, month - 12 * january_or_february, day + 1};
}
// Covers the epoch, the day before it and the first day of the range at compile time, so a
// mistyped constant stops the build.
static_assert(civil_of_day(0).year == 1970 && civil_of_day(-1).day == 31 && civil_of_day(-106752).year == 1677);
static_assert(civil_of_day(106751).month == 4 && civil_of_day(19782).day == 29);  // 2024-02-29

constexpr tz::YearMonthDay date_of(std::int64_t ns) { return civil_of_day(days_of(ns)); }

// The accessor's series, its column checked once more.
PyResult<SeriesRecord> series_of(PyObject* self) {
    // The record is returned by value, so callers can go on using it after this holder is gone.
    glue::Holder holder;
    auto acc = py::DatetimeAccessor::extract_ref(self, holder);
    if (!acc) return glue::error_of(acc);
    const SeriesRecord& s = (*acc)->series;
    // values_of dereferences the datetime data without a test and relies on this check having
    // passed.
    if (s.column.kind() != ColumnKind::Datetime)
        internal_error("DatetimeAccessor over a non-datetime column: the .dt getter guards the dtype");
    return s;
}

// The span points into the record's column, so the record must outlive it; callers keep theirs in
// a local for the whole body.
std::span<const std::int64_t> values_of(const SeriesRecord& s) { return s.column.as<DatetimeData>()->values.span(); }

// Presence of every row (NaT missing), dropped when nothing is missing.
SharedBitmap presence(std::span<const std::int64_t> values) {
    ValidityBitmap bits = ValidityBitmap::all_clear(values.size());
    bool missing = false;
    for (std::size_t w = 0; w < bits.words.size(); ++w) {
        // Each word covers 64 rows, row i at bit i - start, and the last word may cover fewer.
        const std::size_t start = w * 64, end = std::min(values.size(), start + 64);
        std::uint64_t word = 0;
        for (std::size_t i = start; i < end; ++i) word |= std::uint64_t{values[i] != NAT} << (i - start);
        bits.words[w] = word;
        // Compares the word with one in which each of its rows is present. With 70 rows the second
        // word covers six, so its full mask is 63. A full 64-row word needs its own case, because
        // shifting a 64-bit value by 64 is undefined.
        missing |= word != (end - start == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (end - start)) - 1);
    }
    // A null bitmap means that every row is present, which also holds for an empty column.
    if (!missing) return nullptr;
    return ValidityBitmap::into_shared(std::move(bits));
}

PyResult<Ref> new_series(const SeriesRecord& s, Column column) {
    // The result keeps the source's name and index, so the new column must have the same number of
    // rows in the same order.
    return py::Series::create_object(SeriesRecord{std::move(column), s.name, s.index});
}

// dt.field_series: one int64 or bool value per row by `Rule`, missing (and 0) where the value is NaT.
// The rule runs on every row without a branch; NaT rows are cleared afterwards.
template <auto Rule>
PyResult<Ref> field_series(PyObject* self) {
    auto s = series_of(self);
    if (!s) return glue::error_of(s);
    const auto values = values_of(*s);
    SharedBitmap valid = presence(values);
    using R = decltype(Rule(std::int64_t{0}));
    using Out = std::conditional_t<std::is_same_v<R, bool>, std::uint8_t, std::int64_t>;
    // Fresh memory written once (no zero fill; large results reuse released blocks).
    Out* dst = nullptr;
    Buffer<Out> out = ops::fresh_values<Out>(values.size(), dst);
    const std::int64_t* in = values.data();
    // Rules also receive the integer behind NaT, so each must be well defined for it, although
    // that result is thrown away.
    for (std::size_t i = 0; i < values.size(); ++i) dst[i] = static_cast<Out>(Rule(in[i]));
    // The bitmap is null when there is no NaT, which saves the second pass. Otherwise the
    // meaningless results are replaced by 0, so hidden slots hold a fixed value.
    if (valid)
        for (std::size_t i = 0; i < values.size(); ++i)
            if (in[i] == NAT) dst[i] = 0;
    // The rule's return type picks the column type at compile time: bool rules are stored as one
    // byte per row, the others as int64.
    if constexpr (std::is_same_v<R, bool>) {
        return new_series(*s, Column(BoolData{std::move(valid), std::move(out)}));
    } else {
        return new_series(*s, Column(I64Data{std::move(valid), std::move(out)}));
    }
}

// The year matters for February, which has 29 days in 2024 and 28 in 2023.
constexpr std::int64_t month_length(std::int64_t ns) {
    const tz::YearMonthDay d = date_of(ns);
    return tz::days_in_month(d.year, static_cast<unsigned>(d.month));
}
constexpr std::int64_t f_year(std::int64_t ns) { return date_of(ns).year; }
constexpr std::int64_t f_month(std::int64_t ns) { return date_of(ns).month; }
constexpr std::int64_t f_day(std::int64_t ns) { return date_of(ns).day; }
constexpr std::int64_t f_hour(std::int64_t ns) { return ns_of_day(ns) / (3600 * tz::NS_PER_SEC); }
// The division counts whole minutes since midnight and the remainder drops the hours: 13:45:30 is
// 49,530 seconds, or 825 minutes, which leaves 45.
constexpr std::int64_t f_minute(std::int64_t ns) { return ns_of_day(ns) / (60 * tz::NS_PER_SEC) % 60; }
constexpr std::int64_t f_second(std::int64_t ns) { return ns_of_day(ns) / tz::NS_PER_SEC % 60; }
// Includes the milliseconds: a fraction of .123456789 gives 123456 here and 789 in f_nanosecond.
// The floored remainder keeps both positive before 1970, so -1 gives 999,999 and 999.
constexpr std::int64_t f_microsecond(std::int64_t ns) { return tz::floor_mod(ns, tz::NS_PER_SEC) / 1000; }
constexpr std::int64_t f_nanosecond(std::int64_t ns) { return tz::floor_mod(ns, 1000); }
// Adding 3 makes day 0 a 3, Thursday when Monday is 0. Day -4 gives -1, which floor_mod turns into
// 6, a Sunday; a plain % would stay negative.
constexpr std::int64_t f_weekday(std::int64_t ns) { return tz::floor_mod(days_of(ns) + 3, 7); }  // 1970-01-01: Thursday
constexpr std::int64_t f_dayofyear(std::int64_t ns) {
    // Counts from 1 January of the same year and adds 1 because the first day is 1: 2024-02-29 is
    // 19782 - 19723 + 1 = 60.
    return days_of(ns) - tz::days_from_civil(date_of(ns).year, 1, 1) + 1;
}
// Integer division groups the months by three from zero: May gives 4 / 3 + 1 = 2.
constexpr std::int64_t f_quarter(std::int64_t ns) { return (date_of(ns).month - 1) / 3 + 1; }
constexpr bool p_month_start(std::int64_t ns) { return date_of(ns).day == 1; }
constexpr bool p_month_end(std::int64_t ns) {
    const tz::YearMonthDay d = date_of(ns);
    // Needs the year as well: 28 February is a month end in 2023 but not in 2024.
    return d.day == tz::days_in_month(d.year, static_cast<unsigned>(d.month));
}
constexpr bool p_quarter_start(std::int64_t ns) {
    const tz::YearMonthDay d = date_of(ns);
    // Months 1, 4, 7 and 10 leave 1 when divided by 3. The quarter's last months, 3, 6, 9 and 12,
    // leave 0, which p_quarter_end tests.
    return d.day == 1 && d.month % 3 == 1;
}
constexpr bool p_quarter_end(std::int64_t ns) { return date_of(ns).month % 3 == 0 && p_month_end(ns); }
constexpr bool p_year_start(std::int64_t ns) {
    const tz::YearMonthDay d = date_of(ns);
    return d.month == 1 && d.day == 1;
}
constexpr bool p_year_end(std::int64_t ns) {
    const tz::YearMonthDay d = date_of(ns);
    return d.month == 12 && d.day == 31;
}
constexpr bool p_leap_year(std::int64_t ns) { return tz::is_leap_year(date_of(ns).year); }

PyResult<Ref> tz_none(PyObject* self) {
    // The answer is fixed, but the receiver is still extracted, so a wrong object raises an error
    // instead of getting None; unit does the same.
    auto s = series_of(self);
    if (!s) return glue::error_of(s);
    return Ref::borrow(Py_None);
}

PyResult<Ref> unit(PyObject* self) {
    auto s = series_of(self);
    if (!s) return glue::error_of(s);
    Ref out = Ref::steal(PyUnicode_FromString("ns"));
    if (!out) return glue::raised();
    return out;
}

// ---- methods ----

// A str series of one text per present value; `text` returns none to refuse a value.
template <class F>
PyResult<Ref> text_series(const SeriesRecord& s, F&& text) {
    const auto values = values_of(s);
    SharedBitmap valid = presence(values);
    std::vector<std::string> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A NaT row keeps the empty string it started with, and the bitmap marks it as missing.
        if (values[i] == NAT) continue;
        auto t = text(values[i]);
        // The first refused value ends the whole call, and the texts made so far are dropped.
        if (!t) return std::unexpected(std::move(t.error()));
        out[i] = std::move(*t);
    }
    return new_series(s, Column::from_strings(std::move(out), std::move(valid)));
}

PyResult<Ref> strftime(PyObject* self, const glue::FastArgs& call) {
    static constexpr std::string_view params[] = {"fmt"};
    static constexpr glue::ArgSpec spec{
        .class_name = "DatetimeAccessor", .name = "strftime", .positional = params, .required_positional = 1};
    PyObject* args[1];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    auto s = series_of(self);
    if (!s) return glue::error_of(s);
    auto fmt = glue::argument("fmt", glue::extract_str(args[0]));
    if (!fmt) return glue::error_of(fmt);
    return text_series(*s, [&](std::int64_t v) -> PyResult<std::string> {
        // The pattern is tried only on present values, so a column that is empty or holds nothing
        // but NaT never has its pattern checked.
        auto t = datetime::strftime(v, TzSpec::naive(), *fmt);
        if (!t) return glue::value_error("invalid strftime format " + util::quoted(*fmt));
        return std::move(*t);
    });
}

// The order must match f_weekday, where Monday is 0.
constexpr std::array<const char*, 7> DAY_NAMES = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                  "Friday", "Saturday", "Sunday"};
constexpr std::array<const char*, 12> MONTH_NAMES = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};

PyResult<Ref> day_name(PyObject* self) {
    auto s = series_of(self);
    if (!s) return glue::error_of(s);
    return text_series(*s, [](std::int64_t v) -> PyResult<std::string> {
        return std::string(DAY_NAMES[static_cast<std::size_t>(f_weekday(v))]);
    });
}

PyResult<Ref> month_name(PyObject* self) {
    auto s = series_of(self);
    if (!s) return glue::error_of(s);
    return text_series(*s, [](std::int64_t v) -> PyResult<std::string> {
        // Months count from 1 and the table from 0. NaT never gets here, as text_series skips it,
        // so the position stays within 0 to 11.
        return std::string(MONTH_NAMES[static_cast<std::size_t>(f_month(v) - 1)]);
    });
}

PyResult<Ref> snapped_series(const SeriesRecord& s, rounding::SnapMode mode, std::int64_t step) {
    const auto values = values_of(s);
    std::vector<std::int64_t> out(values.size());
    // A snapped value can fall outside 64 bits: midnight of the range's first day lies below the
    // smallest value. A false return becomes an overflow error for the whole series.
    if (!rounding::snap_utc(mode, values, step, out)) return scalar::overflow_error();
    // No bitmap is passed, because a datetime column marks its missing rows with NAT among the
    // values themselves.
    return new_series(s, Column::from_datetime_ns(std::move(out)));
}

template <rounding::SnapMode Mode>
PyResult<Ref> snap_method(PyObject* self, const glue::FastArgs& call) {
    static constexpr std::string_view params[] = {"freq"};
    // Indexed by the numeric value of Mode, so the order must follow the enum. The template gives
    // each mode its own spec and with it the right method name.
    static constexpr const char* names[] = {"floor", "ceil", "round"};
    static constexpr glue::ArgSpec spec{.class_name = "DatetimeAccessor",
                                        .name = names[static_cast<int>(Mode)],
                                        .positional = params,
                                        .required_positional = 1};
    PyObject* args[1];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    auto s = series_of(self);
    if (!s) return glue::error_of(s);
    // The step comes from the Python frequency argument; one that cannot be converted ends the
    // call before any value is read.
    auto step = scalar::freq_arg(args[0]);
    if (!step) return glue::error_of(step);
    return snapped_series(*s, Mode, *step);
}

PyResult<Ref> normalize(PyObject* self) {
    auto s = series_of(self);
    if (!s) return glue::error_of(s);
    // Same path as floor with a step of one day, so it shares the overflow error too.
    return snapped_series(*s, rounding::SnapMode::Floor, DAY_NS);
}

PyResult<Ref> isocalendar(PyObject* self) {
    auto s = series_of(self);
    if (!s) return glue::error_of(s);
    const auto values = values_of(*s);
    SharedBitmap valid = presence(values);
    // All three start out as zeros, so a NaT row skipped below holds 0 in each of them.
    std::vector<std::int64_t> year(values.size()), week(values.size()), day(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] == NAT) continue;
        const tz::YearMonthDay date = date_of(values[i]);
        // The ISO year can differ from the calendar year near New Year: 2021-01-01 belongs to week
        // 53 of 2020, as day 5. That is why year is taken from this result and not from date.
        const datetime::IsoWeekDate d = datetime::iso_week(date.year, date.month, date.day);
        year[i] = d.year;
        week[i] = d.week;
        day[i] = d.weekday;
    }
    std::vector<Column> columns;
    // The three columns get the same bitmap, so a NaT row is missing in all of them at once. It is
    // null when no row is missing.
    columns.push_back(Column::from_i64_with_validity(std::move(year), valid));
    columns.push_back(Column::from_i64_with_validity(std::move(week), valid));
    columns.push_back(Column::from_i64_with_validity(std::move(day), valid));
    // The frame gets its own copy of the index, so its rows keep the labels of the series. A core
    // error from create is turned into a Python exception.
    auto made = Frame::create({"year", "week", "day"}, std::move(columns), series::index_of(*s)->clone());
    if (!made) return std::unexpected(glue::to_exception(std::move(made.error())));
    return py::DataFrame::create_object(frame::derived(std::move(*made)));
}

// Each rule is a template argument, so a property has its own compiled loop. Aliases name the same
// rule as the main spelling and so cannot give different results.
const PyGetSetDef properties[] = {
    glue::property<field_series<f_year>>("year", "Calendar year per element (pandas ``.dt.year``); int64, NaT -> NA."),
    glue::property<field_series<f_month>>("month", "Calendar month, 1..=12 (pandas ``.dt.month``)."),
    glue::property<field_series<f_day>>("day", "Day of month, 1..=31 (pandas ``.dt.day``)."),
    glue::property<field_series<f_hour>>("hour", "Hour, 0..=23 (pandas ``.dt.hour``)."),
    glue::property<field_series<f_minute>>("minute", "Minute, 0..=59 (pandas ``.dt.minute``)."),
    glue::property<field_series<f_second>>("second", "Second, 0..=59 (pandas ``.dt.second``)."),
    glue::property<field_series<f_microsecond>>("microsecond",
                                                "Microsecond component, 0..=999_999 (pandas ``.dt.microsecond``)."),
    glue::property<field_series<f_nanosecond>>("nanosecond", "Nanosecond component, 0..=999 (pandas ``.dt.nanosecond``)."),
    glue::property<field_series<f_weekday>>("dayofweek", "Day of week, Monday=0 .. Sunday=6 (pandas ``.dt.dayofweek``)."),
    glue::property<field_series<f_weekday>>("day_of_week", "Alias of ``dayofweek`` (pandas keeps both spellings)."),
    glue::property<field_series<f_weekday>>("weekday",
                                            "Alias of ``dayofweek`` (a property here, like pandas ``.dt.weekday``)."),
    glue::property<field_series<f_dayofyear>>("dayofyear", "Ordinal day of the year, 1..=366 (pandas ``.dt.dayofyear``)."),
    glue::property<field_series<f_dayofyear>>("day_of_year", "Alias of ``dayofyear``."),
    glue::property<field_series<f_quarter>>("quarter", "Quarter of the year, 1..=4 (pandas ``.dt.quarter``)."),
    glue::property<field_series<month_length>>("days_in_month",
                                               "Days in the element's month, 28..=31 (pandas ``.dt.days_in_month``)."),
    glue::property<field_series<month_length>>("daysinmonth", "Alias of ``days_in_month``."),
    glue::property<field_series<p_month_start>>(
        "is_month_start", "Whether the element is the first day of its month (pandas\n``.dt.is_month_start``); bool, NaT -> NA."),
    glue::property<field_series<p_month_end>>("is_month_end", "Whether the element is the last day of its month."),
    glue::property<field_series<p_quarter_start>>("is_quarter_start", "Whether the element is the first day of its quarter."),
    glue::property<field_series<p_quarter_end>>("is_quarter_end", "Whether the element is the last day of its quarter."),
    glue::property<field_series<p_year_start>>("is_year_start", "Whether the element is January 1st."),
    glue::property<field_series<p_year_end>>("is_year_end", "Whether the element is December 31st."),
    glue::property<field_series<p_leap_year>>("is_leap_year", "Whether the element's year is a leap year."),
    glue::property<tz_none>("tz",
                            "The column-level timezone — always ``None``: a tz lives on the index or\na scalar "
                            "``Timestamp``, never on a value column (D3)."),
    glue::property<unit>("unit", "The storage unit — always ``'ns'`` (D1, like pandas ``.dt.unit``)."),
};

// The first string is the name Python looks up. For the snapping methods it has to agree with the
// names table in snap_method, which supplies the name in their argument spec.
const PyMethodDef methods[] = {
    glue::method<snap_method<rounding::SnapMode::Floor>>(
        "floor", "floor($self, freq)\n--\n\nFloor each element to a frequency boundary (``'D' 'h' '15min' …``,\npandas "
                 "``.dt.floor``)."),
    glue::method<snap_method<rounding::SnapMode::Ceil>>(
        "ceil", "ceil($self, freq)\n--\n\nCeil each element to a frequency boundary (see ``floor``)."),
    glue::method<snap_method<rounding::SnapMode::Round>>(
        "round", "round($self, freq)\n--\n\nRound each element to the nearest frequency boundary, ties to even\n(pandas "
                 "``.dt.round``)."),
    glue::method<strftime>("strftime", "strftime($self, fmt)\n--\n\nFormat each element with a ``strftime`` pattern "
                                       "(pandas\n``.dt.strftime``); str, NaT -> NA."),
    glue::method_noargs<day_name>("day_name", "day_name($self)\n--\n\nThe English day name per element, e.g. "
                                              "\"Monday\" (pandas\n``.dt.day_name()``); str, NaT -> NA."),
    glue::method_noargs<month_name>("month_name",
                                    "month_name($self)\n--\n\nThe English month name per element, e.g. \"June\"."),
    glue::method_noargs<normalize>("normalize", "normalize($self)\n--\n\nMidnight of each element's day (pandas "
                                                "``.dt.normalize()``); datetime,\nNaT stays NaT."),
    glue::method_noargs<isocalendar>(
        "isocalendar",
        "isocalendar($self)\n--\n\nThe ISO calendar as a DataFrame with ``year`` / ``week`` / ``day``\ncolumns (pandas "
        "``.dt.isocalendar()``); int64 columns, a NaT row is NA\nacross all three."),
};

glue::MethodBlock block{.methods = methods, .properties = properties};
// Adds both tables to the accessor's registry during static initialization; the block is defined
// first because objects in one source file are initialized in order.
const glue::Register registered{py::DatetimeAccessor::registry, block};

}  // namespace

}  // namespace sarnel::dt
