// Timestamp: the record, construction, now/today, text and conversions to other Python values.
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "core/column/cast_datetime.h"
#include "core/datetime.h"
#include "python/glue/args.h"
#include "python/glue/call.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/convert.h"
#include "python/interchange/datetime64.h"
#include "python/time/timestamp.h"
#include "time/rounding.h"

namespace sarnel::scalar {

using glue::PyResult;
using glue::Ref;
using py::TimestampValue;

namespace {

constexpr const char* TZ_TYPE_ERROR =
    "tz must be a timezone string (IANA name, '+08:00', 'UTC'), a zoneinfo.ZoneInfo, or a tzinfo";

// Builds the str from pointer and length, so the text needs no terminating NUL and may contain
// one.
PyResult<Ref> new_str(std::string_view text) {
    Ref s = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!s) return glue::raised();
    return s;
}

// Turns the parser's own error into a Python exception, so callers pass on one error type.
PyResult<TzSpec> zone_of_text(std::string_view text) {
    auto zone = tz::parse_zone(text);
    if (!zone) return std::unexpected(glue::to_exception(std::move(zone.error())));
    return *zone;
}

// Step 3 of parse_tz: a tzinfo's fixed offset; none when it has none to give.
std::optional<TzSpec> tzinfo_offset(PyObject* obj) {
    // Calls utcoffset(None), which asks for an offset without a date. A tzinfo whose offset
    // depends on the date commonly answers None, and that ends here as no offset. When a call
    // raises instead, the Python error is left pending for parse_tz to clear.
    Ref offset = Ref::steal(PyObject_CallMethod(obj, "utcoffset", "O", Py_None));
    if (!offset || offset.get() == Py_None) return std::nullopt;
    Ref seconds = Ref::steal(PyObject_CallMethod(offset.get(), "total_seconds", nullptr));
    if (!seconds) return std::nullopt;
    const double s = PyFloat_AsDouble(seconds.get());
    // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also a real offset of one second west,
    // so the error indicator decides.
    if (s == -1.0 && PyErr_Occurred()) return std::nullopt;
    // Fractions are dropped towards zero and NaN counts as zero. The clamp has to come before the
    // cast, because converting a double outside the int32 range is undefined. An offset of 5 h 30
    // min arrives as 19800.0 and becomes fixed(19800); -0.5 truncates to zero and becomes UTC.
    double clamped = std::isnan(s) ? 0.0 : std::trunc(s);
    clamped = std::fmin(std::fmax(clamped, static_cast<double>(std::numeric_limits<std::int32_t>::min())),
                        static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    const auto secs = static_cast<std::int32_t>(clamped);
    return secs == 0 ? TzSpec::utc() : TzSpec::fixed(secs);
}

// The zone a constructor text names by its own offset: UTC for a zero offset, else fixed.
TzSpec zone_of_offset_text(std::string_view text) {
    // Text with no offset gives a naive zone, while an explicit zero offset gives UTC, so "+00:00"
    // and no suffix lead to different Timestamps. A text ending in "+05:30" gives a fixed zone of
    // 19800 seconds.
    auto offset = cast::datetime_text_offset(text);
    if (!offset) return TzSpec::naive();
    return *offset == 0 ? TzSpec::utc() : TzSpec::fixed(*offset);
}

// ---- construction ----

constexpr std::string_view timestamp_params[] = {"value", "tz"};
constexpr glue::ArgSpec timestamp_spec{
    .class_name = "Timestamp", .name = "__new__", .positional = timestamp_params, .required_positional = 1};

// Settles the zone first, because object_to_instant needs it to read value. The stored record is
// then that zone plus the resulting instant.
PyResult<Ref> timestamp_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    PyObject* values[2];
    if (auto r = timestamp_spec.parse_tuple(args, kwargs, values); !r) return std::unexpected(std::move(r.error()));
    PyObject* value = values[0];
    TzSpec zone = TzSpec::naive();
    // An explicit tz wins: the offset inside a text value is looked at for the zone only when tz
    // is None. A value that is not a str and comes without tz starts from the naive zone.
    if (!glue::is_none(values[1])) {
        auto parsed = parse_tz(values[1]);
        if (!parsed) return glue::error_of(parsed);
        zone = *parsed;
    } else if (PyUnicode_Check(value)) {
        auto text = glue::extract_str(value);
        if (!text) return glue::error_of(text);
        zone = zone_of_offset_text(*text);
    }
    auto instant = convert::object_to_instant(value, zone);
    if (!instant) return glue::error_of(instant);
    return new_timestamp(zone, *instant);
}

PyResult<Ref> now(PyObject*, const glue::FastArgs& call) {
    static constexpr std::string_view params[] = {"tz"};
    static constexpr glue::ArgSpec spec{.class_name = "Timestamp", .name = "now", .positional = params};
    PyObject* args[1];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    // The instant is read from the system clock, counted from the Unix epoch in UTC. A tz argument
    // changes the zone attached to the result and leaves this count as it is.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // Rejects a clock set before 1970, where the count would be negative.
    if (ns < 0) return glue::value_error("second time provided was later than self");
    TzSpec zone = TzSpec::naive();
    if (!glue::is_none(args[0])) {
        auto parsed = parse_tz(args[0]);
        if (!parsed) return glue::error_of(parsed);
        zone = *parsed;
    }
    return new_timestamp(zone, ns);
}

// ---- text ----

PyResult<Ref> ts_repr(PyObject* self) {
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    std::string out = "Timestamp('";
    // A naive Timestamp prints the date text alone. An aware one adds the zone's name as a tz
    // argument, since the offset in the text cannot tell which named zone it came from.
    if (ts->tz.kind == TzKind::Naive) {
        out += datetime::format_naive(ts->utc_ns) + "')";
    } else {
        out += datetime::format_timestamp(ts->utc_ns, ts->tz) + "', tz='" + ts->tz.name() + "')";
    }
    return new_str(out);
}

PyResult<Ref> ts_str(PyObject* self) {
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    return new_str(datetime::format_timestamp(ts->utc_ns, ts->tz));
}

PyResult<Ref> isoformat(PyObject* self) {
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    // NaT is a sentinel in the same integer field as real instants, so it must leave before
    // civil_fields would read it as a date.
    if (ts->utc_ns == NAT) return new_str("NaT");
    const CivilFields c = datetime::civil_fields(ts->utc_ns, ts->tz);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", static_cast<long long>(c.year),
                  static_cast<long long>(c.month), static_cast<long long>(c.day), static_cast<long long>(c.hour),
                  static_cast<long long>(c.minute), static_cast<long long>(c.second));
    std::string out = buf;
    // The fraction is left out when zero, has six digits when it is a whole number of microseconds
    // and nine otherwise. 500000000 ns gives ".500000", and 123456789 ns gives ".123456789". buf
    // can be reused because out already holds its own copy of the first part.
    const std::int64_t sub = subsecond(ts->utc_ns);
    if (sub != 0) {
        if (sub % 1000 == 0) std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(sub / 1000));
        else std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(sub));
        out += buf;
    }
    // The offset as a fixed zone names itself: every digit of the hours, however many a tzinfo
    // argument gave.
    if (ts->tz.kind != TzKind::Naive) out += TzSpec::fixed(ts->tz.offset_at(ts->utc_ns)).name();
    return new_str(out);
}

