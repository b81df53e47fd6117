// Sample statistics over plain float slices (missing values as NaN), with pandas' conventions:
// n - 1 normalisation, bias-corrected skewness and excess kurtosis, NaN below the minimum count.
#pragma once

#include <cmath>
#include <limits>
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

// Values that are all equal have no spread, whatever their mean rounds to: ten copies of 4.2 have the
// mean 4.200000000000001, and the sums of powers of the deviations from it would build on that
// residue. Such a mean misses the value by under count + 2 of its roundings, so their squares stay
// below count^3 mean^2 2^-96: only a sum of squares that small (or not a number: an overflowed mean)
// calls for a look at the values themselves, which stops at the first one that differs.
inline bool may_be_one_value(double squares, double mean, double count) {
    return squares != 0.0 && !(squares > ((count * count) * count) * (mean * mean) * 0x1p-96);
}
// Whether the values that are not NaN are all one finite value (and there is one).
bool one_value(std::span<const double> values);

// The sums behind covariance and correlation: those of the kept pairs, then, with at least two, those
// of the products of their deviations from the means, and whether either side's kept values are all
// one value (no spread: covariance 0, no correlation).
struct PairMoments {
    ops::PairSums sums;
    ops::PairProducts products;
    bool x_one_value = false;
    bool y_one_value = false;
};

// Row i of a pair kernel's column as its float image, NaN where missing.
inline double pair_value(const ops::PairColumn& c, std::size_t i) {
    if (!c.integer) return c.floats[i];
    if (c.validity != nullptr && !c.validity->get(i)) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(c.ints[i]);
}

// Whether a side's values over the kept pairs (those of x, or of y when `second`) are all one finite
// value; `blocks` as for pair_moments.
template <class Blocks>
bool pairs_one_value(Blocks&& blocks, bool second) {
    bool seen = false, differs = false;
    double first = 0.0;
    blocks([&](const ops::PairColumn& x, const ops::PairColumn& y) {
        const ops::PairColumn& side = second ? y : x;
        for (std::size_t i = 0; i < side.size() && !differs; ++i) {
            if (std::isnan(pair_value(x, i)) || std::isnan(pair_value(y, i))) continue;
            const double v = pair_value(side, i);
            if (!seen) {
                seen = true;
                first = v;
                differs = !std::isfinite(v);
            } else {
                differs = v != first;
            }
        }
    });
    return seen && !differs;
}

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
    m.x_one_value = may_be_one_value(m.products.xx, mx, n) && pairs_one_value(blocks, false);
    m.y_one_value = may_be_one_value(m.products.yy, my, n) && pairs_one_value(blocks, true);
    return m;
}
double covariance(const PairMoments& m);
double correlation(const PairMoments& m);
double skewness(std::span<const double> values);
double kurtosis(std::span<const double> values);

}  // namespace sarnel::stats
