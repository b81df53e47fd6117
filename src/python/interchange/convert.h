// Single values between the core and Python: cells, index labels and numeric results out, instants
// in; whole columns and indexes out as NumPy arrays (numpy.cpp); pandas frames in
// (from_pandas.cpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/column.h"
#include "core/column/ops_types.h"
#include "core/index.h"
#include "core/tz.h"
#include "python/glue/error.h"

namespace sarnel::convert {

// The NumPy scalar type a value is boxed as.
enum class NumpyScalarKind : std::uint8_t { Float64 = 0, Float32 = 1, Bool = 2, Int64 = 3, Int32 = 4 };

// NumPy's float64, float32, bool_, int64 and int32 types (borrowed, kept for the process), fetched
// on the first call. Failing to fetch them is a fatal internal error.
struct NumpyScalarTypes {
    PyObject* types[5];
};
const NumpyScalarTypes& numpy_scalar_types();

// A NumPy scalar of `kind` made from a Python number or bool (borrowed).
glue::Ref box_numpy_scalar(NumpyScalarKind kind, PyObject* value);

// One cell as element access shows it: numbers and bools as NumPy scalars, a missing bool or integer
// cell as NA, str and datetime cells as cell_to_python gives them. `row` must be below the length.
glue::Ref cell_to_numpy_scalar(const Column& column, std::uint64_t row);
// One cell as a plain Python object: float, int, bool, str, a naive Timestamp; NA when missing
// (a float NaN stays a float).
glue::Ref cell_to_python(const Column& column, std::uint64_t row);

// A count (of rows, columns, values) as a Python int; the interpreter's exception when it cannot be made.
glue::PyResult<glue::Ref> count_to_python(std::uint64_t count);

// A numeric reduction result as the NumPy scalar of its type.
glue::Ref scalar_to_numpy_scalar(const NumScalar& scalar);

// One index label: the position itself on a range index, an int, a Timestamp in the index's zone,
// or a str (None past the end of a text index).
glue::Ref index_label_to_python(const Index& index, std::uint64_t position);

// Whether the object is a datetime.date or datetime.datetime (subclasses included).
glue::PyResult<bool> is_date_or_datetime(PyObject* obj);

// A Python object read as one instant (UTC nanoseconds): a Timestamp, datetime text (read in `zone`
// when it carries no offset), a date or datetime, an integer of epoch nanoseconds, or a NumPy
// datetime64.
glue::PyResult<std::int64_t> object_to_instant(PyObject* obj, TzSpec zone);

// Whether a failed trial may be cleared before the next one: only the errors a conversion that does
// not fit raises (TypeError, ValueError, OverflowError; AttributeError when `attribute` is set).
// Anything else (KeyboardInterrupt, MemoryError, a user's RuntimeError) must reach the caller.
bool is_trial_error(const glue::PyErr& err, bool attribute = false);
// The same test for the pending exception, which it clears when it matches.
bool clear_trial_error(bool attribute = false);

// Calls `obj.name(*args)`; the call's exception when it fails.
glue::PyResult<glue::Ref> call_method(PyObject* obj, const char* name, std::initializer_list<PyObject*> args = {});
// A Python str of UTF-8 text; the interpreter's exception when the text is not UTF-8.
glue::PyResult<glue::Ref> make_str(std::string_view text);

}  // namespace sarnel::convert
