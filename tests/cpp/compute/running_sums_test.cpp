// The running-sum kernels: a value depends only on the rows of its window (and the restart rows
// before it), never on how much history came first, and a NaN or infinity stops mattering once it
// has left the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compute/indicators/bands.h"
#include "compute/indicators/group_a.h"
#include "compute/indicators/group_b.h"
#include "compute/indicators/math_ops.h"
#include "compute/indicators/momentum.h"
#include "compute/indicators/oscillators_range.h"
#include "compute/indicators/statistic.h"
#include "compute/indicators/stochastic.h"
#include "compute/indicators/tools.h"
#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/ma.h"
#include "compute/indicators/trend/ma_oscillator.h"
#include "compute/indicators/trend/ma_type.h"
#include "compute/indicators/trend/volatility.h"
#include "compute/indicators/trend/wma_fed.h"
#include "compute/kernels.h"
#include "extended_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::Inf;
using testing::NaN;
using V = std::vector<double>;

// The rows of a result written into fresh memory, as a vector.
V rows_of(const Buffer<double>& b) { return V(b.span().begin(), b.span().end()); }

// One kernel over five input columns (open, high, low, close, volume) at window n, its first row
// numbered `origin`, with the rows that a value may read back over beyond its own window: the restart
// period and its window.
using Run = std::function<V(const testing::Ohlcv&, std::uint64_t n, std::uint64_t origin)>;
struct Kernel {
    const char* name;
    Run run;
    std::uint64_t inputs_back = 0;  // rows a value also reads before its window (a previous close)
    std::uint64_t fixed_window = 0;  // its longest window of a fixed length, whatever n
};

testing::Ohlcv slice(const testing::Ohlcv& b, std::size_t from) {
    auto cut = [from](const V& v) { return V(v.begin() + static_cast<std::ptrdiff_t>(from), v.end()); };
    return {cut(b.open), cut(b.high), cut(b.low), cut(b.close), cut(b.volume)};
}

using B = const testing::Ohlcv&;
using U = std::uint64_t;

