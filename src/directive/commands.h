// The directive command vocabulary: the 140 command names (in the fixed order that the Python
// module publishes as `_directive_commands`), the sub-command aliases, and for every accepted pair
// of command and sub-command its parameters, default input series and lookback arm. The tables
// themselves live in commands.cpp, together.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "directive/types.h"

namespace sarnel::bind {

inline constexpr std::array<std::string_view, 140> COMMAND_NAMES = {
    "ma", "ema", "smma", "apo", "ppo", "macdext", "macdfix", "wma",
    "dema", "tema", "trima", "t3", "kama", "mavp", "sar", "sarext",
    "accbands", "macd", "boll", "bbw", "rsv", "kdj", "rsi", "bbi",
    "psy", "pvt", "nvi", "pvi", "dpo", "cmf", "chop", "kst",
    "emv", "mass_index", "efi", "tsi", "crsi", "bias", "dma", "vortex",
    "brar", "vr", "coppock", "relative_vigor", "dkx", "wvad", "cdp", "mike",
    "keltner", "stoch_momentum", "ttm_squeeze", "pivot_points", "ichimoku", "wad", "asi", "supertrend",
    "tr", "atr", "llv", "hhv", "donchian", "hv", "increase", "style",
    "repeat", "change", "mom", "roc", "rocp", "rocr", "rocr100", "willr",
    "cmo", "cci", "trix", "imi", "mfi", "ultosc", "stoch", "stochf",
    "stochrsi", "plus_dm", "minus_dm", "plus_di", "minus_di", "dx", "adx", "adxr",
    "aroon", "aroonosc", "sum", "maxindex", "minindex", "minmax", "minmaxindex", "natr",
    "bop", "midpoint", "midprice", "linearreg", "linearreg_slope", "linearreg_intercept", "linearreg_angle", "tsf",
    "var", "stddev", "correl", "beta", "median", "quantile", "rank", "skew",
    "kurt", "sem", "vwma", "alma", "hma", "swma", "cog", "dev",
    "rci", "iii", "kcw", "mode", "pivothigh", "pivotlow", "obv", "ad",
    "adosc", "avgprice", "medprice", "typprice", "wclprice", "ht_dcperiod", "ht_dcphase", "ht_phasor",
    "ht_sine", "ht_trendline", "ht_trendmode", "mama",
};

// True when `name` is one of COMMAND_NAMES (exact byte comparison).
constexpr bool is_command_name(std::string_view name) {
    for (std::string_view n : COMMAND_NAMES)
        if (n == name) return true;
    return false;
}

// How a written argument is read and bounded.
struct ArgRule {
    enum Kind : std::uint8_t {
        UsizeAtLeast,  // ulo
        UsizeIn,       // ulo..uhi
        I64OneOf,      // one_of
        I64AtLeast,    // imin
        Finite,
        FiniteAtLeast,  // flo
        FiniteAbove,    // flo
        NumberIn,       // flo..fhi
        AnyText,
    };
    Kind kind = AnyText;
    std::uint64_t ulo = 0, uhi = 0;
    std::int64_t imin = 0;
    double flo = 0.0, fhi = 0.0;
    std::span<const std::int64_t> one_of{};
};

// The value an absent argument takes; None marks a required parameter.
struct ParamDefault {
    enum Kind : std::uint8_t { None, Usize, F64, I64, Str };
    Kind kind = None;
    std::uint64_t u = 0;
    double f = 0.0;
    std::int64_t i = 0;
    std::string_view s{};

    bool present() const { return kind != None; }
    ArgValue to_value() const;  // only for a present default
};

struct ParamSpec {
    ParamDefault default_value;
    ArgRule rule;
};

// A small list with its capacity inline, so the table rows are constexpr data.
template <class T, std::size_t N>
struct FixedList {
    std::array<T, N> items{};
    std::uint8_t count = 0;

    constexpr FixedList() = default;
    constexpr FixedList(std::initializer_list<T> list) {
        for (const T& x : list) items[count++] = x;  // a list longer than N does not compile
    }
    constexpr std::span<const T> span() const { return {items.data(), count}; }
};

using LookbackArm = std::uint64_t (*)(std::span<const ArgValue> args);

// One row of the command table: a command with the sub-commands it covers.
struct SpecRow {
    std::string_view name;
    bool without_sub;                      // the row used when no sub-command is given
    FixedList<std::string_view, 6> subs;   // canonical sub-commands the row also covers
    FixedList<ParamSpec, 8> params;        // in argument order
    FixedList<std::string_view, 5> series; // default input series, in input-slot order
    LookbackArm lookback;                  // the command's own lookback, without its operands
};

// The signature of one accepted pair of command and sub-command (parameters, default series,
// lookback): a read-only view of the command table, except for candle patterns, whose one optional
// parameter comes from the pattern registry.
class CommandSpec {
public:
    static CommandSpec of_row(const SpecRow& row) { return CommandSpec(&row, {}, 0, 0); }
    static CommandSpec of_pattern(std::optional<ParamSpec> penetration, std::uint64_t lookback) {
        return CommandSpec(nullptr, penetration.value_or(ParamSpec{}), penetration ? 1 : 0, lookback);
    }

    std::span<const ParamSpec> parameters() const;
    std::span<const std::string_view> default_series() const;
    // The input slots the command reads: its default series and the slots that must be written.
    std::size_t input_slots() const;
    std::uint64_t lookback(std::span<const ArgValue> args) const;

private:
    CommandSpec(const SpecRow* row, ParamSpec pattern_param, std::uint8_t pattern_params,
                std::uint64_t pattern_lookback)
        : row_(row),
          pattern_param_(pattern_param),
          pattern_params_(pattern_params),
          pattern_lookback_(pattern_lookback) {}

    const SpecRow* row_;  // null for a candle pattern of `style`
    ParamSpec pattern_param_;
    std::uint8_t pattern_params_;
    std::uint64_t pattern_lookback_;
};

// The signature of a canonical command name and resolved sub-command, or none (unknown name,
// a sub-command required but missing, or a sub-command the command does not accept).
std::optional<CommandSpec> command_spec(std::string_view name, std::optional<std::string_view> sub);

// None when no sub-command was given or it names the primary output; else the canonical spelling
// of an alias, or the text unchanged.
std::optional<std::string_view> resolve_sub_command(std::string_view name, std::optional<std::string_view> sub);

// A written sub-command and what it resolves to; `primary` means no sub-command (the main output).
struct AliasRow {
    FixedList<std::string_view, 4> commands;
    std::string_view written;
    std::string_view result;
    bool primary = false;
};

// The whole table, for listings and tests.
std::span<const SpecRow> spec_rows();
// The sub-command aliases, for listings and tests.
std::span<const AliasRow> alias_rows();

}  // namespace sarnel::bind
