#include "compute/indicators/trend/kama.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cmath>
#include <optional>

#include "compute/kernels.h"
#include "compute/output.h"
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

// Row i >= n + 1 of x from the average k and the volatility sum of row i - 1.
template <bool kPin>
double step(std::span<const double> x, std::size_t n, std::size_t i, double& k, double& vol) noexcept {
    vol = (vol - std::abs(x[i - n - 1] - x[i - n])) + std::abs(x[i] - x[i - 1]);
    k = average_step<kPin>(smoothing(x[i] - x[i - n], vol), x[i] - k, k);
    return k;
}

// The state after a row: the average, the volatility sum, and the change that leaves the sum at the
// next row i (between rows i - n - 1 and i - n), kept so that a continuation reads n rows back, not
// n + 1: a bounded frame whose margin is the lookback holds no more.
constexpr std::size_t kKamaStateLen = 3;

// |x[i - n - 1] - x[i - n]|, the change leaving the volatility sum at row i >= n + 1.
double leaving(std::span<const double> x, std::size_t n, std::size_t i) noexcept {
    return std::abs(x[i - n - 1] - x[i - n]);
}

// step with the leaving change kept (in `leave`, replaced by the next row's), for i >= n.
template <bool kPin>
double step_kept(std::span<const double> x, std::size_t n, std::size_t i, double& k, double& vol,
                 double& leave) noexcept {
    vol = (vol - leave) + std::abs(x[i] - x[i - 1]);
    leave = std::abs(x[i - n] - x[i - n + 1]);
    k = average_step<kPin>(smoothing(x[i] - x[i - n], vol), x[i] - k, k);
    return k;
}

// The average and the volatility sum after a row.
struct Run {
    double k, vol;
};

// The average at row n of y (its first value) with the volatility sum there.
template <bool kPin>
Run first_value(std::span<const double> y, std::size_t n) noexcept {
    double vol = 0.0;
    for (std::size_t i = 1; i <= n; ++i) vol += std::abs(y[i - 1] - y[i]);
    return {average_step<kPin>(smoothing(y[n] - y[0], vol), y[n] - y[n - 1], y[n - 1]), vol};
}

// Rows from .. to-1 of y into out[0 .. to-from), each by step.
template <bool kPin>
Run rows_by(const double* y, std::size_t n, std::size_t from, std::size_t to, double* out, Run r) noexcept {
    double k = r.k, vol = r.vol;
    for (std::size_t i = from; i < to; ++i) {
        vol = (vol - std::abs(y[i - n - 1] - y[i - n])) + std::abs(y[i] - y[i - 1]);
        k = average_step<kPin>(smoothing(y[i] - y[i - n], vol), y[i] - k, k);
        out[i - from] = k;
    }
    return {k, vol};
}
// A call of its own, the state taken and given by value, so that the loop keeps it in registers
// (inlined into the loop that grows the result, the compiler keeps it in memory: a store and a
// reload on the chain of every row). Aligned so that its loop sits alike in every library it is
// linked into: its speed moved by a sixth with the loop's place.
[[gnu::noinline, gnu::aligned(64)]] SARNEL_HOT_LOOP Run rows(const double* y, std::size_t n, std::size_t from,
                                                             std::size_t to, double* out, Run r, bool pin) noexcept {
    return pin ? rows_by<true>(y, n, from, to, out, r) : rows_by<false>(y, n, from, to, out, r);
}

#ifdef SARNEL_KAMA_WIDE

