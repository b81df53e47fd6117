// The candle pattern registry: resolves a `style.<name>` sub-command to its pattern function, its
// form (plain, or taking a penetration factor with a default) and its lookback.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sarnel::candles {

using Prices = std::span<const double>;

// A pattern of the four price series; the result is as long as close.
using PlainFn = std::vector<double> (*)(Prices open, Prices high, Prices low, Prices close);
// A pattern of the four price series and a penetration factor.
using PenetrationFn = std::vector<double> (*)(Prices open, Prices high, Prices low, Prices close,
                                              double penetration);

struct PatternFunc {
    enum class Form : unsigned char { Plain, WithPenetration };

    Form form;
    PlainFn plain;                  // set when form is Plain
    PenetrationFn with_penetration; // set when form is WithPenetration
    double default_penetration;     // meaningful only when form is WithPenetration

    constexpr bool takes_penetration() const { return form == Form::WithPenetration; }
};

struct CandlePattern {
    PatternFunc func;
    std::size_t lookback;  // leading bars without a value (NaN)
};

// The pattern named exactly `name` (byte for byte, case-sensitive), or none.
std::optional<CandlePattern> lookup_pattern(std::string_view name);

// Runs a pattern over whole columns; `penetration` is used only by a WithPenetration pattern.
std::vector<double> run_pattern(const CandlePattern& pattern, Prices open, Prices high, Prices low,
                                Prices close, double penetration);

struct NamedPattern {
    std::string_view name;
    CandlePattern pattern;
};

// All patterns in registry order (for listings, tests and benchmarks).
std::span<const NamedPattern> all_patterns();

}  // namespace sarnel::candles
