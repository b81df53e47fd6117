// Averages built from chains of EMAs (all stages with alpha 2/(n+1)): dema (2 stages), tema (3) and
// Tillson's t3 (6, combined by a volume factor), continued from the stage values [e1, ..., ek]; and the
// triangular average trima, recomputed in full.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/state.h"

namespace sarnel::cascade {

std::vector<double> dema(std::span<const double> values, std::uint64_t n);
std::vector<double> tema(std::span<const double> values, std::uint64_t n);
std::vector<double> t3(std::span<const double> values, std::uint64_t n, double v);
// origin: the absolute number of the input's first row, which places the restart rows of the sums.
std::vector<double> trima(std::span<const double> values, std::uint64_t n, std::uint64_t origin = 0);
namespace detail {
// Every row one at a time: the reference the side-by-side segments of trima equal.
std::vector<double> trima_rows(std::span<const double> values, std::uint64_t n, std::uint64_t origin = 0);
}  // namespace detail

// The values with the stages after row `settled` - 1 (absent when not all seeded by then), in one pass.
FirstPass dema_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled);
FirstPass tema_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled);
FirstPass t3_first(std::span<const double> values, std::uint64_t n, double v, std::uint64_t settled);

// States describe the last input row; absent when the chain is not fully seeded by then.
std::optional<IndicatorState> dema_seed(std::span<const double> values, std::uint64_t n);
std::optional<IndicatorState> tema_seed(std::span<const double> values, std::uint64_t n);
std::optional<IndicatorState> t3_seed(std::span<const double> values, std::uint64_t n);

// Rows r .. L-1 from the state of row r-1; absent for a state of the wrong length or r > L.
std::optional<Resumed> dema_resume(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                   std::span<const double> state);
std::optional<Resumed> tema_resume(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                   std::span<const double> state);
std::optional<Resumed> t3_resume(std::span<const double> values, std::uint64_t n, double v, std::uint64_t r,
                                 std::span<const double> state);

// The value of row r from the state of row r-1 (r = 0 accepted); the state is not changed.
std::optional<double> dema_peek(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                std::span<const double> state);
std::optional<double> tema_peek(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                std::span<const double> state);
std::optional<double> t3_peek(std::span<const double> values, std::uint64_t n, double v, std::uint64_t r,
                              std::span<const double> state);

}  // namespace sarnel::cascade
