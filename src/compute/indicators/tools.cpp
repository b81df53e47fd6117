#include "compute/indicators/tools.h"

#include <cmath>
#include <limits>

#include "compute/indicators/checked.h"
#include "compute/restart.h"

namespace sarnel::tools {

std::vector<double> hv(std::span<const double> close, std::uint64_t n, std::int64_t bar_minutes,
                       std::int64_t days_per_year, std::uint64_t origin) {
    const std::size_t len = close.size();
    std::vector<double> out(len, kNaN);
    if (n < 2 || n >= len) return out;

    // The log return of row k, NaN unless both closes are positive.
    auto ret = [&](std::size_t k) {
        if (k == 0) return kNaN;
        const double prev = close[k - 1], cur = close[k];
        return (prev > 0.0 && cur > 0.0) ? std::log(cur / prev) : kNaN;
    };
    const double nf = static_cast<double>(n);
    const double nm1 = static_cast<double>(n - 1);
    const double factor =
        std::sqrt(static_cast<double>(days_per_year) * 1440.0 / static_cast<double>(bar_minutes));

    // NaN returns never enter the sums; a count of them in the window gates the rows instead.
    const kernels::Restarts restarts(n, origin);
    double s = 0.0, q = 0.0;
    std::size_t missing = 0;
    for (std::size_t j = 0; j < len; ++j) {
        const double in = ret(j);
        if (std::isnan(in)) {
            ++missing;
        } else {
            s += in;
            q += in * in;
        }
        if (j < n) continue;
        const double gone = ret(j - n);
        if (std::isnan(gone)) {
            --missing;
        } else {
            s -= gone;
            q -= gone * gone;
        }
        // Sums an infinite return passed through are formed afresh, finite again once it has left.
        if (restarts.at(j) || !kernels::finite(s + q)) {
            s = q = 0.0;
            for (std::size_t k = j + 1 - n; k <= j; ++k) {
                const double r = ret(k);
                if (std::isnan(r)) continue;
                s += r;
                q += r * r;
            }
        }
        if (missing != 0) continue;
        double v = (q - (s * s) / nf) / nm1;
        if (!(v > 0.0)) v = 0.0;
        out[j] = std::sqrt(v) * factor;
    }
    return out;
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
