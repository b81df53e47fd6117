// Integer arithmetic without undefined behaviour: wrapping operations go through unsigned 64-bit
// arithmetic (two's complement results, as the hardware gives), and float-to-integer conversions
// saturate instead of overflowing (NaN gives 0).
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

#include "core/error.h"

namespace sarnel::util {

template <std::integral T>
constexpr T wrapping_add(T a, T b) noexcept {
    return static_cast<T>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

template <std::integral T>
constexpr T wrapping_sub(T a, T b) noexcept {
    return static_cast<T>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

template <std::integral T>
constexpr T wrapping_mul(T a, T b) noexcept {
    return static_cast<T>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

template <std::integral T>
constexpr T wrapping_neg(T a) noexcept {
    return static_cast<T>(std::uint64_t{0} - static_cast<std::uint64_t>(a));
}

template <std::integral T>
constexpr T wrapping_abs(T a) noexcept {
    return a < 0 ? wrapping_neg(a) : a;
}

// |n| as unsigned: the magnitude of the smallest int64 does not fit the signed type.
constexpr std::uint64_t unsigned_magnitude(std::int64_t n) noexcept {
    return n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
}

// Truncating division; the minimum value divided by -1 wraps to itself. Division by zero is the
// caller's to refuse: reaching it here is a broken invariant.
template <std::integral T>
constexpr T wrapping_div(T a, T b) {
    if (b == 0) internal_error("wrapping_div: division by zero");
    if constexpr (std::signed_integral<T>) {
        if (b == -1) return wrapping_neg(a);
    }
    return static_cast<T>(a / b);
}

template <std::integral T>
constexpr T wrapping_rem(T a, T b) {
    if (b == 0) internal_error("wrapping_rem: division by zero");
    if constexpr (std::signed_integral<T>) {
        if (b == -1) return 0;
    }
    return static_cast<T>(a % b);
}

namespace detail {
constexpr double pow2(int n) {
    double r = 1.0;
    for (int i = 0; i < n; ++i) r *= 2.0;
    return r;
}
}  // namespace detail

// Truncation toward zero, saturating at the target's bounds; NaN gives 0.
template <std::integral T>
constexpr T saturating_cast(double v) noexcept {
    if (v != v) return 0;
    // Both bounds are powers of two (or 0), so they are exact doubles.
    constexpr double upper = detail::pow2(std::numeric_limits<T>::digits);  // first value past max
    constexpr double lower = std::signed_integral<T> ? -upper : 0.0;        // min itself
    if (v >= upper) return std::numeric_limits<T>::max();
    if (v <= lower) return std::numeric_limits<T>::min();
    return static_cast<T>(v);
}

template <std::integral T>
constexpr T saturating_cast(float v) noexcept {
    return saturating_cast<T>(static_cast<double>(v));
}

}  // namespace sarnel::util
