#include "compute/indicators/momentum.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "compute/kernels.h"
#include "continuation.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::NaN;
using V = std::vector<double>;

TEST(Aroon, TiesGoToTheMostRecentRow) {
    // Highest high twice in the window: the newer one counts.
    const V h = {1, 5, 2, 5, 3};
    EXPECT_EQ(momentum::aroon_up(h, 3)[4], (100.0 / 3.0) * (3.0 - 1.0));
    EXPECT_EQ(momentum::aroon_up(V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 11)[11], (100.0 / 11.0) * 11.0);
    EXPECT_EQ((100.0 / 11.0) * 11.0, 100.00000000000001);
    V x(15, 1.0);
    x[14] = 2.0;
    EXPECT_EQ(momentum::aroon_up(x, 14)[14], 100.0);
    EXPECT_EQ(momentum::aroon_up(V(15, 1.0), 14)[14], 100.0);  // all equal: the newest row
    // The window holds n + 1 rows: the oldest of them holding the high gives 0.
    EXPECT_EQ(momentum::aroon_up(V{9, 1, 2, 3, 4}, 4)[4], 0.0);
    EXPECT_EQ(momentum::aroon_up(V{0, 1, 2, 3, 4}, 4)[4], 100.0);
    EXPECT_EQ(momentum::aroon_down(V{1, 0, 2, 0, 3}, 3)[4], (100.0 / 3.0) * 2.0);
}

TEST(Aroon, OscillatorOfRisingBarsAndWarmUp) {
    const V h = {1, 2, 3, 4, 5}, l = {0, 1, 2, 3, 4};
    EXPECT_TRUE(bit_equal(momentum::aroonosc(h, l, 2), V{NaN, NaN, 100, 100, 100}));
    EXPECT_TRUE(bit_equal(momentum::aroon_up(h, 5), V(5, NaN)));
    EXPECT_TRUE(bit_equal(momentum::aroon_up(h, 0), V(5, NaN)));
}

// The Aroon lines and oscillator as the candidate rescan defines them, one row at a time: the
// candidate row is kept until it leaves the window, then the window is scanned from its oldest row (a
// NaN there stays the candidate until it leaves; a NaN elsewhere never takes over; ties go to the
// newer row).
struct AroonByRescan {
    V up, down, osc;
};
AroonByRescan aroon_by_rescan(const V& high, const V& low, std::size_t n) {
    const std::size_t len = high.size();
    AroonByRescan r{V(len, NaN), V(len, NaN), V(len, NaN)};
    if (n == 0 || n >= len) return r;
    struct Candidate {
        std::size_t c = 0;
        double v = NaN;
        bool held = false;
        void update(const V& x, std::size_t ws, std::size_t i, bool (*take)(double, double)) {
            if (!held || c < ws) {
                held = true;
                c = ws;
                v = x[ws];
                for (std::size_t k = ws + 1; k <= i; ++k)
                    if (take(x[k], v)) c = k, v = x[k];
            } else if (take(x[i], v)) {
                c = i, v = x[i];
            }
        }
    } hi, lo;
    const double factor = 100.0 / static_cast<double>(n), nf = static_cast<double>(n);
    for (std::size_t i = n; i < len; ++i) {
        hi.update(high, i - n, i, [](double a, double b) { return a >= b; });
        lo.update(low, i - n, i, [](double a, double b) { return a <= b; });
        r.up[i] = factor * (nf - static_cast<double>(i - hi.c));
        r.down[i] = factor * (nf - static_cast<double>(i - lo.c));
        r.osc[i] = factor * static_cast<double>(static_cast<std::int64_t>(hi.c) - static_cast<std::int64_t>(lo.c));
    }
    return r;
}