PyResult<Ref> ts_strftime(PyObject* self, const glue::FastArgs& call) {
    static constexpr std::string_view params[] = {"fmt"};
    static constexpr glue::ArgSpec spec{
        .class_name = "Timestamp", .name = "strftime", .positional = params, .required_positional = 1};
    PyObject* args[1];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    auto fmt = glue::argument("fmt", glue::extract_str(args[0]));
    if (!fmt) return glue::error_of(fmt);
    // The formatter reports failure through an empty result, and each such failure becomes the
    // same ValueError.
    auto text = datetime::strftime(ts->utc_ns, ts->tz, *fmt);
    if (!text) return glue::value_error("invalid strftime format string");
    return new_str(*text);
}

// Monday must stay first: day_name indexes this table with a Monday=0 weekday.
constexpr const char* DAY_NAMES[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr const char* MONTH_NAMES[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

PyResult<Ref> day_name(PyObject* self) {
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    // For NaT the answer is a float NaN in place of a str, and the check keeps the sentinel from
    // being turned into a table index.
    if (ts->utc_ns == NAT) return missing_field();
    const CivilFields c = datetime::civil_fields(ts->utc_ns, ts->tz);
    // Day 0 is 1970-01-01, a Thursday, so adding 3 lines the count up with Monday=0: (0 + 3) mod 7
    // = 3. floor_mod keeps earlier dates in range: day -4 gives -1, which wraps to 6, Sunday,
    // where the plain % operator would give a negative index.
    return new_str(DAY_NAMES[tz::floor_mod(tz::days_from_civil(c.year, c.month, c.day) + 3, 7)]);
}

PyResult<Ref> month_name(PyObject* self) {
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    if (ts->utc_ns == NAT) return missing_field();
    // Months count from 1 and the table from 0, hence the subtraction.
    return new_str(MONTH_NAMES[datetime::civil_fields(ts->utc_ns, ts->tz).month - 1]);
}

// ---- conversions ----

PyResult<Ref> call_datetime(const char* type_name, std::initializer_list<std::int64_t> parts) {
    auto type = datetime_attr(type_name);
    if (!type) return type;
    Ref args = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(parts.size())));
    if (!args) return glue::raised();
    Py_ssize_t i = 0;
    for (std::int64_t p : parts) {
        PyObject* v = PyLong_FromLongLong(p);
        if (!v) return glue::raised();
        // PyTuple_SET_ITEM takes over the reference to v, so v must not be released here. If a
        // later integer fails, dropping args frees the ones already stored; a tuple with unfilled
        // slots can be destroyed normally.
        PyTuple_SET_ITEM(args.get(), i++, v);
    }
    Ref made = Ref::steal(PyObject_Call(type->get(), args.get(), nullptr));
    if (!made) return glue::raised();
    return made;
}

