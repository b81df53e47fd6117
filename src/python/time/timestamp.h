// What the Timestamp files share: the zone-argument reader, the overflow error, a new Timestamp, the
// receiver's value, and the wall clock of an instant.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/tz.h"
#include "python/classes.h"
#include "python/glue/error.h"
#include "python/glue/ref.h"

namespace sarnel::scalar {

// A `tz` argument: a zone text, an object with a str `key` (zoneinfo.ZoneInfo), or a tzinfo whose
// utcoffset(None) gives a fixed offset.
glue::PyResult<TzSpec> parse_tz(PyObject* obj);

// OverflowError "Timestamp arithmetic overflows the representable datetime64[ns] range".
std::unexpected<glue::PyErr> overflow_error();

// A new Timestamp of the zone and instant.
glue::PyResult<glue::Ref> new_timestamp(TzSpec zone, std::int64_t value);

// The receiver's record, copied (the record is two words and immutable).
glue::PyResult<py::TimestampValue> receiver(PyObject* self);

// The receiver's instant, refusing NaT (a Timestamp made from a NaT index label) with the overflow
// error: no operation may turn it into a valid-looking instant.
glue::PyResult<py::TimestampValue> instant_receiver(PyObject* self);

// The receiver's instant, refusing NaT with ValueError "NaT does not support {what}", as pandas does
// for a conversion that needs a calendar date (`what` names the method).
glue::PyResult<py::TimestampValue> dated_receiver(PyObject* self, std::string_view what);

// NaN, what pandas answers for a field or name of NaT (a Timestamp made from a NaT index label),
// which has no calendar date.
glue::PyResult<glue::Ref> missing_field();

// Nanoseconds past the whole second, 0 to 999,999,999 also before 1970.
constexpr std::int64_t subsecond(std::int64_t value) { return tz::floor_mod(value, tz::NS_PER_SEC); }

// A duration operand in nanoseconds: an integer, or a NumPy timedelta64 of any unit (read in its own
// unit with an overflow check).
glue::PyResult<std::int64_t> timedelta_ns(PyObject* other);

// The `freq` argument of floor, ceil and round: a frequency text as its step in nanoseconds.
glue::PyResult<std::int64_t> freq_arg(PyObject* arg);
// The interpreter's `datetime` module attribute `name` (imported when needed).
glue::PyResult<glue::Ref> datetime_attr(const char* name);

}  // namespace sarnel::scalar
