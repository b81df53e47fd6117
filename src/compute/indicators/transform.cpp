#include "compute/indicators/transform.h"

#include "compute/indicators/checked.h"
#include "compute/output.h"
#include "compute/simd.h"

namespace sarnel::transform {

namespace {

// Rows past the shortest input (callers never pass such inputs) stay NaN. `f` takes the values of one
// row, or of two rows as pairs: the lanes do the same operations, and two rows share each division.
template <class F, class... Cols>
std::vector<double> per_row(std::size_t out_len, F f, Cols... cols) {
    const std::size_t rows = checked::common_len({cols...});
    auto out = kernels::reserved(out_len);
    // The columns' pointers are copied into the block loop, so no store into the block can be taken
    // to change them.
    kernels::append_blocks(out, 0, rows, [f, ... p = cols.data()](double* buf, std::size_t b, std::size_t e) {
        std::size_t i = b;
        for (; i + 1 < e; i += 2) simd::store(buf + (i - b), f(simd::load(p + i)...));
        if (i < e) buf[i - b] = f(p[i]...);
    });
    kernels::append_nan(out, out_len - rows);
    return out;
}

}  // namespace

std::vector<double> avgprice(std::span<const double> open, std::span<const double> high,
                             std::span<const double> low, std::span<const double> close) {
    return per_row(close.size(), [](auto o, auto h, auto l, auto c) { return (((o + h) + l) + c) * 0.25; }, open,
                   high, low, close);
}

std::vector<double> medprice(std::span<const double> high, std::span<const double> low) {
    return per_row(high.size(), [](auto h, auto l) { return (h + l) * 0.5; }, high, low);
}

std::vector<double> typprice(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close) {
    return per_row(close.size(), [](auto h, auto l, auto c) { return ((h + l) + c) / 3.0; }, high, low, close);
}

std::vector<double> wclprice(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close) {
    return per_row(close.size(), [](auto h, auto l, auto c) { return ((h + l) + (c + c)) * 0.25; }, high, low,
                   close);
}

}  // namespace sarnel::transform
