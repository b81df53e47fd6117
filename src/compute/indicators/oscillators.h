// The relative strength index and the Chande momentum oscillator. Both split each one-row change into
// a gain and a loss and keep two averages, the state [gain average, loss average]: RSI with Wilder's
// recursion written ((n - 1) * avg + new) / n, CMO with the fused Wilder step of the shared kernels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/state.h"
#include "compute/typed_input.h"

namespace sarnel::oscillators {

// NaN rows before the first number are skipped: the first value is at row f + n, f the first row
// holding a number. A NaN after that makes every value from the first change touching it on NaN.
std::vector<double> rsi(std::span<const double> x, std::uint64_t n);
// The batch values and, from the same pass, rsi_seed's state over the first `settled` rows; with
// `fresh`, the values in FirstPass::fresh (memory nothing filled first).
FirstPass rsi_first(std::span<const double> x, std::uint64_t n, std::uint64_t settled, bool fresh = false);
// The same over a column read as it is stored, in FirstPass::fresh.
FirstPass rsi_first_stored(const kernels::InputSpan& x, std::uint64_t n, std::uint64_t settled);
// Absent when n = 0 or f + n >= len.
std::optional<IndicatorState> rsi_seed(std::span<const double> x, std::uint64_t n);
// Whether the averages of an RSI state give NaN at every later row: a missing average stays missing,
// and two infinite ones (an infinite price, then the change back from it) stay infinite, their ratio
// NaN.
bool rsi_missing_for_good(double gain, double loss);
// Rows start .. len-1 from the state of row start-1; absent when start = 0 or the state is not 2 values.
std::optional<Resumed> rsi_resume(std::span<const double> x, std::uint64_t n, std::uint64_t start,
                                  std::span<const double> state);
// One row: {value, new gain average, new loss average}; absent when r = 0, r >= len or a wrong state.
std::optional<std::array<double, 3>> rsi_step(std::span<const double> x, std::uint64_t n, std::uint64_t r,
                                              std::span<const double> state);

// The batch form skips NaN changes before its first value and propagates NaN after it; the seed,
// resume and step forms count a change that touches a NaN as no movement.
std::vector<double> cmo(std::span<const double> x, std::uint64_t n);
FirstPass cmo_first(std::span<const double> x, std::uint64_t n, std::uint64_t settled, bool fresh = false);
std::optional<IndicatorState> cmo_seed(std::span<const double> x, std::uint64_t n);
std::optional<Resumed> cmo_resume(std::span<const double> x, std::uint64_t n, std::uint64_t start,
                                  std::span<const double> state);
std::optional<std::array<double, 3>> cmo_step(std::span<const double> x, std::uint64_t n, std::uint64_t r,
                                              std::span<const double> state);

}  // namespace sarnel::oscillators
