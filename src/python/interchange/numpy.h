// Columns and indexes as NumPy arrays, the `dtype=` guard of exports, and the small Python call
// wrappers that the NumPy and pandas exports share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/column.h"
#include "core/index.h"
#include "python/glue/error.h"

namespace sarnel::convert {

// A new one-dimensional array of `type_num` over a copy of `values` (large ones on reused pages);
// `rows` (when given) sizes an array the caller fills itself. Built for double, float, int64, int32
// and uint8 values.
template <class T>
glue::PyResult<glue::Ref> typed_array(std::span<const T> values, int type_num,
                                      std::optional<std::uint64_t> rows = std::nullopt);
// A new one-dimensional array over a copy of the column; never a Python exception.
glue::Ref column_to_numpy(const Column& column);
// A new one-dimensional array of the labels (a range as int64 0..n-1, datetimes as their UTC
// instants without the zone, text as an object array); the Python exception of a failed step.
glue::PyResult<glue::Ref> index_to_numpy(const Index& index);
// `array.astype(dtype_name)`, refusing an integer or bool dtype for a column with missing values.
glue::PyResult<glue::Ref> array_astype_checked(PyObject* array, const Column& column, std::string_view dtype_name);
// NumPy's one-letter kind of the named dtype (`numpy.dtype(name).kind`); NumPy's error for a name it
// does not know.
glue::PyResult<char> numpy_dtype_kind(std::string_view dtype_name);
// Whether NumPy reads the name as a signed or unsigned integer dtype.
glue::PyResult<bool> is_integer_numpy_dtype(std::string_view dtype_name);

// numpy.array(value, **kwargs) / pandas.DataFrame(value, **kwargs).
glue::PyResult<glue::Ref> call_array(PyObject* numpy, PyObject* value, PyObject* kwargs);
glue::PyResult<glue::Ref> call_dataframe(PyObject* pandas, PyObject* value, PyObject* kwargs);
// obj.tz_convert(zone) / obj.reshape((rows, cols)).
glue::PyResult<glue::Ref> call_tz_convert(PyObject* obj, std::string_view zone);
glue::PyResult<glue::Ref> call_reshape(PyObject* obj, std::uint64_t rows, std::uint64_t cols);
// obj.index = value; kwargs["dtype"] = dtype_name; kwargs["index"] = value.
glue::PyResult<void> set_index_attribute(PyObject* obj, PyObject* value);
glue::PyResult<void> set_dtype_keyword(PyObject* kwargs, std::string_view dtype_name);
glue::PyResult<void> set_index_keyword(PyObject* kwargs, PyObject* value);

}  // namespace sarnel::convert
