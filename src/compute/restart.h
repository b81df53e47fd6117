// Window sums that depend only on the rows of their window.
//
// A sum carried from row to row (add the entering value, subtract the leaving one) drifts with the
// whole history in its last bits, and an infinity or NaN that passes through it leaves NaN behind for
// good. The running-sum kernels therefore form their sums afresh, from 0.0 in row order over the rows
// the sums hold at that point, on two kinds of rows:
//  - every row i with origin + i + 1 a multiple of the restart period P = bit_ceil(n), where origin
//    is the absolute number of the input's first row (0 unless the input is what remains of a longer
//    series whose first rows were cut: a bounded frame passes the rows it has dropped, so its
//    restarts fall on the rows where the whole series' do). P is a power of two between n and
//    2n - 1, so the fresh sum costs O(1) per row on average;
//  - the row after a non-finite value left the sums, or after a sum went non-finite on finite values
//    (a square or product beyond the largest double, 1e300 squared).
// A value then depends only on the rows since the last restart and the window before it: at most
// P + n - 2 rows back. A recomputation over the input's rows from a multiple of any power of two
// >= P reproduces every value from its first restart row on bit for bit, which is what makes a
// windowed refresh exact by construction; so does one over the rows left after a cut, given their
// origin.
//
// This differs from TA-Lib after a NaN or infinite input: TA-Lib's sums stay NaN for the rest of the
// series, ours give values again once the value has left the window. On finite input the values
// differ from TA-Lib's only in the last bits that its drifting sums accumulate.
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
