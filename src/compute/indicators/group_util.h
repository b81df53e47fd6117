// Small helpers shared by the extended indicators of groups A and B.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "compute/state.h"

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

// The first row holding a value, or the length when there is none.
inline std::size_t first_valid(std::span<const double> x) {
    std::size_t f = 0;
    while (f < x.size() && std::isnan(x[f])) ++f;
    return f;
}

// The one-row rate of change of x over k rows, in percent, for each row of the range; NaN where
// the row is below k.
inline std::vector<double> rate_of_change(std::span<const double> x, std::uint64_t k, RowRange rows) {
    const std::size_t end = rows.end < x.size() ? rows.end : x.size();
    const std::size_t begin = rows.begin < end ? rows.begin : end;
    std::vector<double> out(end - begin, kNaN);
    for (std::size_t t = begin; t < end; ++t)
        if (t >= k) out[t - begin] = (x[t] / x[t - k] - 1.0) * 100.0;
    return out;
}

}  // namespace group_util
}  // namespace sarnel
