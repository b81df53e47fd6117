// Expanding moments in one pass. A row's statistic is the windowed kernels' own finishing applied to
// the central sums of its values (the sums of the squares, cubes and fourth powers of the deviations
// from the mean, and the co-products of two sequences' deviations), each rounded correctly from the
// values: the sums of the powers of the values' deviations from a reference point (exact as pairs of
// doubles) are added up in double-double arithmetic and then centred on the mean. A running mean
// (Welford's updates) rounds at every row, and near 2^53, or far from zero against the spread, those
// roundings show in the moments; these sums do not drift, and cost O(1) a row.
//
// Rows go a block at a time. At the start of a block the reference point moves to the mean so far
// (the sums follow exactly), so that centring them is a small correction: it is made in plain
// arithmetic with a bound on its error, and a row whose rounding the bound cannot settle is centred
// in double-double arithmetic instead. The deviations and their powers are formed four values to a
// vector, the running sums are noted row by row, and the noted rows are finished four to a vector.
//
// The rules every form of these statistics follows: too few values give NaN, and so does an infinity
// among them; values that are all equal have no spread (variance 0, skewness and kurtosis 0.0,
// covariance 0, no correlation); otherwise the statistic of the exact moments, an infinity of the
// exact value's sign where that lies beyond the doubles, and NaN for a ratio (skewness, kurtosis,
// correlation) whose moments do. The moments are kept scaled by a power of two where the values'
// deviations are huge or tiny, and the statistics formed from the scaled moments.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "compute/divisor.h"
#include "compute/exact_moments.h"
#include "compute/moment_sums.h"
#include "compute/segment_lanes.h"
#include "compute/simd.h"
#include "compute/state.h"
#include "compute/window.h"
#include "compute/window_common.h"
#include "core/util/cpu.h"

