// The first link of the dispatch chain: moving averages, moving-average oscillators and the overlay
// studies. An unmatched sub-command here picks the command's default output.
#include <algorithm>
#include <vector>

#include "compute/indicators/group_b.h"
#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/kama.h"
#include "compute/indicators/trend/ma_oscillator.h"
#include "compute/indicators/trend/ma.h"
#include "compute/indicators/trend/ma_type.h"
#include "compute/indicators/trend/sar.h"
#include "compute/kernels.h"
#include "directive/exec/call.h"

namespace sarnel::exec {
namespace {

using namespace detail;
using Span = std::span<const double>;

// fast - slow of two averages of one type; with `percent`, ((fast - slow) / slow) x 100.
Result<Column> ma_oscillator(const Call& c, bool percent) {
    // Arguments 0 and 1 are the fast and slow periods and 2 the average type. With averages of 51
    // and 50, `apo` gives 1 and `ppo` gives 2.
    return compute(c, {C}, [&](const Inputs<1>& in) {
        const std::span<const double> x = in[0];
        // The `exec::` prefix is needed: an unqualified name would find this wrapper, which hides
        // the kernel of the same name.
        return exec::ma_oscillator(x, c.u(0), c.u(1), c.u(2), percent, x.size(), c.origin());
    });
}

// The difference of two simple averages; `ama` averages it again.
Result<Column> dma(const Call& c) {
    // Uses the `apo` kernel with the type fixed at 0, the simple average, and no percentage.
    return compute(c, {C}, [&](const Inputs<1>& in) {
        const std::span<const double> x = in[0];
        FirstPass dif = exec::ma_oscillator(x, c.u(0), c.u(1), 0, false, x.size(), c.origin());
        // Without a sub-command the difference is the answer and argument 2 is never read.
        if (!c.sub) return dif;
        // Both returns must have one type for the lambda to compile, so the averaged rows are
        // wrapped in a `FirstPass` whose second member stays empty.
        return FirstPass{kernels::rolling_mean(dif.rows(), c.u(2), c.origin()), std::nullopt};
    });
}

// The close (an average of one row) against its simple average, as a percentage of the average.
Result<Column> bias(const Call& c) {
    // The percentage oscillator does the work with a fast period of 1, which makes the fast
    // average the close itself. A close of 105 over an average of 100 gives 5.
    return compute(c, {C}, [&](const Inputs<1>& in) {
        const std::span<const double> x = in[0];
        return exec::ma_oscillator(x, 1, c.u(0), 0, true, x.size(), c.origin());
    });
}

// Arguments come in pairs of period and average type: 0 and 1 for the fast average, 2 and 3 for
// the slow, 4 and 5 for the signal.
Result<Column> macdext(const Call& c) {
    return compute(c, {C}, [&](const Inputs<1>& in) {
        // The signal stage is filled only when a sub-command asks for an output that depends on
        // it; the bare line leaves it empty and arguments 4 and 5 unread. The output number passed
        // below is 0 for the bare line, 1 for `signal` and 2 for any other sub-command.
        std::optional<MaStage> signal;
        if (c.sub) signal = MaStage{c.u(4), c.u(5)};
        // No state is wanted here: none is kept beyond the first row.
        return macdext_first(in[0], {c.u(0), c.u(1)}, {c.u(2), c.u(3)}, signal, !c.sub ? 0 : c.sub_is("signal") ? 1 : 2,
                             0, c.origin());
    });
}

// The second input is a series of periods with no default column, so the inputs are read one by
// one here instead of through `compute`. The first falls back to the close; leaving out the second
// is an error.
Result<Column> mavp(const Call& c) {
    auto values = operand_values(c.frame, c.operands, 0, C);
    if (!values) return fail(std::move(values.error()));
    auto periods = required_operand_values(c.frame, c.operands);
    if (!periods) return fail(std::move(periods.error()));
    // As with `ma_oscillator`, the prefix reaches the kernel and not this function of the same
    // name.
    return wrap(exec::mavp(*values, *periods, c.u(0), c.u(1), c.u(2), c.origin()));
}

// The bare command is the middle line, an exponential average of the close that needs only
// argument 0. The bands also read the high and low and arguments 1 and 2, and there slot 0 is the
// high, not the close.
Result<Column> keltner(const Call& c) {
    if (!c.sub) return compute(c, {C}, [&](const Inputs<1>& in) { return ma::ema(in[0], c.u(0)); });
    return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
        // The kernel takes the close first, so the inputs are passed as 2, 0, 1. The flag is true
        // only for `upper`; any other sub-command gives the lower band.
        return group_b::keltner_band(in[2], in[0], in[1], c.u(0), c.u(1), c.f(2), c.sub_is("upper"));
    });
}

// `br` reads high, low and close, while everything else, the bare command included, gives `ar`
// from open, high and low. The first operand therefore replaces the high in one case and the open
// in the other.
Result<Column> brar(const Call& c) {
    if (c.sub_is("br"))
        return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
            return group_b::brar_br(in[0], in[1], in[2], c.u(0), c.origin());
        });
    return compute(c, {O, H, L}, [&](const Inputs<3>& in) {
        return group_b::brar_ar(in[0], in[1], in[2], c.u(0), c.origin());
    });
}

