// One stored element as float64: integers round to nearest, floats widen exactly, a bool (a byte) is
// 1.0 when it is not zero. Every float64 view of a column (images, kernels reading a column in place)
// converts through this, so they all hold the same bits.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

namespace sarnel {

template <class T>
inline double widen_one(T v) noexcept {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        // The bits of 1.0 masked by the truth: a value the compiler cannot see is 0 or 1, so a kernel
        // multiplying by it keeps its multiplication rather than branching on the byte (a branch the
        // predictor keeps missing on a column of coin tosses).
        return std::bit_cast<double>(std::uint64_t{0x3FF0000000000000} & (std::uint64_t{0} - (v != 0)));
    } else {
        return static_cast<double>(v);
    }
}

}  // namespace sarnel
