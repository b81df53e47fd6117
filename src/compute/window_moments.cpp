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
// largest double (a covariance that could lie there is summed exactly instead, below). Missing values
// are skipped; an infinity is counted apart and makes its windows NaN (infinity minus infinity has no
// value).
//
// Four restart periods go side by side in the lanes of vectors, each lane with the operations of the
// rows one at a time in their order (the same bits): heads, tails and rows of one period are another
// period's, their blocks alike. A group whose lanes meet what only the row-by-row loop takes (an
// infinity, a deviation that needs a scale) is taken row by row instead.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "compute/output.h"
#include "compute/running_sums.h"
#include "compute/segment_lanes.h"
#include "compute/segments.h"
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

namespace seg = kernels::segments;
using V = seg::V;
using Mask = seg::M;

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

// The operations the rows and the lanes share, for one row (double) and four (V).
inline double root(double v) { return std::sqrt(v); }
inline V root(V v) { return seg::sqrt(v); }
inline double pick(bool m, double a, double b) { return m ? a : b; }
inline V pick(Mask m, V a, V b) { return seg::select(m, a, b); }
template <class T>
constexpr bool kLanes = std::is_same_v<T, V>;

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
inline Mask out_of_bounds(V a, V peak) { return ~(a <= kHigh) | ((a < kLow) & (a > peak)); }

// The scale renewed for x: the exponent that holds x's deviation and the largest so far below 1, the
// largest at 1/2 or more. Taken and given by value: the loops keep their running values in registers.
[[gnu::noinline, gnu::cold]] Scale renewed(double x, double k, double peak, int e) {
    const int top = peak > 0.0 ? std::ilogb(peak) + e : kLeastExponent;
    const int next = std::clamp(std::max(exponent_of_difference(x, k), top) + 1, kLeastExponent, kMostExponent);
    return {k, std::ldexp(1.0, -next), std::ldexp(k, -next), std::ldexp(peak, e - next), next};
}

// A gap between references that needs no scale: zero, or from kLow to kHigh in magnitude.
inline bool in_bounds(double gap) { return std::fabs(gap) <= kHigh && (std::fabs(gap) >= kLow || gap == 0.0); }
inline Mask in_bounds(V gap) {
    const V a = seg::abs(gap);
    return (a <= kHigh) & ((a >= kLow) | (gap == 0.0));
}

// The exponent a summary stores: its scale's, or kAnyScale where its values are all equal (no
// deviation but zeros, which any scale holds), so that it does not force its scale on a window it is
// merged into.
constexpr int kAnyScale = -4096;
inline int stored_exponent(double peak, int e) { return peak > 0.0 ? e : kAnyScale; }
// A summary's own scale: 1 for one of equal values.
inline int own_exponent(int e) { return e == kAnyScale ? 0 : e; }
// Whether a part of a window takes the window's scale 1 as it is.
inline bool unscaled(int e) { return e == 0 || e == kAnyScale; }

// The reference gap between a window's tail and head: the head's reference less the tail's, and
// whether it needs no scale.
struct Gap {
    double d = 0.0;
    bool fast = true;