// The one-pass band width where it takes the input, else from the two arrays it stands for.
V band_width(B b, U n, U o) {
    if (auto w = kernels::rolling_width_contiguous(b.close, n, o)) return std::move(*w);
    const auto ms = kernels::rolling_mean_std(b.close, n, o);
    V out(ms.std.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (4.0 * ms.std[i]) / ms.mean[i];
    return out;
}

const Kernel kKernels[] = {
    {"rolling_mean", [](B b, U n, U o) { return kernels::rolling_mean(b.close, n, o); }},
    {"rolling_std", [](B b, U n, U o) { return kernels::rolling_mean_std(b.close, n, o).std; }},
    {"rolling_band", [](B b, U n, U o) { return kernels::rolling_band(b.close, n, 2.0, true, o); }},
    {"bbands", [](B b, U n, U o) { return bands::bbands(b.close, n, 1.5, o).lower; }},
    {"band width", band_width},
    {"accbands", [](B b, U n, U o) { return bands::accbands_upper(b.high, b.low, n, o); }},
    {"sum", [](B b, U n, U o) { return math_ops::sum(b.close, n, o); }},
    {"var", [](B b, U n, U o) { return statistic::var(b.close, n, o); }},
    {"stddev", [](B b, U n, U o) { return statistic::stddev(b.close, n, 2.0, o); }},
    {"linearreg", [](B b, U n, U o) { return statistic::linearreg(b.close, n, o); }},
    {"linearreg_slope", [](B b, U n, U o) { return statistic::linearreg_slope(b.close, n, o); }},
    {"tsf", [](B b, U n, U o) { return statistic::tsf(b.close, n, o); }},
    {"correl", [](B b, U n, U o) { return statistic::correl(b.close, b.open, n, o); }},
    {"beta", [](B b, U n, U o) { return statistic::beta(b.close, b.open, n, o); }, 1},
    {"wma", [](B b, U n, U o) { return ma::wma(b.close, n, o); }},
    {"hma", [](B b, U n, U o) { return ma::hma(b.close, n, o); }},
    {"vwma", [](B b, U n, U o) { return ma::vwma(b.close, b.volume, n, o); }},
    {"bbi", [](B b, U n, U o) { return ma::bbi(b.close, 1, n / 2 + 1, n, 2 * n, o); }},
    {"trima", [](B b, U n, U o) { return cascade::trima(b.close, n, o); }},
    {"ma types", [](B b, U n, U o) { return exec::ma_by_type(b.close, n, 5, o); }},
    {"apo", [](B b, U n, U o) { return exec::ma_oscillator(b.close, n, 2 * n, 0, false, 0, o).take_values(); }},
    {"ppo", [](B b, U n, U o) { return exec::ma_oscillator(b.close, n, 2 * n + 1, 2, true, 0, o).take_values(); }},
    // The signal averages the line of a window twice as long: its rows reach back three windows.
    {"macdext",
     [](B b, U n, U o) {
         return exec::macdext_first(b.close, {n, 0}, {2 * n, 5}, exec::MaStage{n, 0}, 2, 0, o).take_values();
     },
     32},
    {"mavp", [](B b, U n, U o) { return exec::mavp(b.close, b.volume, 2, n + 2, 0, o); }},
    {"cci", [](B b, U n, U o) { return momentum::cci(b.high, b.low, b.close, n, o); }},
    {"imi", [](B b, U n, U o) { return momentum::imi(b.open, b.close, n, o); }},
    {"mfi", [](B b, U n, U o) { return momentum::mfi(b.high, b.low, b.close, b.volume, n, o); }, 1},
    {"ultosc", [](B b, U n, U o) { return momentum::ultosc(b.high, b.low, b.close, n, n + 1, 2 * n, o); }, 1},
    // The one-pass default %D where it takes the input, else the averages of %K it stands for.
    {"stoch %D",
     [](B b, U, U o) {
         if (auto d = stochastic::stoch_d_default(b.high, b.low, b.close, o)) return std::move(*d);
         const V k = exec::ma_by_type(stochastic::fast_k(b.high, b.low, b.close, 5), 3, 0, o);
         return exec::ma_by_type(k, 3, 0, o);
     },
     5},
    {"hv", [](B b, U n, U o) { return tools::hv(b.close, n + 1, 1440, 252, o); }, 1},
    {"cog", [](B b, U n, U o) { return oscillators::cog(b.close, n, o); }},
    {"cmf", [](B b, U n, U o) { return group_a::cmf(b.high, b.low, b.close, b.volume, n, o); }},
    {"emv", [](B b, U n, U o) { return group_a::emv(b.high, b.low, b.volume, n, o); }, 1},
    {"psy", [](B b, U n, U o) { return group_a::psy(b.close, n, o); }, 1},
    {"dpo", [](B b, U n, U o) { return group_a::dpo(b.close, n, o); }, 1},
    {"chop", [](B b, U n, U o) { return group_a::chop(b.high, b.low, b.close, n, o); }, 1},
    {"kst", [](B b, U, U o) { return group_a::kst(b.close, o); }, 64, 15},
    {"vr", [](B b, U n, U o) { return group_b::vr(b.close, b.volume, n, o); }, 1},
    {"wvad", [](B b, U n, U o) { return group_b::wvad(b.open, b.high, b.low, b.close, b.volume, n, o); }},
    {"brar", [](B b, U n, U o) { return group_b::brar_br(b.high, b.low, b.close, n, o); }, 1},
    {"vortex", [](B b, U n, U o) { return group_b::vortex(b.high, b.low, b.close, n, true, o); }, 1},
    {"relative_vigor", [](B b, U n, U o) { return group_b::relative_vigor(b.open, b.high, b.low, b.close, n, o); }, 3},
    {"ttm_squeeze", [](B b, U n, U o) { return group_b::ttm_squeeze(b.high, b.low, b.close, n, o); }, 64},
    {"ttm_squeeze_on",
     [](B b, U n, U o) { return group_b::ttm_squeeze_on(b.high, b.low, b.close, n, 2.0, 1.5, o); }, 1},
    {"coppock", [](B b, U n, U o) { return group_b::coppock(b.close, n, n + 3, n + 1, o); }, 64},
    {"dkx", [](B b, U n, U o) { return group_b::dkx_ma(b.open, b.high, b.low, b.close, n, o); }, 0, 20},
};

// Rows before a row whose values a kernel's value there may depend on: two restart periods of its
// longest window (ultosc's is 2n, hma's chains two), and what it reads before its window.
std::uint64_t reach(const Kernel& k, std::uint64_t n) {
    return 4 * std::bit_ceil(2 * std::max(n, k.fixed_window) + 2) + k.inputs_back;
}

// Bars with NaNs and infinities strewn over them, the hostile values a feed can carry.
testing::Ohlcv hostile(std::size_t len, std::uint32_t seed) {
    auto b = testing::random_ohlcv(len, seed);
    for (std::size_t i = 17; i < len; i += 41) b.close[i] = NaN;
    for (std::size_t i = 29; i < len; i += 67) b.high[i] = Inf;
    for (std::size_t i = 53; i < len; i += 97) b.close[i] = -Inf;
    for (std::size_t i = 71; i < len; i += 89) b.volume[i] = NaN;
    return b;
}

// Bars far from zero: prices near 1e9 that move by about 0.01 (prices kept as integers in small units).
testing::Ohlcv far(std::size_t len, std::uint32_t seed) {
    auto b = testing::random_ohlcv(len, seed);
    for (V* col : {&b.open, &b.high, &b.low, &b.close})
        for (double& v : *col) v = 1e9 + std::round(v * 100.0) * 1e-4;
    return b;
}

// A recomputation over the rows from a multiple of the restart period reproduces every value far
// enough from its first row, whatever came before: the windowed refresh relies on exactly this.
TEST(RunningSums, ValuesDependOnlyOnTheirRowsNotOnTheHistoryBefore) {
    for (const Kernel& k : kKernels) {
        for (std::uint64_t n : {2u, 5u, 14u, 20u}) {
            for (std::uint32_t seed : {1u, 2u}) {
                for (int nasty : {0, 1, 2}) {
                    const auto b = nasty == 1 ? hostile(700, seed) : nasty == 2 ? far(700, seed)
                                                                                 : testing::random_ohlcv(700, seed);
                    const V whole = k.run(b, n, 0);
                    // A multiple of every restart period inside the kernel.
                    const std::uint64_t period = std::bit_ceil(2 * std::max(n, k.fixed_window) + 2) * 2;
                    const std::uint64_t back = reach(k, n);
                    for (std::uint64_t from : {period, 3 * period, 5 * period}) {
                        if (from + back >= 700) continue;
                        const V part = k.run(slice(b, from), n, 0);
                        EXPECT_TRUE(bit_equal(testing::tail(part, back), testing::tail(whole, from + back)))
                            << k.name << " n=" << n << " seed=" << seed << " hostile=" << nasty << " from=" << from;
                    }
                }
            }
        }
    }
}

// What is left of a series after a cut of any length, its first row numbered as the cut: every value
// whose rows (its window and those back to its last restart) are left is the whole series' bit for
// bit, so a bounded frame's rows computed afresh equal the whole history's.
TEST(RunningSums, ValuesAfterACutGivenItsOriginEqualTheWholeSeries) {
    for (const Kernel& k : kKernels) {
        for (std::uint64_t n : {2u, 5u, 14u, 20u}) {
            for (int nasty : {0, 1, 2}) {
                const auto b = nasty == 1 ? hostile(900, 5) : nasty == 2 ? far(900, 5) : testing::random_ohlcv(900, 5);
                const V whole = k.run(b, n, 0);
                const std::uint64_t back = reach(k, n);
                for (std::uint64_t from : {1u, 3u, 17u, 100u, 255u, 333u}) {
                    if (from + back >= 900) continue;
                    const V part = k.run(slice(b, from), n, from);
                    EXPECT_TRUE(bit_equal(testing::tail(part, back), testing::tail(whole, from + back)))
                        << k.name << " n=" << n << " hostile=" << nasty << " from=" << from;
                }
            }
        }
    }
}

// Random bars with rare faults between long finite stretches: bars held flat for 400 rows (tenths,
// whose window means miss them), a NaN and an infinity far apart.
testing::Ohlcv sparse_faults(std::size_t len, std::uint32_t seed) {
    auto b = testing::random_ohlcv(len, seed);
    for (std::size_t i = len / 5; i < std::min(len, len / 5 + 400); ++i) {
        b.high[i] = 0.7;
        b.low[i] = 0.1;
        b.close[i] = 0.3;
    }
    if (len > 0) b.close[len / 2] = NaN;
    if (len > 0) b.high[4 * len / 5] = Inf;
    return b;
}

// vortex sums its movements and true ranges a stretch at a time as it makes them: bit for bit the
// ratio of the two series' window sums, whatever the origin, length or hostile values, over stretches
// without a fault and stretches with one alike; and so does its first read's form.
TEST(RunningSums, VortexInOnePassIsTheRatioOfItsSeriesWindowSums) {
    for (bool plus : {true, false}) {
        for (std::uint64_t n : {1u, 2u, 5u, 14u, 16u, 20u, 100u}) {
            for (std::size_t len : {0u, 1u, 2u, 6u, 14u, 15u, 21u, 700u, 5000u}) {
                for (int kind : {0, 1, 2}) {
                    const auto b = kind == 0   ? testing::random_ohlcv(len, 6)
                                   : kind == 1 ? hostile(len, 6)
                                               : sparse_faults(len, 6);
                    V moves(len, NaN);
                    for (std::size_t t = 1; t < len; ++t)
                        moves[t] = plus ? std::abs(b.high[t] - b.low[t - 1]) : std::abs(b.low[t] - b.high[t - 1]);
                    for (std::uint64_t origin : {0u, 1u, 3u, 17u, 100u, 1029u}) {
                        const V num = group_b::window_sum(moves, n, origin);
                        const V den = group_b::window_sum(volatility::tr(b.high, b.low, b.close), n, origin);
                        V want(len);
                        for (std::size_t t = 0; t < len; ++t) want[t] = num[t] / den[t];
                        EXPECT_TRUE(bit_equal(group_b::vortex(b.high, b.low, b.close, n, plus, origin), want))
                            << "plus=" << plus << " n=" << n << " len=" << len << " kind=" << kind
                            << " origin=" << origin;
                        // The first read's form, into memory nothing filled first, with a row past the
                        // close's rows left NaN.
                        V high = b.high;
                        high.push_back(1.0);
                        want.push_back(NaN);
                        const auto fresh = group_b::vortex_fresh(high, b.low, b.close, n, plus, origin);
                        EXPECT_TRUE(bit_equal(fresh.span(), want))
                            << "fresh: plus=" << plus << " n=" << n << " len=" << len << " kind=" << kind
                            << " origin=" << origin;
                    }
                }
            }
        }
    }
}

// vr sums the volumes of rising, falling and unchanged closes a stretch at a time as it makes them:
// bit for bit its formula over the three series' window sums, whatever the origin, length or hostile
// values, over closes that hold for long runs (each series zero for most rows, windows of one repeated
// value), zero and negative-zero volumes, and stretches with a fault and without alike.
TEST(RunningSums, VolumeRatioInOnePassIsItsFormulaOverThreeWindowSums) {
    for (std::uint64_t n : {1u, 2u, 5u, 14u, 16u, 26u, 100u}) {
        for (std::size_t len : {0u, 1u, 2u, 6u, 14u, 15u, 27u, 700u, 5000u}) {
            for (int kind : {0, 1, 2, 3}) {
                auto b = kind == 1 ? hostile(len, 8) : kind == 2 ? sparse_faults(len, 8) : testing::random_ohlcv(len, 8);
                if (kind == 3) {
                    // Closes that rise or hold for runs longer than the windows; volumes of zero for a while.
                    for (std::size_t t = 0; t < len; ++t) b.close[t] = static_cast<double>((t / 150) % 4);
                    for (std::size_t t = len / 3; t < std::min(len, len / 3 + 300); ++t) b.volume[t] = t % 2 ? 0.0 : -0.0;
                }
                V up(len, NaN), down(len, NaN), flat(len, NaN);
                for (std::size_t t = 1; t < len; ++t) {
                    up[t] = down[t] = flat[t] = 0.0;
                    if (b.close[t - 1] < b.close[t]) up[t] = b.volume[t];
                    else if (b.close[t - 1] > b.close[t]) down[t] = b.volume[t];
                    else flat[t] = b.volume[t];
                }
                for (std::uint64_t origin : {0u, 1u, 3u, 17u, 100u, 1029u}) {
                    const V u = group_b::window_sum(up, n, origin), d = group_b::window_sum(down, n, origin);
                    const V f = group_b::window_sum(flat, n, origin);
                    V want(len);
                    for (std::size_t t = 0; t < len; ++t) {
                        const double half = 0.5 * f[t];
                        want[t] = (half + u[t]) / (half + d[t]) * 100.0;
                    }
                    EXPECT_TRUE(bit_equal(group_b::vr(b.close, b.volume, n, origin), want))
                        << "n=" << n << " len=" << len << " kind=" << kind << " origin=" << origin;
                }
            }
        }
    }
}

// cmf sums its flows and volumes side by side in one pass: bit for bit the ratio of the two window
// sums, whatever the origin, length or hostile values (ranges of zero, NaN and infinite volumes).
TEST(RunningSums, MoneyFlowInOnePassIsTheRatioOfItsTwoWindowSums) {
    for (std::uint64_t n : {1u, 2u, 3u, 14u, 20u, 40u}) {
        for (std::size_t len : {0u, 1u, 2u, 6u, 21u, 700u, 2053u}) {
            for (int kind : {0, 1, 2, 3}) {
                auto b = kind == 2 ? hostile(len, 7) : testing::random_ohlcv(len, 7);
                if (kind == 1) {
                    for (std::size_t t = 0; t < len; t += 5) b.high[t] = b.low[t];  // no range
                    for (std::size_t t = 3; t < len; t += 11) b.volume[t] = 0.0;
                    if (len > 30) b.volume[len / 2] = Inf, b.close[len / 3] = NaN;
                }
                // NaNs of their own payloads in neighbouring rows of the close and the volume: where two
                // meet in a sum, the sum's own comes out, as summing a column of flows gives it.
                for (std::size_t t = 7; kind == 3 && t + 1 < len; t += 29) {
                    b.close[t] = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'0C00u} + t);
                    b.volume[t + 1] = std::bit_cast<double>(std::uint64_t{0xFFF8'0000'0000'0D00u} + t);
                }
                V flow(len);
                for (std::size_t t = 0; t < len; ++t) {
                    const double range = b.high[t] - b.low[t];
                    flow[t] = range > 0.0 ? ((b.close[t] - b.low[t]) - (b.high[t] - b.close[t])) / range * b.volume[t]
                                          : 0.0;
                }
                for (std::uint64_t origin : {0u, 1u, 3u, 17u, 100u}) {
                    const V num = math_ops::sum(flow, n, origin);
                    const V den = math_ops::sum(b.volume, n, origin);
                    V want(len);
                    for (std::size_t t = 0; t < len; ++t) want[t] = num[t] / den[t];
                    const std::string what = "n=" + std::to_string(n) + " len=" + std::to_string(len) +
                                             " kind=" + std::to_string(kind) + " origin=" + std::to_string(origin);
                    EXPECT_TRUE(testing::raw_equal(group_a::cmf(b.high, b.low, b.close, b.volume, n, origin), want))
                        << what;
                    EXPECT_TRUE(testing::raw_equal(math_ops::detail::sum_ratio_rows(flow, b.volume, n, origin), want))
                        << what;
                }
            }
        }
    }
}

// emv makes each bar's ease of movement as its window sums read it, without a column of them: bit for
// bit the mean of that column, whatever the window (row by row below eight rows of restart period,
// side by side above, longer than the stretch of rows made at a time), origin or length, over bars
// whose values turn NaN (no move on no volume) or infinite (a move on no volume), sums that overflow,
// NaN runs at the start longer than a stretch, and hostile bars (where the mean counts NaN rows).
TEST(RunningSums, EaseOfMovementInOnePassIsTheMeanOfItsValues) {
    for (std::uint64_t n : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 14u, 16u, 17u, 33u, 100u, 1500u}) {
        for (std::size_t len : {0u, 1u, 2u, 3u, 6u, 15u, 21u, 700u, 2053u, 4100u, 9000u}) {
            for (int kind : {0, 1, 2, 3, 4, 5}) {
                auto b = kind == 1 ? hostile(len, 12) : testing::random_ohlcv(len, 12);
                const std::size_t at = len * 2 / 3;
                if (kind == 2 && at > 1) {
                    b.high[at] = b.high[at - 1], b.low[at] = b.low[at - 1], b.volume[at] = 0.0;  // NaN
                }
                if (kind == 3 && at > 1) b.volume[at] = 0.0;  // infinite
                if (kind == 4)
                    for (std::size_t t = at; t < std::min(len, at + 5); ++t) b.volume[t] = t % 2 ? 2e-299 : 1e-300;
                if (kind == 5)
                    for (std::size_t t = 0; t < std::min(len, std::size_t{4500}); ++t) b.high[t] = NaN;
                V raw(len, NaN);
                for (std::size_t t = 1; t < len; ++t)
                    raw[t] = ((b.high[t] + b.low[t]) * 0.5 - (b.high[t - 1] + b.low[t - 1]) * 0.5) /
                             (b.volume[t] / 1e8 / (b.high[t] - b.low[t]));
                for (std::uint64_t origin : {0u, 1u, 3u, 17u, 100u}) {
                    EXPECT_TRUE(testing::raw_equal(group_a::emv(b.high, b.low, b.volume, n, origin),
                                                   kernels::rolling_mean(raw, n, origin)))
                        << "n=" << n << " len=" << len << " kind=" << kind << " origin=" << origin;
                }
            }
        }
    }
}

// hma runs its three averages over blocks of rows, the differences in a scratch that holds a block
// (after a group of segments kept finite sums): bit for bit the three weighted averages composed,
// with groups that meet a NaN or infinity and run again row by row, and inputs whose differences
// start late (a long run of NaN first, then one more NaN inside the first windows).
TEST(RunningSums, HullAverageEqualsItsWeightedAveragesComposed) {
    for (std::uint64_t n : {2u, 3u, 6u, 9u, 20u, 33u, 100u}) {
        for (std::size_t len : {1u, 40u, 700u, 2053u, 9000u}) {
            for (int kind : {0, 1, 2, 3}) {
                auto b = kind == 2 ? hostile(len, 9) : testing::random_ohlcv(len, 9);
                if (kind == 1 && len > 100) b.close[len / 3] = NaN, b.close[len / 2] = Inf;
                if (kind == 3) {
                    std::fill(b.close.begin(), b.close.begin() + static_cast<std::ptrdiff_t>(len / 8 * 7), NaN);
                    if (len / 8 * 7 + n + 2 < len) b.close[len / 8 * 7 + n + 2] = NaN;
                }
                for (std::uint64_t origin : {0u, 5u, 1000u}) {
                    V c = ma::wma(b.close, n >> 1, origin);
                    const V whole = ma::wma(b.close, n, origin);
                    for (std::size_t t = 0; t < len; ++t) c[t] = 2.0 * c[t] - whole[t];
                    const auto q = static_cast<std::uint64_t>(std::round(std::sqrt(static_cast<double>(n))));
                    const V want = ma::wma(c, q, origin);
                    EXPECT_TRUE(bit_equal(ma::hma(b.close, n, origin), want))
                        << "n=" << n << " len=" << len << " kind=" << kind << " origin=" << origin;
                    EXPECT_TRUE(bit_equal(rows_of(ma::hma_fresh(b.close, n, origin)), want))
                        << "fresh n=" << n << " len=" << len << " kind=" << kind << " origin=" << origin;
                }
            }
        }
    }
}

// kst runs its four averages side by side over rates made once, summing them as each row's come: bit
// for bit the four averages of four rate vectors summed, whatever the origin, length or hostile values.
TEST(RunningSums, KnowSureThingInOnePassEqualsItsAveragesComposed) {
    for (std::size_t len : {0u, 1u, 30u, 44u, 45u, 60u, 61u, 131u, 700u, 2053u}) {
        for (int kind : {0, 1, 2}) {
            auto b = kind == 2 ? hostile(len, 10) : testing::random_ohlcv(len, 10);
            if (kind == 1 && len > 100) b.close[len / 3] = Inf, b.close[len - 5] = NaN;
            for (std::uint64_t origin : {0u, 1u, 7u, 100u}) {
                EXPECT_TRUE(testing::raw_equal(group_a::kst(b.close, origin),
                                               group_a::detail::kst_composed(b.close, origin)))
                    << "len=" << len << " kind=" << kind << " origin=" << origin;
            }
        }
    }
}

// coppock sums its two rates four rows at a time where no close is NaN: bit for bit the weighted
// average of the two rate vectors summed, with NaNs, infinities and zero closes among the rows.
TEST(RunningSums, CoppockEqualsTheAverageOfItsTwoRatesSummed) {
    for (auto [w, r1, r2] : {std::array<std::uint64_t, 3>{10, 14, 11}, {1, 1, 1}, {2, 3, 1}, {5, 40, 2}}) {
        for (std::size_t len : {0u, 1u, 3u, 15u, 700u}) {
            for (int kind : {0, 1, 2}) {
                auto b = kind == 2 ? hostile(len, 11) : testing::random_ohlcv(len, 11);
                if (kind == 1 && len > 100) b.close[len / 3] = 0.0, b.close[len / 2] = -Inf, b.close[len - 9] = NaN;
                const RowRange all{0, len};
                const V a = group_b::coppock_roc(b.close, r1, all), c = group_b::coppock_roc(b.close, r2, all);
                V sum(len);
                for (std::size_t t = 0; t < len; ++t) sum[t] = a[t] + c[t];
                for (std::uint64_t origin : {0u, 3u, 100u}) {
                    EXPECT_TRUE(bit_equal(group_b::coppock(b.close, w, r1, r2, origin), ma::wma(sum, w, origin)))
                        << "w=" << w << " len=" << len << " kind=" << kind << " origin=" << origin;
                }
            }
        }
    }
}

// coppock's rates are made a block at a time as its average reads them: the same values over frames
// around the blocks' lengths, with NaN, infinite and zero closes on the rows at and beside the blocks'
// edges, a first value several blocks in, and windows longer than a block.
TEST(RunningSums, CoppockByBlocksEqualsTheAverageOverTheWholeSum) {
    for (auto [w, r1, r2] : {std::array<std::uint64_t, 3>{10, 14, 11}, {3, 5, 2}, {33, 12, 4}, {300, 14, 11},
                             {512, 3, 7}, {513, 2, 2}, {1000, 5, 5}}) {
        for (std::size_t len : {2047u, 2048u, 2049u, 4103u, 9000u}) {
            for (int kind : {0, 1, 2}) {
                auto b = testing::random_ohlcv(len, 12);
                if (kind == 1) {
                    for (std::size_t at : {2046u, 2047u, 2048u, 2063u, 4095u, 4096u, 4097u, 6143u, 8191u})
                        if (at < len) b.close[at] = at % 3 == 0 ? NaN : at % 3 == 1 ? Inf : 0.0;
                }
                if (kind == 2) std::fill(b.close.begin(), b.close.begin() + static_cast<std::ptrdiff_t>(len * 3 / 4), NaN);
                const RowRange all{0, len};
                const V a = group_b::coppock_roc(b.close, r1, all), c = group_b::coppock_roc(b.close, r2, all);
                V sum(len);
                for (std::size_t t = 0; t < len; ++t) sum[t] = a[t] + c[t];
                for (std::uint64_t origin : {0u, 3u, 100u, 4093u}) {
                    EXPECT_TRUE(bit_equal(group_b::coppock(b.close, w, r1, r2, origin),
                                          ma::detail::wma_rows(sum, w, origin)))
                        << "w=" << w << " len=" << len << " kind=" << kind << " origin=" << origin;
                }
            }
        }
    }
}

// The weighted average of a series made a block at a time equals the one over the series' column,
// row by row: every window up to and past a block's, any origin, bad values at the blocks' edges and
// everywhere, a first value after several blocks.
TEST(RunningSums, WeightedAverageFedByBlocksEqualsTheRowByRowLoop) {
    const auto feed = [](const void* context, std::size_t from, std::size_t len, double* out) {
        const V& x = *static_cast<const V*>(context);
        std::copy(x.begin() + static_cast<std::ptrdiff_t>(from), x.begin() + static_cast<std::ptrdiff_t>(from + len),
                  out);
    };
    for (std::uint64_t n : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 10u, 16u, 17u, 100u, 512u, 513u, 3000u}) {
        for (std::size_t len : {0u, 1u, 9u, 2047u, 2048u, 2049u, 4103u, 6200u}) {
            for (int kind : {0, 1, 2, 3, 4}) {
                auto b = kind == 2 ? hostile(len, 4) : testing::random_ohlcv(len, 4);
                V& x = b.close;
                if (kind == 1) {
                    for (std::size_t at : {511u, 2047u, 2048u, 2049u, 4095u, 4096u, 4111u})
                        if (at < len) x[at] = at % 2 ? NaN : -Inf;
                }
                if (kind == 3) std::fill(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(len / 2 + len / 5), NaN);
                // The first valid row a few rows before the second block: the first window spans two.
                if (kind == 4)
                    std::fill(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(len, 2045)), NaN);
                for (std::uint64_t origin : {0u, 5u, 1000u, 4093u}) {
                    const V fed = ma::wma_fed(len, n, origin, feed, &x);
                    EXPECT_TRUE(bit_equal(fed, ma::detail::wma_rows(x, n, origin)))
                        << "n=" << n << " len=" << len << " kind=" << kind << " origin=" << origin;
                    EXPECT_TRUE(bit_equal(fed, ma::wma(x, n, origin)))
                        << "n=" << n << " len=" << len << " kind=" << kind << " origin=" << origin;
                }
            }
        }
    }
}

