// Rolling moments: variance, standard deviation and error, covariance, correlation, skewness and
// kurtosis, in time flat in the window.
//
// The rows are cut into blocks as the window sums cut them (compute/running_sums.h): from every row
// whose number, counted from `origin`, is a multiple of the restart period P = bit_ceil(w), blocks of
// w rows, the last before the next multiple cut short. A window that ends in a block is the block's
// rows up to its last row (the head) and the rows before the block from the window's first row on
// (the tail). Each is summarised as a count, a mean and the sums of the powers of the deviations from
// that mean (the co-products for two series), built a value at a time by Welford's update and its
// extension to the third and fourth powers: the heads forward from the block's first row, the tails
// backward from the row before it, each tail kept for the row whose window starts there. A row's
// summary is its tail's and its head's merged by the formulas for two groups (Chan et al., Pébay), and
// its statistic is finished from that. A row costs a head step, a merge and about one tail step
// (a block's tails are at most w steps, and there are at most two blocks per w rows): flat in the
// window.
//
// A summary holds only rows of its window, so nothing of a value that has left the window stays
// behind (a huge value, an infinity, a NaN), and a value depends on its window's rows and its row
// number modulo P alone: a recomputation over rows that start at a multiple of P repeats it bit for
// bit. Summaries are centred: each takes its deviations from its own first value, so prices near 1e9
// that move by 0.01 are summed as their moves and the sums never cancel as sums of plain powers do.
// The deviations are scaled by a power of two of the summary's own (exact), which keeps the largest
// of them within [2^-128, 2^128]: no power overflows or reaches the subnormals whatever the values'
// size, and the statistics that have a size (variance, covariance, deviation) are scaled back by the
// power of two at the end, overflowing to an infinity of their sign where their value is beyond the
// largest double. Missing values are skipped; an infinity is counted apart and makes its windows NaN
// (infinity minus infinity has no value).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "compute/output.h"
#include "compute/running_sums.h"
#include "compute/simd.h"
#include "compute/state.h"
#include "compute/window.h"
#include "compute/window_common.h"

namespace sarnel::window {

using detail::has_leaving;
using detail::least_count;
using detail::window_room;
using detail::window_start;

namespace {

// The bounds of the largest scaled deviation of a summary (or none: all its values equal).
constexpr double kHigh = 0x1p128;
constexpr double kLow = 0x1p-128;
// The exponents a summary's scale takes: 2^960 is a double, and deviations of subnormal values scaled
// by it stay above kLow; no deviation of finite values reaches 2^1026.
constexpr int kLeastExponent = -960;
constexpr int kMostExponent = 1030;

// The exponent of |a - b| (2^g <= |a - b| < 2^(g + 1), up to the rounding of the difference) for
// finite a and b whatever their size: their halves' difference never overflows.
inline int exponent_of_difference(double a, double b) {
    const double h = a * 0.5 - b * 0.5;
    return h == 0.0 ? kLeastExponent : std::ilogb(h) + 1;
}

// v times 2^k, for the rare summaries whose scale is not 1.
inline double scaled(double v, int k) { return k == 0 ? v : std::ldexp(v, k); }

// The scale of a running summary: its reference k (its first value), the exponent e of the factor
// 2^-e its deviations are taken by, the reference times the factor, and the largest scaled deviation
// so far.
struct Scale {
    double k = 0.0, factor = 1.0, k_scaled = 0.0, peak = 0.0;
    int e = 0;
};

inline Scale starting(double x) { return {x, 1.0, x, 0.0, 0}; }

// Whether the scaled deviation d, of |d| = a, leaves the bounds (a deviation that overflowed
// included): the largest must stay at most kHigh, and the first that is not zero at least kLow.
inline bool out_of_bounds(double a, double peak) { return !(a <= kHigh) || (a < kLow && a > peak); }

// The scale renewed for x: the exponent that holds x's deviation and the largest so far below 1, the
// largest at 1/2 or more. Taken and given by value: the loops keep their running values in registers.
[[gnu::noinline, gnu::cold]] Scale renewed(double x, double k, double peak, int e) {
    const int top = peak > 0.0 ? std::ilogb(peak) + e : kLeastExponent;
    const int next = std::clamp(std::max(exponent_of_difference(x, k), top) + 1, kLeastExponent, kMostExponent);
    return {k, std::ldexp(1.0, -next), std::ldexp(k, -next), std::ldexp(peak, e - next), next};
}

// The reference gap between a window's tail and head: the head's reference less the tail's, and
// whether it needs no scale (within 2^128).
struct Gap {
    double d = 0.0;
    bool fast = true;

