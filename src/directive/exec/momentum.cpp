// The second link of the dispatch chain: bands, stochastics, KDJ, MACD, RSI and the other
// oscillators, the truth tools and the candle patterns of `style`. A sub-command a row does not list
// goes on to the last link.
#include <array>
#include <string>
#include <vector>

#include "compute/indicators/bands.h"
#include "compute/indicators/candles/registry.h"
#include "compute/indicators/kdj.h"
#include "compute/indicators/momentum.h"
#include "compute/indicators/oscillators.h"
#include "compute/indicators/oscillators_range.h"
#include "compute/indicators/stochastic.h"
#include "compute/indicators/tools.h"
#include "compute/indicators/trend/ma.h"
#include "compute/indicators/trend/ma_type.h"
#include "compute/indicators/trend/macd.h"
#include "compute/indicators/trend/volatility.h"
#include "compute/kernels.h"
#include "core/floats_to_bools.h"
#include "core/util/trim.h"
#include "core/util/utf8.h"
#include "directive/exec/call.h"
#include "directive/text.h"

namespace sarnel::exec {
namespace {

using namespace detail;
using Span = std::span<const double>;

// Used where this link owns the name but not the sub-command asked for: the call goes on with all
// its fields unchanged, so the last link decides what to answer.
Result<Column> next(const Call& c) { return dispatch_rest(c.frame, c.name, c.sub, c.args, c.operands); }

// Written out by hand instead of through `compute`, because the time-frame text has to be parsed
// between reading the input and running the kernel, and that parse can fail. The input is read
// first, so when both are bad the caller sees the error of the series.
Result<Column> hv(const Call& c) {
    auto close = operand_values(c.frame, c.operands, 0, C);
    if (!close) return fail(std::move(close.error()));
    auto minutes = time_frame_minutes(as_str(c.args));
    if (!minutes) return fail(std::move(minutes.error()));
    // Argument 1 is the time-frame text, already turned into minutes by `time_frame_minutes`, so
    // the numeric arguments are 0 and 2. The last one is signed and must be read with `i64`.
    return wrap(tools::hv(*close, c.u(0), *minutes, c.i64(2), c.origin()));
}

// Distance between the Bollinger bands of width 2 over the middle band: (4 s) / m.
Result<Column> bbw(const Call& c) {
    // With a mean of 100 and a deviation of 2.5 the bands lie at 105 and 95, so the result is 10 /
    // 100 = 0.1: a fraction, not a percentage.
    return compute(c, {C}, [&](const Inputs<1>& in) {
        // The one-pass kernel may give nothing; the mean and deviation are then computed
        // separately below. Both routes must yield the same quantity, the width already divided by
        // the mean.
        if (auto one = kernels::rolling_width_contiguous(in[0].span(), c.u(0), c.origin())) return std::move(*one);
        kernels::MeanStd ms = kernels::rolling_mean_std(in[0].span(), c.u(0), c.origin());
        // A reference to the deviations, which are overwritten in place to save a buffer. Each row
        // reads only its own deviation and mean, so no later row sees an overwritten value.
        // Because `out` is a reference, the return needs the explicit move to avoid a copy.
        std::vector<double>& out = ms.std;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = (4.0 * out[i]) / ms.mean[i];
        return std::move(out);
    });
}

// There is no default line here: a bare `kdj` goes to the last link just as an unknown sub-command
// does.
Result<Column> kdj(const Call& c) {
    const bool k = c.sub_is("k"), d = c.sub_is("d"), j = c.sub_is("j");
    if (!k && !d && !j) return next(c);
    return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
        // The one-pass form: its rows are kept where it wrote them, not copied into a vector.
        if (k) return kdj::kdj_first(in[0], in[1], in[2], c.u(0), c.u(1), 3, c.f(2), 0, 0);
        // The argument layout differs between the lines. For `k`, argument 2 is already the
        // floating-point one and a constant 3 fills the kernel's third period; for `d` and `j`,
        // argument 2 is that period and the floating-point argument moves to 3. The number after
        // it picks the line: 0 for `k`, 1 for `d`, 2 for `j`.
        return kdj::kdj_first(in[0], in[1], in[2], c.u(0), c.u(1), c.u(2), c.f(3), d ? 1 : 2, 0);
    });
}

