// Every sum adds one term at a time to one accumulator, in the order of the kept values: the order
// of operations fixes the last bits, and callers compare these results bit for bit.
#include "core/stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sarnel::stats {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

std::vector<double> drop_nan(std::span<const double> values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (double v : values)
        if (!std::isnan(v)) out.push_back(v);
    return out;
}

std::vector<std::pair<double, double>> paired_non_nan(std::span<const double> x, std::span<const double> y) {
    const std::size_t n = std::min(x.size(), y.size());
    std::vector<std::pair<double, double>> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(x[i]) && !std::isnan(y[i])) out.emplace_back(x[i], y[i]);
    return out;
}

namespace {

PairMoments whole_pair_moments(std::span<const double> x, std::span<const double> y) {
    return pair_moments([x, y](auto f) { f(x, y); });
}

}  // namespace

bool one_value(std::span<const double> values) {
    std::size_t i = 0;
    while (i < values.size() && std::isnan(values[i])) ++i;
    if (i == values.size() || !std::isfinite(values[i])) return false;
    const double first = values[i];
    for (; i < values.size(); ++i)
        if (!std::isnan(values[i]) && values[i] != first) return false;
    return true;
}

double covariance(const PairMoments& m) {
    if (m.sums.count < 2) return kNaN;
    if (m.x_one_value || m.y_one_value) return 0.0;
    return m.products.xy / static_cast<double>(m.sums.count - 1);
}

double correlation(const PairMoments& m) {
    if (m.sums.count < 2) return kNaN;
    if (m.x_one_value || m.y_one_value) return kNaN;
    const ops::PairProducts& p = m.products;
    if (p.xx == 0.0 || p.yy == 0.0) return kNaN;
    const double r = p.xy / std::sqrt(p.yy * p.xx);
    // Rounding may leave the quotient just past 1 in size; NaN (infinite values, squares that
    // overflow) stays NaN, which std::min and std::max would turn into a bound.
    if (r > 1.0) return 1.0;
    if (r < -1.0) return -1.0;
    return r;
}

double covariance(std::span<const double> x, std::span<const double> y) { return covariance(whole_pair_moments(x, y)); }

double correlation(std::span<const double> x, std::span<const double> y) { return correlation(whole_pair_moments(x, y)); }

double skewness(std::span<const double> values) {
    const ops::PresentSum s = ops::present_sum(values, 0.0);
    if (s.count < 3) return kNaN;
    const auto n = static_cast<double>(s.count);
    const double mean = s.sum / n;
    const ops::DeviationPowers p = ops::deviation_powers(values, mean);
    if (p.m2 == 0.0 || (may_be_one_value(p.m2, mean, n) && one_value(values))) return 0.0;
    return (std::sqrt(n - 1.0) * n / (n - 2.0)) * (p.m3 / std::pow(p.m2, 1.5));
}

double kurtosis(std::span<const double> values) {
    const ops::PresentSum s = ops::present_sum(values, 0.0);
    if (s.count < 4) return kNaN;
    const auto n = static_cast<double>(s.count);
    const double mean = s.sum / n;
    const ops::DeviationPowers p = ops::deviation_powers(values, mean);
    if (p.m2 == 0.0 || (may_be_one_value(p.m2, mean, n) && one_value(values))) return 0.0;
    const double h = (n - 2.0) * (n - 3.0);
    return ((n - 1.0) * ((n + 1.0) * n)) * p.m4 / (p.m2 * (h * p.m2)) - ((n - 1.0) * (n - 1.0)) * 3.0 / h;
}

}  // namespace sarnel::stats