    Gap() = default;
    Gap(const Scale& tail, const Scale& head) : d(head.k - tail.k), fast(std::fabs(d) <= kHigh) {}
    // The least exponent that holds the gap within 2^128, and the gap scaled by 2^-e in one at least
    // as coarse.
    static int least_exponent(const Scale& tail, const Scale& head) {
        return head.k != tail.k ? exponent_of_difference(head.k, tail.k) - 127 : kLeastExponent;
    }
    double in(const Scale& tail, const Scale& head, int e) const {
        return std::isfinite(d) ? std::ldexp(d, -e) : std::ldexp(head.k * 0.5 - tail.k * 0.5, 1 - e);
    }
};

// Whether every value of rows [from, to) is finite and zero or of a magnitude from 2^-75 to 2^127:
// deviations between such values are zero or between 2^-128 and 2^128, so a summary of them never
// renews its scale, and the steps need no check.
// Sixteen values at a time, two at a time in a vector, stopping at the first group that is not.
inline bool plain_rows(const double* x, std::size_t from, std::size_t to) {
    using simd::F64x2;
    const F64x2 most = simd::splat(0x1p127), least = simd::splat(0x1p-75), zero = simd::splat(0.0);
    const auto plain = [&](F64x2 v) {
        const F64x2 a = simd::abs(v);
        return (a <= most) & ((a >= least) | (a == zero));
    };
    std::size_t i = from;
    for (; i + 16 <= to; i += 16) {
        auto ok = plain(simd::load(x + i));
#pragma GCC unroll 8
        for (std::size_t j = 2; j < 16; j += 2) ok &= plain(simd::load(x + i + j));
        if ((ok[0] & ok[1]) == 0) return false;
    }
    bool ok = true;
    for (; i < to; ++i) {
        const double a = std::fabs(x[i]);
        ok &= a <= 0x1p127 && (a >= 0x1p-75 || a == 0.0);
    }
    return ok;
}

// ---- one series ----

// The count of some finite values, the mean of their scaled deviations from a reference, and the sums
// of the second to Order-th powers of the scaled deviations from that mean. Deviations are scaled by
// 2^-e.
template <int Order>
struct Moments {
    double n = 0.0;
    double mean = 0.0;
    double m2 = 0.0, m3 = 0.0, m4 = 0.0;  // m3 and m4 where Order asks for them
    int e = 0;
};

// Adds one scaled deviation d (Welford's update, Terriberry's for the third and fourth powers), the
// mean taken from the sum of the deviations, so that no chain of operations runs from one value's
// mean to the next but an addition.
template <int Order>
[[gnu::always_inline]] inline void step(double& count, double& sum, double& mean, double& m2, double& m3, double& m4,
                                        double d, const double* reciprocal) {
    const double before = count;
    const double n = before + 1.0;
    const double r = reciprocal[static_cast<std::int64_t>(n)];
    const double delta = d - mean;
    sum = sum + d;
    mean = sum * r;
    count = n;
    if constexpr (Order == 2) {
        m2 = m2 + delta * (d - mean);
    } else {
        const double dn = delta * r;
        const double t = delta * dn * before;  // delta^2 (n - 1) / n
        if constexpr (Order == 4)
            m4 = m4 + ((t * (dn * dn) * ((n * n - 3.0 * n) + 3.0) + 6.0 * (dn * dn) * m2) - 4.0 * dn * m3);
        m3 = m3 + (t * dn * (n - 2.0) - 3.0 * dn * m2);
        m2 = m2 + t;
    }
}

// The summary of two groups of values from theirs, in one scale, delta the second's mean less the
// first's (Chan et al.; Pébay for the third and fourth powers). Only the count and the sums of powers
// are formed: no statistic needs more.
template <int Order>
inline Moments<Order> combine(const Moments<Order>& a, const Moments<Order>& b, double delta, int e,
                              const double* reciprocal) {
    Moments<Order> s;
    const double n = a.n + b.n;
    const double r = reciprocal[static_cast<std::int64_t>(n)];
    const double ra = a.n * r, rb = b.n * r;
    const double t = delta * delta * (a.n * rb);  // delta^2 na nb / n
    s.n = n;
    s.e = e;
    s.m2 = (a.m2 + b.m2) + t;
    if constexpr (Order >= 3)
        s.m3 = (a.m3 + b.m3) + (t * delta * (ra - rb) + 3.0 * delta * (ra * b.m2 - rb * a.m2));
    if constexpr (Order == 4) {
        const double d2 = delta * delta;
        s.m4 = (a.m4 + b.m4) +
               ((t * d2 * ((ra * ra - ra * rb) + rb * rb) + 6.0 * d2 * (ra * ra * b.m2 + rb * rb * a.m2)) +
                4.0 * delta * (ra * b.m3 - rb * a.m3));
    }
    return s;
}

// A summary with its deviations multiplied by 2^k.
template <int Order>
inline Moments<Order> rescaled(Moments<Order> s, int k) {
    s.mean = std::ldexp(s.mean, k);
    s.m2 = std::ldexp(s.m2, 2 * k);
    if constexpr (Order >= 3) s.m3 = std::ldexp(s.m3, 3 * k);
    if constexpr (Order == 4) s.m4 = std::ldexp(s.m4, 4 * k);
    return s;
}

// One series: a value is present where it is not NaN, and summed where it is finite.
template <int Order>
struct OneSeries {
    using Summary = Moments<Order>;
    using Reference = Scale;
    using Link = Gap;
    const double* x;
    const double* reciprocal;  // [k]: 1 / k

