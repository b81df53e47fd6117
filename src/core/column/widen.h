// One stored element as float64: integers round to nearest, floats widen exactly, a bool (a byte) is
// 1.0 when it is not zero. Every float64 view of a column (images, kernels reading a column in place)
// converts through this, so they all hold the same bits.
#pragma once

#include <cstdint>
#include <type_traits>

namespace sarnel {

template <class T>
inline double widen_one(T v) noexcept {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        return v != 0 ? 1.0 : 0.0;
    } else {
        return static_cast<double>(v);
    }
}

}  // namespace sarnel
