// The running-sum kernels: a value depends only on the rows of its window (and the restart rows
// before it), never on how much history came first, and a NaN or infinity stops mattering once it
// has left the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <vector>

#include "compute/indicators/group_a.h"
#include "compute/indicators/math_ops.h"
#include "compute/indicators/momentum.h"
#include "compute/indicators/oscillators_range.h"
#include "compute/indicators/statistic.h"
#include "compute/indicators/tools.h"
#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/ma.h"
#include "compute/kernels.h"
#include "extended_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::Inf;
using testing::NaN;
using V = std::vector<double>;

// One kernel over five input columns (open, high, low, close, volume) at window n, with the rows
// that a value may read back over beyond its own window: the restart period and its window.
struct Kernel {
    const char* name;
    std::function<V(const testing::Ohlcv&, std::uint64_t)> run;
    std::uint64_t inputs_back = 0;  // rows a value also reads before its window (a previous close)
};

testing::Ohlcv slice(const testing::Ohlcv& b, std::size_t from) {
    auto cut = [from](const V& v) { return V(v.begin() + static_cast<std::ptrdiff_t>(from), v.end()); };
    return {cut(b.open), cut(b.high), cut(b.low), cut(b.close), cut(b.volume)};
}

const Kernel kKernels[] = {
    {"rolling_mean", [](const testing::Ohlcv& b, std::uint64_t n) { return kernels::rolling_mean(b.close, n); }},
    {"rolling_std", [](const testing::Ohlcv& b, std::uint64_t n) { return kernels::rolling_mean_std(b.close, n).std; }},
    {"rolling_band", [](const testing::Ohlcv& b, std::uint64_t n) { return kernels::rolling_band(b.close, n, 2.0, true); }},
    {"sum", [](const testing::Ohlcv& b, std::uint64_t n) { return math_ops::sum(b.close, n); }},
    {"var", [](const testing::Ohlcv& b, std::uint64_t n) { return statistic::var(b.close, n); }},
    {"linearreg", [](const testing::Ohlcv& b, std::uint64_t n) { return statistic::linearreg(b.close, n); }},
    {"tsf", [](const testing::Ohlcv& b, std::uint64_t n) { return statistic::tsf(b.close, n); }},
    {"correl", [](const testing::Ohlcv& b, std::uint64_t n) { return statistic::correl(b.close, b.open, n); }},
    {"beta", [](const testing::Ohlcv& b, std::uint64_t n) { return statistic::beta(b.close, b.open, n); }, 1},
    {"wma", [](const testing::Ohlcv& b, std::uint64_t n) { return ma::wma(b.close, n); }},
    {"hma", [](const testing::Ohlcv& b, std::uint64_t n) { return ma::hma(b.close, n); }},
    {"vwma", [](const testing::Ohlcv& b, std::uint64_t n) { return ma::vwma(b.close, b.volume, n); }},
    {"trima", [](const testing::Ohlcv& b, std::uint64_t n) { return cascade::trima(b.close, n); }},
    {"cci", [](const testing::Ohlcv& b, std::uint64_t n) { return momentum::cci(b.high, b.low, b.close, n); }},
    {"imi", [](const testing::Ohlcv& b, std::uint64_t n) { return momentum::imi(b.open, b.close, n); }},
    {"mfi", [](const testing::Ohlcv& b, std::uint64_t n) { return momentum::mfi(b.high, b.low, b.close, b.volume, n); }, 1},
    {"ultosc",
     [](const testing::Ohlcv& b, std::uint64_t n) { return momentum::ultosc(b.high, b.low, b.close, n, n + 1, 2 * n); },
     1},
    {"hv", [](const testing::Ohlcv& b, std::uint64_t n) { return tools::hv(b.close, n + 1, 1440, 252); }, 1},
    {"cog", [](const testing::Ohlcv& b, std::uint64_t n) { return oscillators::cog(b.close, n); }},
    {"cmf", [](const testing::Ohlcv& b, std::uint64_t n) { return group_a::cmf(b.high, b.low, b.close, b.volume, n); }},
};

