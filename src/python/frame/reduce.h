// The shared routines of the DataFrame summaries; each takes the visible rows itself.
#pragma once

#include "compute/window.h"
#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::frame_reduce {

// Per column: whether some present cell is true (`any`) or every present cell is (`all`).
SeriesRecord any_all(const DataFrameState& state, bool any);
// Per column: the index label of the first largest (smallest) present value; a column without one
// refuses the whole call.
glue::PyResult<SeriesRecord> idx_extreme(const DataFrameState& state, bool max);
// A statistic of two columns' values (over the rows below the shorter length).
using PairStatistic = double (*)(const window::WholeValues& x, const window::WholeValues& y);

// The square frame of `statistic` over every pair of numeric columns, after the stale guard.
glue::PyResult<DataFrameState> pairwise_matrix(const DataFrameState& state, PairStatistic statistic);

}  // namespace sarnel::frame_reduce