TEST(Aroon, LinesAndOscillatorEqualTheRescanOnEveryKindOfInput) {
    // Clean stretches (taken by doubling) around stretches with NaN (taken by the rescan), ties and
    // signed zeros, windows across the threshold between the two methods.
    const std::size_t len = 2600;
    std::vector<testing::Bars> inputs = {testing::random_bars(len, 3), testing::adversarial_bars(len, 4, 40),
                                         testing::random_bars(len, 5, 300)};
    testing::Bars ties = testing::random_bars(len, 6);
    for (std::size_t i = 0; i < len; ++i) {
        ties.high[i] = std::round(ties.high[i] / 4.0);
        ties.low[i] = i % 7 == 0 ? -0.0 : std::round(ties.low[i] / 4.0) * 0.0;
    }
    ties.high[1500] = NaN;  // one NaN: the rescan around it, the doubling again after it has left
    inputs.push_back(ties);
    testing::Bars flat = testing::random_bars(len, 7);
    std::fill(flat.high.begin() + 600, flat.high.begin() + 1400, 3.0);
    flat.low[700] = -testing::Inf;
    flat.high[2000] = testing::Inf;
    inputs.push_back(flat);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        for (const std::size_t n : {1, 2, 3, 4, 7, 14, 15, 16, 17, 31, 64, 126, 127, 128, 129, 300, 511, 512, 600}) {
            const auto& b = inputs[k];
            const auto want = aroon_by_rescan(b.high, b.low, n);
            EXPECT_TRUE(bit_equal(momentum::aroonosc(b.high, b.low, n), want.osc)) << "input " << k << ", n " << n;
            EXPECT_TRUE(bit_equal(momentum::aroon_up(b.high, n), want.up)) << "input " << k << ", n " << n;
            EXPECT_TRUE(bit_equal(momentum::aroon_down(b.low, n), want.down)) << "input " << k << ", n " << n;
        }
    }
}

TEST(BalanceOfPower, RangeGuard) {
    EXPECT_TRUE(bit_equal(momentum::bop(V{1, 1, 1, 1}, V{2, 2, 1 + 1e-15, NaN}, V{2, 0, 1, 0}, V{3, 2, 2, 1}),
                          V{0.0, 0.5, 0.0, NaN}));
}

TEST(CommodityChannel, ExactZeroTestsAndNaN) {
    const V one(30, 1.0);
    for (std::size_t i = 0; i < 30; ++i) {
        const double v = momentum::cci(one, one, one, 5)[i];
        if (i < 4) EXPECT_TRUE(std::isnan(v));
        else EXPECT_EQ(v, 0.0);
    }
    // Twenty times 0.1 sum to less than 2, so the window mean misses 0.1: a flat window is still 0,
    // as it is after any price history (the running sum carries the rounding of prices that left).
    const V tenth(40, 0.1);
    const auto c = momentum::cci(tenth, tenth, tenth, 20);
    for (std::size_t i = 19; i < 40; ++i) EXPECT_TRUE(bit_equal(V{c[i]}, V{0.0})) << i;
    auto flat = testing::random_bars(1200, 5);
    for (std::size_t r = 600; r < 1100; ++r) flat.high[r] = flat.low[r] = flat.close[r] = 100.0 + (r < 850 ? 0.0 : 1.0 / 3.0);
    for (std::uint64_t n : {2u, 5u, 14u}) {
        const auto f = momentum::cci(flat.high, flat.low, flat.close, n);
        for (std::size_t i = 600 + n - 1; i < 1100; ++i) {
            if (i >= 850 && i < 850 + n - 1) continue;  // the step between the two flats is in view
            EXPECT_TRUE(bit_equal(V{f[i]}, V{0.0})) << "n=" << n << " row " << i << " " << f[i];
        }
        EXPECT_NE(f[1100 + n], 0.0) << n;
    }
    auto b = testing::random_bars(40, 2);
    b.close[25] = NaN;
    const auto d = momentum::cci(b.high, b.low, b.close, 5);
    EXPECT_FALSE(std::isnan(d[24]));
    // NaN while the typical price of row 25 is in the window, values again once it has left.
    for (std::size_t i = 25; i < 40; ++i) EXPECT_EQ(std::isnan(d[i]), i < 30) << i;
}

TEST(CommodityChannel, MatchesDirectMeanDeviation) {
    const auto b = testing::random_bars(120, 9);
    const std::uint64_t n = 14;
    const auto c = momentum::cci(b.high, b.low, b.close, n);
    for (std::size_t i = n - 1; i < 120; ++i) {
        double tp[14], m = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t r = i - n + 1 + k;
            tp[k] = (b.high[r] + b.low[r] + b.close[r]) / 3;
            m += tp[k];
        }
        m /= n;
        double d = 0;
        for (double t : tp) d += std::fabs(t - m);
        EXPECT_NEAR(c[i], (tp[n - 1] - m) / (0.015 * d / n), 1e-7) << i;
    }
}