// `macd` and its fixed-period form (12 and 26, the signal period its only argument).
Result<Column> macd_lines(const Call& c, bool fixed) {
    // No sub-command means the MACD line itself; a sub-command other than these two goes to the
    // last link.
    const bool signal = c.sub_is("signal"), histogram = c.sub_is("histogram");
    if (c.sub && !signal && !histogram) return next(c);
    // The fixed form binds no fast or slow period, so its signal period moves from argument 2 to
    // argument 0. `macdfix` with 9 and `macd` with 12, 26, 9 both reach the kernel as 12, 26, 9.
    const std::uint64_t fast = fixed ? 12 : c.u(0), slow = fixed ? 26 : c.u(1);
    const std::size_t signal_arg = fixed ? 0 : 2;
    // The signal period is read only in the two branches that use it, so the plain line never asks
    // for that argument.
    return compute(c, {C}, [&](const Inputs<1>& in) {
        if (signal) return macd::macd_signal(in[0], fast, slow, c.u(signal_arg));
        if (histogram) return macd::macd_histogram(in[0], fast, slow, c.u(signal_arg));
        return macd::macd(in[0], fast, slow);
    });
}

// Three outputs share one input: the middle band without a sub-command, or the upper or lower
// band. Two kernels sets compute them, one over values as stored and one over float64, and both
// must map the sub-commands in the same way, or the answer would depend on the column's type.
Result<Column> boll(const Call& c) {
    const bool upper = c.sub_is("upper"), lower = c.sub_is("lower");
    if (c.sub && !upper && !lower) return next(c);
    // The stored band gives nothing for a NaN width or sums that meet a NaN or an infinity; float64
    // has a general path.
    return compute_reading_stored(
        c, {C},
        [&](const auto& in) {
            // One kernel serves both bands, its flag choosing the side. The middle band is a plain
            // rolling mean and leaves the width, argument 1, unread.
            if (upper || lower) return kernels::rolling_band_stored(in[0], c.u(0), c.f(1), upper, c.origin());
            return kernels::rolling_mean_stored(in[0], c.u(0), c.origin());
        },
        [&](const Inputs<1>& in) {
            if (upper) return bands::boll_upper(in[0], c.u(0), c.f(1), c.origin());
            if (lower) return bands::boll_lower(in[0], c.u(0), c.f(1), c.origin());
            return bands::middle_band(in[0], c.u(0), c.origin());
        });
}

// The forms read different columns, so input slot 0 is the close for the middle band but the high
// for the upper and lower ones. An operand written in the first place therefore replaces a
// different series in each case.
Result<Column> accbands(const Call& c) {
    const bool upper = c.sub_is("upper"), lower = c.sub_is("lower");
    if (c.sub && !upper && !lower) return next(c);
    if (!c.sub)
        return compute(c, {C}, [&](const Inputs<1>& in) { return bands::middle_band(in[0], c.u(0), c.origin()); });
    // Only `upper` and `lower` get this far: unknown sub-commands have gone on and the bare form
    // has returned. That is why testing `upper` alone is enough to choose.
    return compute(c, {H, L}, [&](const Inputs<2>& in) {
        return upper ? bands::accbands_upper(in[0], in[1], c.u(0), c.origin())
                     : bands::accbands_lower(in[0], in[1], c.u(0), c.origin());
    });
}

// Each form asks only for the columns it uses, so `upper` needs no low and `lower` no high. For
// `lower`, slot 0 is the low.
Result<Column> donchian(const Call& c) {
    if (!c.sub)
        return compute(c, {H, L}, [&](const Inputs<2>& in) {
            return oscillators::midline_fresh(in[0], in[1], c.u(0));
        });
    if (c.sub_is("upper"))
        return compute(c, {H}, [&](const Inputs<1>& in) { return oscillators::hhv(in[0], c.u(0)); });
    if (c.sub_is("lower"))
        return compute(c, {L}, [&](const Inputs<1>& in) { return kernels::rolling_min(in[0].span(), c.u(0)); });
    return next(c);
}

