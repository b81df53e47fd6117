// The weighted moving average's steps over a reader, a stretch of rows at a time: the one set of
// steps behind the average over a column, the Hull average's blocks and the average of a series that
// is made a block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "compute/restart.h"
#include "compute/segment_lanes.h"
#include "compute/segments.h"
#include "compute/window_faults.h"

namespace sarnel::ma::detail {

// A weighted average over a reader X (typed_input.h), run a stretch of rows at a time: row a of its
// input is in[a - in_at] and its value goes to o[a - out_at], so that the Hull average can run its
// three averages a block at a time, the differences in a scratch that holds a block and the few rows
// before it, and an average of rows made a block at a time reads them from a buffer that slides over
// them. Rows are numbered as in the whole input: restart rows count from the input's first row,
// not from the first valid one.
template <class X>
struct WmaRows {
    X in;
    std::size_t in_at = 0;
    std::size_t f = 0;  // the first valid row of its input
    std::size_t w;
    double dn, d;
    kernels::Restarts restarts;
    double t = 0.0, s = 0.0;   // the sums after the last row written row by row
    std::vector<double> held;  // a group's averages, for the Hull difference
    kernels::WindowFaults faults;
    // Rows whose window holds a NaN or an infinity take their sums from `faults` (O(1) a row) unless
    // this is set: then each forms them afresh (O(n) a row), the reference the faster rule equals.
    bool fresh_in_gaps = false;

    WmaRows(X x, std::uint64_t n, std::uint64_t origin)
        : in(x), w(static_cast<std::size_t>(n)), dn(static_cast<double>(n)),
          d(static_cast<double>(static_cast<unsigned __int128>(n) * (n + 1) / 2)), restarts(n, origin),
          faults(w, d) {}

    std::size_t period() const noexcept { return restarts.mask + 1; }

    // Row a of the input by its number.
    auto row_in() const noexcept {
        return [this](std::size_t a) { return static_cast<double>(in[a - in_at]); };
    }

    // Both sums over the window ending at row a, from 0.0 in row order.
    void fresh(std::size_t a) noexcept {
        const std::size_t from = a + 1 - w - in_at;
        double zt = 0.0, zs = 0.0;
        for (std::size_t k = 0; k < w; ++k) {
            zt += in[from + k];
            zs += in[from + k] * static_cast<double>(k + 1);
        }
        t = zt, s = zs;
    }

    // With `Hull`, o holds the shorter average's rows and each becomes twice itself less this one's.
    template <bool Hull>
    static void put(double& o, double v) noexcept {
        if constexpr (Hull) o = 2.0 * o - v;
        else o = v;
    }

    // Row `first`, the first with a value: its sums formed afresh.
    template <bool Hull>
    void start(double* o, std::size_t out_at, std::size_t first) noexcept {
        fresh(first);
        put<Hull>(o[first - out_at], s / d);
    }

    template <bool Hull>
    void exact(double* o, std::size_t out_at, std::size_t b, std::size_t e) noexcept {
        double tt = t, ss = s;
        for (std::size_t row = b; row < e; ++row) {
            const std::size_t r = row - in_at;
            ss = ss + (in[r] * dn - tt);
            tt = tt + (in[r] - in[r - w]);
            // Sums a NaN or infinity passed through are formed afresh, finite again once it has left;
            // while it is in the window, the fresh weighted sum is that of its NaNs and infinities
            // (and stays non-finite, so the next row comes here too).
            const bool bad = !kernels::finite(ss + tt);
            if (bad && !fresh_in_gaps && faults.slide(row_in(), row) && faults.fits()) {
                ss = tt = faults.sum(row_in());
            } else if (bad || restarts.at(row)) {
                fresh(row);
                tt = t, ss = s;
            }
            put<Hull>(o[row - out_at], ss / d);
        }
        t = tt, s = ss;
    }

