// The statistics of the window aggregators: each takes a spec and a series record (plus its own
// arguments) and returns the result record. The series and frame aggregators share them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "python/glue/error.h"
#include "python/records.h"
#include "python/windows/spec.h"

namespace sarnel::window {

using py::SeriesRecord;

// A float64 result over the source's rows: its name copied, its index shared.
SeriesRecord wrap_result_series(const SeriesRecord& source, std::vector<double> values);
// Counts (NaN: no value) as an int64 column with missing cells.
SeriesRecord counts_to_int64(const SeriesRecord& source, std::span<const double> counts);
// The working values of a pair for corr/cov: equal lengths, a numeric other, the same index.
glue::PyResult<std::pair<std::vector<double>, std::vector<double>>> align_pair(const SeriesRecord& a,
                                                                                const SeriesRecord& b);

SeriesRecord apply_count(const WindowSpec& spec, const SeriesRecord& s);
SeriesRecord apply_nunique(const WindowSpec& spec, const SeriesRecord& s);
SeriesRecord apply_sum(const WindowSpec& spec, const SeriesRecord& s);
SeriesRecord apply_mean(const WindowSpec& spec, const SeriesRecord& s);
SeriesRecord apply_median(const WindowSpec& spec, const SeriesRecord& s);
SeriesRecord apply_min(const WindowSpec& spec, const SeriesRecord& s);
SeriesRecord apply_max(const WindowSpec& spec, const SeriesRecord& s);
SeriesRecord apply_var(const WindowSpec& spec, const SeriesRecord& s, std::uint64_t ddof);
SeriesRecord apply_std(const WindowSpec& spec, const SeriesRecord& s, std::uint64_t ddof);
SeriesRecord apply_sem(const WindowSpec& spec, const SeriesRecord& s, std::uint64_t ddof);
SeriesRecord apply_skew(const WindowSpec& spec, const SeriesRecord& s);
SeriesRecord apply_kurt(const WindowSpec& spec, const SeriesRecord& s);
// These two check their own arguments on every call (so a frame checks them per column).
glue::PyResult<SeriesRecord> apply_quantile(const WindowSpec& spec, const SeriesRecord& s, double q,
                                            std::string_view interpolation);
glue::PyResult<SeriesRecord> apply_rank(const WindowSpec& spec, const SeriesRecord& s, std::string_view method,
                                        bool ascending, bool pct);
SeriesRecord apply_first_last(const WindowSpec& spec, const SeriesRecord& s, bool last);
glue::PyResult<SeriesRecord> apply_corr(const WindowSpec& spec, const SeriesRecord& s, const SeriesRecord& other);
glue::PyResult<SeriesRecord> apply_cov(const WindowSpec& spec, const SeriesRecord& s, const SeriesRecord& other,
                                       std::uint64_t ddof);

// Exponentially weighted statistics.
SeriesRecord apply_ewm_mean(const EwmSpec& spec, const SeriesRecord& s);
// apply_ewm_mean's values for every column (str and datetime columns excluded by the caller), in one
// pass over the rows.
std::vector<std::vector<double>> ewm_means_of(const EwmSpec& spec, std::span<const Column> columns);
glue::PyResult<SeriesRecord> apply_ewm_sum(const EwmSpec& spec, const SeriesRecord& s);
SeriesRecord apply_ewm_var(const EwmSpec& spec, const SeriesRecord& s, bool bias);
SeriesRecord apply_ewm_std(const EwmSpec& spec, const SeriesRecord& s, bool bias);
glue::PyResult<SeriesRecord> apply_ewm_cov(const EwmSpec& spec, const SeriesRecord& s, const SeriesRecord& other, bool bias);
glue::PyResult<SeriesRecord> apply_ewm_corr(const EwmSpec& spec, const SeriesRecord& s, const SeriesRecord& other);

}  // namespace sarnel::window