    Gap() = default;
    Gap(const Scale& tail, const Scale& head) : d(head.k - tail.k), fast(in_bounds(d)) {}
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
// renews its scale, and the steps need no check. Sixteen values at a time, two to a vector, stopping
// at the first group that is not.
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

// Four interleaved rows (segments::interleave) hold no infinity: the lanes skip missing values only.
inline bool no_infinity(const double* rows, std::size_t count) {
    Mask seen{};
    const V infinity = seg::splat(__builtin_inf());
    for (std::size_t d = 0; d < count; ++d) seen |= seg::abs(seg::load(rows + seg::kLanes * d)) == infinity;
    return !seg::any(seen);
}

// ---- one series ----

// The count of some finite values, the mean of their scaled deviations from a reference, and the sums
// of the second to Order-th powers of the scaled deviations from that mean. Deviations are scaled by
// 2^-e (always 1 in the lanes).
template <int Order, class T = double>
struct Moments {
    T n{}, mean{}, m2{}, m3{}, m4{};
    int e = 0;
};

// A running sum kept with the rounding error of its additions (Kahan's): its value is s - c. Over tens of
// thousands of rows the roundings of a plain sum would show in the moments' last digits.
template <class T>
struct Sum {
    T s{}, c{};
    [[gnu::always_inline]] void add(T v) {
        const T y = v - c;
        const T t = s + y;
        c = (t - s) - y;
        s = t;
    }
    T value() const { return s - c; }
    Sum scaled(int k) const { return {std::ldexp(s, k), std::ldexp(c, k)}; }
};
inline Sum<V> pick(Mask m, const Sum<V>& a, const Sum<V>& b) { return {pick(m, a.s, b.s), pick(m, a.c, b.c)}; }

// Adds one scaled deviation d (Welford's update, Terriberry's for the third and fourth powers), the
// mean taken from the sum of the deviations, so that no chain of operations runs from one value's
// mean to the next but an addition. r: 1 / (count + 1).
template <int Order, class T>
[[gnu::always_inline]] inline void step(T& count, Sum<T>& sum, T& mean, Sum<T>& m2, Sum<T>& m3, Sum<T>& m4, T d,
                                        T r) {
    const T before = count;
    const T n = before + 1.0;
    const T delta = d - mean;
    sum.add(d);
    mean = sum.s * r;
    count = n;
    if constexpr (Order == 2) {
        m2.add(delta * (d - mean));
    } else {
        const T dn = delta * r;
        const T t = delta * dn * before;  // delta^2 (n - 1) / n
        if constexpr (Order == 4)
            m4.add((t * (dn * dn) * ((n * n - 3.0 * n) + 3.0) + 6.0 * (dn * dn) * m2.s) - 4.0 * dn * m3.s);
        if constexpr (Order >= 3) m3.add(t * dn * (n - 2.0) - 3.0 * dn * m2.s);
        m2.add(t);
    }
}

// The summary of two groups of values from theirs, in one scale, delta the second's mean less the
// first's (Chan et al.; Pébay for the third and fourth powers), r: 1 / (a.n + b.n). Only the count and
// the sums of powers are formed: no statistic needs more.
template <int Order, class T>
[[gnu::always_inline]] inline Moments<Order, T> combine(const Moments<Order, T>& a, const Moments<Order, T>& b,
                                                        T delta, T r) {
    Moments<Order, T> s;
    const T ra = a.n * r, rb = b.n * r;
    const T t = delta * delta * (a.n * rb);  // delta^2 na nb / n
    s.n = a.n + b.n;
    s.m2 = (a.m2 + b.m2) + t;
    if constexpr (Order >= 3)
        s.m3 = (a.m3 + b.m3) + (t * delta * (ra - rb) + 3.0 * delta * (ra * b.m2 - rb * a.m2));
    if constexpr (Order == 4) {
        const T d2 = delta * delta;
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

template <int Order>
inline Moments<Order, V> pick(Mask m, const Moments<Order, V>& a, const Moments<Order, V>& b) {
    return {pick(m, a.n, b.n), pick(m, a.mean, b.mean), pick(m, a.m2, b.m2), pick(m, a.m3, b.m3),
            pick(m, a.m4, b.m4), 0};
}

// One series: a value is present where it is not NaN, and summed where it is finite.
template <int Order>
struct OneSeries {
    using Summary = Moments<Order>;
    using Lanes = Moments<Order, V>;
    using Reference = Scale;
    using Link = Gap;
    static constexpr std::size_t kInputs = 1;
    const double* x;
    const double* reciprocal;  // [k]: 1 / k

    const double* input(std::size_t) const { return x; }
    bool present(std::size_t i) const { return !std::isnan(x[i]); }
    bool infinite(std::size_t i) const { return std::isinf(x[i]); }

    // The lanes' summaries kept as doubles, field after field (the vectors' alignment in memory is
    // not that of the code built for AVX2).
    static constexpr std::size_t kFields = Order + 1;
    static void put(double* p, const Lanes& s) {
        seg::store(p, s.n);
        seg::store(p + 4, s.mean);
        seg::store(p + 8, s.m2);
        if constexpr (Order >= 3) seg::store(p + 12, s.m3);
        if constexpr (Order == 4) seg::store(p + 16, s.m4);
    }
    static Lanes get(const double* p) {
        Lanes s{seg::load(p), seg::load(p + 4), seg::load(p + 8)};
        if constexpr (Order >= 3) s.m3 = seg::load(p + 12);
        if constexpr (Order == 4) s.m4 = seg::load(p + 16);
        return s;
    }
    bool plain(std::size_t from, std::size_t to) const { return plain_rows(x, from, to); }

    // The running summaries of `count` rows from `first`, forward (dir 1) or backward (dir -1), each
    // written to out[at], at moving by dir; the scale at the end. The running values are locals,
    // which the compiler keeps in registers (a structure's fields it keeps in memory across the
    // loop). Plain: the rows are plain (plain_rows), so the steps need no check.
    template <bool Plain>
    [[gnu::always_inline]] Scale run(std::size_t first, std::ptrdiff_t dir, std::size_t count, Summary* out,
                                     std::ptrdiff_t at) const {
        double n = 0.0, mean = 0.0;
        Sum<double> sum, m2, m3, m4;
        double k = 0.0, factor = 1.0, k_scaled = 0.0, peak = 0.0;
        int e = 0;
        for (std::size_t i = 0; i < count; ++i, at += dir) {
            const double value = x[first + static_cast<std::ptrdiff_t>(i) * dir];
            if (Plain || std::isfinite(value)) {
                if (n == 0.0) {
                    n = 1.0;
                    k = k_scaled = value;
                } else if constexpr (Plain) {
                    step<Order>(n, sum, mean, m2, m3, m4, value - k, reciprocal[static_cast<std::int64_t>(n + 1.0)]);
                } else {
                    double d = value * factor - k_scaled;
                    if (out_of_bounds(std::fabs(d), peak)) [[unlikely]] {
                        const Scale r = renewed(value, k, peak, e);
                        const int shift = e - r.e;
                        sum = sum.scaled(shift);
                        mean = std::ldexp(mean, shift);
                        m2 = m2.scaled(2 * shift);
                        m3 = m3.scaled(3 * shift);
                        m4 = m4.scaled(4 * shift);
                        factor = r.factor;
                        k_scaled = r.k_scaled;
                        peak = r.peak;
                        e = r.e;
                        d = value * factor - k_scaled;
                    }
                    peak = std::max(peak, std::fabs(d));
                    step<Order>(n, sum, mean, m2, m3, m4, d, reciprocal[static_cast<std::int64_t>(n + 1.0)]);
                }
            }
            Summary& o = out[at];
            o.n = n;
            o.mean = mean;
            o.m2 = m2.value();
            if constexpr (Order >= 3) o.m3 = m3.value();
            if constexpr (Order == 4) o.m4 = m4.value();
            o.e = Plain ? 0 : stored_exponent(peak, e);
        }
        return {k, factor, k_scaled, peak, e};
    }

    // A window's summary from its tail's and its head's, in the finest scale that holds both and the
    // gap between their references.
    Summary merged(Summary t, const Scale& tail, Summary h, const Scale& head, const Gap& gap) const {
        if (t.n == 0.0 || h.n == 0.0) {
            Summary s = t.n == 0.0 ? h : t;
            s.e = own_exponent(s.e);
            return s;
        }
        const double r = reciprocal[static_cast<std::int64_t>(t.n + h.n)];
        if (gap.fast && unscaled(t.e) && unscaled(h.e))
            return combine<Order, double>(t, h, (h.mean - t.mean) + gap.d, r);
        const int e = own_exponent(std::max({t.e, h.e, Gap::least_exponent(tail, head)}));
        const Summary a = rescaled(t, t.e - e), b = rescaled(h, h.e - e);
        Summary s = combine<Order, double>(a, b, (b.mean - a.mean) + gap.in(tail, head, e), r);
        s.e = e;
        return s;
    }

    // The lanes' form of run<false> over the interleaved rows from `first` (rows dir apart), into
    // out[0 .. count); false where a lane's deviation would need a scale. k: each lane's reference.
    [[gnu::always_inline]] static bool lanes_run(const double* first, std::ptrdiff_t dir, std::size_t count,
                                                 double* out, V& k) {
        V n{}, mean{}, peak{};
        Sum<V> sum, m2, m3, m4;
        Mask bad{};
        const V one = seg::splat(1.0);
        const std::ptrdiff_t stride = dir * static_cast<std::ptrdiff_t>(seg::kLanes);
        for (std::size_t i = 0; i < count; ++i) {
            const V value = seg::load(first + static_cast<std::ptrdiff_t>(i) * stride);
            const Mask valid = value == value;
            const Mask starts = valid & (n == 0.0);
            const Mask later = valid & ~starts;
            k = pick(starts, value, k);
            const V d = value - k;
            const V a = seg::abs(d);
            bad |= later & out_of_bounds(a, peak);
            peak = pick(later, pick(peak < a, a, peak), peak);
            V n2 = n, mean2 = mean;
            Sum<V> sum2 = sum, m22 = m2, m32 = m3, m42 = m4;
            step<Order>(n2, sum2, mean2, m22, m32, m42, d, one / (n + 1.0));
            n = pick(later, n2, pick(starts, one, n));
            sum = pick(later, sum2, sum);
            mean = pick(later, mean2, mean);
            m2 = pick(later, m22, m2);
            if constexpr (Order >= 3) m3 = pick(later, m32, m3);
            if constexpr (Order == 4) m4 = pick(later, m42, m4);
            put(out + kFields * seg::kLanes * i, Lanes{n, mean, m2.value(), m3.value(), m4.value(), 0});
        }
        return !seg::any(bad);
    }
    // The lanes' form of merged (no scale): false where a gap would need one.
    static bool lane_gap(const V& head_k, const V& tail_k, const V& head_n, const V& tail_n, V& gap) {
        gap = head_k - tail_k;
        return !seg::any((head_n != 0.0) & (tail_n != 0.0) & ~in_bounds(gap));
    }
    static Lanes lanes_merged(const Lanes& t, const Lanes& h, const V& gap) {
        const Lanes s = combine<Order, V>(t, h, (h.mean - t.mean) + gap, seg::splat(1.0) / (t.n + h.n));
        return pick(t.n == 0.0, h, pick(h.n == 0.0, t, s));
    }
};

// ---- two series ----

// The count of some pairs of finite values, the means of their scaled deviations from references, the
// sum of the products of the deviations from the means and, where Squares, the sums of their squares.
// x's deviations are scaled by 2^-ex, y's by 2^-ey (always 1 in the lanes).
template <bool Squares, class T = double>
struct CoMoments {
    T n{}, mx{}, my{}, cxy{}, sxx{}, syy{};
    int ex = 0, ey = 0;
};

// Adds one pair of scaled deviations, as the one-series step does.
template <bool Squares, class T>
[[gnu::always_inline]] inline void step(T& count, Sum<T>& sx, Sum<T>& sy, T& mx, T& my, Sum<T>& cxy, Sum<T>& sxx,
                                        Sum<T>& syy, T dx, T dy, T r) {
    const T n = count + 1.0;
    const T delta_x = dx - mx, delta_y = dy - my;
    sx.add(dx);
    sy.add(dy);
    mx = sx.s * r;
    my = sy.s * r;
    count = n;
    cxy.add(delta_x * (dy - my));
    if constexpr (Squares) {
        sxx.add(delta_x * (dx - mx));
        syy.add(delta_y * (dy - my));
    }
}

template <bool Squares, class T>
[[gnu::always_inline]] inline CoMoments<Squares, T> combine(const CoMoments<Squares, T>& a,
                                                            const CoMoments<Squares, T>& b, T delta_x, T delta_y, T r) {
    CoMoments<Squares, T> s;
    const T t = a.n * (b.n * r);  // na nb / n
    s.n = a.n + b.n;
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

template <bool Squares>
inline CoMoments<Squares, V> pick(Mask m, const CoMoments<Squares, V>& a, const CoMoments<Squares, V>& b) {
    return {pick(m, a.n, b.n),     pick(m, a.mx, b.mx),   pick(m, a.my, b.my), pick(m, a.cxy, b.cxy),
            pick(m, a.sxx, b.sxx), pick(m, a.syy, b.syy), 0,                   0};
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
    using Lanes = CoMoments<Squares, V>;
    using Reference = Scales;
    using Link = Gaps;
    static constexpr std::size_t kInputs = 2;
    const double* x;
    const double* y;
    const double* reciprocal;  // [k]: 1 / k

    const double* input(std::size_t s) const { return s == 0 ? x : y; }

    // As OneSeries::put and get.
    static constexpr std::size_t kFields = Squares ? 6 : 4;
    static void put(double* p, const Lanes& s) {
        seg::store(p, s.n);
        seg::store(p + 4, s.mx);
        seg::store(p + 8, s.my);
        seg::store(p + 12, s.cxy);
        if constexpr (Squares) {
            seg::store(p + 16, s.sxx);
            seg::store(p + 20, s.syy);
        }
    }
    static Lanes get(const double* p) {
        Lanes s{seg::load(p), seg::load(p + 4), seg::load(p + 8), seg::load(p + 12)};
        if constexpr (Squares) {
            s.sxx = seg::load(p + 16);
            s.syy = seg::load(p + 20);
        }
        return s;
    }
    bool present(std::size_t i) const { return !std::isnan(x[i]) && !std::isnan(y[i]); }
    bool infinite(std::size_t i) const { return present(i) && !(std::isfinite(x[i]) && std::isfinite(y[i])); }
    bool plain(std::size_t from, std::size_t to) const { return plain_rows(x, from, to) && plain_rows(y, from, to); }

    // As OneSeries::run.
    template <bool Plain>
    [[gnu::always_inline]] Scales run(std::size_t first, std::ptrdiff_t dir, std::size_t count, Summary* out,
                                      std::ptrdiff_t at) const {
        double n = 0.0, mx = 0.0, my = 0.0;
        Sum<double> sx, sy, cxy, sxx, syy;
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
                    step<Squares>(n, sx, sy, mx, my, cxy, sxx, syy, u - a.k, v - b.k,
                                  reciprocal[static_cast<std::int64_t>(n + 1.0)]);
                } else {
                    double dx = u * a.factor - a.k_scaled, dy = v * b.factor - b.k_scaled;
                    if (out_of_bounds(std::fabs(dx), a.peak) || out_of_bounds(std::fabs(dy), b.peak)) [[unlikely]] {
                        const Scale ra = out_of_bounds(std::fabs(dx), a.peak) ? renewed(u, a.k, a.peak, a.e) : a;
                        const Scale rb = out_of_bounds(std::fabs(dy), b.peak) ? renewed(v, b.k, b.peak, b.e) : b;
                        const int kx = a.e - ra.e, ky = b.e - rb.e;
                        sx = sx.scaled(kx);
                        mx = std::ldexp(mx, kx);
                        sxx = sxx.scaled(2 * kx);
                        sy = sy.scaled(ky);
                        my = std::ldexp(my, ky);
                        syy = syy.scaled(2 * ky);
                        cxy = cxy.scaled(kx + ky);
                        a = ra;
                        b = rb;
                        dx = u * a.factor - a.k_scaled;
                        dy = v * b.factor - b.k_scaled;
                    }
                    a.peak = std::max(a.peak, std::fabs(dx));
                    b.peak = std::max(b.peak, std::fabs(dy));
                    step<Squares>(n, sx, sy, mx, my, cxy, sxx, syy, dx, dy,
                                  reciprocal[static_cast<std::int64_t>(n + 1.0)]);
                }
            }
            Summary& o = out[at];
            o.n = n;
            o.mx = mx;
            o.my = my;
            o.cxy = cxy.value();
            if constexpr (Squares) {
                o.sxx = sxx.value();
                o.syy = syy.value();
            }
            o.ex = Plain ? 0 : stored_exponent(a.peak, a.e);
            o.ey = Plain ? 0 : stored_exponent(b.peak, b.e);
        }
        return {a, b};
    }

    Summary merged(Summary t, const Scales& tail, Summary h, const Scales& head, const Gaps& gap) const {
        if (t.n == 0.0 || h.n == 0.0) {
            Summary s = t.n == 0.0 ? h : t;
            s.ex = own_exponent(s.ex);
            s.ey = own_exponent(s.ey);
            return s;
        }
        const double r = reciprocal[static_cast<std::int64_t>(t.n + h.n)];
        if (gap.x.fast && gap.y.fast && unscaled(t.ex) && unscaled(t.ey) && unscaled(h.ex) && unscaled(h.ey))
            return combine<Squares, double>(t, h, (h.mx - t.mx) + gap.x.d, (h.my - t.my) + gap.y.d, r);
        const int ex = own_exponent(std::max({t.ex, h.ex, Gap::least_exponent(tail.x, head.x)}));
        const int ey = own_exponent(std::max({t.ey, h.ey, Gap::least_exponent(tail.y, head.y)}));
        const Summary a = rescaled(t, t.ex - ex, t.ey - ey), b = rescaled(h, h.ex - ex, h.ey - ey);
        Summary s = combine<Squares, double>(a, b, (b.mx - a.mx) + gap.x.in(tail.x, head.x, ex),
                                             (b.my - a.my) + gap.y.in(tail.y, head.y, ey), r);
        s.ex = ex;
        s.ey = ey;
        return s;
    }

    // The lanes' form of run<false> over the interleaved rows of both series (x in rows[0], y in
    // rows[1]).
    [[gnu::always_inline]] static bool lanes_run(const double* const* first, std::ptrdiff_t dir, std::size_t count,
                                                 double* out, V (&k)[2]) {
        V n{}, mx{}, my{}, peak_x{}, peak_y{};
        Sum<V> sx, sy, cxy, sxx, syy;
        Mask bad{};
        const V one = seg::splat(1.0);
        const std::ptrdiff_t stride = dir * static_cast<std::ptrdiff_t>(seg::kLanes);
        for (std::size_t i = 0; i < count; ++i) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) * stride;
            const V u = seg::load(first[0] + at), v = seg::load(first[1] + at);
            const Mask valid = (u == u) & (v == v);
            const Mask starts = valid & (n == 0.0);
            const Mask later = valid & ~starts;
            k[0] = pick(starts, u, k[0]);
            k[1] = pick(starts, v, k[1]);
            const V dx = u - k[0], dy = v - k[1];
            const V ax = seg::abs(dx), ay = seg::abs(dy);
            bad |= later & (out_of_bounds(ax, peak_x) | out_of_bounds(ay, peak_y));
            peak_x = pick(later, pick(peak_x < ax, ax, peak_x), peak_x);
            peak_y = pick(later, pick(peak_y < ay, ay, peak_y), peak_y);
            V n2 = n, mx2 = mx, my2 = my;
            Sum<V> sx2 = sx, sy2 = sy, cxy2 = cxy, sxx2 = sxx, syy2 = syy;
            step<Squares>(n2, sx2, sy2, mx2, my2, cxy2, sxx2, syy2, dx, dy, one / (n + 1.0));
            n = pick(later, n2, pick(starts, one, n));
            sx = pick(later, sx2, sx);
            sy = pick(later, sy2, sy);
            mx = pick(later, mx2, mx);
            my = pick(later, my2, my);
            cxy = pick(later, cxy2, cxy);
            if constexpr (Squares) {
                sxx = pick(later, sxx2, sxx);
                syy = pick(later, syy2, syy);
            }
            put(out + kFields * seg::kLanes * i, Lanes{n, mx, my, cxy.value(), sxx.value(), syy.value(), 0, 0});
        }
        return !seg::any(bad);
    }
    static bool lane_gap(const V (&head_k)[2], const V (&tail_k)[2], const V& head_n, const V& tail_n, V (&gap)[2]) {
        gap[0] = head_k[0] - tail_k[0];
        gap[1] = head_k[1] - tail_k[1];
        const Mask both = (head_n != 0.0) & (tail_n != 0.0);
        return !seg::any(both & ~(in_bounds(gap[0]) & in_bounds(gap[1])));
    }
    static Lanes lanes_merged(const Lanes& t, const Lanes& h, const V (&gap)[2]) {
        const Lanes s = combine<Squares, V>(t, h, (h.mx - t.mx) + gap[0], (h.my - t.my) + gap[1],
                                            seg::splat(1.0) / (t.n + h.n));
        return pick(t.n == 0.0, h, pick(h.n == 0.0, t, s));
    }
};

