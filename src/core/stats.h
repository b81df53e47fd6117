// Sample statistics over plain float slices (missing values as NaN), with pandas' conventions:
// n - 1 normalisation, bias-corrected skewness and excess kurtosis, NaN below the minimum count.
#pragma once

#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "core/column/reduce.h"

namespace sarnel::stats {

// The values that are not NaN, in order.
std::vector<double> drop_nan(std::span<const double> values);
// Positions below the shorter length where neither value is NaN, in order.
std::vector<std::pair<double, double>> paired_non_nan(std::span<const double> x, std::span<const double> y);

// The value `fraction` (0 <= fraction < 1) of the way from `lo` to `hi`, neighbours in ascending
// order, as lo + fraction * (hi - lo): every linear median and quantile. Where no interpolation is
// needed (fraction 0, or equal neighbours) the result is the neighbour itself. The formula gives that
// wherever hi - lo is finite (the sign of a zero aside, which stays as the formula gives it), but not
// at an infinite neighbour, where 0 * (inf - inf) is NaN.
inline double interpolate(double lo, double hi, double fraction) {
    const double span = hi - lo;
    if ((fraction == 0.0 || lo == hi) && !std::isfinite(span)) return lo;
    return lo + fraction * span;
}
// The mean of two neighbours, (lo + hi) * 0.5, for the medians of an even count and the midpoint
// quantile; equal neighbours give themselves also where their sum overflows.
inline double midpoint(double lo, double hi) {
    const double sum = lo + hi;
    if (lo == hi && !std::isfinite(sum)) return lo;
    return sum * 0.5;
}

double covariance(std::span<const double> x, std::span<const double> y);
double correlation(std::span<const double> x, std::span<const double> y);

// The sums behind covariance and correlation: those of the kept pairs, then, with at least two, those
// of the products of their deviations from the means.
struct PairMoments {
    ops::PairSums sums;
    ops::PairProducts products;
};
// Over two columns read as consecutive blocks: `blocks(f)` calls f(x, y) on equally long blocks of
// both in row order (ops::PairColumn), each time from the first row. The same bits as over the whole
// columns at once.
template <class Blocks>
PairMoments pair_moments(Blocks&& blocks) {
    PairMoments m;
    blocks([&m](const ops::PairColumn& x, const ops::PairColumn& y) { m.sums = ops::pair_sums(x, y, m.sums); });
    if (m.sums.count < 2) return m;
    const auto n = static_cast<double>(m.sums.count);
    const double mx = m.sums.x / n, my = m.sums.y / n;
    blocks([&](const ops::PairColumn& x, const ops::PairColumn& y) {
        m.products = ops::pair_products(x, y, mx, my, m.products);
    });
    return m;
}
double covariance(const PairMoments& m);
double correlation(const PairMoments& m);
double skewness(std::span<const double> values);
double kurtosis(std::span<const double> values);

}  // namespace sarnel::stats
