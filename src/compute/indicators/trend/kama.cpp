#include "compute/indicators/trend/kama.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/restart.h"
#include "compute/running_sums.h"
#include "compute/segment_lanes.h"
#include "core/util/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define SARNEL_KAMA_WIDE 1
#endif

namespace sarnel::kama {

namespace {

double smoothing(double change, double vol) noexcept {
    if (std::abs(vol) < 1e-14 || change >= vol) return kCeiling;
    const double er = std::abs(change / vol);
    const double t = std::fma(er, kFast, kSlow);
    return t * t;
}

// std::fma(sc, d, k): the average's step, with d = x - k. Where both multiplicands are NaN the
// instruction returns the NaN of the one it reads first, and which one that is follows the form the
// compiler picks for the code around it; pinned (kPin, on processors with the instruction) it is
// d's, then sc's: the bits the batch has always given, whatever the surrounding code.
template <bool kPin>
double average_step(double sc, double d, double k) noexcept {
    const double r = std::fma(sc, d, k);
    if constexpr (kPin) {
        if (__builtin_expect(r != r, 0)) return d != d ? d : sc != sc ? sc : r;
    }
    return r;
}

// The volatility sum of row i: the sum of the n one-row changes |x[j] - x[j - 1]| of its window
// (j = i - n + 1 .. i), formed from those rows alone as compute/running_sums.h forms a window sum
// (plain terms, its blocks placed by the rows' numbers): a sum carried from row to row kept the
// rounding of large changes after they had left, and a flat window that followed them missed the
// flat-window rule.

// Rows a pass takes at a time: their changes (or volatility sums), then their values.
constexpr std::size_t kStretch = 4096;

// The number, modulo the restart period of n, of the row `back` rows before one numbered `number`.
std::uint64_t number_before(std::uint64_t number, std::uint64_t back, std::uint64_t n) noexcept {
    const std::uint64_t mask = kernels::restart_period(n) - 1;
    return ((number & mask) + (mask + 1 - (back & mask))) & mask;
}

// The blocks of a stretch of rows (compute/running_sums.h) and their tails: for the row k rows into
// the block from row b, t[k] is the sum of the last n - 1 - k changes before the block, added back
// from the row before it, and t[n - 1] = 0.0 (a block's last row has none: 0.0 + head is the head).
struct BlockTails {
    std::vector<std::size_t> start;  // each block's first row, then the row after the last block
    std::vector<double> t;           // n values a block

