// Parabolic stop-and-reverse: `sar` (one acceleration and maximum) and `sarext` (start value, offset
// on reversal, separate long and short accelerations; short rows reported negative).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "compute/state.h"

namespace sarnel::sar {

// State layouts, describing the row after which they were taken.
// sar:    [position (1 long, 0 short), af, ep, sar prepared for the next row, high, low]
// sarext: [position, afL, afS, ep, sar prepared for the next row (magnitude), high, low]
inline constexpr std::size_t kSarStateLen = 6;
inline constexpr std::size_t kSarextStateLen = 7;

struct SarextParams {
    double start_value = 0.0;
    double offset_on_reverse = 0.0;
    double accel_init_long = 0.02;
    double accel_long = 0.02;
    double accel_max_long = 0.2;
    double accel_init_short = 0.02;
    double accel_short = 0.02;
    double accel_max_short = 0.2;
};

std::vector<double> sar(std::span<const double> high, std::span<const double> low, double acceleration,
                        double maximum);
// The values with the state after row `settled` - 1 (absent before two rows), in one pass.
FirstPass sar_first(std::span<const double> high, std::span<const double> low, double acceleration, double maximum,
                    std::size_t settled);
std::optional<std::vector<double>> sar_seed(std::span<const double> high, std::span<const double> low,
                                            double acceleration, double maximum);
std::optional<Resumed> sar_resume(std::span<const double> high, std::span<const double> low,
                                  double acceleration, double maximum, std::size_t start,
                                  std::span<const double> state);
std::optional<double> sar_peek(std::span<const double> high, std::span<const double> low, std::size_t row,
                               std::span<const double> state);

std::vector<double> sarext(std::span<const double> high, std::span<const double> low, const SarextParams& p);
FirstPass sarext_first(std::span<const double> high, std::span<const double> low, const SarextParams& p,
                       std::size_t settled);
std::optional<std::vector<double>> sarext_seed(std::span<const double> high, std::span<const double> low,
                                               const SarextParams& p);
// The start value only shapes the first rows, so the resume form takes the other seven arguments.
std::optional<Resumed> sarext_resume(std::span<const double> high, std::span<const double> low,
                                     double offset_on_reverse, double accel_init_long, double accel_long,
                                     double accel_max_long, double accel_init_short, double accel_short,
                                     double accel_max_short, std::size_t start, std::span<const double> state);
std::optional<double> sarext_peek(std::span<const double> high, std::span<const double> low,
                                  double offset_on_reverse, std::size_t row, std::span<const double> state);

}  // namespace sarnel::sar