// The `d` line of the stochastic family: the one-pass form where every argument has its default
// and the kernel takes the input, else the average of the `k` line.
Result<Column> stoch(const Call& c) {
    // The bare command has no output here and goes on to the last link with the unknown
    // sub-commands.
    const bool k = c.sub_is("k"), d = c.sub_is("d");
    if (!k && !d) return next(c);
    return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
        // Arguments come as a window for the raw line, then a period and average type for `k`,
        // then a period and type for `d`; type 0 is the simple average. The test is made before
        // the sub-command is looked at, so with the first three at their defaults `k` reads
        // arguments 3 and 4 as well, and both forms need all five bound.
        const bool defaults = c.u(0) == 5 && c.u(1) == 3 && c.u(2) == 0 && c.u(3) == 3 && c.u(4) == 0;
        if (d && defaults)
            if (auto fast = stochastic::stoch_d_default(in[0], in[1], in[2], c.origin())) return std::move(*fast);
        // The general path works in stages: the raw line over window 0, averaged by arguments 1
        // and 2 to give `k`, then averaged again by arguments 3 and 4 to give `d`. It also serves
        // `d` at default arguments when the one-pass kernel declines the input.
        std::vector<double> slow_k =
            ma_by_type(stochastic::fast_k(in[0], in[1], in[2], c.u(0)), c.u(1), c.u(2), c.origin());
        if (k) return slow_k;
        return ma_by_type(slow_k, c.u(3), c.u(4), c.origin());
    });
}

// The same scheme as `stoch` with one averaging stage less: `k` is the raw line itself, and `d` is
// its average by arguments 1 and 2.
Result<Column> stochf(const Call& c) {
    const bool k = c.sub_is("k"), d = c.sub_is("d");
    if (!k && !d) return next(c);
    return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
        const bool defaults = c.u(0) == 5 && c.u(1) == 3 && c.u(2) == 0;
        if (d && defaults)
            if (auto fast = stochastic::stochf_d_default(in[0], in[1], in[2], c.origin())) return std::move(*fast);
        std::vector<double> fast_k = stochastic::fast_k(in[0], in[1], in[2], c.u(0));
        if (k) return fast_k;
        return ma_by_type(fast_k, c.u(1), c.u(2), c.origin());
    });
}

// Here the line is built from the close alone: arguments 0 and 1 shape `k`, and 2 and 3 are the
// period and average type that turn it into `d`. The shortcut applies only to `d` with exactly 14,
// 5, 3 and 0.
Result<Column> stochrsi(const Call& c) {
    const bool k = c.sub_is("k"), d = c.sub_is("d");
    if (!k && !d) return next(c);
    return compute(c, {C}, [&](const Inputs<1>& in) {
        const bool defaults = c.u(0) == 14 && c.u(1) == 5 && c.u(2) == 3 && c.u(3) == 0;
        if (d && defaults)
            if (auto fast = stochastic::stochrsi_d_default(in[0])) return std::move(*fast);
        std::vector<double> line = stochastic::stochrsi_k(in[0], c.u(0), c.u(1));
        if (k) return line;
        return ma_by_type(line, c.u(2), c.u(3));
    });
}

// `bullish` and `bearish` compare open and close only and are settled before the lookup; any other
// sub-command is taken as the name of a candle pattern.
Result<Column> style(const Call& c) {
    if (!c.sub) return next(c);
    if (c.sub_is("bullish") || c.sub_is("bearish")) {
        const bool bearish = c.sub_is("bearish");
        return compute(c, {O, C}, [&](const Inputs<2>& in) { return tools::style(bearish, in[0], in[1]); });
    }
    const auto pattern = candles::lookup_pattern(*c.sub);
    // Binding has already checked the name, so a failed lookup means the pattern registry and the
    // command specification disagree, not that the user mistyped. The lines below dereference
    // `pattern` and rely on this check.
    if (!pattern) internal_error("internal error: entered unreachable code: candle pattern validated by command_spec");
    return compute(c, {O, H, L, C}, [&](const Inputs<4>& in) {
        // Argument 0 is read only for patterns that take a penetration; asking for it on the
        // others could hit an index they never bound. Their 0.0 is a filler.
        const double penetration = pattern->func.takes_penetration() ? c.f(0) : 0.0;
        return candles::run_pattern(*pattern, in[0], in[1], in[2], in[3], penetration);
    });
}

// The input of `repeat` is a whole expression read as truth values: a bool column's stored bytes,
// any other numeric column non-zero (NaN counting as true).
Result<Column> repeat(const Call& c) {
    // No frame column can stand in for a condition, so unlike the other commands a missing operand
    // is an error.
    if (c.operands.empty()) return fail(CoreError::value("a boolean series argument is required"));
    // The operand goes back through the evaluator, so it may be a comparison or another command
    // and not just a column name.
    auto col = evaluate(c.frame, c.operands[0]);
    if (!col) return col;
    std::vector<std::uint8_t> truth;
    if (const BoolData* b = col->as<BoolData>()) {
        const auto bytes = b->values.span();
        truth.assign(bytes.begin(), bytes.end());
    } else {
        // Text and datetime columns are turned away before the conversion to float64, which is
        // meant for numeric kinds only.
        if (auto ok = require_numeric(col->dtype()); !ok) return fail(std::move(ok.error()));
        truth = floats_to_bools(col->to_f64_values());
    }
    return wrap(tools::repeat(truth, c.u(0)));
}

