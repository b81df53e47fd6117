// KDJ: the raw stochastic value smoothed recursively into K, K smoothed into D, and J = 3K - 2D.
// Every row has a value: the recursions start from a given initial value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/state.h"

namespace sarnel::kdj {

std::vector<double> rsv(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        std::uint64_t n);
std::vector<double> kdj_k(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                          std::uint64_t n, std::uint64_t m1, double init);
std::vector<double> kdj_d(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                          std::uint64_t n, std::uint64_t m1, std::uint64_t m2, double init);
std::vector<double> kdj_j(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                          std::uint64_t n, std::uint64_t m1, std::uint64_t m2, double init);
// The K, D or J line (selector 0, 1, 2) with, from the same pass, kdj_seed's state over the first
// `settled` rows (absent for none): [K] for the K line, [K, D] for the others.
FirstPass kdj_first(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                    std::uint64_t n, std::uint64_t m1, std::uint64_t m2, double init, std::uint64_t selector,
                    std::size_t settled);
// [K] or, with the D line wanted, [K, D] after the last row; absent only for empty input.
std::optional<IndicatorState> kdj_seed(std::span<const double> high, std::span<const double> low,
                                       std::span<const double> close, std::uint64_t n, std::uint64_t m1,
                                       std::uint64_t m2, double init, bool d_wanted);
// selector 0 (K) takes a one-value state, 1 (D) and 2 (J) a two-value state.
std::optional<Resumed> kdj_resume(std::span<const double> high, std::span<const double> low,
                                  std::span<const double> close, std::uint64_t n, std::uint64_t m1,
                                  std::uint64_t m2, std::uint64_t selector, std::size_t start,
                                  std::span<const double> state);

}  // namespace sarnel::kdj
