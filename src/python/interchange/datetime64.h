// NumPy datetime64 and timedelta64 values read in their own unit and multiplied to nanoseconds with
// an overflow check: NumPy's astype("datetime64[ns]") wraps silently past the nanosecond range.
#pragma once

#include <cstdint>
#include <optional>

#include "core/column.h"
#include "python/glue/error.h"

namespace sarnel::convert {

// A one-dimensional datetime64 array of any unit as a Datetime column (NaT stays missing); none for
// any other object. OverflowError "datetime value out of range for nanoseconds: {}" names the first
// value outside the range as NumPy prints it.
glue::PyResult<std::optional<Column>> datetime64_array_to_column(PyObject* value);

// A NumPy datetime64 scalar (or one-element array) as nanoseconds since the epoch, NaT as NaT;
// none for any other object. Out of range: the OverflowError above.
glue::PyResult<std::optional<std::int64_t>> datetime64_scalar_ns(PyObject* value);

// A NumPy timedelta64 scalar (or one-element array) as nanoseconds, NaT as NaT; none for any
// other object. Out of range, or a unit of years or months: the OverflowError above.
glue::PyResult<std::optional<std::int64_t>> timedelta64_scalar_ns(PyObject* value);

// The error for a value outside the nanosecond range, naming it as str() shows it.
std::unexpected<glue::PyErr> out_of_ns_range(PyObject* value);

}  // namespace sarnel::convert
