/*
 * Forms Bollinger and acceleration bands on top of the shared rolling kernels, which do the window
 * work. The Bollinger lines pass the input straight to them; the acceleration bands first turn
 * each high/low pair into a price, then take the rolling mean of those prices. The batch,
 * continued and peek forms share that one price function, and the rolling state of the last two
 * belongs to the caller.
 */
#include "compute/indicators/bands.h"

#include <cmath>

#include "compute/indicators/checked.h"
#include "compute/indicators/continued.h"
#include "compute/kernels.h"

namespace sarnel::bands {

std::vector<double> middle_band(std::span<const double> x, std::uint64_t n, std::uint64_t origin) {
    return kernels::rolling_mean(x, n, origin);
}

std::vector<double> boll_upper(std::span<const double> x, std::uint64_t n, double k, std::uint64_t origin) {
    return kernels::rolling_band(x, n, k, true, origin);
}

std::vector<double> boll_lower(std::span<const double> x, std::uint64_t n, double k, std::uint64_t origin) {
    return kernels::rolling_band(x, n, k, false, origin);
}

Bollinger bbands(std::span<const double> x, std::uint64_t n, double k, std::uint64_t origin) {
    // An empty result means the single pass was not taken; the three lines are then computed
    // separately.
    if (auto one = kernels::rolling_bands_contiguous(x, n, k, origin))
        return {std::move(one->upper), std::move(one->middle), std::move(one->lower)};
    return {boll_upper(x, n, k, origin), middle_band(x, n, origin), boll_lower(x, n, k, origin)};
}

std::vector<double> accbands_price(std::span<const double> high, std::span<const double> low, Side side) {
    const std::size_t rows = checked::common_len({high, low});
    // Rows past the common length keep NaN, so the result is always as long as `high`.
    std::vector<double> out(high.size(), kNaN);
    const bool upper = side == Side::Upper;
    for (std::size_t t = 0; t < rows; ++t) {
        const double h = high[t], l = low[t];
        const double sum = h + l;
        // Keeps a sum at or near zero out of the divisor; a NaN sum fails this test and comes out
        // of the formula as NaN.
        if (std::fabs(sum) < 1e-14) {
            out[t] = upper ? h : l;
        } else if (upper) {
            // With h = 12 and l = 8: 4 * 4 / 20 + 1 = 1.8, giving 21.6; the lower side gives 8 *
            // 0.2 = 1.6.
            out[t] = h * ((h - l) * 4.0 / sum + 1.0);
        } else {
            out[t] = l * ((h - l) * (-4.0) / sum + 1.0);
        }
    }
    return out;
}

std::vector<double> accbands_upper(std::span<const double> high, std::span<const double> low, std::uint64_t n,
                                   std::uint64_t origin) {
    return kernels::rolling_mean(accbands_price(high, low, Side::Upper), n, origin);
}

std::vector<double> accbands_lower(std::span<const double> high, std::span<const double> low, std::uint64_t n,
                                   std::uint64_t origin) {
    return kernels::rolling_mean(accbands_price(high, low, Side::Lower), n, origin);
}

}  // namespace sarnel::bands

// ---- continued one row at a time (compute/running_state.h) ------------------------------------------

namespace sarnel::bands {

void accbands_continue(std::span<double> s, const kernels::running::ContinuedRows& rows, Side side) {
    const std::vector<double> price =
        accbands_price(rows.in[0].first(rows.count), rows.in[1].first(rows.count), side);
    kernels::rolling_mean_continue(s, {{price}, rows.count, rows.out});
}
// Prices the one row as a series of length 1 and hands it to the peek with a state it can't write
// through `s`.
std::optional<double> accbands_peek(std::span<const double> s, const kernels::running::ContinuedRow& row, Side side) {
    const double high[] = {row[0]}, low[] = {row[1]};
    return kernels::rolling_mean_peek(s, {accbands_price(high, low, side)[0]});
}

}  // namespace sarnel::bands
