/*
 * Maps pattern names to functions through a table built at compile time, and calls the function an
 * entry holds. A caller gets a CandlePattern by value from lookup_pattern, reads its form, default
 * factor and lookback, and hands it to run_pattern, which chooses the pointer to call by the form.
 * The table is constant, so lookups share no mutable state and need no set-up call.
 */
#include "compute/indicators/candles/registry.h"

#include <array>

#include "compute/indicators/candles/multi_bar.h"
#include "compute/indicators/candles/one_bar.h"
#include "compute/indicators/candles/three_bar.h"
#include "compute/indicators/candles/two_bar.h"
#include "core/error.h"

namespace sarnel::candles {
namespace {

// Leaves the penetration pointer null and the default at 0.0. run_pattern trusts the form to say
// which pointer is set, and building entries only through these two helpers keeps form and pointer
// in step.
constexpr NamedPattern plain(std::string_view name, std::size_t lookback, PlainFn fn) {
    return {name, {{PatternFunc::Form::Plain, fn, nullptr, 0.0}, lookback}};
}

// The default factor is only stored here. run_pattern does not fall back to it, so a caller
// without a factor of its own has to pass default_penetration.
constexpr NamedPattern penetrating(std::string_view name, std::size_t lookback, double default_pen,
                                   PenetrationFn fn) {
    return {name, {{PatternFunc::Form::WithPenetration, nullptr, fn, default_pen}, lookback}};
}

// The size is spelled out, so a new pattern needs it raised as well. An entry too many does not
// compile, and one too few leaves a last element with an empty name, which the length check below
// rejects. The lookbacks must equal those the functions pass on themselves, such as 13 for
// 3blackcrows.
constexpr std::array<NamedPattern, 61> kPatterns{{
    // one bar
    plain("doji", 10, pattern_doji),
    plain("marubozu", 10, pattern_marubozu),
    plain("closingmarubozu", 10, pattern_closingmarubozu),
    plain("longline", 10, pattern_longline),
    plain("shortline", 10, pattern_shortline),
    plain("highwave", 10, pattern_highwave),
    plain("spinningtop", 10, pattern_spinningtop),
    plain("dragonflydoji", 10, pattern_dragonflydoji),
    plain("gravestonedoji", 10, pattern_gravestonedoji),
    plain("longleggeddoji", 10, pattern_longleggeddoji),
    plain("rickshawman", 10, pattern_rickshawman),
    plain("belthold", 10, pattern_belthold),
    plain("hammer", 11, pattern_hammer),
    plain("hangingman", 11, pattern_hangingman),
    plain("invertedhammer", 11, pattern_invertedhammer),
    plain("shootingstar", 11, pattern_shootingstar),
    plain("takuri", 10, pattern_takuri),
    // two bars
    penetrating("darkcloudcover", 11, 0.5, pattern_darkcloudcover),
    plain("engulfing", 2, pattern_engulfing),
    plain("harami", 11, pattern_harami),
    plain("haramicross", 11, pattern_haramicross),
    plain("piercing", 11, pattern_piercing),
    plain("dojistar", 11, pattern_dojistar),
    plain("homingpigeon", 11, pattern_homingpigeon),
    plain("matchinglow", 6, pattern_matchinglow),
    plain("inneck", 11, pattern_inneck),
    plain("onneck", 11, pattern_onneck),
    plain("thrusting", 11, pattern_thrusting),
    plain("kicking", 11, pattern_kicking),
    plain("kickingbylength", 11, pattern_kickingbylength),
    plain("separatinglines", 11, pattern_separatinglines),
    plain("counterattack", 11, pattern_counterattack),
    // three bars and stars
    penetrating("morningstar", 12, 0.3, pattern_morningstar),
    penetrating("eveningstar", 12, 0.3, pattern_eveningstar),
    penetrating("morningdojistar", 12, 0.3, pattern_morningdojistar),
    penetrating("eveningdojistar", 12, 0.3, pattern_eveningdojistar),
    penetrating("abandonedbaby", 12, 0.3, pattern_abandonedbaby),
    plain("3inside", 12, pattern_3inside),
    plain("3outside", 3, pattern_3outside),
    plain("3whitesoldiers", 12, pattern_3whitesoldiers),
    plain("3blackcrows", 13, pattern_3blackcrows),
    plain("2crows", 12, pattern_2crows),
    plain("upsidegap2crows", 12, pattern_upsidegap2crows),
    plain("advanceblock", 12, pattern_advanceblock),
    plain("stalledpattern", 12, pattern_stalledpattern),
    plain("identical3crows", 12, pattern_identical3crows),
    plain("sticksandwich", 7, pattern_sticksandwich),
    plain("tristar", 12, pattern_tristar),
    plain("unique3river", 12, pattern_unique3river),
    plain("gapsidesidewhite", 7, pattern_gapsidesidewhite),
    plain("tasukigap", 7, pattern_tasukigap),
    plain("3starsinsouth", 12, pattern_3starsinsouth),
    // four bars and more
    penetrating("mathold", 14, 0.5, pattern_mathold),
    plain("hikkake", 5, pattern_hikkake),
    plain("3linestrike", 8, pattern_3linestrike),
    plain("breakaway", 14, pattern_breakaway),
    plain("ladderbottom", 14, pattern_ladderbottom),
    plain("concealbabyswall", 13, pattern_concealbabyswall),
    plain("risefall3methods", 14, pattern_risefall3methods),
    plain("xsidegap3methods", 2, pattern_xsidegap3methods),
    plain("hikkakemod", 10, pattern_hikkakemod),
}};

// The length of "doji"; the longest names, such as "concealbabyswall", have 16 characters.
constexpr std::size_t kShortestName = 4;
constexpr std::size_t kLongestName = 16;

// Runs at compile time, so a name outside the bounds stops the build instead of becoming an entry
// that no lookup can find.
consteval bool names_within_bounds() {
    for (const auto& p : kPatterns)
        if (p.name.size() < kShortestName || p.name.size() > kLongestName) return false;
    return true;
}
static_assert(names_within_bounds(), "the length filter of lookup_pattern must admit every name");


}  // namespace

// "doj" is turned away by its length alone, while "Doji" passes the filter, matches no entry and
// also gives nullopt.
std::optional<CandlePattern> lookup_pattern(std::string_view name) {
    if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
    // The first match wins, so names must be unique or the later entry could never be reached.
    for (const auto& p : kPatterns)
        if (p.name.size() == name.size() && p.name == name) return p.pattern;
    return std::nullopt;
}

std::vector<double> run_pattern(const CandlePattern& pattern, Prices open, Prices high, Prices low,
                                Prices close, double penetration) {
    const PatternFunc& f = pattern.func;
    if (f.takes_penetration()) {
        // CandlePattern is an open aggregate that can be filled in anywhere, so a form whose
        // pointer is null is reported before the call.
        if (f.with_penetration == nullptr) internal_error("candle pattern without a function");
        return f.with_penetration(open, high, low, close, penetration);
    }
    if (f.plain == nullptr) internal_error("candle pattern without a function");
    return f.plain(open, high, low, close);
}

// The span views the static table and stays valid for the whole run.
std::span<const NamedPattern> all_patterns() { return kPatterns; }

}  // namespace sarnel::candles