PyResult<Ref> to_pydatetime(PyObject* self) {
    auto ts = dated_receiver(self, "to_pydatetime");
    if (!ts) return glue::error_of(ts);
    const CivilFields c = datetime::civil_fields(ts->utc_ns, ts->tz);
    // Integer division drops what a datetime cannot hold: 123456789 ns becomes 123456 µs. Seven
    // numeric parts are passed and no tzinfo, so the result holds the wall clock alone.
    return call_datetime("datetime", {c.year, c.month, c.day, c.hour, c.minute, c.second, subsecond(ts->utc_ns) / 1000});
}

PyResult<Ref> date(PyObject* self) {
    auto ts = dated_receiver(self, "date");
    if (!ts) return glue::error_of(ts);
    const CivilFields c = datetime::civil_fields(ts->utc_ns, ts->tz);
    // The date comes from the fields in the Timestamp's own zone, so it can differ from the UTC
    // date of the same instant.
    return call_datetime("date", {c.year, c.month, c.day});
}

PyResult<Ref> time(PyObject* self) {
    auto ts = dated_receiver(self, "time");
    if (!ts) return glue::error_of(ts);
    const CivilFields c = datetime::civil_fields(ts->utc_ns, ts->tz);
    return call_datetime("time", {c.hour, c.minute, c.second, subsecond(ts->utc_ns) / 1000});
}

PyResult<Ref> to_datetime64(PyObject* self) {
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
    if (!numpy) return glue::raised();
    // Passes the stored UTC count without applying the zone. "L" reads a long long from the
    // variable arguments, which is why the cast is there. The same function also serves to_numpy.
    Ref made = Ref::steal(PyObject_CallMethod(numpy.get(), "datetime64", "Ls", static_cast<long long>(ts->utc_ns), "ns"));
    if (!made) return glue::raised();
    return made;
}

