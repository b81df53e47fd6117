// Bollinger and acceleration bands over a rolling window; batch forms only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sarnel::bands {

enum class Side : std::uint8_t { Upper, Lower };

// `origin`: the absolute number of the input's first row, which places the restart rows of the
// window sums.
// The rolling mean of the values: the middle line of both band families.
std::vector<double> middle_band(std::span<const double> x, std::uint64_t n, std::uint64_t origin = 0);
// mean +/- (population standard deviation * k).
std::vector<double> boll_upper(std::span<const double> x, std::uint64_t n, double k, std::uint64_t origin = 0);
std::vector<double> boll_lower(std::span<const double> x, std::uint64_t n, double k, std::uint64_t origin = 0);
struct Bollinger {
    std::vector<double> upper, middle, lower;
};
// The three Bollinger lines, each bit for bit what boll_upper, middle_band and boll_lower give, in
// one pass where the input allows it.
Bollinger bbands(std::span<const double> x, std::uint64_t n, double k, std::uint64_t origin = 0);
// Per-row band price: high * (1 + 4 (h - l) / (h + l)) for the upper side, low * (1 - ...) for the lower.
std::vector<double> accbands_price(std::span<const double> high, std::span<const double> low, Side side);
std::vector<double> accbands_upper(std::span<const double> high, std::span<const double> low, std::uint64_t n,
                                   std::uint64_t origin = 0);
std::vector<double> accbands_lower(std::span<const double> high, std::span<const double> low, std::uint64_t n,
                                   std::uint64_t origin = 0);

}  // namespace sarnel::bands
