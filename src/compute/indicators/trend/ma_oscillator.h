// The commands built from two moving averages of one series: `apo` (fast - slow) and `ppo`
// ((fast - slow) / slow x 100), both averages of one `MaType`, and `dma`'s line and `bias`, made of
// simple averages. Each row is what the two averages as `ma_by_type` gives them combine to, in one
// result and without a column of averages where the type allows: the simple averages share one pass
// of running sums, the exponential ones one recursion.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/indicators/trend/ma_type.h"
#include "compute/state.h"

namespace sarnel::exec {

// fast - slow, or with `percent` ((fast - slow) / slow) x 100, row by row over the values' rows
// (FirstPass::rows()); for a recursive type also the state after row settled - 1: [the fast
// average's state length, the fast state, the slow state], absent when either average has no state
// by then. `origin` places the restart rows of the simple, weighted and triangular averages
// (ma_by_type's).
FirstPass ma_oscillator(std::span<const double> values, std::uint64_t fast, std::uint64_t slow, MaType code,
                        bool percent, std::uint64_t settled, std::uint64_t origin = 0);

namespace detail {
// The one pass over the simple averages, its rows one at a time rather than in segments side by side
// (the reference those must equal, for tests); nothing where it gives way to the two averages
// computed apart.
std::optional<std::vector<double>> mean_pair_rows(std::span<const double> values, std::uint64_t fast,
                                                  std::uint64_t slow, bool percent, std::uint64_t origin = 0);
}  // namespace detail

}  // namespace sarnel::exec