namespace sarnel::window {

using detail::least_count;
using detail::present;
using simd::F64x4;

namespace {

using Mask4 = std::int64_t __attribute__((vector_size(32)));
using F64x8 = double __attribute__((vector_size(64)));

// ---- double-double arithmetic: an unevaluated sum hi + lo of two doubles, about 106 bits ----
// Written once over `double` and vectors: every lane performs the scalar operations in the same
// order, so a row gives the same bits in lanes or alone.

template <class T>
struct Dd {
    T hi;
    T lo;
};

// a + b exactly, as the rounded sum and its error.
template <class T>
inline Dd<T> two_sum(T a, T b) {
    const T s = a + b;
    const T bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// The same when |a| >= |b| (or a is 0).
template <class T>
inline Dd<T> fast_two_sum(T a, T b) {
    const T s = a + b;
    return {s, b - (s - a)};
}

// a * b exactly, as the rounded product and its error: Dekker's product over Veltkamp's halves of 26
// bits, without a fused multiply-add (the same bits on every processor). The operands stay below
// 2^996 in magnitude: the sums are scaled to keep them there.
template <class T>
inline Dd<T> halves(T a) {
    const T t = a * 134217729.0;  // 2^27 + 1
    const T hi = t - (t - a);
    return {hi, a - hi};
}
// Fused: in code built for the fused multiply-add, four lanes' error is one such operation (the same
// exact value, so the same bits).
template <bool Fused = false, class T>
inline Dd<T> two_prod(T a, T b) {
    const T p = a * b;
    if constexpr (Fused && !std::is_same_v<T, double>) {
        return {p, kernels::divisor_detail::fma(a, b, -p)};
    } else {
        const Dd<T> x = halves(a), y = halves(b);
        return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
    }
}

template <class T>
inline T splat(double k) {
    if constexpr (std::is_same_v<T, double>)
        return k;
    else
        return T{} + k;
}

template <class T>
inline Dd<T> neg(Dd<T> a) {
    return {-a.hi, -a.lo};
}

template <class T>
inline Dd<T> add(Dd<T> a, Dd<T> b) {
    Dd<T> s = two_sum(a.hi, b.hi);
    const Dd<T> t = two_sum(a.lo, b.lo);
    s = fast_two_sum(s.hi, s.lo + t.hi);
    return fast_two_sum(s.hi, s.lo + t.lo);
}

template <bool Fused = false, class T>
inline Dd<T> mul(Dd<T> a, Dd<T> b) {
    const Dd<T> p = two_prod<Fused>(a.hi, b.hi);
    return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// a times k, a whole number below 2^53.
template <bool Fused = false, class T>
inline Dd<T> times(Dd<T> a, double k) {
    const Dd<T> p = two_prod<Fused>(a.hi, splat<T>(k));
    return fast_two_sum(p.hi, p.lo + a.lo * k);
}
template <class T>
inline Dd<T> scaled(Dd<T> a, double power_of_two) {
    return {a.hi * power_of_two, a.lo * power_of_two};
}

// a / n, n > 0, with `inv` near 1 / n: the remainder of the first quotient is exact, so the quotient
// needs no division of its own.
template <bool Fused = false, class T>
inline Dd<T> div(Dd<T> a, T n, T inv) {
    const T q = a.hi * inv;
    const Dd<T> p = two_prod<Fused>(q, n);
    return fast_two_sum(q, (((a.hi - p.hi) - p.lo) + a.lo) * inv);
}

// The square of a deviation u (exact as a pair), to double-double precision.
template <class T>
inline Dd<T> square(Dd<T> u) {
    Dd<T> p = two_prod(u.hi, u.hi);
    p.lo = p.lo + 2.0 * (u.hi * u.lo);
    return p;
}

// square and mul over four lanes, their exact product one fused multiply-add where the code is built
// for it (Fused), else Dekker's: the same value, both being exact, so the same bits either way.
template <bool Fused>
inline Dd<F64x4> exact_product(F64x4 a, F64x4 b) {
    return two_prod<Fused>(a, b);
}

// The square of a double-double value, to double-double precision.
template <bool Fused>
inline Dd<F64x4> exact_square(Dd<F64x4> u) {
    Dd<F64x4> p = exact_product<Fused>(u.hi, u.hi);
    p.lo = p.lo + 2.0 * (u.hi * u.lo);
    return p;
}

template <bool Fused>
inline Dd<F64x4> dd_product(Dd<F64x4> a, Dd<F64x4> b) {
    const Dd<F64x4> p = exact_product<Fused>(a.hi, b.hi);
    return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// A running sum of double-double terms: each addition's error joins the low part, which is folded
// into the high part once a block, so that a row's chain of additions is one addition long.
struct Accumulator {
    double hi = 0.0;
    double lo = 0.0;

    void add(Dd<double> t) {
        const Dd<double> s = two_sum(hi, t.hi);
        hi = s.hi;
        lo = lo + (s.lo + t.lo);
    }
    void renormalize() {
        const Dd<double> s = fast_two_sum(hi, lo);
        hi = s.hi;
        lo = s.lo;
    }
    void scale(int exponent) {
        hi = std::ldexp(hi, exponent);
        lo = std::ldexp(lo, exponent);
    }
    Dd<double> value() const { return {hi, lo}; }
    void set(Dd<double> v) {
        hi = v.hi;
        lo = v.lo;
    }
};

// One sequence's present values as the sums take them: less the reference point (first the first
// value, then the mean as the blocks go), times a power of two that keeps the deviations and their
// fourth powers clear of overflow and underflow. The scale moves only when the largest deviation so
// far leaves [2^-200, 2^200] times it: a few thousand times at most in any sequence, and usually never
// (the exponent stays 0).
class Deviations {
public:
    void start(double v) {
        origin_ = v;
        scaled_origin_ = v;
    }
    // v less the origin, scaled, exactly. When the scale moves, `rescale` is called first with the
    // change of exponent (sums of k-th powers are then multiplied by 2^(-k * change)).
    template <class Rescale>
    Dd<double> take(double v, Rescale&& rescale) {
        const double d = std::fabs(v - origin_);
        if (d > range_) {
            range_ = d;
            if (!fits(range_)) {
                // A deviation that overflows is below 2^1025; subnormal ones are taken at 2^-1000.
                const int e = std::isfinite(range_) ? std::ilogb(range_) + 1 : 1025;
                const int next = std::clamp(e, -1000, 1025);
                rescale(next - exponent_);
                exponent_ = next;
                factor_ = std::ldexp(1.0, -next);
                scaled_origin_ = origin_ * factor_;
            }
        }
        return two_sum(v * factor_, -scaled_origin_);
    }
    // Whether deviations up to `largest` (finite, not NaN) keep the scale; if so, they widen the
    // range. For a block of values formed in lanes.
    bool widen(double largest) {
        const double range = std::max(range_, largest);
        if (!fits(range)) return false;
        range_ = range;
        return true;
    }
    // The reference point moved, without a scale (the sums follow it themselves).
    void move_to(double origin) {
        origin_ = origin;
        scaled_origin_ = origin;
    }
    double origin() const { return origin_; }
    int exponent() const { return exponent_; }
    // The largest |deviation| taken so far, scaled.
    double largest() const { return range_ * factor_; }

private:
    bool fits(double range) const {
        const double r = range * factor_;
        return r <= 0x1p200 && (r >= 0x1p-200 || range == 0.0);
    }

    double origin_ = 0.0;
    double scaled_origin_ = 0.0;
    double factor_ = 1.0;
    double range_ = 0.0;
    int exponent_ = 0;
};

// What the moments read of one sequence besides its sums: the count of its present values, and
// whether one of them is infinite (the moments have no value from there on: infinity less itself).
struct Plain {
    std::uint64_t count = 0;
    bool infinite = false;

    void take(double v) {
        ++count;
        infinite = infinite || !std::isfinite(v);
    }
};

// Whether a moment kept scaled by 2^-exponent lies beyond the doubles in its own units (it would round
// to an infinity).
inline bool beyond_doubles(double scaled, int exponent) {
    return exponent != 0 && !std::isfinite(std::ldexp(scaled, exponent));
}
// A statistic formed from scaled moments, in its own units.
inline double unscaled(double v, int exponent) { return exponent == 0 ? v : std::ldexp(v, exponent); }

// How far a running sum's double-double value can be from the exact sum of its terms: below
// 2^-97 n W, with n the rows so far and W the `wear`, the largest magnitude among its values, its
// terms and the terms of its moves to new reference points. (Each addition's rounding is kept but for
// the low part's own, below 2^-99 of the sum a row while that part gathers 64 rows; each term is
// within 2^-103 of itself; a move rounds within 2^-100 of its terms.)
constexpr double kWearPerRow = 0x1p-97;

// ---- lanes ----

// Rows finished side by side: four, one vector (GCC takes the comparisons of wider vectors lane by
// lane).
using Rows = F64x4;
constexpr std::size_t kRows = 4;

inline double no_less_than_zero(double m) { return m < 0.0 ? 0.0 : m; }
// Lane-wise a where the mask is set, else b, as bit operations (a select over wide vectors is
// otherwise taken lane by lane).
template <class V, class M>
inline V where(M mask, V a, V b) {
    return (V)((mask & (M)a) | (~mask & (M)b));
}
template <class V>
inline V no_less_than_zero(V m) {
    return where(m < 0.0, V{}, m);
}
inline Rows magnitude(Rows v) { return (Rows)((Mask4)v & (Mask4{} + INT64_MAX)); }
inline double magnitude(double v) { return std::fabs(v); }
inline simd::F64x2 magnitude(simd::F64x2 v) { return simd::abs(v); }
// Half an ulp of s, for |s| >= 2^-960: the power of two 53 binades below its own.
inline Rows half_ulp(Rows s) {
    return (Rows)(((Mask4)s & (Mask4{} + 0x7FF0'0000'0000'0000)) - (Mask4{} + (std::int64_t{53} << 52)));
}
// Lanes where s.hi + s.lo + (anything below `bound`) rounds to s.hi. Below a power of two (toward
// zero) the doubles are twice as close. Without a bound, a value held whole in s.hi is its own.
inline Mask4 settled(Dd<Rows> s, Rows bound) {
    const Rows half = half_ulp(s.hi);
    const Mask4 power_of_two = ((Mask4)s.hi & (Mask4{} + 0x000F'FFFF'FFFF'FFFF)) == 0;
    const Mask4 toward_zero = ((Mask4)s.hi ^ (Mask4)s.lo) < 0;
    const Rows room = where(power_of_two & toward_zero, 0.5 * half, half);
    return ((magnitude(s.hi) >= 0x1p-960) & (magnitude(s.lo) + bound < room)) | ((bound == 0.0) & (s.lo == 0.0));
}
inline bool all(Mask4 m) { return (m[0] & m[1] & m[2] & m[3]) != 0; }
// Lanes whose value the bound leaves within 2^-40 of itself (a few thousand units in its last place
// at worst, in practice its own rounding), or exact.
inline Mask4 resolved(Dd<Rows> s, Rows bound) {
    return (bound < 0x1p-40 * magnitude(s.hi)) | ((bound == 0.0) & (s.lo == 0.0));
}
// What a row takes from the double-double sums: its rounding settled where `strict` (the last row,
// which the statistic of the whole sequence must equal bit for bit whatever way that is formed), its
// value resolved elsewhere. An exact sum settles it otherwise: a moment that nearly cancels against
// the sums it is formed from, or a tie.
inline Mask4 accepted(Dd<Rows> s, Rows bound, Mask4 strict) {
    return (settled(s, bound) & strict) | (resolved(s, bound) & ~strict);
}
inline bool accepted(Dd<double> s, double bound, bool strict) {
    return all(accepted(Dd<Rows>{Rows{} + s.hi, Rows{} + s.lo}, Rows{} + bound, Mask4{} - (strict ? 1 : 0)));
}

inline double sqrt_of(double v) { return std::sqrt(v); }
template <class V>
inline V sqrt_of(V v) {
    for (std::size_t l = 0; l < sizeof(V) / sizeof(double); l += 2) {
        const simd::F64x2 r = simd::sqrt(simd::F64x2{v[l], v[l + 1]});
        v[l] = r[0];
        v[l + 1] = r[1];
    }
    return v;
}

// The deviations of four values from the origin (a missing value takes the origin, whose deviation
// is 0), exactly, in a block without a scale.
inline Dd<F64x4> lane_deviations(F64x4 v, double origin) {
    return two_sum(v == v ? v : F64x4{} + origin, F64x4{} - origin);
}
// The largest magnitude so far, one to a lane (NaN stays: an infinite value).
inline F64x4 larger(F64x4 largest, F64x4 u) {
    const F64x4 a = magnitude(u);
    return a > largest || a != a ? a : largest;
}

constexpr std::size_t kBlock = 64;

// A block's values for loads four at a time: the input itself, or (a last block whose length is not a
// multiple of four) a copy, NaN past the end.
struct BlockValues {
    alignas(32) double tail[kBlock];
    const double* v = nullptr;
    void load(const double* x, std::size_t len) {
        if (len % 4 == 0) {
            v = x;
            return;
        }
        std::copy(x, x + len, tail);
        std::fill(tail + len, tail + (len + 3) / 4 * 4, std::numeric_limits<double>::quiet_NaN());
        v = tail;
    }
};

// The largest of four magnitudes, or NaN when one is infinite or NaN (an infinite value, or a
// deviation that overflows).
inline double largest_of(F64x4 a) {
    const double m = std::max(std::max(a[0], a[1]), std::max(a[2], a[3]));
    return m < std::numeric_limits<double>::infinity() ? m : std::numeric_limits<double>::quiet_NaN();
}

// The running sums of a block taken in lanes, one sum to a lane of a vector (kept in registers: an
// array of accumulators would go through memory on every row), each lane adding exactly as
// Accumulator::add does.
template <int Sums>
using ChainVector = std::conditional_t<Sums <= 2, simd::F64x2, std::conditional_t<Sums <= 4, F64x4, F64x8>>;
// Doubles from one row to the next in a block's tables of sums and terms: the chain's width.
template <int Sums>
constexpr std::size_t kStride = sizeof(ChainVector<Sums>) / sizeof(double);

// Four rows of a table that holds a row's sums side by side ([row][0 .. Sums), four sums or more) as
// one vector per sum: the rows at .. at + 3 transposed.
template <int Sums>
inline void rows_to_sums(const double (*table)[kStride<Sums>], std::size_t at, Rows (&s)[Sums]) {
    static_assert(Sums >= 4);
    {
        const F64x4 r0 = simd::load4(&table[at][0]), r1 = simd::load4(&table[at + 1][0]);
        const F64x4 r2 = simd::load4(&table[at + 2][0]), r3 = simd::load4(&table[at + 3][0]);
        const F64x4 t0 = __builtin_shuffle(r0, r1, Mask4{0, 4, 2, 6});
        const F64x4 t1 = __builtin_shuffle(r0, r1, Mask4{1, 5, 3, 7});
        const F64x4 t2 = __builtin_shuffle(r2, r3, Mask4{0, 4, 2, 6});
        const F64x4 t3 = __builtin_shuffle(r2, r3, Mask4{1, 5, 3, 7});
        s[0] = __builtin_shuffle(t0, t2, Mask4{0, 1, 4, 5});
        s[1] = __builtin_shuffle(t1, t3, Mask4{0, 1, 4, 5});
        s[2] = __builtin_shuffle(t0, t2, Mask4{2, 3, 6, 7});
        s[3] = __builtin_shuffle(t1, t3, Mask4{2, 3, 6, 7});
        if constexpr (Sums > 4) {
            // Through memory: GCC 12 takes a vector built from four scalars for a read of the one it replaces.
            const double e[4] = {table[at][4], table[at + 1][4], table[at + 2][4], table[at + 3][4]};
            s[4] = simd::load4(e);
        }
    }
}

// Rows noted in a block for the lanes: their counts and running sums, in slots begin .. begin + size
// - 1, and up to three more that pad the last group of four. Four sums or more are noted a row at a
// time as the chain holds them (one store each) and read back transposed; fewer, a sum at a time (the
// chain's lanes stored one by one) and read back whole: the row goes through the chain of dependent
// additions, which leaves room for the stores, and the finishing does not.
template <int Sums>
struct Noted {
    static constexpr bool kByRow = Sums >= 4;
    static constexpr std::size_t kSlots = kBlock + kRows - 1;
    std::size_t rows[kSlots];
    alignas(32) double count[kSlots];
    alignas(64) double hi[kByRow ? kSlots : Sums][kByRow ? kStride<Sums> : kSlots];
    alignas(64) double lo[kByRow ? kSlots : Sums][kByRow ? kStride<Sums> : kSlots];
    std::size_t begin = 0;
    std::size_t size = 0;
    // The row of slot `begin`, the others following it, unless scattered (then rows[] holds them).
    std::size_t first = 0;
    bool scattered = false;

    void note(std::size_t row, std::uint64_t n, const Accumulator (&sums)[Sums]) {
        const std::size_t at = begin + size;
        if (size == 0) first = row;
        scattered = scattered || row != first + size;
        rows[at] = row;
        count[at] = static_cast<double>(n);
        for (int k = 0; k < Sums; ++k) put(at, k, sums[k].hi, sums[k].lo);
        ++size;
    }
    void put(std::size_t at, int k, double h, double l) {
        if constexpr (kByRow) {
            hi[at][k] = h;
            lo[at][k] = l;
        } else {
            hi[k][at] = h;
            lo[k][at] = l;
        }
    }
    // f(sums, counts, 1 / counts, place of the group's first row among the noted) of every group of
    // noted rows into their rows of out, whose first is row `base`.
    template <class Finish>
    void finish(double* out, std::size_t base, Finish&& f) {
        if (size == 0) return;
        // The last group padded with copies of the first row.
        const std::size_t end = begin + size;
        for (std::size_t r = end; (r - begin) % kRows != 0; ++r) {
            count[r] = count[begin];
            for (int k = 0; k < Sums; ++k) {
                if constexpr (kByRow)
                    put(r, k, hi[begin][k], lo[begin][k]);
                else
                    put(r, k, hi[k][begin], lo[k][begin]);
            }
        }
        for (std::size_t r = begin; r < end; r += kRows) {
            const Rows c = simd::load4(count + r);
            Rows h[Sums], l[Sums];
            if constexpr (kByRow) {
                rows_to_sums<Sums>(hi, r, h);
                rows_to_sums<Sums>(lo, r, l);
            } else {
                #pragma GCC unroll 8
                for (int k = 0; k < Sums; ++k) {
                    h[k] = simd::load4(hi[k] + r);
                    l[k] = simd::load4(lo[k] + r);
                }
            }
            Dd<Rows> s[Sums];
            #pragma GCC unroll 8
            for (int k = 0; k < Sums; ++k) s[k] = {h[k], l[k]};
            const std::size_t done = r - begin;
            const Rows v = f(s, c, 1.0 / c, done);
            if (scattered) {
                for (std::size_t j = 0; j < kRows && done + j < size; ++j) out[rows[r + j] - base] = v[j];
            } else if (done + kRows <= size) {
                simd::store4(out + (first + done - base), v);
            } else {
                for (std::size_t j = 0; done + j < size; ++j) out[first + done + j - base] = v[j];
            }
        }
    }
    // The row of the noted row at place `at`.
    std::size_t row(std::size_t at) const { return scattered ? rows[begin + at] : first + at; }
    void clear() {
        begin = 0;
        size = 0;
        scattered = false;
    }
};

// The deviations of a block's values and their powers (or products), formed in lanes, then laid out
// a row to a vector of the chain: row r's terms at [r][0 .. Sums), zeros after them.
template <int Sums>
struct Terms {
    static constexpr std::size_t kStride = window::kStride<Sums>;
    alignas(64) double hi[kBlock][kStride];
    alignas(64) double lo[kBlock][kStride];

    // The terms of rows r .. r + 3, each one vector over the four rows.
    void put(std::size_t r, const Dd<F64x4> (&t)[Sums]) {
        put_part(&hi[r][0], t, [](const Dd<F64x4>& d) { return d.hi; });
        put_part(&lo[r][0], t, [](const Dd<F64x4>& d) { return d.lo; });
    }

private:
    template <class Part>
    static void put_part(double* rows, const Dd<F64x4> (&t)[Sums], Part&& part) {
        if constexpr (kStride == 2) {
            // Two sums: rows r and r + 1 side by side in one vector, then r + 2 and r + 3.
            const F64x4 a = part(t[0]), b = part(t[1]);
            simd::store4(rows, __builtin_shuffle(a, b, Mask4{0, 4, 1, 5}));
            simd::store4(rows + 4, __builtin_shuffle(a, b, Mask4{2, 6, 3, 7}));
        } else {
            // Four sums (zeros past the last): a transpose of four vectors over the rows into one
            // vector per row; a fifth sum (kStride 8) goes alone into each row's second half.
            const F64x4 p0 = part(t[0]), p1 = part(t[1]), p2 = part(t[2]);
            F64x4 p3{};
            if constexpr (Sums >= 4) p3 = part(t[3]);
            const F64x4 t0 = __builtin_shuffle(p0, p1, Mask4{0, 4, 2, 6});
            const F64x4 t1 = __builtin_shuffle(p0, p1, Mask4{1, 5, 3, 7});
            const F64x4 t2 = __builtin_shuffle(p2, p3, Mask4{0, 4, 2, 6});
            const F64x4 t3 = __builtin_shuffle(p2, p3, Mask4{1, 5, 3, 7});
            simd::store4(rows, __builtin_shuffle(t0, t2, Mask4{0, 1, 4, 5}));
            simd::store4(rows + kStride, __builtin_shuffle(t1, t3, Mask4{0, 1, 4, 5}));
            simd::store4(rows + 2 * kStride, __builtin_shuffle(t0, t2, Mask4{2, 3, 6, 7}));
            simd::store4(rows + 3 * kStride, __builtin_shuffle(t1, t3, Mask4{2, 3, 6, 7}));
            if constexpr (kStride == 8) {
                const F64x4 p4 = part(t[4]);
                for (std::size_t j = 0; j < 4; ++j) simd::store4(rows + j * kStride + 4, F64x4{p4[j], 0.0, 0.0, 0.0});
            }
        }
    }
};

template <int Sums>
struct SumChain {
    // Up to four sums in one vector; five (the correlation) in two, each kept in registers.
    using V = std::conditional_t<Sums <= 2, simd::F64x2, F64x4>;
    static constexpr std::size_t kWidth = sizeof(V) / sizeof(double);
    V hi{}, lo{}, hi2{}, lo2{};
    // The largest magnitudes the sums took, for their wear.
    V top{}, top2{};

    explicit SumChain(const Accumulator (&sums)[Sums]) {
        for (int k = 0; k < Sums; ++k) {
            if (static_cast<std::size_t>(k) < kWidth) {
                hi[k] = sums[k].hi;
                lo[k] = sums[k].lo;
            } else {
                hi2[k - kWidth] = sums[k].hi;
                lo2[k - kWidth] = sums[k].lo;
            }
        }
    }
    static void add_part(V& h, V& l, V& top, const double* th_at, const double* tl_at) {
        V th, tl;
        __builtin_memcpy(&th, th_at, sizeof th);
        __builtin_memcpy(&tl, tl_at, sizeof tl);
        const V s = h + th;
        const V bb = s - h;
        l = l + (((h - (s - bb)) + (th - bb)) + tl);
        h = s;
        const V a = magnitude(s);
        top = a > top ? a : top;
    }
    void add(const Terms<Sums>& t, std::size_t r) {
        add_part(hi, lo, top, &t.hi[r][0], &t.lo[r][0]);
        if constexpr (Sums > 4) add_part(hi2, lo2, top2, &t.hi[r][4], &t.lo[r][4]);
    }
    // Raises each sum's wear to the largest magnitude it took.
    void wear(double (&w)[Sums]) const {
        for (int k = 0; k < Sums; ++k)
            w[k] = std::max(w[k], static_cast<std::size_t>(k) < kWidth ? top[k] : top2[k - kWidth]);
    }
    double hi_of(int k) const { return static_cast<std::size_t>(k) < kWidth ? hi[k] : hi2[k - kWidth]; }
    double lo_of(int k) const { return static_cast<std::size_t>(k) < kWidth ? lo[k] : lo2[k - kWidth]; }
    // Notes the sums in slot `at` of `noted` (its size and rows are the caller's).
    void note(Noted<Sums>& noted, std::size_t at, double count) const {
        noted.count[at] = count;
        if constexpr (Noted<Sums>::kByRow) {
            __builtin_memcpy(&noted.hi[at][0], &hi, sizeof hi);
            __builtin_memcpy(&noted.lo[at][0], &lo, sizeof lo);
            if constexpr (Sums > 4) {
                __builtin_memcpy(&noted.hi[at][kWidth], &hi2, sizeof hi2);
                __builtin_memcpy(&noted.lo[at][kWidth], &lo2, sizeof lo2);
            }
        } else {
            for (int k = 0; k < Sums; ++k) noted.put(at, k, hi_of(k), lo_of(k));
        }
    }
    void store(Accumulator (&sums)[Sums]) const {
        for (int k = 0; k < Sums; ++k) sums[k] = {hi_of(k), lo_of(k)};
    }
};

// The running sums row by row over a block's terms, every row with enough values noted for the lanes
// (they run from the first such row to the end of the block): `take(r)` says whether row r has values,
// reading them into the plain sums. Each row's sums go to its own slot; the noted rows are the last.
template <int Sums, class Take>
inline void chain_rows(Accumulator (&sums)[Sums], double (&wear)[Sums], const Terms<Sums>& t, std::size_t len,
                       std::size_t start, std::uint64_t need, std::uint64_t& count, Noted<Sums>& noted, Take&& take) {
    SumChain<Sums> chain(sums);
    std::uint64_t n = count;
    std::size_t short_rows = 0;
    for (std::size_t r = 0; r < len; ++r) {
        n += take(r) ? 1 : 0;
        short_rows += n < need ? 1 : 0;
        chain.add(t, r);
        // Counts of rows stay far below 2^63.
        chain.note(noted, r, static_cast<double>(static_cast<std::int64_t>(n)));
    }
    count = n;
    noted.begin = short_rows;
    noted.size = len - short_rows;
    noted.first = start + short_rows;
    chain.store(sums);
    chain.wear(wear);
}

// The noted rows finished in lanes: `f(sums, counts, 1 / counts, wear, place)` gives four rows'
// values, the wear (kWearPerRow) of each sum raised to the largest term first; then `after(noted)`.
template <class Run, class Finish, class After>
inline void finish_noted(Noted<Run::kSums>& noted, Run& run, double* out, std::size_t base, Finish&& f, After&& after) {
    if (noted.size == 0) return;
    run.wear_terms();
    Rows wear[Run::kSums];
    #pragma GCC unroll 8
    for (int k = 0; k < Run::kSums; ++k) wear[k] = Rows{} + run.wear[k];
    noted.finish(out, base, [&](const Dd<Rows>(&s)[Run::kSums], Rows c, Rows inv, std::size_t at) {
        return f(s, c, inv, wear, at);
    });
    after(noted);
    noted.clear();
}

// The rows of the window over every row, a block at a time: `lanes(start, len, noted)` takes a block in
// lanes or declines it; a declined block goes row by row, `take(i)` reading row i into `run`, whose
// rule then notes the row for the lanes or has `finish_row(i)` give it its value; `finish(noted, out,
// base)` finishes the noted rows. The values of every row, or (`last_only`: the statistic of the whole
// sequence, its last row) those of the last block alone, whose rows the others' only lead up to.
template <class Run, class Lanes, class Take, class FinishRow, class Finish>
std::vector<double> by_blocks(std::size_t n, std::uint64_t need, bool last_only, Run& run, Lanes&& lanes, Take&& take,
                              FinishRow&& finish_row, Finish&& finish) {
    const std::size_t last = n == 0 ? 0 : (n - 1) / kBlock * kBlock;
    const std::size_t base = last_only ? last : 0;
    // A kept block's rows are filled with NaN just before they are written, while they sit in the
    // nearest cache (the result is not filled first and written again).
    std::vector<double> out = util::reserved_vector<double>(n - base);
    Noted<Run::kSums> noted;
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t len = std::min(kBlock, n - start);
        const bool kept = start >= base;
        if (kept) out.resize(start + len - base, kNaN);
        if (!lanes(start, len, noted)) {
            for (std::size_t i = start; i < start + len; ++i) {
                take(i);
                if (run.count() < need) continue;
                if (run.ordinary())
                    noted.note(i, run.count(), run.sums);
                else if (kept)
                    out[i - base] = finish_row(i);
            }
        }
        if (kept) {
            finish(noted, out.data(), base);
        } else if (noted.size != 0) {
            // The state moves on as when the rows are finished.
            run.wear_terms();
            noted.clear();
        }
        for (auto& s : run.sums) s.renormalize();
    }
    return out;
}

// The lane of a group of noted rows (from place `at`) that holds the sequence's last row.
template <int Sums>
inline Mask4 last_of(const Noted<Sums>& noted, std::size_t at, std::size_t rows) {
    Mask4 m{};
    for (std::size_t l = 0; l < kRows; ++l) m[l] = at + l < noted.size && noted.row(at + l) + 1 == rows ? -1 : 0;
    return m;
}

// The exact central sums of the present values of rows 0 .. row, read forward from the values as the
// rows that need them come, scaled as the running sums are: the k-th power by 2^(-k exponent). A row
// before the last one read (a block's rows finished together after one of its later rows alone)
// reads them again from the first.
class ExactRows {
public:
    ExactRows(std::span<const double> x, int powers) : x_(x), powers_(powers), exact_(powers) {}
    std::size_t rows() const { return x_.size(); }
    void central(std::size_t row, int exponent, double (&m)[3]) {
        if (row + 1 < next_) {
            exact_ = exact_moments::OneSequence(powers_);
            next_ = 0;
        }
        for (; next_ <= row; ++next_)
            if (std::isfinite(x_[next_])) exact_.take(x_[next_]);
        exact_.central(exponent, m);
    }

private:
    std::span<const double> x_;
    int powers_;
    exact_moments::OneSequence exact_;
    std::size_t next_ = 0;
};

// The same for the pairs where both values are present.
class ExactPairs {
public:
    ExactPairs(std::span<const double> x, std::span<const double> y, bool squares)
        : x_(x), y_(y), squares_(squares), exact_(squares) {}
    std::size_t rows() const { return std::min(x_.size(), y_.size()); }
    void central(std::size_t row, int ex, int ey, double& xy, double& xx, double& yy) {
        if (row + 1 < next_) {
            exact_ = exact_moments::TwoSequences(squares_);
            next_ = 0;
        }
        for (; next_ <= row; ++next_)
            if (std::isfinite(x_[next_]) && std::isfinite(y_[next_])) exact_.take(x_[next_], y_[next_]);
        exact_.central(ex, ey, xy, xx, yy);
    }

private:
    std::span<const double> x_, y_;
    bool squares_;
    exact_moments::TwoSequences exact_;
    std::size_t next_ = 0;
};

// ---- one sequence: variance, standard deviation, standard error, skewness, kurtosis ----

enum class Stat : std::uint8_t { Var, Std, Sem, Skew, Kurt };

constexpr int powers_of(Stat s) { return s == Stat::Skew ? 3 : s == Stat::Kurt ? 4 : 2; }
constexpr bool is_spread(Stat s) { return s == Stat::Var || s == Stat::Std || s == Stat::Sem; }
// The fewest values a statistic has a value for: more than ddof for the spreads.
constexpr std::uint64_t least_values(Stat s, std::uint64_t ddof) {
    return s == Stat::Skew ? 3 : s == Stat::Kurt ? 4 : ddof == UINT64_MAX ? UINT64_MAX : ddof + 1;
}

// The central sums M2 (and M3, M4) from the sums p[0 .. Powers) of the powers of the deviations from
// the reference point, over n values: M2 = P2 - P1^2 / n, M3 = P3 + m (2 P1^2 / n - 3 P2),
// M4 = P4 + m (m (6 P2 - 3 P1^2 / n) - 4 P3), m = P1 / n; in double-double, each rounded once.
template <class T>
struct Central {
    T m2{}, m3{}, m4{};
};
//
// Rounded in double-double, a moment is within the sums' error (kWearPerRow) and the operations' own
// (below 2^-98 of the magnitudes they meet) of the exact one; the lanes (or the row) whose rounding
// that bound settles are returned, the others (a moment that nearly cancels against the sums it is
// formed from, or a tie) are the exact sums' to round.
template <int Powers, class T, bool Fused = false>
inline auto central(const Dd<T> (&p)[Powers], T n, T inv, const T (&wear)[Powers], Central<T>& c,
                    decltype(T{} < T{}) strict) {
    const Dd<T> m = div<Fused>(p[0], n, inv);
    const Dd<T> t = mul<Fused>(p[0], m);
    T err[Powers];
    #pragma GCC unroll 8
    for (int k = 0; k < Powers; ++k) err[k] = (n * kWearPerRow) * wear[k];
    const T am = magnitude(m.hi), at = magnitude(t.hi), p2 = magnitude(p[1].hi), dm = err[0] * inv;
    const Dd<T> m2 = add(p[1], neg(t));
    auto ok = accepted(m2, err[1] + 2.0 * am * err[0] + 0x1p-98 * (p2 + at), strict);
    c.m2 = m2.hi;
    if constexpr (Powers == 3) {
        const Dd<T> inner = add(scaled(t, 2.0), neg(times<Fused>(p[1], 3.0)));
        const Dd<T> m3 = add(p[2], mul<Fused>(m, inner));
        const T a = 3.0 * p2 + 2.0 * at;
        ok = ok & accepted(m3, err[2] + 3.0 * am * err[1] + a * dm + 0x1p-98 * (magnitude(p[2].hi) + am * a), strict);
        c.m3 = m3.hi;
    }
    if constexpr (Powers == 4) {
        const Dd<T> inner = add(times<Fused>(p[1], 6.0), neg(times<Fused>(t, 3.0)));
        const Dd<T> outer = add(neg(scaled(p[2], 4.0)), mul<Fused>(m, inner));
        const Dd<T> m4 = add(p[3], mul<Fused>(m, outer));
        const T a3 = magnitude(p[2].hi);
        const T a = 4.0 * a3 + am * (6.0 * p2 + 3.0 * at);
        ok = ok & accepted(m4, err[3] + 4.0 * am * err[2] + 6.0 * (am * am) * err[1] +
                                  (4.0 * a3 + 12.0 * am * p2 + 6.0 * am * at) * dm +
                                  0x1p-98 * (magnitude(p[3].hi) + am * a), strict);
        c.m4 = m4.hi;
    }
    return ok;
}

// The same in plain arithmetic, where the reference point is near the mean and the centring a small
// correction: false unless every lane's rounding is settled by the bound on its error (then the
// double-double form gives the same). `wear` per sum, as kWearPerRow describes.
template <int Powers>
inline bool central_quick(const Dd<Rows> (&p)[Powers], Rows n, Rows inv, const Rows (&wear)[Powers], Central<Rows>& c) {
    const Rows m = (p[0].hi + p[0].lo) * inv;
    const Rows t = (p[0].hi * p[0].hi + 2.0 * (p[0].hi * p[0].lo)) * inv;
    const Rows am = magnitude(m);
    Rows err[Powers];
    #pragma GCC unroll 8
    for (int k = 0; k < Powers; ++k) err[k] = (n * kWearPerRow) * wear[k];
    const Rows dm = err[0] * inv;
    const Dd<Rows> m2 = two_sum(p[1].hi, p[1].lo - t);
    Mask4 ok = settled(m2, err[1] + 2.0 * am * err[0] + 0x1p-48 * t);
    c.m2 = m2.hi;
    // The sums the corrections multiply, each rounded once.
    const Rows p2 = p[1].hi + p[1].lo;
    if constexpr (Powers == 3) {
        const Rows a = 3.0 * p2 + 2.0 * t;
        const Dd<Rows> m3 = two_sum(p[2].hi, p[2].lo + m * (2.0 * t - 3.0 * p2));
        ok &= settled(m3, err[2] + 3.0 * am * err[1] + a * dm + 0x1p-48 * (am * a));
        c.m3 = m3.hi;
    }
    if constexpr (Powers == 4) {
        const Rows p3 = p[2].hi + p[2].lo, a3 = magnitude(p3);
        const Rows a = 4.0 * a3 + am * (6.0 * p2 + 3.0 * t);
        const Dd<Rows> m4 = two_sum(p[3].hi, p[3].lo + m * (m * (6.0 * p2 - 3.0 * t) - 4.0 * p3));
        ok &= settled(m4, err[3] + 4.0 * am * err[2] + 6.0 * (am * am) * err[1] +
                              (4.0 * a3 + 12.0 * am * p2 + 6.0 * am * t) * dm + 0x1p-48 * (am * a));
        c.m4 = m4.hi;
    }
    return all(ok);
}

// The statistics' finishing: the windowed kernels' operations on the rounded central sums. A sum of
// squares below zero (which rounding cannot make of exact sums) would be taken as zero there. Values
// that are all equal (a sum of squares of 0) have skewness and kurtosis 0.0.
template <Stat S, class T>
inline T spread_of(T m2, T c, T dof) {
    const T var = m2 / dof;
    if constexpr (S == Stat::Var) return var;
    if constexpr (S == Stat::Std) return sqrt_of(var);
    return sqrt_of(var / c);
}

inline double skew_of(double m2, double m3, double c) {
    if (m2 == 0.0) return 0.0;
    return ((std::sqrt((c - 1.0) * c) / (c - 2.0)) * (m3 / c)) / std::pow(m2 / c, 1.5);
}

// std::pow(x, 1.5) of four values: x times its square root in double-double arithmetic, within
// 2^-49 of an ulp of the power, then rounded; `unsettled` gets the lanes where pow could give
// another double. pow's error stays below 0.511 ulp plus |1.5 log x| times 1.5 * 2^-15 ulp (the C
// library's own bound, 0.54 ulp in all, from its exponential's error and its logarithm's relative
// error of 1.5 * 2^-68): below 0.515 ulp for x in [2^-64, 2^64], so a power within 0.48 (elsewhere
// 0.45) of an ulp of that double is that double to pow too, the next being 0.52 (0.55) of an ulp
// away. Unsettled: a power near the middle between two doubles (about one in twenty-five), a power of
// two, x outside [2^-600, 2^600] (where the products would leave the normal range) and NaN.
template <bool Fused>
inline Rows pow_three_halves(Rows x, Mask4& unsettled) {
    const Rows s = sqrt_of(x);
    const Dd<Rows> square_of_s = two_prod<Fused>(s, s);
    // r = x - s^2 (the first subtraction is exact: s^2 is within a factor 2 of x): sqrt(x) is
    // s + r / 2s, and x sqrt(x) is x s + r s / 2, within 2^-104 of it.
    const Rows r = (x - square_of_s.hi) - square_of_s.lo;
    const Dd<Rows> product = two_prod<Fused>(x, s);
    const Dd<Rows> y = fast_two_sum(product.hi, product.lo + (r * s) * 0.5);
    const Mask4 exponent = (Mask4)y.hi & (Mask4{} + 0x7FF0'0000'0000'0000);
    const Rows ulp = (Rows)(exponent - (Mask4{} + (std::int64_t{52} << 52)));
    const Rows room = where((x >= 0x1p-64) & (x <= 0x1p64), Rows{} + 0.48, Rows{} + 0.4499);
    unsettled = ~((x >= 0x1p-600) & (x <= 0x1p600) & (((Mask4)y.hi & (Mask4{} + 0x000F'FFFF'FFFF'FFFF)) != 0) &
                  (magnitude(y.lo) <= room * ulp));
    return y.hi;
}

// The skewness rows whose power pow itself must give, finished once the block's other rows are:
// the numerator of the row's skewness and pow's argument, by the row's place among the noted rows.
struct PowLater {
    std::size_t size = 0;
    std::size_t at[kBlock + kRows];
    double numerator[kBlock + kRows];
    double x[kBlock + kRows];

    // The lanes of `take` among rows at .. at + 3, without a branch among them; most groups have none.
    void note(std::size_t first, Mask4 take, Rows a, Rows big) {
        const auto halves = (Mask4)__builtin_shuffle(take, Mask4{2, 3, 0, 1}) | take;
        if ((halves[0] | halves[1]) == 0) return;
        for (std::size_t l = 0; l < kRows; ++l) {
            at[size] = first + l;
            numerator[size] = a[l];
            x[size] = big[l];
            size += static_cast<std::size_t>(take[l] & 1);
        }
    }
};

// skew_of, four rows at a time, the rows (from `at`) whose power pow must give noted in `later`.
template <bool Fused>
inline Rows skew_of(Rows m2, Rows m3, Rows c, std::size_t at, PowLater& later) {
    const Rows big_m2 = m2 / c;
    const Mask4 none = m2 == 0.0;
    const Rows a = (sqrt_of((c - 1.0) * c) / (c - 2.0)) * (m3 / c);
    Mask4 unsettled;
    const Rows p = pow_three_halves<Fused>(big_m2, unsettled);
    later.note(at, unsettled & ~none, a, big_m2);
    return where(none, Rows{}, a / p);
}

template <class T>
inline T kurt_of(T m2, T m4, T c) {
    const T big_m2 = m2 / c;
    const T r = ((c + 1.0) * (m4 / c)) / (big_m2 * big_m2);
    const T b = r + (-3.0) * (c - 1.0);
    const T k = ((c - 1.0) * b) / ((c - 2.0) * (c - 3.0));
    if constexpr (std::is_same_v<T, double>)
        return m2 == 0.0 ? 0.0 : k;
    else
        return where(m2 == 0.0, T{}, k);
}

// The running state of one sequence.
template <Stat S>
struct Running {
    static constexpr int kPowers = powers_of(S);
    static constexpr int kSums = kPowers;
    Plain plain;
    Deviations dev;
    Accumulator sums[kPowers];
    double wear[kPowers] = {};

    template <class T>
    static void powers(Dd<T> u, Dd<T> (&terms)[kPowers]) {
        terms[0] = u;
        terms[1] = square(u);
        if constexpr (kPowers >= 3) terms[2] = mul(terms[1], u);
        if constexpr (kPowers >= 4) terms[3] = mul(terms[1], terms[1]);
    }
    template <bool Fused>
    static void powers_in_lanes(Dd<F64x4> u, Dd<F64x4> (&terms)[kPowers]) {
        terms[0] = u;
        terms[1] = exact_square<Fused>(u);
        if constexpr (kPowers >= 3) terms[2] = dd_product<Fused>(terms[1], u);
        if constexpr (kPowers >= 4) terms[3] = dd_product<Fused>(terms[1], terms[1]);
    }

    // One present value, every rule applied.
    void take(double v) {
        plain.take(v);
        if (plain.count == 1) {
            dev.start(v);
            return;
        }
        if (plain.infinite) return;
        const Dd<double> u = dev.take(v, [this](int change) {
            for (int k = 0; k < kPowers; ++k) {
                sums[k].scale(-(k + 1) * change);
                wear[k] = std::ldexp(wear[k], -(k + 1) * change);
            }
        });
        Dd<double> terms[kPowers];
        powers(u, terms);
        for (int k = 0; k < kPowers; ++k) {
            sums[k].add(terms[k]);
            wear[k] = std::max(wear[k], std::fabs(sums[k].hi));
        }
    }

    // Whether the lanes may take the next block, if its values keep the scale: after a first value,
    // with no infinity and no scale. Every row of such a block is then one for the lanes.
    bool lanes_may_take() const { return plain.count != 0 && ordinary(); }

    // The reference point moves to the mean (as a double), the sums following it exactly: with
    // P_k the sums about the old point and d the move, sum (u - d)^k expanded (in the lanes' blocks,
    // whose scale is 1).
    void recenter() {
        const double n = static_cast<double>(plain.count);
        Dd<double> p[kPowers];
        for (int k = 0; k < kPowers; ++k) p[k] = sums[k].value();
        const double to = dev.origin() + div(p[0], n, 1.0 / n).hi;
        if (!std::isfinite(to) || to == dev.origin()) return;
        const Dd<double> d = two_sum(to, -dev.origin());
        const Dd<double> nd = times(d, n);
        const double ad = std::fabs(d.hi), a1 = std::fabs(p[0].hi), a2 = std::fabs(p[1].hi);
        sums[0].set(add(p[0], neg(nd)));
        wear[0] = std::max(wear[0], a1 + n * ad);
        sums[1].set(add(p[1], mul(d, add(times(p[0], -2.0), nd))));
        wear[1] = std::max(wear[1], a2 + ad * (2.0 * a1 + n * ad));
        if constexpr (kPowers >= 3) {
            const double a3 = std::fabs(p[2].hi);
            sums[2].set(add(p[2], mul(d, add(times(p[1], -3.0), mul(d, add(times(p[0], 3.0), neg(nd)))))));
            wear[2] = std::max(wear[2], a3 + ad * (3.0 * a2 + ad * (3.0 * a1 + n * ad)));
        }
        if constexpr (kPowers >= 4) {
            const double a3 = std::fabs(p[2].hi), a4 = std::fabs(p[3].hi);
            sums[3].set(add(p[3],
                            mul(d, add(times(p[2], -4.0),
                                       mul(d, add(times(p[1], 6.0), mul(d, add(times(p[0], -4.0), nd))))))));
            wear[3] = std::max(wear[3], a4 + ad * (4.0 * a3 + ad * (6.0 * a2 + ad * (4.0 * a1 + n * ad))));
        }
        dev.move_to(to);
    }

    // The wear of each sum, raised to the largest term so far.
    void wear_terms() { worn(wear); }
    void worn(double (&w)[kPowers]) const {
        const double u = dev.largest();
        double power = u;
        for (int k = 0; k < kPowers; ++k, power *= u) w[k] = std::max(wear[k], power);
    }

    // The row's statistic, every rule in its order; the rows without a scale go to the lanes
    // (finish_rows) instead, with the same operations. A scaled row forms its statistic from the
    // scaled moments: the scale cancels in a ratio, and a spread is scaled back once formed.
    double finish(std::uint64_t ddof, ExactRows& exact, std::size_t row) const {
        const double c = static_cast<double>(plain.count);
        if (plain.count < least_values(S, ddof) || plain.infinite) return kNaN;
        Dd<double> s[kPowers];
        for (int k = 0; k < kPowers; ++k) s[k] = sums[k].value();
        double w[kPowers];
        worn(w);
        Central<double> m;
        if (!central(s, c, 1.0 / c, w, m, row + 1 == exact.rows())) {
            double e[3];
            exact.central(row, dev.exponent(), e);
            m = {e[0], e[1], e[2]};
        }
        const double m2 = no_less_than_zero(m.m2);
        const int e = dev.exponent();
        if constexpr (S == Stat::Skew) {
            if (m2 != 0.0 && (beyond_doubles(m2, 2 * e) || beyond_doubles(m.m3, 3 * e))) return kNaN;
            return skew_of(m2, m.m3, c);
        } else if constexpr (S == Stat::Kurt) {
            const double m4 = no_less_than_zero(m.m4);
            if (m2 != 0.0 && (beyond_doubles(m2, 2 * e) || beyond_doubles(m4, 4 * e))) return kNaN;
            return kurt_of(m2, m4, c);
        } else {
            // A variance is in squared units, a deviation and a standard error in the values' own.
            return unscaled(spread_of<S>(m2, c, static_cast<double>(plain.count - ddof)), S == Stat::Var ? 2 * e : e);
        }
    }
    // Whether a row goes to the lanes.
    bool ordinary() const { return !plain.infinite && dev.exponent() == 0; }
    std::uint64_t count() const { return plain.count; }
};

// A block of rows taken in lanes: the reference point moved to the mean, the deviations and their
// powers four values at a time, then the running sums row by row, every row with enough values noted
// for the lanes. False when the block's values need the value-by-value path (the move of the
// reference point changes no value).
template <Stat S, bool Fused>
inline bool lanes_block(Running<S>& run, const BlockValues& b, std::size_t len, std::size_t start, std::uint64_t need,
                        Noted<powers_of(S)>& noted) {
    constexpr int kPowers = powers_of(S);
    if (!run.lanes_may_take()) return false;
    if (run.plain.count > 1) run.recenter();
    Terms<kPowers> t;
    F64x4 largest{};
    for (std::size_t r = 0; r < len; r += 4) {
        const Dd<F64x4> u = lane_deviations(simd::load4(b.v + r), run.dev.origin());
        largest = larger(largest, u.hi);
        Dd<F64x4> terms[kPowers];
        Running<S>::template powers_in_lanes<Fused>(u, terms);
        t.put(r, terms);
    }
    const double widest = largest_of(largest);
    if (!(widest == widest) || !run.dev.widen(widest)) return false;
    std::uint64_t count = run.plain.count;
    chain_rows(run.sums, run.wear, t, len, start, need, count, noted, [&](std::size_t r) { return present(b.v[r]); });
    run.plain.count = count;
    return true;
}

#ifdef SARNEL_FUSED_LOOP
template <Stat S>
SARNEL_FUSED_LOOP bool lanes_block_fused(Running<S>& run, const BlockValues& b, std::size_t len, std::size_t start,
                                         std::uint64_t need, Noted<powers_of(S)>& noted) {
    return lanes_block<S, true>(run, b, len, start, need, noted);
}
#endif
template <Stat S>
SARNEL_LANES_LOOP bool lanes_block_plain(Running<S>& run, const BlockValues& b, std::size_t len, std::size_t start,
                                         std::uint64_t need, Noted<powers_of(S)>& noted) {
    return lanes_block<S, false>(run, b, len, start, need, noted);
}

template <Stat S, bool Fused>
inline void finish_rows(Noted<powers_of(S)>& noted, Running<S>& run, std::uint64_t ddof, ExactRows& exact, double* out,
                        std::size_t base) {
    constexpr int kPowers = powers_of(S);
    PowLater later;
    finish_noted(
        noted, run, out, base,
        [ddof, &later, &noted, &exact](const Dd<Rows>(&s)[kPowers], Rows c, Rows inv, const Rows(&wear)[kPowers],
                                       std::size_t at) {
            Central<Rows> m;
            if (!central_quick(s, c, inv, wear, m)) {
                const Mask4 ok = central<kPowers, Rows, Fused>(s, c, inv, wear, m, last_of(noted, at, exact.rows()));
                // Rows past the last noted one pad the group.
                for (std::size_t l = 0; l < kRows && at + l < noted.size; ++l) {
                    if (ok[l]) continue;
                    double e[3];
                    exact.central(noted.row(at + l), 0, e);
                    m.m2[l] = e[0];
                    m.m3[l] = e[1];
                    m.m4[l] = e[2];
                }
            }
            const Rows m2 = no_less_than_zero(m.m2);
            if constexpr (S == Stat::Skew) {
                return skew_of<Fused>(m2, m.m3, c, at, later);
            } else if constexpr (S == Stat::Kurt) {
                return kurt_of(m2, no_less_than_zero(m.m4), c);
            } else {
                return spread_of<S>(m2, c, c - static_cast<double>(ddof));
            }
        },
        [&later, out, base](const Noted<kPowers>& n) {
            // The rows padding the last group are not the block's.
            for (std::size_t k = 0; k < later.size; ++k)
                if (later.at[k] < n.size) out[n.row(later.at[k]) - base] = later.numerator[k] / std::pow(later.x[k], 1.5);
        });
}

#ifdef SARNEL_FUSED_LOOP
template <Stat S>
SARNEL_FUSED_LOOP void finish_rows_fused(Noted<powers_of(S)>& noted, Running<S>& run, std::uint64_t ddof,
                                         ExactRows& exact, double* out, std::size_t base) {
    finish_rows<S, true>(noted, run, ddof, exact, out, base);
}
#endif
template <Stat S>
SARNEL_LANES_LOOP void finish_rows_plain(Noted<powers_of(S)>& noted, Running<S>& run, std::uint64_t ddof,
                                         ExactRows& exact, double* out, std::size_t base) {
    finish_rows<S, false>(noted, run, ddof, exact, out, base);
}

// Every row's statistic, or (last_only) the last block's rows' (by_blocks).
template <Stat S>
std::vector<double> expanding(std::span<const double> x, std::uint64_t m, std::uint64_t ddof, bool last_only) {
    const std::uint64_t need = std::max(least_count(m), least_values(S, ddof));
    Running<S> run;
    BlockValues block;
    ExactRows exact(x, powers_of(S));
    [[maybe_unused]] const bool fused = util::has_avx2_fma();
    return by_blocks(
        x.size(), need, last_only, run,
        [&](std::size_t start, std::size_t len, Noted<powers_of(S)>& noted) {
            block.load(x.data() + start, len);
#ifdef SARNEL_FUSED_LOOP
            if (fused) return lanes_block_fused(run, block, len, start, need, noted);
#endif
            return lanes_block_plain(run, block, len, start, need, noted);
        },
        [&](std::size_t i) {
            if (present(x[i])) run.take(x[i]);
        },
        [&](std::size_t i) { return run.finish(ddof, exact, i); },
        [&](Noted<powers_of(S)>& noted, double* out, std::size_t base) {
#ifdef SARNEL_FUSED_LOOP
            if (fused) return finish_rows_fused<S>(noted, run, ddof, exact, out, base);
#endif
            finish_rows_plain<S>(noted, run, ddof, exact, out, base);
        });
}


// ---- two sequences: covariance and correlation ----

// The central co-moment and (Squares) central sums of squares of the pairs. Sums: x, y, xy, then xx
// and yy.
template <class T>
struct PairCentral {
    T xy{}, xx{}, yy{};
};
// In double-double, with the lanes (or the row) settled as by central.
template <bool Squares, class T, bool Fused = false>
inline auto pair_central(const Dd<T> (&s)[Squares ? 5 : 3], T n, T inv, const T (&wear)[Squares ? 5 : 3],
                         PairCentral<T>& c, decltype(T{} < T{}) strict) {
    constexpr int kSums = Squares ? 5 : 3;
    T err[kSums];
    #pragma GCC unroll 8
    for (int k = 0; k < kSums; ++k) err[k] = (n * kWearPerRow) * wear[k];
    const Dd<T> mx = div<Fused>(s[0], n, inv);
    const Dd<T> my = div<Fused>(s[1], n, inv);
    const T amx = magnitude(mx.hi), amy = magnitude(my.hi);
    const Dd<T> txy = mul<Fused>(s[0], my);
    const Dd<T> xy = add(s[2], neg(txy));
    auto ok = accepted(xy, err[2] + amy * err[0] + amx * err[1] + 0x1p-98 * (magnitude(s[2].hi) + magnitude(txy.hi)),
                       strict);
    c.xy = xy.hi;
    if constexpr (Squares) {
        const Dd<T> tx = mul<Fused>(s[0], mx), ty = mul<Fused>(s[1], my);
        const Dd<T> xx = add(s[3], neg(tx)), yy = add(s[4], neg(ty));
        ok = ok & accepted(xx, err[3] + 2.0 * amx * err[0] + 0x1p-98 * (magnitude(s[3].hi) + magnitude(tx.hi)), strict);
        ok = ok & accepted(yy, err[4] + 2.0 * amy * err[1] + 0x1p-98 * (magnitude(s[4].hi) + magnitude(ty.hi)), strict);
        c.xx = xx.hi;
        c.yy = yy.hi;
    }
    return ok;
}

// As central_quick, for pairs.
template <bool Squares>
inline bool pair_central_quick(const Dd<Rows> (&s)[Squares ? 5 : 3], Rows n, Rows inv,
                               const Rows (&wear)[Squares ? 5 : 3], PairCentral<Rows>& c) {
    constexpr int kSums = Squares ? 5 : 3;
    const Rows mx = (s[0].hi + s[0].lo) * inv, my = (s[1].hi + s[1].lo) * inv;
    Rows err[kSums];
    #pragma GCC unroll 8
    for (int k = 0; k < kSums; ++k) err[k] = (n * kWearPerRow) * wear[k];
    const Rows txy = (s[0].hi * s[1].hi + (s[0].hi * s[1].lo + s[0].lo * s[1].hi)) * inv;
    const Dd<Rows> xy = two_sum(s[2].hi, s[2].lo - txy);
    Mask4 ok = settled(xy, err[2] + magnitude(my) * err[0] + magnitude(mx) * err[1] + 0x1p-48 * magnitude(txy));
    c.xy = xy.hi;
    if constexpr (Squares) {
        const Rows tx = (s[0].hi * s[0].hi + 2.0 * (s[0].hi * s[0].lo)) * inv;
        const Rows ty = (s[1].hi * s[1].hi + 2.0 * (s[1].hi * s[1].lo)) * inv;
        const Dd<Rows> xx = two_sum(s[3].hi, s[3].lo - tx);
        const Dd<Rows> yy = two_sum(s[4].hi, s[4].lo - ty);
        ok &= settled(xx, err[3] + 2.0 * magnitude(mx) * err[0] + 0x1p-48 * tx);
        ok &= settled(yy, err[4] + 2.0 * magnitude(my) * err[1] + 0x1p-48 * ty);
        c.xx = xx.hi;
        c.yy = yy.hi;
    }
    return all(ok);
}

// rolling_corr's finishing: NaN unless both variances are above zero (neither sequence constant),
// and held within [-1, 1], where the exact correlation lies (the rounded moments can leave it just
// past a bound).
template <class T>
inline T correlation_of(T xy, T xx, T yy, T c) {
    const T dof = c - 1.0;
    const T vx = no_less_than_zero(xx) / dof;
    const T vy = no_less_than_zero(yy) / dof;
    const T r = (xy / dof) / (sqrt_of(vx) * sqrt_of(vy));
    if constexpr (std::is_same_v<T, double>) {
        if (!(vx > 0.0 && vy > 0.0)) return kNaN;
        return r > 1.0 ? 1.0 : r < -1.0 ? -1.0 : r;
    } else {
        const T held = where(r > 1.0, T{} + 1.0, where(r < -1.0, T{} - 1.0, r));
        return where((vx > 0.0) & (vy > 0.0), held, T{} + kNaN);
    }
}

// The running state of the pairs where both values are present.
template <bool Squares>
struct PairRunning {
    static constexpr int kSums = Squares ? 5 : 3;
    Plain px, py;
    Deviations dx, dy;
    Accumulator sums[kSums];
    double wear[kSums] = {};

    template <class T>
    static void products(Dd<T> u, Dd<T> v, Dd<T> (&terms)[kSums]) {
        terms[0] = u;
        terms[1] = v;
        terms[2] = mul(u, v);
        if constexpr (Squares) {
            terms[3] = square(u);
            terms[4] = square(v);
        }
    }
    template <bool Fused>
    static void products_in_lanes(Dd<F64x4> u, Dd<F64x4> v, Dd<F64x4> (&terms)[kSums]) {
        terms[0] = u;
        terms[1] = v;
        terms[2] = dd_product<Fused>(u, v);
        if constexpr (Squares) {
            terms[3] = exact_square<Fused>(u);
            terms[4] = exact_square<Fused>(v);
        }
    }

    void take(double x, double y) {
        px.take(x);
        py.take(y);
        if (px.count == 1) {
            dx.start(x);
            dy.start(y);
            return;
        }
        if (px.infinite || py.infinite) return;
        const Dd<double> u = dx.take(x, [this](int change) {
            scale(0, -change);
            scale(2, -change);
            if constexpr (Squares) scale(3, -2 * change);
        });
        const Dd<double> v = dy.take(y, [this](int change) {
            scale(1, -change);
            scale(2, -change);
            if constexpr (Squares) scale(4, -2 * change);
        });
        Dd<double> terms[kSums];
        products(u, v, terms);
        for (int k = 0; k < kSums; ++k) {
            sums[k].add(terms[k]);
            wear[k] = std::max(wear[k], std::fabs(sums[k].hi));
        }
    }
    void scale(int k, int exponent) {
        sums[k].scale(exponent);
        wear[k] = std::ldexp(wear[k], exponent);
    }

    // Whether the lanes may take the next block, if both sequences' values keep their scales: after a
    // first pair, with no infinity and no scale.
    bool lanes_may_take() const { return px.count != 0 && ordinary(); }
    bool ordinary() const { return !px.infinite && !py.infinite && dx.exponent() == 0 && dy.exponent() == 0; }
    std::uint64_t count() const { return px.count; }

    // As Running::recenter, both reference points at once: with d and e the moves of x and y,
    // sum (u - d)(v - e) = Pxy - e Px + d (n e - Py).
    void recenter() {
        const double n = static_cast<double>(px.count);
        Dd<double> p[kSums];
        for (int k = 0; k < kSums; ++k) p[k] = sums[k].value();
        const double tx = dx.origin() + div(p[0], n, 1.0 / n).hi;
        const double ty = dy.origin() + div(p[1], n, 1.0 / n).hi;
        if (!std::isfinite(tx) || !std::isfinite(ty)) return;
        const Dd<double> d = two_sum(tx, -dx.origin()), e = two_sum(ty, -dy.origin());
        const Dd<double> nd = times(d, n), ne = times(e, n);
        const double ad = std::fabs(d.hi), ae = std::fabs(e.hi), ax = std::fabs(p[0].hi), ay = std::fabs(p[1].hi);
        sums[0].set(add(p[0], neg(nd)));
        sums[1].set(add(p[1], neg(ne)));
        sums[2].set(add(add(p[2], neg(mul(e, p[0]))), mul(d, add(ne, neg(p[1])))));
        wear[0] = std::max(wear[0], ax + n * ad);
        wear[1] = std::max(wear[1], ay + n * ae);
        wear[2] = std::max(wear[2], std::fabs(p[2].hi) + ae * ax + ad * (n * ae + ay));
        if constexpr (Squares) {
            sums[3].set(add(p[3], mul(d, add(times(p[0], -2.0), nd))));
            sums[4].set(add(p[4], mul(e, add(times(p[1], -2.0), ne))));
            wear[3] = std::max(wear[3], std::fabs(p[3].hi) + ad * (2.0 * ax + n * ad));
            wear[4] = std::max(wear[4], std::fabs(p[4].hi) + ae * (2.0 * ay + n * ae));
        }
        dx.move_to(tx);
        dy.move_to(ty);
    }

    void wear_terms() { worn(wear); }
    void worn(double (&w)[kSums]) const {
        const double u = dx.largest(), v = dy.largest();
        const double terms[5] = {u, v, u * v, u * u, v * v};
        for (int k = 0; k < kSums; ++k) w[k] = std::max(wear[k], terms[k]);
    }

    // As Running::finish, for pairs.
    double finish(std::uint64_t ddof, ExactPairs& exact, std::size_t row) const {
        const double c = static_cast<double>(px.count);
        if (px.count < (Squares ? 2 : ddof == UINT64_MAX ? UINT64_MAX : ddof + 1)) return kNaN;
        if (px.infinite || py.infinite) return kNaN;
        Dd<double> s[kSums];
        for (int k = 0; k < kSums; ++k) s[k] = sums[k].value();
        double w[kSums];
        worn(w);
        const int ex = dx.exponent(), ey = dy.exponent();
        PairCentral<double> m;
        if (!pair_central<Squares>(s, c, 1.0 / c, w, m, row + 1 == exact.rows())) exact.central(row, ex, ey, m.xy, m.xx, m.yy);
        if constexpr (Squares) {
            const double xx = no_less_than_zero(m.xx), yy = no_less_than_zero(m.yy);
            if (beyond_doubles(m.xy, ex + ey) || beyond_doubles(xx, 2 * ex) || beyond_doubles(yy, 2 * ey)) return kNaN;
            return correlation_of(m.xy, xx, yy, c);
        } else {
            return unscaled(m.xy / (c - static_cast<double>(ddof)), ex + ey);
        }
    }
};

// As lanes_block, for pairs, once neither sequence is constant: every row is then one for the lanes,
// as for one sequence.
template <bool Squares, bool Fused>
inline bool pair_lanes_block(PairRunning<Squares>& run, const BlockValues& bx, const BlockValues& by, std::size_t len,
                             std::size_t start, std::uint64_t need, Noted<PairRunning<Squares>::kSums>& noted) {
    constexpr int kSums = PairRunning<Squares>::kSums;
    if (!run.lanes_may_take()) return false;
    if (run.px.count > 1) run.recenter();
    Terms<kSums> t;
    F64x4 largest_x{}, largest_y{};
    for (std::size_t r = 0; r < len; r += 4) {
        const F64x4 x = simd::load4(bx.v + r), y = simd::load4(by.v + r);
        // A pair with a value missing takes no part: both deviations 0.
        const auto both = x == x && y == y;
        const F64x4 nan = F64x4{} + kNaN;
        const Dd<F64x4> u = lane_deviations(both ? x : nan, run.dx.origin());
        const Dd<F64x4> v = lane_deviations(both ? y : nan, run.dy.origin());
        largest_x = larger(largest_x, u.hi);
        largest_y = larger(largest_y, v.hi);
        Dd<F64x4> terms[kSums];
        PairRunning<Squares>::template products_in_lanes<Fused>(u, v, terms);
        t.put(r, terms);
    }
    // Both are checked before either range moves.
    const double lx = largest_of(largest_x), ly = largest_of(largest_y);
    Deviations dx = run.dx, dy = run.dy;
    if (!(lx == lx && ly == ly && dx.widen(lx) && dy.widen(ly))) return false;
    run.dx = dx;
    run.dy = dy;
    std::uint64_t count = run.px.count;
    chain_rows(run.sums, run.wear, t, len, start, need, count, noted,
               [&](std::size_t r) { return present(bx.v[r]) && present(by.v[r]); });
    run.px.count = run.py.count = count;
    return true;
}

#ifdef SARNEL_FUSED_LOOP
template <bool Squares>
SARNEL_FUSED_LOOP bool pair_lanes_block_fused(PairRunning<Squares>& run, const BlockValues& bx, const BlockValues& by,
                                              std::size_t len, std::size_t start, std::uint64_t need,
                                              Noted<PairRunning<Squares>::kSums>& noted) {
    return pair_lanes_block<Squares, true>(run, bx, by, len, start, need, noted);
}
#endif
template <bool Squares>
SARNEL_LANES_LOOP bool pair_lanes_block_plain(PairRunning<Squares>& run, const BlockValues& bx, const BlockValues& by,
                                              std::size_t len, std::size_t start, std::uint64_t need,
                                              Noted<PairRunning<Squares>::kSums>& noted) {
    return pair_lanes_block<Squares, false>(run, bx, by, len, start, need, noted);
}

template <bool Squares, bool Fused>
inline void finish_pair_rows(Noted<PairRunning<Squares>::kSums>& noted, PairRunning<Squares>& run, std::uint64_t ddof,
                             ExactPairs& exact, double* out, std::size_t base) {
    constexpr int kSums = PairRunning<Squares>::kSums;
    finish_noted(
        noted, run, out, base,
        [ddof, &noted, &exact](const Dd<Rows>(&s)[kSums], Rows c, Rows inv, const Rows(&wear)[kSums], std::size_t at) {
            PairCentral<Rows> m;
            if (!pair_central_quick<Squares>(s, c, inv, wear, m)) {
                const Mask4 ok = pair_central<Squares, Rows, Fused>(s, c, inv, wear, m, last_of(noted, at, exact.rows()));
                for (std::size_t l = 0; l < kRows && at + l < noted.size; ++l) {
                    if (ok[l]) continue;
                    double xy = 0.0, xx = 0.0, yy = 0.0;
                    exact.central(noted.row(at + l), 0, 0, xy, xx, yy);
                    m.xy[l] = xy;
                    m.xx[l] = xx;
                    m.yy[l] = yy;
                }
            }
            if constexpr (Squares)
                return correlation_of(m.xy, m.xx, m.yy, c);
            else
                return m.xy / (c - static_cast<double>(ddof));
        },
        [](const Noted<kSums>&) {});
}

#ifdef SARNEL_FUSED_LOOP
template <bool Squares>
SARNEL_FUSED_LOOP void finish_pair_rows_fused(Noted<PairRunning<Squares>::kSums>& noted, PairRunning<Squares>& run,
                                              std::uint64_t ddof, ExactPairs& exact, double* out, std::size_t base) {
    finish_pair_rows<Squares, true>(noted, run, ddof, exact, out, base);
}
#endif
template <bool Squares>
SARNEL_LANES_LOOP void finish_pair_rows_plain(Noted<PairRunning<Squares>::kSums>& noted, PairRunning<Squares>& run,
                                              std::uint64_t ddof, ExactPairs& exact, double* out, std::size_t base) {
    finish_pair_rows<Squares, false>(noted, run, ddof, exact, out, base);
}

template <bool Squares>
std::vector<double> expanding_pairs(std::span<const double> x, std::span<const double> y, std::uint64_t m,
                                    std::uint64_t ddof, bool last_only) {
    constexpr int kSums = PairRunning<Squares>::kSums;
    const std::uint64_t need =
        std::max(least_count(m), Squares ? std::uint64_t{2} : ddof == UINT64_MAX ? UINT64_MAX : ddof + 1);
    PairRunning<Squares> run;
    BlockValues bx, by;
    ExactPairs exact(x, y, Squares);
    [[maybe_unused]] const bool fused = util::has_avx2_fma();
    return by_blocks(
        std::min(x.size(), y.size()), need, last_only, run,
        [&](std::size_t start, std::size_t len, Noted<kSums>& noted) {
            bx.load(x.data() + start, len);
            by.load(y.data() + start, len);
#ifdef SARNEL_FUSED_LOOP
            if (fused) return pair_lanes_block_fused(run, bx, by, len, start, need, noted);
#endif
            return pair_lanes_block_plain(run, bx, by, len, start, need, noted);
        },
        [&](std::size_t i) {
            if (present(x[i]) && present(y[i])) run.take(x[i], y[i]);
        },
        [&](std::size_t i) { return run.finish(ddof, exact, i); },
        [&](Noted<kSums>& noted, double* out, std::size_t base) {
#ifdef SARNEL_FUSED_LOOP
            if (fused) return finish_pair_rows_fused<Squares>(noted, run, ddof, exact, out, base);
#endif
            finish_pair_rows_plain<Squares>(noted, run, ddof, exact, out, base);
        });
}

// ---- whole sequences: the last row alone ----
//
// The sums of the powers of the deviations from the first present value (and of their products, for
// pairs), taken in lanes without a chain from row to row: four or eight accumulators side by side, each
// adding in double-double as the running sums do, then added together. The reference point is the
// mean of the first present values (a block of them), near the mean of all, so that the sums of the
// powers stay near the central sums. A sum is within 2^-100 n W of the exact one (kWholeWearPerRow),
// W the sum of its terms' magnitudes, so its central sums settle as a row's do: rounded exactly, or
// taken from the exact sums. The
// statistic finished from them is the last row's, bit for bit. Values whose deviations a row would
// scale (beyond 2^150 or below 2^-150) or that hold an infinity go the rows' way instead, whose last
// row the statistic is.

constexpr double kWholeWidest = 0x1p150;
// Each accumulator's low part renormalized every 8 of its rows stays below 2^-49 of its sums, so a
// row's addition errs by under 2^-101 of the largest magnitude met (the terms' own products by
// 2^-104): kWholeWearPerRow in place of the running sums' kWearPerRow.
constexpr std::size_t kWholeRenormalize = 8;
constexpr double kWholeWearPerRow = 0x1p-100;
constexpr double kWholeNarrowest = 0x1p-150;

// Accumulators of `Sums` sums in groups of four lanes: two groups for two sums, whose chains alone
// would leave the adder idle, else one (the registers hold them all, and the sums' chains run side by
// side). The loops over them unrolled, so that they stay in registers.
template <int Sums>
struct WholeLanes {
    static constexpr int kGroups = Sums <= 2 ? 2 : 1;
    F64x4 hi[kGroups][Sums] = {}, lo[kGroups][Sums] = {};

    void take(int g, const Dd<F64x4> (&t)[Sums]) {
        #pragma GCC unroll 8
        for (int k = 0; k < Sums; ++k) {
            const F64x4 h = hi[g][k];
            const F64x4 s = h + t[k].hi;
            const F64x4 bb = s - h;
            lo[g][k] = lo[g][k] + (((h - (s - bb)) + (t[k].hi - bb)) + t[k].lo);
            hi[g][k] = s;
        }
    }
    void renormalize() {
        #pragma GCC unroll 2
        for (int g = 0; g < kGroups; ++g) {
            #pragma GCC unroll 8
            for (int k = 0; k < Sums; ++k) {
                const Dd<F64x4> r = fast_two_sum(hi[g][k], lo[g][k]);
                hi[g][k] = r.hi;
                lo[g][k] = r.lo;
            }
        }
    }
    // The eight lanes' sums added together in double-double.
    void total(Dd<double> (&out)[Sums]) const {
        for (int k = 0; k < Sums; ++k) {
            Dd<double> t{0.0, 0.0};
            for (int g = 0; g < kGroups; ++g)
                for (int l = 0; l < 4; ++l) t = add(t, fast_two_sum(hi[g][k][l], lo[g][k][l]));
            out[k] = t;
        }
    }
};

// What the lanes give: the sums, the count of values (pairs), and the largest deviations' magnitudes
// (NaN or infinite where a value is infinite).
template <int Sums>
struct WholeSums {
    Dd<double> s[Sums];
    std::uint64_t count = 0;
    double widest_x = 0.0, widest_y = 0.0;
};

// Rows [0, n) of x (and y, for pairs) four to a group, in chunks between renormalizations, the last
// chunk copied and padded with missing values.
template <int Sums, bool Fused, bool Pairs>
inline WholeSums<Sums> whole_lanes(const double* x, const double* y, std::size_t n, double rx, double ry) {
    using Lanes = WholeLanes<Sums>;
    constexpr std::size_t kStep = 4 * Lanes::kGroups;
    constexpr std::size_t kChunk = kStep * kWholeRenormalize;
    Lanes acc;
    alignas(32) double tail_x[kChunk], tail_y[kChunk];
    for (std::size_t i = 0; i < n; i += kChunk) {
        const double* px = x + i;
        const double* py = Pairs ? y + i : nullptr;
        if (n - i < kChunk) {
            std::fill(tail_x, tail_x + kChunk, kNaN);
            std::copy(x + i, x + n, tail_x);
            px = tail_x;
            if constexpr (Pairs) {
                std::fill(tail_y, tail_y + kChunk, kNaN);
                std::copy(y + i, y + n, tail_y);
                py = tail_y;
            }
        }
        for (std::size_t r = 0; r < kChunk; r += kStep) {
            #pragma GCC unroll 2
            for (int g = 0; g < Lanes::kGroups; ++g) {
                F64x4 a = simd::load4(px + r + 4 * g);
                auto here = a == a;
                F64x4 b{};
                if constexpr (Pairs) {
                    b = simd::load4(py + r + 4 * g);
                    here = here & (b == b);
                }
                // A missing value deviates by 0.
                const Dd<F64x4> u = two_sum(here ? a : F64x4{} + rx, F64x4{} - rx);
                Dd<F64x4> t[Sums];
                if constexpr (Pairs) {
                    const Dd<F64x4> v = two_sum(here ? b : F64x4{} + ry, F64x4{} - ry);
                    t[0] = u;
                    t[1] = v;
                    t[2] = dd_product<Fused>(u, v);
                    if constexpr (Sums == 5) {
                        t[3] = exact_square<Fused>(u);
                        t[4] = exact_square<Fused>(v);
                    }
                } else {
                    t[0] = u;
                    t[1] = exact_square<Fused>(u);
                    if constexpr (Sums >= 3) t[2] = dd_product<Fused>(t[1], u);
                    if constexpr (Sums >= 4) t[3] = exact_square<Fused>(t[1]);
                }
                acc.take(g, t);
            }
        }
        acc.renormalize();
    }
    WholeSums<Sums> out;
    acc.total(out.s);
    // The count and the widest deviations in a pass of their own: beside the sums their registers
    // would push accumulators out to memory.
    F64x4 widest_x{}, widest_y{}, count{};
    for (std::size_t i = 0; i < n; i += 4) {
        F64x4 a = F64x4{} + kNaN, b = F64x4{} + kNaN;
        if (n - i >= 4) {
            a = simd::load4(x + i);
            if constexpr (Pairs) b = simd::load4(y + i);
        } else {
            for (std::size_t k = i; k < n; ++k) {
                a[k - i] = x[k];
                if constexpr (Pairs) b[k - i] = y[k];
            }
        }
        auto here = a == a;
        if constexpr (Pairs) here = here & (b == b);
        widest_x = larger(widest_x, here ? a - rx : F64x4{});
        if constexpr (Pairs) widest_y = larger(widest_y, here ? b - ry : F64x4{});
        count += here ? F64x4{} + 1.0 : F64x4{};
    }
    out.count = static_cast<std::uint64_t>(count[0] + count[1] + count[2] + count[3]);
    out.widest_x = largest_of(widest_x);
    out.widest_y = largest_of(widest_y);
    return out;
}

#ifdef SARNEL_FUSED_LOOP
template <int Sums, bool Pairs>
SARNEL_FUSED_LOOP WholeSums<Sums> whole_lanes_fused(const double* x, const double* y, std::size_t n, double rx,
                                                    double ry) {
    return whole_lanes<Sums, true, Pairs>(x, y, n, rx, ry);
}
#endif
template <int Sums, bool Pairs>
SARNEL_LANES_LOOP WholeSums<Sums> whole_lanes_plain(const double* x, const double* y, std::size_t n, double rx,
                                                    double ry) {
    return whole_lanes<Sums, false, Pairs>(x, y, n, rx, ry);
}
template <int Sums, bool Pairs>
WholeSums<Sums> whole_sums(const double* x, const double* y, std::size_t n, double rx, double ry) {
#ifdef SARNEL_FUSED_LOOP
    if (util::has_avx2_fma()) return whole_lanes_fused<Sums, Pairs>(x, y, n, rx, ry);
#endif
    return whole_lanes_plain<Sums, Pairs>(x, y, n, rx, ry);
}

// The mean of the first present values of x (where `with` is present too), a block of them: NaN when
// none, not finite when they hold an infinity or their sum overflows.
inline double opening_mean(std::span<const double> x, std::span<const double> with) {
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < x.size() && count < kBlock; ++i) {
        if (!present(x[i]) || !present(with[i])) continue;
        sum += x[i];
        ++count;
    }
    return count == 0 ? kNaN : sum / static_cast<double>(count);
}

// Whether deviations this wide are taken by the lanes: the rows' path would keep them unscaled too.
inline bool whole_width(double widest) {
    return widest == 0.0 || (widest >= kWholeNarrowest && widest <= kWholeWidest);
}

// A whole sequence's statistic from its rounded central sums (those of the last row).
template <Stat S>
double whole_statistic(const Central<double>& m, double c, std::uint64_t count, std::uint64_t ddof) {
    const double m2 = no_less_than_zero(m.m2);
    if constexpr (S == Stat::Skew) return skew_of(m2, m.m3, c);
    else if constexpr (S == Stat::Kurt) return kurt_of(m2, no_less_than_zero(m.m4), c);
    else return spread_of<S>(m2, c, static_cast<double>(count - ddof));
}

template <bool Squares>
double whole_pair_statistic(const PairCentral<double>& m, double c, std::uint64_t ddof) {
    if constexpr (Squares)
        return correlation_of(m.xy, no_less_than_zero(m.xx), no_less_than_zero(m.yy), c);
    else
        return m.xy / (c - static_cast<double>(ddof));
}

// The statistic of every present value: the last row of the expanding form.
template <Stat S>
double whole_general(std::span<const double> x, std::uint64_t ddof) {
    constexpr int kPowers = powers_of(S);
    const double ref = opening_mean(x, x);
    if (std::isfinite(ref)) {
        const WholeSums<kPowers> w = whole_sums<kPowers, false>(x.data(), nullptr, x.size(), ref, 0.0);
        if (w.widest_x == w.widest_x && whole_width(w.widest_x)) {
            if (w.count < least_values(S, ddof)) return kNaN;
            const double c = static_cast<double>(w.count);
            // The sums of the terms' magnitudes: n u for the first, the sum itself for even powers,
            // u times the squares for the cubes.
            const double u = w.widest_x;
            double wear[kPowers];
            wear[0] = c * u;
            wear[1] = w.s[1].hi;
            if constexpr (kPowers >= 3) wear[2] = u * w.s[1].hi;
            if constexpr (kPowers >= 4) wear[3] = w.s[3].hi;
            // The rounding of the sums read, and the lanes' tighter bound.
            for (double& v : wear) v *= (1.0 + 0x1p-40) * (kWholeWearPerRow / kWearPerRow);
            Central<double> m;
            if (!central(w.s, c, 1.0 / c, wear, m, true)) {
                double e[3];
                ExactRows(x, kPowers).central(x.size() - 1, 0, e);
                m = {e[0], e[1], e[2]};
            }
            return whole_statistic<S>(m, c, w.count, ddof);
        }
    }
    const std::vector<double> rows = expanding<S>(x, 0, ddof, true);
    return rows.empty() ? kNaN : rows.back();
}

template <bool Squares>
double whole_pairs_general(std::span<const double> x, std::span<const double> y, std::uint64_t ddof) {
    constexpr int kSums = Squares ? 5 : 3;
    const std::size_t n = std::min(x.size(), y.size());
    const double rx = opening_mean(x.first(n), y.first(n)), ry = opening_mean(y.first(n), x.first(n));
    if (std::isfinite(rx) && std::isfinite(ry)) {
        // The squares' sums too for the covariance: they bound the products' magnitudes far below the
        // count times the widest deviations, so that columns without correlation settle.
        const WholeSums<5> all = whole_sums<5, true>(x.data(), y.data(), n, rx, ry);
        WholeSums<kSums> w;
        for (int k = 0; k < kSums; ++k) w.s[k] = all.s[k];
        w.count = all.count;
        w.widest_x = all.widest_x;
        w.widest_y = all.widest_y;
        if (w.widest_x == w.widest_x && w.widest_y == w.widest_y && whole_width(w.widest_x) &&
            whole_width(w.widest_y)) {
            if (w.count < (Squares ? 2 : ddof == UINT64_MAX ? UINT64_MAX : ddof + 1)) return kNaN;
            const double c = static_cast<double>(w.count);
            double wear[kSums];
            wear[0] = c * w.widest_x;
            wear[1] = c * w.widest_y;
            // The products' magnitudes sum to at most the root of the squares' sums' product.
            wear[2] = std::min(c * (w.widest_x * w.widest_y), std::sqrt(all.s[3].hi * all.s[4].hi) * (1.0 + 0x1p-40));
            if constexpr (Squares) {
                wear[3] = w.s[3].hi;
                wear[4] = w.s[4].hi;
            }
            for (double& v : wear) v *= (1.0 + 0x1p-40) * (kWholeWearPerRow / kWearPerRow);
            PairCentral<double> m;
            if (!pair_central<Squares>(w.s, c, 1.0 / c, wear, m, true))
                ExactPairs(x.first(n), y.first(n), Squares).central(n - 1, 0, 0, m.xy, m.xx, m.yy);
            return whole_pair_statistic<Squares>(m, c, ddof);
        }
    }
    const std::vector<double> rows = expanding_pairs<Squares>(x, y, 0, ddof, true);
    return rows.empty() ? kNaN : rows.back();
}

// A sequence's values in memory for the general path: its own, or written out.
class InMemory {
public:
    explicit InMemory(const WholeValues& x) {
        if (x.data != nullptr) {
            view_ = {x.data, x.size};
            return;
        }
        owned_.resize(x.size);
        if (x.integers != nullptr) {
            for (std::size_t i = 0; i < x.size; ++i) owned_[i] = static_cast<double>(x.integers[i]);
        } else if (x.size != 0) {
            x.rows(x.context, 0, x.size, owned_.data());
        }
        view_ = owned_;
    }
    std::span<const double> values() const { return view_; }

private:
    std::vector<double> owned_;
    std::span<const double> view_;
};

// The bound on each of moment_sums' sums as the central sums take it: a wear per row.
template <int Sums>
void sums_and_wear(const moment_sums::Sums& f, double c, Dd<double> (&s)[Sums], double (&wear)[Sums]) {
    for (int k = 0; k < Sums; ++k) {
        s[k] = {f.hi[k], f.lo[k]};
        wear[k] = f.error[k] / (c * kWearPerRow) * (1.0 + 0x1p-40);
    }
}

// The whole sequence's sums taken on their grids where they apply and settle every central sum's
// rounding, else by the general path: the same rounded central sums either way.
template <Stat S>
double whole(const WholeValues& x, std::uint64_t ddof) {
    constexpr int kPowers = powers_of(S);
    moment_sums::Sums f;
    if (moment_sums::one(x, kPowers, f)) {
        if (f.count < least_values(S, ddof)) return kNaN;
        const double c = static_cast<double>(f.count);
        Dd<double> s[kPowers];
        double wear[kPowers];
        sums_and_wear(f, c, s, wear);
        Central<double> m;
        if (central(s, c, 1.0 / c, wear, m, true)) return whole_statistic<S>(m, c, f.count, ddof);
    }
    return whole_general<S>(InMemory(x).values(), ddof);
}

// Whether two sequences are one (a column paired with itself): its sums of powers are then the pairs'.
inline bool same_values(const WholeValues& x, const WholeValues& y) {
    return x.size == y.size && x.data == y.data && x.integers == y.integers && x.rows == y.rows &&
           x.context == y.context;
}

template <bool Squares>
double whole_pairs(const WholeValues& x, const WholeValues& y, std::uint64_t ddof) {
    constexpr int kSums = Squares ? 5 : 3;
    moment_sums::Sums f;
    if (same_values(x, y) && moment_sums::one(x, 2, f)) {
        // x, y, xy, xx, yy: the first power twice, then the squares.
        constexpr int kFrom[5] = {0, 0, 1, 1, 1};
        for (int k = kSums - 1; k >= 0; --k) {
            f.hi[k] = f.hi[kFrom[k]];
            f.lo[k] = f.lo[kFrom[k]];
            f.error[k] = f.error[kFrom[k]];
        }
    } else if (!moment_sums::pairs(x, y, Squares, f)) {
        f.count = 0;
    }
    if (f.count != 0) {
        if (f.count < (Squares ? 2 : ddof == UINT64_MAX ? UINT64_MAX : ddof + 1)) return kNaN;
        const double c = static_cast<double>(f.count);
        Dd<double> s[kSums];
        double wear[kSums];
        sums_and_wear(f, c, s, wear);
        PairCentral<double> m;
        if (pair_central<Squares>(s, c, 1.0 / c, wear, m, true)) return whole_pair_statistic<Squares>(m, c, ddof);
    }
    return whole_pairs_general<Squares>(InMemory(x).values(), InMemory(y).values(), ddof);
}

}  // namespace

std::vector<double> expanding_var(std::span<const double> x, std::uint64_t m, std::uint64_t ddof) {
    return expanding<Stat::Var>(x, m, ddof, false);
}

std::vector<double> expanding_std(std::span<const double> x, std::uint64_t m, std::uint64_t ddof) {
    return expanding<Stat::Std>(x, m, ddof, false);
}

std::vector<double> expanding_sem(std::span<const double> x, std::uint64_t m, std::uint64_t ddof) {
    return expanding<Stat::Sem>(x, m, ddof, false);
}

std::vector<double> expanding_skew(std::span<const double> x, std::uint64_t m) {
    return expanding<Stat::Skew>(x, m, 0, false);
}

std::vector<double> expanding_kurt(std::span<const double> x, std::uint64_t m) {
    return expanding<Stat::Kurt>(x, m, 0, false);
}

std::vector<double> expanding_cov(std::span<const double> x, std::span<const double> y, std::uint64_t m,
                                  std::uint64_t ddof) {
    return expanding_pairs<false>(x, y, m, ddof, false);
}

std::vector<double> expanding_corr(std::span<const double> x, std::span<const double> y, std::uint64_t m) {
    return expanding_pairs<true>(x, y, m, 1, false);
}

double whole_var(const WholeValues& x, std::uint64_t ddof) { return whole<Stat::Var>(x, ddof); }
double whole_std(const WholeValues& x, std::uint64_t ddof) { return whole<Stat::Std>(x, ddof); }
double whole_sem(const WholeValues& x, std::uint64_t ddof) { return whole<Stat::Sem>(x, ddof); }
double whole_skew(const WholeValues& x) { return whole<Stat::Skew>(x, 0); }
double whole_kurt(const WholeValues& x) { return whole<Stat::Kurt>(x, 0); }
double whole_cov(const WholeValues& x, const WholeValues& y, std::uint64_t ddof) {
    return whole_pairs<false>(x, y, ddof);
}
double whole_corr(const WholeValues& x, const WholeValues& y) { return whole_pairs<true>(x, y, 1); }

namespace {
WholeValues in_memory(std::span<const double> x) { return WholeValues{.size = x.size(), .data = x.data()}; }
}  // namespace

double whole_var(std::span<const double> x, std::uint64_t ddof) { return whole_var(in_memory(x), ddof); }
double whole_std(std::span<const double> x, std::uint64_t ddof) { return whole_std(in_memory(x), ddof); }
double whole_sem(std::span<const double> x, std::uint64_t ddof) { return whole_sem(in_memory(x), ddof); }
double whole_skew(std::span<const double> x) { return whole_skew(in_memory(x)); }
double whole_kurt(std::span<const double> x) { return whole_kurt(in_memory(x)); }
double whole_cov(std::span<const double> x, std::span<const double> y, std::uint64_t ddof) {
    return whole_cov(in_memory(x), in_memory(y), ddof);
}
double whole_corr(std::span<const double> x, std::span<const double> y) { return whole_corr(in_memory(x), in_memory(y)); }

}  // namespace sarnel::window