// Scratch of the lanes, kept across the groups of a call.
struct LaneScratch {
    std::vector<double> rows[2];  // the interleaved rows of each input
    std::vector<double> heads, tails;  // the lanes' summaries (put and get)
    std::vector<double> values;  // the rows' statistics, interleaved
};

// Four restart periods from r0 (a multiple of the period p from the origin, r0 >= w - 1) side by
// side, into out[r0 .. r0 + 4 p): every lane with the operations of the row-by-row loop over its
// period, so the same bits. False, nothing written, where a lane meets an infinity or a deviation or
// gap that needs a scale.
template <class Series, class Finish>
bool four_periods(const Series& series, std::size_t r0, std::size_t p, std::size_t w, std::uint64_t need,
                  const Finish& finish, LaneScratch& z, double* out) {
    using Lanes = typename Series::Lanes;
    constexpr std::size_t L = seg::kLanes;
    const std::size_t span = p + w - 1;  // each period's rows and the w - 1 before them
    const double* first[2];
    for (std::size_t s = 0; s < Series::kInputs; ++s) {
        z.rows[s].resize(L * span);
        seg::interleave(series.input(s) + (r0 - (w - 1)), p, span, z.rows[s].data());
        if (!no_infinity(z.rows[s].data(), span)) return false;
        first[s] = z.rows[s].data() + L * (w - 1);  // row 0 of each period
    }
    constexpr std::size_t F = Series::kFields * L;  // doubles a summary of the lanes takes
    z.heads.resize(F * w);
    z.tails.resize(F * w);
    z.values.resize(L * p);
    const V need_d = seg::splat(static_cast<double>(need));
    for (std::size_t o = 0; o < p; o += w) {
        const std::size_t len = std::min(w, p - o);
        // The block's heads forward from its first row, its tails back from the row before it.
        V kh[Series::kInputs]{}, kt[Series::kInputs]{};
        const auto run = [&](std::ptrdiff_t from, std::ptrdiff_t dir, std::size_t count, double* to, auto& k) {
            if constexpr (Series::kInputs == 1) {
                return Series::lanes_run(first[0] + from * static_cast<std::ptrdiff_t>(L), dir, count, to, k[0]);
            } else {
                const double* at[2] = {first[0] + from * static_cast<std::ptrdiff_t>(L),
                                       first[1] + from * static_cast<std::ptrdiff_t>(L)};
                return Series::lanes_run(at, dir, count, to, k);
            }
        };
        if (!run(static_cast<std::ptrdiff_t>(o), 1, len, z.heads.data(), kh)) return false;
        if (w > 1 && !run(static_cast<std::ptrdiff_t>(o) - 1, -1, w - 1, z.tails.data(), kt)) return false;
        const V tail_n = w > 1 ? seg::load(z.tails.data() + F * (w - 2)) : V{};
        const V head_n = seg::load(z.heads.data() + F * (len - 1));
        V gap[Series::kInputs]{};
        if constexpr (Series::kInputs == 1) {
            if (!Series::lane_gap(kh[0], kt[0], head_n, tail_n, gap[0])) return false;
        } else {
            if (!Series::lane_gap(kh, kt, head_n, tail_n, gap)) return false;
        }
        for (std::size_t i = 0; i < len; ++i) {
            // Row i of the block: its head, and the tail of the w - 1 - i rows before the block.
            Lanes s = Series::get(z.heads.data() + F * i);
            if (i + 1 < w) {
                const Lanes t = Series::get(z.tails.data() + F * (w - 2 - i));
                if constexpr (Series::kInputs == 1) s = Series::lanes_merged(t, s, gap[0]);
                else s = Series::lanes_merged(t, s, gap);
            }
            const V value = pick(s.n < need_d, seg::splat(kNaN), finish(s));
            seg::store(z.values.data() + L * (o + i), value);
        }
    }
    seg::deinterleave(z.values.data(), p, out + r0, p);
    return true;
}

