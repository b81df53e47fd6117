// Window sums that hold only their window's rows (compute/restart.h).
//
// A sum carried from row to row (add the entering row, subtract the leaving one) keeps the rounding of
// every row that has left it: after a huge value leaves, the small ones it took with it are gone (a
// mean of 0.0 after a close of 1e300), and a window of zero volumes sums to the rounding of the rows
// before it. Sums of x and x^2 near 1e9 that move by 0.01 cancel to their rounding, and a variance
// formed from them is noise of a few thousand.
//
// Here a window's sums are formed from its own rows on every row. The rows are cut into blocks: from
// every row whose number (counted from the origin) is a multiple of the restart period P = bit_ceil(n),
// blocks of n rows, the last before the next multiple cut short. A window that ends in a block is the
// block's rows up to its last row (the head, added forward from the block's first row) and the rows
// before the block (the tail, added backward from the row before the block); its sum is tail + head
// (the head alone for the window of the block's first n rows). Each row is added twice, once to a head
// and once to the tail of the next block. A window of at most kWholeWindow rows is summed whole on every
// row instead, forward from its first row (a block that is the window). Either way a value depends on
// its window's rows and on its row number modulo P alone: a recomputation over rows that start at a
// multiple of P (or of any larger power of two) repeats it bit for bit, and a NaN, an infinity or a
// huge value stops mattering the moment it has left the window.
//
// The terms summed may be taken about a reference: the block's first row (the window's first, for a
// window summed whole), which lies in every window that ends in the block. The deviations d = x - K of
// prices near each other are exact (Sterbenz), and sums of d and d^2 hold a window's spread whatever
// its offset, up to a rounding per row: the variance then loses at most a factor of about 2n to
// cancellation, since the mean squared distance of a window from one of its own rows is at most about
// 2n times its variance. The mean is K + S1 / n: a window of one value repeated gives that value.
//
// Four runs of P rows go side by side in the lanes of vectors (compute/segments.h): every run's
// blocks lie alike, and each lane performs the operations of the rows one at a time in their order,
// so the lanes and the row-by-row loop give the same bits.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "compute/divisor.h"
#include "compute/output.h"
#include "compute/restart.h"
#include "compute/segments.h"