// The origin only moves the restart rows: an origin that is a multiple of every restart period
// changes nothing.
TEST(RunningSums, AnOriginOfWholeRestartPeriodsChangesNothing) {
    for (const Kernel& k : kKernels) {
        for (std::uint64_t n : {2u, 5u, 20u}) {
            const auto b = hostile(400, 8);
            EXPECT_TRUE(bit_equal(k.run(b, n, 0), k.run(b, n, std::uint64_t{1} << 40))) << k.name << " n=" << n;
        }
    }
}

// One NaN (or infinity) input: values come back once it has left the window, and equal, up to the
// rounding of sums formed at other rows, the values over the same bars without it.
TEST(RunningSums, ABadValueStopsMatteringOnceItHasLeftTheWindow) {
    for (const Kernel& k : kKernels) {
        for (double bad : {NaN, Inf, -Inf}) {
            const std::uint64_t n = 10;
            auto b = testing::random_ohlcv(300, 9);
            const V clean = k.run(b, n, 0);
            b.close[150] = bad;
            b.high[150] = bad;
            const V got = k.run(b, n, 0);
            const std::size_t from = 150 + 2 * std::max(n, k.fixed_window) + 2 + k.inputs_back;
            for (std::size_t i = from; i < 300; ++i) {
                ASSERT_FALSE(std::isnan(got[i])) << k.name << " " << bad << " row " << i;
                EXPECT_NEAR(got[i], clean[i], 1e-7 * std::max(1.0, std::fabs(clean[i]))) << k.name << " row " << i;
            }
        }
    }
}