    bool present(std::size_t i) const { return !std::isnan(x[i]); }
    bool infinite(std::size_t i) const { return std::isinf(x[i]); }
    bool plain(std::size_t from, std::size_t to) const { return plain_rows(x, from, to); }

    // The running summaries of `count` rows from `first`, forward (dir 1) or backward (dir -1), each
    // written to out[at], at moving by dir; the scale at the end. The running values are locals,
    // which the compiler keeps in registers (a structure's fields it keeps in memory across the
    // loop). Plain: the rows are plain (plain_rows), so the steps need no check.
    template <bool Plain>
    [[gnu::always_inline]] Scale run(std::size_t first, std::ptrdiff_t dir, std::size_t count, Summary* out,
                                     std::ptrdiff_t at) const {
        double n = 0.0, sum = 0.0, mean = 0.0, m2 = 0.0, m3 = 0.0, m4 = 0.0;
        double k = 0.0, factor = 1.0, k_scaled = 0.0, peak = 0.0;
        int e = 0;
        const double* v = x + first;
        for (std::size_t i = 0; i < count; ++i, v += dir, at += dir) {
            const double value = *v;
            if (Plain || std::isfinite(value)) {
                if (n == 0.0) {
                    n = 1.0;
                    k = k_scaled = value;
                } else if constexpr (Plain) {
                    step<Order>(n, sum, mean, m2, m3, m4, value - k, reciprocal);
                } else {
                    double d = value * factor - k_scaled;
                    if (out_of_bounds(std::fabs(d), peak)) [[unlikely]] {
                        const Scale r = renewed(value, k, peak, e);
                        const int shift = e - r.e;
                        sum = std::ldexp(sum, shift);
                        mean = std::ldexp(mean, shift);
                        m2 = std::ldexp(m2, 2 * shift);
                        m3 = std::ldexp(m3, 3 * shift);
                        m4 = std::ldexp(m4, 4 * shift);
                        factor = r.factor;
                        k_scaled = r.k_scaled;
                        peak = r.peak;
                        e = r.e;
                        d = value * factor - k_scaled;
                    }
                    peak = std::max(peak, std::fabs(d));
                    step<Order>(n, sum, mean, m2, m3, m4, d, reciprocal);
                }
            }
            Summary& o = out[at];
            o.n = n;
            o.mean = mean;
            o.m2 = m2;
            if constexpr (Order >= 3) o.m3 = m3;
            if constexpr (Order == 4) o.m4 = m4;
            o.e = e;
        }
        return {k, factor, k_scaled, peak, e};
    }