// `find_arm` picks a row by command name, and `momentum_names` lists the same table, so adding a
// row updates both. Names in the overlap link are matched earlier, so a row here repeating one of
// them would not be reached through the full chain.
constexpr Arm kArms[] = {
    {"tr", [](const Call& c) {
         // A single lambda is given, with no separate float64 one, so the same kernel covers every
         // storage kind it accepts.
         return compute_reading_stored(
             c, {H, L, C}, [&](const auto& in) { return volatility::tr_stored(in[0], in[1], in[2]); });
     }},
    {"atr", [](const Call& c) {
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             return volatility::atr(in[0], in[1], in[2], c.u(0));
         });
     }},
    {"hv", hv},
    {"bbw", bbw},
    {"rsv", [](const Call& c) {
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             return oscillators::rsv(in[0], in[1], in[2], c.u(0));
         });
     }},
    {"kdj", kdj},
    {"rsi", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return oscillators::rsi(in[0], c.u(0)); });
     }},
    {"cmo", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return oscillators::cmo(in[0], c.u(0)); });
     }},
    {"bbi", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) {
             return ma::bbi(in[0], c.u(0), c.u(1), c.u(2), c.u(3), c.origin());
         });
     }},
    // llv and hhv: the stored extremes give nothing where their fast method cannot run; float64 has a
    // general path.
    {"llv", [](const Call& c) {
         return compute_reading_stored(
             c, {L}, [&](const auto& in) { return kernels::rolling_min_stored(in[0], c.u(0)); },
             [&](const Inputs<1>& in) { return kernels::rolling_min(in[0].span(), c.u(0)); });
     }},
    {"hhv", [](const Call& c) {
         return compute_reading_stored(
             c, {H}, [&](const auto& in) { return oscillators::hhv_stored(in[0], c.u(0)); },
             [&](const Inputs<1>& in) { return oscillators::hhv(in[0], c.u(0)); });
     }},
    {"mom", [](const Call& c) {
         // The reading lambda must return an optional. This kernel always has an answer, so its
         // result is wrapped; the `roc` rows below do the same.
         return compute_reading_stored(
             c, {C}, [&](const auto& in) { return std::optional(momentum::mom_stored(in[0], c.u(0))); });
     }},
    {"roc", [](const Call& c) {
         return compute_reading_stored(
             c, {C}, [&](const auto& in) { return std::optional(momentum::roc_stored(in[0], c.u(0))); });
     }},
    {"rocp", [](const Call& c) {
         return compute_reading_stored(
             c, {C}, [&](const auto& in) { return std::optional(momentum::rocp_stored(in[0], c.u(0))); });
     }},
    {"rocr", [](const Call& c) {
         return compute_reading_stored(
             c, {C}, [&](const auto& in) { return std::optional(momentum::rocr_stored(in[0], c.u(0))); });
     }},
    {"rocr100", [](const Call& c) {
         return compute_reading_stored(
             c, {C}, [&](const auto& in) { return std::optional(momentum::rocr100_stored(in[0], c.u(0))); });
     }},
    {"change", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return tools::change(in[0], c.u(0)); });
     }},
    {"mfi", [](const Call& c) {
         return compute_reading_stored(
             c, {H, L, C, V},
             [&](const auto& in) { return momentum::mfi_fresh(in[0], in[1], in[2], in[3], c.u(0), c.origin()); });
     }},
    // Over float64 the kernel keeps a build of its own, faster on short windows.
    {"willr", [](const Call& c) {
         return compute_reading_stored(
             c, {H, L, C}, [&](const auto& in) { return momentum::willr_stored(in[0], in[1], in[2], c.u(0)); },
             [&](const Inputs<3>& in) { return momentum::willr(in[0], in[1], in[2], c.u(0)); });
     }},
    {"ultosc", [](const Call& c) {
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             return momentum::ultosc(in[0], in[1], in[2], c.u(0), c.u(1), c.u(2), c.origin());
         });
     }},
    {"macd", [](const Call& c) { return macd_lines(c, false); }},
    {"macdfix", [](const Call& c) { return macd_lines(c, true); }},
    {"boll", boll},
    {"accbands", accbands},
    {"donchian", donchian},
    {"midpoint", [](const Call& c) {
         // One series stands in for both the high and the low, so the kernel takes its extremes
         // from the same values.
         return compute(c, {C}, [&](const Inputs<1>& in) { return oscillators::midline_fresh(in[0], in[0], c.u(0)); });
     }},
    {"midprice", [](const Call& c) {
         // Exactly the call of the bare `donchian`, so the two commands must go on giving equal
         // results.
         return compute(c, {H, L}, [&](const Inputs<2>& in) { return oscillators::midline_fresh(in[0], in[1], c.u(0)); });
     }},
    {"stoch", stoch},
    {"stochf", stochf},
    {"stochrsi", stochrsi},
    {"style", style},
    {"repeat", repeat},
    {"increase", [](const Call& c) {
         // The second argument is bound as a signed number; reading it with `u` would be a kind
         // mismatch.
         return compute(c, {C}, [&](const Inputs<1>& in) { return tools::increase(in[0], c.u(0), c.i64(1)); });
     }},
};

