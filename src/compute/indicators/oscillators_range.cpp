#include "compute/indicators/oscillators_range.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "compute/indicators/checked.h"
#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/restart.h"
#include "compute/simd.h"

namespace sarnel::oscillators {

namespace {

// No early exit, so the scan vectorises.
bool has_nan(std::span<const double> x) {
    bool any = false;
    for (double v : x) any |= std::isnan(v);
    return any;
}

// The larger of two values, the later one on ties; inputs hold no NaN.
inline double later_max(double earlier, double later) { return earlier > later ? earlier : later; }
inline simd::F64x2 later_max(simd::F64x2 earlier, simd::F64x2 later) {
    return simd::select(earlier > later, earlier, later);
}

// Window ending at row r, weights 1 (newest) .. n (oldest).
inline double cog_window(std::span<const double> x, std::size_t r, std::uint64_t n) {
    double num = 0.0, den = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double v = x[r - j];
        num += static_cast<double>(j + 1) * v;
        den += v;
    }
    return den == 0.0 ? kNaN : (-num) / den;
}

// (highest + lowest) * 0.5 over rolling windows of n.
std::vector<double> midline(std::span<const double> high, std::span<const double> low, std::uint64_t n) {
    const std::size_t rows = checked::common_len({high, low});
    std::vector<double> out = kernels::rolling_midrange(high.first(rows), low.first(rows), n);
    out.resize(high.size(), kNaN);
    return out;
}

}  // namespace

namespace detail {

std::vector<double> cog_direct(std::span<const double> x, std::uint64_t n) {
    const std::size_t len = x.size();
    std::vector<double> out(len, kNaN);
    if (n == 0 || n > len) return out;
    for (std::size_t r = n - 1; r < len; ++r) out[r] = cog_window(x, r, n);
    return out;
}

std::vector<double> cog_running(std::span<const double> x, std::uint64_t n, std::uint64_t origin) {
    const std::size_t len = x.size();
    if (n == 0 || n > len) return nan_vector(len);
    // Rows appended a block at a time into memory nothing filled first: a NaN fill would cross the
    // memory bus once more for a result of millions of rows.
    std::vector<double> out = kernels::reserved(len);
    kernels::append_nan(out, n - 1);
    const double n1 = static_cast<double>(n) + 1.0;
    const kernels::Restarts restarts(n, origin);
    struct Sums {
        double num, den, abs;
    };
    // The sums over the window ending at row r, newest row first.
    auto sums = [&](std::size_t r) {
        Sums z{0.0, 0.0, 0.0};
        for (std::size_t j = 0; j < n; ++j) {
            const double v = x[r - j];
            z.num += static_cast<double>(j + 1) * v;
            z.den += v;
            z.abs += std::fabs(v);
        }
        return z;
    };
    Sums carried = sums(n - 1);
    kernels::append_blocks(out, n - 1, len, [&](double* o, std::size_t b, std::size_t e) {
        // Held in locals over the block: stores to o could otherwise alias the carried sums.
        Sums z = carried;
        for (std::size_t r = b; r < e; ++r) {
            if (r >= n) {
                const double old = x[r - n], fresh = x[r];
                z.num = fresh + ((z.den + z.num) - old * n1);
                z.den = fresh + (z.den - old);
                z.abs = std::fabs(fresh) + (z.abs - std::fabs(old));
                // Sums a NaN or infinity passed through are formed afresh, finite again once it has left.
                if (restarts.at(r) || !kernels::finite(z.abs + z.num)) z = sums(r);
            }
            // Cancellation in the running den: sum the window again when it is small against |x|.
            o[r - b] = z.abs * 1e-9 < std::fabs(z.den) ? (-z.num) / z.den : cog_window(x, r, n);
        }
        carried = z;
    });
    return out;
}

std::optional<std::vector<double>> hhv_ten(std::span<const double> x) {
    constexpr std::size_t kN = 10;
    const std::size_t len = x.size();
    if (len < kN) return std::nullopt;
    std::vector<double> out(len);
    const double* in = x.data();
    double* o = out.data();
    for (std::size_t i = 0; i + 1 < kN; ++i) o[i] = kNaN;
    // Each row takes the maximum of its ten rows directly, as a tree of selects: no branches to
    // mispredict and no carried position, so it beats tracking the maximum with rescans. On ties
    // the later row wins (one maxsd each), as in the rolling maximum, so even +0 against -0 gives
    // the same bits. Two neighbouring rows go through the tree together, one per lane; every value
    // is read once as a row's newest, which is where a NaN is noticed (and the path declined).
    bool nan = false;
    for (std::size_t i = 0; i + 1 < kN; ++i) nan |= std::isnan(in[i]);
    simd::Mask2 newest_nan{0, 0};
    std::size_t i = kN - 1;
    for (; i + 1 < len; i += 2) {
        const double* w = in + (i - (kN - 1));
        const auto at = [w](std::size_t k) { return simd::load(w + k); };
        newest_nan |= at(9) != at(9);
        const auto a = later_max(at(0), at(1)), b = later_max(at(2), at(3)), c = later_max(at(4), at(5));
        const auto d = later_max(at(6), at(7)), e = later_max(at(8), at(9));
        simd::store(o + i, later_max(later_max(later_max(a, b), later_max(c, d)), e));
    }
    if (i < len) {
        const double* w = in + (i - (kN - 1));
        nan |= std::isnan(w[9]);
        const double a = later_max(w[0], w[1]), b = later_max(w[2], w[3]), c = later_max(w[4], w[5]);
        const double d = later_max(w[6], w[7]), e = later_max(w[8], w[9]);
        o[i] = later_max(later_max(later_max(a, b), later_max(c, d)), e);
    }
    if (nan || newest_nan[0] != 0 || newest_nan[1] != 0) return std::nullopt;
    return out;
}

}  // namespace detail

