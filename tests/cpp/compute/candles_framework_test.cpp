#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "compute/indicators/candles/bars.h"
#include "compute/indicators/candles/registry.h"
#include "compute/indicators/candles/settings.h"
#include "core/error.h"

namespace sarnel::candles {
namespace {

struct Columns {
    std::vector<double> o, h, l, c;

    void add(double open, double high, double low, double close) {
        o.push_back(open);
        h.push_back(high);
        l.push_back(low);
        c.push_back(close);
    }
    std::vector<double> run(const NamedPattern& p) const {
        return run_pattern(p.pattern, o, h, l, c, p.pattern.func.default_penetration);
    }
};

// Seeded bars with varied shapes, so that some pattern can fire anywhere.
Columns random_bars(std::size_t n, std::uint64_t seed) {
    Columns cols;
    double last = 100.0;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;  // [0, 1)
    };
    for (std::size_t i = 0; i < n; ++i) {
        const double o = last + (next() - 0.5);
        const double c = o + 4.0 * (next() - 0.5);
        cols.add(o, std::fmax(o, c) + next(), std::fmin(o, c) - next(), c);
        last = c;
    }
    return cols;
}

// Bars of every kind a pattern must survive: a walk on a coarse grid (equal prices, averages exactly
// on a bound), flat runs (zero bodies and ranges), runs of NaN bars, single NaN prices, infinite
// highs and lows, and planted three-bar stars so that the rarer forms fire now and then.
Columns adversarial_bars(std::size_t n, std::uint64_t seed) {
    Columns cols = random_bars(n, seed);
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    };
    for (std::size_t i = 0; i < n; ++i) {
        for (auto* v : {&cols.o[i], &cols.h[i], &cols.l[i], &cols.c[i]}) *v = std::round(*v * 2.0) / 2.0;
        const auto r = next() % 100;
        if (r < 3) {
            cols.o[i] = cols.h[i] = cols.l[i] = cols.c[i] = NAN;
        } else if (r < 6) {
            std::vector<double>* series[] = {&cols.o, &cols.h, &cols.l, &cols.c};
            (*series[next() % 4])[i] = NAN;
        } else if (r < 7) {
            (next() % 2 ? cols.h[i] : cols.l[i]) = next() % 2 ? INFINITY : -INFINITY;
        } else if (r < 12 && i + 6 < n) {
            const double p = cols.c[i];
            for (std::size_t k = 0; k < 6; ++k) {  // a flat stretch
                cols.o[i + k] = cols.h[i + k] = cols.l[i + k] = cols.c[i + k] = p;
            }
            i += 5;
        }
    }
    return cols;
}

Columns flat_bars(std::size_t n) {
    Columns cols;
    for (std::size_t i = 0; i < n; ++i) cols.add(5.0, 5.0, 5.0, 5.0);
    return cols;
}

std::string test_name(const ::testing::TestParamInfo<NamedPattern>& info) {
    std::string s = "p_";
    s += info.param.name;
    return s;
}

class EveryPattern : public ::testing::TestWithParam<NamedPattern> {};

TEST_P(EveryPattern, EmptyInputGivesEmptyResult) {
    EXPECT_TRUE(Columns{}.run(GetParam()).empty());
}

TEST_P(EveryPattern, WarmUpBarsAreNaNAndEveryLaterBarHasASignal) {
    const NamedPattern& p = GetParam();
    const std::size_t lookback = p.pattern.lookback;
    for (std::size_t n : {std::size_t{1}, lookback, lookback + 1, lookback + 40}) {
        const auto out = random_bars(n, 17).run(p);
        ASSERT_EQ(out.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            if (i < lookback) EXPECT_TRUE(std::isnan(out[i])) << "n=" << n << " bar " << i;
            else EXPECT_FALSE(std::isnan(out[i])) << "n=" << n << " bar " << i;
        }
    }
}

