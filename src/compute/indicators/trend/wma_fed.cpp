#include "compute/indicators/trend/wma_fed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

#include "compute/indicators/trend/ma.h"
#include "compute/indicators/trend/wma_rows.h"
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

// ma::wma's steps (detail::WmaRows) over a buffer that slides over the series: a block starts on a
// restart row, where the sums are formed afresh whatever came before, so the blocks' values are the
// whole pass's.
SARNEL_LANES_LOOP std::vector<double> wma_fed(std::size_t len, std::uint64_t n, std::uint64_t origin, FedRows rows,
                                              const void* context) {
    namespace seg = kernels::segments;
    if (n == 0 || n > len) return nan_vector(len);
    if (kernels::restart_period(n) > kMaxPeriod) {
        // A window longer than a block: the series as a column, then the average over it.
        const auto x = std::make_unique_for_overwrite<double[]>(len);
        rows(context, 0, len, x.get());
        return wma(std::span<const double>(x.get(), len), n, origin);
    }
    detail::WmaRows<const double*> avg(nullptr, n, origin);
    // The rows before a block that its first rows read: the window, and the four rows before a segment
    // that segments of four rows load.
    const std::size_t before = std::max(avg.w, seg::kLanes);

    // The series' rows [avg.in_at, avg.in_at + have), the rows before the block's first kept in front.
    const std::size_t first_end = std::min(len, avg.restarts.next(0) + kBlock);
    const auto buf = std::make_unique_for_overwrite<double[]>(before + first_end);
    avg.in = buf.get();
    std::size_t have = 0;

    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t scan = 0, first = kNone;  // the row of the first value, once the first valid row is known
    std::vector<double> out = kernels::reserved(len);
    for (std::size_t b = 0, e = first_end; b < len; b = e, e = std::min(len, e + kBlock)) {
        // Keep the rows before b, then make the block's rows.
        const std::size_t keep = b > before ? b - before : 0;
        if (keep > avg.in_at) {
            std::memmove(buf.get(), buf.get() + (keep - avg.in_at), (avg.in_at + have - keep) * sizeof(double));
            have -= keep - avg.in_at;
            avg.in_at = keep;
        }
        rows(context, avg.in_at + have, e - (avg.in_at + have), buf.get() + have);
        have = e - avg.in_at;
        if (first == kNone) {
            while (scan < e && std::isnan(buf[scan - avg.in_at])) ++scan;
            if (scan < e) first = scan + (avg.w - 1), avg.f = scan;
        }
        out.resize(e);
        double* o = out.data();
        std::fill(o + b, o + std::max(b, std::min(e, first)), kNaN);
        if (first >= e) continue;
        std::size_t from = b;
        if (first >= b) {
            avg.start<false>(o, 0, first);
            from = first + 1;
        }
        avg.run<false>(o, 0, from, e, seg::Path::lanes, [](std::size_t) {});
    }
    return out;
}

}  // namespace sarnel::ma