TEST(IntradayMomentum, FlatBodiesAreNaN) {
    const V o = {1, 2, 3, 4}, c = {1, 2, 3, 4};
    EXPECT_TRUE(bit_equal(momentum::imi(o, c, 2), V{NaN, NaN, NaN, NaN}));
    EXPECT_TRUE(bit_equal(momentum::imi(V{1, 2, 3}, V{2, 1, 4}, 2), V{NaN, 50, 50}));
}

TEST(MoneyFlow, GuardConstantIsOne) {
    const V flat(20, 5.0);
    const auto m = momentum::mfi(flat, flat, flat, V(20, 100.0), 5);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(m[i]));
    for (std::size_t i = 5; i < 20; ++i) EXPECT_EQ(m[i], 0.0);
    const auto b = testing::random_bars(30, 1);
    const auto tiny = momentum::mfi(b.high, b.low, b.close, V(30, 1e-6), 5);
    for (std::size_t i = 5; i < 30; ++i) EXPECT_EQ(tiny[i], 0.0);
    EXPECT_TRUE(bit_equal(momentum::mfi(flat, flat, flat, flat, 20), V(20, NaN)));
}

TEST(RateOfChange, Table) {
    const V x = {80, 0, 100, 50};
    EXPECT_TRUE(bit_equal(momentum::mom(x, 2), V{NaN, NaN, 20, 50}));
    EXPECT_TRUE(bit_equal(momentum::rocp(x, 2), V{NaN, NaN, 100.0 / 80.0 - 1.0, 0.0}));
    EXPECT_EQ(momentum::rocp(x, 2)[2], 0.25);
    EXPECT_TRUE(bit_equal(momentum::roc(x, 2), V{NaN, NaN, (100.0 / 80.0 - 1.0) * 100.0, 0.0}));
    EXPECT_TRUE(bit_equal(momentum::rocr(x, 2), V{NaN, NaN, 1.25, 0.0}));
    EXPECT_TRUE(bit_equal(momentum::rocr100(x, 2), V{NaN, NaN, 125.0, 0.0}));
    // n = 0 compares each row with itself.
    EXPECT_TRUE(bit_equal(momentum::rocr100(x, 0), V{100, 0, 100, 100}));
    EXPECT_TRUE(bit_equal(momentum::rocr(x, 0), V{1, 0, 1, 1}));
    EXPECT_TRUE(bit_equal(momentum::mom(x, 4), V(4, NaN)));
    EXPECT_TRUE(bit_equal(momentum::roc(V{1, NaN, 2}, 1), V{NaN, NaN, NaN}));
}

// Two rows per step with a one-row tail: every row must still be the one-row formula, a zero base
// giving 0.0, on odd and even lengths with NaN and infinities.
TEST(RateOfChange, TwoRowStepsGiveTheOneRowFormula) {
    struct Kernel {
        const char* name;
        V (*all)(std::span<const double>, std::uint64_t);
        double (*row)(double v, double b);
    };
    const Kernel kernels[] = {
        {"mom", momentum::mom, [](double v, double b) { return v - b; }},
        {"roc", momentum::roc, [](double v, double b) { return b == 0.0 ? 0.0 : (v / b - 1.0) * 100.0; }},
        {"rocp", momentum::rocp, [](double v, double b) { return b == 0.0 ? 0.0 : v / b - 1.0; }},
        {"rocr", momentum::rocr, [](double v, double b) { return b == 0.0 ? 0.0 : v / b; }},
        {"rocr100", momentum::rocr100, [](double v, double b) { return b == 0.0 ? 0.0 : (v / b) * 100.0; }},
    };
    for (std::size_t len : {1u, 2u, 9u, 40u}) {
        auto x = testing::random_walk(len, 13);
        if (len == 40) {
            x[3] = 0.0;
            x[4] = -0.0;
            x[10] = NaN;
            x[20] = testing::Inf;
        }
        for (std::uint64_t n : {0u, 1u, 2u, 3u}) {
            for (const auto& k : kernels) {
                V want(len, NaN);
                for (std::size_t i = n; i < len; ++i) want[i] = k.row(x[i], x[i - n]);
                EXPECT_TRUE(bit_equal(k.all(x, n), want)) << k.name << " " << len << " " << n;
            }
        }
    }
}

