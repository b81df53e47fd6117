// The n-bar window sum and the volume ratios built on it: VR, WVAD and the BRAR pair.
#include "compute/indicators/checked.h"
#include "compute/indicators/group_b.h"
#include "compute/kernels.h"
#include "compute/restart.h"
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

std::vector<double> vr(Span close, Span volume, std::uint64_t n, std::uint64_t origin) {
    const std::size_t rows = checked::common_len({close, volume});
    std::vector<double> up = nan_vector(rows), down = nan_vector(rows), flat = nan_vector(rows);
    for (std::size_t t = 1; t < rows; ++t) {
        const double v = volume[t];
        up[t] = down[t] = flat[t] = 0.0;
        // Equal closes and NaN closes count as flat.
        if (close[t - 1] < close[t]) up[t] = v;
        else if (close[t - 1] > close[t]) down[t] = v;
        else flat[t] = v;
    }
    const auto u = window_sum(up, n, origin), d = window_sum(down, n, origin), f = window_sum(flat, n, origin);
    std::vector<double> out(rows);
    for (std::size_t t = 0; t < rows; ++t) {
        const double half = 0.5 * f[t];
        out[t] = (half + u[t]) / (half + d[t]) * 100.0;
    }
    return pad(std::move(out), close.size());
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
