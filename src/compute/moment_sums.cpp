// The bound on each sum, per block of m terms a lane on a grid of step 2^(e-52) (the lane's sum starts
// at 1.5 * 2^e and its terms, each below B in magnitude, stay within 2^e / 4 of that: 2^e > 4 m B):
// - a term is its high part on the grid (exact: the sum never leaves [2^e, 2^(e+1))) and a rounding
//   below 2^(e-52), formed within 2^(e-104) of the exact rounding (fused: one rounding of a value
//   below 2^(e-53); Dekker's: exact products, roundings of parts below 2^-51 B <= 2^(e-53)); a
//   product whose value falls among the subnormal doubles errs by a few units of 2^-1074 more,
//   taken as 2^-900 a term;
// - the roundings are added in plain arithmetic: after j of them the sum is below j 2^(e-52), so the
//   m additions err by (m^2 + m) 2^(e-105) at most;
// - a block's sum (exact less 1.5 * 2^e) and its roundings join the lane's double-double total, which
//   errs by 2^-52 of the magnitudes that meet in its low part; the four lanes' totals are then added
//   in double-double, within 2^-100 of their magnitudes.
#include "compute/moment_sums.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "compute/divisor.h"
#include "compute/segment_lanes.h"
#include "compute/simd.h"
#include "core/util/cpu.h"

