// Kaufman's adaptive moving average: an EMA whose smoothing follows the efficiency ratio (net change
// over n rows / sum of the n absolute one-row changes, the volatility sum). Continues from [kama,
// volatility sum, the number of the next row modulo the restart period of n]: the volatility sum of a
// row is a window sum of its own rows (compute/running_sums.h), whose blocks lie by the rows' numbers,
// counted from the input's first row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/state.h"

namespace sarnel::kama {

// The smoothing constant of a row is (er * kFast + kSlow)^2 (one fused multiply-add, then the square), er the
// efficiency ratio; a window whose volatility sum is below 1e-14 or whose change reaches it takes kCeiling.
inline constexpr double kFast = 0.6021505376344085;   // 2/3 - 2/31
inline constexpr double kSlow = 0.06451612903225806;  // 2/31
inline constexpr double kCeiling = 0.44444444444444425;  // (kFast + kSlow)^2 as rounded in f64, not 4/9

std::vector<double> kama(std::span<const double> values, std::uint64_t n);
// The values with the state after row `settled` - 1 (absent when it has no value by then), in one pass.
FirstPass kama_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled);
// fast's average less slow's (percent: that as a percentage of slow's) row by row, both averages in
// one pass, with the state [3, fast's state, slow's state] after row `settled` - 1 when both have one
// by then: what the two computed apart give. Nothing where the processor lacks AVX2 and the fused
// multiply-add, where an average ends NaN, or where the longer period leaves no value: compute them
// apart.
std::optional<FirstPass> kama_pair_first(std::span<const double> values, std::uint64_t fast, std::uint64_t slow,
                                        bool percent, std::uint64_t settled);
// The volatility sums of rows from .. to-1 of x (n <= from), written to out[0 .. to - from), row `from`
// numbered `number`: the sums of the n changes of each row's window, from its own rows.
void volatility_rows(const double* x, std::uint64_t n, std::size_t from, std::size_t to, std::uint64_t number,
                     double* out);
// The same sum for row i >= n alone, row i numbered `number` (a few additions per row of the window).
double volatility_at(std::span<const double> x, std::uint64_t n, std::size_t i, std::uint64_t number);
// The state after a row from its average and volatility sum; `next` the number of the row after it.
IndicatorState kama_state(double k, double vol, std::uint64_t n, std::uint64_t next);
std::optional<IndicatorState> kama_seed(std::span<const double> values, std::uint64_t n);
// Rows r .. L-1 from the state of row r-1; absent when r > L, n = 0, r < n or the state is not one (three
// values, the last a row number below the restart period).
std::optional<Resumed> kama_resume(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                   std::span<const double> state);
// The value of row r from the state of row r-1; absent when n = 0, r < n, r >= L or a wrong state.
std::optional<double> kama_peek(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                std::span<const double> state);

}  // namespace sarnel::kama
