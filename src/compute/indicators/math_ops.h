// The rolling sum and the row index of the rolling maximum or minimum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "compute/state.h"
#include "compute/typed_input.h"

namespace sarnel::math_ops {

// [absolute row of the current extreme, the extreme value]
inline constexpr std::size_t kIndexStateLen = 2;

// `origin`: the absolute number of the input's first row, which places the restart rows.
std::vector<double> sum(std::span<const double> x, std::uint64_t n, std::uint64_t origin = 0);
// sum(x) / sum(y) for each row, the two sums side by side in one pass (each as sum gives it); as
// long as the shorter input.
std::vector<double> sum_ratio(std::span<const double> x, std::span<const double> y, std::uint64_t n,
                              std::uint64_t origin = 0);
// The same over a column read as it is stored.
std::vector<double> sum_stored(const kernels::InputSpan& x, std::uint64_t n, std::uint64_t origin = 0);

std::vector<double> maxindex(std::span<const double> x, std::uint64_t n);
std::vector<double> minindex(std::span<const double> x, std::uint64_t n);
// The values and, from the same pass, the seed's state over the first `settled` rows.
FirstPass maxindex_first(std::span<const double> x, std::uint64_t n, std::uint64_t settled);
FirstPass minindex_first(std::span<const double> x, std::uint64_t n, std::uint64_t settled);
std::optional<std::vector<double>> maxindex_seed(std::span<const double> x, std::uint64_t n);
std::optional<std::vector<double>> minindex_seed(std::span<const double> x, std::uint64_t n);
// row_origin: the absolute row of x[0]; indexes in the output and the state are absolute.
std::optional<Resumed> maxindex_resume(std::span<const double> x, std::uint64_t n, std::size_t start,
                                       std::uint64_t row_origin, std::span<const double> state);
std::optional<Resumed> minindex_resume(std::span<const double> x, std::uint64_t n, std::size_t start,
                                       std::uint64_t row_origin, std::span<const double> state);

namespace detail {
// Every row one at a time: the reference the side-by-side segments of sum equal.
std::vector<double> sum_rows(std::span<const double> x, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> sum_ratio_rows(std::span<const double> x, std::span<const double> y, std::uint64_t n,
                                   std::uint64_t origin = 0);
}  // namespace detail

}  // namespace sarnel::math_ops
