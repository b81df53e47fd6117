// Python values to columns: the forms a column can be given in (NumPy arrays, lists, tuples, series,
// masked triples), the dtype each gives, dtype names, and one value as a one-row column of a given
// dtype (coerce_cell.cpp). Failures are Python exceptions for the caller to raise unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.h"
#include "python/glue/error.h"

namespace sarnel::coerce {

// The dtype a name denotes; ValueError for every other name ("O" and "object" say there is no
// object dtype).
glue::PyResult<DType> parse_dtype_name(std::string_view name);
// The unit of a datetime dtype name ("ns", "us", "ms", "s"); none for every other name.
std::optional<std::string_view> datetime_unit_of_dtype_name(std::string_view name);

// Any accepted Python value as a column; the first form that fits decides the dtype.
glue::PyResult<Column> values_to_column(PyObject* value);

// The forms' outcomes: not applicable (empty), a column, or an exception.
using Trial = glue::PyResult<std::optional<Column>>;
// (values, mask, dtype name): the mask marks missing rows.
Trial masked_values_to_column(PyObject* tuple);
// A list of dates, datetimes, Timestamps or NumPy datetime64 scalars, None as NaT.
Trial datetime_list_to_column(PyObject* list);

Column optional_bools_to_column(const std::vector<std::optional<bool>>& values);
Column optional_ints_to_column(const std::vector<std::optional<std::int64_t>>& values);
std::vector<double> optional_floats_to_values(const std::vector<std::optional<double>>& values);
// A new list of the same items, each NA replaced by None.
glue::PyResult<glue::Ref> na_items_to_none(PyObject* list);

// Element conversions.
glue::PyResult<std::int64_t> element_as_i64(PyObject* obj);
glue::PyResult<std::int32_t> element_as_i32(PyObject* obj);
glue::PyResult<double> element_as_f64(PyObject* obj);
glue::PyResult<std::string> element_as_text(PyObject* obj);

// The elements of a sequence (never a str), each through `convert`; the first failure ends it.
template <class T>
using ElementFn = glue::PyResult<T> (*)(PyObject*);
template <class T>
glue::PyResult<std::vector<T>> extract_sequence(PyObject* obj, ElementFn<T> convert);
// The optional form: None items are absent.
template <class T>
glue::PyResult<std::vector<std::optional<T>>> extract_optional_sequence(PyObject* obj, ElementFn<T> convert);

// ---- one value as one cell (coerce_cell.cpp) ----
// One value as one cell of exactly `dtype`; a missing value (None, NA, NaN) gives a missing cell.
// The value's float is read once. A str cell's text points into `value`, which must outlive it.
glue::PyResult<RowCell> value_to_row_cell(PyObject* value, DType dtype);
// The same as a one-row column.
glue::PyResult<Column> value_to_cell_column(PyObject* value, DType dtype);
// An integer for an int column: the integer conversion, then the value's own `__index__`.
glue::PyResult<std::int64_t> value_to_i64(PyObject* value);

}  // namespace sarnel::coerce
