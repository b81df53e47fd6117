#include "compute/indicators/tools.h"

#include <cmath>
#include <limits>

#include "compute/indicators/checked.h"
#include "compute/restart.h"
#include "compute/running_sums.h"
#include "compute/segment_lanes.h"

namespace sarnel::tools {

namespace {

// The log returns of the closes as a block_sums source: row t is ln(close[t] / close[t - 1]), NaN
// unless both closes are positive (row 0 has none).
struct LogReturns {
    static constexpr std::size_t kSeries = 1;
    static constexpr bool kWrites = true;
    std::span<const double> close;
    const double* rows(std::size_t, std::size_t from, std::size_t count, double* scratch) const noexcept {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t k = from + i;
            const double prev = k == 0 ? kNaN : close[k - 1], cur = close[k];
            scratch[i] = (prev > 0.0 && cur > 0.0) ? std::log(cur / prev) : kNaN;
        }
        return scratch;
    }
};

// The annualised sample standard deviation of a window's returns from the sums of their deviations
// from the block's reference (s1) and of their squares (s2); a variance that rounds to 0 or below (or
// is NaN: infinite returns) gives 0.
struct HvOf {
    static constexpr std::size_t kOut = 1;
    double nf, nm1, factor;
    static double positive(double v) noexcept { return v > 0.0 ? v : 0.0; }
    static kernels::segments::V positive(kernels::segments::V v) noexcept {
        return kernels::segments::select(v > kernels::segments::splat(0.0), v, kernels::segments::splat(0.0));
    }
    template <class T>
    kernels::running::Vals<T, 1> operator()(const kernels::running::Vals<T, 2>& s, const kernels::running::Vals<T, 1>&,
                                            double, std::size_t, std::size_t) const noexcept {
        const T v = positive((s[1] - (s[0] * s[0]) / nf) / nm1);
        return {kernels::running::sqrt4<false>(v) * factor};
    }
};

}  // namespace

SARNEL_LANES_LOOP std::vector<double> hv(std::span<const double> close, std::uint64_t n, std::int64_t bar_minutes,
                                         std::int64_t days_per_year, std::uint64_t origin) {
    const std::size_t len = close.size();
    if (n < 2 || n >= len) return std::vector<double>(len, kNaN);
    const std::size_t w = static_cast<std::size_t>(n);
    const double factor =
        std::sqrt(static_cast<double>(days_per_year) * 1440.0 / static_cast<double>(bar_minutes));
    // Each window's sums over its own rows (compute/running_sums.h): a huge close leaves nothing once
    // its returns have left the window.
    LogReturns src{close};
    kernels::running::GrownColumns<1> out(len, w - 1);
    kernels::running::block_sums(src, len, w, origin, kernels::running::MomentTerms<true>{},
                                 HvOf{static_cast<double>(n), static_cast<double>(n - 1), factor}, out);
    std::vector<double> v = std::move(out.v[0]);
    v.resize(len);
    // A window holding a missing return (row 0's among them) has no value.
    std::size_t missing = 0;
    for (std::size_t j = 0; j < len; ++j) {
        const double prev = j == 0 ? kNaN : close[j - 1], cur = close[j];
        missing += !(prev > 0.0 && cur > 0.0);
        if (j >= w) {
            const double gone_prev = j - w == 0 ? kNaN : close[j - w - 1], gone = close[j - w];
            missing -= !(gone_prev > 0.0 && gone > 0.0);
        }
        if (missing != 0) v[j] = kNaN;
    }
    return v;
}

std::vector<std::uint8_t> style(bool bearish, std::span<const double> open, std::span<const double> close) {
    const std::size_t rows = checked::common_len({open, close});
    std::vector<std::uint8_t> out(open.size(), 0);
    for (std::size_t i = 0; i < rows; ++i) out[i] = bearish ? (open[i] > close[i]) : (close[i] > open[i]);
    return out;
}

std::vector<double> change(std::span<const double> x, std::uint64_t n) {
    const std::size_t len = x.size();
    std::vector<double> out(len, kNaN);
    if (n == 0 || n > len) return out;
    for (std::size_t i = n - 1; i < len; ++i) {
        const double b = x[i - (n - 1)];
        if (std::fabs(b) > 1e-10) out[i] = x[i] / b - 1.0;
    }
    return out;
}

std::vector<std::uint8_t> repeat(std::span<const std::uint8_t> flags, std::uint64_t n) {
    if (n == 1) return {flags.begin(), flags.end()};
    const std::size_t len = flags.size();
    std::vector<std::uint8_t> out(len, 0);
    if (n == 0 || n > len) return out;
    // Length of the run of set flags ending at each row.
    std::uint64_t run = 0;
    for (std::size_t i = 0; i < len; ++i) {
        run = flags[i] != 0 ? run + 1 : 0;
        out[i] = run >= n;
    }
    return out;
}

std::vector<std::uint8_t> increase(std::span<const double> x, std::uint64_t n, std::int64_t direction) {
    const std::size_t len = x.size();
    std::vector<std::uint8_t> out(len, 0);
    if (n >= len) return out;
    const double dir = static_cast<double>(direction);
    const double sentinel = direction == 1 ? -std::numeric_limits<double>::infinity()
                                           : std::numeric_limits<double>::infinity();
    // A row passes when the oldest value of its window passes against the sentinel and the n steps
    // after it all pass; a run length of passing steps makes that O(1) per row.
    std::uint64_t run = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (i > 0) run = (x[i] - x[i - 1]) * dir > 0.0 ? run + 1 : 0;
        if (i < n) continue;
        out[i] = run >= n && (x[i - n] - sentinel) * dir > 0.0;
    }
    return out;
}

}  // namespace sarnel::tools