// The kernels whose window sums hold only their window's rows (compute/running_sums.h), each with the
// rows before its window that a value reads (a return reads the close before it).
struct OwnRows {
    const char* name;
    Run run;
    std::uint64_t inputs_back = 0;
    std::uint64_t windows = 1;  // its longest window, in windows of n
};

const OwnRows kOwnRows[] = {
    {"rolling_mean", [](B b, U n, U o) { return kernels::rolling_mean(b.close, n, o); }},
    {"rolling_mean into fresh memory", [](B b, U n, U o) { return rows_of(*kernels::rolling_mean_fresh(b.close, n, o)); }},
    {"rolling_std", [](B b, U n, U o) { return kernels::rolling_mean_std(b.close, n, o).std; }},
    {"rolling_band", [](B b, U n, U o) { return kernels::rolling_band(b.close, n, 2.0, false, o); }},
    {"bbands", [](B b, U n, U o) { return bands::bbands(b.close, n, 1.5, o).upper; }},
    {"band width", band_width},
    // The close it subtracts lies n / 2 + 1 rows back: one before a window of two.
    {"dpo", [](B b, U n, U o) { return group_a::dpo(b.close, n, o); }, 1},
    {"sum", [](B b, U n, U o) { return math_ops::sum(b.close, n, o); }},
    {"var", [](B b, U n, U o) { return statistic::var(b.close, n, o); }},
    {"stddev", [](B b, U n, U o) { return statistic::stddev(b.close, n, 2.0, o); }},
    {"linearreg", [](B b, U n, U o) { return statistic::linearreg(b.close, n, o); }},
    {"linearreg_slope", [](B b, U n, U o) { return statistic::linearreg_slope(b.close, n, o); }},
    {"linearreg_angle", [](B b, U n, U o) { return statistic::linearreg_angle(b.close, n, o); }},
    {"tsf", [](B b, U n, U o) { return statistic::tsf(b.close, n, o); }},
    {"correl", [](B b, U n, U o) { return statistic::correl(b.close, b.high, n, o); }},
    {"beta", [](B b, U n, U o) { return statistic::beta(b.close, b.high, n, o); }, 1},
    {"vwma", [](B b, U n, U o) { return ma::vwma(b.close, b.volume, n, o); }},
    {"cmf", [](B b, U n, U o) { return group_a::cmf(b.high, b.low, b.close, b.volume, n, o); }},
    {"emv", [](B b, U n, U o) { return group_a::emv(b.high, b.low, b.volume, n, o); }, 1},
    {"apo", [](B b, U n, U o) { return exec::ma_oscillator(b.close, n, 2 * n, 0, false, 0, o).take_values(); }, 0, 2},
};