// Argument 0 is the averaging period of the `ma` output; the plain line does not read it.
Result<Column> dkx(const Call& c) {
    return compute(c, {O, H, L, C}, [&](const Inputs<4>& in) {
        if (c.sub_is("ma")) return group_b::dkx_ma(in[0], in[1], in[2], in[3], c.u(0), c.origin());
        return group_b::dkx(in[0], in[1], in[2], in[3], c.origin());
    });
}

// These tables turn a sub-command into the output number its kernel expects, so the numbers must
// agree with the kernel. Numbering starts at 1 here because 0 is kept for the bare command, which
// has an output of its own.
constexpr Choice kCdp[] = {{"ah", 1}, {"nh", 2}, {"nl", 3}, {"al", 4}};
// Numbering starts at 0, so the bare command gives the same line as `weakr`.
constexpr Choice kMike[] = {{"weakr", 0}, {"midr", 1}, {"strongr", 2}, {"weaks", 3}, {"mids", 4}, {"strongs", 5}};
// Here too 0 is a named line: the bare command and `tenkan` are the same output.
constexpr Choice kIchimoku[] = {{"tenkan", 0}, {"kijun", 1}, {"senkou_a", 2}, {"senkou_b", 3}, {"chikou", 4}};
// Resistances and supports alternate, so `r2` is 3 and not 2; 0 is left to the bare command.
constexpr Choice kPivotPoints[] = {{"r1", 1}, {"s1", 2}, {"r2", 3}, {"s2", 4}, {"r3", 5}, {"s3", 6}};

template <const auto& Table>
std::uint8_t selector(const Call& c) {
    // With `kCdp`, `nl` gives 3, while no match gives 0, the command's default output. The table
    // is a template argument by reference, so tables of different lengths share this one function.
    return choose(c, Table).value_or(0);
}

// The eight numbers are passed by position and all have the same type, so a changed order would
// still compile and silently give wrong results.
sar::SarextParams sarext_params(const Call& c) {
    return {c.f(0), c.f(1), c.f(2), c.f(3), c.f(4), c.f(5), c.f(6), c.f(7)};
}

