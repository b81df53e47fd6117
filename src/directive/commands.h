// The directive command vocabulary: the 140 command names, in the fixed order that the Python
// module publishes as `_directive_commands`. Binding consults it to tell a known command with a
// missing or wrong sub-command from an unknown name.
#pragma once

#include <array>
#include <string_view>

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

}  // namespace sarnel::bind