// A value is that of its window's own rows: whatever a row before the window held (a huge value, an
// infinity, a NaN), every later value whose window has left it is bit for bit what it is without it.
// Sums carried from row to row keep such a row's rounding until they are formed afresh (a mean of 0.0
// after a close of 1e300 left), or its NaN.
TEST(RunningSums, ARowThatLeftTheWindowLeavesNothingBehind) {
    for (const OwnRows& k : kOwnRows) {
        for (std::uint64_t n : {2u, 5u, 14u, 20u, 33u}) {
            for (int kind : {0, 1}) {
                const auto clean = kind == 0 ? testing::random_ohlcv(1200, 3) : far(1200, 3);
                const V want = k.run(clean, n, 7);
                for (double bad : {1e300, -1e300, 1e200, 1e-300, Inf, -Inf, NaN}) {
                    auto b = clean;
                    for (std::size_t at : {150u, 600u}) {
                        b.close[at] = bad;
                        b.high[at] = bad;
                        b.volume[at] = bad;
                    }
                    const V got = k.run(b, n, 7);
                    for (std::size_t t = 0; t < got.size(); ++t) {
                        // Rows whose window (and the rows it reads before it) holds neither bad row.
                        const bool holds = [&] {
                            for (std::size_t at : {150u, 600u})
                                if (t >= at && t < at + k.windows * n + k.inputs_back) return true;
                            return false;
                        }();
                        if (holds) continue;
                        ASSERT_TRUE(testing::same_bits(got[t], want[t]))
                            << k.name << " n=" << n << " kind=" << kind << " bad=" << bad << " row " << t << ": "
                            << got[t] << " != " << want[t];
                    }
                }
            }
        }
    }
}