namespace sarnel::moment_sums {

namespace {

using simd::F64x4;
using Mask4 = std::int64_t __attribute__((vector_size(32)));

// Values a block: its deviations (two sequences' for pairs) stay in the first-level cache.
constexpr std::size_t kBlock = 512;
constexpr double kWidest = 0x1p150;
constexpr double kNarrowest = 0x1p-150;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The values whose mean is the first reference point.
constexpr std::size_t kOpening = 64;

inline F64x4 splat(double v) { return F64x4{} + v; }
inline F64x4 magnitude(F64x4 v) { return (F64x4)((Mask4)v & (Mask4{} + INT64_MAX)); }
inline double largest_of(F64x4 a) { return std::max(std::max(a[0], a[1]), std::max(a[2], a[3])); }

template <class T>
struct Two {
    T hi, lo;
};

template <class T>
inline Two<T> two_sum(T a, T b) {
    const T s = a + b;
    const T bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a * b exactly: Dekker's product over Veltkamp's halves (operands below 2^996 in magnitude).
inline Two<F64x4> two_prod(F64x4 a, F64x4 b) {
    const F64x4 split = splat(134217729.0);  // 2^27 + 1
    const F64x4 ta = a * split, tb = b * split;
    const F64x4 ah = ta - (ta - a), bh = tb - (tb - b);
    const F64x4 al = a - ah, bl = b - bh;
    const F64x4 p = a * b;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

inline F64x4 fused(F64x4 a, F64x4 b, F64x4 c) { return kernels::divisor_detail::fma(a, b, c); }

// One group of four lanes' sum of a block's terms: `on` on the grid (from 1.5 * 2^e), `rest` what the
// grid leaves of each term.
struct Grid {
    F64x4 on, rest;
};

// The terms, each added to its grid: the sum's own rounding is the term less what reached the sum.
template <bool Fused>
struct Terms {
    static void value(F64x4 d, Grid& g) {
        const F64x4 s = g.on + d;
        g.rest = g.rest + (d - (s - g.on));
        g.on = s;
    }
    static void product(F64x4 a, F64x4 b, Grid& g) {
        if constexpr (Fused) {
            const F64x4 s = fused(a, b, g.on);
            g.rest = g.rest + fused(a, b, -(s - g.on));
            g.on = s;
        } else {
            const Two<F64x4> p = two_prod(a, b);
            const F64x4 s = g.on + p.hi;
            g.rest = g.rest + ((p.hi - (s - g.on)) + p.lo);
            g.on = s;
        }
    }
    // d^2 exactly, as the products of higher powers take it.
    static Two<F64x4> square(F64x4 d) {
        if constexpr (Fused) {
            const F64x4 h = d * d;
            return {h, fused(d, d, -h)};
        } else {
            return two_prod(d, d);
        }
    }
    static void squared(F64x4 d, Two<F64x4> sq, Grid& g) {
        if constexpr (Fused) {
            product(d, d, g);
        } else {
            const F64x4 s = g.on + sq.hi;
            g.rest = g.rest + ((sq.hi - (s - g.on)) + sq.lo);
            g.on = s;
        }
    }
    // d^3 = sq.hi d + sq.lo d.
    static void cubed(F64x4 d, Two<F64x4> sq, Grid& g) {
        if constexpr (Fused) {
            const F64x4 s = fused(sq.hi, d, g.on);
            g.rest = g.rest + fused(sq.lo, d, fused(sq.hi, d, -(s - g.on)));
            g.on = s;
        } else {
            const Two<F64x4> p = two_prod(sq.hi, d);
            const F64x4 s = g.on + p.hi;
            g.rest = g.rest + ((p.hi - (s - g.on)) + (p.lo + sq.lo * d));
            g.on = s;
        }
    }
    // d^4 = sq.hi^2 + 2 sq.hi sq.lo + sq.lo^2, the last below 2^-106 d^4.
    static void fourth(Two<F64x4> sq, Grid& g) {
        const F64x4 twice = sq.hi + sq.hi;
        if constexpr (Fused) {
            const F64x4 s = fused(sq.hi, sq.hi, g.on);
            g.rest = g.rest + fused(twice, sq.lo, fused(sq.hi, sq.hi, -(s - g.on)));
            g.on = s;
        } else {
            const Two<F64x4> p = two_prod(sq.hi, sq.hi);
            const F64x4 s = g.on + p.hi;
            g.rest = g.rest + ((p.hi - (s - g.on)) + (p.lo + twice * sq.lo));
            g.on = s;
        }
    }
};

// Each lane's total of its blocks' sums in double-double, and the magnitudes its low part met.
template <int K>
struct Totals {
    F64x4 hi[K] = {}, lo[K] = {}, met[K] = {};
    double error[K] = {};
    std::uint64_t count = 0;
    double widest[2] = {};

    // A block's grids (from 1.5 * sigma) into the totals.
    void take(int k, const Grid& g, double sigma) {
        const F64x4 block = g.on - 1.5 * sigma;  // exact: within a factor of two of 1.5 sigma
        const Two<F64x4> t = two_sum(hi[k], block);
        const F64x4 low = (lo[k] + t.lo) + g.rest;
        met[k] = met[k] + (magnitude(lo[k]) + magnitude(t.lo) + magnitude(g.rest));
        const Two<F64x4> r = two_sum(t.hi, low);
        hi[k] = r.hi;
        lo[k] = r.lo;
    }

    // The grid of a block whose terms lie below `most` (m a lane, `lanes` lanes), and the bound
    // its sum adds.
    double grid(int k, double most, double m, double lanes) {
        const int e = std::ilogb(4.0 * m * most * (1.0 + 0x1p-48)) + 1;
        const double step = std::ldexp(1.0, e - 105);
        error[k] += lanes * (m * (2.0 * step) + (m * m + m) * step + m * 0x1p-900);
        return std::ldexp(1.0, e);
    }

    void finish(moment_sums::Sums& out) const {
        for (int k = 0; k < K; ++k) {
            double hi_sum = 0.0, lo_sum = 0.0, magnitudes = 0.0, met_sum = 0.0;
            for (int l = 0; l < 4; ++l) {
                // Double-double addition, each part's rounding kept.
                const Two<double> s = two_sum(hi_sum, hi[k][l]);
                const Two<double> t = two_sum(lo_sum, lo[k][l]);
                Two<double> r = two_sum(s.hi, s.lo + t.hi);
                r = two_sum(r.hi, r.lo + t.lo);
                hi_sum = r.hi;
                lo_sum = r.lo;
                magnitudes += std::fabs(hi[k][l]) + std::fabs(lo[k][l]);
                met_sum += met[k][l];
            }
            out.hi[k] = hi_sum;
            out.lo[k] = lo_sum;
            out.error[k] = (error[k] + met_sum * (0x1p-52 * (1.0 + 0x1p-20)) + magnitudes * 0x1p-100) * (1.0 + 0x1p-20);
        }
        out.count = count;
    }
};

// Four 64-bit integers as the nearest doubles: x + 2^63 split into 32-bit halves, each exact in the
// low bits of a double of fixed exponent, then added once.
inline F64x4 nearest_doubles(Mask4 x) {
    using U64x4 = std::uint64_t __attribute__((vector_size(32)));
    const U64x4 biased = (U64x4)x ^ (U64x4{} + (std::uint64_t{1} << 63));
    const U64x4 high = (biased >> 32) | (U64x4{} + std::bit_cast<std::uint64_t>(0x1p84));
    const U64x4 low = (biased & (U64x4{} + 0xFFFF'FFFFu)) | (U64x4{} + std::bit_cast<std::uint64_t>(0x1p52));
    return ((F64x4)high - (0x1p84 + 0x1p63)) + ((F64x4)low - 0x1p52);
}

// Where the values of [from, from + len) are: in place, or written into `space`.
inline const double* values_at(const window::WholeValues& x, std::size_t from, std::size_t len, double* space) {
    if (x.data != nullptr) return x.data + from;
    if (x.integers != nullptr) {
        const std::int64_t* in = x.integers + from;
        std::size_t i = 0;
        for (; i + 4 <= len; i += 4) {
            Mask4 v;
            std::memcpy(&v, in + i, sizeof v);
            simd::store4(space + i, nearest_doubles(v));
        }
        for (; i < len; ++i) space[i] = static_cast<double>(in[i]);
        return space;
    }
    x.rows(x.context, from, len, space);
    return space;
}

// A reference point and the widest deviation from it (exclusive) that every value gives exactly: for
// a value within half of the point, that value's own (the difference of doubles within a factor two
// of each other is exact); for whole numbers, an integer point and any deviation below 2^53; for the
// point 0, every value's.
struct Reference {
    double point = 0.0;
    double exact_below = kInfinity;
};

inline Reference reference_from(double mean, bool whole_numbers) {
    if (!std::isfinite(mean) || mean == 0.0) return {};
    if (whole_numbers) return {std::nearbyint(mean), 0x1p53};
    return {mean, 0.5 * std::fabs(mean)};
}

// The means of the first present values (pairs where both are), a block of them: NaN when none.
inline void opening_means(const window::WholeValues& x, const window::WholeValues* y, double& mx, double& my) {
    alignas(32) double sx[kBlock], sy[kBlock];
    double tx = 0.0, ty = 0.0;
    std::size_t count = 0;
    const std::size_t n = y != nullptr ? std::min(x.size, y->size) : x.size;
    for (std::size_t from = 0; from < n && count < kOpening; from += kBlock) {
        const std::size_t len = std::min(kBlock, n - from);
        const double* a = values_at(x, from, len, sx);
        const double* b = y != nullptr ? values_at(*y, from, len, sy) : a;
        for (std::size_t i = 0; i < len && count < kOpening; ++i) {
            if (std::isnan(a[i]) || std::isnan(b[i])) continue;
            tx += a[i];
            ty += b[i];
            ++count;
        }
    }
    const double c = static_cast<double>(count);
    mx = count == 0 ? std::numeric_limits<double>::quiet_NaN() : tx / c;
    my = count == 0 ? std::numeric_limits<double>::quiet_NaN() : ty / c;
}

enum class Outcome : std::uint8_t { Done, InexactX, InexactY, Declined };

// A block's deviations into `dev` (and, for pairs, y's into `dev_y`; 0 where a value of the row is
// missing), padded with zeros to a whole number of `step`s; the largest magnitudes (infinite for an
// infinite value or a deviation beyond the doubles).
struct Widest {
    double x = 0.0, y = 0.0;
};
template <bool Pairs>
inline Widest deviations(const double* vx, const double* vy, std::size_t len, double px, double py, double* dev_x,
                         double* dev_y, std::size_t step, Mask4& count) {
    F64x4 wx{}, wy{};
    std::size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        F64x4 d = simd::load4(vx + i) - px;
        Mask4 here = d == d;
        F64x4 e{};
        if constexpr (Pairs) {
            e = simd::load4(vy + i) - py;
            here = here & (e == e);
            e = (F64x4)((Mask4)e & here);
            const F64x4 b = magnitude(e);
            wy = b > wy ? b : wy;
            simd::store4(dev_y + i, e);
        }
        d = (F64x4)((Mask4)d & here);
        count -= here;
        const F64x4 a = magnitude(d);
        wx = a > wx ? a : wx;
        simd::store4(dev_x + i, d);
    }
    for (; i < len; ++i) {
        const double d = vx[i] - px;
        const double e = Pairs ? vy[i] - py : 0.0;
        const bool here = d == d && e == e;
        dev_x[i] = here ? d : 0.0;
        if constexpr (Pairs) dev_y[i] = here ? e : 0.0;
        count[0] += here ? 1 : 0;
        wx[0] = here ? std::max(wx[0], std::fabs(d)) : wx[0];
        wy[0] = here ? std::max(wy[0], std::fabs(e)) : wy[0];
    }
    for (; i % step != 0; ++i) {
        dev_x[i] = 0.0;
        if constexpr (Pairs) dev_y[i] = 0.0;
    }
    return {largest_of(wx), largest_of(wy)};
}

// The same for a block of 64-bit integers, every row present, each value its nearest double.
inline double integer_deviations(const std::int64_t* v, std::size_t len, double point, double* dev, std::size_t step) {
    F64x4 widest{};
    std::size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        Mask4 raw;
        std::memcpy(&raw, v + i, sizeof raw);
        const F64x4 d = nearest_doubles(raw) - point;
        const F64x4 a = magnitude(d);
        widest = a > widest ? a : widest;
        simd::store4(dev + i, d);
    }
    for (; i < len; ++i) {
        dev[i] = static_cast<double>(v[i]) - point;
        widest[0] = std::max(widest[0], std::fabs(dev[i]));
    }
    for (; i % step != 0; ++i) dev[i] = 0.0;
    return largest_of(widest);
}

// Whether a block's widest deviation keeps the sums exact and in range.
inline Outcome check(double widest, const Reference& r, Outcome inexact) {
    if (!(widest <= kWidest)) return Outcome::Declined;
    return widest < r.exact_below ? Outcome::Done : inexact;
}

// A block's terms summed on their grids, then into the totals: sum k's terms lie below most[k] in
// magnitude; `add(i, grids)` adds one group's terms of rows i .. i + 3, Groups groups a step.
template <int K, int Groups, class Add>
inline void on_grids(Totals<K>& t, const double* most, std::size_t len, Add&& add) {
    constexpr std::size_t kStep = 4 * Groups;
    const std::size_t padded = (len + kStep - 1) / kStep * kStep;
    const double m = static_cast<double>(padded / kStep), lanes = static_cast<double>(kStep);
    double sigma[K];
    for (int k = 0; k < K; ++k) sigma[k] = t.grid(k, most[k], m, lanes);
    Grid g[Groups][K];
    for (int a = 0; a < Groups; ++a)
        for (int k = 0; k < K; ++k) g[a][k] = {splat(1.5 * sigma[k]), F64x4{}};
    for (std::size_t i = 0; i < padded; i += kStep) {
        #pragma GCC unroll 2
        for (int a = 0; a < Groups; ++a) add(i + 4 * a, g[a]);
    }
    for (int a = 0; a < Groups; ++a)
        for (int k = 0; k < K; ++k) t.take(k, g[a][k], sigma[k]);
}

// The sums of one sequence's powers 1 .. Powers, `Groups` groups of four lanes side by side.
template <int Powers, bool Fused>
inline Outcome one_lanes(const window::WholeValues& x, const Reference& r, Totals<Powers>& t) {
    constexpr int kGroups = Powers == 2 ? 2 : 1;
    constexpr std::size_t kStep = 4 * kGroups;
    alignas(32) double space[kBlock], dev[kBlock];
    Mask4 count{};
    for (std::size_t from = 0; from < x.size; from += kBlock) {
        const std::size_t len = std::min(kBlock, x.size - from);
        double u = 0.0;
        if (x.integers != nullptr) {
            u = integer_deviations(x.integers + from, len, r.point, dev, kStep);
            count[0] += static_cast<std::int64_t>(len);
        } else {
            u = deviations<false>(values_at(x, from, len, space), nullptr, len, r.point, 0.0, dev, nullptr, kStep, count).x;
        }
        if (const Outcome o = check(u, r, Outcome::InexactX); o != Outcome::Done) return o;
        if (u == 0.0) continue;
        t.widest[0] = std::max(t.widest[0], u);
        const double most = std::max(u, kNarrowest), square = most * most;
        const double most_of[4] = {most, square, square * most, square * square};
        on_grids<Powers, kGroups>(t, most_of, len, [&](std::size_t i, Grid (&g)[Powers]) {
            const F64x4 d = simd::load4(dev + i);
            Terms<Fused>::value(d, g[0]);
            if constexpr (Powers == 2) {
                Terms<Fused>::product(d, d, g[1]);
            } else {
                const Two<F64x4> sq = Terms<Fused>::square(d);
                Terms<Fused>::squared(d, sq, g[1]);
                Terms<Fused>::cubed(d, sq, g[2]);
                if constexpr (Powers == 4) Terms<Fused>::fourth(sq, g[3]);
            }
        });
    }
    t.count = static_cast<std::uint64_t>(count[0] + count[1] + count[2] + count[3]);
    return Outcome::Done;
}

// The sums of pairs: x, y, xy, then (Squares) xx and yy.
template <bool Squares, bool Fused>
inline Outcome pair_lanes(const window::WholeValues& x, const window::WholeValues& y, const Reference& rx,
                          const Reference& ry, Totals<Squares ? 5 : 3>& t) {
    constexpr int kSums = Squares ? 5 : 3;
    constexpr int kGroups = Squares ? 1 : 2;
    constexpr std::size_t kStep = 4 * kGroups;
    alignas(32) double space_x[kBlock], space_y[kBlock], dev_x[kBlock], dev_y[kBlock];
    Mask4 count{};
    const std::size_t n = std::min(x.size, y.size);
    for (std::size_t from = 0; from < n; from += kBlock) {
        const std::size_t len = std::min(kBlock, n - from);
        const double* vx = values_at(x, from, len, space_x);
        const double* vy = values_at(y, from, len, space_y);
        const Widest w = deviations<true>(vx, vy, len, rx.point, ry.point, dev_x, dev_y, kStep, count);
        if (const Outcome o = check(w.x, rx, Outcome::InexactX); o != Outcome::Done) return o;
        if (const Outcome o = check(w.y, ry, Outcome::InexactY); o != Outcome::Done) return o;
        // A block whose pairs all deviate by 0 adds nothing but its count.
        if (w.x == 0.0 && w.y == 0.0) continue;
        t.widest[0] = std::max(t.widest[0], w.x);
        t.widest[1] = std::max(t.widest[1], w.y);
        const double mx = std::max(w.x, kNarrowest), my = std::max(w.y, kNarrowest);
        const double most_of[5] = {mx, my, mx * my, mx * mx, my * my};
        on_grids<kSums, kGroups>(t, most_of, len, [&](std::size_t i, Grid (&g)[kSums]) {
            const F64x4 d = simd::load4(dev_x + i), e = simd::load4(dev_y + i);
            Terms<Fused>::value(d, g[0]);
            Terms<Fused>::value(e, g[1]);
            Terms<Fused>::product(d, e, g[2]);
            if constexpr (Squares) {
                Terms<Fused>::product(d, d, g[3]);
                Terms<Fused>::product(e, e, g[4]);
            }
        });
    }
    t.count = static_cast<std::uint64_t>(count[0] + count[1] + count[2] + count[3]);
    return Outcome::Done;
}

#ifdef SARNEL_FUSED_LOOP
template <int Powers>
SARNEL_FUSED_LOOP Outcome one_fused(const window::WholeValues& x, const Reference& r, Totals<Powers>& t) {
    return one_lanes<Powers, true>(x, r, t);
}
template <bool Squares>
SARNEL_FUSED_LOOP Outcome pairs_fused(const window::WholeValues& x, const window::WholeValues& y,
                                      const Reference& rx, const Reference& ry, Totals<Squares ? 5 : 3>& t) {
    return pair_lanes<Squares, true>(x, y, rx, ry, t);
}
#endif
template <int Powers>
SARNEL_LANES_LOOP Outcome one_plain(const window::WholeValues& x, const Reference& r, Totals<Powers>& t) {
    return one_lanes<Powers, false>(x, r, t);
}
template <bool Squares>
SARNEL_LANES_LOOP Outcome pairs_plain(const window::WholeValues& x, const window::WholeValues& y,
                                      const Reference& rx, const Reference& ry, Totals<Squares ? 5 : 3>& t) {
    return pair_lanes<Squares, false>(x, y, rx, ry, t);
}

template <int Powers>
Outcome one_run(const window::WholeValues& x, const Reference& r, Sums& out) {
    Totals<Powers> t;
#ifdef SARNEL_FUSED_LOOP
    const Outcome o = util::has_avx2_fma() ? one_fused<Powers>(x, r, t) : one_plain<Powers>(x, r, t);
#else
    const Outcome o = one_plain<Powers>(x, r, t);
#endif
    if (o != Outcome::Done) return o;
    if (t.count == 0 || !(t.widest[0] >= kNarrowest)) return Outcome::Declined;
    t.finish(out);
    return Outcome::Done;
}

template <bool Squares>
Outcome pairs_run(const window::WholeValues& x, const window::WholeValues& y, const Reference& rx,
                  const Reference& ry, Sums& out) {
    Totals<Squares ? 5 : 3> t;
#ifdef SARNEL_FUSED_LOOP
    const Outcome o = util::has_avx2_fma() ? pairs_fused<Squares>(x, y, rx, ry, t) : pairs_plain<Squares>(x, y, rx, ry, t);
#else
    const Outcome o = pairs_plain<Squares>(x, y, rx, ry, t);
#endif
    if (o != Outcome::Done) return o;
    if (t.count == 0 || !(t.widest[0] >= kNarrowest) || !(t.widest[1] >= kNarrowest)) return Outcome::Declined;
    t.finish(out);
    return Outcome::Done;
}

}  // namespace

bool one(const window::WholeValues& x, int powers, Sums& out) {
    double mean = 0.0, unused = 0.0;
    opening_means(x, nullptr, mean, unused);
    if (std::isnan(mean)) return false;
    Reference r = reference_from(mean, x.whole_numbers);
    // Where a value lies too far from the first reference point, the point 0 (every deviation exact).
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Outcome o = powers == 2 ? one_run<2>(x, r, out) : powers == 3 ? one_run<3>(x, r, out) : one_run<4>(x, r, out);
        out.point[0] = r.point;
        if (o == Outcome::Done) return true;
        if (o == Outcome::Declined) return false;
        r = Reference{};
    }
    return false;
}

bool pairs(const window::WholeValues& x, const window::WholeValues& y, bool squares, Sums& out) {
    double mx = 0.0, my = 0.0;
    opening_means(x, &y, mx, my);
    if (std::isnan(mx)) return false;
    Reference rx = reference_from(mx, x.whole_numbers), ry = reference_from(my, y.whole_numbers);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Outcome o = squares ? pairs_run<true>(x, y, rx, ry, out) : pairs_run<false>(x, y, rx, ry, out);
        out.point[0] = rx.point;
        out.point[1] = ry.point;
        if (o == Outcome::Done) return true;
        if (o == Outcome::Declined) return false;
        (o == Outcome::InexactX ? rx : ry) = Reference{};
    }
    return false;
}

}  // namespace sarnel::moment_sums