    // A window's summary from its tail's and its head's.
    Summary merged(const Summary& t, const Scale& tail, const Summary& h, const Scale& head, const Gap& gap) const {
        if (t.n == 0.0) return h;
        if (h.n == 0.0) return t;
        if (gap.fast && (t.e | h.e) == 0) return combine(t, h, (h.mean - t.mean) + gap.d, 0, reciprocal);
        const int e = std::max({t.e, h.e, Gap::least_exponent(tail, head)});
        const Summary a = rescaled(t, t.e - e), b = rescaled(h, h.e - e);
        return combine(a, b, (b.mean - a.mean) + gap.in(tail, head, e), e, reciprocal);
    }
};

// ---- two series ----

// The count of some pairs of finite values, the means of their scaled deviations from references, the
// sum of the products of the deviations from the means and, where Squares, the sums of their squares.
// x's deviations are scaled by 2^-ex, y's by 2^-ey.
template <bool Squares>
struct CoMoments {
    double n = 0.0;
    double mx = 0.0, my = 0.0;
    double cxy = 0.0, sxx = 0.0, syy = 0.0;
    int ex = 0, ey = 0;
};

// Adds one pair of scaled deviations, as the one-series step does.
template <bool Squares>
[[gnu::always_inline]] inline void step(double& count, double& sx, double& sy, double& mx, double& my, double& cxy,
                                        double& sxx, double& syy, double dx, double dy, const double* reciprocal) {
    const double n = count + 1.0;
    const double r = reciprocal[static_cast<std::int64_t>(n)];
    const double delta_x = dx - mx, delta_y = dy - my;
    sx = sx + dx;
    sy = sy + dy;
    mx = sx * r;
    my = sy * r;
    count = n;
    cxy = cxy + delta_x * (dy - my);
    if constexpr (Squares) {
        sxx = sxx + delta_x * (dx - mx);
        syy = syy + delta_y * (dy - my);
    }
}

template <bool Squares>
inline CoMoments<Squares> combine(const CoMoments<Squares>& a, const CoMoments<Squares>& b, double delta_x,
                                  double delta_y, int ex, int ey, const double* reciprocal) {
    CoMoments<Squares> s;
    const double n = a.n + b.n;
    const double t = a.n * (b.n * reciprocal[static_cast<std::int64_t>(n)]);  // na nb / n
    s.n = n;
    s.ex = ex;
    s.ey = ey;
    s.cxy = (a.cxy + b.cxy) + delta_x * delta_y * t;
    if constexpr (Squares) {
        s.sxx = (a.sxx + b.sxx) + delta_x * delta_x * t;
        s.syy = (a.syy + b.syy) + delta_y * delta_y * t;
    }
    return s;
}

// A summary with its x deviations multiplied by 2^kx and its y deviations by 2^ky.
template <bool Squares>
inline CoMoments<Squares> rescaled(CoMoments<Squares> s, int kx, int ky) {
    s.mx = std::ldexp(s.mx, kx);
    s.my = std::ldexp(s.my, ky);
    s.cxy = std::ldexp(s.cxy, kx + ky);
    if constexpr (Squares) {
        s.sxx = std::ldexp(s.sxx, 2 * kx);
        s.syy = std::ldexp(s.syy, 2 * ky);
    }
    return s;
}

struct Scales {
    Scale x, y;
};

struct Gaps {
    Gap x, y;
    Gaps(const Scales& tail, const Scales& head) : x(tail.x, head.x), y(tail.y, head.y) {}
};

// Two series: a pair is present where neither value is NaN (y read only where x is not), and summed
// where both are finite.
template <bool Squares>
struct TwoSeries {
    using Summary = CoMoments<Squares>;
    using Reference = Scales;
    using Link = Gaps;
    const double* x;
    const double* y;
    const double* reciprocal;  // [k]: 1 / k

    bool present(std::size_t i) const { return !std::isnan(x[i]) && !std::isnan(y[i]); }
    bool infinite(std::size_t i) const { return present(i) && !(std::isfinite(x[i]) && std::isfinite(y[i])); }
    bool plain(std::size_t from, std::size_t to) const { return plain_rows(x, from, to) && plain_rows(y, from, to); }

