// The window-sum lines continued one row at a time over a state of compute/running_state.h, each with
// the bits of its batch form: the rows are summed as block_sums sums them, and the sums handed to the
// finish of the line's own batch kernel. A state is made by continued_state (or the line's own
// *_state) and checked by the caller before any of these read it; every form updates it in place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/indicators/bands.h"
#include "compute/running_state.h"

namespace sarnel {

namespace kernels {
// kernels::rolling_mean: one pass of MomentTerms<false>.
void rolling_mean_continue(std::span<double> s, const running::ContinuedRows& rows);
std::optional<double> rolling_mean_peek(std::span<const double> s, const running::ContinuedRow& row);
// The Bollinger band k deviations above or below the mean (kernels::rolling_band), or the width of the
// bands of two (bbw): one pass of MomentTerms<true>.
enum class BandValue { upper, lower, width };
void band_continue(std::span<double> s, const running::ContinuedRows& rows, BandValue what, double k);
std::optional<double> band_peek(std::span<const double> s, const running::ContinuedRow& row, BandValue what,
                                double k);
}  // namespace kernels

namespace statistic {
// var, and stddev with `deviation`: one pass of MomentTerms<true>.
void var_continue(std::span<double> s, const kernels::running::ContinuedRows& rows, bool deviation, double nbdev);
std::optional<double> var_peek(std::span<const double> s, const kernels::running::ContinuedRow& row, bool deviation,
                               double nbdev);
// The least-squares line's values: one pass of its terms (one series, two sums).
enum class LineValue { linearreg, slope, intercept, angle, tsf };
void line_continue(std::span<double> s, const kernels::running::ContinuedRows& rows, LineValue what);
std::optional<double> line_peek(std::span<const double> s, const kernels::running::ContinuedRow& row, LineValue what);
// correl of series 0 and 1: one pass of two series, five sums.
void correl_continue(std::span<double> s, const kernels::running::ContinuedRows& rows);
std::optional<double> correl_peek(std::span<const double> s, const kernels::running::ContinuedRow& row);
// beta of series 1's returns against series 0's: the previous row, then a pass of two series, four sums.
std::vector<double> beta_state(std::uint64_t n, std::uint64_t next_row);
bool beta_fits(std::span<const double> s, std::uint64_t n);
void beta_continue(std::span<double> s, const kernels::running::ContinuedRows& rows);
std::optional<double> beta_peek(std::span<const double> s, const kernels::running::ContinuedRow& row);
}  // namespace statistic

namespace math_ops {
// sum: one pass of one series, its plain sum.
void sum_continue(std::span<double> s, const kernels::running::ContinuedRows& rows);
std::optional<double> sum_peek(std::span<const double> s, const kernels::running::ContinuedRow& row);
}  // namespace math_ops

namespace ma {
// vwma of series 0 (the price) weighted by series 1 (the volume): one pass of two series, two sums.
void vwma_continue(std::span<double> s, const kernels::running::ContinuedRows& rows);
std::optional<double> vwma_peek(std::span<const double> s, const kernels::running::ContinuedRow& row);
// bbi: four passes of the simple average, one per period.
std::vector<double> bbi_state(const std::array<std::uint64_t, 4>& periods, std::uint64_t next_row);
bool bbi_fits(std::span<const double> s, const std::array<std::uint64_t, 4>& periods);
void bbi_continue(std::span<double> s, const kernels::running::ContinuedRows& rows);
std::optional<double> bbi_peek(std::span<const double> s, const kernels::running::ContinuedRow& row);
}  // namespace ma

namespace bands {
// An accbands line over series 0 (high) and 1 (low): a simple average's pass over its prices.
void accbands_continue(std::span<double> s, const kernels::running::ContinuedRows& rows, Side side);
std::optional<double> accbands_peek(std::span<const double> s, const kernels::running::ContinuedRow& row, Side side);
}  // namespace bands

namespace group_a {
// cmf over high, low, close, volume: one pass of the money flow and the volume.
void cmf_continue(std::span<double> s, const kernels::running::ContinuedRows& rows);
std::optional<double> cmf_peek(std::span<const double> s, const kernels::running::ContinuedRow& row);
// emv over high, low, volume: the previous row, then a simple average's pass over the ease of movement.
std::vector<double> emv_state(std::uint64_t n, std::uint64_t next_row);
bool emv_fits(std::span<const double> s, std::uint64_t n);
void emv_continue(std::span<double> s, const kernels::running::ContinuedRows& rows);
std::optional<double> emv_peek(std::span<const double> s, const kernels::running::ContinuedRow& row);
// dpo over the close: the close `n / 2 + 1` rows back less the simple average of the row's window: the
// closes between, then the average's pass.
std::vector<double> dpo_state(std::uint64_t n, std::uint64_t next_row);
bool dpo_fits(std::span<const double> s, std::uint64_t n);
void dpo_continue(std::span<double> s, const kernels::running::ContinuedRows& rows);
std::optional<double> dpo_peek(std::span<const double> s, const kernels::running::ContinuedRow& row);
// kst over the close: the closes its rates reach back over, then the passes of its four averages.
std::vector<double> kst_state(std::uint64_t next_row);
bool kst_fits(std::span<const double> s);
void kst_continue(std::span<double> s, const kernels::running::ContinuedRows& rows);
std::optional<double> kst_peek(std::span<const double> s, const kernels::running::ContinuedRow& row);
// psy over the close: the previous close, then a simple average's pass over the rises.
std::vector<double> psy_state(std::uint64_t n, std::uint64_t next_row);
bool psy_fits(std::span<const double> s, std::uint64_t n);
void psy_continue(std::span<double> s, const kernels::running::ContinuedRows& rows);
std::optional<double> psy_peek(std::span<const double> s, const kernels::running::ContinuedRow& row);
}  // namespace group_a

namespace exec {
// Two simple averages of the close combined (apo and ppo of the simple type, dma's line, bias, macdext's
// line: fast - slow, or with `percent` (fast - slow) / slow x 100), and with a third period (`again`, 0
// for none) that line's own simple average (dma's ama, macdext's signal), or with `histogram` the line
// less it: a pass per average.
std::vector<double> mean_pair_state(std::uint64_t fast, std::uint64_t slow, std::uint64_t again,
                                    std::uint64_t next_row);
bool mean_pair_fits(std::span<const double> s, std::uint64_t fast, std::uint64_t slow, std::uint64_t again);
void mean_pair_continue(std::span<double> s, const kernels::running::ContinuedRows& rows, bool percent,
                        bool histogram = false);
std::optional<double> mean_pair_peek(std::span<const double> s, const kernels::running::ContinuedRow& row,
                                     bool percent, bool histogram = false);
}  // namespace exec

}  // namespace sarnel
