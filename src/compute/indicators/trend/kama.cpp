#include "compute/indicators/trend/kama.h"

#include <algorithm>
#include <cmath>

#include "compute/kernels.h"
#include "compute/output.h"
#include "core/util/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define SARNEL_KAMA_WIDE 1
#endif

namespace sarnel::kama {

namespace {

constexpr double kFast = 0.6021505376344085;   // 2/3 - 2/31
constexpr double kSlow = 0.06451612903225806;  // 2/31
constexpr double kCeiling = 0.44444444444444425;  // (kFast + kSlow)^2 as rounded in f64, not 4/9

double smoothing(double change, double vol) noexcept {
    if (std::abs(vol) < 1e-14 || change >= vol) return kCeiling;
    const double er = std::abs(change / vol);
    const double t = std::fma(er, kFast, kSlow);
    return t * t;
}

// Row i >= n + 1 of x from the average k and the volatility sum of row i - 1.
double step(std::span<const double> x, std::size_t n, std::size_t i, double& k, double& vol) noexcept {
    vol = (vol - std::abs(x[i - n - 1] - x[i - n])) + std::abs(x[i] - x[i - 1]);
    k = std::fma(smoothing(x[i] - x[i - n], vol), x[i] - k, k);
    return k;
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

// Rows from .. to-1 of y appended to out from the state after row from-1, a block at a time: the
// result is written once, from a buffer that stays in the nearest cache.
Run append_rows(std::span<const double> y, std::size_t n, std::size_t from, std::size_t to, std::vector<double>& out,
                Run r, bool pin) {
    alignas(64) double buf[1024];
    for (std::size_t b = from; b < to;) {
        const std::size_t m = std::min<std::size_t>(1024, to - b);
        r = rows(y.data(), n, b, b + m, buf, r, pin);
        out.insert(out.end(), buf, buf + m);
        b += m;
    }
    return r;
}

#ifdef SARNEL_KAMA_WIDE

// append_rows with the pin on, for processors with AVX2 and the fused multiply-add, at the speed of
// the average's own chain (a subtraction and a fused multiply-add per row):
//  - Each step of four rows forms the one-row changes, the changes over n rows and the four
//    smoothing constants (one division instruction for the four) in 256-bit registers, and advances
//    the volatility sum row by row between them, in its order; none of it waits for the average.
//    Each lane performs the scalar's operations.
//  - Each value goes straight into the result, which has room for it (no buffer copied after).
//  - The pin is not needed while the average is a number, and once it is NaN it stays NaN: a block
//    that ends NaN is written again by rows, pinned, and the rows after it take that path.
[[gnu::noinline, gnu::aligned(64), gnu::target("avx2,fma")]] Run append_wide(const double* y, std::size_t n,
                                                                            std::size_t from, std::size_t to,
                                                                            std::vector<double>& out, Run r) {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    const __m256d tiny = _mm256_set1_pd(1e-14), fast = _mm256_set1_pd(kFast), slow = _mm256_set1_pd(kSlow);
    const __m256d ceiling = _mm256_set1_pd(kCeiling);
    std::size_t b = from;
    for (; b < to && r.k == r.k;) {
        const std::size_t e = std::min<std::size_t>(to, b + 1024), at = out.size();
        double k = r.k, vol = r.vol;
        std::size_t i = b;
        for (; i + 4 <= e; i += 4) {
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
            const __m256d flat = _mm256_or_pd(_mm256_cmp_pd(_mm256_and_pd(v, magnitude), tiny, _CMP_LT_OQ),
                                              _mm256_cmp_pd(change, v, _CMP_GE_OQ));
            const __m256d t = _mm256_fmadd_pd(_mm256_and_pd(_mm256_div_pd(change, v), magnitude), fast, slow);
            alignas(32) double sc[4];
            _mm256_store_pd(sc, _mm256_blendv_pd(_mm256_mul_pd(t, t), ceiling, flat));
            k = std::fma(sc[0], y[i] - k, k);
            out.push_back(k);
            k = std::fma(sc[1], y[i + 1] - k, k);
            out.push_back(k);
            k = std::fma(sc[2], y[i + 2] - k, k);
            out.push_back(k);
            k = std::fma(sc[3], y[i + 3] - k, k);
            out.push_back(k);
        }
        for (; i < e; ++i) {
            vol = (vol - std::abs(y[i - n - 1] - y[i - n])) + std::abs(y[i] - y[i - 1]);
            k = std::fma(smoothing(y[i] - y[i - n], vol), y[i] - k, k);
            out.push_back(k);
        }
        r = k == k ? Run{k, vol} : rows(y, n, b, e, out.data() + at, r, true);
        b = e;
    }
    return b < to ? append_rows({y, to}, n, b, to, out, r, true) : r;
}

#endif

// append_rows, in the fastest form the processor has.
Run append_all(std::span<const double> y, std::size_t n, std::size_t from, std::size_t to, std::vector<double>& out,
               Run r, bool pin) {
#ifdef SARNEL_KAMA_WIDE
    if (pin && util::has_avx2_fma()) return append_wide(y.data(), n, from, to, out, r);
#endif
    return append_rows(y, n, from, to, out, r, pin);
}

// The input from its first valid row, or an empty span when fewer than n + 1 rows remain.
std::span<const double> cut(std::span<const double> x, std::uint64_t n, std::size_t& f) {
    f = 0;
    while (f < x.size() && std::isnan(x[f])) ++f;
    if (n == 0 || x.size() - f <= n) return {};
    return x.subspan(f);
}

}  // namespace

std::vector<double> kama(std::span<const double> values, std::uint64_t n) {
    return kama_first(values, n, values.size()).values;
}

FirstPass kama_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled) {
    std::size_t f = 0;
    const auto y = cut(values, n, f);
    if (y.empty()) return {nan_vector(values.size()), std::nullopt};
    const std::size_t w = static_cast<std::size_t>(n);
    FirstPass res{kernels::reserved(values.size()), std::nullopt};
    kernels::append_nan(res.values, f + w);
    // std::fma runs on the processor's fused multiply-add where it has one (in the builds for it, and
    // in the library's fma): that is where the NaN it returns needs the pin.
    const bool pin = util::has_fma();
    const Run r = pin ? first_value<true>(y, w) : first_value<false>(y, w);
    res.values.push_back(r.k);
    // Rows of y before the settled end, then the rest.
    const std::size_t mid = settled > f ? std::clamp<std::size_t>(settled - f, w + 1, y.size()) : w + 1;
    const Run at_mid = append_all(y, w, w + 1, mid, res.values, r, pin);
    append_all(y, w, mid, y.size(), res.values, at_mid, pin);
    if (settled > f + w) res.state = IndicatorState{at_mid.k, at_mid.vol};
    return res;
}

std::optional<IndicatorState> kama_seed(std::span<const double> values, std::uint64_t n) {
    std::size_t f = 0;
    const auto y = cut(values, n, f);
    if (y.empty()) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(n);
    auto [k, vol] = first_value<false>(y, w);
    for (std::size_t i = w + 1; i < y.size(); ++i) step(y, w, i, k, vol);
    return IndicatorState{k, vol};
}

std::optional<Resumed> kama_resume(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                   std::span<const double> state) {
    if (r > values.size() || n == 0 || r <= n || state.size() != 2) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(n);
    double k = state[0], vol = state[1];
    Resumed res{std::vector<double>(values.size() - r), {}};
    for (std::size_t i = r; i < values.size(); ++i) res.values[i - r] = step(values, w, i, k, vol);
    res.state = {k, vol};
    return res;
}

std::optional<double> kama_peek(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                std::span<const double> state) {
    if (n == 0 || r <= n || r >= values.size() || state.size() != 2) return std::nullopt;
    double k = state[0], vol = state[1];
    return step(values, static_cast<std::size_t>(n), static_cast<std::size_t>(r), k, vol);
}

}  // namespace sarnel::kama
