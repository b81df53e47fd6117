// Window studies without a resumable state: centre of gravity, highest value, rank correlation,
// raw stochastic value, pivots and the midlines of a range.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/typed_input.h"
#include "core/column/buffer.h"

namespace sarnel::oscillators {

// origin: the absolute number of the input's first row, which places the restart rows of the sums.
std::vector<double> cog(std::span<const double> x, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> hhv(std::span<const double> x, std::uint64_t n);
std::vector<double> rci(std::span<const double> x, std::uint64_t n);
// 0 where no range is defined (warm-up rows, flat or empty windows), never NaN there.
std::vector<double> rsv(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        std::uint64_t n);
// The pivot's value at its confirmation row (right rows after it), NaN elsewhere.
std::vector<double> pivot(std::span<const double> x, std::uint64_t left, std::uint64_t right, bool high);
std::vector<double> donchian_middle(std::span<const double> high, std::span<const double> low, std::uint64_t n);
std::vector<double> midpoint(std::span<const double> x, std::uint64_t n);
std::vector<double> midprice(std::span<const double> high, std::span<const double> low, std::uint64_t n);
// The midline of donchian_middle, midpoint and midprice (x, x for midpoint) as a column keeps it: in
// memory nothing filled first.
Buffer<double> midline_fresh(std::span<const double> high, std::span<const double> low, std::uint64_t n);
// hhv over a column read as it is stored; nothing where it holds a NaN (the caller then converts it).
std::optional<std::vector<double>> hhv_stored(const kernels::InputSpan& x, std::uint64_t n);

// The paths behind the public kernels, exposed so tests can hold them equal.
namespace detail {
// Every window summed directly, newest row first.
std::vector<double> cog_direct(std::span<const double> x, std::uint64_t n);
// Running sums with the relative guard; only for input without NaN.
std::vector<double> cog_running(std::span<const double> x, std::uint64_t n, std::uint64_t origin = 0);
// The window of 10 without a rescan; absent when the input is shorter or holds a NaN.
std::optional<std::vector<double>> hhv_ten(std::span<const double> x);
}  // namespace detail

}  // namespace sarnel::oscillators
