// Probe entries of the Hilbert-transform family.
#include "compute/indicators/hilbert/hilbert.h"
#include "probe.h"

namespace sarnel::probe {
namespace {

using C = ProbeCall;

// Turns parameter i into a 0 or 1 flag: 0.0 and -0.0 give 0, any other value, NaN included, gives
// 1.
std::uint8_t selector(const C& c, std::size_t i) { return c.f(i) != 0.0 ? 1 : 0; }

// A row gives the name, the counts of input series, parameters and outputs, then the call. Numbers
// and flags share one parameter list, so mama reads its flag at index 2.
const ProbeTable kTable{{
    {"hilbert::ht_dcperiod", 1, 0, 1, [](C& c) { c.put(0, hilbert::ht_dcperiod(c.in(0))); }},
    {"hilbert::ht_phasor", 1, 1, 1, [](C& c) { c.put(0, hilbert::ht_phasor(c.in(0), selector(c, 0))); }},
    {"hilbert::ht_dcphase", 1, 0, 1, [](C& c) { c.put(0, hilbert::ht_dcphase(c.in(0))); }},
    {"hilbert::ht_sine", 1, 0, 2,
     [](C& c) {
         // One run yields both series.
         auto r = hilbert::ht_sine(c.in(0));
         c.put(0, r.sine);
         c.put(1, r.lead_sine);
     }},
    {"hilbert::ht_trendline", 1, 0, 1, [](C& c) { c.put(0, hilbert::ht_trendline(c.in(0))); }},
    {"hilbert::ht_trendmode", 1, 0, 1, [](C& c) { c.put(0, hilbert::ht_trendmode(c.in(0))); }},
    {"hilbert::mama", 1, 3, 1, [](C& c) { c.put(0, hilbert::mama(c.in(0), c.f(0), c.f(1), selector(c, 2))); }},
}};

}  // namespace
}  // namespace sarnel::probe
