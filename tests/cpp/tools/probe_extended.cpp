// Probe entries of the extended indicators (groups A and B). Indicators with several lines or levels
// return all of them, in selector order.
#include "compute/indicators/group_a.h"
#include "compute/indicators/group_b.h"
#include "probe.h"

namespace sarnel::probe {
namespace {

using C = ProbeCall;

// Both lines come from one kernel, told apart by its last argument, so a probe run computes it
// twice and a timing covers both passes. `u` and `f` index the same parameter array: the
// multiplier-like second value is `f(1)`, not `f(0)`.
void supertrend(C& c) {
    c.put(0, group_b::supertrend(c.in(0), c.in(1), c.in(2), c.u(0), c.f(1), false));
    c.put(1, group_b::supertrend(c.in(0), c.in(1), c.in(2), c.u(0), c.f(1), true));
}

// Here output 0 is the call with `true`, the reverse of `supertrend`; swapping the two would
// silently swap the series the caller reads.
void keltner(C& c) {
    c.put(0, group_b::keltner_band(c.in(0), c.in(1), c.in(2), c.u(0), c.u(1), c.f(2), true));
    c.put(1, group_b::keltner_band(c.in(0), c.in(1), c.in(2), c.u(0), c.u(1), c.f(2), false));
}

// `Levels` must equal the output count in the table row. If it were smaller, the remaining series
// would keep the NaN that `run_probe` fills in; if larger, `put` would drop the extra ones.
template <std::vector<double> (*F)(std::span<const double>, std::span<const double>, std::span<const double>,
                                   std::uint8_t),
          int Levels>
void previous_bar_levels(C& c) {
    // `s` is both the kernel's selector and the output index. The kernel runs once per level, so
    // `pivot_points` makes 7 passes.
    for (int s = 0; s < Levels; ++s) c.put(s, F(c.in(0), c.in(1), c.in(2), static_cast<std::uint8_t>(s)));
}

// Can't use `previous_bar_levels`, whose function type has no place for the period. The 6 must
// match the row's output count.
void mike(C& c) {
    for (int s = 0; s < 6; ++s)
        c.put(s, group_b::mike(c.in(0), c.in(1), c.in(2), c.u(0), static_cast<std::uint8_t>(s)));
}

void ichimoku(C& c) {
    for (int s = 0; s < 5; ++s)
        c.put(s, group_b::ichimoku(c.in(0), c.in(1), c.in(2), c.u(0), c.u(1), c.u(2), static_cast<std::uint8_t>(s)));
}

// The lambdas capture nothing, which lets them convert to the plain function pointer in
// `ProbeEntry`.
const ProbeTable kTable{{
    {"group_a::efi", 2, 1, 1, [](C& c) { c.put(0, group_a::efi(c.in(0), c.in(1), c.u(0))); }},
    {"group_a::nvi", 2, 0, 1, [](C& c) { c.put(0, group_a::nvi_pvi(c.in(0), c.in(1), true)); }},
    {"group_a::pvi", 2, 0, 1, [](C& c) { c.put(0, group_a::nvi_pvi(c.in(0), c.in(1), false)); }},
    {"group_a::pvt", 2, 0, 1, [](C& c) { c.put(0, group_a::pvt(c.in(0), c.in(1))); }},
    {"group_a::cmf", 4, 1, 1, [](C& c) { c.put(0, group_a::cmf(c.in(0), c.in(1), c.in(2), c.in(3), c.u(0))); }},
    {"group_a::emv", 3, 1, 1, [](C& c) { c.put(0, group_a::emv(c.in(0), c.in(1), c.in(2), c.u(0))); }},
    {"group_a::tsi", 1, 2, 1, [](C& c) { c.put(0, group_a::tsi(c.in(0), c.u(0), c.u(1))); }},
    {"group_a::mass_index", 2, 1, 1, [](C& c) { c.put(0, group_a::mass_index(c.in(0), c.in(1), c.u(0))); }},
    {"group_a::kst", 1, 0, 1, [](C& c) { c.put(0, group_a::kst(c.in(0))); }},
    {"group_a::psy", 1, 1, 1, [](C& c) { c.put(0, group_a::psy(c.in(0), c.u(0))); }},
    {"group_a::dpo", 1, 1, 1, [](C& c) { c.put(0, group_a::dpo(c.in(0), c.u(0))); }},
    {"group_a::chop", 3, 1, 1, [](C& c) { c.put(0, group_a::chop(c.in(0), c.in(1), c.in(2), c.u(0))); }},
    {"group_a::crsi", 1, 3, 1, [](C& c) { c.put(0, group_a::crsi(c.in(0), c.u(0), c.u(1), c.u(2))); }},
    {"group_b::supertrend", 3, 2, 2, supertrend},
    {"group_b::keltner_band", 3, 3, 2, keltner},
    {"group_b::kcw", 3, 3, 1, [](C& c) { c.put(0, group_b::kcw(c.in(0), c.in(1), c.in(2), c.u(0), c.u(1), c.f(2))); }},
    {"group_b::asi", 4, 1, 1, [](C& c) { c.put(0, group_b::asi(c.in(0), c.in(1), c.in(2), c.in(3), c.f(0))); }},
    {"group_b::wad", 3, 0, 1, [](C& c) { c.put(0, group_b::wad(c.in(0), c.in(1), c.in(2))); }},
    {"group_b::pivot_points", 3, 0, 7, previous_bar_levels<group_b::pivot_points, 7>},
    {"group_b::cdp", 3, 0, 5, previous_bar_levels<group_b::cdp, 5>},
    {"group_b::mike", 3, 1, 6, mike},
    {"group_b::ichimoku", 3, 3, 5, ichimoku},
    {"group_b::relative_vigor", 4, 1, 2,
     [](C& c) {
         c.put(0, group_b::relative_vigor(c.in(0), c.in(1), c.in(2), c.in(3), c.u(0)));
         c.put(1, group_b::relative_vigor_signal(c.in(0), c.in(1), c.in(2), c.in(3), c.u(0)));
     }},
    {"group_b::stoch_momentum", 3, 3, 2,
     [](C& c) {
         c.put(0, group_b::stoch_momentum(c.in(0), c.in(1), c.in(2), c.u(0), c.u(1)));
         // Only this output uses the third parameter; output 0 depends on the first two.
         c.put(1, group_b::stoch_momentum_signal(c.in(0), c.in(1), c.in(2), c.u(0), c.u(1), c.u(2)));
     }},
    {"group_b::ttm_squeeze", 3, 3, 2,
     [](C& c) {
         c.put(0, group_b::ttm_squeeze(c.in(0), c.in(1), c.in(2), c.u(0)));
         // Parameters 1 and 2 affect this series alone, and are read as doubles so that fractions
         // survive.
         c.put(1, group_b::ttm_squeeze_on(c.in(0), c.in(1), c.in(2), c.u(0), c.f(1), c.f(2)));
     }},
    {"group_b::vortex", 3, 1, 2,
     [](C& c) {
         c.put(0, group_b::vortex(c.in(0), c.in(1), c.in(2), c.u(0), true));
         c.put(1, group_b::vortex(c.in(0), c.in(1), c.in(2), c.u(0), false));
     }},
    {"group_b::coppock", 1, 3, 1, [](C& c) { c.put(0, group_b::coppock(c.in(0), c.u(0), c.u(1), c.u(2))); }},
    {"group_b::dkx", 4, 1, 2,
     [](C& c) {
         // Takes no parameter: the one the row declares is used only by `dkx_ma` below.
         c.put(0, group_b::dkx(c.in(0), c.in(1), c.in(2), c.in(3)));
         c.put(1, group_b::dkx_ma(c.in(0), c.in(1), c.in(2), c.in(3), c.u(0)));
     }},
    {"group_b::vr", 2, 1, 1, [](C& c) { c.put(0, group_b::vr(c.in(0), c.in(1), c.u(0))); }},
    {"group_b::wvad", 5, 1, 1,
     [](C& c) { c.put(0, group_b::wvad(c.in(0), c.in(1), c.in(2), c.in(3), c.in(4), c.u(0))); }},
    {"group_b::brar", 4, 1, 2,
     [](C& c) {
         c.put(0, group_b::brar_ar(c.in(0), c.in(1), c.in(2), c.u(0)));
         // Reads inputs 1 to 3, while the call above reads 0 to 2. Input 0 thus affects only the
         // first output and input 3 only the second.
         c.put(1, group_b::brar_br(c.in(1), c.in(2), c.in(3), c.u(0)));
     }},
}};

}  // namespace
}  // namespace sarnel::probe
