// True range, its Wilder average (ATR) and the ATR as a percentage of the close (NATR). `atr` and
// `natr` continue from the one-value state [atr]; `tr` has no state.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/kernels.h"
#include "compute/segment_lanes.h"
#include "compute/state.h"

namespace sarnel::volatility {

// True range of row i >= 1: the larger of h - l, |h - prev close| and |l - prev close|, where a NaN
// operand gives way to the other (NaN only when all three are NaN). One row (double), or the four
// lanes of a segmented run.
template <class T>
inline T true_range(T h, T l, T prev_close) noexcept {
    namespace lanes = kernels::lanes;
    return lanes::max_ignore_nan(lanes::max_ignore_nan(h - l, lanes::abs(h - prev_close)), lanes::abs(l - prev_close));
}

std::vector<double> tr(std::span<const double> h, std::span<const double> l, std::span<const double> c);
std::vector<double> atr(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                        std::uint64_t n);
std::vector<double> natr(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                         std::uint64_t n);

// The batch values and, from the same pass, atr_seed's state over the first `settled` rows (NATR
// continues from the ATR's state).
FirstPass atr_first(std::span<const double> h, std::span<const double> l, std::span<const double> c, std::uint64_t n,
                    std::uint64_t settled);
FirstPass natr_first(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                     std::uint64_t n, std::uint64_t settled);

std::optional<IndicatorState> atr_seed(std::span<const double> h, std::span<const double> l,
                                       std::span<const double> c, std::uint64_t n);
// Rows r .. L-1 from the state of row r-1; absent when r = 0 or the state is not one value.
std::optional<Resumed> atr_resume(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                                  std::uint64_t n, std::uint64_t r, std::span<const double> state);
// The same rows as NATR values; the state stays the ATR's.
std::optional<Resumed> natr_resume(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                                   std::uint64_t n, std::uint64_t r, std::span<const double> state);
// The ATR of row r (0 < r < L) from the state of row r-1; the state is not changed.
std::optional<double> atr_peek(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                               std::uint64_t n, std::uint64_t r, std::span<const double> state);
// NATR of row r: (atr / close) * 100 with the ATR of atr_peek.
std::optional<double> natr_peek(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                                std::uint64_t n, std::uint64_t r, std::span<const double> state);

}  // namespace sarnel::volatility