// Periods shorter than this leave too few rows to pay for their interleaving.
constexpr std::size_t kLeastLanePeriod = 8;

// Every row's statistic over its window of w rows of the series, finish(summary) giving it from the
// summary of the window's finite values where the window holds at least `need` present values and no
// infinity (NaN elsewhere). A block's heads and its tails (backward from the row before it) are two
// runs of steps; the rows are then finished from them, with no chain between one row and the next.
// Blocks whose windows hold only plain rows (plain_rows) take the steps without their checks, the
// same operations on the same values; four periods at a time go side by side in lanes where they can.
template <class Series, class Finish>
std::vector<double> window_moments(const Series& series, std::size_t n, std::uint64_t w, std::uint64_t need,
                                   std::uint64_t origin, const Finish& finish) {
    using Summary = typename Series::Summary;
    using Reference = typename Series::Reference;
    std::vector<double> out(n);
    const kernels::running::Blocks blocks(static_cast<std::size_t>(w), origin);
    const std::size_t room = window_room(n, w);
    std::vector<Summary> heads(room), tails(room);
    LaneScratch scratch;
    const std::size_t p = blocks.period();
    const bool lanes = w <= n && p >= kLeastLanePeriod && p <= n / seg::kLanes;
    const Summary none;
    std::uint64_t infinities = 0, present = 0;  // in the window of the row before
    for (std::size_t b = 0, len = 0; b < n; b += len) {
        if (lanes && b >= w - 1 && blocks.run_start(b) == b && n - b >= seg::kLanes * p &&
            four_periods(series, b, p, static_cast<std::size_t>(w), need, finish, scratch, out.data())) {
            len = seg::kLanes * p;
            // The last window is whole and holds no infinity.
            present = 0;
            for (std::size_t t = b + len - static_cast<std::size_t>(w); t < b + len; ++t)
                present += series.present(t) ? 1 : 0;
            infinities = 0;
            continue;
        }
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
                const Summary& before = s < b ? tails[s - base] : none;
                out[t] = t + 1 - s < need ? kNaN : finish(series.merged(before, tail, heads[t - b], head, link));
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
            const std::size_t s = window_start(t, w);
            const Summary& before = s < b ? tails[s - base] : none;
            if (present < need || infinities != 0) {
                out[t] = kNaN;
                continue;
            }
            const Summary window = series.merged(before, tail, heads[t - b], head, link);
            if constexpr (requires { finish.needs_exact(window); }) {
                if (finish.needs_exact(window)) [[unlikely]] {
                    out[t] = finish.exact(series, s, t + 1, window);
                    continue;
                }
            }
            out[t] = finish(window);
        }
    }
    return out;
}