TEST(WilliamsR, WorkedWindow) {
    const V h = {10, 9, 8}, l = {7, 6, 7};
    EXPECT_EQ(momentum::willr(h, l, V{0, 0, 6}, 3)[2], -100.0);
    EXPECT_EQ(momentum::willr(h, l, V{0, 0, 8}, 3)[2], -50.0);
    const double top = momentum::willr(h, l, V{0, 0, 10}, 3)[2];
    EXPECT_EQ(top, 0.0);
    EXPECT_TRUE(std::signbit(top));
    EXPECT_EQ(momentum::willr(V{5, 5}, V{5, 5}, V{5, 5}, 2)[1], 0.0);
}

// The block path must give the rescans' values bit for bit, and turn away NaN or zero highs and lows,
// where it could not (a NaN candidate, +0.0 against -0.0).
TEST(WilliamsR, BlockPathEqualsRescanPath) {
    struct Case {
        const char* name;
        testing::Bars b;
        bool blocks;
    };
    std::vector<Case> cases = {{"walk", testing::random_bars(201, 5), true}, {"even", testing::random_bars(200, 6), true}};
    auto ties = testing::random_bars(150, 7);
    for (auto* col : {&ties.high, &ties.low, &ties.close})
        for (auto& v : *col) v = std::round(v / 2.0);
    cases.push_back({"ties", ties, true});
    auto inf = testing::random_bars(120, 8);
    inf.high[40] = testing::Inf;
    inf.low[80] = -testing::Inf;
    inf.close[100] = NaN;
    inf.close[101] = -NaN;
    cases.push_back({"infinities, NaN close", inf, true});
    auto nan_high = testing::random_bars(120, 9);
    nan_high.high[60] = NaN;
    cases.push_back({"NaN high", nan_high, false});
    auto zero_low = testing::random_bars(120, 10);
    zero_low.low[30] = -0.0;
    zero_low.low[31] = 0.0;
    cases.push_back({"zero low", zero_low, false});
    for (const auto& c : cases) {
        for (std::uint64_t n : {1u, 2u, 3u, 14u, 119u, 120u}) {
            const auto& b = c.b;
            const auto want = momentum::detail::willr_rescan(b.high, b.low, b.close, n);
            EXPECT_TRUE(bit_equal(momentum::willr(b.high, b.low, b.close, n), want)) << c.name << " " << n;
            const auto fast = momentum::detail::willr_blocks(b.high, b.low, b.close, n);
            EXPECT_EQ(fast.has_value(), c.blocks) << c.name << " " << n;
            if (fast) {
                EXPECT_TRUE(bit_equal(*fast, want)) << c.name << " " << n;
            }
        }
    }
}

TEST(UltimateOscillator, FirstValueRowAndDirectReference) {
    const auto b = testing::random_bars(100, 4);
    const auto u = momentum::ultosc(b.high, b.low, b.close, 7, 14, 28);
    for (std::size_t i = 0; i < 28; ++i) EXPECT_TRUE(std::isnan(u[i]));
    for (std::size_t i = 28; i < 100; ++i) {
        double bs[3] = {0, 0, 0}, ts[3] = {0, 0, 0};
        const std::size_t p[3] = {7, 14, 28};
        for (int k = 0; k < 3; ++k) {
            for (std::size_t r = i - p[k] + 1; r <= i; ++r) {
                const double pc = b.close[r - 1];
                bs[k] += b.close[r] - std::min(b.low[r], pc);
                ts[k] += std::max(b.high[r], pc) - std::min(b.low[r], pc);
            }
        }
        EXPECT_NEAR(u[i], 100.0 * (4 * bs[0] / ts[0] + 2 * bs[1] / ts[1] + bs[2] / ts[2]) / 7, 1e-8) << i;
    }
    EXPECT_TRUE(bit_equal(momentum::ultosc(b.high, b.low, b.close, 7, 0, 28), V(100, NaN)));
}