// The smoothing constants of rows i .. i+3 in a 256-bit register: the one-row changes, the changes
// over n rows and the four constants (one division instruction for the four) side by side, the
// volatility sum advanced row by row between them in its order (given after row i-1, returned after
// row i+3). Each lane performs the scalar's operations (smoothing).
[[gnu::always_inline, gnu::target("avx2,fma")]] inline __m256d smoothing4(const double* y, std::size_t n,
                                                                           std::size_t i, double& vol) noexcept {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    const __m256d x = _mm256_loadu_pd(y + i), back = _mm256_loadu_pd(y + i - n);
    const __m256d added = _mm256_and_pd(_mm256_sub_pd(x, _mm256_loadu_pd(y + i - 1)), magnitude);
    const __m256d dropped = _mm256_and_pd(_mm256_sub_pd(_mm256_loadu_pd(y + i - n - 1), back), magnitude);
    const __m256d change = _mm256_sub_pd(x, back);
    alignas(32) double a[4], d[4];
    _mm256_store_pd(a, added);
    _mm256_store_pd(d, dropped);
    const double v0 = (vol - d[0]) + a[0];
    const double v1 = (v0 - d[1]) + a[1];
    const double v2 = (v1 - d[2]) + a[2];
    vol = (v2 - d[3]) + a[3];
    const __m256d v = _mm256_set_pd(vol, v2, v1, v0);
    const __m256d flat = _mm256_or_pd(_mm256_cmp_pd(_mm256_and_pd(v, magnitude), _mm256_set1_pd(1e-14), _CMP_LT_OQ),
                                      _mm256_cmp_pd(change, v, _CMP_GE_OQ));
    const __m256d t = _mm256_fmadd_pd(_mm256_and_pd(_mm256_div_pd(change, v), magnitude), _mm256_set1_pd(kFast),
                                      _mm256_set1_pd(kSlow));
    return _mm256_blendv_pd(_mm256_mul_pd(t, t), _mm256_set1_pd(kCeiling), flat);
}

// rows with the pin on, for processors with AVX2 and the fused multiply-add, at the speed of the
// average's own chain (a subtraction and a fused multiply-add per row), each value stored straight
// into o[i] (o indexed as y):
//  - The smoothing constants of four rows at a time come from smoothing4; none of it waits for the
//    average, and the volatility sum's chain (two additions a row) is shorter than the average's.
//  - The pin is not needed while the average is a number, and once it is NaN it stays NaN: a block
//    that ends NaN is written again by rows, pinned, and the rows after it take that path.
// One pass beats cutting a long run into segments side by side here: the constants' chain (two
// additions a row) leaves the segments little to gain over the average's (a subtraction and a fused
// multiply-add), and their second pass over the result and their warm-ups cost more than that.
[[gnu::noinline, gnu::aligned(64), gnu::target("avx2,fma")]] Run rows_wide(const double* y, std::size_t n,
                                                                          std::size_t from, std::size_t to,
                                                                          double* __restrict o, Run r) noexcept {
    std::size_t b = from;
    for (; b < to && r.k == r.k;) {
        const std::size_t e = std::min<std::size_t>(to, b + 1024);
        double k = r.k, vol = r.vol;
        std::size_t i = b;
        // Eight rows a turn: the constants of the next four are under way while the average takes
        // these (~7 cycles a row, the chain's latency, where four a turn took ~7.5).
        for (; i + 8 <= e; i += 8) {
            alignas(32) double sc[8];
            _mm256_store_pd(sc, smoothing4(y, n, i, vol));
            _mm256_store_pd(sc + 4, smoothing4(y, n, i + 4, vol));
#pragma GCC unroll 8
            for (std::size_t j = 0; j < 8; ++j) {
                k = std::fma(sc[j], y[i + j] - k, k);
                o[i + j] = k;
            }
        }
        for (; i < e; ++i) {
            vol = (vol - std::abs(y[i - n - 1] - y[i - n])) + std::abs(y[i] - y[i - 1]);
            k = std::fma(smoothing(y[i] - y[i - n], vol), y[i] - k, k);
            o[i] = k;
        }
        r = k == k ? Run{k, vol} : rows(y, n, b, e, o + b, r, true);
        b = e;
    }
    return b < to ? rows(y, n, b, to, o + b, r, true) : r;
}

