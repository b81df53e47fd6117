// The n-bar window sum and the volume ratios built on it: VR, WVAD and the BRAR pair.
#include "compute/indicators/checked.h"
#include "compute/indicators/group_b.h"
#include "compute/kernels.h"
#include "compute/restart.h"
#include "compute/segment_lanes.h"
#include "compute/window.h"

namespace sarnel::group_b {

namespace {

using Span = std::span<const double>;
using group_util::pad;

// a / b x 100, row by row over the rows both hold.
std::vector<double> percent_ratio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] / b[i] * 100.0;
    return out;
}

}  // namespace

std::vector<double> window_mean(Span x, std::uint64_t n, std::uint64_t origin) {
    // The mean of each window from that window's rows alone: a sum carried from row to row keeps the
    // rounding of rows that left, so a window without down volume would divide by that residue instead
    // of zero. The blocks restart where the running kernels restart, which a windowed refresh keeps.
    return window::rolling_mean_aligned(x, n, n, kernels::restart_period(n), origin);
}

std::vector<double> window_sum(Span x, std::uint64_t n, std::uint64_t origin) {
    return group_util::scaled(window_mean(x, n, origin), static_cast<double>(n));
}

namespace {

struct VolumeBars {
    const double *close, *volume;
};

// Rows from .. from + len of the volume on rising closes (series 0), on falling ones (series 1) or on
// neither, equal and NaN closes (series 2), zero on the others' rows; four rows to a vector.
SARNEL_LANES_LOOP void volume_rows(const void* context, std::size_t series, std::size_t from, std::size_t len,
                                   double* out) {
    namespace lanes = kernels::lanes;
    const VolumeBars& b = *static_cast<const VolumeBars*>(context);
    const double *c = b.close, *v = b.volume;
    const std::size_t end = from + len;
    std::size_t t = from;
    if (t == 0 && len > 0) out[t++] = kNaN;  // the first bar has no close before it
    const lanes::F64x4 zero = lanes::splat(0.0);
    for (; t + lanes::kLanes <= end; t += lanes::kLanes) {
        const lanes::F64x4 before = lanes::load(c + t - 1), now = lanes::load(c + t), vol = lanes::load(v + t);
        const lanes::Mask4 up = before < now, down = before > now;
        const lanes::Mask4 take = series == 0 ? up : series == 1 ? down : ~(up | down);
        lanes::store(out + (t - from), lanes::select(take, vol, zero));
    }
    for (; t < end; ++t) {
        const bool up = c[t - 1] < c[t], down = c[t - 1] > c[t];
        const bool take = series == 0 ? up : series == 1 ? down : !(up || down);
        out[t - from] = take ? v[t] : 0.0;
    }
}

}  // namespace

std::vector<double> vr(Span close, Span volume, std::uint64_t n, std::uint64_t origin) {
    const std::size_t rows = checked::common_len({close, volume});
    // The three series are made a stretch at a time as their window sums read them, and each row's
    // ratio taken as its sums come: one pass, no column for any of them.
    const VolumeBars bars{close.data(), volume.data()};
    return pad(window::window_volume_ratio(rows, n, kernels::restart_period(n), origin, volume_rows, &bars),
               close.size());
}

std::vector<double> wvad(Span open, Span high, Span low, Span close, Span volume, std::uint64_t n,
                         std::uint64_t origin) {
    const std::size_t rows = checked::common_len({open, high, low, close, volume});
    std::vector<double> raw(rows);
    for (std::size_t t = 0; t < rows; ++t) raw[t] = (close[t] - open[t]) / (high[t] - low[t]) * volume[t];
    return pad(window_sum(raw, n, origin), close.size());
}

std::vector<double> brar_ar(Span open, Span high, Span low, std::uint64_t n, std::uint64_t origin) {
    const std::size_t rows = checked::common_len({open, high, low});
    std::vector<double> up(rows), down(rows);
    for (std::size_t t = 0; t < rows; ++t) {
        up[t] = high[t] - open[t];
        down[t] = open[t] - low[t];
    }
    return pad(percent_ratio(window_sum(up, n, origin), window_sum(down, n, origin)), high.size());
}

std::vector<double> brar_br(Span high, Span low, Span close, std::uint64_t n, std::uint64_t origin) {
    const std::size_t rows = checked::common_len({high, low, close});
    std::vector<double> bh = nan_vector(rows), bl = nan_vector(rows);
    for (std::size_t t = 1; t < rows; ++t) {
        // A NaN difference fails the test and counts as no pressure.
        const double above = high[t] - close[t - 1], below = close[t - 1] - low[t];
        bh[t] = above > 0.0 ? above : 0.0;
        bl[t] = below > 0.0 ? below : 0.0;
    }
    return pad(percent_ratio(window_sum(bh, n, origin), window_sum(bl, n, origin)), high.size());
}

}  // namespace sarnel::group_b