namespace sarnel::kernels::running {

template <class T, std::size_t N>
using Vals = std::array<T, N>;

// Four lanes' square roots: one 256-bit instruction where the code is built for AVX (Fused, code built
// for the fused multiply-add), whose square root unit takes it at the cost of a 128-bit one on
// processors with a 256-bit divider; two 128-bit ones elsewhere.
#ifdef SARNEL_FUSED_LOOP
[[gnu::target("avx")]] inline __m256d sqrt256(__m256d v) noexcept { return _mm256_sqrt_pd(v); }
#endif

template <bool Fused>
inline segments::V sqrt4(segments::V v) noexcept {
#ifdef SARNEL_FUSED_LOOP
    if constexpr (Fused) return std::bit_cast<segments::V>(sqrt256(std::bit_cast<__m256d>(v)));
#endif
    return segments::sqrt(v);
}
template <bool Fused>
inline double sqrt4(double v) noexcept {
    return std::sqrt(v);
}

// Where the blocks of windows of w rows lie, their rows numbered from `origin`.
class Blocks {
public:
    Blocks(std::size_t w, std::uint64_t origin) noexcept : w_(w), restarts_(w, origin) {}
    // The rows of the block that starts at row b, at most `left`.
    std::size_t length(std::size_t b, std::size_t left) const noexcept {
        const std::size_t at = (b + restarts_.phase) & restarts_.mask;
        return std::min({w_ - at % w_, restarts_.mask + 1 - at, left});
    }
    // The first row of the block that holds row t.
    std::size_t start(std::size_t t) const noexcept {
        const std::size_t at = (t + restarts_.phase) & restarts_.mask;
        return t - at % w_;
    }
    // The first row at or after t whose number is a multiple of the period.
    std::size_t run_start(std::size_t t) const noexcept {
        return t + ((restarts_.mask + 1 - ((t + restarts_.phase) & restarts_.mask)) & restarts_.mask);
    }
    std::size_t period() const noexcept { return restarts_.mask + 1; }

private:
    std::size_t w_;
    Restarts restarts_;
};

// The M series a pass sums, read from readers (typed_input.h) in place: rows(m, from, count, scratch)
// gives what reads row from + i of series m at [i] (scratch, room for `count` rows, unused here). A
// source that makes its rows (kWrites) writes them into scratch.
template <std::size_t M, class X>
struct Readers {
    static constexpr std::size_t kSeries = M;
    static constexpr bool kWrites = false;
    std::array<X, M> x;
    X rows(std::size_t m, std::size_t from, std::size_t, double*) const noexcept { return x[m] + from; }
};

// A block's reference: its first row, unless that is not a number or of a magnitude from 2^960 on
// (an infinity, a NaN, a value whose difference from another could overflow), where it is 0.0 and the
// terms are the rows themselves. For one value or four (vectors, the same choice in each lane).
inline double reference_of(double x) noexcept { return std::fabs(x) < 0x1p960 ? x : 0.0; }
inline segments::V reference_of(segments::V x) noexcept {
    return segments::select(segments::abs(x) < segments::splat(0x1p960), x, segments::splat(0.0));
}

// Terms that are the series' rows themselves (K = M): plain window sums.
template <std::size_t N>
struct PlainTerms {
    static constexpr std::size_t M = N, K = N;
    template <class T>
    Vals<T, M> reference(const Vals<T, M>& first) const noexcept {
        return first;
    }
    template <class T>
    void add(Vals<T, K>& acc, const Vals<T, M>& x, const Vals<T, M>&, T) const noexcept {
#pragma GCC unroll 8
        for (std::size_t s = 0; s < K; ++s) acc[s] = acc[s] + x[s];
    }
};

// Terms about the block's reference K: the deviation d = x - K, and its square where Squares (a spread
// beside the mean K + S1 / n).
template <bool Squares>
struct MomentTerms {
    static constexpr std::size_t M = 1, K = Squares ? 2 : 1;
    template <class T>
    Vals<T, 1> reference(const Vals<T, 1>& first) const noexcept {
        return {reference_of(first[0])};
    }
    template <class T>
    void add(Vals<T, K>& acc, const Vals<T, 1>& x, const Vals<T, 1>& ref, T) const noexcept {
        const T d = x[0] - ref[0];
        acc[0] = acc[0] + d;
        if constexpr (Squares) acc[1] = acc[1] + d * d;
    }
};

// The population variance of a window of n rows from the sums of its deviations from a reference (s1)
// and of their squares (s2): (n s2 - s1 s1) / n^2, one division for the row. The same cancellation as
// s2 / n - (s1 / n)^2: the mean squared deviation from the reference (at most about 2n times the
// variance when the reference is one of the window's rows) over the variance, times the rounding.
// Where Fused (code built for the fused multiply-add) the division takes the fused quotient: the same
// bits, off the divider.
struct Spread {
    double nf;
    Divisor n2;
    explicit Spread(std::uint64_t n) noexcept
        : nf(static_cast<double>(n)), n2(static_cast<double>(n) * static_cast<double>(n)) {}
    template <bool Fused, class T>
    T variance(T s1, T s2) const noexcept {
        return divide_by<Fused>(nf * s2 - s1 * s1, n2);
    }
};

// Rows the row-by-row loop reads from its source at a time (whole blocks, and the window before them).
inline constexpr std::size_t kBlockStretch = 4096;
// Restart periods the lanes take: below, a run is too short to pay for its interleaving; above, the
// scratch of four runs outgrows the caches.
inline constexpr std::size_t kLeastLanePeriod = 8;
inline constexpr std::size_t kMostLanePeriod = std::size_t{1} << 13;
// Windows of at most this many rows are summed whole on every row, from their first row and about it
// (one block that is the window): a few additions a row, four consecutive rows to an instruction,
// cheaper than the blocks' bookkeeping.
inline constexpr std::size_t kWholeWindow = 8;

// The window sums of every row t from w - 1 on of `len` rows of src, windows of w rows, blocks placed by
// `origin`, each row's values written where `out` says:
//  - terms.add(acc, x, ref, offset) adds the K terms of a row (its M series' values x) about the
//    block's reference ref (the values of the block's first row) into acc; offset: the block's first
//    row less the row;
//  - finish(sums, ref, k, t, p) gives a row's J = Finish::kOut values from its window's K sums, k its
//    place in its block; rows t + i p in lane i of a four-lane call (p = 0 for one row);
//  - out.grow(e) is called before rows below e are written, out.col(j) is where value j of row t goes
//    (at [t]).
// Rows before w - 1 are not written. Path::rows takes every row one at a time (the reference the lanes
// equal, for tests).
template <class Terms, class Finish, class Source, class Out>
void block_sums(Source& src, std::size_t len, std::size_t w, std::uint64_t origin, const Terms& terms,
                const Finish& finish, Out& out, segments::Path path = segments::Path::lanes) {
    namespace seg = segments;
    using V = seg::V;
    constexpr std::size_t M = Terms::M, K = Terms::K, J = Finish::kOut;
    constexpr std::size_t L4 = seg::kLanes;
    static_assert(M == Source::kSeries);
    if (w == 0 || w > len) return;
    const Blocks blocks(w, origin);
    const std::size_t p = blocks.period();
    std::array<std::vector<double>, M> scratch;
    const auto fetch = [&](std::size_t from, std::size_t to) {
        return [&]<std::size_t... m>(std::index_sequence<m...>) {
            if constexpr (Source::kWrites) (scratch[m].resize(to - from), ...);
            return std::array{src.rows(m, from, to - from, scratch[m].data())...};
        }(std::make_index_sequence<M>{});
    };
    std::vector<double> heads(K * w);

    // Blocks from b (a block's first row) to `to` (another's, or len), row by row.
    const auto row_by_row = [&](std::size_t b, std::size_t to) {
        while (b < to) {
            std::size_t e = b;
            while (e < to && e - b < kBlockStretch) e += blocks.length(e, to - e);
            const std::size_t base = b >= w - 1 ? b - (w - 1) : 0;
            const auto rows = fetch(base, e);
            const auto raw = [&rows](std::size_t i) {
                Vals<double, M> v;
#pragma GCC unroll 8
                for (std::size_t m = 0; m < M; ++m) v[m] = rows[m][i];
                return v;
            };
            out.grow(e);
            std::array<double*, J> o;
            for (std::size_t j = 0; j < J; ++j) o[j] = out.col(j);
            const auto emit = [&](std::size_t t, const Vals<double, K>& s, const Vals<double, M>& ref, std::size_t k) {
                const Vals<double, J> v = finish(s, ref, static_cast<double>(k), t, 0);
#pragma GCC unroll 8
                for (std::size_t j = 0; j < J; ++j) o[j][t] = v[j];
            };
            for (; b < e;) {
                const std::size_t len_b = blocks.length(b, e - b), at = b - base;
                const Vals<double, M> ref = terms.reference(raw(at));
                Vals<double, K> h{};
                for (std::size_t i = 0; i < len_b; ++i) {
                    terms.add(h, raw(at + i), ref, -static_cast<double>(i));
#pragma GCC unroll 8
                    for (std::size_t s = 0; s < K; ++s) heads[s * w + i] = h[s];
                }
                // The tail back from the row before the block: the window of row b + k holds its last
                // w - 1 - k rows. Rows whose window begins before the input's first row get none.
                const std::size_t back = std::min(at, w - 1);
                Vals<double, K> q{};
                std::size_t i = 0;
                for (; i < back && w - 2 - i >= len_b; ++i)
                    terms.add(q, raw(at - 1 - i), ref, static_cast<double>(i + 1));
                for (; i < back; ++i) {
                    terms.add(q, raw(at - 1 - i), ref, static_cast<double>(i + 1));
                    const std::size_t k = w - 2 - i;
                    Vals<double, K> s;
#pragma GCC unroll 8
                    for (std::size_t c = 0; c < K; ++c) s[c] = q[c] + heads[c * w + k];
                    emit(b + k, s, ref, k);
                }
                if (len_b == w) {
                    Vals<double, K> s;
#pragma GCC unroll 8
                    for (std::size_t c = 0; c < K; ++c) s[c] = heads[c * w + w - 1];
                    emit(b + w - 1, s, ref, w - 1);
                }
                b += len_b;
            }
        }
    };

    // Four runs of p rows from r (a multiple of p from the origin, r >= w - 1), side by side: lane i
    // the run from r + i p, its rows and the w - 1 before them interleaved so that a row of the four
    // runs is one load (runs of several periods, whose rows lie further apart, read slower). The window
    // sums of the four runs' rows come first (each block's heads, then its tails added to
    // them), then their values, with no chain of additions between one row's and the next's; written
    // interleaved, and turned back into rows at the end.
    const std::size_t span = p + w - 1;
    std::array<std::vector<double>, M> raw4;
    std::array<std::vector<double>, J> out4;
    std::vector<double> sums4;
    const auto side_by_side = [&](std::size_t r) {
        const auto rows = fetch(r - (w - 1), r + L4 * p);
        seg::M nan{};
        for (std::size_t m = 0; m < M; ++m) {
            raw4[m].resize(L4 * span);
            seg::interleave(rows[m], p, span, raw4[m].data());
            // A mask of its own for the scan: one live across the calls above would be kept in memory,
            // a store and a load on every row's chain.
            const double* v = raw4[m].data();
            seg::M seen{};
            for (std::size_t i = 0; i < L4 * span; i += L4) {
                const V x = seg::load(v + i);
                seen |= x != x;
            }
            nan |= seen;
        }
        // Which of two NaNs a sum passes on is the compiled code's choice, and may differ between one
        // row and four: rows a NaN reaches take the row-by-row loop, where every form of the values
        // finds it.
        if (seg::any(nan)) return false;
        for (std::size_t j = 0; j < J; ++j) out4[j].resize(L4 * p);
        sums4.resize(L4 * K * p);
        // Row d of each run (d from -(w - 1)).
        const auto raw = [&](std::ptrdiff_t d) {
            Vals<V, M> v;
            const std::size_t at = L4 * static_cast<std::size_t>(d + static_cast<std::ptrdiff_t>(w) - 1);
#pragma GCC unroll 8
            for (std::size_t m = 0; m < M; ++m) v[m] = seg::load(raw4[m].data() + at);
            return v;
        };
        // Series c's window sum of row d of each run.
        double* const sums = sums4.data();
        const auto sum_at = [sums, p](std::size_t c, std::size_t d) { return sums + seg::kLanes * (c * p + d); };
        for (std::size_t o = 0; o < p; o += w) {
            const std::size_t len_b = std::min(w, p - o);
            const auto od = static_cast<std::ptrdiff_t>(o);
            const Vals<V, M> ref = terms.reference(raw(od));
            Vals<V, K> h;
            h.fill(seg::splat(0.0));
            for (std::size_t i = 0; i < len_b; ++i) {
                terms.add(h, raw(od + static_cast<std::ptrdiff_t>(i)), ref, seg::splat(-static_cast<double>(i)));
#pragma GCC unroll 8
                for (std::size_t c = 0; c < K; ++c) seg::store(sum_at(c, o + i), h[c]);
            }
            Vals<V, K> q;
            q.fill(seg::splat(0.0));
            std::size_t i = 0;
            for (; i + 1 < w && w - 2 - i >= len_b; ++i)
                terms.add(q, raw(od - 1 - static_cast<std::ptrdiff_t>(i)), ref,
                          seg::splat(static_cast<double>(i + 1)));
            for (; i + 1 < w; ++i) {
                terms.add(q, raw(od - 1 - static_cast<std::ptrdiff_t>(i)), ref,
                          seg::splat(static_cast<double>(i + 1)));
                const std::size_t k = w - 2 - i;
#pragma GCC unroll 8
                for (std::size_t c = 0; c < K; ++c)
                    seg::store(sum_at(c, o + k), q[c] + seg::load(sum_at(c, o + k)));
            }
        }
        for (std::size_t o = 0; o < p; o += w) {
            const std::size_t len_b = std::min(w, p - o);
            const Vals<V, M> ref = terms.reference(raw(static_cast<std::ptrdiff_t>(o)));
            for (std::size_t k = 0; k < len_b; ++k) {
                Vals<V, K> sk;
#pragma GCC unroll 8
                for (std::size_t c = 0; c < K; ++c) sk[c] = seg::load(sum_at(c, o + k));
                const Vals<V, J> v = finish(sk, ref, static_cast<double>(k), r + o + k, p);
#pragma GCC unroll 8
                for (std::size_t j = 0; j < J; ++j) seg::store(out4[j].data() + L4 * (o + k), v[j]);
            }
        }
        out.grow(r + L4 * p);
        for (std::size_t j = 0; j < J; ++j) seg::deinterleave(out4[j].data(), p, out.col(j) + r, p);
        return true;
    };

    // Short windows: each summed whole, from its first row t - w + 1 and about it, as a block's head
    // that ends on the block's last row (k = w - 1).
    const auto whole = [&](std::size_t from, std::size_t to) {
        const std::size_t base = from - (w - 1);
        const auto rows = fetch(base, to);
        out.grow(to);
        std::array<double*, J> o;
        for (std::size_t j = 0; j < J; ++j) o[j] = out.col(j);
        const auto one = [&](std::size_t t) {
            const std::size_t at = t - (w - 1) - base;
            Vals<double, M> first;
#pragma GCC unroll 8
            for (std::size_t m = 0; m < M; ++m) first[m] = rows[m][at];
            const Vals<double, M> ref = terms.reference(first);
            Vals<double, K> h{};
            for (std::size_t i = 0; i < w; ++i) {
                Vals<double, M> x;
#pragma GCC unroll 8
                for (std::size_t m = 0; m < M; ++m) x[m] = rows[m][at + i];
                terms.add(h, x, ref, -static_cast<double>(i));
            }
            const Vals<double, J> v = finish(h, ref, static_cast<double>(w - 1), t, 0);
#pragma GCC unroll 8
            for (std::size_t j = 0; j < J; ++j) o[j][t] = v[j];
        };
        std::size_t t = from;
        if (path == segments::Path::lanes) {
            for (; t + L4 <= to; t += L4) {
                const std::size_t at = t - (w - 1) - base;
                Vals<V, M> first;
#pragma GCC unroll 8
                for (std::size_t m = 0; m < M; ++m) first[m] = seg::load(rows[m] + at);
                const Vals<V, M> ref = terms.reference(first);
                Vals<V, K> h;
                h.fill(seg::splat(0.0));
                for (std::size_t i = 0; i < w; ++i) {
                    Vals<V, M> x;
#pragma GCC unroll 8
                    for (std::size_t m = 0; m < M; ++m) x[m] = seg::load(rows[m] + (at + i));
                    terms.add(h, x, ref, seg::splat(-static_cast<double>(i)));
                }
                // Rows a NaN reached (or an infinity less another) go one at a time, as they do in the
                // blocks: which of two NaNs a sum passes on is the compiled code's choice.
                seg::M nan{};
#pragma GCC unroll 8
                for (std::size_t c = 0; c < K; ++c) nan |= h[c] != h[c];
                if (seg::any(nan)) {
                    for (std::size_t k = 0; k < L4; ++k) one(t + k);
                    continue;
                }
                const Vals<V, J> v = finish(h, ref, static_cast<double>(w - 1), t, 1);
#pragma GCC unroll 8
                for (std::size_t j = 0; j < J; ++j) seg::store(o[j] + t, v[j]);
            }
        }
        for (; t < to; ++t) one(t);
    };
    if (w <= kWholeWindow) {
        for (std::size_t t = w - 1; t < len; t += kBlockStretch) whole(t, std::min(len, t + kBlockStretch));
        return;
    }
    const std::size_t first = blocks.start(w - 1);
    if (path == segments::Path::rows || p < kLeastLanePeriod || p > kMostLanePeriod) {
        row_by_row(first, len);
        return;
    }
    std::size_t r = blocks.run_start(w - 1);
    if (r >= len) {
        row_by_row(first, len);
        return;
    }
    row_by_row(first, r);
    for (; len - r >= L4 * p; r += L4 * p)
        if (!side_by_side(r)) row_by_row(r, r + L4 * p);
    row_by_row(r, len);
}

// The mean of row t >= w - 1 as block_sums forms it with MomentTerms<false> and MeanOf, from x(j) for the
// rows j of its window: for a stream whose rows come one at a time.
template <class X>
double window_mean_at(const X& x, std::size_t t, std::size_t w, const Blocks& blocks) {
    const std::size_t b = w <= kWholeWindow ? t + 1 - w : blocks.start(t);
    const double ref = reference_of(x(b));
    double h = 0.0;
    for (std::size_t j = b; j <= t; ++j) h = h + (x(j) - ref);
    double s = h;
    if (t + 1 - b != w) {
        double q = 0.0;
        for (std::size_t j = b; j-- > t + 1 - w;) q = q + (x(j) - ref);
        s = q + h;
    }
    return ref + s / static_cast<double>(w);
}

// The plain sum of row t >= w - 1 as block_sums forms it with PlainTerms<1>, from x(j) for the rows j of
// its window: for a stream whose rows come one at a time.
template <class X>
double window_sum_at(const X& x, std::size_t t, std::size_t w, const Blocks& blocks) {
    const std::size_t b = w <= kWholeWindow ? t + 1 - w : blocks.start(t);
    double h = 0.0;
    for (std::size_t j = b; j <= t; ++j) h = h + x(j);
    if (t + 1 - b == w) return h;
    double q = 0.0;
    for (std::size_t j = b; j-- > t + 1 - w;) q = q + x(j);
    return q + h;
}

// Where block_sums writes: J columns reserved for `len` rows, the first `head` of each NaN, grown as
// rows are written (into the cache, not filled ahead).
template <std::size_t J>
struct GrownColumns {
    std::array<std::vector<double>, J> v;
    GrownColumns(std::size_t len, std::size_t head) {
        for (auto& c : v) {
            c = reserved(len);
            append_nan(c, head);
        }
    }
    void grow(std::size_t e) {
        for (auto& c : v)
            if (c.size() < e) c.resize(e);
    }
    double* col(std::size_t j) { return v[j].data(); }
};

// A finish of plain sums from one function of the K sums of a row (or of four rows, vectors).
template <std::size_t K, class F>
struct EachRow {
    static constexpr std::size_t kOut = 1;
    F f;
    template <class T, std::size_t M>
    Vals<T, 1> operator()(const Vals<T, K>& s, const Vals<T, M>&, double, std::size_t, std::size_t) const noexcept {
        return {f(s)};
    }
};

// The mean of a window from the sum of its deviations from the block's reference K: K + S1 / n (n as a
// double). A window of one value repeated is that value exactly.
struct MeanOf {
    static constexpr std::size_t kOut = 1;
    double dn;
    template <class T>
    Vals<T, 1> operator()(const Vals<T, 1>& s, const Vals<T, 1>& ref, double, std::size_t, std::size_t) const noexcept {
        return {ref[0] + s[0] / dn};
    }
};

// The rolling sums of the K series of `src` over `len` rows, n rows to a window: row t is finish(s) of
// the K sums of that row (finish_v four rows at once, the same operations lane by lane), the rows
// before the first window NaN.
template <std::size_t K, class Source, class Finish, class FinishV>
std::vector<double> sums_over(Source& src, std::size_t len, std::uint64_t n, std::uint64_t origin, Finish&& finish,
                              FinishV&& finish_v, segments::Path path = segments::Path::lanes) {
    if (n == 0 || n > len) return nan_vector(len);
    const std::size_t w = static_cast<std::size_t>(n);
    GrownColumns<1> out(len, w - 1);
    const auto both = [&](const auto& s) {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Vals<double, K>>) {
            return finish(s);
        } else {
            return finish_v(s);
        }
    };
    block_sums(src, len, w, origin, PlainTerms<K>{}, EachRow<K, decltype(both)>{both}, out, path);
    out.grow(len);
    return std::move(out.v[0]);
}

}  // namespace sarnel::kernels::running
