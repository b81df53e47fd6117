// Probe entries of the window kernels. Texts travel as codes: interpolation 0 linear, 1 lower,
// 2 higher, 3 nearest, 4 midpoint; rank method 0 average, 1 min, 2 max.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "compute/window.h"
#include "probe.h"

namespace sarnel::probe {
namespace {

using C = ProbeCall;

// The position in the array is the code, so code 3 selects nearest. Reordering the names, or
// inserting one before the end, changes the meaning of codes already in use.
constexpr std::string_view kInterpolations[] = {"linear", "lower", "higher", "nearest", "midpoint"};
// Coded by position in the same way: 2 selects max.
constexpr std::string_view kRankMethods[] = {"average", "min", "max"};

// N is deduced from the array, so the range check follows the table when a name is added.
template <std::size_t N>
std::string_view text_of(const std::string_view (&table)[N], std::uint64_t code) {
    // A code past the end falls back to entry 0: rank code 7 gives average, interpolation code 5
    // gives linear. The code is unsigned, so no lower check is needed.
    return code < N ? table[code] : table[0];
}

// Rows without a position are not written and keep what the output held before the call.
void put_positions(C& c, const std::vector<window::RowPosition>& pos) {
    for (std::size_t i = 0; i < pos.size(); ++i) {
        if (pos[i].present) c.put_at(0, i, static_cast<double>(pos[i].position));
    }
}

// Counts of input series, parameters and outputs precede each call; rolling_rank has 5 parameters,
// at indexes 0 to 4.
const ProbeTable kTable{{
    {"window::rolling_sum", 1, 2, 1, [](C& c) { c.put(0, window::rolling_sum(c.in(0), c.u(0), c.u(1))); }},
    {"window::rolling_mean", 1, 2, 1, [](C& c) { c.put(0, window::rolling_mean(c.in(0), c.u(0), c.u(1))); }},
    {"window::rolling_var", 1, 3, 1,
     [](C& c) { c.put(0, window::rolling_var(c.in(0), c.u(0), c.u(1), c.u(2))); }},
    {"window::rolling_std", 1, 3, 1,
     [](C& c) { c.put(0, window::rolling_std(c.in(0), c.u(0), c.u(1), c.u(2))); }},
    {"window::rolling_sem", 1, 3, 1,
     [](C& c) { c.put(0, window::rolling_sem(c.in(0), c.u(0), c.u(1), c.u(2))); }},
    {"window::rolling_cov", 2, 3, 1,
     [](C& c) { c.put(0, window::rolling_cov(c.in(0), c.in(1), c.u(0), c.u(1), c.u(2))); }},
    {"window::rolling_corr", 2, 2, 1,
     [](C& c) { c.put(0, window::rolling_corr(c.in(0), c.in(1), c.u(0), c.u(1))); }},
    {"window::rolling_skew", 1, 2, 1, [](C& c) { c.put(0, window::rolling_skew(c.in(0), c.u(0), c.u(1))); }},
    {"window::rolling_kurt", 1, 2, 1, [](C& c) { c.put(0, window::rolling_kurt(c.in(0), c.u(0), c.u(1))); }},
    {"window::rolling_mean_abs_dev", 1, 2, 1,
     [](C& c) { c.put(0, window::rolling_mean_abs_dev(c.in(0), c.u(0), c.u(1))); }},
    {"window::rolling_min_max", 1, 3, 1,
     [](C& c) {
         // The comparison reduces any nonzero parameter to 1, so 5 and 1 select the same side.
         c.put(0, window::rolling_min_max(c.in(0), c.u(0), c.u(1), static_cast<std::uint8_t>(c.u(2) != 0)));
     }},
    // Input: any series; a row is present where it is not NaN.
    {"window::rolling_first_last", 1, 3, 1,
     [](C& c) {
         // One byte for each row of the input.
         std::vector<std::uint8_t> mask(c.len());
         // Rows NaN, 3, NaN give the mask 0, 1, 0. Zero and infinity count as present.
         for (std::size_t i = 0; i < c.len(); ++i) mask[i] = std::isnan(c.in(0)[i]) ? 0 : 1;
         // The kernel sees only the mask, so the output holds row positions, not values of the
         // series.
         put_positions(c, window::rolling_first_last(mask, c.u(0), c.u(1), static_cast<std::uint8_t>(c.u(2) != 0)));
     }},
    {"window::rolling_nunique", 1, 2, 1,
     [](C& c) { c.put(0, window::rolling_nunique(c.in(0), c.u(0), c.u(1))); }},
    {"window::rolling_median", 1, 2, 1,
     [](C& c) { c.put(0, window::rolling_median(c.in(0), c.u(0), c.u(1))); }},
    {"window::rolling_quantile", 1, 4, 1,
     [](C& c) {
         // Parameter 2 keeps its fraction, while parameter 3 is a code turned into text.
         c.put(0, window::rolling_quantile(c.in(0), c.u(0), c.u(1), c.f(2), text_of(kInterpolations, c.u(3))));
     }},
    {"window::rolling_rank", 1, 5, 1,
     [](C& c) {
         // Parameter 2 is a code; 3 and 4 are flags, true when nonzero.
         c.put(0, window::rolling_rank(c.in(0), c.u(0), c.u(1), text_of(kRankMethods, c.u(2)), c.f(3) != 0.0,
                                       c.f(4) != 0.0));
     }},
    {"window::rolling_mode", 1, 2, 1, [](C& c) { c.put(0, window::rolling_mode(c.in(0), c.u(0), c.u(1))); }},
    // Parameters: alpha, adjust, ignore_na, bias, min_periods.
    {"window::ewm_cov", 2, 5, 1,
     [](C& c) {
         // The first four parameters are read as doubles, three of them as flags; only the last is
         // a whole number.
         c.put(0, window::ewm_cov(c.in(0), c.in(1), c.f(0), c.f(1) != 0.0, c.f(2) != 0.0, c.f(3) != 0.0, c.u(4)));
     }},
}};

}  // namespace
}  // namespace sarnel::probe