TEST_P(EveryPattern, SignalsTakeOnlyTheValuesOfTheirFamily) {
    const NamedPattern& p = GetParam();
    const std::string name(p.name);
    const bool weaker = name == "engulfing" || name == "harami" || name == "haramicross";
    const bool confirming = name == "hikkake" || name == "hikkakemod";
    const auto out = random_bars(3000, 5).run(p);
    for (std::size_t i = p.pattern.lookback; i < out.size(); ++i) {
        const double v = std::fabs(out[i]);
        const bool ok = v == 0.0 || v == 100.0 || (weaker && v == 80.0) || (confirming && v == 200.0);
        ASSERT_TRUE(ok) << "bar " << i << " value " << out[i];
    }
}

TEST_P(EveryPattern, PriceSeriesLongerThanCloseAreReadOnlyUpToCloseLength) {
    const NamedPattern& p = GetParam();
    Columns cols = random_bars(200, 9);
    const auto expected = cols.run(p);
    Columns longer = cols;
    for (int k = 0; k < 5; ++k) {
        longer.o.push_back(NAN);
        longer.h.push_back(NAN);
        longer.l.push_back(NAN);
    }
    const auto out = run_pattern(p.pattern, longer.o, longer.h, longer.l, longer.c,
                                 p.pattern.func.default_penetration);
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_TRUE(out[i] == expected[i] || (std::isnan(out[i]) && std::isnan(expected[i])));
}

bool same_bits(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// A pass started at any bar gives, from `lookback` bars later on, exactly the values of the pass
// over the whole series: what lets a cached column continue from its last bars alone.
TEST_P(EveryPattern, APassStartedAtAnyBarEqualsTheWholePassFromLookbackBarsOn) {
    const NamedPattern& p = GetParam();
    const std::size_t lookback = p.pattern.lookback;
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        // Long enough that the passes cross the edges of their blocks of bars at other bars.
        const Columns cols = seed == 3 ? random_bars(1200, 5) : adversarial_bars(1200, seed);
        const auto whole = cols.run(p);
        for (std::size_t start = 1; start < 120; ++start) {
            Columns part;
            part.o.assign(cols.o.begin() + start, cols.o.end());
            part.h.assign(cols.h.begin() + start, cols.h.end());
            part.l.assign(cols.l.begin() + start, cols.l.end());
            part.c.assign(cols.c.begin() + start, cols.c.end());
            const auto out = part.run(p);
            for (std::size_t i = lookback; i < out.size(); ++i)
                ASSERT_TRUE(same_bits(out[i], whole[start + i])) << "start " << start << " bar " << start + i;
        }
    }
}

