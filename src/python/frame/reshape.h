// Reshaping DataFrame states: the row index from a column, duplicate rows and extreme rows.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::frame_reshape {

// A new state whose index is built from the named column (named after it) and whose columns are the
// others; works on the visible rows and refuses a frame with stale computed columns.
glue::PyResult<py::DataFrameState> set_index_by_column(const py::DataFrameState& state, std::string_view name);

// One byte per visible row: 1 where the row repeats an earlier row (keep "first") or a later one
// (keep "last") over all columns; any other keep text is refused before a row is read.
glue::PyResult<std::vector<std::uint8_t>> duplicate_row_mask(const py::DataFrameState& state, std::string_view keep);

// The visible rows holding the n largest (smallest) present values of a numeric column, in value
// order with ties in row order; missing and NaN rows are never taken.
glue::PyResult<py::DataFrameState> n_extreme_rows(const py::DataFrameState& state, std::uint64_t n,
                                                  std::string_view column, bool smallest);

// The refusal of a reset_index whose index column would take the name of a column it keeps: a frame
// holds each name once.
std::unexpected<glue::PyErr> reset_index_name_taken(std::string_view name);

}  // namespace sarnel::frame_reshape