// A finite value whose square or product overflows (1e300) leaves a sum of squares non-finite while
// the plain sums stay finite. Whether an earlier NaN or infinity sent the whole series down the general
// path or the rows after a cut have none, the values that follow are the same: a refresh recomputes
// over its kept rows, which no longer hold that earlier value.
TEST(RunningSums, AnOverflowingSquareGivesTheSameValuesWhateverCameBefore) {
    for (const Kernel& k : kKernels) {
        for (std::uint64_t n : {2u, 6u, 14u}) {
            for (double early : {NaN, Inf}) {
                // The value leaves the window on a restart row or between two.
                for (auto [huge, shift] : {std::pair{1e300, 0u}, {1e300, 1u}, {-1e300, 3u}, {1e200, 6u}}) {
                    auto b = testing::random_ohlcv(600, 12);
                    b.close[5] = early;
                    b.high[7] = early;
                    const std::uint64_t period = std::bit_ceil(2 * std::max(n, k.fixed_window) + 2) * 2;
                    const std::uint64_t back = reach(k, n);
                    const std::size_t at = static_cast<std::size_t>(period + back + 9 + shift);
                    if (at + 40 >= 600) continue;
                    b.close[at] = huge;
                    b.open[at + 3] = huge;
                    b.high[at + 3] = huge;
                    b.volume[at + 3] = huge;
                    const V whole = k.run(b, n, 0);
                    const V part = k.run(slice(b, period), n, 0);
                    EXPECT_TRUE(bit_equal(testing::tail(part, back), testing::tail(whole, period + back)))
                        << k.name << " n=" << n << " early=" << early << " huge=" << huge << " shift=" << shift;
                }
            }
        }
    }
}