// A bar with a NaN or infinite price changes a pattern only at the bars whose tests or periods
// reach it: from lookback + 1 bars later on every value is as without it.
TEST_P(EveryPattern, ABadBarMattersOnlyWhileThePatternReadsIt) {
    const NamedPattern& p = GetParam();
    const std::size_t lookback = p.pattern.lookback;
    const Columns clean = random_bars(200, 9);
    const auto before = clean.run(p);
    struct Bad {
        int series;  // -1: every price
        double value;
    };
    for (const Bad& bad : {Bad{-1, NAN}, Bad{0, NAN}, Bad{1, NAN}, Bad{2, NAN}, Bad{3, NAN}, Bad{1, INFINITY},
                           Bad{2, -INFINITY}}) {
        for (std::size_t gap : {std::size_t{0}, std::size_t{4}, lookback, std::size_t{100}}) {
            Columns holed = clean;
            std::vector<double>* series[] = {&holed.o, &holed.h, &holed.l, &holed.c};
            for (int k = 0; k < 4; ++k)
                if (bad.series < 0 || bad.series == k) (*series[k])[gap] = bad.value;
            const auto after = holed.run(p);
            for (std::size_t i = 0; i < after.size(); ++i) {
                if (i >= gap && i <= gap + lookback) continue;
                ASSERT_TRUE(same_bits(after[i], before[i])) << "bad bar " << gap << ", bar " << i;
            }
            if (bad.series < 0 && gap >= lookback) {
                EXPECT_EQ(after[gap], 0.0) << "the bad bar itself";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllPatterns, EveryPattern, ::testing::ValuesIn(all_patterns().begin(), all_patterns().end()),
                         test_name);

NamedPattern named(std::string_view name) {
    auto p = lookup_pattern(name);
    if (!p) ADD_FAILURE() << "unknown pattern " << name;
    return {name, *p};
}

TEST(FlatBars, DojiFiresOnEveryComputedBarAndEngulfingNever) {
    const auto cols = flat_bars(30);
    const auto doji = cols.run(named("doji"));
    const auto engulfing = cols.run(named("engulfing"));
    for (std::size_t i = 10; i < 30; ++i) EXPECT_EQ(doji[i], 100.0) << i;
    for (std::size_t i = 2; i < 30; ++i) EXPECT_EQ(engulfing[i], 0.0) << i;
}

// The BODY_DOJI average of bar k covers bars k-10 to k-1: a NaN high or low at bar 3 makes it NaN
// (doji 0) for bars 10 to 13 only; one at bar 20 for bars 21 to 30 (doji at bar 20 reads its body,
// not its range).
TEST(MissingPrices, ANaNBarSilencesDojiOnlyWhileItLiesInThePeriod) {
    struct Case {
        std::size_t bar;
        bool high;
        std::size_t silent_from, silent_to;  // bars giving 0 instead of 100, inclusive
    };
    for (const Case& k : {Case{3, true, 10, 13}, Case{3, false, 10, 13}, Case{20, true, 21, 30},
                          Case{20, false, 21, 30}, Case{0, true, 10, 10}}) {
        auto cols = flat_bars(40);
        (k.high ? cols.h : cols.l)[k.bar] = NAN;
        const auto out = cols.run(named("doji"));
        for (std::size_t i = 10; i < 40; ++i)
            EXPECT_EQ(out[i], i >= k.silent_from && i <= k.silent_to ? 0.0 : 100.0) << k.bar << " bar " << i;
    }
}

// Doji bodies placed exactly on the bound, one unit in the last place either side of it, and on the
// nearby value a product by 0.01 would give, over ranges from subnormal to huge: every bar's signal is
// body <= the BODY_DOJI average, as the setting defines it.
TEST(DojiBound, EveryBodyAtOrBesideTheBoundGivesTheDefinedSignal) {
    const double scales[] = {1.0, 3e-308, 1e-310, 1e-300, 1e300, 7.0};
    Columns cols;
    std::uint64_t seed = 11;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    const std::size_t per_scale = 400;
    for (double scale : scales)
        for (std::size_t i = 0; i < per_scale; ++i) cols.add(0.0, (1.0 + next()) * scale, -next() * scale, 0.0);
    for (std::size_t i = 10; i < cols.c.size(); ++i) {
        const double bound = CandleSetting::average(BODY_DOJI, cols.o, cols.h, cols.l, cols.c, i);
        double sum = 0.0;
        for (std::size_t k = i - 10; k < i; ++k) sum += cols.h[k] - cols.l[k];
        // The same ranges added in pairs, as a faster path adds them first.
        double r[10];
        for (std::size_t k = 0; k < 10; ++k) r[k] = cols.h[i - 10 + k] - cols.l[i - 10 + k];
        const double paired = (((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]))) + (r[8] + r[9]);
        const double near[] = {bound, std::nextafter(bound, INFINITY), std::nextafter(bound, -INFINITY), sum * 0.01,
                               std::nextafter(sum * 0.01, INFINITY), std::nextafter(sum * 0.01, -INFINITY),
                               bound * (1.0 + 0x1p-45), bound * (1.0 - 0x1p-45), paired * 0.01,
                               std::nextafter(paired * 0.01, INFINITY), std::nextafter(paired * 0.01, -INFINITY),
                               paired * 0.01 * (1.0 + 0x1p-43), paired * 0.01 * (1.0 - 0x1p-43)};
        // Opening at 0: the body is the close itself, exactly; the range (read by later bars) is kept.
        cols.c[i] = near[i % std::size(near)] * (i % 3 == 0 ? -1.0 : 1.0);
    }
    const auto out = cols.run(named("doji"));
    for (std::size_t i = 10; i < out.size(); ++i) {
        const double bound = CandleSetting::average(BODY_DOJI, cols.o, cols.h, cols.l, cols.c, i);
        EXPECT_EQ(out[i], std::fabs(cols.c[i] - cols.o[i]) <= bound ? 100.0 : 0.0) << "bar " << i << " bound " << bound;
    }
}

TEST(MissingPrices, ShorterPriceSeriesThanCloseIsRejected) {
    auto cols = flat_bars(20);
    cols.h.pop_back();
    EXPECT_THROW(cols.run(named("doji")), InternalError);
}

TEST(SettingAverage, FollowsWindowFactorAndRangeType) {
    Columns cols;
    // Upper and lower shadow 1 each, body 2, range 4.
    for (int i = 0; i < 12; ++i) cols.add(10.0, 13.0, 9.0, 12.0);
    const auto avg = [&](const CandleSetting& s, std::size_t i) {
        return CandleSetting::average(s, cols.o, cols.h, cols.l, cols.c, i);
    };
    EXPECT_EQ(avg(NEAR, 3), 0.0);                 // fewer than five bars before bar 3
    EXPECT_EQ(avg(NEAR, 5), 4.0 * 5 / 5 * 0.2);   // five ranges of 4
    EXPECT_EQ(avg(SHADOW_LONG, 3), 2.0);          // the bar's own body
    EXPECT_EQ(avg(SHADOW_VERY_LONG, 0), 4.0);
    EXPECT_EQ(avg(SHADOW_SHORT, 10), 1.0);        // mean of upper plus lower shadow, halved
    EXPECT_EQ(avg(BODY_DOJI, 11), 40.0 / 10 * 0.1);
    EXPECT_EQ(avg(BODY_LONG, 9), 0.0);
}

TEST(SettingAverage, ExcludesTheBarItself) {
    Columns cols;
    for (int i = 0; i < 10; ++i) cols.add(10.0, 11.0, 9.0, 10.5);
    cols.add(10.0, 100.0, 0.0, 60.0);
    EXPECT_EQ(CandleSetting::average(BODY_LONG, cols.o, cols.h, cols.l, cols.c, 10), 0.5);
}

TEST(BarSizes, MaxAndMinOfOpenAndClosePassOverNaN) {
    const std::vector<double> o{NAN, 10.0, NAN}, h{12.0, 12.0, 12.0}, l{8.0, 8.0, 8.0}, c{11.0, NAN, NAN};
    EXPECT_EQ(upper_shadow(o, h, c, 0), 1.0);
    EXPECT_EQ(upper_shadow(o, h, c, 1), 2.0);
    EXPECT_TRUE(std::isnan(upper_shadow(o, h, c, 2)));
    EXPECT_EQ(candle_range(CandleRange::Shadows, o, h, l, c, 0), 1.0 + 3.0);
    EXPECT_EQ(candle_range(CandleRange::HighLow, o, h, l, c, 0), 4.0);
    EXPECT_TRUE(std::isnan(candle_range(CandleRange::RealBody, o, h, l, c, 0)));
}

TEST(BarSizes, InlineMaxAndMinMatchFmaxAndFmin) {
    const double cases[][2] = {{1.0, 2.0}, {2.0, 1.0}, {3.0, 3.0}, {NAN, 2.0}, {2.0, NAN}, {NAN, NAN},
                               {-INFINITY, 1.0}, {INFINITY, NAN}};
    for (const auto& [a, b] : cases) {
        const double mx = detail::max_of(a, b), mn = detail::min_of(a, b);
        EXPECT_TRUE(mx == std::fmax(a, b) || (std::isnan(mx) && std::isnan(std::fmax(a, b)))) << a << " " << b;
        EXPECT_TRUE(mn == std::fmin(a, b) || (std::isnan(mn) && std::isnan(std::fmin(a, b)))) << a << " " << b;
    }
}

}  // namespace
}  // namespace sarnel::candles
