// Two f64 lanes for per-row work that is independent between rows (divisions, square roots,
// selections). Each lane performs exactly the IEEE operation the scalar code would, so results are
// identical bit for bit; only the throughput of the divider and the square root unit doubles.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sarnel::simd {

using F64x2 = double __attribute__((vector_size(16)));
using Mask2 = std::int64_t __attribute__((vector_size(16)));

inline F64x2 splat(double v) noexcept { return F64x2{v, v}; }
inline F64x2 pair(double a, double b) noexcept { return F64x2{a, b}; }

inline F64x2 load(const double* p) noexcept {
    F64x2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, F64x2 v) noexcept { std::memcpy(p, &v, sizeof v); }

// Four lanes, for row-wise loops built for processors with 256-bit registers (SARNEL_LANES_LOOP).
using F64x4 = double __attribute__((vector_size(32)));
inline F64x4 load4(const double* p) noexcept {
    F64x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(double* p, F64x4 v) noexcept { std::memcpy(p, &v, sizeof v); }

inline F64x2 abs(F64x2 v) noexcept {
    return reinterpret_cast<F64x2>(reinterpret_cast<Mask2>(v) & Mask2{INT64_MAX, INT64_MAX});
}

// Both lanes finite (neither infinite nor NaN).
inline bool all_finite(F64x2 v) noexcept {
    const Mask2 m = abs(v) < splat(__builtin_inf());
    return (m[0] & m[1]) != 0;
}

// Lane-wise a when the mask lane is set, else b.
inline F64x2 select(Mask2 m, F64x2 a, F64x2 b) noexcept { return m ? a : b; }

// v, or +0.0 where `zero` holds: one spelling for one row (bool, double) and for two (Mask2, F64x2).
inline double zero_where(bool zero, double v) noexcept { return zero ? 0.0 : v; }
inline F64x2 zero_where(Mask2 zero, F64x2 v) noexcept { return select(zero, splat(0.0), v); }

inline F64x2 sqrt(F64x2 v) noexcept {
#if defined(__SSE2__)
    return _mm_sqrt_pd(v);
#else
    return F64x2{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

}  // namespace sarnel::simd
