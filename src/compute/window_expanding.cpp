// Expanding moments in one pass: count, mean and central sums carried row to row (the updates of
// Welford and Pebay), so all-history variance, skewness, kurtosis, covariance and correlation cost
// O(n) instead of recomputing every prefix. Gates and guards are those of the windowed kernels.
#include <cmath>

#include "compute/state.h"
#include "compute/window.h"
#include "compute/window_common.h"

namespace sarnel::window {

using detail::least_count;
using detail::present;

namespace {

// Count, mean and the sums of the second, third and fourth powers of deviations from the mean.
struct Moments {
    double n = 0.0;
    double mean = 0.0;
    double m2 = 0.0;
    double m3 = 0.0;
    double m4 = 0.0;

    void add(double x) {
        const double n1 = n;
        n = n + 1.0;
        const double delta = x - mean;
        const double delta_n = delta / n;
        mean = mean + delta_n;
        // An infinity has no finite deviation from the mean: every later moment is undefined, as in
        // the windowed kernels. The first finite value deviates from nothing; its terms are all zero,
        // and skipping them keeps a value whose square overflows from turning them into NaN.
        if (!std::isfinite(x)) {
            m2 = m3 = m4 = kNaN;
            return;
        }
        if (n1 == 0.0) return;
        const double delta_n2 = delta_n * delta_n;
        const double term1 = delta * delta_n * n1;
        m4 = m4 + term1 * delta_n2 * (n * n - 3.0 * n + 3.0) + 6.0 * delta_n2 * m2 - 4.0 * delta_n * m3;
        m3 = m3 + term1 * delta_n * (n - 2.0) - 3.0 * delta_n * m2;
        m2 = m2 + term1;
    }
};

// The value from the shifted moments, or the first one where neither is a number (so that a NaN
// keeps its bits).
double better_of(double first, double shifted) { return std::isnan(first) && std::isnan(shifted) ? first : shifted; }

// Whether the running mean's roundings can show in the moments (values near 2^53 that differ by
// units, whose mean falls between doubles): a spread of its own, not zero, below the rounding's reach.
bool mean_rounding_shows(const Moments& a) {
    return (a.m2 > 0.0) & detail::mean_rounding_can_show(a.m2, a.mean, a.n);
}

template <class Stat>
std::vector<double> expanding(std::span<const double> x, std::uint64_t m, Stat&& stat) {
    const std::size_t n = x.size();
    std::vector<double> out = nan_vector(n);
    const std::uint64_t need = least_count(m);
    Moments acc;
    std::uint64_t count = 0;
    bool shows = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (present(x[i])) {
            acc.add(x[i]);
            ++count;
        }
        if (count < need) continue;
        out[i] = stat(acc, count);
        shows |= mean_rounding_shows(acc);
    }
    if (!shows) return out;
    // The rows where the mean's rounding shows take their moments from the values less the first
    // one (the moments about the mean are the same numbers): values that close to one another differ
    // from it exactly unless the series is very long, and the mean of the differences is as small as
    // their spread, so that its rounding leaves the spread untouched.
    Moments again, shifted;
    double origin = kNaN;
    count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (present(x[i])) {
            if (count == 0) origin = std::isfinite(x[i]) ? x[i] : 0.0;
            again.add(x[i]);
            shifted.add(x[i] - origin);
            ++count;
        }
        if (count >= need && mean_rounding_shows(again)) out[i] = better_of(out[i], stat(shifted, count));
    }
    return out;
}

double variance(const Moments& a, std::uint64_t count, std::uint64_t ddof) {
    if (ddof >= count) return kNaN;
    return a.m2 / static_cast<double>(count - ddof);
}

// Pairs where both are present: the means of x and y and the co-moment and second moments.
struct CoMoments {
    double n = 0.0;
    double mx = 0.0;
    double my = 0.0;
    double sxx = 0.0;
    double syy = 0.0;
    double sxy = 0.0;

    void add(double x, double y) {
        n = n + 1.0;
        const double dx = x - mx;
        const double dy = y - my;
        mx = mx + dx / n;
        my = my + dy / n;
        // As for Moments: an infinity leaves the co-moments undefined from here on.
        if (!std::isfinite(x) || !std::isfinite(y)) {
            sxx = syy = sxy = kNaN;
            return;
        }
        // A sum that is NaN stays the NaN it is: which of two NaN operands an addition passes on is
        // the compiler's choice of operand order.
        sxx = std::isnan(sxx) ? sxx : sxx + dx * (x - mx);
        syy = std::isnan(syy) ? syy : syy + dy * (y - my);
        sxy = std::isnan(sxy) ? sxy : sxy + dx * (y - my);
    }
};

