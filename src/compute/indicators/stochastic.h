// Stochastic oscillators: the raw %K of a close within its window's range, the stochastic of the
// RSI, the one-pass kernels for the default %D lines, and the continuation of the stochastic RSI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/indicators/trend/ma_type.h"
#include "compute/state.h"

namespace sarnel::stochastic {

// %K over windows of `window` rows; NaN in rows 0 .. window - 2.
std::vector<double> fast_k(std::span<const double> high, std::span<const double> low,
                           std::span<const double> close, std::uint64_t window);
// %K of the RSI over fastk rows, every window inside the RSI's valid part.
std::vector<double> stochrsi_k(std::span<const double> x, std::uint64_t timeperiod, std::uint64_t fastk);

// One-pass %D lines for the default parameters, identical to the general composition with simple
// averages (`origin` as theirs: the absolute number of the first row, which places the restart rows);
// absent when the input is not one they handle, and the caller composes instead.
std::optional<std::vector<double>> stoch_d_default(std::span<const double> high, std::span<const double> low,
                                                   std::span<const double> close, std::uint64_t origin = 0);
std::optional<std::vector<double>> stochf_d_default(std::span<const double> high, std::span<const double> low,
                                                    std::span<const double> close, std::uint64_t origin = 0);
std::optional<std::vector<double>> stochrsi_d_default(std::span<const double> x);

// %K smoothed by averages in turn (the stochf %D line and the stoch %K line: one; the stoch %D line:
// two), continued over appended bars: the values of rows start .. len - 1, equal bit for bit to the
// full computation. State: the last fastk - 1 bars (highs, lows, closes), then each average's stage.
std::optional<IndicatorState> smoothed_k_seed(std::span<const double> high, std::span<const double> low,
                                              std::span<const double> close, std::uint64_t fastk,
                                              std::span<const exec::MaStage> stages);
// The %K line smoothed as above over every row, with the state after row settled - 1.
FirstPass smoothed_k_first(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                           std::uint64_t fastk, std::span<const exec::MaStage> stages, std::uint64_t settled);
std::optional<Resumed> smoothed_k_resume(std::span<const double> high, std::span<const double> low,
                                         std::span<const double> close, std::uint64_t fastk,
                                         std::span<const exec::MaStage> stages, std::size_t start,
                                         std::span<const double> state);

// The stochastic RSI's %D line with an average of any type. State: the %K line's state, then the
// average's stage.
std::optional<IndicatorState> stochrsi_d_seed(std::span<const double> x, std::uint64_t timeperiod,
                                              std::uint64_t fastk, exec::MaStage d);
FirstPass stochrsi_d_first(std::span<const double> x, std::uint64_t timeperiod, std::uint64_t fastk, exec::MaStage d,
                          std::uint64_t settled);
std::optional<Resumed> stochrsi_d_resume(std::span<const double> x, std::uint64_t timeperiod, std::uint64_t fastk,
                                         exec::MaStage d, std::size_t start, std::span<const double> state);

namespace detail {
// The %K line over an RSI line (missing until the RSI's first value).
std::vector<double> k_of_rsi(std::span<const double> r, std::uint64_t fastk);
// The two paths behind fast_k, exposed so tests can hold them equal.
std::vector<double> fast_k_general(std::span<const double> high, std::span<const double> low,
                                   std::span<const double> close, std::uint64_t window);
// Absent when the input is outside the path's range or holds a NaN.
std::optional<std::vector<double>> fast_k_small(std::span<const double> high, std::span<const double> low,
                                                std::span<const double> close, std::uint64_t window);
// The extremes and %K a stretch of rows at a time; absent when the lengths differ, the window does not
// fit, or a high or low is NaN.
std::optional<std::vector<double>> fast_k_blocks(std::span<const double> high, std::span<const double> low,
                                                std::span<const double> close, std::uint64_t window);
// The default %D (smoothings 2) or %D of the fast form (1) row by row: the reference the default
// kernels equal, declining what they decline.
std::optional<std::vector<double>> default_d_rows(std::span<const double> high, std::span<const double> low,
                                                  std::span<const double> close, int smoothings,
                                                  std::uint64_t origin = 0);
}  // namespace detail

}  // namespace sarnel::stochastic

namespace sarnel::oscillators {

// State: [RSI average gain, average loss, then the last k RSI values, oldest first, and with
// d_wanted the restart phase of the %D sum at the next row], where k = max(fastk, 1) - 1, plus, with
// d_wanted, the rows back to the %D sum's last restart and its window: P + max(fastd, 1) - 2 for the
// restart period P of fastd.
std::optional<IndicatorState> stochrsi_seed(std::span<const double> x, std::uint64_t timeperiod,
                                            std::uint64_t fastk, bool d_wanted, std::uint64_t fastd);
// The %K line and, from the same RSI pass, stochrsi_seed's state (without %D) over the first `settled` rows.
FirstPass stochrsi_k_first(std::span<const double> x, std::uint64_t timeperiod, std::uint64_t fastk,
                           std::uint64_t settled);
// The %K (or, with d_wanted, the simple-average %D) values of rows start .. len - 1.
std::optional<Resumed> stochrsi_resume(std::span<const double> x, std::uint64_t timeperiod, std::uint64_t fastk,
                                       bool d_wanted, std::uint64_t fastd, std::size_t start,
                                       std::span<const double> state);

}  // namespace sarnel::oscillators
