#include "compute/indicators/bands.h"

#include <cmath>

#include "compute/indicators/checked.h"
#include "compute/kernels.h"

namespace sarnel::bands {

namespace {

// The scaled deviation is rounded on its own before it meets the mean; NaN rows stay NaN.
std::vector<double> boll(std::span<const double> x, std::uint64_t n, double k, double sign) {
    auto ms = kernels::rolling_mean_std(x, n);
    for (std::size_t i = 0; i < ms.mean.size(); ++i) {
        const double d = ms.std[i] * k;
        ms.mean[i] = sign > 0 ? ms.mean[i] + d : ms.mean[i] - d;
    }
    return std::move(ms.mean);
}

}  // namespace

std::vector<double> middle_band(std::span<const double> x, std::uint64_t n) { return kernels::rolling_mean(x, n); }

std::vector<double> boll_upper(std::span<const double> x, std::uint64_t n, double k) { return boll(x, n, k, 1.0); }

std::vector<double> boll_lower(std::span<const double> x, std::uint64_t n, double k) { return boll(x, n, k, -1.0); }

std::vector<double> accbands_price(std::span<const double> high, std::span<const double> low, Side side) {
    const std::size_t rows = checked::common_len({high, low});
    std::vector<double> out(high.size(), kNaN);
    const bool upper = side == Side::Upper;
    for (std::size_t t = 0; t < rows; ++t) {
        const double h = high[t], l = low[t];
        const double sum = h + l;
        if (std::fabs(sum) < 1e-14) {
            out[t] = upper ? h : l;
        } else if (upper) {
            out[t] = h * ((h - l) * 4.0 / sum + 1.0);
        } else {
            out[t] = l * ((h - l) * (-4.0) / sum + 1.0);
        }
    }
    return out;
}

std::vector<double> accbands_upper(std::span<const double> high, std::span<const double> low, std::uint64_t n) {
    return kernels::rolling_mean(accbands_price(high, low, Side::Upper), n);
}

std::vector<double> accbands_lower(std::span<const double> high, std::span<const double> low, std::uint64_t n) {
    return kernels::rolling_mean(accbands_price(high, low, Side::Lower), n);
}

}  // namespace sarnel::bands
