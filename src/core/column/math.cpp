// One numeric function of every value of a column, as float64.
#include <cmath>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <smmintrin.h>
#define SARNEL_HAVE_SSE41_CLONE 1
#endif

#include "core/column/elementwise.h"
#include "core/column/lanes.h"
#include "core/util/cpu.h"

namespace sarnel::ops {
namespace {

using lanes::F64x2;

SARNEL_ROUNDING_LOOP
void floor_all(double* __restrict out, const double* __restrict a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::floor(a[i]);
}

SARNEL_ROUNDING_LOOP
void ceil_all(double* __restrict out, const double* __restrict a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::ceil(a[i]);
}

// IEEE square root, two lanes per instruction; a negative value gives NaN either way.
void sqrt_all(double* __restrict out, const double* __restrict a, std::size_t n) {
#if defined(__SSE2__)
    lanes::map_f64(out, a, n, [](auto x) {
        if constexpr (std::is_same_v<decltype(x), double>) return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_set_sd(x), _mm_set_sd(x)));
        else return F64x2(_mm_sqrt_pd(x));
    });
#else
    for (std::size_t i = 0; i < n; ++i) out[i] = std::sqrt(a[i]);
#endif
}

template <double (*F)(double)>
void apply_all(double* __restrict out, const double* __restrict a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = F(a[i]);
}

// The library functions by name, so that overloads resolve to the double forms.
double f_acos(double x) { return std::acos(x); }
double f_asin(double x) { return std::asin(x); }
double f_atan(double x) { return std::atan(x); }
double f_cos(double x) { return std::cos(x); }
double f_cosh(double x) { return std::cosh(x); }
double f_exp(double x) { return std::exp(x); }
double f_log(double x) { return std::log(x); }
double f_log10(double x) { return std::log10(x); }
double f_sin(double x) { return std::sin(x); }
double f_sinh(double x) { return std::sinh(x); }
double f_tan(double x) { return std::tan(x); }
double f_tanh(double x) { return std::tanh(x); }

using Kernel = void (*)(double* __restrict, const double* __restrict, std::size_t);

// Indexed by MathFn.
constexpr Kernel kKernels[] = {
    apply_all<f_acos>, apply_all<f_asin>, apply_all<f_atan>, ceil_all,          apply_all<f_cos>,
    apply_all<f_cosh>, apply_all<f_exp>,  floor_all,         apply_all<f_log>,  apply_all<f_log10>,
    apply_all<f_sin>,  apply_all<f_sinh>, sqrt_all,          apply_all<f_tan>,  apply_all<f_tanh>,
};
static_assert(std::size(kKernels) == static_cast<std::size_t>(MathFn::Tanh) + 1);

// 10^k as the repeated products that pandas' rounding uses (exact up to 10^22).
double power_of_ten(std::int64_t k) {
    static constexpr double kSmall[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    if (k < 9) return kSmall[k];
    double p = 1e9;
    for (std::int64_t i = 9; i < k && p != HUGE_VAL; ++i) p *= 10.0;  // infinity from 10^309 on
    return p;
}

// Rounding of (x op1 p) to an integer, then op2 p; NaN rows keep their bits.
template <bool Up>
void round_rows(double* __restrict out, const double* __restrict v, std::size_t n, double p) {
    for (std::size_t i = 0; i < n; ++i) {
        const double x = v[i];
        const double r = Up ? std::nearbyint(x * p) / p : std::nearbyint(x / p) * p;
        out[i] = x != x ? x : r;
    }
}

#ifdef SARNEL_HAVE_SSE41_CLONE
// The same with two rows per instruction; the rounding instruction in its round-to-nearest-even
// mode is exactly nearbyint under the default rounding mode.
template <bool Up>
[[gnu::target("sse4.1"), gnu::always_inline]] inline __m128d round_pair(const double* v, __m128d pv) {
    const __m128d x = _mm_loadu_pd(v);
    const __m128d scaled = Up ? _mm_mul_pd(x, pv) : _mm_div_pd(x, pv);
    const __m128d whole = _mm_round_pd(scaled, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m128d r = Up ? _mm_div_pd(whole, pv) : _mm_mul_pd(whole, pv);
    const __m128d nan = _mm_cmpunord_pd(x, x);
    return _mm_or_pd(_mm_and_pd(nan, x), _mm_andnot_pd(nan, r));
}

template <bool Up>
[[gnu::target("sse4.1")]] void round_rows_sse41(double* __restrict out, const double* __restrict v, std::size_t n,
                                               double p, bool scratch) {
    const __m128d pv = _mm_set1_pd(p);
    std::size_t i = 0;
    // A large result goes around the caches (as lanes::write_f64), after a first row alone when out
    // is not 16-byte aligned.
    if (n >= 32 && !scratch && stream_writes(std::uint64_t{n} * 16, std::uint64_t{n} * 8)) {
        if (reinterpret_cast<std::uintptr_t>(out) % 16 != 0) {
            round_rows<Up>(out, v, 1, p);
            i = 1;
        }
        for (; i + 2 <= n; i += 2) _mm_stream_pd(out + i, round_pair<Up>(v + i, pv));
        _mm_sfence();
    }
    for (; i + 2 <= n; i += 2) _mm_storeu_pd(out + i, round_pair<Up>(v + i, pv));
    round_rows<Up>(out + i, v + i, n - i, p);
}
#endif

}  // namespace

void round_half_even(double* out, const double* values, std::uint64_t n, std::int32_t decimals, bool scratch) {
    const bool up = decimals >= 0;
    const double p = power_of_ten(up ? decimals : -static_cast<std::int64_t>(decimals));
#ifdef SARNEL_HAVE_SSE41_CLONE
    if (util::has_sse41()) {
        up ? round_rows_sse41<true>(out, values, n, p, scratch) : round_rows_sse41<false>(out, values, n, p, scratch);
        return;
    }
#endif
    (void)scratch;  // the row-by-row loop stores plainly anyway
    up ? round_rows<true>(out, values, n, p) : round_rows<false>(out, values, n, p);
}

Result<Column> math(const Column& column, MathFn fn) {
    if (column.kind() == ColumnKind::Str || column.kind() == ColumnKind::Datetime) {
        std::string msg = "a numeric operation is not supported on a ";
        write_dtype_name(msg, column.dtype());
        msg += " column";
        return fail(CoreError::type(std::move(msg)));
    }
    const std::uint64_t n = column.len();
    const lanes::Lanes<double> in = lanes::f64_lanes(Operand{column});
    double* out = nullptr;
    Buffer<double> values = fresh_f64(n, out);
    kKernels[static_cast<std::size_t>(fn)](out, in.data, n);
    return lanes::f64_column(std::move(values));
}

}  // namespace sarnel::ops
