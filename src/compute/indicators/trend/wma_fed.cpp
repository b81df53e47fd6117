#include "compute/indicators/trend/wma_fed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

#include "compute/indicators/trend/ma.h"
#include "compute/output.h"
#include "compute/restart.h"
#include "compute/segment_lanes.h"
#include "compute/segments.h"
#include "compute/state.h"

namespace sarnel::ma {

namespace {

// Rows per block: the block's series and result (16 KiB each) stay in the nearest caches. Blocks after
// the first start on restart rows and hold whole groups of four segments for periods up to kMaxPeriod.
constexpr std::size_t kBlock = 2048;
constexpr std::size_t kMaxPeriod = kBlock / kernels::segments::kLanes;

}  // namespace

// The steps are ma::wma's row by row: sums formed afresh from 0.0 in row order on the first value's
// row, on every restart row and where they went non-finite, carried otherwise; groups of four
// segments side by side where every lane kept finite sums. A block starts on a restart row, where the
// sums are formed afresh whatever came before, so the blocks' values are the whole pass's.
SARNEL_LANES_LOOP std::vector<double> wma_fed(std::size_t len, std::uint64_t n, std::uint64_t origin, FedRows rows,
                                              const void* context) {
    namespace seg = kernels::segments;
    if (n == 0 || n > len) return nan_vector(len);
    const std::size_t p = static_cast<std::size_t>(kernels::restart_period(n));
    if (p > kMaxPeriod) {
        // A window longer than a block: the series as a column, then the average over it.
        const auto x = std::make_unique_for_overwrite<double[]>(len);
        rows(context, 0, len, x.get());
        return wma(std::span<const double>(x.get(), len), n, origin);
    }
    const std::size_t w = static_cast<std::size_t>(n);
    const double dn = static_cast<double>(n);
    const double d = static_cast<double>(static_cast<unsigned __int128>(n) * (n + 1) / 2);
    const kernels::Restarts restarts(n, origin);

    // The series' rows [base, base + have), the window before the block's first row kept in front.
    const std::size_t first_end = std::min(len, restarts.next(0) + kBlock);
    const auto buf = std::make_unique_for_overwrite<double[]>(w + first_end);
    std::size_t base = 0, have = 0;
    const auto at = [&](std::size_t row) { return buf[row - base]; };

    struct Sums {
        double t, s;
    };
    const auto fresh = [&](std::size_t row) {
        Sums z{0.0, 0.0};
        const double* q = buf.get() + (row + 1 - w - base);
        for (std::size_t k = 0; k < w; ++k) {
            z.t += q[k];
            z.s += q[k] * static_cast<double>(k + 1);
        }
        return z;
    };
    Sums carried{0.0, 0.0};
    std::vector<double> out = kernels::reserved(len);
    const auto exact = [&](std::size_t b, std::size_t e) {
        double* o = out.data();
        double t = carried.t, s = carried.s;
        for (std::size_t row = b; row < e; ++row) {
            const double x = at(row);
            s = s + (x * dn - t);
            t = t + (x - at(row - w));
            // Sums a NaN or infinity passed through are formed afresh, finite again once it has left.
            if (restarts.at(row) || !kernels::finite(s + t)) {
                const Sums z = fresh(row);
                t = z.t, s = z.s;
            }
            o[row] = s / d;
        }
        carried = {t, s};
    };
    // Four segments from restart rows row, row + p, row + 2p and row + 3p; false when a lane met a
    // non-finite sum (its rows are then written again row by row).
    const auto lanes = [&](std::size_t row) {
        double* o = out.data();
        const double* xr = buf.get() + (row - base);
        seg::V t = seg::splat(0.0), s = seg::splat(0.0);
        for (std::size_t k = 0; k < w; ++k) {
            const seg::V v = seg::gather(xr + k + 1 - w, p);
            t += v;
            s += v * static_cast<double>(k + 1);
        }
        const seg::V dd = seg::splat(d), dnn = seg::splat(dn);
        seg::scatter(o + row, p, s / dd);
        seg::M bad{};
        for (std::size_t k = 1; k < p; ++k) {
            const seg::V v = seg::gather(xr + k, p);
            s = s + (v * dnn - t);
            t = t + (v - seg::gather(xr + k - w, p));
            bad |= seg::non_finite(s + t);
            seg::scatter(o + row + k, p, s / dd);
        }
        return !seg::any(bad);
    };

    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t scan = 0, first_value = kNone;  // the row of the first value, once the first valid row is known
    const std::size_t group = seg::kLanes * p;
    for (std::size_t b = 0, e = first_end; b < len; b = e, e = std::min(len, e + kBlock)) {
        // Keep the window before b, then make the block's rows.
        const std::size_t keep = b > w ? b - w : 0;
        if (keep > base) {
            std::memmove(buf.get(), buf.get() + (keep - base), (base + have - keep) * sizeof(double));
            have -= keep - base;
            base = keep;
        }
        rows(context, base + have, e - (base + have), buf.get() + have);
        have = e - base;
        if (first_value == kNone) {
            while (scan < e && std::isnan(at(scan))) ++scan;
            if (scan < e) first_value = scan + (w - 1);
        }
        out.resize(e);
        double* o = out.data();
        const std::size_t nan_end = std::max(b, std::min(e, first_value));
        std::fill(o + b, o + nan_end, kNaN);
        if (first_value >= e) continue;
        std::size_t from = b;
        if (first_value >= b) {
            carried = fresh(first_value);
            o[first_value] = carried.s / d;
            from = first_value + 1;
        }
        if (p < 8) {
            exact(from, e);
            continue;
        }
        std::size_t r = std::min(e, restarts.next(from));
        exact(from, r);
        for (; e - r >= group; r += group)
            if (!lanes(r)) exact(r, r + group);
        exact(r, e);
    }
    return out;
}

}  // namespace sarnel::ma
