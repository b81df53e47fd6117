// What the processor offers beyond the baseline the code is built for, asked once per process.
#pragma once

namespace sarnel::util {

inline bool has_avx2() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
#else
    return false;
#endif
}

// The fused multiply-add instruction (std::fma then runs on it, in code built for it).
inline bool has_fma() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool yes = __builtin_cpu_supports("fma");
    return yes;
#else
    return false;
#endif
}

inline bool has_avx2_fma() noexcept {
    static const bool yes = has_avx2() && has_fma();
    return yes;
}

// AVX2 with the bit-manipulation sets (BMI1, BMI2: pext and pdep) and popcnt.
inline bool has_avx2_bmi2() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                            __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    return yes;
#else
    return false;
#endif
}

// SSE4.1 (rounding of packed doubles), which the x86-64 baseline lacks.
inline bool has_sse41() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool yes = __builtin_cpu_supports("sse4.1");
    return yes;
#else
    return false;
#endif
}

// AVX-512 with the 64-bit multiplies and conversions (DQ), lane leading-zero counts (CD) and
// byte masks (BW).
inline bool has_avx512_dq_cd_bw() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                            __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512bw");
    return yes;
#else
    return false;
#endif
}

}  // namespace sarnel::util
