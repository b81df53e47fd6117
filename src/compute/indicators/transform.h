// Price transforms: one value per bar from its open, high, low and close.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "compute/typed_input.h"
#include "core/column/buffer.h"

namespace sarnel::transform {

// The price of one bar, or of four bars side by side, by each formula (the order of the additions is
// part of the result).
inline constexpr auto average_price = [](auto o, auto h, auto l, auto c) { return (((o + h) + l) + c) * 0.25; };
inline constexpr auto median_price = [](auto h, auto l) { return (h + l) * 0.5; };
inline constexpr auto typical_price = [](auto h, auto l, auto c) { return ((h + l) + c) / 3.0; };
inline constexpr auto weighted_close = [](auto h, auto l, auto c) { return ((h + l) + (c + c)) * 0.25; };

// (((open + high) + low) + close) * 0.25; length of close.
std::vector<double> avgprice(std::span<const double> open, std::span<const double> high,
                             std::span<const double> low, std::span<const double> close);
// (high + low) * 0.5; length of high.
std::vector<double> medprice(std::span<const double> high, std::span<const double> low);
// ((high + low) + close) / 3; length of close.
std::vector<double> typprice(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close);
// ((high + low) + (close + close)) * 0.25; length of close.
std::vector<double> wclprice(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close);

// The same over inputs as their columns store them (integer, float32 or bool values converted as
// they are read), when all are of one kind; nothing for a mix of kinds.
std::optional<std::vector<double>> avgprice_stored(const kernels::InputSpan& open, const kernels::InputSpan& high,
                                                   const kernels::InputSpan& low, const kernels::InputSpan& close);
std::optional<std::vector<double>> medprice_stored(const kernels::InputSpan& high, const kernels::InputSpan& low);
std::optional<std::vector<double>> typprice_stored(const kernels::InputSpan& high, const kernels::InputSpan& low,
                                                   const kernels::InputSpan& close);
std::optional<std::vector<double>> wclprice_stored(const kernels::InputSpan& high, const kernels::InputSpan& low,
                                                   const kernels::InputSpan& close);

// The same values in a buffer that nothing wrote before them (kernels::row_wise_fresh): the form a
// first read keeps as its column.
std::optional<Buffer<double>> avgprice_fresh(const kernels::InputSpan& open, const kernels::InputSpan& high,
                                             const kernels::InputSpan& low, const kernels::InputSpan& close);
std::optional<Buffer<double>> medprice_fresh(const kernels::InputSpan& high, const kernels::InputSpan& low);
std::optional<Buffer<double>> typprice_fresh(const kernels::InputSpan& high, const kernels::InputSpan& low,
                                             const kernels::InputSpan& close);
std::optional<Buffer<double>> wclprice_fresh(const kernels::InputSpan& high, const kernels::InputSpan& low,
                                             const kernels::InputSpan& close);

}  // namespace sarnel::transform