// Kernels that run several restart segments side by side give exactly the values of the row-by-row
// loop: on clean bars, and with NaNs and infinities landing in one lane of a group (which reruns it).
struct LanePair {
    const char* name;
    Run lanes, rows;
};

const LanePair kLanePairs[] = {
    {"wma", [](B b, U n, U o) { return ma::wma(b.close, n, o); },
     [](B b, U n, U o) { return ma::detail::wma_rows(b.close, n, o); }},
    {"mfi", [](B b, U n, U o) { return momentum::mfi(b.high, b.low, b.close, b.volume, n, o); },
     [](B b, U n, U o) { return momentum::detail::mfi_ring(b.high, b.low, b.close, b.volume, n, o); }},
    {"imi", [](B b, U n, U o) { return momentum::imi(b.open, b.close, n, o); },
     [](B b, U n, U o) { return momentum::detail::imi_rows(b.open, b.close, n, o); }},
    {"ultosc", [](B b, U n, U o) { return momentum::ultosc(b.high, b.low, b.close, n, n + 3, 2 * n, o); },
     [](B b, U n, U o) { return momentum::detail::ultosc_rows(b.high, b.low, b.close, n, n + 3, 2 * n, o); }},
    {"sum", [](B b, U n, U o) { return math_ops::sum(b.close, n, o); },
     [](B b, U n, U o) { return math_ops::detail::sum_rows(b.close, n, o); }},
    {"var", [](B b, U n, U o) { return statistic::var(b.close, n, o); },
     [](B b, U n, U o) { return statistic::detail::var_rows(b.close, n, o); }},
    {"linearreg", [](B b, U n, U o) { return statistic::linearreg(b.close, n, o); },
     [](B b, U n, U o) { return statistic::detail::linearreg_rows(b.close, n, o); }},
    {"linearreg_angle", [](B b, U n, U o) { return statistic::linearreg_angle(b.close, n, o); },
     [](B b, U n, U o) { return statistic::detail::linearreg_angle_rows(b.close, n, o); }},
    {"linearreg_slope", [](B b, U n, U o) { return statistic::linearreg_slope(b.close, n, o); },
     [](B b, U n, U o) { return statistic::least_squares(b.close, n, o).first; }},
    {"linearreg_intercept", [](B b, U n, U o) { return statistic::linearreg_intercept(b.close, n, o); },
     [](B b, U n, U o) { return statistic::least_squares(b.close, n, o).second; }},
    {"tsf", [](B b, U n, U o) { return statistic::tsf(b.close, n, o); },
     [](B b, U n, U o) { return statistic::detail::tsf_rows(b.close, n, o); }},
    {"trima", [](B b, U n, U o) { return cascade::trima(b.close, n, o); },
     [](B b, U n, U o) { return cascade::detail::trima_rows(b.close, n, o); }},
    {"correl", [](B b, U n, U o) { return statistic::correl(b.close, b.open, n, o); },
     [](B b, U n, U o) { return statistic::detail::correl_rows(b.close, b.open, n, o); }},
    {"trima into fresh memory", [](B b, U n, U o) { return rows_of(cascade::trima_fresh(b.close, n, o)); },
     [](B b, U n, U o) { return cascade::detail::trima_rows(b.close, n, o); }},
    {"trima wide", [](B b, U n, U o) { return cascade::trima(b.close, 2 * n + 1, o); },
     [](B b, U n, U o) { return cascade::detail::trima_rows(b.close, 2 * n + 1, o); }},
    {"ultosc longest first", [](B b, U n, U o) { return momentum::ultosc(b.high, b.low, b.close, 3 * n, n, 1, o); },
     [](B b, U n, U o) { return momentum::detail::ultosc_rows(b.high, b.low, b.close, 3 * n, n, 1, o); }},
    // Where a sum meets a NaN or infinity the pair gives way to the two averages apart.
    {"mean pair", [](B b, U n, U o) { return exec::ma_oscillator(b.close, n, 3 * n, 0, true, 0, o).take_values(); },
     [](B b, U n, U o) {
         if (auto rows = exec::detail::mean_pair_rows(b.close, n, 3 * n, true, o)) return std::move(*rows);
         return exec::ma_oscillator(b.close, n, 3 * n, 0, true, 0, o).take_values();
     }},
};

