// The tables of the directive vocabulary: sub-command aliases, and one command row (parameters,
// default series, lookback arm) for every accepted pair of command and sub-command.
#include "directive/commands.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "compute/indicators/candles/registry.h"
#include "core/error.h"
#include "directive/lookback.h"

namespace sarnel::bind {
namespace {

using lookback::dec;
using lookback::sat_add;
using lookback::sat_mul;
using lookback::sat_sub;
using Args = std::span<const ArgValue>;

// ---- Sub-command aliases ------------------------------------------------------------------------

constexpr AliasRow to_primary(FixedList<std::string_view, 4> commands, std::string_view written) {
    // The empty result is never handed out, because resolve_sub_command tests the primary flag
    // first and returns no sub-command. The command's row without a sub-command then answers, so
    // "boll" with "middle" selects the same row as plain "boll".
    return {commands, written, {}, true};
}

// A shared list lets one alias row serve several commands. Adding a command here gives it every
// spelling listed for the group, so each sub-command those rows resolve to needs a matching entry
// in kRows.
constexpr FixedList<std::string_view, 4> kMacds{"macd", "macdext", "macdfix"};
constexpr FixedList<std::string_view, 4> kBands{"boll", "accbands", "keltner", "donchian"};

// An alias is keyed by command and spelling together, since the same short form differs between
// commands: "m" is the middle line for the bands but "minus" for vortex, and "d" is "direction"
// for supertrend but "down" for aroon. The results must be spelled exactly as in the sub-command
// lists of kRows, which are compared character by character. The scan stops at the first match, so
// a second row for the same pair would have no effect.
constexpr AliasRow kAliases[] = {
    to_primary(kMacds, "dif"),
    {kMacds, "s", "signal"},
    {kMacds, "dea", "signal"},
    {kMacds, "signal", "signal"},
    {kMacds, "h", "histogram"},
    {kMacds, "macd", "histogram"},
    {kMacds, "histogram", "histogram"},
    to_primary(kBands, "m"),
    to_primary(kBands, "middle"),
    {kBands, "u", "upper"},
    {kBands, "upper", "upper"},
    {kBands, "l", "lower"},
    {kBands, "lower", "lower"},
    to_primary({"dma"}, "ddd"),
    {{"dma"}, "ama", "ama"},
    {{"vortex"}, "p", "plus"},
    {{"vortex"}, "plus", "plus"},
    {{"vortex"}, "m", "minus"},
    {{"vortex"}, "minus", "minus"},
    to_primary({"pivot_points"}, "p"),
    to_primary({"pivot_points"}, "pp"),
    {{"ichimoku"}, "tenkan", "tenkan"},
    {{"ichimoku"}, "conversion", "tenkan"},
    {{"ichimoku"}, "kijun", "kijun"},
    {{"ichimoku"}, "base", "kijun"},
    {{"ichimoku"}, "senkou_a", "senkou_a"},
    {{"ichimoku"}, "span_a", "senkou_a"},
    {{"ichimoku"}, "senkou_b", "senkou_b"},
    {{"ichimoku"}, "span_b", "senkou_b"},
    {{"ichimoku"}, "chikou", "chikou"},
    {{"ichimoku"}, "lagging", "chikou"},
    to_primary({"supertrend"}, "line"),
    {{"supertrend"}, "d", "direction"},
    {{"supertrend"}, "trend", "direction"},
    {{"supertrend"}, "direction", "direction"},
    {{"stoch"}, "k", "k"},
    {{"stoch"}, "slowk", "k"},
    {{"stoch"}, "d", "d"},
    {{"stoch"}, "slowd", "d"},
    {{"stochf", "stochrsi"}, "k", "k"},
    {{"stochf", "stochrsi"}, "fastk", "k"},
    {{"stochf", "stochrsi"}, "d", "d"},
    {{"stochf", "stochrsi"}, "fastd", "d"},
    {{"aroon"}, "u", "up"},
    {{"aroon"}, "up", "up"},
    {{"aroon"}, "d", "down"},
    {{"aroon"}, "down", "down"},
    to_primary({"ht_phasor"}, "i"),
    to_primary({"ht_phasor"}, "inphase"),
    {{"ht_phasor"}, "q", "quadrature"},
    {{"ht_phasor"}, "quad", "quadrature"},
    {{"ht_phasor"}, "quadrature", "quadrature"},
    to_primary({"ht_sine"}, "sine"),
    {{"ht_sine"}, "lead", "leadsine"},
    {{"ht_sine"}, "leadsine", "leadsine"},
    to_primary({"mama"}, "mama"),
    {{"mama"}, "fama", "fama"},
};

// ---- Parameter notation -------------------------------------------------------------------------

constexpr std::int64_t kMinusOneOrOne[] = {-1, 1};

// There is no upper bound here, so a period can be as large as the integer type allows. This is
// why the lookback arms below use the sat_ helpers where plain unsigned arithmetic would wrap
// round to a small count.
constexpr ArgRule at_least(std::uint64_t k) { return {.kind = ArgRule::UsizeAtLeast, .ulo = k}; }
constexpr ArgRule usize_in(std::uint64_t lo, std::uint64_t hi) {
    return {.kind = ArgRule::UsizeIn, .ulo = lo, .uhi = hi};
}
constexpr ArgRule signed_at_least(std::int64_t k) { return {.kind = ArgRule::I64AtLeast, .imin = k}; }
constexpr ArgRule finite() { return {.kind = ArgRule::Finite}; }
constexpr ArgRule finite_at_least(double x) { return {.kind = ArgRule::FiniteAtLeast, .flo = x}; }
constexpr ArgRule finite_above(double x) { return {.kind = ArgRule::FiniteAbove, .flo = x}; }
constexpr ArgRule number_in(double lo, double hi) { return {.kind = ArgRule::NumberIn, .flo = lo, .fhi = hi}; }
constexpr ArgRule minus_one_or_one() { return {.kind = ArgRule::I64OneOf, .one_of = kMinusOneOrOne}; }
constexpr ArgRule any_text() { return {.kind = ArgRule::AnyText}; }

// The default is left empty, which to_value treats as an internal error. A caller therefore has to
// obtain a written value for such a parameter and not ask for its default.
constexpr ParamSpec required(ArgRule rule) { return {{}, rule}; }
// The default and the rule are stored side by side and not checked against each other here, so
// keep them consistent by hand, as "change" does with default 2 and minimum 2.
constexpr ParamSpec usize(std::uint64_t d, ArgRule rule) { return {{.kind = ParamDefault::Usize, .u = d}, rule}; }
constexpr ParamSpec f64(double d, ArgRule rule) { return {{.kind = ParamDefault::F64, .f = d}, rule}; }
constexpr ParamSpec i64(std::int64_t d, ArgRule rule) { return {{.kind = ParamDefault::I64, .i = d}, rule}; }
constexpr ParamSpec str(std::string_view d, ArgRule rule) { return {{.kind = ParamDefault::Str, .s = d}, rule}; }

// A period with a default, at least 1.
constexpr ParamSpec per(std::uint64_t d) { return usize(d, at_least(1)); }
// Without a default the period must be written, unlike per(d), which applies the same minimum but
// can be omitted.
constexpr ParamSpec kPeriod = required(at_least(1));
constexpr ParamSpec kPeriod2 = required(at_least(2));
// The number selects the kind of moving average. The lookback arms pass it to ma_type_lookback
// with the period, because the rows an average needs depend on its type as well as its length.
constexpr ParamSpec kMaType = usize(0, usize_in(0, 8));
constexpr ParamSpec nonneg(double d) { return f64(d, finite_at_least(0.0)); }

constexpr std::string_view O = "open", H = "high", L = "low", C = "close", V = "volume";

// ---- Lookback arms ------------------------------------------------------------------------------

std::uint64_t a(Args args, std::size_t i) { return lookback::usize_arg(args, i); }
// Both n and t are positions in the argument list, not values: n is where the period stands and t
// where the average type stands. Reordering the parameters of a row therefore means changing the
// positions in its arm too.
std::uint64_t ma(Args args, std::size_t n, std::size_t t) { return lookback::ma_type_lookback(a(args, n), a(args, t)); }

// For commands whose lookback depends on no argument. Making the number a template parameter gives
// each constant its own plain function, which can stand in the table like any other arm.
template <std::uint64_t K>
std::uint64_t constant(Args) { return K; }
// A lookback is the number of rows before the first value. Comparing a row with the one n rows
// back needs n earlier rows, so "mom" with 10 gives 10.
std::uint64_t a0(Args x) { return a(x, 0); }
// A window of n rows includes the current one, so only n - 1 earlier rows are needed: "sum" with
// 10 gives 9.
std::uint64_t a0m1(Args x) { return dec(a(x, 0)); }
std::uint64_t a1m1(Args x) { return dec(a(x, 1)); }
// Two stages in a row, where the second starts on the first value of the one before. For "tsi"
// with 25 and 13 this is 25 + 13 - 1 = 37.
std::uint64_t a0_a1_m1(Args x) { return dec(sat_add(a(x, 0), a(x, 1))); }
std::uint64_t lb_ma(Args x) { return ma(x, 0, 1); }
// An average of an average: each pass costs n - 1 rows, so a period of 10 gives 2 * 9 = 18. The
// next two arms follow the same pattern with three and six passes, giving 27 and 54.
std::uint64_t lb_dema(Args x) { return sat_mul(2, a0m1(x)); }
std::uint64_t lb_tema(Args x) { return sat_mul(3, a0m1(x)); }
std::uint64_t lb_t3(Args x) { return sat_mul(6, a0m1(x)); }
// The first value needs both averages, so the longer of the two counts, whichever argument holds it.
std::uint64_t lb_apo(Args x) { return std::max(ma(x, 0, 2), ma(x, 1, 2)); }
// Each period here has its own average type right behind it, at positions 0 and 1 and at 2 and 3,
// whereas lb_apo shares the single type at position 2 between both periods.
std::uint64_t lb_macdext(Args x) { return std::max(ma(x, 0, 1), ma(x, 2, 3)); }
// The signal averages the difference line, so its own lookback, from positions 4 and 5, comes on
// top of the line's. The histogram uses this arm as well, since it also needs the signal.
std::uint64_t lb_macdext_signal(Args x) { return sat_add(lb_macdext(x), ma(x, 4, 5)); }
// The 25 is the lookback of the plain "macdfix" row and has to change together with it. With the
// default signal period of 9 the result is 25 + 8 = 33.
std::uint64_t lb_macdfix_signal(Args x) { return sat_add(25, a0m1(x)); }
// With the defaults 12 and 26 this is max(11, 25) = 25. The maximum keeps the count right when the
// longer period is written first.
std::uint64_t lb_macd(Args x) { return std::max(a0m1(x), a1m1(x)); }
std::uint64_t lb_macd_signal(Args x) { return sat_add(lb_macd(x), dec(a(x, 2))); }
// Only the second period and the type at position 2 enter the count; the first period has no
// influence on it.
std::uint64_t lb_mavp(Args x) { return ma(x, 1, 2); }
// Reads position 0 only, so the default of 9 gives 27. That lets both "kdj" rows share the arm
// although position 2 holds a period in one and a floating-point number in the other.
std::uint64_t lb_kdj(Args x) { return sat_mul(3, a(x, 0)); }
// All four averages must exist before they can be combined, so the longest one decides: the
// defaults 3, 6, 12 and 24 give 23.
std::uint64_t lb_bbi(Args x) { return dec(std::max({a(x, 0), a(x, 1), a(x, 2), a(x, 3)})); }
std::uint64_t lb_ultosc(Args x) { return std::max({a(x, 0), a(x, 1), a(x, 2)}); }
// With the default of 25 this gives 40; the 15 is a fixed share that does not grow with the
// period.
std::uint64_t lb_mass_index(Args x) { return sat_add(a(x, 0), 15); }
// The RSI of the price, the RSI of the streak and the percent rank of the change each need their own rows.
std::uint64_t lb_crsi(Args x) { return std::max({a(x, 0), a(x, 1), sat_add(a(x, 2), 1)}); }
std::uint64_t lb_dma(Args x) { return dec(std::max(a(x, 0), a(x, 1))); }
// Averages the line from lb_dma over a third period: the defaults 10, 50 and 10 give 49 + 9 = 58.
std::uint64_t lb_dma_ama(Args x) { return sat_add(lb_dma(x), dec(a(x, 2))); }
std::uint64_t lb_relative_vigor(Args x) { return sat_add(a(x, 0), 2); }
// Three rows more than the main line at any period: the default of 10 gives 15 against 12.
std::uint64_t lb_relative_vigor_signal(Args x) { return sat_add(a(x, 0), 5); }
// The same as the 19 rows of plain "dkx" plus n - 1 for the average over it: a period of 10 gives
// 19 + 9 = 28. If the constant in that row changes, the 18 must follow.
std::uint64_t lb_dkx_ma(Args x) { return sat_add(a(x, 0), 18); }
// The middle average is ready after n - 1 rows, but the range average that sets the width takes
// its full period. The defaults 20 and 10 give max(19, 10) = 19, while 20 and 30 give 30.
std::uint64_t lb_keltner_band(Args x) { return std::max(a0m1(x), a(x, 1)); }
// The band width divides by the true-range average, whose first value comes a full period in.
std::uint64_t lb_kcw(Args x) { return std::max(a0m1(x), a(x, 1)); }
// A window over the first period followed by two smoothing passes over the second: 10 and 3 give 9
// + 2 * 2 = 13. The signal adds its own pass and reaches 15 with the default of 3.
std::uint64_t lb_smi(Args x) { return sat_add(a0m1(x), sat_mul(2, a1m1(x))); }
std::uint64_t lb_smi_signal(Args x) { return sat_add(lb_smi(x), dec(a(x, 2))); }
// Two windows of the same length in sequence, so the default of 20 gives 38. The "on" sub-command
// does not use this arm and needs only 20.
std::uint64_t lb_ttm_squeeze(Args x) { return sat_mul(2, a0m1(x)); }
// The span needs the longer of the first two windows and is then moved forward by the second
// period, which adds to the count. With 9 and 26 this is 25 + 26 = 51.
std::uint64_t lb_senkou_a(Args x) { return sat_add(dec(std::max(a(x, 0), a(x, 1))), a(x, 1)); }
// Built from the third window but moved by the same second period: 52 and 26 give 51 + 26 = 77.
std::uint64_t lb_senkou_b(Args x) { return sat_add(dec(a(x, 2)), a(x, 1)); }
// Three chained averages of n - 1 rows each, plus one row for the change between neighbouring
// values: a period of 10 gives 3 * 9 + 1 = 28.
std::uint64_t lb_trix(Args x) { return sat_add(sat_mul(3, a0m1(x)), 1); }
// The raw value needs a full high-low window, and the smoothing described by positions 1 and 2
// follows it. lb_stoch_d adds a second smoothing from positions 3 and 4.
std::uint64_t lb_stoch_k(Args x) { return sat_add(a0m1(x), ma(x, 1, 2)); }
std::uint64_t lb_stoch_d(Args x) { return sat_add(lb_stoch_k(x), ma(x, 3, 4)); }
// The formula equals lb_stoch_k because the first three parameters are laid out alike, but here
// the smoothed result is the "d" line; the "k" line of "stochf" is unsmoothed and uses a0m1.
std::uint64_t lb_stochf_d(Args x) { return sat_add(a0m1(x), ma(x, 1, 2)); }
std::uint64_t lb_stochrsi_d(Args x) { return sat_add(a0_a1_m1(x), ma(x, 2, 3)); }
// This is 2n - 1, so a period of 14 gives 27: n rows until the first directional index, then n - 1
// more to average it.
std::uint64_t lb_adx(Args x) { return dec(sat_mul(2, a(x, 0))); }
// This is 3n - 2, which equals the lb_adx count plus another n - 1 rows: a period of 14 gives 27 +
// 13 = 40.
std::uint64_t lb_adxr(Args x) { return sat_sub(sat_mul(3, a(x, 0)), 2); }
// A pivot is known only once the rows on both sides of it have been seen, so the two spans add up:
// 5 and 3 give 8.
std::uint64_t lb_pivot(Args x) { return sat_add(a(x, 0), a(x, 1)); }
std::uint64_t lb_adosc(Args x) { return dec(std::max(a(x, 0), a(x, 1))); }
// The weighted average of the sum of both changes: the longer change counts.
std::uint64_t lb_coppock(Args x) { return sat_add(dec(a(x, 0)), std::max(a(x, 1), a(x, 2))); }
// The price lags the average by n / 2 + 1 rows, which for short periods reaches past the average's start.
std::uint64_t lb_dpo(Args x) { return std::max(a0m1(x), sat_add(a(x, 0) / 2, 1)); }
std::uint64_t lb_hma(Args x) {
    const std::uint64_t n = a(x, 0);
    // sqrt of a double is exact enough here: the rounded root of any u64 fits comfortably.
    const double root = std::round(std::sqrt(static_cast<double>(n)));
    // Only n = 0 rounds to a root below 1. The floor of 1 keeps the smoothing length a valid
    // period in that case too.
    const std::uint64_t r = root < 1.0 ? 1 : static_cast<std::uint64_t>(root);
    return sat_add(dec(n), dec(r));
}

constexpr auto zero = constant<0>;
constexpr auto one = constant<1>;

// ---- The command table --------------------------------------------------------------------------

constexpr SpecRow row(std::string_view name, FixedList<ParamSpec, 8> params, FixedList<std::string_view, 5> series,
                      LookbackArm lb) {
    // Accepts the bare command only: the list of sub-commands stays empty, so row_accepts refuses
    // any sub-command for this row.
    return {name, true, {}, params, series, lb};
}
// A row for the listed sub-commands; `with_none` also makes it the row without a sub-command.
constexpr SpecRow subs(std::string_view name, bool with_none, FixedList<std::string_view, 6> subs,
                       FixedList<ParamSpec, 8> params, FixedList<std::string_view, 5> series, LookbackArm lb) {
    return {name, with_none, subs, params, series, lb};
}

// Rows of one command must stay next to each other, and the first one that accepts the sub-command
// wins. Parameters are positional and each arm reads them by index, so a parameter inserted in a
// row shifts what its arm sees. A command that has only subs() rows with false, such as "kdj" or
// "vortex", has no bare form, and command_spec finds nothing for it without a sub-command.
constexpr SpecRow kRows[] = {
    row("ma", {kPeriod, kMaType}, {C}, lb_ma),
    row("ema", {kPeriod}, {C}, a0m1),
    row("smma", {kPeriod}, {C}, a0m1),
    row("apo", {per(12), per(26), kMaType}, {C}, lb_apo),
    row("ppo", {per(12), per(26), kMaType}, {C}, lb_apo),
    row("macdext", {per(12), kMaType, per(26), kMaType}, {C}, lb_macdext),
    subs("macdext", false, {"histogram", "signal"}, {per(12), kMaType, per(26), kMaType, per(9), kMaType}, {C},
         lb_macdext_signal),
    row("macdfix", {}, {C}, constant<25>),
    subs("macdfix", false, {"histogram", "signal"}, {per(9)}, {C}, lb_macdfix_signal),
    row("wma", {kPeriod}, {C}, a0m1),
    row("dema", {kPeriod}, {C}, lb_dema),
    row("tema", {kPeriod}, {C}, lb_tema),
    row("trima", {kPeriod}, {C}, a0m1),
    row("t3", {kPeriod, f64(0.7, number_in(0.0, 1.0))}, {C}, lb_t3),
    row("kama", {kPeriod}, {C}, a0),
    row("mavp", {required(usize_in(1, 100000)), required(usize_in(1, 100000)), kMaType}, {C}, lb_mavp),
    row("sar", {nonneg(0.02), nonneg(0.2)}, {H, L}, one),
    row("sarext",
        {f64(0.0, finite()), nonneg(0.0), nonneg(0.02), nonneg(0.02), nonneg(0.2),
         nonneg(0.02), nonneg(0.02), nonneg(0.2)},
        {H, L}, one),
    row("accbands", {per(20)}, {C}, a0m1),
    subs("accbands", false, {"lower", "upper"}, {per(20)}, {H, L}, a0m1),
    row("macd", {per(12), per(26)}, {C}, lb_macd),
    subs("macd", false, {"histogram", "signal"}, {per(12), per(26), per(9)}, {C}, lb_macd_signal),
    row("boll", {per(20)}, {C}, a0m1),
    subs("boll", false, {"lower", "upper"}, {per(20), f64(2.0, finite())}, {C}, a0m1),
    row("bbw", {per(20)}, {C}, a0m1),
    row("rsv", {kPeriod}, {H, L, C}, a0m1),
    subs("kdj", false, {"d", "j"}, {per(9), per(3), per(3), f64(50.0, number_in(0.0, 100.0))}, {H, L, C}, lb_kdj),
    subs("kdj", false, {"k"}, {per(9), per(3), f64(50.0, number_in(0.0, 100.0))}, {H, L, C}, lb_kdj),
    row("rsi", {kPeriod}, {C}, a0),
    row("bbi", {per(3), per(6), per(12), per(24)}, {C}, lb_bbi),
    row("psy", {per(12)}, {C}, a0m1),  // its first value counts the first bar as not rising (see margin)
    row("pvt", {}, {C, V}, zero),
    row("nvi", {}, {C, V}, zero),
    row("pvi", {}, {C, V}, zero),
    row("dpo", {kPeriod}, {C}, lb_dpo),
    row("cmf", {per(20)}, {H, L, C, V}, a0m1),
    row("chop", {kPeriod}, {H, L, C}, a0),
    row("kst", {}, {C}, constant<44>),
    row("emv", {kPeriod}, {H, L, V}, a0),
    row("mass_index", {per(25)}, {H, L}, lb_mass_index),
    row("efi", {per(13)}, {C, V}, a0),
    row("tsi", {per(25), per(13)}, {C}, a0_a1_m1),
    row("crsi", {per(3), per(2), per(100)}, {C}, lb_crsi),
    row("bias", {per(6)}, {C}, a0m1),
    row("dma", {per(10), per(50)}, {C}, lb_dma),
    subs("dma", false, {"ama"}, {per(10), per(50), per(10)}, {C}, lb_dma_ama),
    subs("vortex", false, {"minus", "plus"}, {per(14)}, {H, L, C}, a0),
    subs("brar", false, {"ar"}, {per(26)}, {O, H, L}, a0m1),
    subs("brar", false, {"br"}, {per(26)}, {H, L, C}, a0),
    row("vr", {per(26)}, {C, V}, a0),
    row("coppock", {per(10), per(14), per(11)}, {C}, lb_coppock),
    row("relative_vigor", {per(10)}, {O, H, L, C}, lb_relative_vigor),
    subs("relative_vigor", false, {"signal"}, {per(10)}, {O, H, L, C}, lb_relative_vigor_signal),
    row("dkx", {}, {O, H, L, C}, constant<19>),
    subs("dkx", false, {"ma"}, {per(10)}, {O, H, L, C}, lb_dkx_ma),
    row("wvad", {per(24)}, {O, H, L, C, V}, a0m1),
    subs("cdp", true, {"ah", "al", "nh", "nl"}, {}, {H, L, C}, one),
    subs("mike", false, {"midr", "mids", "strongr", "strongs", "weakr", "weaks"}, {kPeriod}, {H, L, C}, a0m1),
    row("keltner", {per(20)}, {C}, a0m1),
    subs("keltner", false, {"lower", "upper"}, {per(20), per(10), f64(2.0, finite())}, {H, L, C}, lb_keltner_band),
    row("stoch_momentum", {per(10), per(3), per(3)}, {H, L, C}, lb_smi),
    subs("stoch_momentum", false, {"signal"}, {per(10), per(3), per(3)}, {H, L, C}, lb_smi_signal),
    row("ttm_squeeze", {per(20), f64(2.0, finite()), f64(1.5, finite())}, {H, L, C}, lb_ttm_squeeze),
    subs("ttm_squeeze", false, {"on"}, {per(20), f64(2.0, finite()), f64(1.5, finite())}, {H, L, C}, a0),
    subs("pivot_points", true, {"r1", "r2", "r3", "s1", "s2", "s3"}, {}, {H, L, C}, one),
    subs("ichimoku", false, {"tenkan"}, {per(9), per(26), per(52)}, {H, L, C}, a0m1),
    subs("ichimoku", false, {"kijun"}, {per(9), per(26), per(52)}, {H, L, C}, a1m1),
    subs("ichimoku", false, {"senkou_a"}, {per(9), per(26), per(52)}, {H, L, C}, lb_senkou_a),
    subs("ichimoku", false, {"senkou_b"}, {per(9), per(26), per(52)}, {H, L, C}, lb_senkou_b),
    subs("ichimoku", false, {"chikou"}, {per(9), per(26), per(52)}, {H, L, C}, zero),
    row("wad", {}, {H, L, C}, zero),
    row("asi", {f64(3.0, finite_above(0.0))}, {O, H, L, C}, zero),
    subs("supertrend", true, {"direction"}, {per(10), f64(3.0, finite())}, {H, L, C}, a0),
    row("tr", {}, {H, L, C}, one),
    row("atr", {kPeriod}, {H, L, C}, a0),
    row("llv", {kPeriod}, {L}, a0m1),
    row("hhv", {kPeriod}, {H}, a0m1),
    row("donchian", {kPeriod}, {H, L}, a0m1),
    subs("donchian", false, {"lower"}, {kPeriod}, {L}, a0m1),
    subs("donchian", false, {"upper"}, {kPeriod}, {H}, a0m1),
    row("hv", {required(at_least(2)), str("1d", any_text()), i64(252, signed_at_least(1))}, {C}, a0),
    row("increase", {per(1), i64(1, minus_one_or_one())}, {C}, a0),  // n moves span n + 1 rows
    // `style` with a candle pattern name is answered from the pattern registry (command_spec).
    subs("style", false, {"bullish", "bearish"}, {}, {O, C}, zero),
    row("repeat", {per(1)}, {}, a0m1),
    row("change", {usize(2, at_least(2))}, {C}, a0m1),
    row("mom", {kPeriod}, {C}, a0),
    row("roc", {kPeriod}, {C}, a0),
    row("rocp", {kPeriod}, {C}, a0),
    row("rocr", {kPeriod}, {C}, a0),
    row("rocr100", {kPeriod}, {C}, a0),
    row("willr", {kPeriod}, {H, L, C}, a0m1),
    row("cmo", {kPeriod}, {C}, a0),
    row("cci", {kPeriod2}, {H, L, C}, a0m1),
    row("trix", {kPeriod}, {C}, lb_trix),
    row("imi", {kPeriod}, {O, C}, a0m1),
    row("mfi", {kPeriod}, {H, L, C, V}, a0),
    row("ultosc", {per(7), per(14), per(28)}, {H, L, C}, lb_ultosc),
    subs("stoch", false, {"k"}, {per(5), per(3), kMaType, per(3), kMaType}, {H, L, C}, lb_stoch_k),
    subs("stoch", false, {"d"}, {per(5), per(3), kMaType, per(3), kMaType}, {H, L, C}, lb_stoch_d),
    subs("stochf", false, {"k"}, {per(5), per(3), kMaType}, {H, L, C}, a0m1),
    subs("stochf", false, {"d"}, {per(5), per(3), kMaType}, {H, L, C}, lb_stochf_d),
    subs("stochrsi", false, {"k"}, {per(14), per(5), per(3), kMaType}, {C}, a0_a1_m1),
    subs("stochrsi", false, {"d"}, {per(14), per(5), per(3), kMaType}, {C}, lb_stochrsi_d),
    row("plus_dm", {kPeriod}, {H, L}, a0m1),
    row("minus_dm", {kPeriod}, {H, L}, a0m1),
    row("plus_di", {kPeriod}, {H, L, C}, a0),
    row("minus_di", {kPeriod}, {H, L, C}, a0),
    row("dx", {kPeriod}, {H, L, C}, a0),
    row("adx", {kPeriod}, {H, L, C}, lb_adx),
    row("adxr", {kPeriod}, {H, L, C}, lb_adxr),
    subs("aroon", false, {"down", "up"}, {kPeriod2}, {H, L}, a0),
    row("aroonosc", {kPeriod2}, {H, L}, a0),
    row("sum", {kPeriod}, {C}, a0m1),
    row("maxindex", {kPeriod}, {C}, a0m1),
    row("minindex", {kPeriod}, {C}, a0m1),
    subs("minmax", false, {"max", "min"}, {kPeriod}, {C}, a0m1),
    subs("minmaxindex", false, {"max", "min"}, {kPeriod}, {C}, a0m1),
    row("natr", {kPeriod}, {H, L, C}, a0),
    row("bop", {}, {O, H, L, C}, zero),
    row("midpoint", {kPeriod}, {C}, a0m1),
    row("midprice", {kPeriod}, {H, L}, a0m1),
    row("linearreg", {kPeriod2}, {C}, a0m1),
    row("linearreg_slope", {kPeriod2}, {C}, a0m1),
    row("linearreg_intercept", {kPeriod2}, {C}, a0m1),
    row("linearreg_angle", {kPeriod2}, {C}, a0m1),
    row("tsf", {kPeriod2}, {C}, a0m1),
    row("var", {kPeriod2}, {C}, a0m1),
    row("stddev", {kPeriod2, f64(1.0, finite())}, {C}, a0m1),
    row("correl", {kPeriod2}, {C}, a0m1),
    row("beta", {kPeriod2}, {C}, a0),
    row("median", {kPeriod2}, {C}, a0m1),
    row("quantile", {kPeriod2, f64(0.5, number_in(0.0, 1.0))}, {C}, a0m1),
    row("rank", {kPeriod2}, {C}, a0m1),
    row("skew", {required(at_least(3))}, {C}, a0m1),
    row("kurt", {required(at_least(4))}, {C}, a0m1),
    row("sem", {kPeriod2}, {C}, a0m1),
    row("vwma", {kPeriod}, {C, V}, a0m1),
    row("alma", {kPeriod, f64(0.85, number_in(0.0, 1.0)), f64(6.0, finite_above(0.0))}, {C}, a0m1),
    row("hma", {kPeriod}, {C}, lb_hma),
    row("swma", {}, {C}, constant<3>),
    row("cog", {kPeriod2}, {C}, a0m1),
    row("dev", {kPeriod2}, {C}, a0m1),
    row("rci", {kPeriod2}, {C}, a0m1),
    row("iii", {}, {H, L, C, V}, zero),
    row("kcw", {per(20), per(10), f64(2.0, finite())}, {H, L, C}, lb_kcw),
    row("mode", {kPeriod2}, {C}, a0m1),
    row("pivothigh", {kPeriod, kPeriod}, {H}, lb_pivot),
    row("pivotlow", {kPeriod, kPeriod}, {L}, lb_pivot),
    row("obv", {}, {C, V}, zero),
    row("ad", {}, {H, L, C, V}, zero),
    row("adosc", {per(3), per(10)}, {H, L, C, V}, lb_adosc),
    row("avgprice", {}, {O, H, L, C}, zero),
    row("medprice", {}, {H, L}, zero),
    row("typprice", {}, {H, L, C}, zero),
    row("wclprice", {}, {H, L, C}, zero),
    row("ht_dcperiod", {}, {C}, constant<32>),
    row("ht_dcphase", {}, {C}, constant<63>),
    subs("ht_phasor", true, {"quadrature"}, {}, {C}, constant<32>),
    subs("ht_sine", true, {"leadsine"}, {}, {C}, constant<63>),
    row("ht_trendline", {}, {C}, constant<63>),
    row("ht_trendmode", {}, {C}, constant<63>),
    subs("mama", true, {"fama"}, {f64(0.5, number_in(0.01, 0.99)), f64(0.05, number_in(0.01, 0.99))}, {C},
         constant<32>),
};

// The default series of every candle pattern, which has no table row of its own to name them.
constexpr std::string_view kOhlc[] = {O, H, L, C};

// Commands with input slots past their default series, which have no default and must be written.
struct WrittenSlots {
    std::string_view name;
    // The total number of slots, not the number beyond the defaults: "correl" has one default
    // series and 2 here, so one more must be written, while "repeat" has no default and needs its
    // single input.
    std::size_t slots;
};
constexpr WrittenSlots kWrittenSlots[] = {{"mavp", 2}, {"correl", 2}, {"beta", 2}, {"repeat", 1}};

// The rows of one command are adjacent in the table; the index maps a name to that run.
using RowRun = std::span<const SpecRow>;

// The index is built on the first call and shared afterwards. Its keys and spans point into kRows,
// which lives as long as the program, so nothing is copied and the returned spans stay valid.
const std::unordered_map<std::string_view, RowRun>& rows_by_name() {
    static const auto index = [] {
        std::unordered_map<std::string_view, RowRun> out;
        const std::span<const SpecRow> all(kRows);
        // There is no increment in the loop header because i jumps to the end of each run. For the
        // two "boll" rows j stops two past i, and the stored span has length 2.
        for (std::size_t i = 0; i < all.size();) {
            std::size_t j = i;
            while (j < all.size() && all[j].name == all[i].name) ++j;
            // emplace refuses a name that is already present, which happens when a command's rows
            // are split by another command. Without this check the later rows would be dropped
            // silently and their sub-commands would seem unknown.
            if (!out.emplace(all[i].name, all.subspan(i, j - i)).second)
                internal_error("internal error: the rows of command " + std::string(all[i].name) + " are not adjacent");
            i = j;
        }
        return out;
    }();
    return index;
}

// The comparison is exact and knows no aliases: for "boll" it accepts "upper" but not "u". Short
// forms have to go through resolve_sub_command first.
bool row_accepts(const SpecRow& r, std::optional<std::string_view> sub) {
    if (!sub) return r.without_sub;
    const auto listed = r.subs.span();
    return std::find(listed.begin(), listed.end(), *sub) != listed.end();
}

std::optional<CommandSpec> candle_pattern_spec(std::string_view pattern) {
    const auto found = candles::lookup_pattern(pattern);
    if (!found) return std::nullopt;
    // Stays empty for patterns whose function takes no penetration, so that their spec offers no
    // parameter. Otherwise the registry supplies the default, and the rule refuses negative
    // values.
    std::optional<ParamSpec> penetration;
    if (found->func.takes_penetration())
        penetration = f64(found->func.default_penetration, finite_at_least(0.0));
    // The lookback comes from the registry as a finished number, so for a pattern
    // CommandSpec::lookback returns it without looking at the arguments.
    return CommandSpec::of_pattern(penetration, found->lookback);
}

}  // namespace

// The kind decides which field holds the default; the others carry no meaning for it.
ArgValue ParamDefault::to_value() const {
    switch (kind) {
        case Usize: return {u};
        case F64: return {f};
        case I64: return {i};
        // The view is copied into a string, so the value owns its text and does not depend on the
        // table.
        case Str: return {std::string(s)};
        case None: break;
    }
    internal_error("internal error: entered unreachable code: a required parameter has no default");
}

std::span<const ParamSpec> CommandSpec::parameters() const {
    if (row_) return row_->params.span();
    // This span points into the CommandSpec itself, unlike the one for a table row, which points
    // into static data. Keep the object alive while the span is in use, and do not take it from a
    // temporary.
    return {&pattern_param_, pattern_params_};
}

std::span<const std::string_view> CommandSpec::default_series() const {
    if (row_) return row_->series.span();
    return kOhlc;
}

// Starts from the default series and raises the count for commands listed in kWrittenSlots: "mavp"
// goes from 1 to 2, while "ad" stays at 4. Taking the maximum means an entry can never lower the
// count.
std::size_t CommandSpec::input_slots() const {
    std::size_t slots = default_series().size();
    if (!row_) return slots;
    for (const WrittenSlots& w : kWrittenSlots)
        if (w.name == row_->name) slots = std::max(slots, w.slots);
    return slots;
}

// The arms pick arguments by position, so args must follow the order of parameters(), with
// defaults filled in for those left out.
std::uint64_t CommandSpec::lookback(std::span<const ArgValue> args) const {
    if (row_) return row_->lookback(args);
    return pattern_lookback_;
}

// Expects the sub-command in its resolved form. An empty result covers both an unknown command and
// a known command that does not accept the sub-command, so the caller cannot tell the two apart
// from it.
std::optional<CommandSpec> command_spec(std::string_view name, std::optional<std::string_view> sub) {
    const auto& index = rows_by_name();
    const auto found = index.find(name);
    if (found == index.end()) return std::nullopt;
    for (const SpecRow& r : found->second)
        if (row_accepts(r, sub)) return CommandSpec::of_row(r);
    // Reached only after the table rows have been tried, so "bullish" and "bearish" keep their own
    // rows and every other name is looked up as a pattern. A bare "style" matches neither and ends
    // in no result.
    if (name == "style" && sub) return candle_pattern_spec(*sub);
    return std::nullopt;
}

// Turns a written sub-command into the spelling used by kRows, and is meant to run before
// command_spec. No sub-command as a result is not a failure: it means the main line, as for "macd"
// with "dif".
std::optional<std::string_view> resolve_sub_command(std::string_view name, std::optional<std::string_view> sub) {
    if (!sub) return std::nullopt;
    for (const AliasRow& alias : kAliases) {
        if (alias.written != *sub) continue;
        const auto commands = alias.commands.span();
        // A matching spelling is not enough, since other commands use it too. For supertrend with
        // "d" the search passes over the stoch entries, or any other row that does not list the
        // command, and goes on.
        if (std::find(commands.begin(), commands.end(), name) == commands.end()) continue;
        if (alias.primary) return std::nullopt;
        return alias.result;
    }
    // An unlisted spelling is handed back unchanged, leaving the decision to command_spec.
    // Sub-commands without aliases, such as "r1" of pivot_points, and candle pattern names rely on
    // this.
    return sub;
}

// Gives the rows as stored, so a command with several sub-command rows appears several times.
// Candle patterns are absent, because their specs are made on demand from the registry.
std::span<const SpecRow> spec_rows() { return kRows; }

std::span<const AliasRow> alias_rows() { return kAliases; }

}  // namespace sarnel::bind