// ---- exact sums ----
//
// Where a window's covariance may lie beyond the largest double, the roundings of its deviations (a
// rounding of values near the largest doubles is far larger than the covariance left when their
// products cancel) could give it either sign or none: such a window is summed exactly instead, its
// values as integers times a power of two, in integers of any size; so is the sum of the cubes of a
// window's deviations, where whether it lies beyond the largest double decides its skewness.

using Limbs = std::vector<std::uint64_t>;  // a magnitude, least significant limb first

// a += v times 2^shift.
void add_shifted(Limbs& a, unsigned __int128 v, std::size_t shift) {
    const std::size_t at = shift / 64;
    const unsigned r = shift % 64;
    if (a.size() < at + 4) a.resize(at + 4, 0);
    const unsigned __int128 low = v << r;
    const std::uint64_t parts[3] = {static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(low >> 64),
                                    r == 0 ? 0 : static_cast<std::uint64_t>(v >> (128 - r))};
    unsigned __int128 carry = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        const unsigned __int128 sum = static_cast<unsigned __int128>(a[at + k]) + parts[k] + carry;
        a[at + k] = static_cast<std::uint64_t>(sum);
        carry = sum >> 64;
    }
    for (std::size_t k = at + 3; carry != 0; ++k) {
        if (k == a.size()) a.push_back(0);
        const unsigned __int128 sum = static_cast<unsigned __int128>(a[k]) + carry;
        a[k] = static_cast<std::uint64_t>(sum);
        carry = sum >> 64;
    }
}