PyResult<Ref> posix_seconds(PyObject* self) {
    // The name given here is the Python method name, since it ends up in the NaT error message.
    auto ts = dated_receiver(self, "timestamp");
    if (!ts) return glue::error_of(ts);
    // A double has 53 bits of precision, so present-day counts, around 1.7e18 ns, are rounded.
    // Near 1.7e9 seconds, neighbouring doubles lie about 0.24 µs apart, so the nanosecond value
    // cannot be recovered from this float.
    Ref out = Ref::steal(PyFloat_FromDouble(static_cast<double>(ts->utc_ns) / 1e9));
    if (!out) return glue::raised();
    return out;
}

PyResult<Ref> as_unit(PyObject* self, const glue::FastArgs& call) {
    static constexpr std::string_view params[] = {"unit"};
    static constexpr glue::ArgSpec spec{
        .class_name = "Timestamp", .name = "as_unit", .positional = params, .required_positional = 1};
    PyObject* args[1];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    auto unit = glue::argument("unit", glue::extract_str(args[0]));
    if (!unit) return glue::error_of(unit);
    // Other units raise instead of rounding. For "ns" the result is a new object with the same
    // zone and count, and NaT passes through because the plain receiver is used.
    if (*unit != "ns") return glue::value_error("sarnel Timestamps are ns-resolution; only as_unit('ns') is supported");
    return new_timestamp(ts->tz, ts->utc_ns);
}

// Splits the instant into wall-clock fields, overwrites the ones given and converts the set back
// through the same zone. NaT has no fields to keep, so instant_receiver turns it away with the
// overflow error.
PyResult<Ref> replace(PyObject* self, const glue::FastArgs& call) {
    static constexpr std::string_view params[] = {"year", "month", "day", "hour", "minute", "second"};
    static constexpr glue::ArgSpec spec{.class_name = "Timestamp", .name = "replace", .positional = params};
    PyObject* args[6];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    auto ts = instant_receiver(self);
    if (!ts) return glue::error_of(ts);
    const CivilFields c = datetime::civil_fields(ts->utc_ns, ts->tz);
    std::int64_t parts[6] = {c.year, c.month, c.day, c.hour, c.minute, c.second};
    for (std::size_t i = 0; i < 6; ++i) {
        // None means keep the current value. Index i ties params, args and parts together, so the
        // three must list the components in the same order.
        if (glue::is_none(args[i])) continue;
        auto v = glue::argument(params[i], glue::extract_i64(args[i]));
        if (!v) return glue::error_of(v);
        parts[i] = *v;
    }
    // Range checks come before the narrowing casts, because a cast would wrap: month 4294967297
    // would turn into 1 and pass as January. Values that fit the types go on to local_to_utc_ns,
    // whose empty result leads to the same error as a range failure here.
    auto in_u32 = [](std::int64_t v) { return v >= 0 && v <= 0xFFFFFFFFLL; };
    std::optional<std::int64_t> out;
    if (parts[0] >= std::numeric_limits<std::int32_t>::min() && parts[0] <= std::numeric_limits<std::int32_t>::max() &&
        in_u32(parts[1]) && in_u32(parts[2]) && in_u32(parts[3]) && in_u32(parts[4]) && in_u32(parts[5])) {
        out = ts->tz.local_to_utc_ns(static_cast<std::int32_t>(parts[0]), static_cast<std::uint32_t>(parts[1]),
                                     static_cast<std::uint32_t>(parts[2]), static_cast<std::uint32_t>(parts[3]),
                                     static_cast<std::uint32_t>(parts[4]), static_cast<std::uint32_t>(parts[5]),
                                     subsecond(ts->utc_ns));
    }
    if (!out) return glue::value_error("replace produced an invalid wall-clock");
    return new_timestamp(ts->tz, *out);
}

// ---- method tables ----

constexpr const char* NOW_DOC =
    "now(tz=None)\n--\n\nThe current instant (pandas `Timestamp.now(tz=None)`): naive UTC wall-clock by default, or "
    "anchored in `tz`.";
