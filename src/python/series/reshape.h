// Ordering, counting and row runs of a series: the routines the frame's per-column steps call too.
#pragma once

#include <cstdint>
#include <string_view>

#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::series_reshape {

// Rows in stable value order (missing cells as one block, `na_position` "last" or "first"), the
// labels gathered with them, the name copied.
glue::PyResult<SeriesRecord> sort_series(const SeriesRecord& series, bool ascending, std::string_view na_position);
// Counts of each distinct present value (most frequent first when sorted; ties in order of first
// appearance), labelled by the value; no name.
glue::PyResult<SeriesRecord> value_counts_column(const SeriesRecord& series, bool normalize, bool sort, bool ascending,
                                                 bool dropna);
// The most frequent present values in order of first appearance, the name copied, a fresh range index.
SeriesRecord mode_column(const SeriesRecord& series);

}  // namespace sarnel::series_reshape

namespace sarnel::series {

// Rows 0 to min(n, length) - 1, labels gathered.
SeriesRecord first_rows(const SeriesRecord& series, std::uint64_t n);
// Rows start to end - 1 (start <= end <= length); a range index stays a range when start is 0.
SeriesRecord slice_rows(const SeriesRecord& series, std::uint64_t start, std::uint64_t end);
// Whether no cell is missing and every neighbour pair is in non-decreasing (or non-increasing) order
// in the column's own type.
bool is_monotonic(const Column& column, bool increasing);

}  // namespace sarnel::series
