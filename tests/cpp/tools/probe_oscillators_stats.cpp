// Probe entries of the stochastic, momentum, volume, SAR, transform, band, range-oscillator and
// statistic families. Compositions the evaluator performs (stoch, stochf, stochrsi, bbands) are
// spelled out here the same way.
#include "compute/indicators/bands.h"
#include "compute/indicators/math_ops.h"
#include "compute/indicators/momentum.h"
#include "compute/indicators/oscillators_range.h"
#include "compute/indicators/statistic.h"
#include "compute/indicators/stochastic.h"
#include "compute/indicators/transform.h"
#include "compute/indicators/trend/ma_type.h"
#include "compute/indicators/trend/sar.h"
#include "compute/indicators/volume.h"
#include "probe.h"

namespace sarnel::probe {
namespace {

using C = ProbeCall;

// Wraps a kernel of one series and one whole-number parameter as a table call. The kernel is a
// template argument, so each use becomes a plain function that needs no captured state. Only a
// function of this exact shape fits: a further parameter, even a defaulted one, changes the type,
// and such a kernel needs its own lambda in the table.
template <std::vector<double> (*F)(std::span<const double>, std::uint64_t)>
void one_period(C& c) {
    c.put(0, F(c.in(0), c.u(0)));
}

// Runs the raw K through two averages in a row. Parameter 0 goes to fast_k, 1 and 2 to the first
// average, 3 and 4 to the second, each pair in the order ma_by_type takes it.
void stoch(C& c) {
    // This k is already averaged once, and both outputs build on it.
    const auto k = exec::ma_by_type(stochastic::fast_k(c.in(0), c.in(1), c.in(2), c.u(0)), c.u(1), c.u(2));
    c.put(0, k);
    // The second average reads the averaged k, not the raw fast_k rows, so the first pair of
    // parameters affects output 1 as well as output 0.
    c.put(1, exec::ma_by_type(k, c.u(3), c.u(4)));
}

// Differs from stoch in that output 0 is the raw fast_k series. Only one average runs, so three
// parameters are enough: 0 for fast_k, 1 and 2 for the average in output 1.
void stochf(C& c) {
    const auto k = stochastic::fast_k(c.in(0), c.in(1), c.in(2), c.u(0));
    c.put(0, k);
    c.put(1, exec::ma_by_type(k, c.u(1), c.u(2)));
}

// Works from a single series. Parameters 0 and 1 both go to stochrsi_k, which moves the pair for
// the average to 2 and 3, one place later than in stochf.
void stochrsi(C& c) {
    const auto k = stochastic::stochrsi_k(c.in(0), c.u(0), c.u(1));
    c.put(0, k);
    c.put(1, exec::ma_by_type(k, c.u(2), c.u(3)));
}

// One call gives the three bands, stored in the fixed order upper, middle, lower. Parameter 1 is
// read with c.f, so a fraction such as 2.5 keeps its decimals, while parameter 0 is a whole
// number.
void bbands(C& c) {
    const auto b = bands::bbands(c.in(0), c.u(0), c.f(1));
    c.put(0, b.upper);
    c.put(1, b.middle);
    c.put(2, b.lower);
}

// The eight values are passed by position and all have one type, so swapping two of them would
// still compile and only show in the results. Their order here has to follow the order
// SarextParams takes them.
void sarext(C& c) {
    const sar::SarextParams p{c.f(0), c.f(1), c.f(2), c.f(3), c.f(4), c.f(5), c.f(6), c.f(7)};
    c.put(0, sar::sarext(c.in(0), c.in(1), p));
}

// Each row gives the counts of input series, parameters and outputs before the call. The counts
// are one above the highest index the call uses: sarext has 2, 8, 1 because it reads c.in(0) and
// c.in(1), c.f(0) to c.f(7), and writes output 0. Change a count together with the call.
const ProbeTable kTable{{
    {"stochastic::stoch", 3, 5, 2, stoch},
    {"stochastic::stochf", 3, 3, 2, stochf},
    {"stochastic::stochrsi", 1, 4, 2, stochrsi},
    // The one-pass default %D kernels; rows stay NaN when a kernel declines the input.
    {"stochastic::stoch_d_default", 3, 0, 1,
     [](C& c) {
         // The result may hold no value, so it is tested before it is dereferenced. The entry
         // takes no parameters, as the kernel fixes its own settings.
         if (auto d = stochastic::stoch_d_default(c.in(0), c.in(1), c.in(2))) c.put(0, *d);
     }},
    {"stochastic::stochf_d_default", 3, 0, 1,
     [](C& c) {
         // Only the averaged line comes back, so its counterpart is output 1 of the stochf entry,
         // not output 0.
         if (auto d = stochastic::stochf_d_default(c.in(0), c.in(1), c.in(2))) c.put(0, *d);
     }},
    {"stochastic::stochrsi_d_default", 1, 0, 1,
     [](C& c) {
         // As with the two entries above, put is skipped entirely when there is no value.
         if (auto d = stochastic::stochrsi_d_default(c.in(0))) c.put(0, *d);
     }},
    {"momentum::aroon_up", 1, 1, 1, one_period<momentum::aroon_up>},
    {"momentum::aroon_down", 1, 1, 1, one_period<momentum::aroon_down>},
    {"momentum::aroonosc", 2, 1, 1, [](C& c) { c.put(0, momentum::aroonosc(c.in(0), c.in(1), c.u(0))); }},
    {"momentum::bop", 4, 0, 1, [](C& c) { c.put(0, momentum::bop(c.in(0), c.in(1), c.in(2), c.in(3))); }},
    {"momentum::cci", 3, 1, 1, [](C& c) { c.put(0, momentum::cci(c.in(0), c.in(1), c.in(2), c.u(0))); }},
    {"momentum::imi", 2, 1, 1, [](C& c) { c.put(0, momentum::imi(c.in(0), c.in(1), c.u(0))); }},
    {"momentum::mfi", 4, 1, 1,
     [](C& c) { c.put(0, momentum::mfi(c.in(0), c.in(1), c.in(2), c.in(3), c.u(0))); }},
    {"momentum::mom", 1, 1, 1, one_period<momentum::mom>},
    {"momentum::roc", 1, 1, 1, one_period<momentum::roc>},
    {"momentum::rocp", 1, 1, 1, one_period<momentum::rocp>},
    {"momentum::rocr", 1, 1, 1, one_period<momentum::rocr>},
    {"momentum::rocr100", 1, 1, 1, one_period<momentum::rocr100>},
    {"momentum::trix", 1, 1, 1, one_period<momentum::trix>},
    {"momentum::willr", 3, 1, 1, [](C& c) { c.put(0, momentum::willr(c.in(0), c.in(1), c.in(2), c.u(0))); }},
    {"momentum::ultosc", 3, 3, 1,
     [](C& c) { c.put(0, momentum::ultosc(c.in(0), c.in(1), c.in(2), c.u(0), c.u(1), c.u(2))); }},
    {"volume::obv", 2, 0, 1, [](C& c) { c.put(0, volume::obv(c.in(0), c.in(1))); }},
    {"volume::ad", 4, 0, 1, [](C& c) { c.put(0, volume::ad(c.in(0), c.in(1), c.in(2), c.in(3))); }},
    {"volume::adosc", 4, 2, 1,
     [](C& c) { c.put(0, volume::adosc(c.in(0), c.in(1), c.in(2), c.in(3), c.u(0), c.u(1))); }},
    {"sar::sar", 2, 2, 1, [](C& c) { c.put(0, sar::sar(c.in(0), c.in(1), c.f(0), c.f(1))); }},
    {"sar::sarext", 2, 8, 1, sarext},
    {"transform::avgprice", 4, 0, 1,
     [](C& c) { c.put(0, transform::avgprice(c.in(0), c.in(1), c.in(2), c.in(3))); }},
    {"transform::medprice", 2, 0, 1, [](C& c) { c.put(0, transform::medprice(c.in(0), c.in(1))); }},
    {"transform::typprice", 3, 0, 1, [](C& c) { c.put(0, transform::typprice(c.in(0), c.in(1), c.in(2))); }},
    {"transform::wclprice", 3, 0, 1, [](C& c) { c.put(0, transform::wclprice(c.in(0), c.in(1), c.in(2))); }},
    {"bands::bbands", 1, 2, 3, bbands},
    {"oscillators::midpoint", 1, 1, 1, one_period<oscillators::midpoint>},
    {"oscillators::midprice", 2, 1, 1, [](C& c) { c.put(0, oscillators::midprice(c.in(0), c.in(1), c.u(0))); }},
    {"oscillators::hhv", 1, 1, 1, one_period<oscillators::hhv>},
    {"math_ops::sum", 1, 1, 1, [](C& c) { c.put(0, math_ops::sum(c.in(0), c.u(0))); }},
    {"math_ops::maxindex", 1, 1, 1, one_period<math_ops::maxindex>},
    {"math_ops::minindex", 1, 1, 1, one_period<math_ops::minindex>},
    {"statistic::var", 1, 1, 1, [](C& c) { c.put(0, statistic::var(c.in(0), c.u(0))); }},
    {"statistic::stddev", 1, 2, 1, [](C& c) { c.put(0, statistic::stddev(c.in(0), c.u(0), c.f(1))); }},
    {"statistic::linearreg", 1, 1, 1, [](C& c) { c.put(0, statistic::linearreg(c.in(0), c.u(0))); }},
    {"statistic::linearreg_slope", 1, 1, 1, [](C& c) { c.put(0, statistic::linearreg_slope(c.in(0), c.u(0))); }},
    {"statistic::linearreg_intercept", 1, 1, 1, [](C& c) { c.put(0, statistic::linearreg_intercept(c.in(0), c.u(0))); }},
    {"statistic::linearreg_angle", 1, 1, 1, [](C& c) { c.put(0, statistic::linearreg_angle(c.in(0), c.u(0))); }},
    {"statistic::tsf", 1, 1, 1, [](C& c) { c.put(0, statistic::tsf(c.in(0), c.u(0))); }},
    {"statistic::beta", 2, 1, 1, [](C& c) { c.put(0, statistic::beta(c.in(0), c.in(1), c.u(0))); }},
    {"statistic::correl", 2, 1, 1, [](C& c) { c.put(0, statistic::correl(c.in(0), c.in(1), c.u(0))); }},
}};

}  // namespace
}  // namespace sarnel::probe
