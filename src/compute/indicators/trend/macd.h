// Moving-average convergence/divergence: the line EMA(a) - EMA(b), its signal (EMA(s) of the line)
// and the histogram (line - signal). The line continues from [fast EMA, slow EMA], the signal and the
// histogram from [fast EMA, slow EMA, signal EMA].
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/state.h"

namespace sarnel::macd {

std::vector<double> macd(std::span<const double> values, std::uint64_t a, std::uint64_t b);
std::vector<double> macd_signal(std::span<const double> values, std::uint64_t a, std::uint64_t b, std::uint64_t s);
std::vector<double> macd_histogram(std::span<const double> values, std::uint64_t a, std::uint64_t b,
                                   std::uint64_t s);
// The values with the state after row `settled` - 1 (absent when not seeded by then), in one pass: the
// line's [fast EMA, slow EMA]; the signal's or, with `histogram` set, the histogram's [fast, slow, signal].
// With `fresh`, the values are in FirstPass::fresh (memory nothing filled first).
FirstPass macd_first(std::span<const double> values, std::uint64_t a, std::uint64_t b, std::uint64_t settled);
FirstPass macd_signal_first(std::span<const double> values, std::uint64_t a, std::uint64_t b, std::uint64_t s,
                            bool histogram, std::uint64_t settled, bool fresh = false);

// The fast and the slow EMA after the last row, each by its own seed; any order of a and b.
std::optional<std::array<double, 2>> ema_pair_state(std::span<const double> values, std::uint64_t a,
                                                    std::uint64_t b);
std::optional<IndicatorState> macd_seed(std::span<const double> values, std::uint64_t a, std::uint64_t b);
std::optional<IndicatorState> macd_signal_seed(std::span<const double> values, std::uint64_t a, std::uint64_t b,
                                               std::uint64_t s);

// Rows r .. L-1 from the state of row r-1; absent for a state of the wrong length or r > L.
std::optional<Resumed> macd_resume(std::span<const double> values, std::uint64_t a, std::uint64_t b,
                                   std::uint64_t r, std::span<const double> state);
// The signal, or with `histogram` set the histogram.
std::optional<Resumed> macd_signal_resume(std::span<const double> values, std::uint64_t a, std::uint64_t b,
                                          std::uint64_t s, bool histogram, std::uint64_t r,
                                          std::span<const double> state);

// The value of row r (0 < r < L) from the state of row r-1; the state is not changed.
std::optional<double> macd_peek(std::span<const double> values, std::uint64_t a, std::uint64_t b, std::uint64_t r,
                                std::span<const double> state);
std::optional<double> macd_signal_peek(std::span<const double> values, std::uint64_t a, std::uint64_t b,
                                       std::uint64_t s, bool histogram, std::uint64_t r,
                                       std::span<const double> state);

}  // namespace sarnel::macd
