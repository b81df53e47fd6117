// Probe entries of the candle patterns: "candles::<name>" with open, high, low and close as inputs
// and, for the penetration patterns, the penetration as the one parameter.
#include "compute/indicators/candles/multi_bar.h"
#include "compute/indicators/candles/one_bar.h"
#include "compute/indicators/candles/three_bar.h"
#include "compute/indicators/candles/two_bar.h"
#include "probe.h"

namespace sarnel::probe {
namespace {

using C = ProbeCall;

// Takes the kernel as a template argument because `ProbeEntry::run` is a bare function pointer and
// can't carry a captured one. Each `plain<...>` in the table is thus a separate function with the
// kernel fixed at compile time, and all of them have the signature the registry expects. The body
// serves patterns that read no parameter, so their rows declare 0.
template <candles::PlainFn F>
void plain(C& c) {
    // The kernel runs while the argument of `put` is evaluated, before `put` looks at the output
    // pointer. With a null output, as in `sarnel_probe_time`, the pattern is therefore still
    // computed in full and only the copy is skipped. `in(i)` doesn't check its index: it relies on
    // the row declaring 4 inputs, which `run_probe` compares with the caller's count before it
    // calls this.
    c.put(0, F(c.in(0), c.in(1), c.in(2), c.in(3)));
}

// Same adapter for kernels with a fifth argument. A row that uses it must declare 1 parameter:
// with 0 there, `run_probe` would accept a call without parameters and `f(0)` would read past the
// end of the array.
template <candles::PenetrationFn F>
void penetrating(C& c) {
    // The penetration is read with `f`, which passes the double through unchanged. Reading it with
    // `u` would truncate it to a whole number, so 0.3 would reach the kernel as 0.
    c.put(0, F(c.in(0), c.in(1), c.in(2), c.in(3), c.f(0)));
}

// Constructing this object is what registers the rows: the constructor appends them to the shared
// registry during static initialization, and nothing needs to refer to `kTable` by name. The three
// numbers are inputs, parameters and outputs, and a call whose counts differ gets -2 without
// running the kernel. Keep names unique, since `find_probe` returns the first match and a later
// duplicate would never be reached.
const ProbeTable kTable{{
    {"candles::doji", 4, 0, 1, plain<candles::pattern_doji>},
    {"candles::marubozu", 4, 0, 1, plain<candles::pattern_marubozu>},
    {"candles::closingmarubozu", 4, 0, 1, plain<candles::pattern_closingmarubozu>},
    {"candles::longline", 4, 0, 1, plain<candles::pattern_longline>},
    {"candles::shortline", 4, 0, 1, plain<candles::pattern_shortline>},
    {"candles::highwave", 4, 0, 1, plain<candles::pattern_highwave>},
    {"candles::spinningtop", 4, 0, 1, plain<candles::pattern_spinningtop>},
    {"candles::dragonflydoji", 4, 0, 1, plain<candles::pattern_dragonflydoji>},
    {"candles::gravestonedoji", 4, 0, 1, plain<candles::pattern_gravestonedoji>},
    {"candles::longleggeddoji", 4, 0, 1, plain<candles::pattern_longleggeddoji>},
    {"candles::rickshawman", 4, 0, 1, plain<candles::pattern_rickshawman>},
    {"candles::belthold", 4, 0, 1, plain<candles::pattern_belthold>},
    {"candles::hammer", 4, 0, 1, plain<candles::pattern_hammer>},
    {"candles::hangingman", 4, 0, 1, plain<candles::pattern_hangingman>},
    {"candles::invertedhammer", 4, 0, 1, plain<candles::pattern_invertedhammer>},
    {"candles::shootingstar", 4, 0, 1, plain<candles::pattern_shootingstar>},
    {"candles::takuri", 4, 0, 1, plain<candles::pattern_takuri>},
    {"candles::darkcloudcover", 4, 1, 1, penetrating<candles::pattern_darkcloudcover>},
    {"candles::engulfing", 4, 0, 1, plain<candles::pattern_engulfing>},
    {"candles::harami", 4, 0, 1, plain<candles::pattern_harami>},
    {"candles::haramicross", 4, 0, 1, plain<candles::pattern_haramicross>},
    {"candles::piercing", 4, 0, 1, plain<candles::pattern_piercing>},
    {"candles::dojistar", 4, 0, 1, plain<candles::pattern_dojistar>},
    {"candles::homingpigeon", 4, 0, 1, plain<candles::pattern_homingpigeon>},
    {"candles::matchinglow", 4, 0, 1, plain<candles::pattern_matchinglow>},
    {"candles::inneck", 4, 0, 1, plain<candles::pattern_inneck>},
    {"candles::onneck", 4, 0, 1, plain<candles::pattern_onneck>},
    {"candles::thrusting", 4, 0, 1, plain<candles::pattern_thrusting>},
    {"candles::kicking", 4, 0, 1, plain<candles::pattern_kicking>},
    {"candles::kickingbylength", 4, 0, 1, plain<candles::pattern_kickingbylength>},
    {"candles::separatinglines", 4, 0, 1, plain<candles::pattern_separatinglines>},
    {"candles::counterattack", 4, 0, 1, plain<candles::pattern_counterattack>},
    {"candles::morningstar", 4, 1, 1, penetrating<candles::pattern_morningstar>},
    {"candles::eveningstar", 4, 1, 1, penetrating<candles::pattern_eveningstar>},
    {"candles::morningdojistar", 4, 1, 1, penetrating<candles::pattern_morningdojistar>},
    {"candles::eveningdojistar", 4, 1, 1, penetrating<candles::pattern_eveningdojistar>},
    {"candles::abandonedbaby", 4, 1, 1, penetrating<candles::pattern_abandonedbaby>},
    {"candles::3inside", 4, 0, 1, plain<candles::pattern_3inside>},
    {"candles::3outside", 4, 0, 1, plain<candles::pattern_3outside>},
    {"candles::3whitesoldiers", 4, 0, 1, plain<candles::pattern_3whitesoldiers>},
    {"candles::3blackcrows", 4, 0, 1, plain<candles::pattern_3blackcrows>},
    {"candles::2crows", 4, 0, 1, plain<candles::pattern_2crows>},
    {"candles::upsidegap2crows", 4, 0, 1, plain<candles::pattern_upsidegap2crows>},
    {"candles::advanceblock", 4, 0, 1, plain<candles::pattern_advanceblock>},
    {"candles::stalledpattern", 4, 0, 1, plain<candles::pattern_stalledpattern>},
    {"candles::identical3crows", 4, 0, 1, plain<candles::pattern_identical3crows>},
    {"candles::sticksandwich", 4, 0, 1, plain<candles::pattern_sticksandwich>},
    {"candles::tristar", 4, 0, 1, plain<candles::pattern_tristar>},
    {"candles::unique3river", 4, 0, 1, plain<candles::pattern_unique3river>},
    {"candles::gapsidesidewhite", 4, 0, 1, plain<candles::pattern_gapsidesidewhite>},
    {"candles::tasukigap", 4, 0, 1, plain<candles::pattern_tasukigap>},
    {"candles::3starsinsouth", 4, 0, 1, plain<candles::pattern_3starsinsouth>},
    {"candles::mathold", 4, 1, 1, penetrating<candles::pattern_mathold>},
    {"candles::hikkake", 4, 0, 1, plain<candles::pattern_hikkake>},
    {"candles::3linestrike", 4, 0, 1, plain<candles::pattern_3linestrike>},
    {"candles::breakaway", 4, 0, 1, plain<candles::pattern_breakaway>},
    {"candles::ladderbottom", 4, 0, 1, plain<candles::pattern_ladderbottom>},
    {"candles::concealbabyswall", 4, 0, 1, plain<candles::pattern_concealbabyswall>},
    {"candles::risefall3methods", 4, 0, 1, plain<candles::pattern_risefall3methods>},
    {"candles::xsidegap3methods", 4, 0, 1, plain<candles::pattern_xsidegap3methods>},
    {"candles::hikkakemod", 4, 0, 1, plain<candles::pattern_hikkakemod>},
}};

}  // namespace
}  // namespace sarnel::probe
