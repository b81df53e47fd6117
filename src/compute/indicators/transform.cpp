#include "compute/indicators/transform.h"

#include "compute/indicators/checked.h"
#include "compute/output.h"
#include "compute/segment_lanes.h"

namespace sarnel::transform {

namespace {

// Rows past the shortest input (callers never pass such inputs) stay NaN.
template <class F, class... Cols>
std::vector<double> per_row(std::size_t out_len, F f, Cols... cols) {
    return kernels::row_wise(out_len, checked::common_len({cols...}), f, cols.data()...);
}

}  // namespace

SARNEL_LANES_LOOP std::vector<double> avgprice(std::span<const double> open, std::span<const double> high,
                             std::span<const double> low, std::span<const double> close) {
    return per_row(close.size(), [](auto o, auto h, auto l, auto c) { return (((o + h) + l) + c) * 0.25; }, open,
                   high, low, close);
}

SARNEL_LANES_LOOP std::vector<double> medprice(std::span<const double> high, std::span<const double> low) {
    return per_row(high.size(), [](auto h, auto l) { return (h + l) * 0.5; }, high, low);
}

SARNEL_LANES_LOOP std::vector<double> typprice(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close) {
    return per_row(close.size(), [](auto h, auto l, auto c) { return ((h + l) + c) / 3.0; }, high, low, close);
}

SARNEL_LANES_LOOP std::vector<double> wclprice(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close) {
    return per_row(close.size(), [](auto h, auto l, auto c) { return ((h + l) + (c + c)) * 0.25; }, high, low,
                   close);
}

}  // namespace sarnel::transform