std::vector<double> cog(std::span<const double> x, std::uint64_t n, std::uint64_t origin) {
    // A NaN in a window fails the cancellation test, so that row is summed directly; the running sums
    // restart once it has left.
    return detail::cog_running(x, n, origin);
}

std::vector<double> hhv(std::span<const double> x, std::uint64_t n) {
    if (n == 10) {
        if (auto fast = detail::hhv_ten(x)) return std::move(*fast);
    }
    return kernels::rolling_max(x, n);
}

std::vector<double> rci(std::span<const double> x, std::uint64_t n) {
    const std::size_t len = x.size();
    std::vector<double> out(len, kNaN);
    if (n < 2 || n > len) return out;
    const double c = (static_cast<double>(n) + 1.0) * 0.5;
    double f = 0.0;
    for (std::uint64_t t = 1; t <= n; ++t) {
        const double d = static_cast<double>(t) - c;
        f += d * d;
    }
    std::vector<std::size_t> order(n);
    std::vector<double> rank(n);
    for (std::size_t r = n - 1; r < len; ++r) {
        const std::size_t w = r - (n - 1);
        const auto win = x.subspan(w, n);
        if (has_nan(win)) continue;
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return win[a] < win[b]; });
        // Runs of equal values share their average place, the sum of the places formed in integers.
        for (std::size_t l = 0; l < n;) {
            std::size_t m = l + 1;
            while (m < n && win[order[m]] == win[order[l]]) ++m;
            const double avg = static_cast<double>((l + 1) + m) * 0.5;
            for (std::size_t k = l; k < m; ++k) rank[order[k]] = avg;
            l = m;
        }
        double sxy = 0.0, syy = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            const double dt = static_cast<double>(t + 1) - c, dr = rank[t] - c;
            sxy += dt * dr;
            syy += dr * dr;
        }
        const double fs = f * syy;
        if (fs > 0.0) out[r] = (sxy / std::sqrt(fs)) * 100.0;
    }
    return out;
}

std::vector<double> rsv(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        std::uint64_t n) {
    const std::size_t rows = checked::common_len({high, low, close});
    std::vector<double> out(close.size(), 0.0);
    const auto h = kernels::rolling_max(high.first(rows), n);
    const auto l = kernels::rolling_min(low.first(rows), n);
    for (std::size_t i = 0; i < rows; ++i) {
        const double range = h[i] - l[i];
        if (std::fabs(range) > 1e-10) out[i] = ((close[i] - l[i]) / range) * 100.0;
    }
    return out;
}

std::vector<double> pivot(std::span<const double> x, std::uint64_t left, std::uint64_t right, bool high) {
    const std::size_t len = x.size();
    std::vector<double> out(len, kNaN);
    if (left >= len || right >= len - left) return out;  // left + right >= len, without wrapping
    if (left == 0 && right == 0) return {x.begin(), x.end()};
    for (std::size_t p = left; p + right < len; ++p) {
        const double v = x[p];
        if (std::isnan(v)) continue;
        bool is_pivot = true;
        for (std::size_t k = p - left; k <= p + right && is_pivot; ++k) {
            if (k == p) continue;
            is_pivot = high ? v > x[k] : v < x[k];
        }
        if (is_pivot) out[p + right] = v;
    }
    return out;
}

Buffer<double> midline_fresh(std::span<const double> high, std::span<const double> low, std::uint64_t n) {
    const std::size_t rows = checked::common_len({high, low});
    return kernels::rolling_midrange_fresh(high.first(rows), low.first(rows), n, high.size());
}

std::vector<double> donchian_middle(std::span<const double> high, std::span<const double> low, std::uint64_t n) {
    return midline(high, low, n);
}

std::vector<double> midpoint(std::span<const double> x, std::uint64_t n) { return midline(x, x, n); }

std::vector<double> midprice(std::span<const double> high, std::span<const double> low, std::uint64_t n) {
    return midline(high, low, n);
}

std::optional<std::vector<double>> hhv_stored(const kernels::InputSpan& x, std::uint64_t n) {
    return kernels::rolling_max_stored(x, n);
}

}  // namespace sarnel::oscillators
