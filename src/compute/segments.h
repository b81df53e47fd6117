// Running-sum kernels, several restart segments side by side.
//
// The sums of a running-sum kernel are formed afresh on every restart row (compute/restart.h), so a
// segment (a restart row and the P - 1 rows after it, P the restart period) depends only on its own
// rows and the window before them. A row's sums wait on the row before: one segment at a time runs
// at the latency of an addition per row. Four segments in the lanes of one vector do the same
// scalar operations each, in the same order, so every value is the one the row-by-row loop gives,
// four rows per instruction. Kernels built on this run with SARNEL_LANES_LOOP.
//
// A lane whose sums met a NaN or infinity would have needed the row-by-row rules (sums formed
// afresh on the row itself); the group of four segments is then run again row by row.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compute/restart.h"
#include "compute/segment_lanes.h"
#include "compute/simd.h"

namespace sarnel::kernels::segments {

// The four-lane vectors and their basic operations are those of the recurrences' lanes.
using V = lanes::F64x4;
using M = lanes::Mask4;
using I = M;  // four signed counts
using lanes::abs;
using lanes::kLanes;
using lanes::load;
using lanes::select;
using lanes::splat;

inline void store(double* p, V v) noexcept { std::memcpy(p, &v, sizeof v); }
// p[0], p[stride], p[2 stride], p[3 stride]: the same row of four segments.
inline V gather(const double* p, std::size_t stride) noexcept {
    return V{p[0], p[stride], p[2 * stride], p[3 * stride]};
}
template <class T>
inline V gather(Widened<T> p, std::size_t stride) noexcept {
    return V{p[0], p[stride], p[2 * stride], p[3 * stride]};
}
inline void scatter(double* p, std::size_t stride, V v) noexcept {
    p[0] = v[0];
    p[stride] = v[1];
    p[2 * stride] = v[2];
    p[3 * stride] = v[3];
}
// The same rows of four segments interleaved: dst[4d + j] = p[d + j * stride] for d < count, so
// that a lane loop reads offset d with one load. Four rows at a time from four consecutive loads,
// transposed.
template <class X>
inline void interleave(X p, std::size_t stride, std::size_t count, double* dst) noexcept {
    std::size_t d = 0;
    for (; d + kLanes <= count; d += kLanes) {
        V a = load(p + d), b = load(p + (d + stride)), c = load(p + (d + 2 * stride)), e = load(p + (d + 3 * stride));
        lanes::transpose(a, b, c, e);
        store(dst + kLanes * d, a);
        store(dst + kLanes * (d + 1), b);
        store(dst + kLanes * (d + 2), c);
        store(dst + kLanes * (d + 3), e);
    }
    for (; d < count; ++d) store(dst + kLanes * d, gather(p + d, stride));
}
// Back from interleaved: p[d + j * stride] = src[4d + j] for d < count, four offsets at a time
// transposed.
inline void deinterleave(const double* src, std::size_t count, double* p, std::size_t stride) noexcept {
    std::size_t d = 0;
    for (; d + kLanes <= count; d += kLanes) {
        V a = load(src + kLanes * d), b = load(src + kLanes * (d + 1)), c = load(src + kLanes * (d + 2)),
          e = load(src + kLanes * (d + 3));
        lanes::transpose(a, b, c, e);
        store(p + d, a);
        store(p + (d + stride), b);
        store(p + (d + 2 * stride), c);
        store(p + (d + 3 * stride), e);
    }
    for (; d < count; ++d) scatter(p + d, stride, load(src + kLanes * d));
}
// The square root of each lane, two lanes per instruction (the baseline's widest).
inline V sqrt(V v) noexcept {
    const simd::F64x2 lo = simd::sqrt(simd::F64x2{v[0], v[1]}), hi = simd::sqrt(simd::F64x2{v[2], v[3]});
    return V{lo[0], lo[1], hi[0], hi[1]};
}
// All bits set in the lanes that are NaN or infinite.
inline M non_finite(V v) noexcept { return ~(abs(v) < splat(__builtin_inf())); }
inline bool any(M m) noexcept { return ((m[0] | m[1]) | (m[2] | m[3])) != 0; }

// How a kernel runs its rows: segments side by side, or every row one at a time (the reference the
// lanes must equal, for tests).
enum class Path { lanes, rows };

// Rows [from, len) of a result: `exact(b, e)` writes rows b .. e-1 row by row, carrying its sums from
// the row before b or forming them afresh when b is a restart row; `lanes(r)` writes the four
// segments that start at restart rows r, r + P, r + 2P and r + 3P and returns false when a lane met a
// non-finite sum (exact then writes them again). `grow(e)` is called first: the result then has
// rows up to e (a result appended in order grows into the cache instead of being filled ahead).
// Periods below `min_period` run row by row.
template <class Grow, class Exact, class Lanes>
void run_grown(Grow&& grow, std::size_t from, std::size_t len, const Restarts& restarts, Path path, Exact&& exact,
               Lanes&& lanes, std::size_t min_period = 8) {
    if (from >= len) return;
    const std::size_t p = restarts.mask + 1;
    // Short periods leave too few rows per segment to pay for the lanes, unless a row costs a division.
    if (path == Path::rows || p < min_period || p > (len - from) / kLanes) {
        grow(len);
        exact(from, len);
        return;
    }
    std::size_t r = restarts.next(from);
    grow(r);
    exact(from, r);
    const std::size_t group = kLanes * p;
    for (; len - r >= group; r += group) {
        grow(r + group);
        if (!lanes(r)) exact(r, r + group);
    }
    grow(len);
    exact(r, len);
}

// The same for one result `out` that holds the rows before `from` and has room reserved for len
// rows; lanes(r, o) writes into o = out.data().
template <class Exact, class Lanes>
void run(std::vector<double>& out, std::size_t from, std::size_t len, const Restarts& restarts, Path path,
         Exact&& exact, Lanes&& lanes) {
    run_grown([&out](std::size_t e) { out.resize(e); }, from, len, restarts, path, exact,
              [&](std::size_t r) { return lanes(r, out.data()); });
}

}  // namespace sarnel::kernels::segments
