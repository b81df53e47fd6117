// The candle pattern registry: resolves a `style.<name>` sub-command to its pattern function, its
// form (plain, or taking a penetration factor with a default) and its lookback.
//
// Every average a pattern compares against is the sum of its bar sizes over the bars of its period,
// formed afresh at each bar (from 0, oldest bar first) rather than carried as a running total from
// the first bar. A pattern's value at a bar is therefore a function of that bar and the few before it
// (its lookback, plus the three-bar confirmation window of hikkake and hikkakemod): computing it over
// any later start, or continuing a cached column from the last bars, reproduces the whole-series pass
// bit for bit. Differences from TA-Lib's CDL functions, which keep running totals:
// - after a bar with a NaN (or an infinite size), TA-Lib's totals stay NaN and its patterns give 0
//   for the rest of the series; here a pattern answers again once that bar has left every period it
//   averages. A bar whose own prices are NaN still fails the tests that read them (0).
// - on data without such bars the averages can differ from TA-Lib's in the last bits of rounding
//   (a running total drifts), which matters only for a value exactly on a bound.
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
