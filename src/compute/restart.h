// Where window sums start afresh, so that a value depends only on the rows of its window.
//
// A sum carried from row to row (add the entering value, subtract the leaving one) drifts with the
// whole history in its last bits, and an infinity or NaN that passes through it leaves NaN behind for
// good. Every window-sum kernel therefore places its sums by the restart period P = bit_ceil(n) of its
// window of n rows: a power of two between n and 2n - 1, counted from `origin`, the absolute number of
// the input's first row (0 unless the input is what remains of a longer series whose first rows were
// cut: a bounded frame passes the rows it has dropped, so its periods fall where the whole series' do).
//  - The kernels of compute/running_sums.h (the rolling mean and sum, the moments, the bands, the
//    least-squares line, beta, correlation, the volume-weighted average) form every window's sums
//    from its own rows, in blocks that start at the multiples of P: a value depends on its window's
//    rows and its row number modulo P alone.
//  - The kernels that still carry a sum from row to row form it afresh, from 0.0 in row order over
//    the rows the sum holds, on every row i with origin + i + 1 a multiple of P, and on the row after
//    a non-finite value left the sum or a sum went non-finite on finite values (a square or product
//    beyond the largest double, 1e300 squared). A value then depends only on the rows since the last
//    restart and the window before it: at most P + n - 2 rows back.
// Either way a recomputation over the input's rows from a multiple of any power of two >= P reproduces
// every value from its first restart row on bit for bit, which is what makes a windowed refresh exact
// by construction; so does one over the rows left after a cut, given their origin.
//
// This differs from TA-Lib after a NaN or infinite input: TA-Lib's sums stay NaN for the rest of the
// series, ours give values again once the value has left the window. On finite input the values
// differ from TA-Lib's only in the last bits that its drifting sums accumulate (and where those sums
// cancel: prices near 1e9 that move by 0.01).
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace sarnel::kernels {

// The restart period of a window of n rows: bit_ceil(n), or a period no input reaches for windows
// beyond 2^62 rows.
inline std::uint64_t restart_period(std::uint64_t n) noexcept {
    if (n <= 1) return 1;
    if (n > (std::uint64_t{1} << 62)) return std::uint64_t{1} << 63;
    return std::bit_ceil(n);
}

struct Restarts {
    std::size_t mask;   // period - 1
    std::size_t phase;  // the origin modulo the period

    explicit Restarts(std::uint64_t n, std::uint64_t origin = 0) noexcept
        : mask(static_cast<std::size_t>(restart_period(n) - 1)), phase(static_cast<std::size_t>(origin) & mask) {}
    // Whether row i (counted from the input's first row) forms its sums afresh.
    bool at(std::size_t i) const noexcept { return ((i + phase + 1) & mask) == 0; }
    // The first restart row at or after i.
    std::size_t next(std::size_t i) const noexcept { return ((i + phase) | mask) - phase; }
};

inline bool finite(double v) noexcept { return std::isfinite(v); }

}  // namespace sarnel::kernels
