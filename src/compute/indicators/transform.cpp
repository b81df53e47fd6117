#include "compute/indicators/transform.h"

#include "compute/indicators/checked.h"

namespace sarnel::transform {

namespace {

// Rows past the shortest input (callers never pass such inputs) stay NaN.
template <class F>
std::vector<double> per_row(std::size_t out_len, std::size_t rows, F f) {
    std::vector<double> out(out_len, kNaN);
    for (std::size_t i = 0; i < rows; ++i) out[i] = f(i);
    return out;
}

}  // namespace

std::vector<double> avgprice(std::span<const double> open, std::span<const double> high,
                             std::span<const double> low, std::span<const double> close) {
    return per_row(close.size(), checked::common_len({open, high, low, close}),
                   [&](std::size_t i) { return (((open[i] + high[i]) + low[i]) + close[i]) * 0.25; });
}

std::vector<double> medprice(std::span<const double> high, std::span<const double> low) {
    return per_row(high.size(), checked::common_len({high, low}),
                   [&](std::size_t i) { return (high[i] + low[i]) * 0.5; });
}

std::vector<double> typprice(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close) {
    return per_row(close.size(), checked::common_len({high, low, close}),
                   [&](std::size_t i) { return ((high[i] + low[i]) + close[i]) / 3.0; });
}

std::vector<double> wclprice(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close) {
    return per_row(close.size(), checked::common_len({high, low, close}),
                   [&](std::size_t i) { return ((high[i] + low[i]) + (close[i] + close[i])) * 0.25; });
}

}  // namespace sarnel::transform
