// What the processor offers beyond the baseline the code is built for, asked once per process.
#pragma once

// Whether the processor has the named feature (a literal, as __builtin_cpu_supports takes); false
// where the compiler cannot ask.
#if defined(__x86_64__) && defined(__GNUC__)
#define SARNEL_CPU_HAS(feature) (__builtin_cpu_supports(feature) != 0)
#else
#define SARNEL_CPU_HAS(feature) false
#endif

namespace sarnel::util {

inline bool has_avx2() noexcept {
    static const bool yes = SARNEL_CPU_HAS("avx2");
    return yes;
}

// The fused multiply-add instruction (std::fma then runs on it, in code built for it).
inline bool has_fma() noexcept {
    static const bool yes = SARNEL_CPU_HAS("fma");
    return yes;
}

inline bool has_avx2_fma() noexcept {
    static const bool yes = has_avx2() && has_fma();
    return yes;
}

// AVX2 with the bit-manipulation sets (BMI1, BMI2: pext and pdep) and popcnt.
inline bool has_avx2_bmi2() noexcept {
    static const bool yes =
        SARNEL_CPU_HAS("avx2") && SARNEL_CPU_HAS("bmi") && SARNEL_CPU_HAS("bmi2") && SARNEL_CPU_HAS("popcnt");
    return yes;
}

// SSE4.1 (rounding of packed doubles), which the x86-64 baseline lacks.
inline bool has_sse41() noexcept {
    static const bool yes = SARNEL_CPU_HAS("sse4.1");
    return yes;
}

// AVX-512 with the 64-bit multiplies and conversions (DQ), lane leading-zero counts (CD) and
// byte masks (BW).
inline bool has_avx512_dq_cd_bw() noexcept {
    static const bool yes = SARNEL_CPU_HAS("avx512f") && SARNEL_CPU_HAS("avx512dq") && SARNEL_CPU_HAS("avx512cd") &&
                            SARNEL_CPU_HAS("avx512bw");
    return yes;
}

// The x86-64-v4 level: AVX-512 F, BW, CD, DQ and VL.
inline bool has_x86_64_v4() noexcept {
    static const bool yes = has_avx512_dq_cd_bw() && SARNEL_CPU_HAS("avx512vl");
    return yes;
}

}  // namespace sarnel::util