    // The blocks of rows from .. to-1 (the first may start before `from`) and their tails, four
    // blocks' chains of additions at a time; c[j - base] is the change into row j, for the rows from
    // from - n + 1 on.
    void form(const kernels::running::Blocks& blocks, const double* c, std::size_t base, std::size_t n,
              std::size_t from, std::size_t to) {
        start.clear();
        for (std::size_t b = blocks.start(from); b < to; b += blocks.length(b, to - b)) start.push_back(b);
        const std::size_t count = start.size();
        start.push_back(to);
        t.resize(count * n);
        // The first block's rows before `from` are not taken: its tails reach no further back than
        // the changes at hand.
        const std::size_t k0 = from - start[0];
        double q = 0.0;
        for (std::size_t j = 0; j + 1 + k0 < n; ++j) {
            q = q + c[start[0] - 1 - j - base];
            t[n - 2 - j] = q;
        }
        t[n - 1] = 0.0;
        std::size_t g = 1;
        for (; g + 4 <= count; g += 4) {
            double q0 = 0.0, q1 = 0.0, q2 = 0.0, q3 = 0.0;
            const double *c0 = c + (start[g] - base), *c1 = c + (start[g + 1] - base),
                         *c2 = c + (start[g + 2] - base), *c3 = c + (start[g + 3] - base);
            double *t0 = t.data() + g * n, *t1 = t0 + n, *t2 = t1 + n, *t3 = t2 + n;
            for (std::size_t j = 1; j < n; ++j) {
                q0 = q0 + *(c0 - j);
                q1 = q1 + *(c1 - j);
                q2 = q2 + *(c2 - j);
                q3 = q3 + *(c3 - j);
                t0[n - 1 - j] = q0;
                t1[n - 1 - j] = q1;
                t2[n - 1 - j] = q2;
                t3[n - 1 - j] = q3;
            }
            t0[n - 1] = t1[n - 1] = t2[n - 1] = t3[n - 1] = 0.0;
        }
        for (; g < count; ++g) {
            double qg = 0.0;
            double* tg = t.data() + g * n;
            for (std::size_t j = 1; j < n; ++j) {
                qg = qg + c[start[g] - j - base];
                tg[n - 1 - j] = qg;
            }
            tg[n - 1] = 0.0;
        }
    }
};

// The changes into rows from .. to-1 of x into c[0 ..) (room for to - from), four rows to an
// instruction.
void changes_into(const double* x, std::size_t from, std::size_t to, double* c) noexcept {
    namespace seg = kernels::segments;
    std::size_t j = from;
    for (; j + seg::kLanes <= to; j += seg::kLanes)
        seg::store(c + (j - from), seg::abs(seg::load(x + j) - seg::load(x + j - 1)));
    for (; j < to; ++j) c[j - from] = std::abs(x[j] - x[j - 1]);
}

}  // namespace

SARNEL_LANES_LOOP void volatility_rows(const double* x, std::uint64_t n, std::size_t from, std::size_t to,
                                       std::uint64_t number, double* out) {
    if (from >= to || n == 0) return;
    const std::size_t w = static_cast<std::size_t>(n);
    const kernels::running::Blocks blocks(w, number_before(number, from, n));
    // A stretch of rows at a time, a few periods long (the whole range for periods beyond a stretch).
    const std::size_t stretch = kernels::restart_period(n) > kStretch / 8 ? to - from : kStretch;
    std::vector<double> c(std::min(stretch, to - from) + w);
    BlockTails bt;
    for (std::size_t s = from; s < to;) {
        const std::size_t e = to - s > stretch ? s + stretch : to, base = s + 1 - w;
        changes_into(x, base, e, c.data());
        if (w <= kernels::running::kWholeWindow) {
            // Summed whole, forward from the window's first change; four rows to an instruction.
            namespace seg = kernels::segments;
            std::size_t i = s;
            for (; i + seg::kLanes <= e; i += seg::kLanes) {
                seg::V v = seg::splat(0.0);
                for (std::size_t j = i + 1 - w; j <= i; ++j) v = v + seg::load(c.data() + (j - base));
                seg::store(out + (i - from), v);
            }
            for (; i < e; ++i) {
                double v = 0.0;
                for (std::size_t j = i + 1 - w; j <= i; ++j) v = v + c[j - base];
                out[i - from] = v;
            }
        } else {
            bt.form(blocks, c.data(), base, w, s, e);
            std::size_t blk = 0, b = bt.start[0];
            double h = 0.0;
            for (std::size_t j = b; j < s; ++j) h = h + c[j - base];
            for (std::size_t i = s; i < e; ++i) {
                if (i == bt.start[blk + 1]) {
                    b = bt.start[++blk];
                    h = 0.0;
                }
                h = h + c[i - base];
                out[i - from] = bt.t[blk * w + (i - b)] + h;
            }
        }
        s = e;
    }
}

double volatility_at(std::span<const double> x, std::uint64_t n, std::size_t i, std::uint64_t number) {
    const std::size_t w = static_cast<std::size_t>(n);
    const kernels::running::Blocks blocks(w, number_before(number, i, n));
    return kernels::running::window_sum_at([&x](std::size_t j) { return std::abs(x[j] - x[j - 1]); }, i, w, blocks);
}

IndicatorState kama_state(double k, double vol, std::uint64_t n, std::uint64_t next) {
    return {k, vol, static_cast<double>(next & (kernels::restart_period(n) - 1))};
}

namespace {

constexpr std::size_t kStateLen = 3;

// The number, modulo the restart period, of the row after a state's; nothing where the slot holds no
// such number.
std::optional<std::uint64_t> next_number(std::span<const double> state, std::uint64_t n) noexcept {
    const double v = state[2];
    if (!(v >= 0.0 && v < static_cast<double>(kernels::restart_period(n))) || v != std::floor(v)) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

// The average at row i of x from the average k of row i - 1 and the volatility sum of row i.
template <bool kPin>
double step(const double* x, std::size_t n, std::size_t i, double k, double vol) noexcept {
    return average_step<kPin>(smoothing(x[i] - x[i - n], vol), x[i] - k, k);
}

// The average at row n of y (its first value) from the volatility sum there: the average before it is
// taken to be y[n - 1].
template <bool kPin>
double first_value(const double* y, std::size_t n, double vol) noexcept {
    return average_step<kPin>(smoothing(y[n] - y[0], vol), y[n] - y[n - 1], y[n - 1]);
}

// Rows from .. to-1 of y into out[0 .. to-from) from the average k of row from - 1, each by step,
// their volatility sums read from vol[from .. to) (vol indexed as y; it may be out's own memory, each
// row's sum read before its value is written there). Gives the last row's average.
template <bool kPin>
double rows_by(const double* y, const double* vol, std::size_t n, std::size_t from, std::size_t to, double* out,
               double k) noexcept {
    for (std::size_t i = from; i < to; ++i) {
        k = step<kPin>(y, n, i, k, vol[i]);
        out[i - from] = k;
    }
    return k;
}
// A call of its own, the average taken and given by value, so that the loop keeps it in a register
// (inlined into the loop that grows the result, the compiler keeps it in memory: a store and a
// reload on the chain of every row). Aligned so that its loop sits alike in every library it is
// linked into: its speed moved by a sixth with the loop's place.
[[gnu::noinline, gnu::aligned(64)]] SARNEL_HOT_LOOP double rows(const double* y, const double* vol, std::size_t n,
                                                                std::size_t from, std::size_t to, double* out,
                                                                double k, bool pin) noexcept {
    return pin ? rows_by<true>(y, vol, n, from, to, out, k) : rows_by<false>(y, vol, n, from, to, out, k);
}

#ifdef SARNEL_KAMA_WIDE

// The smoothing constants of rows i .. i+3 in a 256-bit register, from the changes over n rows and
// their volatility sums v (one division instruction for the four). Each lane performs the scalar's
// operations (smoothing).
[[gnu::always_inline, gnu::target("avx2,fma")]] inline __m256d smoothing4(const double* y, std::size_t n,
                                                                           std::size_t i, __m256d v) noexcept {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    const __m256d change = _mm256_sub_pd(_mm256_loadu_pd(y + i), _mm256_loadu_pd(y + i - n));
    const __m256d flat = _mm256_or_pd(_mm256_cmp_pd(_mm256_and_pd(v, magnitude), _mm256_set1_pd(1e-14), _CMP_LT_OQ),
                                      _mm256_cmp_pd(change, v, _CMP_GE_OQ));
    const __m256d t = _mm256_fmadd_pd(_mm256_and_pd(_mm256_div_pd(change, v), magnitude), _mm256_set1_pd(kFast),
                                      _mm256_set1_pd(kSlow));
    return _mm256_blendv_pd(_mm256_mul_pd(t, t), _mm256_set1_pd(kCeiling), flat);
}
[[gnu::always_inline, gnu::target("avx2,fma")]] inline __m256d smoothing4(const double* y, const double* vol,
                                                                           std::size_t n, std::size_t i) noexcept {
    return smoothing4(y, n, i, _mm256_loadu_pd(vol + i));
}

// The average over rows from .. to-1 of y with each row's volatility sum formed as it goes, from the
// changes c[j - base] into rows j (from from - n + 1 on); the values into o[from .. to) (o indexed as
// y), from the average k before them. Gives the average after the last.
// Windows of more than kWholeWindow rows: a row's sum is its tail (of the blocks and tails of `bt`,
// formed for these rows) plus its block's head, the sum forward from the block's first row, whose
// chain of additions is shorter than the average's.
[[gnu::always_inline, gnu::target("avx2,fma")]] inline double fused_blocks(const double* y, std::size_t n,
                                                                            const BlockTails& bt, const double* c,
                                                                            std::size_t base, std::size_t from,
                                                                            std::size_t to, double* o,
                                                                            double k) noexcept {
    std::size_t blk = 0, b = bt.start[0], next = bt.start[1];
    const double* tails = bt.t.data();  // tails[i - b]: row i's tail
    double h = 0.0;
    for (std::size_t j = b; j < from; ++j) h = h + c[j - base];
    std::size_t i = from;
    // Eight rows a turn: the constants of the next four are under way while the average takes these
    // (~7 cycles a row, the chain's latency, where four a turn took ~7.5).
    for (; i + 8 <= to; i += 8) {
        double v[8];
        alignas(32) double sc[8];
#pragma GCC unroll 8
        for (std::size_t j = 0; j < 8; ++j) {
            if (i + j == next) {
                b = next;
                next = bt.start[++blk + 1];
                tails = bt.t.data() + blk * n;
                h = 0.0;
            }
            h = h + c[i + j - base];
            v[j] = tails[i + j - b] + h;
        }
        // Built in registers: a vector loaded from four rows just stored waits for the stores.
        _mm256_store_pd(sc, smoothing4(y, n, i, _mm256_set_pd(v[3], v[2], v[1], v[0])));
        _mm256_store_pd(sc + 4, smoothing4(y, n, i + 4, _mm256_set_pd(v[7], v[6], v[5], v[4])));
#pragma GCC unroll 8
        for (std::size_t j = 0; j < 8; ++j) {
            k = std::fma(sc[j], y[i + j] - k, k);
            o[i + j] = k;
        }
    }
    for (; i < to; ++i) {
        if (i == next) {
            b = next;
            next = bt.start[++blk + 1];
            tails = bt.t.data() + blk * n;
            h = 0.0;
        }
        h = h + c[i - base];
        k = std::fma(smoothing(y[i] - y[i - n], tails[i - b] + h), y[i] - k, k);
        o[i] = k;
    }
    return k;
}

// fused_blocks for windows of at most kWholeWindow rows, each summed whole, forward from its first
// change, four rows to an instruction.
[[gnu::always_inline, gnu::target("avx2,fma")]] inline double fused_whole(const double* y, std::size_t n,
                                                                           const double* c, std::size_t base,
                                                                           std::size_t from, std::size_t to,
                                                                           double* o, double k) noexcept {
    std::size_t i = from;
    for (; i + 8 <= to; i += 8) {
        __m256d v0 = _mm256_setzero_pd(), v1 = _mm256_setzero_pd();
        for (std::size_t j = i + 1 - n; j <= i; ++j) {
            v0 = _mm256_add_pd(v0, _mm256_loadu_pd(c + (j - base)));
            v1 = _mm256_add_pd(v1, _mm256_loadu_pd(c + (j - base) + 4));
        }
        alignas(32) double sc[8];
        _mm256_store_pd(sc, smoothing4(y, n, i, v0));
        _mm256_store_pd(sc + 4, smoothing4(y, n, i + 4, v1));
#pragma GCC unroll 8
        for (std::size_t j = 0; j < 8; ++j) {
            k = std::fma(sc[j], y[i + j] - k, k);
            o[i + j] = k;
        }
    }
    for (; i < to; ++i) {
        double v = 0.0;
        for (std::size_t j = i + 1 - n; j <= i; ++j) v = v + c[j - base];
        k = std::fma(smoothing(y[i] - y[i - n], v), y[i] - k, k);
        o[i] = k;
    }
    return k;
}

// rows with the pin on, for processors with AVX2 and the fused multiply-add, at the speed of the
// average's own chain (a subtraction and a fused multiply-add per row), each value stored straight
// into o[i] (o indexed as y, y's row 0 numbered number0):
//  - The changes of a stretch of rows are formed four to an instruction; each row's volatility sum
//    from them as the window sums form theirs (fused_blocks, fused_whole), and the smoothing
//    constants of four rows at a time: none of it waits for the average.
//  - The pin is not needed while the average is a number, and once it is NaN it stays NaN: a stretch
//    that ends NaN is written again by rows, pinned, and the rows after it take that path.
// One pass beats cutting a long run into segments side by side here: the constants leave the
// segments little to gain over the average's chain (a subtraction and a fused multiply-add), and their
// second pass over the result and their warm-ups cost more than that.
[[gnu::noinline, gnu::aligned(64), gnu::target("avx2,fma")]] double rows_wide(const double* y, std::size_t n,
                                                                             std::size_t from, std::size_t to,
                                                                             double* o, double k,
                                                                             std::uint64_t number0) {
    const kernels::running::Blocks blocks(n, number0);
    const bool whole = n <= kernels::running::kWholeWindow;
    // A stretch holds a few periods, so that the blocks' tails are formed four at a time (the whole
    // range, for periods beyond a stretch).
    const std::size_t stretch = kernels::restart_period(n) > kStretch / 8 ? to - from : kStretch;
    std::vector<double> changes(std::min(stretch, to - from) + n);
    BlockTails bt;
    std::size_t s = from;
    for (; s < to && k == k;) {
        const std::size_t e = to - s > stretch ? s + stretch : to;
        // The changes into rows s - n + 1 .. e - 1.
        const std::size_t base = s + 1 - n;
        changes_into(y, base, e, changes.data());
        if (!whole) bt.form(blocks, changes.data(), base, n, s, e);
        const double after = whole ? fused_whole(y, n, changes.data(), base, s, e, o, k)
                                   : fused_blocks(y, n, bt, changes.data(), base, s, e, o, k);
        if (after != after) {
            volatility_rows(y, n, s, e, number0 + s, o + s);
            k = rows(y, o, n, s, e, o + s, k, true);
        } else {
            k = after;
        }
        s = e;
    }
    // From a NaN on: the volatility sums into o a stretch at a time, then the rows, pinned.
    for (; s < to;) {
        const std::size_t e = to - s > stretch ? s + stretch : to;
        volatility_rows(y, n, s, e, number0 + s, o + s);
        k = rows(y, o, n, s, e, o + s, k, true);
        s = e;
    }
    return k;
}

// Rows from .. to-1 of two averages over the same input (periods na and nb, their averages ka and kb
// after row from-1, their volatility sums va[i] and vb[i]), each row's two values combined into
// out[i] = combine(a's, b's), a step of each per row: the chains of the two averages do not wait on
// one another, so the second average runs in the first's shadow. Each step is rows_wide's; the pin is
// left out, which gives the same bits wherever an average stays a number (a NaN one stays NaN to the
// last row, where the caller looks). va may be out's own memory (each row's sums are read before its
// value is written).
template <class Combine>
[[gnu::always_inline, gnu::target("avx2,fma")]] inline void pair_rows(const double* y, const double* va,
                                                                      const double* vb, std::size_t na,
                                                                      std::size_t nb, std::size_t from, std::size_t to,
                                                                      double& ka, double& kb, double* out,
                                                                      Combine combine) noexcept {
    double a = ka, b = kb;
    std::size_t i = from;
    for (; i + 4 <= to; i += 4) {
        alignas(32) double sa[4], sb[4];
        _mm256_store_pd(sa, smoothing4(y, va, na, i));
        _mm256_store_pd(sb, smoothing4(y, vb, nb, i));
        const double a0 = std::fma(sa[0], y[i] - a, a), b0 = std::fma(sb[0], y[i] - b, b);
        const double a1 = std::fma(sa[1], y[i + 1] - a0, a0), b1 = std::fma(sb[1], y[i + 1] - b0, b0);
        const double a2 = std::fma(sa[2], y[i + 2] - a1, a1), b2 = std::fma(sb[2], y[i + 2] - b1, b1);
        a = std::fma(sa[3], y[i + 3] - a2, a2);
        b = std::fma(sb[3], y[i + 3] - b2, b2);
        _mm256_storeu_pd(out + i, combine(_mm256_set_pd(a, a2, a1, a0), _mm256_set_pd(b, b2, b1, b0)));
    }
    for (; i < to; ++i) {
        a = std::fma(smoothing(y[i] - y[i - na], va[i]), y[i] - a, a);
        b = std::fma(smoothing(y[i] - y[i - nb], vb[i]), y[i] - b, b);
        out[i] = combine(a, b);
    }
    ka = a;
    kb = b;
}

// The two averages and their combination over y (the input from its first number on), out[i] for row
// i of y; the averages after row mid - 1 (mid past both first values) in at_mid. The volatility sums
// of the shorter period are in out (each row's read before its value is written), the longer's in
// v_top. False where an average ended NaN: the rows holding NaN are then not the pinned ones.
template <class Combine>
[[gnu::noinline, gnu::target("avx2,fma")]] bool pair_all(std::span<const double> y, std::size_t na, std::size_t nb,
                                                        std::size_t mid, double* out, const double* v_top,
                                                        std::array<double, 2>& at_mid, Combine combine) noexcept {
    const std::size_t top = std::max(na, nb), low = std::min(na, nb);
    const double* v_low = out;
    for (std::size_t i = 0; i < low; ++i) out[i] = combine(kNaN, kNaN);
    // Rows low .. top - 1: the shorter period's average alone beside the other's NaN, pinned as its
    // one pass.
    double shorter = first_value<true>(y.data(), low, v_low[low]);
    if (low < top) out[low] = shorter;
    if (low + 1 < top) shorter = rows(y.data(), v_low, low, low + 1, top, out + low + 1, shorter, true);
    for (std::size_t i = low; i < top; ++i) out[i] = na < nb ? combine(out[i], kNaN) : combine(kNaN, out[i]);
    const double longer = first_value<true>(y.data(), top, v_top[top]);
    if (low < top) {
        double row;
        shorter = rows(y.data(), v_low, low, top, top + 1, &row, shorter, true);
    }
    double a = na < nb ? shorter : longer, b = na < nb ? longer : shorter;
    const double* va = na < nb ? v_low : v_top;
    const double* vb = na < nb ? v_top : v_low;
    out[top] = combine(a, b);
    pair_rows(y.data(), va, vb, na, nb, top + 1, mid, a, b, out, combine);
    at_mid = {a, b};
    pair_rows(y.data(), va, vb, na, nb, mid, y.size(), a, b, out, combine);
    return a == a && b == b;
}

// The rows' combinations for pair_rows: the two averages' difference, or it as a percentage of the
// second, one row or four. The four-row forms are built for AVX2 as their callers are, so that no
// vector crosses a call between code built for different processors (unoptimised builds make the call).
struct PairDifference {
    double operator()(double a, double b) const noexcept { return a - b; }
    [[gnu::target("avx2,fma")]] __m256d operator()(__m256d a, __m256d b) const noexcept { return _mm256_sub_pd(a, b); }
};
struct PairPercent {
    double operator()(double a, double b) const noexcept { return ((a - b) / b) * 100.0; }
    [[gnu::target("avx2,fma")]] __m256d operator()(__m256d a, __m256d b) const noexcept {
        return _mm256_mul_pd(_mm256_div_pd(_mm256_sub_pd(a, b), b), _mm256_set1_pd(100.0));
    }
};

#endif

// Rows from .. to-1 of y into o[from .. to) (o indexed as y, y's row 0 numbered number0) from the
// average after row from-1, in the fastest form the processor has: without it, each stretch's
// volatility sums are written into o first, then its values over them.
double stretches(std::span<const double> y, std::size_t n, std::size_t from, std::size_t to, double* o, double k,
                 bool pin, std::uint64_t number0) {
#ifdef SARNEL_KAMA_WIDE
    if (pin && util::has_avx2_fma()) return rows_wide(y.data(), n, from, to, o, k, number0);
#endif
    for (std::size_t s = from; s < to;) {
        const std::size_t e = std::min(to, s + kStretch);
        volatility_rows(y.data(), n, s, e, number0 + s, o + s);
        k = rows(y.data(), o, n, s, e, o + s, k, pin);
        s = e;
    }
    return k;
}

// The input from its first valid row, or an empty span when fewer than n + 1 rows remain.
std::span<const double> cut(std::span<const double> x, std::uint64_t n, std::size_t& f) {
    f = kernels::first_valid(x);
    if (n == 0 || x.size() - f <= n) return {};
    return x.subspan(f);
}

}  // namespace

std::vector<double> kama(std::span<const double> values, std::uint64_t n) {
    return kama_first(values, n, values.size()).take_values();
}

FirstPass kama_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled) {
    std::size_t f = 0;
    const auto y = cut(values, n, f);
    if (y.empty()) return {nan_vector(values.size()), std::nullopt};
    const std::size_t w = static_cast<std::size_t>(n);
    FirstPass res;
    double* o = kernels::first_pass_rows(res, values.size(), true);
    std::fill(o, o + f + w, kNaN);
    o += f;  // indexed as y, whose row 0 is row f of the values
    // std::fma runs on the processor's fused multiply-add where it has one (in the builds for it, and
    // in the library's fma): that is where the NaN it returns needs the pin.
    const bool pin = util::has_fma();
    volatility_rows(y.data(), w, w, w + 1, f + w, o + w);
    const double first = pin ? first_value<true>(y.data(), w, o[w]) : first_value<false>(y.data(), w, o[w]);
    o[w] = first;
    // Rows of y before the settled end, then the rest.
    const std::size_t mid = settled > f ? std::clamp<std::size_t>(settled - f, w + 1, y.size()) : w + 1;
    const double at_mid = stretches(y, w, w + 1, mid, o, first, pin, f);
    stretches(y, w, mid, y.size(), o, at_mid, pin, f);
    if (settled > f + w) res.state = kama_state(at_mid, volatility_at(y, n, mid - 1, f + mid - 1), n, f + mid);
    return res;
}

std::optional<FirstPass> kama_pair_first(std::span<const double> values, std::uint64_t fast, std::uint64_t slow,
                                        bool percent, std::uint64_t settled) {
#ifdef SARNEL_KAMA_WIDE
    if (!util::has_avx2_fma()) return std::nullopt;
    std::size_t f = 0;
    const auto y = cut(values, std::max(fast, slow), f);
    if (y.empty() || fast == 0 || slow == 0) return std::nullopt;
    const std::size_t na = static_cast<std::size_t>(fast), nb = static_cast<std::size_t>(slow);
    const std::size_t top = std::max(na, nb), low = std::min(na, nb);
    FirstPass res;
    double* o = kernels::first_pass_rows(res, values.size(), true);
    kernels::nan_head_tail(o, f, values.size(), values.size());
    // The shorter period's volatility sums where its values go, the longer's beside them.
    volatility_rows(y.data(), low, low, y.size(), f + low, o + f + low);
    std::vector<double> v_top(y.size());
    volatility_rows(y.data(), top, top, y.size(), f + top, v_top.data() + top);
    // Past both first values the two averages' settled rows end at the same row.
    const std::size_t mid = settled > f ? std::clamp<std::size_t>(settled - f, top + 1, y.size()) : top + 1;
    std::array<double, 2> at_mid;
    const bool numbers = percent ? pair_all(y, na, nb, mid, o + f, v_top.data(), at_mid, PairPercent{})
                                 : pair_all(y, na, nb, mid, o + f, v_top.data(), at_mid, PairDifference{});
    if (!numbers) return std::nullopt;
    if (settled > f + top) {
        IndicatorState s{static_cast<double>(kStateLen)};
        for (const auto& [k, p] : {std::pair{at_mid[0], fast}, std::pair{at_mid[1], slow}}) {
            const IndicatorState one = kama_state(k, volatility_at(y, p, mid - 1, f + mid - 1), p, f + mid);
            s.insert(s.end(), one.begin(), one.end());
        }
        res.state = std::move(s);
    }
    return res;
#else
    return std::nullopt;
#endif
}

std::optional<IndicatorState> kama_seed(std::span<const double> values, std::uint64_t n) {
    return kama_first(values, n, values.size()).state;
}

std::optional<Resumed> kama_resume(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                   std::span<const double> state) {
    if (r > values.size() || n == 0 || r < n || state.size() != kStateLen) return std::nullopt;
    const auto number = next_number(state, n);
    if (!number) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(n), from = static_cast<std::size_t>(r), len = values.size();
    if (from == len) return Resumed{{}, IndicatorState(state.begin(), state.end())};
    // The volatility sums of rows r .. L-1 (vol indexed as x, below), after room for the window before row r.
    std::vector<double> vol(len - from + w);
    volatility_rows(values.data() + (from - w), n, w, len - from + w, *number, vol.data() + w);
    Resumed res{std::vector<double>(len - from), {}};
    const double* x = values.data() + (from - w);  // row w of x is row r
    const bool pin = util::has_fma();
    const double k = pin ? rows_by<true>(x, vol.data(), w, w, len - from + w, res.values.data(), state[0])
                         : rows_by<false>(x, vol.data(), w, w, len - from + w, res.values.data(), state[0]);
    res.state = kama_state(k, vol[len - from + w - 1], n, *number + (len - from));
    return res;
}

std::optional<double> kama_peek(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                std::span<const double> state) {
    if (n == 0 || r < n || r >= values.size() || state.size() != kStateLen) return std::nullopt;
    const auto number = next_number(state, n);
    if (!number) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(n), i = static_cast<std::size_t>(r);
    const double vol = volatility_at(values, n, i, *number);
    return util::has_fma() ? step<true>(values.data(), w, i, state[0], vol)
                           : step<false>(values.data(), w, i, state[0], vol);
}

}  // namespace sarnel::kama