// mean_rounding_shows for either sequence of the pairs.
bool mean_rounding_shows(const CoMoments& a) {
    // Without branches: the first pass asks on every row.
    const bool x = (a.sxx > 0.0) & detail::mean_rounding_can_show(a.sxx, a.mx, a.n);
    const bool y = (a.syy > 0.0) & detail::mean_rounding_can_show(a.syy, a.my, a.n);
    return x | y;
}

// As `expanding`: the rows where a mean's rounding shows take their co-moments again from the pairs
// less the first pair.
template <class Stat>
std::vector<double> expanding_pairs(std::span<const double> x, std::span<const double> y, std::uint64_t m, Stat&& stat) {
    const std::size_t n = std::min(x.size(), y.size());
    std::vector<double> out = nan_vector(n);
    const std::uint64_t need = least_count(m);
    CoMoments acc;
    std::uint64_t count = 0;
    bool shows = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (present(x[i]) && present(y[i])) {
            acc.add(x[i], y[i]);
            ++count;
        }
        if (count < need) continue;
        out[i] = stat(acc, count);
        shows |= mean_rounding_shows(acc);
    }
    if (!shows) return out;
    CoMoments again, shifted;
    double ox = kNaN, oy = kNaN;
    count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (present(x[i]) && present(y[i])) {
            if (count == 0) {
                ox = std::isfinite(x[i]) ? x[i] : 0.0;
                oy = std::isfinite(y[i]) ? y[i] : 0.0;
            }
            again.add(x[i], y[i]);
            shifted.add(x[i] - ox, y[i] - oy);
            ++count;
        }
        if (count >= need && mean_rounding_shows(again)) out[i] = better_of(out[i], stat(shifted, count));
    }
    return out;
}

}  // namespace

std::vector<double> expanding_var(std::span<const double> x, std::uint64_t m, std::uint64_t ddof) {
    return expanding(x, m, [&](const Moments& a, std::uint64_t c) { return variance(a, c, ddof); });
}

std::vector<double> expanding_std(std::span<const double> x, std::uint64_t m, std::uint64_t ddof) {
    return expanding(x, m, [&](const Moments& a, std::uint64_t c) { return std::sqrt(variance(a, c, ddof)); });
}

std::vector<double> expanding_sem(std::span<const double> x, std::uint64_t m, std::uint64_t ddof) {
    return expanding(x, m, [&](const Moments& a, std::uint64_t c) {
        return std::sqrt(variance(a, c, ddof) / static_cast<double>(c));
    });
}

std::vector<double> expanding_skew(std::span<const double> x, std::uint64_t m) {
    return expanding(x, m, [](const Moments& a, std::uint64_t count) {
        if (count < 3) return kNaN;
        const double c = a.n;
        if (a.m2 / c <= 0.0) return kNaN;
        return ((std::sqrt((c - 1.0) * c) / (c - 2.0)) * (a.m3 / c)) / std::pow(a.m2 / c, 1.5);
    });
}

std::vector<double> expanding_kurt(std::span<const double> x, std::uint64_t m) {
    return expanding(x, m, [](const Moments& a, std::uint64_t count) {
        if (count < 4) return kNaN;
        const double c = a.n;
        const double big_m2 = a.m2 / c;
        if (big_m2 <= 0.0) return kNaN;
        const double r = ((c + 1.0) * (a.m4 / c)) / (big_m2 * big_m2);
        const double b = r + (-3.0) * (c - 1.0);
        return ((c - 1.0) * b) / ((c - 2.0) * (c - 3.0));
    });
}

std::vector<double> expanding_cov(std::span<const double> x, std::span<const double> y, std::uint64_t m,
                                  std::uint64_t ddof) {
    return expanding_pairs(x, y, m, [&](const CoMoments& a, std::uint64_t c) {
        if (ddof >= c) return kNaN;
        return a.sxy / (static_cast<double>(c) - static_cast<double>(ddof));
    });
}

std::vector<double> expanding_corr(std::span<const double> x, std::span<const double> y, std::uint64_t m) {
    return expanding_pairs(x, y, m, [](const CoMoments& a, std::uint64_t c) {
        if (c < 2) return kNaN;
        const double dof = static_cast<double>(c - 1);
        const double vx = a.sxx / dof;
        const double vy = a.syy / dof;
        if (!(vx > 0.0 && vy > 0.0)) return kNaN;
        return (a.sxy / dof) / (std::sqrt(vx) * std::sqrt(vy));
    });
}

}  // namespace sarnel::window
