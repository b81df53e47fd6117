// Probe entries of the shared kernels and the trend, oscillator and directional families.
#include "compute/indicators/directional.h"
#include "compute/indicators/oscillators.h"
#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/kama.h"
#include "compute/indicators/trend/ma.h"
#include "compute/indicators/trend/macd.h"
#include "compute/indicators/trend/ma_type.h"
#include "compute/indicators/trend/volatility.h"
#include "compute/kernels.h"
#include "probe.h"

namespace sarnel::probe {
namespace {

using C = ProbeCall;

// Each row gives the counts of input series, parameters and outputs, then the call. Parameters
// have one numbering whatever their type: alma has 3 and reads c.u(0), c.f(1) and c.f(2), so the
// first fraction is at index 1, not 0. The same holds for t3, with a whole number at 0 and a
// fraction at 1. The name is plain text, not bound to the function called: ma_type::mavp runs
// exec::mavp, and volatility::atr runs atr_first. Renaming a function therefore leaves the entry
// name as it was.
const ProbeTable kTable{{
    {"kernels::rolling_max", 1, 1, 1, [](C& c) { c.put(0, kernels::rolling_max(c.in(0), c.u(0))); }},
    {"kernels::rolling_min", 1, 1, 1, [](C& c) { c.put(0, kernels::rolling_min(c.in(0), c.u(0))); }},
    {"kernels::rolling_mean", 1, 1, 1, [](C& c) { c.put(0, kernels::rolling_mean(c.in(0), c.u(0))); }},
    {"kernels::rolling_mean_std", 1, 1, 2,
     [](C& c) {
         // Mean and deviation come out of a single pass over the same windows, so the two outputs
         // belong together row by row. The result is kept in a local because both of its members
         // are stored; the atr and natr entries instead call rows() on a temporary, which lives
         // until the whole put call has ended.
         auto r = kernels::rolling_mean_std(c.in(0), c.u(0));
         // Output 0 is the mean, and the row declares 2 outputs to make room for the deviation
         // beside it.
         c.put(0, r.mean);
         // Output numbers follow the order of these calls by choice only; a reader of the results
         // relies on 1 being the deviation.
         c.put(1, r.std);
     }},
    {"kernels::macd_line", 1, 2, 1, [](C& c) { c.put(0, kernels::macd_line(c.in(0), c.u(0), c.u(1))); }},
    {"ma::ema", 1, 1, 1, [](C& c) { c.put(0, ma::ema(c.in(0), c.u(0))); }},
    {"ma::smma", 1, 1, 1, [](C& c) { c.put(0, ma::smma(c.in(0), c.u(0))); }},
    {"ma::wma", 1, 1, 1, [](C& c) { c.put(0, ma::wma(c.in(0), c.u(0))); }},
    {"ma::hma", 1, 1, 1, [](C& c) { c.put(0, ma::hma(c.in(0), c.u(0))); }},
    {"ma::alma", 1, 3, 1, [](C& c) { c.put(0, ma::alma(c.in(0), c.u(0), c.f(1), c.f(2))); }},
    {"ma::swma", 1, 0, 1, [](C& c) { c.put(0, ma::swma(c.in(0))); }},
    {"ma::vwma", 2, 1, 1, [](C& c) { c.put(0, ma::vwma(c.in(0), c.in(1), c.u(0))); }},
    {"cascade::dema", 1, 1, 1, [](C& c) { c.put(0, cascade::dema(c.in(0), c.u(0))); }},
    {"cascade::tema", 1, 1, 1, [](C& c) { c.put(0, cascade::tema(c.in(0), c.u(0))); }},
    {"cascade::t3", 1, 2, 1, [](C& c) { c.put(0, cascade::t3(c.in(0), c.u(0), c.f(1))); }},
    {"cascade::trima", 1, 1, 1, [](C& c) { c.put(0, cascade::trima(c.in(0), c.u(0))); }},
    {"macd::macd", 1, 2, 1, [](C& c) { c.put(0, macd::macd(c.in(0), c.u(0), c.u(1))); }},
    {"macd::macd_signal", 1, 3, 1, [](C& c) { c.put(0, macd::macd_signal(c.in(0), c.u(0), c.u(1), c.u(2))); }},
    {"macd::macd_histogram", 1, 3, 1,
     [](C& c) { c.put(0, macd::macd_histogram(c.in(0), c.u(0), c.u(1), c.u(2))); }},
    {"kama::kama", 1, 1, 1, [](C& c) { c.put(0, kama::kama(c.in(0), c.u(0))); }},
    {"ma_type::mavp", 2, 3, 1, [](C& c) { c.put(0, exec::mavp(c.in(0), c.in(1), c.u(0), c.u(1), c.u(2))); }},
    {"exec::ma_by_type", 1, 2, 1, [](C& c) { c.put(0, exec::ma_by_type(c.in(0), c.u(0), c.u(1))); }},
    {"volatility::tr", 3, 0, 1, [](C& c) { c.put(0, volatility::tr(c.in(0), c.in(1), c.in(2))); }},
    // The form a first read runs, its rows written once into fresh memory (the vector form's values
    // are the same; the C++ tests compare them).
    {"volatility::atr", 3, 1, 1,
     [](C& c) { c.put(0, volatility::atr_first(c.in(0), c.in(1), c.in(2), c.u(0), c.len()).rows()); }},
    {"volatility::natr", 3, 1, 1,
     [](C& c) { c.put(0, volatility::natr_first(c.in(0), c.in(1), c.in(2), c.u(0), c.len()).rows()); }},
    {"oscillators::rsi", 1, 1, 1, [](C& c) { c.put(0, oscillators::rsi(c.in(0), c.u(0))); }},
    {"oscillators::cmo", 1, 1, 1, [](C& c) { c.put(0, oscillators::cmo(c.in(0), c.u(0))); }},
    {"directional::plus_dm", 2, 1, 1, [](C& c) { c.put(0, directional::plus_dm(c.in(0), c.in(1), c.u(0))); }},
    {"directional::minus_dm", 2, 1, 1, [](C& c) { c.put(0, directional::minus_dm(c.in(0), c.in(1), c.u(0))); }},
    {"directional::plus_di", 3, 1, 1,
     [](C& c) { c.put(0, directional::plus_di(c.in(0), c.in(1), c.in(2), c.u(0))); }},
    {"directional::minus_di", 3, 1, 1,
     [](C& c) { c.put(0, directional::minus_di(c.in(0), c.in(1), c.in(2), c.u(0))); }},
    {"directional::dx", 3, 1, 1, [](C& c) { c.put(0, directional::dx(c.in(0), c.in(1), c.in(2), c.u(0))); }},
    {"directional::adx", 3, 1, 1, [](C& c) { c.put(0, directional::adx(c.in(0), c.in(1), c.in(2), c.u(0))); }},
    {"directional::adxr", 3, 1, 1, [](C& c) { c.put(0, directional::adxr(c.in(0), c.in(1), c.in(2), c.u(0))); }},
}};

}  // namespace
}  // namespace sarnel::probe