TEST(UltimateOscillator, NaNInputs) {
    auto b = testing::random_bars(60, 8);
    // A NaN high alone leaves the true range and true low defined: the values go on.
    auto h = b.high;
    h[40] = NaN;
    const auto u = momentum::ultosc(h, b.low, b.close, 2, 3, 4);
    for (std::size_t i = 4; i < 60; ++i) EXPECT_FALSE(std::isnan(u[i])) << i;
    // A NaN high and low make a true-range sum NaN while row 40 is in its window: that period's guard
    // fails and its term counts 0. Rows 40 and 41 have it in all three windows; the two-row sum has
    // restarted by row 42.
    auto l = b.low;
    l[40] = NaN;
    const auto z = momentum::ultosc(h, l, b.close, 2, 3, 4);
    EXPECT_NE(z[39], 0.0);
    for (std::size_t i = 40; i < 60; ++i) EXPECT_EQ(z[i] == 0.0, i < 42) << i;
    // A NaN close makes row 40's buying pressure NaN (the next row's low ignores it), and the sums
    // have no guard: NaN while row 40 is in a window, values again afterwards.
    auto c = b.close;
    c[40] = NaN;
    const auto w = momentum::ultosc(b.high, b.low, c, 2, 3, 4);
    EXPECT_FALSE(std::isnan(w[39]));
    for (std::size_t i = 40; i < 60; ++i) EXPECT_EQ(std::isnan(w[i]), i < 44) << i;
}

TEST(MoneyFlow, NaNVolumeOnAFlowRowBlanksItsWindows) {
    const auto b = testing::random_bars(40, 3);
    V vol(40, 1000.0);
    vol[20] = NaN;
    const auto m = momentum::mfi(b.high, b.low, b.close, vol, 5);
    EXPECT_FALSE(std::isnan(m[19]));
    for (std::size_t i = 20; i < 40; ++i) EXPECT_EQ(std::isnan(m[i]), i < 25) << i;
}

TEST(Trix, UnitPeriodAndShortInput) {
    const V x = {2, 4, 8, 4};
    EXPECT_TRUE(bit_equal(momentum::trix(x, 1), V{NaN, 100, 100, -50}));
    const auto five = testing::random_walk(13, 1);
    EXPECT_TRUE(bit_equal(momentum::trix(five, 5), V(13, NaN)));  // len = 3n - 2
    const auto fourteen = testing::random_walk(14, 1);
    EXPECT_FALSE(std::isnan(momentum::trix(fourteen, 5)[13]));
}

TEST(Trix, NoStageStepsBeforeItIsSeeded) {
    // Leading NaNs delay every seed instead of letting later stages step from 0.0, so the values
    // are those of the clean tail, shifted.
    auto x = testing::random_walk(60, 3);
    for (std::size_t i = 0; i < 3; ++i) x[i] = NaN;
    const auto t = momentum::trix(x, 4);
    const auto ref = momentum::trix(testing::tail(x, 3), 4);
    EXPECT_TRUE(bit_equal(testing::tail(t, 3), ref));
    EXPECT_TRUE(std::isnan(t[12]));
    EXPECT_FALSE(std::isnan(t[13]));
    // A NaN after stage 1's seed but before stage 3's leaves every row NaN.
    auto y = testing::random_walk(60, 3);
    y[6] = NaN;
    EXPECT_TRUE(bit_equal(momentum::trix(y, 4), V(60, NaN)));
}

TEST(Trix, SeedResumePeekEqualBatch) {
    for (const auto& x : testing::property_inputs()) {
        for (std::uint64_t n : {1u, 2u, 5u, 14u}) {
            testing::Forms f{
                [&] { return momentum::trix(x, n); },
                [&](std::size_t k) -> std::optional<IndicatorState> {
                    const auto st = kernels::triple_ema_state(std::span(x).first(k), n);
                    if (!st) return std::nullopt;
                    return IndicatorState(st->begin(), st->end());
                },
                [&](std::size_t k, std::span<const double> s) { return momentum::trix_resume(x, n, k, s); },
                [&](std::size_t k, std::span<const double> s) { return momentum::trix_peek(x, n, k, s); }};
            testing::check_continuation(f, x.size(), "trix " + std::to_string(n));
        }
    }
    const V st = {1, 2, 0};
    EXPECT_EQ(*momentum::trix_peek(V{5}, 3, 0, st), 0.0);
}

}  // namespace
}  // namespace sarnel