// Rows before a row whose values a kernel's value there may depend on: two restart periods of its
// longest window (ultosc's is 2n, hma's chains two), and what it reads before its window.
std::uint64_t reach(const Kernel& k, std::uint64_t n) {
    return 4 * std::bit_ceil(2 * n + 2) + k.inputs_back;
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

// A recomputation over the rows from a multiple of the restart period reproduces every value far
// enough from its first row, whatever came before: the windowed refresh relies on exactly this.
TEST(RunningSums, ValuesDependOnlyOnTheirRowsNotOnTheHistoryBefore) {
    for (const Kernel& k : kKernels) {
        for (std::uint64_t n : {2u, 5u, 14u, 20u}) {
            for (std::uint32_t seed : {1u, 2u}) {
                for (bool nasty : {false, true}) {
                    const auto b = nasty ? hostile(700, seed) : testing::random_ohlcv(700, seed);
                    const V whole = k.run(b, n);
                    // A multiple of every restart period inside the kernel.
                    const std::uint64_t period = std::bit_ceil(2 * n + 2) * 2;
                    const std::uint64_t back = reach(k, n);
                    for (std::uint64_t from : {period, 3 * period, 5 * period}) {
                        if (from + back >= 700) continue;
                        const V part = k.run(slice(b, from), n);
                        EXPECT_TRUE(bit_equal(testing::tail(part, back), testing::tail(whole, from + back)))
                            << k.name << " n=" << n << " seed=" << seed << " hostile=" << nasty << " from=" << from;
                    }
                }
            }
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
            const V clean = k.run(b, n);
            b.close[150] = bad;
            b.high[150] = bad;
            const V got = k.run(b, n);
            const std::size_t from = 150 + 2 * n + 2 + k.inputs_back;
            for (std::size_t i = from; i < 300; ++i) {
                ASSERT_FALSE(std::isnan(got[i])) << k.name << " " << bad << " row " << i;
                EXPECT_NEAR(got[i], clean[i], 1e-7 * std::max(1.0, std::fabs(clean[i]))) << k.name << " row " << i;
            }
        }
    }
}

// Kernels that run several restart segments side by side give exactly the values of the row-by-row
// loop: on clean bars, and with NaNs and infinities landing in one lane of a group (which reruns it).
struct LanePair {
    const char* name;
    std::function<V(const testing::Ohlcv&, std::uint64_t)> lanes, rows;
};

const LanePair kLanePairs[] = {
    {"wma", [](const testing::Ohlcv& b, std::uint64_t n) { return ma::wma(b.close, n); },
     [](const testing::Ohlcv& b, std::uint64_t n) { return ma::detail::wma_rows(b.close, n); }},
    {"imi", [](const testing::Ohlcv& b, std::uint64_t n) { return momentum::imi(b.open, b.close, n); },
     [](const testing::Ohlcv& b, std::uint64_t n) { return momentum::detail::imi_rows(b.open, b.close, n); }},
    {"ultosc",
     [](const testing::Ohlcv& b, std::uint64_t n) { return momentum::ultosc(b.high, b.low, b.close, n, n + 3, 2 * n); },
     [](const testing::Ohlcv& b, std::uint64_t n) {
         return momentum::detail::ultosc_rows(b.high, b.low, b.close, n, n + 3, 2 * n);
     }},
    {"sum", [](const testing::Ohlcv& b, std::uint64_t n) { return math_ops::sum(b.close, n); },
     [](const testing::Ohlcv& b, std::uint64_t n) { return math_ops::detail::sum_rows(b.close, n); }},
    {"var", [](const testing::Ohlcv& b, std::uint64_t n) { return statistic::var(b.close, n); },
     [](const testing::Ohlcv& b, std::uint64_t n) { return statistic::detail::var_rows(b.close, n); }},
    {"linearreg", [](const testing::Ohlcv& b, std::uint64_t n) { return statistic::linearreg(b.close, n); },
     [](const testing::Ohlcv& b, std::uint64_t n) { return statistic::detail::linearreg_rows(b.close, n); }},
    {"linearreg_angle", [](const testing::Ohlcv& b, std::uint64_t n) { return statistic::linearreg_angle(b.close, n); },
     [](const testing::Ohlcv& b, std::uint64_t n) { return statistic::detail::linearreg_angle_rows(b.close, n); }},
    {"tsf", [](const testing::Ohlcv& b, std::uint64_t n) { return statistic::tsf(b.close, n); },
     [](const testing::Ohlcv& b, std::uint64_t n) { return statistic::detail::tsf_rows(b.close, n); }},
    {"trima", [](const testing::Ohlcv& b, std::uint64_t n) { return cascade::trima(b.close, n); },
     [](const testing::Ohlcv& b, std::uint64_t n) { return cascade::detail::trima_rows(b.close, n); }},
    {"correl", [](const testing::Ohlcv& b, std::uint64_t n) { return statistic::correl(b.close, b.open, n); },
     [](const testing::Ohlcv& b, std::uint64_t n) { return statistic::detail::correl_rows(b.close, b.open, n); }},
    {"trima wide", [](const testing::Ohlcv& b, std::uint64_t n) { return cascade::trima(b.close, 2 * n + 1); },
     [](const testing::Ohlcv& b, std::uint64_t n) { return cascade::detail::trima_rows(b.close, 2 * n + 1); }},
    {"ultosc longest first",
     [](const testing::Ohlcv& b, std::uint64_t n) { return momentum::ultosc(b.high, b.low, b.close, 3 * n, n, 1); },
     [](const testing::Ohlcv& b, std::uint64_t n) {
         return momentum::detail::ultosc_rows(b.high, b.low, b.close, 3 * n, n, 1);
     }},
};

TEST(RunningSums, SegmentsSideBySideEqualTheRowByRowLoop) {
    for (const LanePair& k : kLanePairs) {
        for (std::uint64_t n : {1u, 3u, 5u, 8u, 9u, 14u, 20u, 33u, 64u}) {
            for (std::size_t len : {40u, 131u, 700u, 2053u}) {
                // Clean bars, a few bad values (some groups rerun, the others not), bad values everywhere.
                for (int kind : {0, 1, 2}) {
                    auto b = kind == 2 ? hostile(len, 3) : testing::random_ohlcv(len, 3);
                    if (kind == 1) {
                        b.open[len / 2] = NaN;
                        b.close[len / 3] = Inf;
                        b.high[len - 2] = -Inf;
                    }
                    EXPECT_TRUE(bit_equal(k.lanes(b, n), k.rows(b, n)))
                        << k.name << " n=" << n << " len=" << len << " kind=" << kind;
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
                const auto fast = kernels::detail::rolling_mean_contiguous(x, n);
                const auto rows = kernels::detail::rolling_mean_contiguous_rows(x, n);
                ASSERT_EQ(fast.has_value(), rows.has_value()) << n << " " << len << " " << kind;
                if (fast) {
                    EXPECT_TRUE(bit_equal(*fast, *rows)) << n << " " << len;
                }
            }
        }
    }
}

// The band width in one pass: the mean and deviation arrays' (4 x sd) / mean row by row, flat windows
// (a deviation of 0) included; no one-pass value where a sum met a NaN or an infinity.
TEST(RunningSums, BandWidthInOnePassEqualsTheArraysCombined) {
    for (std::uint64_t n : {1u, 2u, 5u, 20u, 33u}) {
        for (std::size_t len : {40u, 700u, 9000u}) {
            for (int kind : {0, 1, 2}) {
                V x = testing::random_walk(len, 7);
                if (kind == 1) std::fill(x.begin() + static_cast<std::ptrdiff_t>(len / 4), x.begin() + static_cast<std::ptrdiff_t>(len / 2), 3.25);
                if (kind == 2) x[len / 2] = NaN;
                const auto one = kernels::rolling_width_contiguous(x, n);
                if (kind == 2) {
                    EXPECT_FALSE(one.has_value()) << n << " " << len;
                    continue;
                }
                ASSERT_TRUE(one.has_value()) << n << " " << len << " " << kind;
                const auto ms = kernels::rolling_mean_std(x, n);
                V want(len);
                for (std::size_t i = 0; i < len; ++i) want[i] = (4.0 * ms.std[i]) / ms.mean[i];
                EXPECT_TRUE(bit_equal(*one, want)) << n << " " << len << " " << kind;
            }
        }
    }
}

// The rolling mean's contiguous path and its NaN-aware general path restart on the same rows.
TEST(RunningSums, RollingMeanPathsAgreeAcrossRestarts) {
    for (std::uint64_t n : {1u, 2u, 3u, 7u, 16u, 17u}) {
        const V x = testing::random_walk(500, 4);
        EXPECT_TRUE(bit_equal(kernels::rolling_mean(x, n), kernels::detail::rolling_mean_general(x, n))) << n;
        const auto fast = kernels::detail::rolling_mean_std_contiguous(x, n);
        ASSERT_TRUE(fast);
        EXPECT_TRUE(bit_equal(fast->std, kernels::detail::rolling_mean_std_general(x, n).std)) << n;
    }
}

}  // namespace
}  // namespace sarnel
