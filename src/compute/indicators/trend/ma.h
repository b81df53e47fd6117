// Plain moving averages of one column. `ema` and `smma` continue from a one-value state [average];
// the others are recomputed in full.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/state.h"
#include "compute/typed_input.h"

namespace sarnel::ma {

std::vector<double> ema(std::span<const double> values, std::uint64_t n);
// The values with the state after row `settled` - 1 (absent when not seeded by then), in one pass.
FirstPass ema_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled);
// The same over a column read as it is stored (integers, float32 and bools widened as they are read);
// with `fresh`, the values are in FirstPass::fresh (memory nothing filled first).
FirstPass ema_first_stored(const kernels::InputSpan& values, std::uint64_t n, std::uint64_t settled,
                           bool fresh = false);
std::optional<IndicatorState> ema_seed(std::span<const double> values, std::uint64_t n);
// Rows s .. L-1 from the state of row s-1; absent for a state other than one value or s > L.
std::optional<Resumed> ema_resume(std::span<const double> values, std::uint64_t n, std::uint64_t s,
                                  std::span<const double> state);
// The value of row r from the state of row r-1 (r = 0 accepted); the state is not changed.
std::optional<double> ema_peek(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                               std::span<const double> state);

std::vector<double> smma(std::span<const double> values, std::uint64_t n);
FirstPass smma_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled);
FirstPass smma_first_stored(const kernels::InputSpan& values, std::uint64_t n, std::uint64_t settled);
std::optional<IndicatorState> smma_seed(std::span<const double> values, std::uint64_t n);
std::optional<Resumed> smma_resume(std::span<const double> values, std::uint64_t n, std::uint64_t s,
                                   std::span<const double> state);
std::optional<double> smma_peek(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                std::span<const double> state);

// `origin` of the window-sum averages: the absolute number of the input's first row, which places the
// restart rows of their sums.
std::vector<double> wma(std::span<const double> values, std::uint64_t n, std::uint64_t origin = 0);
// The same over a column read as it is stored.
std::vector<double> wma_stored(const kernels::InputSpan& values, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> hma(std::span<const double> values, std::uint64_t n, std::uint64_t origin = 0);
// The same written once into memory nothing filled first, for a column to take.
Buffer<double> hma_fresh(std::span<const double> values, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> alma(std::span<const double> values, std::uint64_t n, double offset, double sigma);
std::vector<double> swma(std::span<const double> values);
std::vector<double> vwma(std::span<const double> price, std::span<const double> volume, std::uint64_t n,
                         std::uint64_t origin = 0);
// The same written once into memory nothing filled first, for a column to take.
Buffer<double> vwma_fresh(std::span<const double> price, std::span<const double> volume, std::uint64_t n,
                          std::uint64_t origin = 0);
std::vector<double> bbi(std::span<const double> values, std::uint64_t p1, std::uint64_t p2, std::uint64_t p3,
                        std::uint64_t p4, std::uint64_t origin = 0);

namespace detail {
// Every row one at a time: the reference the side-by-side segments of wma equal.
std::vector<double> wma_rows(std::span<const double> values, std::uint64_t n, std::uint64_t origin = 0);
// wma and hma with every sum over a window that holds a NaN or an infinity formed afresh, O(n) a row:
// the reference the sums taken from the window's NaNs and infinities equal.
std::vector<double> wma_fresh_in_gaps(std::span<const double> values, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> hma_fresh_in_gaps(std::span<const double> values, std::uint64_t n, std::uint64_t origin = 0);
}  // namespace detail

}  // namespace sarnel::ma