    // As OneSeries::run.
    template <bool Plain>
    [[gnu::always_inline]] Scales run(std::size_t first, std::ptrdiff_t dir, std::size_t count, Summary* out,
                                      std::ptrdiff_t at) const {
        double n = 0.0, sx = 0.0, sy = 0.0, mx = 0.0, my = 0.0, cxy = 0.0, sxx = 0.0, syy = 0.0;
        Scale a, b;
        for (std::size_t i = 0; i < count; ++i, at += dir) {
            const std::size_t row = first + static_cast<std::ptrdiff_t>(i) * dir;
            const double u = x[row], v = y[row];
            if (Plain || (std::isfinite(u) && std::isfinite(v))) {
                if (n == 0.0) {
                    n = 1.0;
                    a = starting(u);
                    b = starting(v);
                } else if constexpr (Plain) {
                    step<Squares>(n, sx, sy, mx, my, cxy, sxx, syy, u - a.k, v - b.k, reciprocal);
                } else {
                    double dx = u * a.factor - a.k_scaled, dy = v * b.factor - b.k_scaled;
                    if (out_of_bounds(std::fabs(dx), a.peak) || out_of_bounds(std::fabs(dy), b.peak)) [[unlikely]] {
                        const Scale ra = out_of_bounds(std::fabs(dx), a.peak) ? renewed(u, a.k, a.peak, a.e) : a;
                        const Scale rb = out_of_bounds(std::fabs(dy), b.peak) ? renewed(v, b.k, b.peak, b.e) : b;
                        const int kx = a.e - ra.e, ky = b.e - rb.e;
                        sx = std::ldexp(sx, kx);
                        mx = std::ldexp(mx, kx);
                        sxx = std::ldexp(sxx, 2 * kx);
                        sy = std::ldexp(sy, ky);
                        my = std::ldexp(my, ky);
                        syy = std::ldexp(syy, 2 * ky);
                        cxy = std::ldexp(cxy, kx + ky);
                        a = ra;
                        b = rb;
                        dx = u * a.factor - a.k_scaled;
                        dy = v * b.factor - b.k_scaled;
                    }
                    a.peak = std::max(a.peak, std::fabs(dx));
                    b.peak = std::max(b.peak, std::fabs(dy));
                    step<Squares>(n, sx, sy, mx, my, cxy, sxx, syy, dx, dy, reciprocal);
                }
            }
            Summary& o = out[at];
            o.n = n;
            o.mx = mx;
            o.my = my;
            o.cxy = cxy;
            if constexpr (Squares) {
                o.sxx = sxx;
                o.syy = syy;
            }
            o.ex = a.e;
            o.ey = b.e;
        }
        return {a, b};
    }