TEST(RunningSums, SegmentsSideBySideEqualTheRowByRowLoop) {
    for (const LanePair& k : kLanePairs) {
        for (std::uint64_t n : {1u, 3u, 4u, 5u, 8u, 9u, 14u, 20u, 33u, 64u}) {
            for (std::size_t len : {40u, 131u, 700u, 2053u}) {
                // Clean bars, a few bad values (some groups rerun, the others not), bad values everywhere.
                for (int kind : {0, 1, 2}) {
                    auto b = kind == 2 ? hostile(len, 3) : testing::random_ohlcv(len, 3);
                    if (kind == 1) {
                        b.open[len / 2] = NaN;
                        b.close[len / 3] = Inf;
                        b.high[len - 2] = -Inf;
                    }
                    // Any origin: the segments then start elsewhere in the rows.
                    for (std::uint64_t origin : {0u, 5u, 1000u}) {
                        EXPECT_TRUE(bit_equal(k.lanes(b, n, origin), k.rows(b, n, origin)))
                            << k.name << " n=" << n << " len=" << len << " kind=" << kind << " origin=" << origin;
                    }
                }
            }
        }
    }
}

// The contiguous mean: side by side or row by row, the same values and the same refusal when a sum
// met a NaN or infinity.
TEST(RunningSums, ContiguousMeanSegmentsEqualTheRowByRowLoop) {
    for (std::uint64_t n : {1u, 2u, 5u, 8u, 14u, 20u, 33u}) {
        for (std::size_t len : {40u, 700u, 2053u}) {
            for (int kind : {0, 1}) {
                V x = testing::random_walk(len, 6);
                if (kind == 1) x[len / 2] = Inf;
                for (std::uint64_t origin : {0u, 11u}) {
                    const auto fast = kernels::detail::rolling_mean_contiguous(x, n, 0, origin);
                    const auto rows = kernels::detail::rolling_mean_contiguous_rows(x, n, origin);
                    ASSERT_EQ(fast.has_value(), rows.has_value()) << n << " " << len << " " << kind;
                    if (fast) {
                        EXPECT_TRUE(bit_equal(*fast, *rows)) << n << " " << len << " " << origin;
                    }
                }
            }
        }
    }
}

// The band width in one pass: the mean and deviation arrays' (4 x sd) / mean row by row, flat windows
// (a deviation of 0) and windows holding a NaN included. Periods whose
// restart periods are shorter than, equal to and longer than the stretch of rows whose widths are
// formed together, restarts shifted by an origin, and values near 2^53 that differ by units (sums of
// squares that cancel to their rounding, or to nothing).
TEST(RunningSums, BandWidthInOnePassEqualsTheArraysCombined) {
    for (std::uint64_t n : {1u, 2u, 5u, 20u, 33u, 65u, 130u}) {
        for (std::size_t len : {40u, 700u, 9000u}) {
            for (std::uint64_t origin : {0u, 37u}) {
                for (int kind : {0, 1, 2, 3}) {
                    V x = testing::random_walk(len, 7);
                    if (kind == 1) std::fill(x.begin() + static_cast<std::ptrdiff_t>(len / 4), x.begin() + static_cast<std::ptrdiff_t>(len / 2), 3.25);
                    if (kind == 2) x[len / 2] = NaN;
                    if (kind == 3)
                        for (std::size_t i = 0; i < len; ++i) x[i] = 0x1p40 + static_cast<double>((i * 7) % 5);
                    const auto one = kernels::rolling_width_contiguous(x, n, origin);
                    if (n > len) continue;
                    ASSERT_TRUE(one.has_value()) << n << " " << len << " " << kind;
                    const auto ms = kernels::rolling_mean_std(x, n, origin);
                    V want(len);
                    for (std::size_t i = 0; i < len; ++i) want[i] = (4.0 * ms.std[i]) / ms.mean[i];
                    EXPECT_TRUE(bit_equal(*one, want)) << n << " " << len << " " << origin << " " << kind;
                }
            }
        }
    }
}

// The rolling mean's contiguous path and its NaN-aware general path restart on the same rows.
TEST(RunningSums, RollingMeanPathsAgreeAcrossRestarts) {
    for (std::uint64_t n : {1u, 2u, 3u, 7u, 16u, 17u}) {
        for (std::uint64_t origin : {0u, 9u}) {
            const V x = testing::random_walk(500, 4);
            EXPECT_TRUE(bit_equal(kernels::rolling_mean(x, n, origin),
                                  kernels::detail::rolling_mean_general(x, n, 0, origin)))
                << n << " " << origin;
            const auto fast = kernels::detail::rolling_mean_std_contiguous(x, n, origin);
            ASSERT_TRUE(fast);
            EXPECT_TRUE(bit_equal(fast->std, kernels::detail::rolling_mean_std_general(x, n, origin).std))
                << n << " " << origin;
        }
    }
}

}  // namespace
}  // namespace sarnel
