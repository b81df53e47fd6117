// Column kernels of the element-wise Series transforms. Each takes a series record (a frame column,
// its name and the frame's index when a DataFrame method calls it per column) and returns a new
// record with the input's name and shared index, or the Python exception to raise.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::series_transform {

glue::PyResult<SeriesRecord> abs_column(const SeriesRecord& series);
glue::PyResult<SeriesRecord> clip_column(const SeriesRecord& series, std::optional<double> lower,
                                         std::optional<double> upper);
glue::PyResult<SeriesRecord> diff_column(const SeriesRecord& series, std::int64_t n);
glue::PyResult<SeriesRecord> cummax_column(const SeriesRecord& series);
glue::PyResult<SeriesRecord> cummin_column(const SeriesRecord& series);
glue::PyResult<SeriesRecord> cumsum_column(const SeriesRecord& series);
glue::PyResult<SeriesRecord> cumprod_column(const SeriesRecord& series);
// 1-based ranks as float64: ties by `method`, missing rows placed by `na_option`.
glue::PyResult<SeriesRecord> rank_column(const SeriesRecord& series, std::string_view method, bool ascending, bool pct,
                                         std::string_view na_option);

}  // namespace sarnel::series_transform
