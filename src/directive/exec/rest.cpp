// The last link of the dispatch chain: directional movement, volume, price transforms, regression and
// statistics, the pandas-style window statistics, the Hilbert family, aroon, pivots, indexes of
// extremes and the remaining extended indicators. Anything it does not take is unknown.
#include <string>
#include <vector>

#include "compute/indicators/directional.h"
#include "compute/indicators/group_a.h"
#include "compute/indicators/group_b.h"
#include "compute/indicators/hilbert/hilbert.h"
#include "compute/indicators/math_ops.h"
#include "compute/indicators/momentum.h"
#include "compute/indicators/oscillators_range.h"
#include "compute/indicators/statistic.h"
#include "compute/indicators/transform.h"
#include "compute/indicators/trend/volatility.h"
#include "compute/indicators/volume.h"
#include "compute/kernels.h"
#include "compute/window.h"
#include "directive/exec/call.h"

namespace sarnel::exec {
namespace {

using namespace detail;

Result<Column> unknown(const Call& c) {
    return fail(CoreError::value("unknown command '" + std::string(c.name) + "'"));
}

// Slot 0 with its default, slot 1 without one.
template <class F>
Result<Column> pair_statistic(const Call& c, F&& f) {
    auto x = operand_values(c.frame, c.operands, 0, C);
    if (!x) return fail(std::move(x.error()));
    auto y = required_operand_values(c.frame, c.operands);
    if (!y) return fail(std::move(y.error()));
    return wrap(f(x->span(), y->span()));
}

Result<Column> aroon(const Call& c) {
    const bool up = c.sub_is("up"), down = c.sub_is("down");
    if (!up && !down) return unknown(c);
    return compute(c, {H, L}, [&](const Inputs<2>& in) {
        return up ? momentum::aroon_up(in[0], c.u(0)) : momentum::aroon_down(in[1], c.u(0));
    });
}

Result<Column> minmax(const Call& c) {
    const bool lo = c.sub_is("min"), hi = c.sub_is("max");
    if (!lo && !hi) return unknown(c);
    return compute(c, {C}, [&](const Inputs<1>& in) {
        return lo ? kernels::rolling_min(in[0].span(), c.u(0)) : oscillators::hhv(in[0], c.u(0));
    });
}

// The rows of the extremes, counted from the frame's origin: the positions the whole history gives a
// frame that has cut rows from its front.
Result<Column> index_extreme(const Call& c, bool lowest) {
    return compute(c, {C}, [&](const Inputs<1>& in) {
        std::vector<double> rows = lowest ? math_ops::minindex(in[0], c.u(0)) : math_ops::maxindex(in[0], c.u(0));
        if (const std::uint64_t origin = c.origin(); origin != 0) {
            const double from = static_cast<double>(origin);
            for (double& r : rows) r += from;
        }
        return rows;
    });
}

Result<Column> minmaxindex(const Call& c) {
    const bool lo = c.sub_is("min"), hi = c.sub_is("max");
    if (!lo && !hi) return unknown(c);
    return index_extreme(c, lo);
}

Result<Column> ht_phasor(const Call& c) {
    if (c.sub && !c.sub_is("quadrature")) return unknown(c);
    const std::uint8_t selector = c.sub ? 1 : 0;
    return compute(c, {C}, [&](const Inputs<1>& in) { return hilbert::ht_phasor(in[0], selector); });
}

Result<Column> ht_sine(const Call& c) {
    if (c.sub && !c.sub_is("leadsine")) return unknown(c);
    const bool lead = c.sub.has_value();
    return compute(c, {C}, [&](const Inputs<1>& in) {
        hilbert::SineLines lines = hilbert::ht_sine(in[0]);
        return lead ? std::move(lines.lead_sine) : std::move(lines.sine);
    });
}

Result<Column> mama(const Call& c) {
    if (c.sub && !c.sub_is("fama")) return unknown(c);
    const std::uint8_t selector = c.sub ? 1 : 0;
    return compute(c, {C}, [&](const Inputs<1>& in) { return hilbert::mama(in[0], c.f(0), c.f(1), selector); });
}

// Window statistics count only present values and need a full window of them.
template <auto Kernel>
Result<Column> window_stat(const Call& c) {
    return compute(c, {C}, [&](const Inputs<1>& in) { return Kernel(in[0], c.u(0), c.u(0)); });
}

constexpr Arm kArms[] = {
    {"dx", [](const Call& c) {
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             return directional::dx(in[0], in[1], in[2], c.u(0));
         });
     }},
    {"adx", [](const Call& c) {
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             return directional::adx(in[0], in[1], in[2], c.u(0));
         });
     }},
    {"adxr", [](const Call& c) {
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             return directional::adxr(in[0], in[1], in[2], c.u(0));
         });
     }},
    {"plus_di", [](const Call& c) {
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             return directional::plus_di(in[0], in[1], in[2], c.u(0));
         });
     }},
    {"minus_di", [](const Call& c) {
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             return directional::minus_di(in[0], in[1], in[2], c.u(0));
         });
     }},
    {"plus_dm", [](const Call& c) {
         return compute(c, {H, L}, [&](const Inputs<2>& in) { return directional::plus_dm(in[0], in[1], c.u(0)); });
     }},
    {"minus_dm", [](const Call& c) {
         return compute(c, {H, L}, [&](const Inputs<2>& in) { return directional::minus_dm(in[0], in[1], c.u(0)); });
     }},
    {"natr", [](const Call& c) {
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             return volatility::natr(in[0], in[1], in[2], c.u(0));
         });
     }},
    {"cci", [](const Call& c) {
         return compute_reading_stored(
             c, {H, L, C},
             [&](const auto& in) { return momentum::cci_stored(in[0], in[1], in[2], c.u(0), c.origin()); });
     }},
    {"imi", [](const Call& c) {
         return compute(c, {O, C}, [&](const Inputs<2>& in) { return momentum::imi(in[0], in[1], c.u(0), c.origin()); });
     }},
    {"bop", [](const Call& c) {
         return compute_reading_stored(
             c, {O, H, L, C}, [&](const auto& in) { return momentum::bop_fresh(in[0], in[1], in[2], in[3]); });
     }},
    {"trix", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return momentum::trix(in[0], c.u(0)); });
     }},
    {"aroon", aroon},
    {"aroonosc", [](const Call& c) {
         return compute(c, {H, L}, [&](const Inputs<2>& in) { return momentum::aroonosc(in[0], in[1], c.u(0)); });
     }},
    {"ad", [](const Call& c) {
         return compute(c, {H, L, C, V}, [&](const Inputs<4>& in) { return volume::ad(in[0], in[1], in[2], in[3]); });
     }},
    {"adosc", [](const Call& c) {
         return compute(c, {H, L, C, V}, [&](const Inputs<4>& in) {
             return volume::adosc(in[0], in[1], in[2], in[3], c.u(0), c.u(1));
         });
     }},
    {"obv", [](const Call& c) {
         return compute(c, {C, V}, [&](const Inputs<2>& in) { return volume::obv(in[0], in[1]); });
     }},
    {"iii", [](const Call& c) {
         return compute(c, {H, L, C, V}, [&](const Inputs<4>& in) { return volume::iii(in[0], in[1], in[2], in[3]); });
     }},
    {"avgprice", [](const Call& c) {
         return compute_reading_stored(
             c, {O, H, L, C}, [&](const auto& in) { return transform::avgprice_fresh(in[0], in[1], in[2], in[3]); });
     }},
    {"medprice", [](const Call& c) {
         return compute_reading_stored(
             c, {H, L}, [&](const auto& in) { return transform::medprice_fresh(in[0], in[1]); });
     }},
    {"typprice", [](const Call& c) {
         return compute_reading_stored(
             c, {H, L, C}, [&](const auto& in) { return transform::typprice_fresh(in[0], in[1], in[2]); });
     }},
    {"wclprice", [](const Call& c) {
         return compute_reading_stored(
             c, {H, L, C}, [&](const auto& in) { return transform::wclprice_fresh(in[0], in[1], in[2]); });
     }},
    {"linearreg", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return statistic::linearreg(in[0], c.u(0), c.origin()); });
     }},
    {"linearreg_slope", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) {
             return statistic::linearreg_slope(in[0], c.u(0), c.origin());
         });
     }},
    {"linearreg_intercept", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) {
             return statistic::linearreg_intercept(in[0], c.u(0), c.origin());
         });
     }},
    {"linearreg_angle", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) {
             return statistic::linearreg_angle(in[0], c.u(0), c.origin());
         });
     }},
    {"tsf", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return statistic::tsf(in[0], c.u(0), c.origin()); });
     }},
    // var and stddev keep their float64 builds: where NaNs of different payloads meet, which one comes
    // out depends on the build, and the stored form's build passes on another.
    {"var", [](const Call& c) {
         return compute_reading_stored(
             c, {C}, [&](const auto& in) { return std::optional(statistic::var_stored(in[0], c.u(0), c.origin())); },
             [&](const Inputs<1>& in) { return statistic::var(in[0], c.u(0), c.origin()); });
     }},
    {"stddev", [](const Call& c) {
         return compute_reading_stored(
             c, {C},
             [&](const auto& in) {
                 return std::optional(statistic::stddev_stored(in[0], c.u(0), c.f(1), c.origin()));
             },
             [&](const Inputs<1>& in) { return statistic::stddev(in[0], c.u(0), c.f(1), c.origin()); });
     }},
    {"beta", [](const Call& c) {
         return pair_statistic(c, [&](auto x, auto y) { return statistic::beta(x, y, c.u(0), c.origin()); });
     }},
    {"correl", [](const Call& c) {
         return pair_statistic(c, [&](auto x, auto y) { return statistic::correl(x, y, c.u(0), c.origin()); });
     }},
    {"sum", [](const Call& c) {
         return compute_reading_stored(
             c, {C}, [&](const auto& in) { return std::optional(math_ops::sum_stored(in[0], c.u(0), c.origin())); });
     }},
    {"maxindex", [](const Call& c) { return index_extreme(c, false); }},
    {"minindex", [](const Call& c) { return index_extreme(c, true); }},
    {"minmaxindex", minmaxindex},
    {"minmax", minmax},
    {"cog", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return oscillators::cog(in[0], c.u(0), c.origin()); });
     }},
    {"rci", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return oscillators::rci(in[0], c.u(0)); });
     }},
    {"pivothigh", [](const Call& c) {
         return compute(c, {H}, [&](const Inputs<1>& in) { return oscillators::pivot(in[0], c.u(0), c.u(1), true); });
     }},
    {"pivotlow", [](const Call& c) {
         return compute(c, {L}, [&](const Inputs<1>& in) { return oscillators::pivot(in[0], c.u(0), c.u(1), false); });
     }},
    {"median", window_stat<window::rolling_median>},
    {"mode", window_stat<window::rolling_mode>},
    // The moments' blocks lie by the frame's row numbers, as the window sums' do; a window of equal
    // values has no skewness or kurtosis.
    {"skew", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) {
             return window::rolling_skew(in[0], c.u(0), c.u(0), c.origin(), kNaN);
         });
     }},
    {"kurt", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) {
             return window::rolling_kurt(in[0], c.u(0), c.u(0), c.origin(), kNaN);
         });
     }},
    {"sem", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) {
             return window::rolling_sem(in[0], c.u(0), c.u(0), 1, c.origin());
         });
     }},
    {"dev", window_stat<window::rolling_mean_abs_dev>},
    {"rank", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) {
             return window::rolling_rank(in[0], c.u(0), c.u(0), "average", true, true);
         });
     }},
    {"quantile", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) {
             return window::rolling_quantile(in[0], c.u(0), c.u(0), c.f(1), "linear");
         });
     }},
    {"ht_dcperiod", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return hilbert::ht_dcperiod(in[0]); });
     }},
    {"ht_dcphase", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return hilbert::ht_dcphase(in[0]); });
     }},
    {"ht_trendline", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return hilbert::ht_trendline(in[0]); });
     }},
    {"ht_trendmode", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return hilbert::ht_trendmode(in[0]); });
     }},
    {"ht_phasor", ht_phasor},
    {"ht_sine", ht_sine},
    {"mama", mama},
    {"psy", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return group_a::psy(in[0], c.u(0), c.origin()); });
     }},
    {"pvt", [](const Call& c) {
         return compute(c, {C, V}, [&](const Inputs<2>& in) { return group_a::pvt(in[0], in[1]); });
     }},
    {"nvi", [](const Call& c) {
         return compute(c, {C, V}, [&](const Inputs<2>& in) { return group_a::nvi_pvi(in[0], in[1], true); });
     }},
    {"pvi", [](const Call& c) {
         return compute(c, {C, V}, [&](const Inputs<2>& in) { return group_a::nvi_pvi(in[0], in[1], false); });
     }},
    {"dpo", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return group_a::dpo(in[0], c.u(0), c.origin()); });
     }},
    {"cmf", [](const Call& c) {
         return compute(c, {H, L, C, V}, [&](const Inputs<4>& in) {
             return group_a::cmf(in[0], in[1], in[2], in[3], c.u(0), c.origin());
         });
     }},
    {"kst", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return group_a::kst(in[0], c.origin()); });
     }},
    {"emv", [](const Call& c) {
         return compute(c, {H, L, V}, [&](const Inputs<3>& in) {
             return group_a::emv(in[0], in[1], in[2], c.u(0), c.origin());
         });
     }},
    {"efi", [](const Call& c) {
         return compute(c, {C, V}, [&](const Inputs<2>& in) { return group_a::efi(in[0], in[1], c.u(0)); });
     }},
    {"tsi", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return group_a::tsi(in[0], c.u(0), c.u(1)); });
     }},
    {"chop", [](const Call& c) {
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             return group_a::chop(in[0], in[1], in[2], c.u(0), c.origin());
         });
     }},
    {"crsi", [](const Call& c) {
         return compute(c, {C}, [&](const Inputs<1>& in) { return group_a::crsi(in[0], c.u(0), c.u(1), c.u(2)); });
     }},
    {"mass_index", [](const Call& c) {
         return compute(c, {H, L}, [&](const Inputs<2>& in) { return group_a::mass_index(in[0], in[1], c.u(0)); });
     }},
    {"kcw", [](const Call& c) {
         return compute(c, {H, L, C}, [&](const Inputs<3>& in) {
             return group_b::kcw(in[2], in[0], in[1], c.u(0), c.u(1), c.f(2));
         });
     }},
};

}  // namespace

Result<Column> dispatch_rest(const Frame& frame, std::string_view name, std::optional<std::string_view> sub,
                             std::span<const ArgValue> args, std::span<const BoundDirective> operands) {
    const Call call{frame, name, sub, args, operands};
    if (const Arm* arm = find_arm<kArms>(name)) return arm->run(call);
    return unknown(call);
}

std::vector<std::string_view> rest_names() { return arm_names(kArms); }

}  // namespace sarnel::exec