constexpr const char* TODAY_DOC = "today(tz=None)\n--\n\nAlias of `now` (pandas `Timestamp.today`).";

// One function may stand under two names: now also serves today, and to_datetime64 also serves
// to_numpy. A change to either function changes both Python methods.
const PyMethodDef methods[] = {
    glue::static_method<now>("now", NOW_DOC),
    glue::static_method<now>("today", TODAY_DOC),
    glue::method_noargs<isoformat>(
        "isoformat",
        "isoformat($self)\n--\n\nThe ISO-8601 wall-clock string, with the offset suffix when aware (stdlib / pandas "
        "`isoformat()`)."),
    glue::method<ts_strftime>("strftime",
                              "strftime($self, fmt)\n--\n\nFormat the wall-clock time with a `strftime` format string "
                              "(pandas `Timestamp.strftime`). Raises `ValueError` on an invalid format."),
    glue::method_noargs<day_name>("day_name",
                                  "day_name($self)\n--\n\nThe English day name, e.g. `\"Monday\"` (pandas `day_name()`)."),
    glue::method_noargs<month_name>(
        "month_name", "month_name($self)\n--\n\nThe English month name, e.g. `\"June\"` (pandas `month_name()`)."),
    glue::method_noargs<to_pydatetime>(
        "to_pydatetime",
        "to_pydatetime($self)\n--\n\nAs a Python `datetime.datetime` (wall-clock in this Timestamp's tz, at "
        "microsecond precision — `datetime`'s maximum; sub-µs ns are truncated)."),
    glue::method_noargs<date>(
        "date", "date($self)\n--\n\nThe wall-clock calendar date as a python `datetime.date` (pandas `date()`)."),
    glue::method_noargs<time>(
        "time", "time($self)\n--\n\nThe wall-clock time-of-day as a python `datetime.time` (pandas `time()`)."),
    glue::method_noargs<to_datetime64>(
        "to_datetime64",
        "to_datetime64($self)\n--\n\nThe instant as `np.datetime64[ns]` (pandas `to_datetime64`; same as `to_numpy`)."),
    glue::method_noargs<to_datetime64>(
        "to_numpy",
        "to_numpy($self)\n--\n\nThe instant as a NumPy `datetime64[ns]` **scalar** (UTC) — a scalar class converts to a "
        "scalar, matching the stub and pandas `Timestamp.to_numpy()`."),
    glue::method_noargs<posix_seconds>(
        "timestamp", "timestamp($self)\n--\n\nPOSIX epoch seconds as a float (stdlib / pandas `timestamp()`)."),
    glue::method<as_unit>("as_unit",
                          "as_unit($self, unit)\n--\n\nsarnel Timestamps are ns-resolution only: `as_unit('ns')` is the "
                          "identity, any other unit raises (no silent precision change)."),
    glue::method<replace>(
        "replace",
        "replace($self, year=None, month=None, day=None, hour=None, minute=None, second=None)\n--\n\nA new Timestamp "
        "with the given wall-clock components replaced (pandas `replace`); unspecified components are kept. The zone "
        "is unchanged."),
};

const PyType_Slot slots[] = {
    glue::slot<Py_tp_new, timestamp_new>(),
    glue::slot<Py_tp_repr, ts_repr>(),
    glue::slot<Py_tp_str, ts_str>(),
};
glue::MethodBlock block{.methods = methods, .slots = slots};
// Adds this block to the Timestamp registry during static initialisation. It must follow block,
// because objects in one file are initialised in order of definition.
const glue::Register registered{py::Timestamp::registry, block};

}  // namespace

