// Reshaping DataFrame states.
#pragma once

#include <string_view>

#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::frame_reshape {

// A new state whose index is built from the named column (named after it) and whose columns are the
// others; works on the visible rows and refuses a frame with stale computed columns.
glue::PyResult<py::DataFrameState> set_index_by_column(const py::DataFrameState& state, std::string_view name);

}  // namespace sarnel::frame_reshape