// Minutes per unit of a bar length; `s` is handled apart (it divides).
struct TimeUnit {
    // A whole code point rather than a byte, since it is compared with a decoded UTF-8 character.
    char32_t unit;
    std::int64_t minutes;
};
// Case matters: `m` is a minute and `M` a month. A month counts as 30 days (30 x 1440 = 43200) and
// a year as 365 (525600). A lower-case `w` is not in the table and ends as a unit error.
constexpr TimeUnit kTimeUnits[] = {{U'm', 1}, {U'h', 60}, {U'd', 1440}, {U'W', 10080}, {U'M', 43200}, {U'Y', 525600}};

// For text with no usable number: empty, unreadable, not positive where a table unit applies, or
// too large.
CoreError invalid_time_frame(std::string_view t) {
    return CoreError::value("invalid time frame '" + std::string(t) + "'");
}
// For text whose number was read but whose last character is no known unit, such as "5w".
CoreError invalid_time_unit(std::string_view t) {
    return CoreError::value("invalid time frame unit in '" + std::string(t) + "'");
}

}  // namespace

// Splits the text into a number and a one-character unit: "4h" gives 4 and `h`, so 4 x 60 = 240
// minutes. The number is checked before the unit, so text wrong in both reports the number.
Result<std::int64_t> time_frame_minutes(std::string_view text) {
    const std::string_view t = util::trim_space(text);
    if (t.empty()) return fail(invalid_time_frame(t));
    // The unit is the last character, which may take several bytes.
    const util::Decoded last = util::decode_utf8_before(t, t.size());
    // Cuts as many bytes as the decoded character took, so a multi-byte unit is removed whole and
    // no stray byte is left in the number.
    const std::string_view number_text = t.substr(0, t.size() - last.width);
    // A lone unit such as "h" has no number; it is not read as 1.
    if (number_text.empty()) return fail(invalid_time_frame(t));
    const auto number = text::read_signed(number_text);
    if (!number) return fail(invalid_time_frame(t));
    // Seconds round down to whole minutes but never below one: "150s" gives 2 and "30s" gives 1. A
    // result of 0 would be no bar length at all.
    if (last.cp == U's') return std::max<std::int64_t>(*number / 60, 1);
    for (const TimeUnit& u : kTimeUnits) {
        if (u.unit != last.cp) continue;
        std::int64_t minutes = 0;
        // Zero and negative counts are refused, and the product is checked before use:
        // "20000000000000Y" would exceed 64 bits and is an error instead of a wrapped number.
        if (*number <= 0 || __builtin_mul_overflow(*number, u.minutes, &minutes)) return fail(invalid_time_frame(t));
        return minutes;
    }
    return fail(invalid_time_unit(t));
}

// Only the name is matched here. The sub-command is left to the chosen row, which may still pass
// the call to the last link, so a known name does not always end in this file.
Result<Column> dispatch_momentum(const Frame& frame, std::string_view name, std::optional<std::string_view> sub,
                                 std::span<const ArgValue> args, std::span<const BoundDirective> operands) {
    if (const Arm* arm = find_arm<kArms>(name)) return arm->run(Call{frame, name, sub, args, operands});
    return dispatch_rest(frame, name, sub, args, operands);
}

// Read from the dispatch table itself, so the list cannot drift from what the link takes.
std::vector<std::string_view> momentum_names() { return arm_names(kArms); }

}  // namespace sarnel::exec
