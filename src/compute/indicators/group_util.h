// Small helpers shared by the extended indicators of groups A and B.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "compute/kernels.h"
#include "compute/state.h"
#include "compute/typed_input.h"

namespace sarnel {

// A half-open run of rows [begin, end).
struct RowRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

namespace group_util {

// Grows a result computed over the rows every input holds to the length the caller promised,
// leaving the rows no input could fill NaN.
inline std::vector<double> pad(std::vector<double> v, std::size_t len) {
    if (v.size() < len) v.resize(len, kNaN);
    return v;
}

// Every element multiplied by k (NaN stays NaN).
inline std::vector<double> scaled(std::vector<double> v, double k) {
    for (double& e : v) e *= k;
    return v;
}

using kernels::first_valid;

// Whether kernels::ema over x with period n seeded: x holds n values that are not NaN.
inline bool ema_seeded(std::span<const double> x, std::uint64_t n) noexcept {
    return kernels::find_seed(x, n).has_value();
}

// Whether `ema`, kernels::ema over x with period n, seeded and ends on NaN: an EMA that took a NaN, or
// seeded on one (the mean of +inf and -inf), keeps it, and an average fed from it never seeds.
inline bool missing_for_good(std::span<const double> x, std::uint64_t n, std::span<const double> ema) noexcept {
    return !ema.empty() && std::isnan(ema.back()) && ema_seeded(x, n);
}

// The rate of change of x at row t over k rows, in percent; NaN when t is below k.
inline double rate_of_change_at(std::span<const double> x, std::size_t t, std::uint64_t k) noexcept {
    return t >= k ? (x[t] / x[t - k] - 1.0) * 100.0 : kNaN;
}

// rate_of_change_at for each row of the range (clamped to x).
inline std::vector<double> rate_of_change(std::span<const double> x, std::uint64_t k, RowRange rows) {
    const std::size_t end = rows.end < x.size() ? rows.end : x.size();
    const std::size_t begin = rows.begin < end ? rows.begin : end;
    std::vector<double> out(end - begin);
    for (std::size_t t = begin; t < end; ++t) out[t - begin] = rate_of_change_at(x, t, k);
    return out;
}

}  // namespace group_util
}  // namespace sarnel
