// Small stateless tools: historical volatility, candle colour, relative change, repeated truth and
// strictly monotone runs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sarnel::tools {

// Annualised sample standard deviation of the log returns over n returns; NaN in rows 0 .. n - 1.
// bar_minutes is the bar length, days_per_year the trading days of a year; origin the absolute number
// of the first row, which places the restart rows of the sums.
std::vector<double> hv(std::span<const double> close, std::uint64_t n, std::int64_t bar_minutes,
                       std::int64_t days_per_year, std::uint64_t origin = 0);

// 1 where the bar is bullish (close > open), or bearish (open > close) when the flag is set.
std::vector<std::uint8_t> style(bool bearish, std::span<const double> open, std::span<const double> close);

// x[i] / x[i - n + 1] - 1; NaN for a base within 1e-10 of zero and in rows 0 .. n - 2.
std::vector<double> change(std::span<const double> x, std::uint64_t n);

// 1 where the last n flags are all set.
std::vector<std::uint8_t> repeat(std::span<const std::uint8_t> flags, std::uint64_t n);

// 1 where the n + 1 values ending at the row rise strictly (direction 1) or fall strictly (-1).
std::vector<std::uint8_t> increase(std::span<const double> x, std::uint64_t n, std::int64_t direction);

}  // namespace sarnel::tools