void trim(Limbs& a) {
    while (!a.empty() && a.back() == 0) a.pop_back();
}

int compare(Limbs a, Limbs b) {
    trim(a);
    trim(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t k = a.size(); k-- > 0;)
        if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
    return 0;
}

// a - b, where a >= b.
Limbs minus(const Limbs& a, const Limbs& b) {
    Limbs out(a.size(), 0);
    std::uint64_t borrow = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const std::uint64_t bk = k < b.size() ? b[k] : 0;
        const unsigned __int128 d = static_cast<unsigned __int128>(a[k]) - bk - borrow;
        out[k] = static_cast<std::uint64_t>(d);
        borrow = static_cast<std::uint64_t>(d >> 64) != 0 ? 1 : 0;
    }
    return out;
}

Limbs times(const Limbs& a, const Limbs& b) {
    Limbs out(a.size() + b.size() + 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned __int128 carry = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const unsigned __int128 t = static_cast<unsigned __int128>(a[i]) * b[j] + out[i + j] + carry;
            out[i + j] = static_cast<std::uint64_t>(t);
            carry = t >> 64;
        }
        for (std::size_t k = i + b.size(); carry != 0; ++k) {
            const unsigned __int128 t = static_cast<unsigned __int128>(out[k]) + carry;
            out[k] = static_cast<std::uint64_t>(t);
            carry = t >> 64;
        }
    }
    return out;
}

// A signed integer: a positive and a negative part, reduced to a sign and a magnitude.
struct Exact {
    Limbs up, down;
    void add(unsigned __int128 v, std::size_t shift, bool negative) { add_shifted(negative ? down : up, v, shift); }
    // The sign (-1, 0, 1) and the magnitude.
    std::pair<int, Limbs> value() const {
        const int c = compare(up, down);
        if (c == 0) return {0, {}};
        return c > 0 ? std::pair{1, minus(up, down)} : std::pair{-1, minus(down, up)};
    }
};

// a as m times 2^e with m < 2^53 a whole number (0 for 0), and its sign.
struct Parts {
    std::uint64_t m;
    int e;
    bool negative;
};
Parts parts_of(double a) {
    int e = 0;
    const double f = std::frexp(std::fabs(a), &e);
    return {static_cast<std::uint64_t>(std::ldexp(f, 53)), e - 53, a < 0.0};
}

// The magnitude as a double times 2^e (rounded: its top two limbs).
double approximate(Limbs a, int& e) {
    trim(a);
    if (a.empty()) {
        e = 0;
        return 0.0;
    }
    const std::size_t k = a.size();
    double v = static_cast<double>(a[k - 1]);
    if (k >= 2) v = v + std::ldexp(static_cast<double>(a[k - 2]), -64);
    e = static_cast<int>(64 * (k - 1));
    return v;
}

// The covariance of the pairs of rows [from, to) where both values are present (finite), exactly:
// n Sxy = n sum(xy) - sum(x) sum(y), over n (n - ddof), rounded (twice).
double exact_covariance(const double* x, const double* y, std::size_t from, std::size_t to, std::uint64_t ddof) {
    std::vector<Parts> px, py;
    int bx = std::numeric_limits<int>::max(), by = std::numeric_limits<int>::max();
    for (std::size_t i = from; i < to; ++i) {
        if (std::isnan(x[i]) || std::isnan(y[i])) continue;
        px.push_back(parts_of(x[i]));
        py.push_back(parts_of(y[i]));
        if (px.back().m != 0) bx = std::min(bx, px.back().e);
        if (py.back().m != 0) by = std::min(by, py.back().e);
    }
    const std::uint64_t n = px.size();
    if (ddof >= n) return kNaN;
    // A series of zeros has no covariance.
    if (bx == std::numeric_limits<int>::max() || by == std::numeric_limits<int>::max()) return 0.0;
    Exact sx, sy, sxy;
    for (std::size_t i = 0; i < n; ++i) {
        const Parts a = px[i], b = py[i];
        if (a.m != 0) sx.add(a.m, static_cast<std::size_t>(a.e - bx), a.negative);
        if (b.m != 0) sy.add(b.m, static_cast<std::size_t>(b.e - by), b.negative);
        if (a.m != 0 && b.m != 0)
            sxy.add(static_cast<unsigned __int128>(a.m) * b.m, static_cast<std::size_t>(a.e - bx + b.e - by),
                    a.negative != b.negative);
    }
    const auto [sign_xy, xy] = sxy.value();
    const auto [sign_x, xs] = sx.value();
    const auto [sign_y, ys] = sy.value();
    Exact total;  // n sum(xy) - sum(x) sum(y), in units of 2^(bx + by)
    const Limbs n_xy = times(xy, Limbs{n});
    const Limbs x_y = times(xs, ys);
    for (std::size_t k = 0; k < n_xy.size(); ++k) total.add(n_xy[k], 64 * k, sign_xy < 0);
    for (std::size_t k = 0; k < x_y.size(); ++k) total.add(x_y[k], 64 * k, sign_x * sign_y > 0);
    const auto [sign, magnitude] = total.value();
    if (sign == 0) return 0.0;
    int e = 0;
    const double m = approximate(magnitude, e) / (static_cast<double>(n) * static_cast<double>(n - ddof));
    return std::ldexp(sign < 0 ? -m : m, e + bx + by);
}

