// Timestamp calendar fields: the wall clock in the Timestamp's own zone, as pandas names its parts.
#include "core/datetime.h"
#include "python/glue/trampoline.h"
#include "python/time/timestamp.h"

namespace sarnel::scalar {

using glue::PyResult;
using glue::Ref;

namespace {

// What the field rules work from. c and days describe the local date in the Timestamp's zone,
// while value stays the UTC count, so the two must not be mixed when a day is worked out.
struct Wall {
    CivilFields c;
    std::int64_t days;   // day number of the wall-clock date
    std::int64_t value;  // the instant
};

Wall wall_of(const py::TimestampValue& ts) {
    const CivilFields c = datetime::civil_fields(ts.utc_ns, ts.tz);
    // The day number is built from the local date and not by dividing utc_ns. 23:30 UTC on
    // 1969-12-31 in a +01:00 zone is 00:30 on 1970-01-01, so days is 0, where the UTC count would
    // give -1.
    return {c, tz::days_from_civil(c.year, c.month, c.day), ts.utc_ns};
}

// Needs the year as well as the month, because February has 28 or 29 days.
std::int64_t month_length(const Wall& w) { return tz::days_in_month(w.c.year, static_cast<unsigned>(w.c.month)); }
// Monday is 0 and Sunday 6. Day 0 gives 3, and day -4 gives floor_mod(-1, 7) = 6, a Sunday.
std::int64_t weekday(const Wall& w) { return tz::floor_mod(w.days + 3, 7); }  // 1970-01-01 was a Thursday
bool quarter_month_end(const Wall& w) { return w.c.month % 3 == 0; }

// The int fields and the bool predicates, one rule each.
std::int64_t f_year(const Wall& w) { return w.c.year; }
std::int64_t f_month(const Wall& w) { return w.c.month; }
std::int64_t f_day(const Wall& w) { return w.c.day; }
std::int64_t f_hour(const Wall& w) { return w.c.hour; }
std::int64_t f_minute(const Wall& w) { return w.c.minute; }
std::int64_t f_second(const Wall& w) { return w.c.second; }
// The whole microseconds of the second, 0 to 999999, with no separate millisecond part. For a
// fraction of 123456789 ns this is 123456, and f_nanosecond gives the remaining 789.
std::int64_t f_microsecond(const Wall& w) { return subsecond(w.value) / 1000; }
// Works on the UTC count, which is enough because zone offsets are whole seconds and leave the
// last three digits alone. floor_mod keeps instants before 1970 positive: -1 gives 999.
std::int64_t f_nanosecond(const Wall& w) { return tz::floor_mod(w.value, 1000); }
// Integer division groups the months in threes: May gives (5 - 1) / 3 + 1 = 2.
std::int64_t f_quarter(const Wall& w) { return (w.c.month - 1) / 3 + 1; }
std::int64_t f_isoweekday(const Wall& w) { return weekday(w) + 1; }
// Counts from January 1st of the same local year, with 1 added so that this day is 1. 1 March 2024
// is 60 days later and gives 61.
std::int64_t f_dayofyear(const Wall& w) { return w.days - tz::days_from_civil(w.c.year, 1, 1) + 1; }
// An ISO week can belong to the neighbouring year: 2021-01-01 gives 53, a week of 2020.
// isocalendar returns the matching year as well.
std::int64_t f_week(const Wall& w) { return datetime::iso_week(w.c.year, w.c.month, w.c.day).week; }
bool p_month_start(const Wall& w) { return w.c.day == 1; }
bool p_month_end(const Wall& w) { return w.c.day == month_length(w); }
// A remainder of 1 picks January, April, July and October.
bool p_quarter_start(const Wall& w) { return w.c.day == 1 && w.c.month % 3 == 1; }
bool p_quarter_end(const Wall& w) { return quarter_month_end(w) && w.c.day == month_length(w); }
bool p_year_start(const Wall& w) { return w.c.month == 1 && w.c.day == 1; }
// December has 31 days in each year, so no month length is looked up.
bool p_year_end(const Wall& w) { return w.c.month == 12 && w.c.day == 31; }
bool p_leap_year(const Wall& w) { return tz::is_leap_year(w.c.year); }

// NaT has no wall clock: its numbers are NaN and its predicates false, as pandas answers.
template <auto Rule>
PyResult<Ref> field(PyObject* self) {
    // One getter body shared by the rules above; each rule passed as the template argument makes
    // its own function for the tables below.
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    // Also runs for NaT, but the fields it produces then are not used: both branches test utc_ns
    // before calling Rule.
    const Wall w = wall_of(*ts);
    using R = decltype(Rule(w));
    // The rule's return type selects the Python type at compile time: bool gives True or False,
    // anything else an int. Changing a rule from bool to an integer type would also change its NaT
    // answer from False to NaN.
    if constexpr (std::is_same_v<R, bool>) {
        // Py_True and Py_False are existing objects, so the reference is borrowed here, while the
        // new int below is stolen.
        return Ref::borrow(ts->utc_ns != NAT && Rule(w) ? Py_True : Py_False);
    } else {
        if (ts->utc_ns == NAT) return missing_field();
        Ref out = Ref::steal(PyLong_FromLongLong(Rule(w)));
        if (!out) return glue::raised();
        return out;
    }
}

PyResult<Ref> value(PyObject* self) {
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    // Returns the stored count as it is, in UTC. NaT is not singled out, so its sentinel integer
    // comes back.
    Ref out = Ref::steal(PyLong_FromLongLong(ts->utc_ns));
    if (!out) return glue::raised();
    return out;
}

PyResult<Ref> isocalendar(PyObject* self) {
    // Unlike the single fields, which answer NaN, the triple raises ValueError for NaT.
    auto ts = dated_receiver(self, "isocalendar");
    if (!ts) return glue::error_of(ts);
    const Wall w = wall_of(*ts);
    // The year in the result is the ISO year, which can differ from the calendar year: 2021-01-01
    // gives (2020, 53, 5).
    const datetime::IsoWeekDate d = datetime::iso_week(w.c.year, w.c.month, w.c.day);
    Ref out = Ref::steal(Py_BuildValue("(LLL)", static_cast<long long>(d.year), static_cast<long long>(d.week),
                                       static_cast<long long>(d.weekday)));
    if (!out) return glue::raised();
    return out;
}

PyResult<Ref> unit(PyObject* self) {
    // The answer is constant, but self is still read first, so an object that is not a Timestamp
    // gets an error.
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    Ref out = Ref::steal(PyUnicode_FromString("ns"));
    if (!out) return glue::raised();
    return out;
}

constexpr const char* DAYOFWEEK_DOC =
    "Day of week, Monday=0 (pandas `Timestamp.dayofweek` — property form of `weekday()`).";

// Aliases name the same field instance as the main property, so a change to one rule reaches both
// spellings.
const PyGetSetDef properties[] = {
    glue::property<field<f_year>>("year", "Calendar year in the timestamp's timezone (pandas `Timestamp.year`)."),
    glue::property<field<f_month>>("month", "Calendar month, 1..=12 (pandas `Timestamp.month`)."),
    glue::property<field<f_day>>("day", "Day of month, 1..=31 (pandas `Timestamp.day`)."),
    glue::property<field<f_hour>>("hour", "Hour, 0..=23 (pandas `Timestamp.hour`)."),
    glue::property<field<f_minute>>("minute", "Minute, 0..=59 (pandas `Timestamp.minute`)."),
    glue::property<field<f_second>>("second", "Second, 0..=59 (pandas `Timestamp.second`)."),
    glue::property<field<f_microsecond>>("microsecond",
                                         "Microsecond component, 0..=999_999 (pandas `Timestamp.microsecond`)."),
    glue::property<field<f_nanosecond>>("nanosecond", "Nanosecond component, 0..=999 (pandas `Timestamp.nanosecond`)."),
    glue::property<field<f_quarter>>("quarter", "Quarter of the year, 1..=4 (pandas `Timestamp.quarter`)."),
    glue::property<field<weekday>>("dayofweek", DAYOFWEEK_DOC),
    glue::property<field<weekday>>("day_of_week", "Alias of `dayofweek` (pandas keeps both spellings)."),
    glue::property<field<f_dayofyear>>("dayofyear", "Ordinal day of the year, 1..=366 (pandas `Timestamp.dayofyear`)."),
    glue::property<field<f_dayofyear>>("day_of_year", "Alias of `dayofyear`."),
    glue::property<field<f_week>>("week", "ISO week number, 1..=53 (pandas `Timestamp.week`)."),
    glue::property<field<f_week>>("weekofyear", "Alias of `week`."),
    glue::property<field<month_length>>("days_in_month",
                                        "Days in the timestamp's month, 28..=31 (pandas `Timestamp.days_in_month`)."),
    glue::property<field<month_length>>("daysinmonth", "Alias of `days_in_month`."),
    glue::property<field<p_month_start>>("is_month_start",
                                         "Whether this is the first day of its month (pandas `is_month_start`)."),
    glue::property<field<p_month_end>>("is_month_end",
                                       "Whether this is the last day of its month (pandas `is_month_end`)."),
    glue::property<field<p_quarter_start>>("is_quarter_start",
                                           "Whether this is the first day of its quarter (pandas `is_quarter_start`)."),
    glue::property<field<p_quarter_end>>("is_quarter_end",
                                         "Whether this is the last day of its quarter (pandas `is_quarter_end`)."),
    glue::property<field<p_year_start>>("is_year_start", "Whether this is January 1st (pandas `is_year_start`)."),
    glue::property<field<p_year_end>>("is_year_end", "Whether this is December 31st (pandas `is_year_end`)."),
    glue::property<field<p_leap_year>>("is_leap_year",
                                       "Whether the timestamp's year is a leap year (pandas `is_leap_year`)."),
    glue::property<value>("value", "The absolute instant as UTC epoch nanoseconds."),
    glue::property<unit>("unit", "The storage resolution, always `\"ns\"` (pandas `Timestamp.unit`)."),
};

// weekday uses the same getter as the dayofweek property; here it is a method that has to be
// called.
const PyMethodDef methods[] = {
    glue::method_noargs<field<weekday>>(
        "weekday", "weekday($self)\n--\n\nDay of week with Monday=0 .. Sunday=6 (pandas `Timestamp.weekday()`)."),
    glue::method_noargs<field<f_isoweekday>>(
        "isoweekday", "isoweekday($self)\n--\n\nISO weekday, Monday=1 .. Sunday=7 (stdlib `datetime.isoweekday()`)."),
    glue::method_noargs<isocalendar>(
        "isocalendar",
        "isocalendar($self)\n--\n\nThe ISO calendar triple `(iso_year, iso_week, iso_weekday)` (stdlib / pandas "
        "`isocalendar()`)."),
};

glue::MethodBlock block{.methods = methods, .properties = properties};
// Registers a further block with the same Timestamp registry that scalar.cpp uses, so the class
// gets its members from both. The initialisation order between separate source files is not fixed,
// so neither block may rely on the other being there first.
const glue::Register registered{py::Timestamp::registry, block};

}  // namespace

}  // namespace sarnel::scalar
