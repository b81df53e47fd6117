// Rolling statistics over window sums: variance and standard deviation, the least-squares line and
// its derived values, beta and Pearson correlation. Each window's sums are its own rows' deviations from
// a reference inside the window, and their squares and products (compute/running_sums.h), so a value
// depends only on its window's rows and holds its digits whatever the prices' offset; values come back
// once a NaN input has left the window (TA-Lib's stay NaN for the rest of the series).
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "compute/typed_input.h"

namespace sarnel::statistic {

// `origin`: the absolute number of the input's first row, which places the restart rows.
std::vector<double> var(std::span<const double> x, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> stddev(std::span<const double> x, std::uint64_t n, double nbdev, std::uint64_t origin = 0);
// The same two over a column read as it is stored.
std::vector<double> var_stored(const kernels::InputSpan& x, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> stddev_stored(const kernels::InputSpan& x, std::uint64_t n, double nbdev,
                                  std::uint64_t origin = 0);

// Slope (rise per row forward in time) and intercept (fitted value at the window's first row), every row
// one at a time: the reference linearreg_slope and linearreg_intercept, which run side by side, equal.
std::pair<std::vector<double>, std::vector<double>> least_squares(std::span<const double> y, std::uint64_t n,
                                                                  std::uint64_t origin = 0);
std::vector<double> linearreg(std::span<const double> y, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> linearreg_slope(std::span<const double> y, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> linearreg_intercept(std::span<const double> y, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> linearreg_angle(std::span<const double> y, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> tsf(std::span<const double> y, std::uint64_t n, std::uint64_t origin = 0);

// Beta of y's one-row returns against x's, over n returns.
std::vector<double> beta(std::span<const double> x, std::span<const double> y, std::uint64_t n,
                         std::uint64_t origin = 0);
// Pearson's r, 0.0 where the product of the two spreads is below 1e-14, held in [-1, 1].
std::vector<double> correl(std::span<const double> x, std::span<const double> y, std::uint64_t n,
                           std::uint64_t origin = 0);

namespace detail {
// Every row one at a time: the references the runs side by side equal.
std::vector<double> var_rows(std::span<const double> x, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> linearreg_rows(std::span<const double> y, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> linearreg_angle_rows(std::span<const double> y, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> tsf_rows(std::span<const double> y, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> correl_rows(std::span<const double> x, std::span<const double> y, std::uint64_t n,
                                std::uint64_t origin = 0);
}  // namespace detail

}  // namespace sarnel::statistic
