// Python values beside a column, as columns a kernel combines with it row by row: the operand of an
// arithmetic or logical operator, and the constant that fills holes. A scalar keeps its own kind;
// the kernels promote.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "core/column.h"
#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::series_ops {

inline constexpr const char* DIFFERENT_INDEXES =
    "operands have different indexes; sarnel aligns by position, not by label — reindex or slice them to a "
    "common index first";

// The three trials on a scalar. Each gives none when the value is not of its kind; only the errors a
// failed conversion is expected to raise are cleared, anything else is returned.
// Python bool or NumPy bool.
glue::PyResult<std::optional<bool>> bool_trial(PyObject* value);
// An int in the signed 64-bit range, or a value with an integer conversion (NumPy integers).
glue::PyResult<std::optional<std::int64_t>> integer_trial(PyObject* value);
// Any value Python converts to a float (ints of every size included).
glue::PyResult<std::optional<double>> float_trial(PyObject* value);

// None, the NA singleton, or a value of a class named "NAType" (pandas' missing marker included).
bool is_missing_marker(PyObject* value);

// The column of another Series standing beside `receiver`: shared buffers when its index is the
// receiver's (the same object or equal labels), else the different-indexes ValueError. None when
// `value` is not a Series.
glue::PyResult<std::optional<Column>> aligned_series_column(const SeriesRecord& receiver, PyObject* value);

// An operand column: a column as long as the receiver, or a one-row column standing for every row.
struct OperandColumn {
    Column column;
    bool broadcast = false;
};

// The right-hand side of `+ - * / //`: an aligned series' column; the missing value of the
// receiver's dtype for None and NA; an int64 constant for a bool (1 or 0) or an integer; a float64
// constant for any other number; else TypeError "unsupported operand for a Series operation".
glue::PyResult<OperandColumn> arith_operand(const SeriesRecord& receiver, PyObject* value);

// The constant `fillna`, `where` and `mask` write into holes of a `dtype` column of `len` rows, and
// the value's own dtype (for numbers: how the value reads; integers keep every bit).
glue::PyResult<std::pair<Column, DType>> fill_value_to_column(PyObject* value, DType dtype, std::uint64_t len);

}  // namespace sarnel::series_ops