// Whether the exact sum of the cubed deviations from the mean of the present rows [from, to) lies
// beyond the largest double: n^2 sum((x - mean)^3) = n^2 sum(x^3) - 3 n sum(x^2) sum(x) + 2 sum(x)^3.
bool exact_cubes_beyond(const double* x, std::size_t from, std::size_t to) {
    std::vector<Parts> p;
    int b = std::numeric_limits<int>::max();
    for (std::size_t i = from; i < to; ++i) {
        if (std::isnan(x[i])) continue;
        p.push_back(parts_of(x[i]));
        if (p.back().m != 0) b = std::min(b, p.back().e);
    }
    const std::uint64_t n = p.size();
    if (b == std::numeric_limits<int>::max()) return false;
    Exact s1, s2, s3;
    for (const Parts& a : p) {
        if (a.m == 0) continue;
        const std::size_t at = static_cast<std::size_t>(a.e - b);
        const Limbs m{a.m};
        s1.add(a.m, at, a.negative);
        s2.add(static_cast<unsigned __int128>(a.m) * a.m, 2 * at, false);
        const Limbs cube = times(times(m, m), m);
        for (std::size_t k = 0; k < cube.size(); ++k) s3.add(cube[k], 3 * at + 64 * k, a.negative);
    }
    const auto [sign1, m1] = s1.value();
    const Limbs m2 = s2.value().second;  // a sum of squares
    const auto [sign3, m3] = s3.value();
    Exact total;  // in units of 2^(3 b)
    const auto add = [&total](const Limbs& v, bool negative) {
        for (std::size_t k = 0; k < v.size(); ++k) total.add(v[k], 64 * k, negative);
    };
    add(times(times(m3, Limbs{n}), Limbs{n}), sign3 < 0);
    add(times(times(times(m2, m1), Limbs{n}), Limbs{3}), sign1 > 0);
    add(times(times(times(m1, m1), m1), Limbs{2}), sign1 < 0);
    const auto [sign, magnitude] = total.value();
    if (sign == 0) return false;
    int e = 0;
    const double m = approximate(magnitude, e) / (static_cast<double>(n) * static_cast<double>(n));
    return std::isinf(std::ldexp(m, e + 3 * b));
}

// The exponent sum of a covariance's scales beyond which its value may reach the largest double: its
// scaled deviations stay below 2^129, their products below 2^258, a sum of at most 2^62 of them below
// 2^320. The same for the cubes of one series' deviations: 3 e + 3 * 129 + 62 below 1023.
constexpr int kExactExponent = 1023 - 320;
constexpr int kCubesExponent = (1023 - 3 * 129 - 62) / 3;

// 1 / k for k up to the most values a window of w rows over n rows holds: the summaries' divisions
// by their counts, made once (the same bits as the lanes' divisions).
std::vector<double> reciprocals(std::size_t n, std::uint64_t w) {
    std::vector<double> r(window_room(n, w) + 1, kNaN);
    for (std::size_t k = 1; k < r.size(); ++k) r[k] = 1.0 / static_cast<double>(k);
    return r;
}

// Whether a sum of the p-th powers of deviations, scaled by 2^-p e, lies beyond the largest double:
// skewness, kurtosis and correlation are then NaN.
inline bool beyond(double sum, int p, int e) { return e > 0 && std::isinf(std::ldexp(std::fabs(sum), p * e)); }

enum class Spread : std::uint8_t { Var, Std, Sem };

// The statistics from a window's summary, for one row and for four (whose scale is 1). The values are
// formed before the rows without one are told apart, as the lanes must.

// The variance family: the sum of squares over count - ddof, scaled back.
struct SpreadOf {
    std::uint64_t ddof;
    Spread kind;
    template <class T>
    T operator()(const Moments<2, T>& s) const {
        const T var = s.m2 / (s.n - static_cast<double>(ddof));
        const T value = kind == Spread::Var ? var : kind == Spread::Std ? root(var) : root(var / s.n);
        if constexpr (kLanes<T>) {
            return pick(s.n > static_cast<double>(ddof), value, seg::splat(kNaN));
        } else {
            if (ddof >= static_cast<std::uint64_t>(s.n)) return kNaN;
            return scaled(value, kind == Spread::Var ? 2 * s.e : s.e);
        }
    }
};

struct SkewOf {
    double flat;  // of a window of equal values
    template <class T>
    T operator()(const Moments<3, T>& s, bool cubes_beyond = false) const {
        const T c = s.n;
        const T q = s.m2 / c;
        const T value = ((root((c - 1.0) * c) / (c - 2.0)) * (s.m3 / c)) / (q * root(q));
        if constexpr (kLanes<T>) {
            return pick(c < 3.0, seg::splat(kNaN), pick(s.m2 == 0.0, seg::splat(flat), value));
        } else {
            if (c < 3.0) return kNaN;
            if (s.m2 == 0.0) return flat;
            if (beyond(s.m2, 2, s.e) || cubes_beyond) return kNaN;
            return value;
        }
    }
    // Where the cubes' sum may lie near the largest double, its roundings decide nothing: whether it
    // lies beyond is taken from the exact sum.
    bool needs_exact(const Moments<3>& s) const { return s.e > kCubesExponent; }
    double exact(const OneSeries<3>& series, std::size_t from, std::size_t to, const Moments<3>& s) const {
        return (*this)(s, exact_cubes_beyond(series.x, from, to));
    }
};