// The first table searched: a name listed here is taken before the later links see it. Unlike most
// rows of the momentum link, these never pass a call on for its sub-command.
constexpr Arm kArms[] = {
    // Only some average types read their input as stored; the others run over its float64 image. The
    // simple average writes its rows into memory nothing filled first.
    {"ma", [](const Call& c) {
         // Argument 1 is the average type and 0 the simple one. Both branches go through
         // `ma_by_type` for float64 and differ only in the kernel that reads stored values.
         if (c.u(1) == 0)
             return compute_reading_stored(
                 c, {C}, [&](const auto& in) { return kernels::rolling_mean_fresh(in[0], c.u(0), c.origin()); },
                 [&](const Inputs<1>& in) { return ma_by_type(in[0], c.u(0), 0, c.origin()); });
         // For a type it cannot read as stored, the first lambda gives nothing and the second runs
         // over the float64 image.
         return compute_reading_stored(
             c, {C}, [&](const auto& in) { return ma_by_type_stored(in[0], c.u(0), c.u(1), c.origin()); },
             [&](const Inputs<1>& in) { return ma_by_type(in[0], c.u(0), c.u(1), c.origin()); });
     }},
    {"t3", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return cascade::t3(in[0], c.u(0), c.f(1)); });
     }},
    {"vr", [](const Call& c) {
         return compute(c, {C, V}, [&](const Inputs<2>& in) { return group_b::vr(in[0], in[1], c.u(0), c.origin()); });
     }},
    {"hma", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return ma::hma_fresh(in[0], c.u(0), c.origin()); });
     }},
    {"sar", [](const Call& c) {
         return compute(c, {H, L}, [&](const Inputs<2>& in) { return sar::sar(in[0], in[1], c.f(0), c.f(1)); });
     }},
    {"apo", [](const Call& c) { return ma_oscillator(c, false); }},
    {"ppo", [](const Call& c) { return ma_oscillator(c, true); }},
    {"dma", dma},
    {"dkx", dkx},
    {"cdp", [](const Call& c) {
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             // The selector is resolved from the sub-command when the kernel is called: `ah`
             // passes 1, the bare command 0.
             return group_b::cdp(in[0], in[1], in[2], selector<kCdp>(c));
         });
     }},
    {"asi", [](const Call& c) {
         return compute(c, {O, H, L, C}, [&](const Inputs<4>& in) {
             return group_b::asi(in[0], in[1], in[2], in[3], c.f(0));
         });
     }},
    {"wad", [](const Call& c) {
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) { return group_b::wad(in[0], in[1], in[2]); });
     }},
    {"wma", [](const Call& c) {
         // This kernel always has a result, so it is wrapped in the optional that the reading
         // lambda must return, and no float64 variant is given.
         return compute_reading_stored(
             c, {C}, [&](const auto& in) { return std::optional(ma::wma_stored(in[0], c.u(0), c.origin())); });
     }},
    {"ema", [](const Call& c) { return compute(c, {C}, [&](const Inputs<1>& in) { return ma::ema(in[0], c.u(0)); }); }},
    {"smma", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return ma::smma(in[0], c.u(0)); });
     }},
    {"vwma", [](const Call& c) {
         return compute(c, {C, V},
                        [&](const Inputs<2>& in) { return ma::vwma_fresh(in[0], in[1], c.u(0), c.origin()); });
     }},
    {"alma", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return ma::alma(in[0], c.u(0), c.f(1), c.f(2)); });
     }},
    {"swma", [](const Call& c) { return compute(c, {C}, [&](const Inputs<1>& in) { return ma::swma(in[0]); }); }},
    {"dema", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return cascade::dema(in[0], c.u(0)); });
     }},
    {"tema", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return cascade::tema(in[0], c.u(0)); });
     }},
    {"kama", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return kama::kama_first(in[0], c.u(0), 0); });
     }},
    {"mavp", mavp},
    {"bias", bias},
    {"brar", brar},
    {"wvad", [](const Call& c) {
         return compute(c, {O, H, L, C, V}, [&](const Inputs<5>& in) {
             return group_b::wvad(in[0], in[1], in[2], in[3], in[4], c.u(0), c.origin());
         });
     }},
    {"mike", [](const Call& c) {
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             return group_b::mike(in[0], in[1], in[2], c.u(0), selector<kMike>(c));
         });
     }},
    {"trima", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return cascade::trima_first(in[0], c.u(0), c.origin()); });
     }},
    {"sarext", [](const Call& c) {
         return compute(c, {H, L}, [&](const Inputs<2>& in) { return sar::sarext(in[0], in[1], sarext_params(c)); });
     }},
    {"vortex", [](const Call& c) {
         // Only `plus` sets the flag; the bare command and any other sub-command give the opposite
         // line.
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             return group_b::vortex_fresh(in[0], in[1], in[2], c.u(0), c.sub_is("plus"), c.origin());
         });
     }},
    {"macdext", macdext},
    {"coppock", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) {
             return group_b::coppock(in[0], c.u(0), c.u(1), c.u(2), c.origin());
         });
     }},
    {"keltner", keltner},
    {"ichimoku", [](const Call& c) {
         // All three periods are passed whichever line is asked for, and the selector picks the
         // output.
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             return group_b::ichimoku(in[0], in[1], in[2], c.u(0), c.u(1), c.u(2), selector<kIchimoku>(c));
         });
     }},
    {"supertrend", [](const Call& c) {
         // One kernel serves both outputs: the flag asks for the direction in place of the default
         // line.
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             return group_b::supertrend(in[0], in[1], in[2], c.u(0), c.f(1), c.sub_is("direction"));
         });
     }},
    {"ttm_squeeze", [](const Call& c) {
         // Only the `on` output reads arguments 1 and 2; the default one needs just the period.
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             if (c.sub_is("on"))
                 return group_b::ttm_squeeze_on(in[0], in[1], in[2], c.u(0), c.f(1), c.f(2), c.origin());
             return group_b::ttm_squeeze(in[0], in[1], in[2], c.u(0), c.origin());
         });
     }},
    {"pivot_points", [](const Call& c) {
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             return group_b::pivot_points(in[0], in[1], in[2], selector<kPivotPoints>(c));
         });
     }},
    {"relative_vigor", [](const Call& c) {
         return compute(c, {O, H, L, C}, [&](const Inputs<4>& in) {
             if (c.sub_is("signal"))
                 return group_b::relative_vigor_signal(in[0], in[1], in[2], in[3], c.u(0), c.origin());
             return group_b::relative_vigor(in[0], in[1], in[2], in[3], c.u(0), c.origin());
         });
     }},
    {"stoch_momentum", [](const Call& c) {
         // The signal takes one argument more than the plain line, number 2, which is read only in
         // that branch.
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             if (c.sub_is("signal")) return group_b::stoch_momentum_signal(in[0], in[1], in[2], c.u(0), c.u(1), c.u(2));
             return group_b::stoch_momentum(in[0], in[1], in[2], c.u(0), c.u(1));
         });
     }},
};

}  // namespace

// Entry to the command chain. A matching name ends the search at once: `ma` is run from this
// table, while `rsi` has no row here and is found one link further on.
Result<Column> dispatch_overlap(const Frame& frame, std::string_view name, std::optional<std::string_view> sub,
                                std::span<const ArgValue> args, std::span<const BoundDirective> operands) {
    if (const Arm* arm = find_arm<kArms>(name)) return arm->run(Call{frame, name, sub, args, operands});
    // Nothing is changed or reported at this point; an unknown name travels on until the last link
    // turns it into an error.
    return dispatch_momentum(frame, name, sub, args, operands);
}

// Built from the same table that dispatch searches, so a new row shows up in both.
std::vector<std::string_view> overlap_names() { return arm_names(kArms); }

}  // namespace sarnel::exec
