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

}  // namespace sarnel::util
