// Window arithmetic shared by the window kernels. Internal to them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace sarnel::window::detail {

// First row of row i's window. Written so that the expanding window (w = 2^64 - 1) never overflows.
inline std::size_t window_start(std::size_t i, std::uint64_t w) {
    return w > i ? 0 : static_cast<std::size_t>(i - w + 1);
}

// Whether a value leaves the window at row i (the row i - w), again without forming i + 1 - w.
inline bool has_leaving(std::size_t i, std::uint64_t w) { return i >= w; }

inline std::uint64_t least_count(std::uint64_t m) { return std::max<std::uint64_t>(m, 1); }

// Room a window of w rows needs over n rows.
inline std::size_t window_room(std::size_t n, std::uint64_t w) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(n, w));
}

inline bool present(double v) { return !std::isnan(v); }

// The mean of c values misses by at most about c (c + 1) roundings of the mean, so a sum of squared
// deviations from it can show that miss only while it is below c (c + 1)^2 mean^2 2^-49 (values near
// 2^53 that differ by units): elsewhere the miss stays below a quarter of its last bit.
inline double correction_scale(double count) { return count * ((count + 1.0) * (count + 1.0)); }
inline bool mean_rounding_can_show(double squares, double mean, double count) {
    return squares < (correction_scale(count) * (mean * mean)) * 0x1p-49;
}

}  // namespace sarnel::window::detail
