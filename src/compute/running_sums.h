// Rolling sums of several series side by side in one pass (compute/restart.h, compute/segments.h):
// each series with the arithmetic of one series alone, its own restarts and re-formations, and each
// row's result taken from the sums as they come.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compute/output.h"
#include "compute/restart.h"
#include "compute/segments.h"
#include "compute/state.h"

namespace sarnel::kernels::running {

// The series a pass sums, read from readers (typed_input.h) in place: at(k, j) is row j of series k for
// the row-by-row loop; interleave(k, j, p, count, dst) puts rows j + d, j + d + p, j + d + 2p and
// j + d + 3p at dst[4d ..] for d < count (segments::interleave) for the segments, after
// prepare(row, p, n) readied the rows of the group of segments that starts at `row` (the n - 1 rows
// before it and the 4p from it).
template <std::size_t K, class X>
struct Readers {
    // Rows read from memory: an addition takes the sum as its first operand, whose NaN it passes on.
    static constexpr bool kMade = false;
    std::array<X, K> x;
    double at(std::size_t k, std::size_t j) const noexcept { return x[k][j]; }
    void interleave(std::size_t k, std::size_t j, std::size_t p, std::size_t count, double* dst) const noexcept {
        segments::interleave(x[k] + j, p, count, dst);
    }
    void prepare(std::size_t, std::size_t, std::size_t) noexcept {}
};

// s + x. A source whose rows are made as they are read (kMade) keeps the sum's NaN where both are NaN,
// as the sum of rows read from memory gives it: the choice between two NaNs made here, not left to the
// order the compiler gives the operands.
template <class Source>
inline double add_row(double s, double x) noexcept {
    if constexpr (Source::kMade) {
        if (std::isnan(s)) [[unlikely]]
            return s;
    }
    return s + x;
}

// The rolling sums of the K series of `src` over `len` rows, n rows to a window: row t is finish(s) of
// the K sums of that row (finish_v four rows of four segments at once), the rows before the first
// window NaN.
template <std::size_t K, class Source, class Finish, class FinishV>
std::vector<double> sums_over(Source& src, std::size_t len, std::uint64_t n, std::uint64_t origin, segments::Path path,
                              Finish&& finish, FinishV&& finish_v) {
    namespace seg = segments;
    if (n == 0 || n > len) return nan_vector(len);
    const Restarts restarts(n, origin);
    // The sums hold rows t - n + 1 .. t - 1 when row t begins.
    std::array<double, K> carried{};
    for (std::size_t t = 0; t + 1 < n; ++t)
        for (std::size_t k = 0; k < K; ++k) carried[k] = add_row<Source>(carried[k], src.at(k, t));
    auto out = reserved(len);
    append_nan(out, n - 1);
    auto exact = [&](std::size_t b, std::size_t e) {
        double* o = out.data();
        std::array<double, K> s = carried;
        for (std::size_t t = b; t < e; ++t) {
            for (std::size_t k = 0; k < K; ++k) {
                // A sum a NaN or infinity passed through is formed afresh, finite again once it has left.
                if (t >= n && (restarts.at(t) || !finite(s[k]))) {
                    s[k] = 0.0;
                    for (std::size_t j = t - (n - 1); j < t; ++j) s[k] = add_row<Source>(s[k], src.at(k, j));
                }
                s[k] = add_row<Source>(s[k], src.at(k, t));
            }
            o[t] = finish(s);
            for (std::size_t k = 0; k < K; ++k) s[k] -= src.at(k, t - (n - 1));
        }
        carried = s;
    };
    const std::size_t p = restarts.mask + 1;
    // A group's rows of each series, from the window of its first row on, interleaved so that a row
    // of the four segments is one load; its results the same way, turned back into rows at the end.
    const std::size_t span = p + static_cast<std::size_t>(n) - 1;
    std::vector<double> rows4;
    auto lanes = [&](std::size_t row, double* o) {
        src.prepare(row, p, static_cast<std::size_t>(n));
        rows4.resize(seg::kLanes * (K * span + p));
        double* const done = rows4.data() + seg::kLanes * K * span;
        for (std::size_t k = 0; k < K; ++k)
            src.interleave(k, row - (n - 1), p, span, rows4.data() + seg::kLanes * k * span);
        // Row row + d - (n - 1) of each lane.
        const auto at = [&](std::size_t k, std::size_t d) {
            return seg::load(rows4.data() + seg::kLanes * (k * span + d));
        };
        std::array<seg::V, K> s;
        for (std::size_t k = 0; k < K; ++k) s[k] = seg::splat(0.0);
        for (std::size_t d = 0; d + 1 < n; ++d)
            for (std::size_t k = 0; k < K; ++k) s[k] += at(k, d);
        seg::M bad{};
        for (std::size_t t = 0; t < p; ++t) {
            for (std::size_t k = 0; k < K; ++k) s[k] += at(k, t + (n - 1));
            seg::store(done + seg::kLanes * t, finish_v(s));
            for (std::size_t k = 0; k < K; ++k) {
                s[k] -= at(k, t);
                bad |= seg::non_finite(s[k]);
            }
        }
        if (seg::any(bad)) return false;
        seg::deinterleave(done, p, o + row, p);
        return true;
    };
    seg::run(out, n - 1, len, restarts, path, exact, lanes);
    return out;
}

}  // namespace sarnel::kernels::running