// Tries three readings in order: a str, an object with a str key attribute such as
// zoneinfo.ZoneInfo, then a tzinfo with a fixed offset. The key comes before the offset so that a
// named zone keeps its daylight-saving rules and is not reduced to one number.
PyResult<TzSpec> parse_tz(PyObject* obj) {
    if (PyUnicode_Check(obj)) {
        auto text = glue::extract_str(obj);
        if (!text) return glue::error_of(text);
        return zone_of_text(*text);
    }
    Ref key = Ref::steal(PyObject_GetAttrString(obj, "key"));
    if (key && PyUnicode_Check(key.get())) {
        auto text = glue::extract_str(key.get());
        if (!text) return glue::error_of(text);
        return zone_of_text(*text);
    }
    // A missing key attribute is expected for a plain tzinfo, and its pending error must go before
    // more Python calls are made. If clear_trial_error declines to drop the error, it is passed
    // on.
    if (!key && !convert::clear_trial_error(true)) return glue::raised();
    if (auto zone = tzinfo_offset(obj)) return *zone;
    // The failure's own exception is replaced by the message naming what tz may be.
    if (PyErr_Occurred() && !convert::clear_trial_error(true)) return glue::raised();
    return glue::type_error(TZ_TYPE_ERROR);
}

// Returns a bare unexpected, which converts to a PyResult of whichever type the caller returns.
std::unexpected<glue::PyErr> overflow_error() {
    return glue::overflow_error("Timestamp arithmetic overflows the representable datetime64[ns] range");
}

// value is the UTC nanosecond count, or NAT. The zone is stored beside it and does not shift it.
PyResult<Ref> new_timestamp(TzSpec zone, std::int64_t value) {
    return py::Timestamp::create_object(TimestampValue{zone, value});
}

PyResult<TimestampValue> receiver(PyObject* self) {
    glue::Holder holder;
    auto ts = py::Timestamp::extract_ref(self, holder);
    if (!ts) return glue::error_of(ts);
    // Returns a copy of the record, so callers hold nothing that depends on holder, which ends
    // with this function.
    return **ts;
}

// For methods that need a real date: NaT becomes a ValueError naming the method. If receiver
// itself failed, ts is false, the NaT test is skipped and that first error is returned.
PyResult<TimestampValue> dated_receiver(PyObject* self, std::string_view what) {
    auto ts = receiver(self);
    if (ts && ts->utc_ns == NAT) return glue::value_error("NaT does not support " + std::string(what));
    return ts;
}

PyResult<Ref> missing_field() {
    Ref out = Ref::steal(PyFloat_FromDouble(std::numeric_limits<double>::quiet_NaN()));
    if (!out) return glue::raised();
    return out;
}

// Like dated_receiver, but NaT is reported as an arithmetic overflow, the error used when a result
// leaves the datetime64[ns] range.
PyResult<TimestampValue> instant_receiver(PyObject* self) {
    auto ts = receiver(self);
    if (ts && ts->utc_ns == NAT) return overflow_error();
    return ts;
}

PyResult<std::int64_t> timedelta_ns(PyObject* other) {
    long long v = PyLong_AsLongLong(other);
    // An integer is taken directly as nanoseconds. -1 is both a valid duration and the failure
    // value of PyLong_AsLongLong, so only -1 with a pending error counts as failure.
    if (!(v == -1 && PyErr_Occurred())) return static_cast<std::int64_t>(v);
    if (!convert::clear_trial_error()) return glue::raised();
    // A timedelta64 is read in its own unit; one that does not fit (or NaT) would leave the range.
    auto td = convert::timedelta64_scalar_ns(other);
    if (!td || (*td && **td == NAT)) return overflow_error();
    // An empty inner value means other was not a timedelta64, and the code goes on to choose an
    // error.
    if (*td) return **td;
    // Anything else (a float, a datetime.timedelta, an int past 64 bits) has no astype: the
    // interpreter's AttributeError names it.
    if (auto astype = glue::attribute(other, "astype"); !astype) return glue::error_of(astype);
    // Reached by an object that does have an astype but was read neither as an integer nor as a
    // timedelta64.
    return glue::type_error("'" + glue::type_qualname(other) + "' is not a duration in nanoseconds");
}

// The import costs little after the first call, since Python then finds the module in sys.modules.
PyResult<Ref> datetime_attr(const char* name) {
    Ref module = Ref::steal(PyImport_ImportModule("datetime"));
    if (!module) return glue::raised();
    return glue::attribute(module.get(), name);
}

}  // namespace sarnel::scalar
