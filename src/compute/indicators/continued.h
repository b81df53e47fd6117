// The window-sum lines continued one row at a time over a state of compute/running_state.h, each with
// the bits of its batch form: the rows are summed as block_sums sums them, and the sums handed to the
// finish of the line's own batch kernel. A state is made by continued_state (or the line's own
// *_state) and checked by the caller before any of these read it; every form updates it in place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/running_state.h"

namespace sarnel {

namespace kernels {
// kernels::rolling_mean: one pass of MomentTerms<false>.
void rolling_mean_rows(std::span<double> s, const running::ContinuedRows& rows);
std::optional<double> rolling_mean_peek(std::span<const double> s, const running::ContinuedRow& row);
// The Bollinger band k deviations above or below the mean (kernels::rolling_band), or the width of the
// bands of two (bbw): one pass of MomentTerms<true>.
enum class BandValue { upper, lower, width };
void band_rows(std::span<double> s, const running::ContinuedRows& rows, BandValue what, double k);
std::optional<double> band_peek(std::span<const double> s, const running::ContinuedRow& row, BandValue what,
                                double k);
}  // namespace kernels

namespace statistic {
// var, and stddev with `deviation`: one pass of MomentTerms<true>.
void var_rows(std::span<double> s, const kernels::running::ContinuedRows& rows, bool deviation, double nbdev);
std::optional<double> var_peek(std::span<const double> s, const kernels::running::ContinuedRow& row, bool deviation,
                               double nbdev);
// The least-squares line's values: one pass of its terms (one series, two sums).
enum class LineValue { linearreg, slope, intercept, angle, tsf };
void line_rows(std::span<double> s, const kernels::running::ContinuedRows& rows, LineValue what);
std::optional<double> line_peek(std::span<const double> s, const kernels::running::ContinuedRow& row, LineValue what);
// correl of series 0 and 1: one pass of two series, five sums.
void correl_rows(std::span<double> s, const kernels::running::ContinuedRows& rows);
std::optional<double> correl_peek(std::span<const double> s, const kernels::running::ContinuedRow& row);
// beta of series 1's returns against series 0's: the previous row, then a pass of two series, four sums.
std::vector<double> beta_state(std::uint64_t n, std::uint64_t next_row, std::uint64_t seen);
bool beta_fits(std::span<const double> s, std::uint64_t n);
void beta_rows(std::span<double> s, const kernels::running::ContinuedRows& rows);
std::optional<double> beta_peek(std::span<const double> s, const kernels::running::ContinuedRow& row);
}  // namespace statistic

}  // namespace sarnel