// Rows from .. to-1 of two averages over the same input (periods na and nb, states a and b after row
// from-1), each row's two values combined into out[i] = combine(a's, b's), a step of each per row: the
// chains of the two averages and of their volatility sums do not wait on one another, so the second
// average runs in the first's shadow. Each step is rows_wide's; the pin is left out, which gives the
// same bits wherever an average stays a number (a NaN one stays NaN to the last row, where the caller
// looks).
template <class Combine>
[[gnu::always_inline, gnu::target("avx2,fma")]] inline void pair_rows(const double* y, std::size_t na, std::size_t nb,
                                                                      std::size_t from, std::size_t to, Run& a,
                                                                      Run& b, double* out, Combine combine) noexcept {
    double ka = a.k, kb = b.k, va = a.vol, vb = b.vol;
    std::size_t i = from;
    for (; i + 4 <= to; i += 4) {
        alignas(32) double sa[4], sb[4];
        _mm256_store_pd(sa, smoothing4(y, na, i, va));
        _mm256_store_pd(sb, smoothing4(y, nb, i, vb));
        const double a0 = std::fma(sa[0], y[i] - ka, ka), b0 = std::fma(sb[0], y[i] - kb, kb);
        const double a1 = std::fma(sa[1], y[i + 1] - a0, a0), b1 = std::fma(sb[1], y[i + 1] - b0, b0);
        const double a2 = std::fma(sa[2], y[i + 2] - a1, a1), b2 = std::fma(sb[2], y[i + 2] - b1, b1);
        ka = std::fma(sa[3], y[i + 3] - a2, a2);
        kb = std::fma(sb[3], y[i + 3] - b2, b2);
        _mm256_storeu_pd(out + i, combine(_mm256_set_pd(ka, a2, a1, a0), _mm256_set_pd(kb, b2, b1, b0)));
    }
    for (; i < to; ++i) {
        va = (va - std::abs(y[i - na - 1] - y[i - na])) + std::abs(y[i] - y[i - 1]);
        vb = (vb - std::abs(y[i - nb - 1] - y[i - nb])) + std::abs(y[i] - y[i - 1]);
        ka = std::fma(smoothing(y[i] - y[i - na], va), y[i] - ka, ka);
        kb = std::fma(smoothing(y[i] - y[i - nb], vb), y[i] - kb, kb);
        out[i] = combine(ka, kb);
    }
    a = {ka, va};
    b = {kb, vb};
}

