// Timestamp zones: the zone as a name, a tzinfo and offsets, and the moves between zones.
#include <algorithm>

#include "core/datetime.h"
#include "python/glue/args.h"
#include "python/glue/call.h"
#include "python/glue/trampoline.h"
#include "python/time/timestamp.h"

namespace sarnel::scalar {

using glue::PyResult;
using glue::Ref;

namespace {

// Backs both the tz property and the tzname method, so the two cannot disagree.
PyResult<Ref> zone_name(PyObject* self) {
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    if (ts->tz.kind == TzKind::Naive) return Ref::borrow(Py_None);
    // PyUnicode_FromString copies the text, so the name need not outlive this call.
    Ref out = Ref::steal(PyUnicode_FromString(ts->tz.name().c_str()));
    if (!out) return glue::raised();
    return out;
}

// Passes the value by keyword because the first positional parameter of datetime.timedelta is
// days. Negative offsets work: Python stores -18000 seconds as -1 day plus 68400 seconds.
PyResult<Ref> timedelta_seconds(std::int64_t seconds) {
    auto type = datetime_attr("timedelta");
    if (!type) return type;
    Ref kwargs = Ref::steal(Py_BuildValue("{s:L}", "seconds", static_cast<long long>(seconds)));
    if (!kwargs) return glue::raised();
    return glue::call(type->get(), {}, kwargs.get());
}

// Builds the standard library object that fits the kind of zone. A failed import, lookup or call
// is returned as the Python error it raised.
PyResult<Ref> tzinfo(PyObject* self) {
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    switch (ts->tz.kind) {
        case TzKind::Naive: return Ref::borrow(Py_None);
        case TzKind::Utc: {
            auto timezone = datetime_attr("timezone");
            if (!timezone) return timezone;
            // Returns the shared datetime.timezone.utc object, so an identity test against it
            // holds in Python code.
            return glue::attribute(timezone->get(), "utc");
        }
        case TzKind::Fixed: {
            auto timezone = datetime_attr("timezone");
            if (!timezone) return timezone;
            // The fixed offset is in seconds: +08:00 is 28800, which becomes
            // timezone(timedelta(seconds=28800)).
            auto delta = timedelta_seconds(ts->tz.offset);
            if (!delta) return delta;
            return glue::call(timezone->get(), {delta->get()});
        }
        case TzKind::Named: {
            Ref module = Ref::steal(PyImport_ImportModule("zoneinfo"));
            if (!module) return glue::raised();
            // ZoneInfo looks the key up in the time zone data Python can find and raises when it
            // has no such key; that error is passed on.
            Ref out = Ref::steal(PyObject_CallMethod(module.get(), "ZoneInfo", "s", ts->tz.name().c_str()));
            if (!out) return glue::raised();
            return out;
        }
    }
    // Each of the four cases returns, so this is reached only if kind holds some other value.
    return Ref::borrow(Py_None);
}

// The offset is taken at this timestamp's own instant because a named zone's offset can change
// within a year: New York has -18000 seconds in January and -14400 in July.
PyResult<Ref> utcoffset(PyObject* self) {
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    if (ts->tz.kind == TzKind::Naive) return Ref::borrow(Py_None);
    return timedelta_seconds(ts->tz.offset_at(ts->utc_ns));
}

// The offset at 12:00 on a day of the wall-clock year; none when that time is not one instant.
std::optional<std::int32_t> probe_offset(TzSpec zone, std::int64_t year, std::uint32_t month) {
    // The year is narrowed to int32 in the call below, so one outside that range gives no probe
    // instead of a wrapped year.
    if (year < std::numeric_limits<std::int32_t>::min() || year > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    // Noon in the middle of the month stays clear of the night hours in which clocks are usually
    // changed.
    auto at = zone.local_to_utc_ns(static_cast<std::int32_t>(year), month, 15, 12, 0, 0);
    if (!at) return std::nullopt;
    return zone.offset_at(*at);
}

// Takes the DST part as the current offset less an estimated standard offset. The naive test must
// come first, or a naive timestamp would fall into the next test and report zero instead of None.
PyResult<Ref> dst(PyObject* self) {
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    if (ts->tz.kind == TzKind::Naive) return Ref::borrow(Py_None);
    if (ts->tz.kind != TzKind::Named) return timedelta_seconds(0);
    // The standard offset is the smallest of the current one and those of mid-January and mid-July,
    // so zones of either hemisphere report their summer time.
    const std::int32_t current = ts->tz.offset_at(ts->utc_ns);
    // The year is read from the wall clock, which can differ from the UTC year: 20:00 UTC on 31
    // December is already next year at +08:00.
    const std::int64_t year = datetime::civil_fields(ts->utc_ns, ts->tz).year;
    std::int32_t standard = current;
    // For New York in July, current is -14400 and the January probe -18000, so standard becomes
    // -18000 and the result 3600. In January both stay at -18000 and the result is 0. A probe
    // without a value is skipped, and starting from current keeps the result from going negative.
    for (const std::uint32_t month : {1U, 7U})
        if (auto probe = probe_offset(ts->tz, year, month)) standard = std::min(standard, *probe);
    return timedelta_seconds(static_cast<std::int64_t>(current) - standard);
}

// Reads the naive wall clock as civil fields, looks up the instant at which the new zone shows
// those fields, and stores that. Naive 12:00 localized to +08:00 becomes the instant 04:00 UTC,
// still shown as 12:00.
PyResult<Ref> tz_localize(PyObject* self, const glue::FastArgs& call) {
    static constexpr std::string_view params[] = {"tz"};
    static constexpr glue::ArgSpec spec{
        .class_name = "Timestamp", .name = "tz_localize", .positional = params, .required_positional = 1};
    PyObject* args[1];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    // Localizing an aware timestamp would replace its instant, so it is refused before the
    // argument is even parsed.
    if (ts->tz.kind != TzKind::Naive)
        return glue::type_error("Timestamp is already tz-aware (" + ts->tz.name() + "); use tz_convert");
    if (ts->utc_ns == NAT) return overflow_error();
    auto zone = parse_tz(args[0]);
    if (!zone) return glue::error_of(zone);
    // A naive timestamp keeps its wall clock in utc_ns, so the fields are read back with the naive
    // zone. They are used only down to the second; subsecond supplies the rest, without which the
    // fraction would be lost.
    const CivilFields c = datetime::civil_fields(ts->utc_ns, TzSpec::naive());
    auto at = zone->local_to_utc_ns(static_cast<std::int32_t>(c.year), static_cast<std::uint32_t>(c.month),
                                    static_cast<std::uint32_t>(c.day), static_cast<std::uint32_t>(c.hour),
                                    static_cast<std::uint32_t>(c.minute), static_cast<std::uint32_t>(c.second),
                                    subsecond(ts->utc_ns));
    if (!at) {
        // A wall clock that maps to no single instant: skipped, repeated, or past the range's ends.
        const LocalResolution r = zone->resolve_local(
            tz::days_from_civil(c.year, c.month, c.day) * tz::SEC_PER_DAY + c.hour * 3600 + c.minute * 60 + c.second,
            subsecond(ts->utc_ns));
        // Zones with a constant offset neither skip nor repeat an hour, so finding no instant
        // there means the result is out of range. In a named zone, 02:30 on the night New York
        // moves its clocks forward matches no instant, and 01:30 on the night they go back matches
        // two.
        if (r.count == 0 && zone->kind != TzKind::Named) return overflow_error();
        return glue::value_error("wall-clock does not exist in " + zone->name() + " (or is DST-ambiguous)");
    }
    return new_timestamp(*zone, *at);
}

// Shared by tz_convert and astimezone, which differ only in the method name given to the argument
// spec.
PyResult<Ref> tz_convert(PyObject* self, const glue::FastArgs& call, const char* name) {
    static constexpr std::string_view params[] = {"tz"};
    // Not static, unlike the other specs: name changes from call to call, and a static spec would
    // keep the first caller's name.
    const glue::ArgSpec spec{.class_name = "Timestamp", .name = name, .positional = params, .required_positional = 1};
    PyObject* args[1];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    if (ts->tz.kind == TzKind::Naive)
        return glue::type_error("cannot tz_convert a tz-naive Timestamp; use tz_localize to anchor it first");
    auto zone = parse_tz(args[0]);
    if (!zone) return glue::error_of(zone);
    // The instant is handed over as it is and only the zone differs, so no overflow can arise
    // here.
    return new_timestamp(*zone, ts->utc_ns);
}

// These two wrappers give the method table functions with the usual two parameters, since
// tz_convert itself needs a third.
PyResult<Ref> tz_convert_method(PyObject* self, const glue::FastArgs& call) { return tz_convert(self, call, "tz_convert"); }
PyResult<Ref> astimezone(PyObject* self, const glue::FastArgs& call) { return tz_convert(self, call, "astimezone"); }

const PyGetSetDef properties[] = {
    glue::property<zone_name>("tz",
                              "The timezone name (`\"UTC\"` / `\"+08:00\"` / IANA), or `None` if naive (unanchored) — "
                              "UTC-anchored and naive are distinct states (F13)."),
    glue::property<tzinfo>("tzinfo",
                           "The zone as a python `tzinfo` (`datetime.timezone` for UTC / fixed offsets, "
                           "`zoneinfo.ZoneInfo` for IANA names), or `None` if naive."),
};

const PyMethodDef methods[] = {
    glue::method_noargs<zone_name>(
        "tzname", "tzname($self)\n--\n\nThe zone name (`\"UTC\"` / `\"+08:00\"` / IANA), or `None` if naive (stdlib)."),
    glue::method_noargs<utcoffset>(
        "utcoffset", "utcoffset($self)\n--\n\nThe UTC offset as a `datetime.timedelta`, or `None` if naive (stdlib)."),
    glue::method_noargs<dst>("dst",
                             "dst($self)\n--\n\nThe DST component of the offset as a `datetime.timedelta`, or `None` if "
                             "naive (stdlib `dst()`)."),
    glue::method<tz_localize>(
        "tz_localize",
        "tz_localize($self, tz)\n--\n\nAnchor a NAIVE timestamp's wall-clock in `tz` (pandas `tz_localize`): the "
        "wall-clock is kept, the instant moves. An already-aware timestamp errors — use `tz_convert`."),
    glue::method<tz_convert_method>(
        "tz_convert",
        "tz_convert($self, tz)\n--\n\nRestate an AWARE timestamp in another zone (pandas `tz_convert`): the instant is "
        "kept, only the wall-clock presentation moves. A naive timestamp errors — anchor it with `tz_localize` first."),
    glue::method<astimezone>("astimezone", "astimezone($self, tz)\n--\n\nstdlib-datetime spelling of `tz_convert`."),
};

glue::MethodBlock block{.methods = methods, .properties = properties};
// Adds to the same Timestamp registry as the operators. C++ does not fix the order of
// initialization between source files, so this block must not rely on another file's block being
// registered first.
const glue::Register registered{py::Timestamp::registry, block};

}  // namespace

}  // namespace sarnel::scalar
