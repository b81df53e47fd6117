// Division of many values by one divisor known before the loop (a window's count, a weight sum),
// with the bits of the IEEE division but off the divider: the divider takes several cycles per
// vector, while a multiplication by the reciprocal and four fused multiply-adds issue on the
// multiply ports.
//
// With y = RN(1/b) and q0 = RN(a y), q0 lies within 1.5 ulp of a/b. One correction,
// q1 = RN(q0 + RN(a - q0 b) y), leaves it within half an ulp plus a few units of 2^-105 |a/b|, so
// within one ulp; the remainder a - q1 b of such a quotient is exact, and q2 = RN(q1 + (a - q1 b) y)
// is the correctly rounded quotient (Markstein's theorem: y within half an ulp of 1/b, q1 within one
// ulp of a/b). The argument needs the quotient and the remainders clear of the subnormal range and of
// overflow: b in [1, 2^64] and 2^-900 <= |a| <= the largest finite value keep them there. A zero
// would lose its sign (+0 + -0 is +0), infinities and NaNs would turn into other NaNs: every value
// outside that range takes the true division, and so does every a when b is outside its range.
//
// The fused forms must run in code built for a processor with the fused multiply-add instruction
// (a target attribute chosen at run time); elsewhere the library's fma is correct but slow, and the
// plain division is the one to use.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

// Kernels whose divisions take the fused quotient are built for processors with AVX2 and the fused
// multiply-add (util::has_avx2_fma() chooses them at run time); the others keep the division.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define SARNEL_FUSED_LOOP [[gnu::target("avx2,fma"), gnu::flatten]]
#endif

namespace sarnel::kernels {

struct Divisor {
    double b = 1.0;
    double inverse = 1.0;  // RN(1 / b)
    bool fused = true;     // b is in the range the fused quotient holds for

    explicit Divisor(double divisor) noexcept
        : b(divisor), inverse(1.0 / divisor), fused(divisor >= 1.0 && divisor <= 0x1p64) {}
};

namespace divisor_detail {

inline constexpr double kLeast = 0x1p-900;
inline constexpr double kMost = std::numeric_limits<double>::max();

template <class V>
inline V fma(V a, V b, V c) noexcept {
    V r;
    for (std::size_t k = 0; k < sizeof(V) / sizeof(double); ++k) r[k] = std::fma(a[k], b[k], c[k]);
    return r;
}

// Whether every lane of a mask is set: one movemask (or an AVX-512 mask register), where the
// compiler's own reduction goes lane by lane through scalar registers.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
inline bool all_set(__m128d m) noexcept { return _mm_movemask_pd(m) == 0x3; }
[[gnu::target("avx")]] inline bool all_set(__m256d m) noexcept { return _mm256_movemask_pd(m) == 0xf; }
[[gnu::target("avx512f")]] inline bool all_in(__m512d a) noexcept {
    const __m512d m = _mm512_abs_pd(a);
    const __mmask8 low = _mm512_cmp_pd_mask(m, _mm512_set1_pd(kLeast), _CMP_GE_OQ);
    return _mm512_mask_cmp_pd_mask(low, m, _mm512_set1_pd(kMost), _CMP_LE_OQ) == 0xff;
}
#endif

template <class V>
inline auto in_range(V a) noexcept {
    using Mask = decltype(a < a);
    const V m = reinterpret_cast<V>(reinterpret_cast<Mask>(a) & (Mask{} + std::numeric_limits<std::int64_t>::max()));
    return (m >= kLeast) & (m <= kMost);
}

}  // namespace divisor_detail

// Whether the fused quotient holds for a: 2^-900 <= |a| <= the largest finite value, in every lane
// of a vector (and of b, when given).
inline bool fits(double a) noexcept {
    const double m = std::fabs(a);
    return m >= divisor_detail::kLeast && m <= divisor_detail::kMost;
}

template <class V>
inline bool fits(V a) noexcept {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    if constexpr (sizeof(V) == 64) return divisor_detail::all_in(std::bit_cast<__m512d>(a));
    else if constexpr (sizeof(V) == 32)
        return divisor_detail::all_set(std::bit_cast<__m256d>(divisor_detail::in_range(a)));
    else return divisor_detail::all_set(std::bit_cast<__m128d>(divisor_detail::in_range(a)));
#else
    const auto ok = divisor_detail::in_range(a);
    bool all = true;
    for (std::size_t k = 0; k < sizeof(V) / sizeof(double); ++k) all = all && ok[k] != 0;
    return all;
#endif
}

inline bool fits(double a, double b) noexcept { return fits(a) && fits(b); }

template <class V>
inline bool fits(V a, V b) noexcept {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    if constexpr (sizeof(V) == 64)
        return divisor_detail::all_in(std::bit_cast<__m512d>(a)) && divisor_detail::all_in(std::bit_cast<__m512d>(b));
    else if constexpr (sizeof(V) == 32)
        return divisor_detail::all_set(
            std::bit_cast<__m256d>(divisor_detail::in_range(a) & divisor_detail::in_range(b)));
    else
        return divisor_detail::all_set(
            std::bit_cast<__m128d>(divisor_detail::in_range(a) & divisor_detail::in_range(b)));
#else
    return fits(a) && fits(b);
#endif
}

// a / d.b for a that fits and d.fused: the reciprocal's product and the two corrections.
inline double quotient_in_range(double a, const Divisor& d) noexcept {
    const double q = a * d.inverse;
    const double q1 = std::fma(std::fma(-q, d.b, a), d.inverse, q);
    return std::fma(std::fma(-q1, d.b, a), d.inverse, q1);
}

template <class V>
inline V quotient_in_range(V a, const Divisor& d) noexcept {
    const V nb = V{} - d.b;
    const V y = V{} + d.inverse;
    const V q = a * d.inverse;
    const V q1 = divisor_detail::fma(divisor_detail::fma(q, nb, a), y, q);
    return divisor_detail::fma(divisor_detail::fma(q1, nb, a), y, q1);
}

// a / d.b, bit for bit, for one value or every lane of a vector of doubles (a GCC vector type): a
// vector with any lane outside the range is divided as a whole.
template <class T>
inline T quotient_fused(T a, const Divisor& d) noexcept {
    return d.fused && fits(a) ? quotient_in_range(a, d) : a / d.b;
}

// a / d.b: the fused quotient where Fused (code built for the fused multiply-add), else the division.
template <bool Fused, class T>
inline T divide_by(T a, const Divisor& d) noexcept {
    if constexpr (Fused) return quotient_fused(a, d);
    else return a / d.b;
}

}  // namespace sarnel::kernels