struct KurtOf {
    double flat;
    template <class T>
    T operator()(const Moments<4, T>& s) const {
        const T c = s.n;
        const T q = s.m2 / c;
        const T a = ((c + 1.0) * (s.m4 / c)) / (q * q);
        const T b = a + (-3.0) * (c - 1.0);
        const T value = ((c - 1.0) * b) / ((c - 2.0) * (c - 3.0));
        if constexpr (kLanes<T>) {
            return pick(c < 4.0, seg::splat(kNaN), pick(s.m2 == 0.0, seg::splat(flat), value));
        } else {
            if (c < 4.0) return kNaN;
            if (s.m2 == 0.0) return flat;
            if (beyond(s.m2, 2, s.e) || beyond(s.m4, 4, s.e)) return kNaN;
            return value;
        }
    }
};


struct CovOf {
    std::uint64_t ddof;
    template <class T>
    T operator()(const CoMoments<false, T>& s) const {
        const T value = s.cxy / (s.n - static_cast<double>(ddof));
        if constexpr (kLanes<T>) {
            return pick(s.n > static_cast<double>(ddof), value, seg::splat(kNaN));
        } else {
            if (ddof >= static_cast<std::uint64_t>(s.n)) return kNaN;
            return scaled(value, s.ex + s.ey);
        }
    }
    bool needs_exact(const CoMoments<false>& s) const { return s.ex + s.ey > kExactExponent; }
    double exact(const TwoSeries<false>& series, std::size_t from, std::size_t to, const CoMoments<false>&) const {
        return exact_covariance(series.x, series.y, from, to, ddof);
    }
};

struct CorrOf {
    template <class T>
    T operator()(const CoMoments<true, T>& s) const {
        const T r = s.cxy / (root(s.sxx) * root(s.syy));
        const T value = pick(r < -1.0, -1.0 + T{}, pick(r > 1.0, 1.0 + T{}, r));  // held within [-1, 1]
        // A series of equal values has no correlation.
        if constexpr (kLanes<T>) {
            return pick((s.n < 2.0) | (s.sxx == 0.0) | (s.syy == 0.0), seg::splat(kNaN), value);
        } else {
            if (s.n < 2.0 || s.sxx == 0.0 || s.syy == 0.0) return kNaN;
            if (beyond(s.sxx, 2, s.ex) || beyond(s.syy, 2, s.ey)) return kNaN;
            return value;
        }
    }
};

// The kernels, built for processors with AVX2 and for the baseline (SARNEL_LANES_LOOP).
SARNEL_LANES_LOOP std::vector<double> spread_rows(std::span<const double> x, std::uint64_t w, std::uint64_t need,
                                                  std::uint64_t origin, SpreadOf finish) {
    const std::vector<double> r = reciprocals(x.size(), w);
    return window_moments(OneSeries<2>{x.data(), r.data()}, x.size(), w, need, origin, finish);
}
SARNEL_LANES_LOOP std::vector<double> skew_rows(std::span<const double> x, std::uint64_t w, std::uint64_t need,
                                                std::uint64_t origin, SkewOf finish) {
    const std::vector<double> r = reciprocals(x.size(), w);
    return window_moments(OneSeries<3>{x.data(), r.data()}, x.size(), w, need, origin, finish);
}
SARNEL_LANES_LOOP std::vector<double> kurt_rows(std::span<const double> x, std::uint64_t w, std::uint64_t need,
                                                std::uint64_t origin, KurtOf finish) {
    const std::vector<double> r = reciprocals(x.size(), w);
    return window_moments(OneSeries<4>{x.data(), r.data()}, x.size(), w, need, origin, finish);
}
SARNEL_LANES_LOOP std::vector<double> cov_rows(std::span<const double> x, std::span<const double> y, std::size_t n,
                                               std::uint64_t w, std::uint64_t need, std::uint64_t origin,
                                               CovOf finish) {
    const std::vector<double> r = reciprocals(n, w);
    return window_moments(TwoSeries<false>{x.data(), y.data(), r.data()}, n, w, need, origin, finish);
}
SARNEL_LANES_LOOP std::vector<double> corr_rows(std::span<const double> x, std::span<const double> y, std::size_t n,
                                                std::uint64_t w, std::uint64_t need, std::uint64_t origin,
                                                CorrOf finish) {
    const std::vector<double> r = reciprocals(n, w);
    return window_moments(TwoSeries<true>{x.data(), y.data(), r.data()}, n, w, need, origin, finish);
}

}  // namespace

// A window of no rows (callers never pass one) has no values.
std::vector<double> rolling_var(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::uint64_t ddof,
                                std::uint64_t origin) {
    if (w == 0) return nan_vector(x.size());
    return spread_rows(x, w, least_count(m), origin, {ddof, Spread::Var});
}

std::vector<double> rolling_std(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::uint64_t ddof,
                                std::uint64_t origin) {
    if (w == 0) return nan_vector(x.size());
    return spread_rows(x, w, least_count(m), origin, {ddof, Spread::Std});
}

std::vector<double> rolling_sem(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::uint64_t ddof,
                                std::uint64_t origin) {
    if (w == 0) return nan_vector(x.size());
    return spread_rows(x, w, least_count(m), origin, {ddof, Spread::Sem});
}

std::vector<double> rolling_skew(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::uint64_t origin,
                                 double flat) {
    if (w == 0) return nan_vector(x.size());
    return skew_rows(x, w, least_count(m), origin, {flat});
}

std::vector<double> rolling_kurt(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::uint64_t origin,
                                 double flat) {
    if (w == 0) return nan_vector(x.size());
    return kurt_rows(x, w, least_count(m), origin, {flat});
}

std::vector<double> rolling_cov(std::span<const double> x, std::span<const double> y, std::uint64_t w,
                                std::uint64_t m, std::uint64_t ddof, std::uint64_t origin) {
    const std::size_t n = std::min(x.size(), y.size());
    if (w == 0) return nan_vector(n);
    return cov_rows(x, y, n, w, least_count(m), origin, {ddof});
}

std::vector<double> rolling_corr(std::span<const double> x, std::span<const double> y, std::uint64_t w,
                                 std::uint64_t m, std::uint64_t origin) {
    const std::size_t n = std::min(x.size(), y.size());
    if (w == 0) return nan_vector(n);
    return corr_rows(x, y, n, w, least_count(m), origin, {});
}

}  // namespace sarnel::window
