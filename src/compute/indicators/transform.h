// Price transforms: one value per bar from its open, high, low and close.
#pragma once

#include <span>
#include <vector>

namespace sarnel::transform {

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

}  // namespace sarnel::transform