    Summary merged(const Summary& t, const Scales& tail, const Summary& h, const Scales& head, const Gaps& gap) const {
        if (t.n == 0.0) return h;
        if (h.n == 0.0) return t;
        if (gap.x.fast && gap.y.fast && (t.ex | t.ey | h.ex | h.ey) == 0)
            return combine(t, h, (h.mx - t.mx) + gap.x.d, (h.my - t.my) + gap.y.d, 0, 0, reciprocal);
        const int ex = std::max({t.ex, h.ex, Gap::least_exponent(tail.x, head.x)});
        const int ey = std::max({t.ey, h.ey, Gap::least_exponent(tail.y, head.y)});
        const Summary a = rescaled(t, t.ex - ex, t.ey - ey), b = rescaled(h, h.ex - ex, h.ey - ey);
        return combine(a, b, (b.mx - a.mx) + gap.x.in(tail.x, head.x, ex), (b.my - a.my) + gap.y.in(tail.y, head.y, ey),
                       ex, ey, reciprocal);
    }
};

// Every row's statistic over its window of w rows of the series, finish(summary) giving it from the
// summary of the window's finite values where the window holds at least `need` present values and no
// infinity (NaN elsewhere). A block's heads and its tails (backward from the row before it) are two
// runs of steps; the rows are then finished from them, with no chain between one row and the next.
// Blocks whose windows hold only plain rows (plain_rows) take the steps without their checks, the
// same operations on the same values.
template <class Series, class Finish>
std::vector<double> window_moments(const Series& series, std::size_t n, std::uint64_t w, std::uint64_t need,
                                   std::uint64_t origin, const Finish& finish) {
    using Summary = typename Series::Summary;
    using Reference = typename Series::Reference;
    std::vector<double> out = kernels::reserved(n);
    const kernels::running::Blocks blocks(static_cast<std::size_t>(w), origin);
    const std::size_t room = window_room(n, w);
    std::vector<Summary> heads(room), tails(room);
    const Summary none;
    std::uint64_t infinities = 0, present = 0;  // in the window of the row before
    for (std::size_t b = 0, len = 0; b < n; b += len) {
        len = blocks.length(b, n - b);
        // The tail of the window that starts at row j (j < b) is rows j .. b - 1: the tails are run
        // back from b - 1 to the first row of the block's first window, tails[j - base].
        const std::size_t base = window_start(b, w), back = b - base;
        const auto at_back = static_cast<std::ptrdiff_t>(back) - 1;
        if (series.plain(base, b + len)) {
            const Reference head = series.template run<true>(b, 1, len, heads.data(), 0);
            const Reference tail = back != 0 ? series.template run<true>(b - 1, -1, back, tails.data(), at_back)
                                             : Reference{};
            const typename Series::Link link(tail, head);
            for (std::size_t t = b; t < b + len; ++t) {
                const std::size_t s = window_start(t, w);
                if (t + 1 - s < need) {
                    out.push_back(kNaN);
                    continue;
                }
                const Summary& before = s < b ? tails[s - base] : none;
                out.push_back(finish(series.merged(before, tail, heads[t - b], head, link)));
            }
            present = b + len - window_start(b + len - 1, w);
            infinities = 0;
            continue;
        }
        const Reference head = series.template run<false>(b, 1, len, heads.data(), 0);
        const Reference tail = back != 0 ? series.template run<false>(b - 1, -1, back, tails.data(), at_back)
                                         : Reference{};
        const typename Series::Link link(tail, head);
        for (std::size_t t = b; t < b + len; ++t) {
            infinities += series.infinite(t) ? 1 : 0;
            present += series.present(t) ? 1 : 0;
            if (has_leaving(t, w)) {
                infinities -= series.infinite(t - w) ? 1 : 0;
                present -= series.present(t - w) ? 1 : 0;
            }
            if (present < need || infinities != 0) {
                out.push_back(kNaN);
                continue;
            }
            const std::size_t s = window_start(t, w);
            const Summary& before = s < b ? tails[s - base] : none;
            out.push_back(finish(series.merged(before, tail, heads[t - b], head, link)));
        }
    }
    return out;
}

// 1 / k for k up to the most values a window of w rows over n rows holds: the summaries' divisions
// by their counts, made once.
std::vector<double> reciprocals(std::size_t n, std::uint64_t w) {
    std::vector<double> r(window_room(n, w) + 1, kNaN);
    for (std::size_t k = 1; k < r.size(); ++k) r[k] = 1.0 / static_cast<double>(k);
    return r;
}

enum class Spread : std::uint8_t { Var, Std, Sem };

// The variance family from a window's summary: the sum of squares over count - ddof, scaled back.
std::vector<double> spread(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::uint64_t ddof,
                           std::uint64_t origin, Spread kind) {
    if (w == 0) return nan_vector(x.size());  // callers never pass an empty window; it has no values
    const std::vector<double> r = reciprocals(x.size(), w);
    return window_moments(OneSeries<2>{x.data(), r.data()}, x.size(), w, least_count(m), origin,
                          [ddof, kind](const Moments<2>& s) {
                              const auto count = static_cast<std::uint64_t>(s.n);
                              if (ddof >= count) return kNaN;
                              const double var = s.m2 / static_cast<double>(count - ddof);
                              switch (kind) {
                                  case Spread::Var: return scaled(var, 2 * s.e);
                                  case Spread::Std: return scaled(std::sqrt(var), s.e);
                                  case Spread::Sem: return scaled(std::sqrt(var / s.n), s.e);
                              }
                              return kNaN;
                          });
}

// Whether a sum of the p-th powers of deviations, scaled by 2^-p e, lies beyond the largest double:
// skewness, kurtosis and correlation are then NaN.
inline bool beyond(double sum, int p, int e) { return e > 0 && std::isinf(std::ldexp(std::fabs(sum), p * e)); }

}  // namespace

std::vector<double> rolling_var(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::uint64_t ddof,
                                std::uint64_t origin) {
    return spread(x, w, m, ddof, origin, Spread::Var);
}

std::vector<double> rolling_std(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::uint64_t ddof,
                                std::uint64_t origin) {
    return spread(x, w, m, ddof, origin, Spread::Std);
}

std::vector<double> rolling_sem(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::uint64_t ddof,
                                std::uint64_t origin) {
    return spread(x, w, m, ddof, origin, Spread::Sem);
}

std::vector<double> rolling_skew(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::uint64_t origin,
                                 double flat) {
    if (w == 0) return nan_vector(x.size());
    const std::vector<double> r = reciprocals(x.size(), w);
    return window_moments(OneSeries<3>{x.data(), r.data()}, x.size(), w, least_count(m), origin,
                          [flat](const Moments<3>& s) {
        const double c = s.n;
        if (c < 3.0) return kNaN;
        if (s.m2 == 0.0) return flat;  // equal values
        if (beyond(s.m2, 2, s.e) || beyond(s.m3, 3, s.e)) return kNaN;
        const double q = s.m2 / c;
        return ((std::sqrt((c - 1.0) * c) / (c - 2.0)) * (s.m3 / c)) / (q * std::sqrt(q));
    });
}

std::vector<double> rolling_kurt(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::uint64_t origin,
                                 double flat) {
    if (w == 0) return nan_vector(x.size());
    const std::vector<double> r = reciprocals(x.size(), w);
    return window_moments(OneSeries<4>{x.data(), r.data()}, x.size(), w, least_count(m), origin,
                          [flat](const Moments<4>& s) {
        const double c = s.n;
        if (c < 4.0) return kNaN;
        if (s.m2 == 0.0) return flat;  // equal values
        if (beyond(s.m2, 2, s.e) || beyond(s.m4, 4, s.e)) return kNaN;
        const double q = s.m2 / c;
        const double a = ((c + 1.0) * (s.m4 / c)) / (q * q);
        const double b = a + (-3.0) * (c - 1.0);
        return ((c - 1.0) * b) / ((c - 2.0) * (c - 3.0));
    });
}

std::vector<double> rolling_cov(std::span<const double> x, std::span<const double> y, std::uint64_t w,
                                std::uint64_t m, std::uint64_t ddof, std::uint64_t origin) {
    if (w == 0) return nan_vector(std::min(x.size(), y.size()));
    const std::size_t n = std::min(x.size(), y.size());
    const std::vector<double> r = reciprocals(n, w);
    return window_moments(TwoSeries<false>{x.data(), y.data(), r.data()}, n, w, least_count(m), origin,
                          [ddof](const CoMoments<false>& s) {
        const auto count = static_cast<std::uint64_t>(s.n);
        if (ddof >= count) return kNaN;
        return scaled(s.cxy / static_cast<double>(count - ddof), s.ex + s.ey);
    });
}

std::vector<double> rolling_corr(std::span<const double> x, std::span<const double> y, std::uint64_t w,
                                 std::uint64_t m, std::uint64_t origin) {
    if (w == 0) return nan_vector(std::min(x.size(), y.size()));
    const std::size_t n = std::min(x.size(), y.size());
    const std::vector<double> r = reciprocals(n, w);
    return window_moments(TwoSeries<true>{x.data(), y.data(), r.data()}, n, w, least_count(m), origin,
                          [](const CoMoments<true>& s) {
        if (s.n < 2.0 || s.sxx == 0.0 || s.syy == 0.0) return kNaN;  // a series of equal values has none
        if (beyond(s.sxx, 2, s.ex) || beyond(s.syy, 2, s.ey)) return kNaN;
        const double r = s.cxy / (std::sqrt(s.sxx) * std::sqrt(s.syy));
        return std::clamp(r, -1.0, 1.0);
    });
}

}  // namespace sarnel::window
