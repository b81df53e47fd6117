#include "compute/indicators/candles/registry.h"

#include <array>

#include "core/error.h"

namespace sarnel::candles {
namespace {

constexpr NamedPattern plain(std::string_view name, std::size_t lookback, PlainFn fn = nullptr) {
    return {name, {{PatternFunc::Form::Plain, fn, nullptr, 0.0}, lookback}};
}

constexpr NamedPattern penetrating(std::string_view name, std::size_t lookback, double default_pen,
                                   PenetrationFn fn = nullptr) {
    return {name, {{PatternFunc::Form::WithPenetration, nullptr, fn, default_pen}, lookback}};
}

constexpr std::array<NamedPattern, 61> kPatterns{{
    // one bar
    plain("doji", 10),
    plain("marubozu", 10),
    plain("closingmarubozu", 10),
    plain("longline", 10),
    plain("shortline", 10),
    plain("highwave", 10),
    plain("spinningtop", 10),
    plain("dragonflydoji", 10),
    plain("gravestonedoji", 10),
    plain("longleggeddoji", 10),
    plain("rickshawman", 10),
    plain("belthold", 10),
    plain("hammer", 11),
    plain("hangingman", 11),
    plain("invertedhammer", 11),
    plain("shootingstar", 11),
    plain("takuri", 10),
    // two bars
    penetrating("darkcloudcover", 11, 0.5),
    plain("engulfing", 2),
    plain("harami", 11),
    plain("haramicross", 11),
    plain("piercing", 11),
    plain("dojistar", 11),
    plain("homingpigeon", 11),
    plain("matchinglow", 6),
    plain("inneck", 11),
    plain("onneck", 11),
    plain("thrusting", 11),
    plain("kicking", 11),
    plain("kickingbylength", 11),
    plain("separatinglines", 11),
    plain("counterattack", 11),
    // three bars and stars
    penetrating("morningstar", 12, 0.3),
    penetrating("eveningstar", 12, 0.3),
    penetrating("morningdojistar", 12, 0.3),
    penetrating("eveningdojistar", 12, 0.3),
    penetrating("abandonedbaby", 12, 0.3),
    plain("3inside", 12),
    plain("3outside", 3),
    plain("3whitesoldiers", 12),
    plain("3blackcrows", 13),
    plain("2crows", 12),
    plain("upsidegap2crows", 12),
    plain("advanceblock", 12),
    plain("stalledpattern", 12),
    plain("identical3crows", 12),
    plain("sticksandwich", 7),
    plain("tristar", 12),
    plain("unique3river", 12),
    plain("gapsidesidewhite", 7),
    plain("tasukigap", 7),
    plain("3starsinsouth", 12),
    // four bars and more
    penetrating("mathold", 14, 0.5),
    plain("hikkake", 5),
    plain("3linestrike", 8),
    plain("breakaway", 14),
    plain("ladderbottom", 14),
    plain("concealbabyswall", 13),
    plain("risefall3methods", 14),
    plain("xsidegap3methods", 2),
    plain("hikkakemod", 10),
}};

constexpr std::size_t kShortestName = 4;
constexpr std::size_t kLongestName = 16;

consteval bool names_within_bounds() {
    for (const auto& p : kPatterns)
        if (p.name.size() < kShortestName || p.name.size() > kLongestName) return false;
    return true;
}
static_assert(names_within_bounds(), "the length filter of lookup_pattern must admit every name");

}  // namespace

std::optional<CandlePattern> lookup_pattern(std::string_view name) {
    if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
    for (const auto& p : kPatterns)
        if (p.name.size() == name.size() && p.name == name) return p.pattern;
    return std::nullopt;
}

std::vector<double> run_pattern(const CandlePattern& pattern, Prices open, Prices high, Prices low,
                                Prices close, double penetration) {
    const PatternFunc& f = pattern.func;
    if (f.takes_penetration()) {
        if (f.with_penetration == nullptr) internal_error("candle pattern without a function");
        return f.with_penetration(open, high, low, close, penetration);
    }
    if (f.plain == nullptr) internal_error("candle pattern without a function");
    return f.plain(open, high, low, close);
}

std::span<const NamedPattern> all_patterns() { return kPatterns; }

}  // namespace sarnel::candles