    // Four segments from restart row `row`, side by side in the lanes of vectors; false when a lane
    // met a non-finite sum (the group then runs row by row). The Hull difference takes the group's
    // rows only once every lane kept finite sums: a group run again row by row must find the shorter
    // average's rows as they were.
    template <bool Hull>
    bool lanes(double* o, std::size_t out_at, std::size_t row) noexcept {
        namespace seg = kernels::segments;
        const std::size_t p = period();
        const X xr = in + (row - in_at);
        seg::V vt = seg::splat(0.0), vs = seg::splat(0.0);
        for (std::size_t k = 0; k < w; ++k) {
            const seg::V v = seg::gather(xr + k + 1 - w, p);
            vt += v;
            vs += v * static_cast<double>(k + 1);
        }
        const seg::V dd = seg::splat(d), dnn = seg::splat(dn);
        double* or_ = o + (row - out_at);
        double* dst = Hull ? held.data() : or_;
        seg::scatter(dst, p, vs / dd);
        seg::M bad{};
        for (std::size_t k = 1; k < p; ++k) {
            const seg::V v = seg::gather(xr + k, p);
            vs = vs + (v * dnn - vt);
            vt = vt + (v - seg::gather(xr + k - w, p));
            bad |= seg::non_finite(vs + vt);
            seg::scatter(dst + k, p, vs / dd);
        }
        if (seg::any(bad)) return false;
        if constexpr (Hull) {
            for (std::size_t i = 0; i < held.size(); i += seg::kLanes)
                seg::store(or_ + i, 2.0 * seg::load(or_ + i) - seg::load(held.data() + i));
        }
        return true;
    }

    // Segments of four rows (windows of W = 3 or 4 rows): the same steps as `lanes`, each segment's
    // rows read and written as four consecutive rows turned into lanes (four loads and a transpose
    // instead of a load per lane), so that a row's division is shared by four rows here too. The
    // window's length is a constant there, so that every vector stays in a register.
    template <std::size_t W>
    bool lanes4(double* o, std::size_t out_at, std::size_t row) noexcept {
        namespace seg = kernels::segments;
        // The rows of the first window before the input's first valid row: row by row.
        if (row - f < seg::kLanes) return false;
        // Four rows before the segments' first; c[j + 4] holds row j of each segment, j from -4 to 3.
        const X xb = in + (row - seg::kLanes - in_at);
        seg::V c[2 * seg::kLanes];
#pragma GCC unroll 8
        for (std::size_t k = 0; k < 2 * seg::kLanes; ++k)
            c[k] = seg::load(xb + (seg::kLanes * (k % seg::kLanes) + k / seg::kLanes * seg::kLanes));
        kernels::lanes::transpose(c[0], c[1], c[2], c[3]);
        kernels::lanes::transpose(c[4], c[5], c[6], c[7]);
        seg::V vt = seg::splat(0.0), vs = seg::splat(0.0);
#pragma GCC unroll 4
        for (std::size_t k = 0; k < W; ++k) {
            const seg::V v = c[seg::kLanes + k + 1 - W];
            vt += v;
            vs += v * static_cast<double>(k + 1);
        }
        const seg::V dd = seg::splat(d), dnn = seg::splat(dn);
        seg::V q[seg::kLanes];
        q[0] = vs / dd;
        seg::M bad{};
#pragma GCC unroll 4
        for (std::size_t k = 1; k < seg::kLanes; ++k) {
            const seg::V v = c[seg::kLanes + k];
            vs = vs + (v * dnn - vt);
            vt = vt + (v - c[seg::kLanes + k - W]);
            bad |= seg::non_finite(vs + vt);
            q[k] = vs / dd;
        }
        if (seg::any(bad)) return false;
        kernels::lanes::transpose(q[0], q[1], q[2], q[3]);
        double* or_ = o + (row - out_at);
#pragma GCC unroll 4
        for (std::size_t k = 0; k < seg::kLanes; ++k) seg::store(or_ + seg::kLanes * k, q[k]);
        return true;
    }

    // Rows b .. e-1 after row b-1 was written (segments::run_grown: groups of four segments side by
    // side where the period leaves enough rows per segment, the rest row by row; segments of four
    // rows for windows of three or four, whose sums restart every four rows).
    template <bool Hull, class Grow>
    void run(double* o, std::size_t out_at, std::size_t b, std::size_t e, kernels::segments::Path path,
             Grow&& grow) noexcept {
        namespace seg = kernels::segments;
        const bool four = !Hull && period() == seg::kLanes;
        seg::run_grown(
            grow, b, e, restarts, path, [&](std::size_t b2, std::size_t e2) { exact<Hull>(o, out_at, b2, e2); },
            [&](std::size_t r) {
                return !four ? lanes<Hull>(o, out_at, r) : w == 4 ? lanes4<4>(o, out_at, r) : lanes4<3>(o, out_at, r);
            },
            four ? seg::kLanes : 8);
    }
};

}  // namespace sarnel::ma::detail
