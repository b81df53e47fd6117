#include "compute/indicators/statistic.h"

#include <cmath>
#include <cstddef>

#include "compute/indicators/checked.h"
#include "compute/restart.h"

namespace sarnel::statistic {

using kernels::finite;
using kernels::Restarts;

namespace {

// Combines slope and intercept row by row; NaN rows of either stay NaN through the arithmetic.
template <class F>
std::vector<double> from_line(std::span<const double> y, std::uint64_t n, F f) {
    auto [slope, intercept] = least_squares(y, n);
    for (std::size_t i = 0; i < slope.size(); ++i) slope[i] = f(slope[i], intercept[i]);
    return std::move(slope);
}

// One-row return of v at row t >= 1, 0.0 after a price within 1e-14 of zero.
inline double one_row_return(std::span<const double> v, std::size_t t) {
    const double prev = v[t - 1];
    if (std::fabs(prev) < 1e-14) return 0.0;
    return (v[t] - prev) / prev;
}

}  // namespace

std::vector<double> var(std::span<const double> x, std::uint64_t n) {
    const std::size_t len = x.size();
    std::vector<double> out = nan_vector(len);
    if (n == 0 || n > len) return out;
    const double nf = static_cast<double>(n);
    const Restarts restarts(n);
    double q = 0.0, s = 0.0;
    // The sums hold rows t - n + 1 .. t - 1 when row t begins.
    auto add = [&](std::size_t from, std::size_t to) {
        for (std::size_t t = from; t < to; ++t) {
            q += x[t] * x[t];
            s += x[t];
        }
    };
    add(0, n - 1);
    for (std::size_t t = n - 1; t < len; ++t) {
        // Sums a NaN or infinity passed through are formed afresh, finite again once it has left.
        if (t >= n && (restarts.at(t) || !finite(q + s))) {
            q = s = 0.0;
            add(t - (n - 1), t);
        }
        q += x[t] * x[t];
        s += x[t];
        const double a = q / nf;
        const double b = s / nf;
        out[t] = a - b * b;
        const double gone = x[t - (n - 1)];
        q -= gone * gone;
        s -= gone;
    }
    return out;
}

std::vector<double> stddev(std::span<const double> x, std::uint64_t n, double nbdev) {
    std::vector<double> out = var(x, n);
    for (double& v : out) {
        if (std::isnan(v)) continue;
        v = v > 0.0 ? nbdev * std::sqrt(v) : 0.0;
    }
    return out;
}

std::pair<std::vector<double>, std::vector<double>> least_squares(std::span<const double> y, std::uint64_t n) {
    const std::size_t len = y.size();
    std::vector<double> slope = nan_vector(len), intercept = nan_vector(len);
    if (n == 0 || n > len) return {std::move(slope), std::move(intercept)};

    const double nf = static_cast<double>(n);
    const double sx = (nf * static_cast<double>(n - 1)) * 0.5;
    // The sum of squared distances in 128 bits: n is at most the input length, so this cannot wrap.
    const unsigned __int128 n128 = n;
    const double sxx = static_cast<double>((n128 - 1) * n128 * (2 * n128 - 1) / 6);
    const double d = sx * sx - nf * sxx;

    const Restarts restarts(n);
    double sxy = 0.0, sy = 0.0;
    // The sums over the window ending at row t, from 0.0 in row order.
    auto fresh = [&](std::size_t t) {
        sxy = sy = 0.0;
        const std::size_t w = t + 1 - n;
        for (std::size_t k = 0; k < n; ++k) {
            sxy += y[w + k] * static_cast<double>(n - 1 - k);
            sy += y[w + k];
        }
    };
    fresh(n - 1);
    for (std::size_t t = n - 1;; ++t) {
        const double m = (sxy * nf - sy * sx) / d;
        slope[t] = m;
        intercept[t] = (sy - sx * m) / nf;
        if (t + 1 >= len) break;
        const double o = y[t + 1 - n], e = y[t + 1];
        sxy = sxy + (sy - o * nf);
        sy = sy + (e - o);
        if (restarts.at(t + 1) || !finite(sxy + sy)) fresh(t + 1);
    }
    return {std::move(slope), std::move(intercept)};
}

std::vector<double> linearreg(std::span<const double> y, std::uint64_t n) {
    const double back = n == 0 ? 0.0 : static_cast<double>(n - 1);
    return from_line(y, n, [back](double m, double b) { return back * m + b; });
}

std::vector<double> linearreg_slope(std::span<const double> y, std::uint64_t n) {
    return std::move(least_squares(y, n).first);
}

std::vector<double> linearreg_intercept(std::span<const double> y, std::uint64_t n) {
    return std::move(least_squares(y, n).second);
}

std::vector<double> linearreg_angle(std::span<const double> y, std::uint64_t n) {
    return from_line(y, n, [](double m, double) { return std::atan(m) * 57.29577951308232; });
}

std::vector<double> tsf(std::span<const double> y, std::uint64_t n) {
    const double nf = static_cast<double>(n);
    return from_line(y, n, [nf](double m, double b) { return nf * m + b; });
}

std::vector<double> beta(std::span<const double> x, std::span<const double> y, std::uint64_t n) {
    const std::size_t rows = checked::common_len({x, y});
    std::vector<double> out = nan_vector(x.size());
    if (n == 0 || rows < sat_add(n, 1)) return out;

    const double nf = static_cast<double>(n);
    std::vector<double> ring_x(n, 0.0), ring_y(n, 0.0);
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    // Row t sits in slot t mod n; the slots advance without a division per row.
    auto next = [n](std::size_t s) { return s + 1 == n ? 0 : s + 1; };
    std::size_t slot_in = 1 % n;
    auto enter = [&](std::size_t t) {
        const double rx = one_row_return(x, t), ry = one_row_return(y, t);
        ring_x[slot_in] = rx;
        ring_y[slot_in] = ry;
        slot_in = next(slot_in);
        sx += rx;
        sy += ry;
        sxy += rx * ry;
        sxx += rx * rx;
    };
    for (std::size_t t = 1; t < n; ++t) enter(t);
    const Restarts restarts(n);
    std::size_t slot_out = 1 % n;  // row t - n + 1 for t = n
    for (std::size_t t = n; t < rows; ++t) {
        if (t > n && (restarts.at(t) || !finite(sx + sy + sxx + sxy))) {
            // The held returns of rows t - n + 1 .. t - 1, summed afresh in row order.
            sx = sy = sxx = sxy = 0.0;
            for (std::size_t k = 0, at = slot_out; k + 1 < n; ++k, at = next(at)) {
                const double rx = ring_x[at], ry = ring_y[at];
                sx += rx;
                sy += ry;
                sxy += rx * ry;
                sxx += rx * rx;
            }
        }
        enter(t);
        const double num = nf * sxy - sx * sy;
        const double den = nf * sxx - sx * sx;
        out[t] = std::fabs(den) < 1e-14 ? 0.0 : num / den;
        const double rx = ring_x[slot_out], ry = ring_y[slot_out];
        slot_out = next(slot_out);
        sx -= rx;
        sy -= ry;
        sxy -= rx * ry;
        sxx -= rx * rx;
    }
    return out;
}

std::vector<double> correl(std::span<const double> x, std::span<const double> y, std::uint64_t n) {
    const std::size_t rows = checked::common_len({x, y});
    std::vector<double> out = nan_vector(x.size());
    if (n == 0 || n > rows) return out;

    const double inv = 1.0 / static_cast<double>(n);
    const Restarts restarts(n);
    double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
    // The sums over the window ending at row t, from 0.0 in row order.
    auto fresh = [&](std::size_t t) {
        sx = sy = sxx = syy = sxy = 0.0;
        for (std::size_t k = t + 1 - n; k <= t; ++k) {
            sx += x[k];
            sy += y[k];
            sxx += x[k] * x[k];
            syy += y[k] * y[k];
            sxy += x[k] * y[k];
        }
    };
    fresh(n - 1);
    for (std::size_t t = n - 1;; ++t) {
        const double vx = sxx - inv * (sx * sx);
        const double vy = syy - inv * (sy * sy);
        const double p = vx * vy;
        if (p < 1e-14) {
            out[t] = 0.0;
        } else {
            out[t] = (sxy - inv * (sx * sy)) / std::sqrt(p);
        }
        if (t + 1 >= rows) break;
        const std::size_t o = t + 1 - n, e = t + 1;
        sxy = x[e] * y[e] + (sxy - x[o] * y[o]);
        sx = (sx - x[o]) + x[e];
        sy = (sy - y[o]) + y[e];
        sxx = (sxx - x[o] * x[o]) + x[e] * x[e];
        syy = (syy - y[o] * y[o]) + y[e] * y[e];
        if (restarts.at(e) || !finite(((sxy + sx) + (sy + sxx)) + syy)) fresh(e);
    }
    return out;
}

}  // namespace sarnel::statistic
