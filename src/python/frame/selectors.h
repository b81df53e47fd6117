// The selectors shared by the frame indexers (masks, labels, label slices, names, positions) and the
// rules for writing a Python value into a typed column. Nothing here changes a frame.
#pragma once

#include <cstdint>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/frame.h"
#include "python/glue/error.h"
#include "python/glue/python.h"

namespace sarnel::frame_selectors {

using Positions = std::vector<std::uint64_t>;

// One position, or a list of positions in selection order (repeats allowed). The two shapes lead to
// different result shapes, so a list of one position is not the same selection as that position.
struct RowSelector {
    std::variant<std::uint64_t, Positions> value;
};
struct ColumnSelector {
    std::variant<std::uint64_t, Positions> value;
};

// ---- assigned values ----
// None, NA, a value whose float conversion is NaN, or an object of a type named "NAType". A float
// conversion that does not apply counts as not missing and is cleared; any other exception raised by
// the value's own hooks (KeyboardInterrupt, MemoryError, ...) is left pending for the caller.
bool is_missing_value(PyObject* value);
// A scalar as a one-cell column for a column of `dtype` (int64 and int32 may give a float64 or int64
// cell whose fit is decided when it is written).
glue::PyResult<Column> value_to_column(PyObject* value, DType dtype);
// The column with `value` written at `positions`; the column itself (shared) when there are none.
glue::PyResult<Column> assign_value_at_rows(const Column& column, std::span<const std::uint64_t> positions,
                                            PyObject* value);
// A scalar as one cell, or a sequence or Series as exactly `n` values.
glue::PyResult<Column> value_for_rows(PyObject* value, DType dtype, std::uint64_t n);

// ---- selectors ----
// The ascending positions of a boolean mask of exactly `rows` items; none for any other key.
glue::PyResult<std::optional<Positions>> mask_positions(PyObject* key, std::uint64_t rows);
glue::PyResult<std::pair<std::optional<Label>, std::optional<Label>>> label_slice_bounds(PyObject* slice,
                                                                                       const Index& index);
glue::PyResult<Positions> loc_row_selector(PyObject* key, const Index& index, std::uint64_t rows);
glue::PyResult<ColumnSelector> loc_column_selector(PyObject* key, const Frame& frame);
glue::PyResult<Positions> iloc_row_selector(PyObject* key, std::uint64_t rows);
glue::PyResult<ColumnSelector> iloc_column_selector(PyObject* key, std::uint64_t columns);
// The positions of an already resolved slice.
Positions slice_positions(std::int64_t start, std::int64_t stop, std::int64_t step);
// Step 1 as one contiguous cut (computed entries carried by the slice rule), any other step gathered.
Frame take_slice_rows(const Frame& frame, std::int64_t start, std::int64_t stop, std::int64_t step);
// A YYYY or YYYY-MM text as [start, end) in UTC nanoseconds of `zone`'s calendar.
std::optional<std::pair<std::int64_t, std::int64_t>> partial_date_range(std::string_view text, TzSpec zone);
Positions rows_in_instant_range(const Index& index, std::uint64_t rows, std::int64_t start, std::int64_t end);
glue::PyResult<Frame> columns_at_positions(const Frame& frame, std::span<const std::uint64_t> positions);
// A cell, a Row, a Series or a DataFrame, by the shapes of the two selections.
glue::PyResult<glue::Ref> select_block(const Frame& frame, const RowSelector& rows, const ColumnSelector& columns);
glue::PyResult<std::pair<PyObject*, PyObject*>> split_assignment_key(PyObject* key, std::string_view name);

// A position counted from the end when negative, checked against `n`.
glue::PyResult<std::uint64_t> normalize_position(std::int64_t p, std::uint64_t n);
// A Python slice resolved against `n` by the interpreter's rules: (start, stop, step).
glue::PyResult<std::array<std::int64_t, 3>> resolve_slice(PyObject* slice, std::uint64_t n);

// KeyError "column \"{}\" not found".
std::unexpected<glue::PyErr> column_not_found(std::string_view name);
// The position of a row label (coerced to the index's kind); KeyError "label not found" when absent.
glue::PyResult<std::uint64_t> label_position(PyObject* key, const Index& index);

}  // namespace sarnel::frame_selectors