// The two averages and their combination over y (the input from its first number on), out[i] for row
// i of y; the states after row mid - 1 (mid past both first values) in at_mid. False where an average
// ended NaN: the rows holding NaN are then not the pinned ones.
template <class Combine>
[[gnu::noinline, gnu::target("avx2,fma")]] bool pair_all(std::span<const double> y, std::size_t na, std::size_t nb,
                                                        std::size_t mid, double* out, std::array<Run, 2>& at_mid,
                                                        Combine combine) noexcept {
    const std::size_t top = std::max(na, nb), low = std::min(na, nb);
    for (std::size_t i = 0; i < low; ++i) out[i] = combine(kNaN, kNaN);
    // Rows low .. top - 1: the shorter period's average alone beside the other's NaN, pinned as its
    // one pass.
    Run shorter = first_value<true>(y, low);
    if (low < top) out[low] = shorter.k;
    if (low + 1 < top) shorter = rows(y.data(), low, low + 1, top, out + low + 1, shorter, true);
    for (std::size_t i = low; i < top; ++i) out[i] = na < nb ? combine(out[i], kNaN) : combine(kNaN, out[i]);
    Run a = first_value<true>(y, top), b = a;
    if (low < top) {
        double row;
        (na < nb ? a : b) = rows(y.data(), low, top, top + 1, &row, shorter, true);
    }
    out[top] = combine(a.k, b.k);
    pair_rows(y.data(), na, nb, top + 1, mid, a, b, out, combine);
    at_mid = {a, b};
    pair_rows(y.data(), na, nb, mid, y.size(), a, b, out, combine);
    return a.k == a.k && b.k == b.k;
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

// Rows from .. to-1 of y into o[from .. to) (o indexed as y) from the state after row from-1, in the
// fastest form the processor has.
Run rows_all(std::span<const double> y, std::size_t n, std::size_t from, std::size_t to, double* o, Run r, bool pin) {
#ifdef SARNEL_KAMA_WIDE
    if (pin && util::has_avx2_fma()) return rows_wide(y.data(), n, from, to, o, r);
#endif
    return from < to ? rows(y.data(), n, from, to, o + from, r, pin) : r;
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
    o += f;  // indexed as y
    // std::fma runs on the processor's fused multiply-add where it has one (in the builds for it, and
    // in the library's fma): that is where the NaN it returns needs the pin.
    const bool pin = util::has_fma();
    const Run r = pin ? first_value<true>(y, w) : first_value<false>(y, w);
    o[w] = r.k;
    // Rows of y before the settled end, then the rest.
    const std::size_t mid = settled > f ? std::clamp<std::size_t>(settled - f, w + 1, y.size()) : w + 1;
    const Run at_mid = rows_all(y, w, w + 1, mid, o, r, pin);
    rows_all(y, w, mid, y.size(), o, at_mid, pin);
    if (settled > f + w) res.state = IndicatorState{at_mid.k, at_mid.vol, leaving(y, w, mid)};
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
    const std::size_t top = std::max(na, nb);
    FirstPass res;
    double* o = kernels::first_pass_rows(res, values.size(), true);
    kernels::nan_head_tail(o, f, values.size(), values.size());
    // Past both first values the two averages' settled rows end at the same row.
    const std::size_t mid = settled > f ? std::clamp<std::size_t>(settled - f, top + 1, y.size()) : top + 1;
    std::array<Run, 2> at_mid;
    const bool numbers = percent ? pair_all(y, na, nb, mid, o + f, at_mid, PairPercent{})
                                 : pair_all(y, na, nb, mid, o + f, at_mid, PairDifference{});
    if (!numbers) return std::nullopt;
    if (settled > f + top)
        res.state = IndicatorState{static_cast<double>(kKamaStateLen), at_mid[0].k, at_mid[0].vol, leaving(y, na, mid),
                                   at_mid[1].k,  at_mid[1].vol, leaving(y, nb, mid)};
    return res;
#else
    return std::nullopt;
#endif
}

std::optional<IndicatorState> kama_seed(std::span<const double> values, std::uint64_t n) {
    std::size_t f = 0;
    const auto y = cut(values, n, f);
    if (y.empty()) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(n);
    // Pinned as the batch form is, so that a NaN the seed keeps is the one the batch gives.
    const bool pin = util::has_fma();
    auto [k, vol] = pin ? first_value<true>(y, w) : first_value<false>(y, w);
    for (std::size_t i = w + 1; i < y.size(); ++i) pin ? step<true>(y, w, i, k, vol) : step<false>(y, w, i, k, vol);
    return IndicatorState{k, vol, leaving(y, w, y.size())};
}

std::optional<Resumed> kama_resume(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                   std::span<const double> state) {
    if (r > values.size() || n == 0 || r < n || state.size() != kKamaStateLen) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(n);
    double k = state[0], vol = state[1], leave = state[2];
    Resumed res{std::vector<double>(values.size() - r), {}};
    const bool pin = util::has_fma();
    for (std::size_t i = r; i < values.size(); ++i)
        res.values[i - r] = pin ? step_kept<true>(values, w, i, k, vol, leave) : step_kept<false>(values, w, i, k, vol, leave);
    res.state = {k, vol, leave};
    return res;
}

std::optional<double> kama_peek(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                std::span<const double> state) {
    if (n == 0 || r < n || r >= values.size() || state.size() != kKamaStateLen) return std::nullopt;
    double k = state[0], vol = state[1], leave = state[2];
    const std::size_t w = static_cast<std::size_t>(n), i = static_cast<std::size_t>(r);
    return util::has_fma() ? step_kept<true>(values, w, i, k, vol, leave) : step_kept<false>(values, w, i, k, vol, leave);
}

}  // namespace sarnel::kama
