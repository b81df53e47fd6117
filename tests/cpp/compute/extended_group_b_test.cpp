// Extended indicators of group B: supertrend and Keltner, asi and wad, price levels, the oscillators
// of group B and the volume ratios.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "compute/indicators/group_b.h"
#include "compute/indicators/trend/ma.h"
#include "compute/indicators/trend/volatility.h"
#include "compute/kernels.h"
#include "extended_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::first;
using testing::Inf;
using testing::NaN;
using testing::same_bits;
using V = std::vector<double>;

// ---- supertrend ----

TEST(Supertrend, StartsAtRowPWithTheUpperBand) {
    // The 50 bars carry no missing values, so the first value row depends on p alone. With p = 10
    // the ATR has its first value at row 10, because a true range needs the close before it, and
    // the line cannot start sooner.
    const auto b = testing::random_bars(50, 1);
    const auto line = group_b::supertrend(b.high, b.low, b.close, 10, 3.0, false);
    const auto dir = group_b::supertrend(b.high, b.low, b.close, 10, 3.0, true);
    const auto atr = volatility::atr(b.high, b.low, b.close, 10);
    EXPECT_EQ(testing::first_value_row(line), 10u);
    EXPECT_EQ(testing::first_value_row(dir), 10u);
    // The opening row has no earlier band to carry over, so the line is the plain upper band: the
    // bar's midpoint plus three ATRs. Direction -1 goes with it, since the line shows the upper
    // band while the trend is down and the lower band while it is up.
    EXPECT_EQ(line[10], (b.high[10] + b.low[10]) * 0.5 + 3.0 * atr[10]);
    EXPECT_EQ(dir[10], -1.0);
    for (std::size_t i = 10; i < 50; ++i) EXPECT_TRUE(dir[i] == 1.0 || dir[i] == -1.0);
    // p at or beyond the rows, or 0: nothing, and no seed.
    for (std::uint64_t p : {std::uint64_t{50}, std::uint64_t{51}, std::uint64_t{0}, ~std::uint64_t{0}}) {
        // A line without values makes first_value_row return the length, hence 50. The largest
        // 64-bit p matters because any sum such as p + 1 would wrap to a small row number and look
        // valid.
        EXPECT_EQ(testing::first_value_row(group_b::supertrend(b.high, b.low, b.close, p, 3.0, true)), 50u) << p;
        EXPECT_FALSE(group_b::supertrend_seed(b.high, b.low, b.close, p, 3.0)) << p;
    }
}

// Traced in full: row 1 has midpoint 10 and range 2, so the bands are 12 and 8. On row 3 the basic
// bands are 14 and 10; the upper one stays at 12, because a band may not move away while the
// previous close has not crossed it, and the close of 12.5 then beats it. On row 4 the true range
// is 2.5, from the previous close 12.5 down to the low 10, so the basic bands are 13.5 and 8.5,
// and the lower band holds at 10.
TEST(Supertrend, FlipsOnlyOnAStrictCrossAndRatchetsTheBands) {
    // p = 1, so the ATR is the bar's true range; m = 1.
    const V high{10, 11, 11, 13, 12}, low{10, 9, 9, 11, 10}, close{10, 10, 12, 12.5, 10};
    // Row 2 closes exactly on the upper band (12): still down. Row 3 closes above it: up, and the
    // lower band rises to 10. Row 4 closes exactly on the lower band: still up; the upper band resets
    // to the basic band 13.5 because the previous close (12.5) was above it.
    EXPECT_TRUE(bit_equal(group_b::supertrend(high, low, close, 1, 1.0, true), V{NaN, -1, -1, 1, 1}));
    // The line shows the upper band, 12, for the two falling rows and switches to the lower band,
    // 10, on the row of the flip itself.
    EXPECT_TRUE(bit_equal(group_b::supertrend(high, low, close, 1, 1.0, false), V{NaN, 12, 12, 10, 10}));
    const auto st = group_b::supertrend_seed(high, low, close, 1, 1.0);
    ASSERT_TRUE(st);
    // The state holds what the next bar needs: direction 1, the upper band 13.5, the lower band
    // and the last close, both 10, and the ATR 2.5. A resume can therefore ratchet the bands
    // without stepping through the earlier rows again.
    EXPECT_TRUE(bit_equal(*st, V{1, 13.5, 10, 10, 2.5}));
}

// ---- Keltner ----

TEST(Keltner, BandsAreTheEmaPlusMinusAtrMultiple) {
    const auto b = testing::random_bars(60, 2);
    const auto ema = ma::ema(b.close, 20);
    const auto atr = volatility::atr(b.high, b.low, b.close, 10);
    const auto up = group_b::keltner_band(b.close, b.high, b.low, 20, 10, 2.0, true);
    const auto dn = group_b::keltner_band(b.close, b.high, b.low, 20, 10, 2.0, false);
    for (std::size_t i = 0; i < 60; ++i) {
        // The loop starts at row 0, so the warm-up is compared too: rows 0 to 18 lack an average
        // and must be missing in the band as well. The lower band is the same formula with the
        // sign of the multiple reversed.
        EXPECT_TRUE(same_bits(up[i], 2.0 * atr[i] + ema[i])) << i;
        EXPECT_TRUE(same_bits(dn[i], -2.0 * atr[i] + ema[i])) << i;
    }
    // The seed takes neither the multiple nor the side, so one state serves both bands. Thirty
    // rows are enough to dereference it unchecked, as the averages have values from rows 19 and
    // 10. Resuming or peeking at row 0 is still refused, because the true range there would need a
    // close from before the first row.
    const auto st = *group_b::keltner_seed(first(b.close, 30), first(b.high, 30), first(b.low, 30), 20, 10);
    EXPECT_FALSE(group_b::keltner_resume(b.close, b.high, b.low, 20, 10, 2.0, true, 0, st));
    EXPECT_FALSE(group_b::keltner_peek(b.close, b.high, b.low, 20, 10, 2.0, true, 0, st));
    // Nineteen rows are one short of the 20 the EMA needs for its first value, so there is no
    // state to hand over.
    EXPECT_FALSE(group_b::keltner_seed(first(b.close, 19), first(b.high, 19), first(b.low, 19), 20, 10));
}

TEST(KeltnerWidth, ZeroAverageGivesNaN) {
    const auto b = testing::random_bars(40, 3);
    const auto w = group_b::kcw(b.close, b.high, b.low, 20, 10, 2.0);
    const auto ema = ma::ema(b.close, 20);
    const auto atr = volatility::atr(b.high, b.low, b.close, 10);
    EXPECT_EQ(testing::first_value_row(w), 19u);
    // The width is the upper band minus the lower, divided by the average. With a multiple of 2 on
    // each side that is 4 ATRs over the EMA.
    EXPECT_TRUE(same_bits(w[30], 4.0 * atr[30] / ema[30]));
    // Closes of 0 make the average 0 while the bars still have a range of 2. Plain division would
    // give 8 / 0, an infinity, so NaN here means the zero average is handled as a case of its own.
    const V zero(12, 0.0), h(12, 1.0), l(12, -1.0);
    const auto z = group_b::kcw(zero, h, l, 3, 3, 2.0);
    for (double v : z) EXPECT_TRUE(std::isnan(v));
}

// ---- swing and accumulation ----

TEST(SwingIndex, WorkedExample) {
    // Previous bar: close 10, open 9.5; this bar H 12, L 9, C 11, O 10; limit move 3.
    const V open{9.5, 10}, high{10, 12}, low{9, 9}, close{10, 11};
    // The first bar has no bar before it to swing from, so the running sum begins at 0 on row 0
    // and there is no warm-up gap.
    const auto got = group_b::asi(open, high, low, close, 3.0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], 0.0);
    // The numerator is the close change 1, plus half the body 0.5, plus a quarter of the previous
    // body 0.125: 1.625. The bar's range 3 is the largest distance, so R = 3 + 0.125 = 3.125. The
    // larger reach from the previous close is 2, and 50 x 1.625 / 3.125 x 2 / 3 = 52 / 3.
    EXPECT_EQ(got[1], 52.0 / 3.0);
    // The state is the running sum, the last close and the last open, in that order. The next bar
    // reads no other earlier data, which is why asi can resume from row 0.
    EXPECT_TRUE(bit_equal(*group_b::asi_seed(open, high, low, close, 3.0), V{got[1], 11, 10}));
    EXPECT_TRUE(bit_equal(group_b::asi(V{1}, V{2}, V{0}, V{1}, 3.0), V{0}));
    EXPECT_TRUE(bit_equal(*group_b::asi_seed(V{1}, V{2}, V{0}, V{1.5}, 3.0), V{0, 1.5, 1}));
    // With no rows there is no last close or open to carry, so the seed is refused; a single row
    // is already enough.
    EXPECT_FALSE(group_b::asi_seed(V{}, V{}, V{}, V{}, 3.0));
    // Both the swing index's zero divisors propagate: T = 0.
    EXPECT_TRUE(std::isinf(group_b::asi(open, high, low, close, 0.0)[1]));
}

// Declared ahead of its definition among the continuation helpers, because the quiet-market test
// needs it first.
testing::Forms asi_forms(const testing::Ohlcv& b, double t);

// Bars of a quiet market: the close stays where it was on about two bars in three, and such a bar
// opens, closes and trades at the previous close; a bar that moves opens at the previous close and
// trades half a point beyond it. A run of two such bars gives R = 0 (and N = 0) on the second.
testing::Ohlcv tied_bars(std::size_t len, std::uint32_t seed) {
    std::mt19937_64 gen(seed);
    // Draws of -1, 0 and 1 leave the close alone, so three of the seven equally likely values give
    // a flat bar. The other four move it by 1 or 1.5.
    std::uniform_int_distribution<int> move(-3, 3);
    testing::Ohlcv b;
    double close = 100.0;
    for (std::size_t i = 0; i < len; ++i) {
        const int m = move(gen);
        const double open = close;
        // Moves are multiples of 0.5 starting from 100, which a double holds exactly. The equality
        // tests on closes and opens, here and in the callers, therefore meet no rounding noise.
        if (std::abs(m) > 1) close += 0.5 * m;
        // A flat bar gets no reach, so its open, high, low and close are one price. Any reach here
        // would give the bar a range, and R could no longer become 0.
        const double reach = close == open ? 0.0 : 0.5;
        b.open.push_back(open);
        b.high.push_back(std::max(open, close) + reach);
        b.low.push_back(std::min(open, close) - reach);
        b.close.push_back(close);
        b.volume.push_back(1000.0);
    }
    return b;
}

TEST(SwingIndex, BarWithoutRangeAddsZero) {
    // Bar 3 closes at its open; bar 4 is flat at that close: R = 0 and N = 0, so it adds 0.
    const V open{10.1, 10.4, 10.4, 10.3, 10.3, 11.2, 10.3}, high{10.1, 11.1, 11.4, 10.3, 10.3, 11.3, 11.5},
        low{10.0, 10.3, 10.1, 10.3, 10.3, 11.1, 10.3}, close{10.0, 10.9, 10.1, 10.3, 10.3, 11.1, 11.4};
    // On row 4 the open, high, low and close are 10.3, like the previous close and open, so
    // numerator and divisor are both 0. Dividing them would give NaN, and a running sum would
    // carry that NaN into all later rows.
    const auto got = group_b::asi(open, high, low, close, 3.0);
    // These values are rounded to two decimals, so the tolerance below is half a unit of the last
    // digit.
    const V rounded{0, 21.15, 13.43, 15.82, 15.82, 36.65, 45.63};
    ASSERT_EQ(got.size(), rounded.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], rounded[i], 0.005) << "row " << i;
    // Adding 0 must leave the sum untouched to the bit, which is stricter than the rounded
    // comparison above.
    EXPECT_TRUE(same_bits(got[4], got[3]));
    // Every form steps the same bar: the seed over the flat bar, a resume across it, the first pass.
    EXPECT_TRUE(bit_equal(*group_b::asi_seed(first(open, 5), first(high, 5), first(low, 5), first(close, 5), 3.0),
                          V{got[4], 10.3, 10.3}));
    // The seed covers rows 0 to 3, so the flat bar is the first one the resume steps. At that
    // point the previous close and open come from the state and not from the loop's own last step.
    const auto state = group_b::asi_seed(first(open, 4), first(high, 4), first(low, 4), first(close, 4), 3.0);
    ASSERT_TRUE(state);
    const auto resumed = group_b::asi_resume(open, high, low, close, 3.0, 4, *state);
    ASSERT_TRUE(resumed);
    // A resume returns values from its start row on, here rows 4 to 6, and not the whole line.
    EXPECT_TRUE(bit_equal(resumed->values, V(got.begin() + 4, got.end())));
    // The settled count must not change the values. Counts 4 and 5 lie on either side of the flat
    // bar, while 0 and 7 are the two ends of the range.
    for (std::size_t settled : {0u, 4u, 5u, 7u})
        EXPECT_TRUE(bit_equal(group_b::asi_first(open, high, low, close, 3.0, settled).take_values(), got)) << settled;
    // A missing close on the flat bar still ends the line; so does one on a bar that moves.
    for (std::size_t at : {4u, 5u}) {
        // The zero rule must not swallow missing data: a NaN close on a bar whose high equals its
        // low has to stay NaN. As the line is a running sum, the gap then reaches all rows after
        // it, while the rows before keep their values.
        V gap = close;
        gap[at] = NaN;
        const auto line = group_b::asi(open, high, low, gap, 3.0);
        for (std::size_t i = 0; i < line.size(); ++i) EXPECT_EQ(std::isnan(line[i]), i >= at) << at << " row " << i;
    }
}

TEST(SwingIndex, QuietMarketKeepsItsLine) {
    for (std::uint32_t seed : {3u, 4u}) {
        const auto b = tied_bars(1000, seed);
        const auto line = group_b::asi(b.open, b.high, b.low, b.close, 3.0);
        std::size_t flat = 0;
        // Counts the bars that really hit the zero divisor: no range, an unchanged close, and a
        // previous bar that closed at its open.
        for (std::size_t i = 2; i < b.size(); ++i)
            flat += b.high[i] == b.low[i] && b.close[i - 1] == b.open[i - 1] && b.close[i] == b.close[i - 1];
        // Guards against a generator that stops producing the case. A flat bar has a chance of 3
        // in 7, so two in a row have 9 in 49, or about 183 of the 998 rows, well above the bound.
        EXPECT_GT(flat, 100u) << seed;
        for (std::size_t i = 0; i < line.size(); ++i) ASSERT_FALSE(std::isnan(line[i])) << seed << " row " << i;
        testing::check_forms_from_row_0(asi_forms(b, 3.0), b.size(), "asi quiet " + std::to_string(seed));
        // The counts crowd both ends and touch the middle, where a wrong boundary between settled
        // and later rows would show.
        for (std::size_t settled : {0u, 1u, 2u, 3u, 500u, 997u, 1000u})
            EXPECT_TRUE(bit_equal(group_b::asi_first(b.open, b.high, b.low, b.close, 3.0, settled).take_values(), line))
                << seed << " settled " << settled;
    }
}

// Unlike the swing index, this sum survives a missing close and goes on from its old value. In the
// first case, bar 1 has a low of 12.5 above the previous close 11, so 11 serves as the true low
// and the bar adds 12 - 11 = 1; bar 2 adds 15 - 12 = 3 in the same way.
TEST(WilliamsAd, RisingFlatAndMissingValues) {
    // Rising close with lows above the previous close: each bar adds the close change.
    EXPECT_TRUE(bit_equal(group_b::wad(V{11, 13, 16}, V{10.5, 12.5, 14}, V{11, 12, 15}), V{0, 1, 4}));
    // A flat close adds nothing.
    EXPECT_TRUE(bit_equal(group_b::wad(V{11, 13, 16}, V{9, 8, 7}, V{10, 10, 10}), V{0, 0, 0}));
    // A falling close: distance from the true high (the previous close when above the high).
    EXPECT_TRUE(bit_equal(group_b::wad(V{10, 9}, V{8, 7}, V{10, 8}), V{0, -2}));
    // A NaN low gives way to the previous close; a NaN close adds 0 on its row and the next.
    EXPECT_TRUE(bit_equal(group_b::wad(V{10, 12, 12, 13}, V{8, NaN, 9, 9}, V{10, 11, NaN, 12}), V{0, 1, 1, 1}));
    EXPECT_TRUE(bit_equal(group_b::wad(V{1}, V{1}, V{1}), V{0}));
    // A peek needs a bar before the one it looks at, so row 0 is refused even with a state of the
    // right length.
    EXPECT_FALSE(group_b::wad_peek(V{10, 11}, V{9, 10}, V{10, 11}, 0, V{0, 10}));
}

// ---- levels ----

TEST(PivotPoints, LevelsFromThePreviousBar) {
    // The second bar is far from the first, so reading the current bar by mistake would change the
    // levels plainly.
    const V high{12, 99}, low{8, 1}, close{10, 50};
    // The pivot is (12 + 8 + 10) / 3 = 10. The first pair is 2 x 10 - 8 = 12 and 2 x 10 - 12 = 8,
    // the second is the pivot plus and minus the range 4, and the third is 12 + 2 x 2 = 16 and 8 -
    // 2 x 2 = 4.
    const double want[] = {10, 12, 8, 14, 6, 16, 4, 10};  // selector 7 is beyond the table: pivot
    for (std::uint8_t s = 0; s < 8; ++s) {
        const auto got = group_b::pivot_points(high, low, close, s);
        EXPECT_TRUE(std::isnan(got[0])) << int(s);
        EXPECT_EQ(got[1], want[s]) << int(s);
    }
}

TEST(Cdp, LevelsFromThePreviousBar) {
    const V high{12, 99}, low{8, 1}, close{10, 50};
    // Here the close counts twice: (12 + 8 + 2 x 10) / 4 = 10. The outer levels 14 and 6 are one
    // range of 4 away, and the inner levels 12 and 8 are twice the centre minus the low or the
    // high. Selector 5 lies past the table and falls back to the centre.
    const double want[] = {10, 14, 12, 8, 6, 10};
    for (std::uint8_t s = 0; s < 6; ++s) {
        const auto got = group_b::cdp(high, low, close, s);
        EXPECT_TRUE(std::isnan(got[0])) << int(s);
        EXPECT_EQ(got[1], want[s]) << int(s);
    }
}

TEST(Mike, LevelTableWithOneBarWindow) {
    const V high{12, 15}, low{8, 9}, close{10, 12};
    // n = 1: HH and LL are the bar's own high and low.
    for (std::size_t t = 0; t < 2; ++t) {
        // Unlike the pivot levels, these use the current bar, so row 0 has values too. Its typical
        // price is 10 with extremes 12 and 8, which gives 12, 14, 16 above and 8, 6, 4 below.
        const double typ = ((high[t] + low[t]) + close[t]) / 3.0, hh = high[t], ll = low[t];
        const double want[] = {typ + (typ - ll), typ + (hh - ll), hh + hh - ll,
                               typ - (hh - typ), typ - (hh - ll), ll + ll - hh};
        for (std::uint8_t s = 0; s < 6; ++s) EXPECT_EQ(group_b::mike(high, low, close, 1, s)[t], want[s]) << int(s);
        EXPECT_EQ(group_b::mike(high, low, close, 1, 0)[t], 2 * typ - low[t]);
    }
    // With a window of two the first row has no full high and low range yet, so it has no level.
    EXPECT_TRUE(std::isnan(group_b::mike(high, low, close, 2, 0)[0]));
}

TEST(Ichimoku, LinesAndLags) {
    const auto b = testing::random_bars(120, 4);
    // Selector 4 returns the close as it is, without moving it back in time; a chart has to apply
    // that displacement itself.
    EXPECT_TRUE(bit_equal(group_b::ichimoku(b.high, b.low, b.close, 9, 26, 52, 4), b.close));
    const auto tenkan = group_b::ichimoku_midline(b.high, b.low, 9);
    const auto kijun = group_b::ichimoku_midline(b.high, b.low, 26);
    EXPECT_TRUE(bit_equal(group_b::ichimoku(b.high, b.low, b.close, 9, 26, 52, 0), tenkan));
    // Selector 9 is not in the table and falls back to the first line, as selector 0 gives it.
    EXPECT_TRUE(bit_equal(group_b::ichimoku(b.high, b.low, b.close, 9, 26, 52, 9), tenkan));
    EXPECT_TRUE(bit_equal(group_b::ichimoku(b.high, b.low, b.close, 9, 26, 52, 1), kijun));
    const auto span_a = group_b::ichimoku(b.high, b.low, b.close, 9, 26, 52, 2);
    // The span is delayed by the middle period, 26 rows, so row 80 shows the mean of both lines at
    // row 54. No later row is read.
    EXPECT_EQ(span_a[80], (tenkan[54] + kijun[54]) * 0.5);
    const auto span_b = group_b::ichimoku(b.high, b.low, b.close, 9, 26, 52, 3);
    EXPECT_EQ(span_b[100], group_b::ichimoku_midline(b.high, b.low, 52)[74]);
    EXPECT_GE(testing::first_value_row(span_b), 26u);
    EXPECT_TRUE(bit_equal(group_b::lag(V{1, 2, 3}, 1), V{NaN, 1, 2}));
    // A lag as long as the series leaves nothing to show. The largest 64-bit lag must end the same
    // way and not wrap around in an index calculation.
    EXPECT_TRUE(bit_equal(group_b::lag(V{1, 2, 3}, 3), V{NaN, NaN, NaN}));
    EXPECT_TRUE(bit_equal(group_b::lag(V{1, 2, 3}, ~std::uint64_t{0}), V{NaN, NaN, NaN}));
}

// ---- oscillators ----

TEST(RelativeVigor, WeightsAndSignal) {
    const auto o = testing::random_ohlcv(40, 5);
    const auto rv = group_b::relative_vigor(o.open, o.high, o.low, o.close, 1);
    // n = 1: the ratio of the two weighted rows.
    auto w = [](const V& x, std::size_t t) { return (((2 * x[t - 1] + x[t]) + 2 * x[t - 2]) + x[t - 3]) / 6; };
    // The weights 1, 2, 2, 1 divided by 6 reach three rows back, so the ratio starts at row 3 for
    // n = 1 and the signal, which weights the ratio again, at row 6. Row 10 is clear of both.
    V co(40), hl(40);
    for (std::size_t i = 0; i < 40; ++i) {
        co[i] = o.close[i] - o.open[i];
        hl[i] = o.high[i] - o.low[i];
    }
    // The ratio is compared within a few units of the last place, whereas the signal below must
    // match exactly, so its additions have to keep the order written in the lambda.
    EXPECT_DOUBLE_EQ(rv[10], w(co, 10) / w(hl, 10));
    const auto sig = group_b::relative_vigor_signal(o.open, o.high, o.low, o.close, 1);
    EXPECT_EQ(sig[10], w(rv, 10));
}

TEST(TtmSqueezeOn, CalmSeriesIsOnAndTouchingIsNot) {
    // Alternating close with a wide bar range: the standard deviation is far below the true range.
    V high(30), low(30), close(30);
    for (std::size_t i = 0; i < 30; ++i) {
        close[i] = i % 2 ? 100.1 : 99.9;
        high[i] = close[i] + 5;
        low[i] = close[i] - 5;
    }
    // The deviation is about 0.1, so the inner band is about 0.2 wide on each side, against 1.5 x
    // 10 = 15 for the range band.
    const auto on = group_b::ttm_squeeze_on(high, low, close, 10, 2.0, 1.5);
    // The deviation would be ready at row 9; the true range needs a previous close and delays the
    // first flag to row 10.
    EXPECT_EQ(testing::first_value_row(on), 10u);
    for (std::size_t i = 10; i < 30; ++i) EXPECT_EQ(on[i], 1.0) << i;
    // Bars without range and a flat close: both bands collapse on the mean, equal is not inside.
    const V flat(30, 100.0);
    const auto touch = group_b::ttm_squeeze_on(flat, flat, flat, 10, 2.0, 1.5);
    for (std::size_t i = 10; i < 30; ++i) EXPECT_EQ(touch[i], 0.0) << i;
    // A wide close swing with narrow bars: off.
    V swing(30);
    for (std::size_t i = 0; i < 30; ++i) swing[i] = i % 2 ? 110.0 : 90.0;
    // The bars have no range of their own, yet the jump between closes makes the true range 20,
    // with a deviation of about 10. The small multiple 0.1 is what turns the flag off: 2 x 10 = 20
    // lies outside 0.1 x 20 = 2, but a multiple of 1.5 would give 30 and keep it on.
    const auto off = group_b::ttm_squeeze_on(swing, swing, swing, 10, 2.0, 0.1);
    for (std::size_t i = 10; i < 30; ++i) EXPECT_EQ(off[i], 0.0) << i;
}

TEST(Vortex, SingleRowAndDefinition) {
    EXPECT_TRUE(bit_equal(group_b::vortex(V{1}, V{0}, V{0.5}, 1, true), V{NaN}));
    // On row 1 the true range is 3, the plus side is |12 - 8| = 4 and the minus side |9 - 10| = 1.
    // On row 2 the range is 4, with |11 - 9| = 2 and |7 - 12| = 5.
    const V high{10, 12, 11}, low{8, 9, 7}, close{9, 11, 8};
    // n = 1: |h - previous l| / true range.
    EXPECT_TRUE(bit_equal(group_b::vortex(high, low, close, 1, true), V{NaN, 4.0 / 3.0, 2.0 / 4.0}));
    EXPECT_TRUE(bit_equal(group_b::vortex(high, low, close, 1, false), V{NaN, 1.0 / 3.0, 5.0 / 4.0}));
}

TEST(Coppock, RateOfChangeOverARange) {
    const V x{1, 2, 4, 8, 16};
    // The range is half open and the result holds its rows only: rows 1 to 3, where row 1 has
    // nothing two rows back and 4 / 1 and 8 / 2 both mean a rise of 300 percent.
    EXPECT_TRUE(bit_equal(group_b::coppock_roc(x, 2, {1, 4}), V{NaN, 300, 300}));
    // A reversed range gives an empty result, and one that runs past the end is cut at the length:
    // {3, 50} leaves rows 3 and 4.
    EXPECT_TRUE(group_b::coppock_roc(x, 1, {4, 2}).empty());
    EXPECT_TRUE(bit_equal(group_b::coppock_roc(x, 1, {3, 50}), V{100, 100}));
    // The one-pass sum equals the composition of the two rates.
    const auto c = testing::random_walk(80, 8);
    const auto a = group_b::coppock_roc(c, 14, {0, 80}), b = group_b::coppock_roc(c, 11, {0, 80});
    V sum(80);
    for (std::size_t t = 0; t < 80; ++t) sum[t] = a[t] + b[t];
    // Bit equality pins the order of the additions: the rates are summed row by row first, and the
    // weighted average is taken over that sum.
    EXPECT_TRUE(bit_equal(group_b::coppock(c, 10, 14, 11), ma::wma(sum, 10)));
}

TEST(Dkx, WeightedCloseAndItsAverage) {
    const auto o = testing::random_ohlcv(60, 6);
    const auto d = group_b::dkx(o.open, o.high, o.low, o.close);
    V raw(60);
    // The close weighs three times as much as the others, hence the divisor 6. The brackets fix
    // the order of the additions, on which the bit comparison depends.
    for (std::size_t i = 0; i < 60; ++i) raw[i] = (((3 * o.close[i] + o.low[i]) + o.open[i]) + o.high[i]) / 6;
    EXPECT_TRUE(bit_equal(d, ma::wma(raw, 20)));
    EXPECT_TRUE(bit_equal(group_b::dkx_ma(o.open, o.high, o.low, o.close, 5), kernels::rolling_mean(d, 5)));
}

// ---- volume ratios ----

TEST(WindowSum, MeanTimesN) {
    EXPECT_TRUE(bit_equal(group_b::window_sum(V{1, 2, 3, 4}, 2), V{NaN, 3, 5, 7}));
    // A missing value blanks only the windows that contain it; row 2 sums 1 and 2 and is whole
    // again.
    EXPECT_TRUE(bit_equal(group_b::window_sum(V{NaN, 1, 2}, 2), V{NaN, NaN, 3}));
    EXPECT_TRUE(bit_equal(group_b::window_sum(V{1, 2}, 0), V{NaN, NaN}));
}

TEST(VolumeRatio, RisingFallingAndFlat) {
    // A bar counts as rising or falling against the close before it, so row 0 has no side and a
    // window of 3 is full at row 3. With no falling volume the ratio is 30 / 0, left as infinity.
    EXPECT_TRUE(bit_equal(group_b::vr(V{1, 2, 3, 4}, V{10, 10, 10, 10}, 3), V{NaN, NaN, NaN, Inf}));
    const auto flat = group_b::vr(V(8, 5.0), V{1, 2, 3, 4, 5, 6, 7, 8}, 3);
    EXPECT_EQ(testing::first_value_row(flat), 3u);
    // Flat volume is split in halves between the two sides, so a series of flat bars gives equal
    // sums and exactly 100, not 0 / 0.
    for (std::size_t i = 3; i < 8; ++i) EXPECT_EQ(flat[i], 100.0);
    // up 10 + 30, down 20, flat 8: (4 + 40) / (4 + 20) x 100.
    const auto mixed = group_b::vr(V{5, 6, 4, 4, 7}, V{1, 10, 20, 8, 30}, 4);
    EXPECT_EQ(mixed[4], 44.0 / 24.0 * 100.0);
}

TEST(Brar, MidpointOpenAndMissingPreviousClose) {
    const auto b = testing::random_bars(30, 7);
    V open(30);
    for (std::size_t i = 0; i < 30; ++i) open[i] = (b.high[i] + b.low[i]) * 0.5;
    const auto ar = group_b::brar_ar(open, b.high, b.low, 26);
    EXPECT_EQ(testing::first_value_row(ar), 25u);
    // An open at the midpoint is as far from the high as from the low, so the two sums agree and
    // the ratio is 100. The tolerance absorbs the rounding of the midpoint.
    for (std::size_t i = 25; i < 30; ++i) EXPECT_NEAR(ar[i], 100.0, 1e-9);
    // A NaN previous close is no pressure on either side.
    const auto br = group_b::brar_br(V{10, 12, 12}, V{8, 9, 9}, V{NaN, 10, 11}, 1);
    // Row 1 has a missing previous close, so both sums are 0 and the ratio is NaN. Row 2 has 12 -
    // 10 = 2 above and 10 - 9 = 1 below, which gives 200.
    EXPECT_TRUE(bit_equal(br, V{NaN, NaN, 200.0 / 1.0}));
}

TEST(Wvad, WeightedVolumeSum) {
    // Each bar adds its body over its range, times volume: 1 / 4 x 100 = 25 and -1 / 3 x 300 =
    // -100.
    const V open{10, 11}, high{12, 13}, low{8, 10}, close{11, 10}, volume{100, 300};
    EXPECT_TRUE(bit_equal(group_b::wvad(open, high, low, close, volume, 2), V{NaN, 25.0 + -100.0}));
    EXPECT_TRUE(bit_equal(group_b::wvad(open, high, low, close, volume, 1), V{25, -100}));
}

// ---- warm-up rows on clean data ----

struct WarmUp {
    const char* name;
    std::function<V(const testing::Ohlcv&)> run;
    // The expected row of the first value; from there to the end no row may be missing.
    std::size_t first;
};

TEST(GroupBWarmUp, FirstValueRowsOnCleanData) {
    const auto b = testing::random_ohlcv(200, 12);
    // Warm-ups of chained stages add up. The ratio of relative_vigor 10 needs 3 rows for its
    // weights and 9 more for its window, so it starts at 12. The span senkou_b starts at 51 + 26 =
    // 77. Stages that run side by side take the later start instead: keltner 20 10 waits for the
    // EMA at 19, keltner 5 10 for the ATR at 10.
    const WarmUp cases[] = {
        {"supertrend 10", [](auto& b) { return group_b::supertrend(b.high, b.low, b.close, 10, 3.0, false); }, 10},
        {"supertrend dir 7", [](auto& b) { return group_b::supertrend(b.high, b.low, b.close, 7, 3.0, true); }, 7},
        {"keltner 20 10", [](auto& b) { return group_b::keltner_band(b.close, b.high, b.low, 20, 10, 2, true); }, 19},
        {"keltner 5 10", [](auto& b) { return group_b::keltner_band(b.close, b.high, b.low, 5, 10, 2, false); }, 10},
        {"kcw 20 10", [](auto& b) { return group_b::kcw(b.close, b.high, b.low, 20, 10, 2); }, 19},
        {"asi", [](auto& b) { return group_b::asi(b.open, b.high, b.low, b.close, 3); }, 0},
        {"wad", [](auto& b) { return group_b::wad(b.high, b.low, b.close); }, 0},
        {"pivot_points", [](auto& b) { return group_b::pivot_points(b.high, b.low, b.close, 5); }, 1},
        {"cdp", [](auto& b) { return group_b::cdp(b.high, b.low, b.close, 2); }, 1},
        {"mike 10", [](auto& b) { return group_b::mike(b.high, b.low, b.close, 10, 3); }, 9},
        {"tenkan", [](auto& b) { return group_b::ichimoku(b.high, b.low, b.close, 9, 26, 52, 0); }, 8},
        {"kijun", [](auto& b) { return group_b::ichimoku(b.high, b.low, b.close, 9, 26, 52, 1); }, 25},
        {"senkou_a", [](auto& b) { return group_b::ichimoku(b.high, b.low, b.close, 9, 26, 52, 2); }, 51},
        {"senkou_a 30 20", [](auto& b) { return group_b::ichimoku(b.high, b.low, b.close, 30, 20, 52, 2); }, 49},
        {"senkou_b", [](auto& b) { return group_b::ichimoku(b.high, b.low, b.close, 9, 26, 52, 3); }, 77},
        {"chikou", [](auto& b) { return group_b::ichimoku(b.high, b.low, b.close, 9, 26, 52, 4); }, 0},
        {"relative_vigor 10", [](auto& b) { return group_b::relative_vigor(b.open, b.high, b.low, b.close, 10); }, 12},
        {"relative_vigor signal 10",
         [](auto& b) { return group_b::relative_vigor_signal(b.open, b.high, b.low, b.close, 10); }, 15},
        // HH/LL from n-1, then two EMA warm-ups of m-1 each.
        {"stoch_momentum 10 3", [](auto& b) { return group_b::stoch_momentum(b.high, b.low, b.close, 10, 3); }, 13},
        {"stoch_momentum signal 10 3 4",
         [](auto& b) { return group_b::stoch_momentum_signal(b.high, b.low, b.close, 10, 3, 4); }, 16},
        // delta from n-1, then the regression's own n-1.
        {"ttm_squeeze 20", [](auto& b) { return group_b::ttm_squeeze(b.high, b.low, b.close, 20); }, 38},
        {"ttm_squeeze on 20", [](auto& b) { return group_b::ttm_squeeze_on(b.high, b.low, b.close, 20, 2, 1.5); }, 20},
        {"vortex plus 14", [](auto& b) { return group_b::vortex(b.high, b.low, b.close, 14, true); }, 14},
        {"vortex minus 14", [](auto& b) { return group_b::vortex(b.high, b.low, b.close, 14, false); }, 14},
        {"coppock 10 14 11", [](auto& b) { return group_b::coppock(b.close, 10, 14, 11); }, 23},
        {"dkx", [](auto& b) { return group_b::dkx(b.open, b.high, b.low, b.close); }, 19},
        {"dkx ma 10", [](auto& b) { return group_b::dkx_ma(b.open, b.high, b.low, b.close, 10); }, 28},
        {"window_sum 5", [](auto& b) { return group_b::window_sum(b.close, 5); }, 4},
        {"vr 26", [](auto& b) { return group_b::vr(b.close, b.volume, 26); }, 26},
        {"wvad 24", [](auto& b) { return group_b::wvad(b.open, b.high, b.low, b.close, b.volume, 24); }, 23},
        {"brar ar 26", [](auto& b) { return group_b::brar_ar(b.open, b.high, b.low, 26); }, 25},
        {"brar br 26", [](auto& b) { return group_b::brar_br(b.high, b.low, b.close, 26); }, 26},
    };
    for (const auto& c : cases) {
        const auto got = c.run(b);
        // The output keeps one row per bar, with NaN for the warm-up, so that indicator rows line
        // up with the bars.
        EXPECT_EQ(got.size(), b.size()) << c.name;
        EXPECT_EQ(testing::first_value_row(got), c.first) << c.name;
        for (std::size_t i = c.first; i < got.size(); ++i) {
            EXPECT_FALSE(std::isnan(got[i])) << c.name << " row " << i;
            // Stops at the first gap, so that one broken line does not report a failure for each
            // later row.
            if (std::isnan(got[i])) break;
        }
    }
    // dkx keeps 19 leading NaNs whatever the length beyond that.
    for (std::size_t len : {20u, 21u, 57u}) {
        // Twenty rows is the shortest series with a value, which then sits on its last row.
        const auto s = testing::random_ohlcv(len, 13);
        EXPECT_EQ(testing::first_value_row(group_b::dkx(s.open, s.high, s.low, s.close)), 19u) << len;
    }
}

// ---- continuation ----

testing::Forms supertrend_forms(const testing::Ohlcv& b, std::uint64_t p, double m, bool d) {
    // The callables go in the order batch, seed, resume, peek. They hold the bars by reference, so
    // the bars must outlive the returned Forms. The seed takes no direction flag, as line and
    // direction continue from the same state.
    return {[&b, p, m, d] { return group_b::supertrend(b.high, b.low, b.close, p, m, d); },
            [&b, p, m](std::size_t k) {
                return group_b::supertrend_seed(first(b.high, k), first(b.low, k), first(b.close, k), p, m);
            },
            [&b, p, m, d](std::size_t k, std::span<const double> s) {
                return group_b::supertrend_resume(b.high, b.low, b.close, p, m, d, k, s);
            },
            [&b, p, m, d](std::size_t k, std::span<const double> s) {
                return group_b::supertrend_peek(b.high, b.low, b.close, p, m, d, k, s);
            }};
}

testing::Forms keltner_forms(const testing::Ohlcv& b, std::uint64_t e, std::uint64_t a, double m, bool u) {
    // The close comes before the high and the low in these calls, unlike in supertrend; all are
    // plain double series, so a swap would compile silently.
    return {[&b, e, a, m, u] { return group_b::keltner_band(b.close, b.high, b.low, e, a, m, u); },
            [&b, e, a](std::size_t k) {
                return group_b::keltner_seed(first(b.close, k), first(b.high, k), first(b.low, k), e, a);
            },
            [&b, e, a, m, u](std::size_t k, std::span<const double> s) {
                return group_b::keltner_resume(b.close, b.high, b.low, e, a, m, u, k, s);
            },
            [&b, e, a, m, u](std::size_t k, std::span<const double> s) {
                return group_b::keltner_peek(b.close, b.high, b.low, e, a, m, u, k, s);
            }};
}

testing::Forms asi_forms(const testing::Ohlcv& b, double t) {
    // The empty last member means there is no peek, and check_forms_at returns before its peek
    // checks.
    return {[&b, t] { return group_b::asi(b.open, b.high, b.low, b.close, t); },
            [&b, t](std::size_t k) {
                return group_b::asi_seed(first(b.open, k), first(b.high, k), first(b.low, k), first(b.close, k), t);
            },
            [&b, t](std::size_t k, std::span<const double> s) {
                return group_b::asi_resume(b.open, b.high, b.low, b.close, t, k, s);
            },
            {}};
}

testing::Forms wad_forms(const testing::Ohlcv& b) {
    return {[&b] { return group_b::wad(b.high, b.low, b.close); },
            [&b](std::size_t k) { return group_b::wad_seed(first(b.high, k), first(b.low, k), first(b.close, k)); },
            [&b](std::size_t k, std::span<const double> s) {
                return group_b::wad_resume(b.high, b.low, b.close, k, s);
            },
            [&b](std::size_t k, std::span<const double> s) { return group_b::wad_peek(b.high, b.low, b.close, k, s); }};
}

testing::Forms kcw_forms(const testing::Ohlcv& b, std::uint64_t e, std::uint64_t a, double m) {
    // The width is seeded by keltner_seed, because it rests on the same two averages as the bands.
    return {[&b, e, a, m] { return group_b::kcw(b.close, b.high, b.low, e, a, m); },
            [&b, e, a](std::size_t k) {
                return group_b::keltner_seed(first(b.close, k), first(b.high, k), first(b.low, k), e, a);
            },
            [&b, e, a, m](std::size_t k, std::span<const double> s) {
                return group_b::kcw_resume(b.close, b.high, b.low, e, a, m, k, s);
            },
            {}};
}

testing::Forms stoch_momentum_forms(const testing::Ohlcv& b, std::uint64_t n, std::uint64_t m, std::uint64_t s) {
    // s = 0 selects the index itself and any other value its signal. The seed receives s as well,
    // so a state belongs to one of the two and must be resumed with the same s.
    return {[&b, n, m, s] {
                return s == 0 ? group_b::stoch_momentum(b.high, b.low, b.close, n, m)
                              : group_b::stoch_momentum_signal(b.high, b.low, b.close, n, m, s);
            },
            [&b, n, m, s](std::size_t k) {
                return group_b::stoch_momentum_seed(first(b.high, k), first(b.low, k), first(b.close, k), n, m, s);
            },
            [&b, n, m, s](std::size_t k, std::span<const double> st) {
                return group_b::stoch_momentum_resume(b.high, b.low, b.close, n, m, s, k, st);
            },
            {}};
}

class GroupBContinuation : public ::testing::TestWithParam<std::size_t> {};

// The parameter is the spacing of blanked bars: 0 leaves the data complete, and 37 puts gaps into
// it.
INSTANTIATE_TEST_SUITE_P(NanSpacing, GroupBContinuation, ::testing::Values(0u, 37u));

TEST_P(GroupBContinuation, SeedResumeAndPeekEqualTheBatch) {
    for (std::uint32_t seed : {51u, 52u}) {
        const auto b = testing::random_ohlcv(300, seed, GetParam());
        const std::string tag = " seed " + std::to_string(seed) + " nan " + std::to_string(GetParam());
        for (std::uint64_t p : {1u, 10u, 28u})
            for (bool d : {false, true})
                testing::check_forms(supertrend_forms(b, p, 3.0, d), 300,
                                     "supertrend " + std::to_string(p) + (d ? " dir" : " line") + tag);
        testing::check_forms(supertrend_forms(b, 7, 0.5, false), 300, "supertrend 7 x0.5" + tag);
        for (bool u : {false, true}) {
            testing::check_forms(keltner_forms(b, 20, 10, 2.0, u), 300, "keltner 20 10" + tag);
            // Here the ATR is the slower average, the reverse of 20 and 10, so the first value and
            // the first possible state depend on the other one.
            testing::check_forms(keltner_forms(b, 3, 30, 1.5, u), 300, "keltner 3 30" + tag);
        }
        // The sum and the previous prices travel in the state, so row 0 is a legal start. The
        // check also demands a seed over all 300 rows, so asi has to return a state even after a
        // missing bar has ended its line.
        testing::check_forms_from_row_0(asi_forms(b, 3.0), 300, "asi" + tag);
        testing::check_forms_from_row_0(asi_forms(b, 0.5), 300, "asi 0.5" + tag);
        testing::check_forms_from_row_0(wad_forms(b), 300, "wad" + tag);
        testing::check_forms(kcw_forms(b, 20, 10, 2.0), 300, "kcw 20 10" + tag);
        testing::check_forms(kcw_forms(b, 3, 30, 1.5), 300, "kcw 3 30" + tag);
        // A missing bar before the EMAs are seeded leaves the index without values, and so without a
        // state: the refusals are checked on the clean bars only.
        // A window of one row reads nothing before the first resumed row: it continues from row 0.
        const auto only = [](const testing::Forms& f, std::size_t len, const std::string& what) {
            testing::check_continuation(f, len, what);
        };
        // Both choices have the same parameters and the lambda captures nothing, so the
        // conditional can settle on one function pointer type.
        const auto check = GetParam() == 0 ? testing::check_forms : only;
        const auto check_one_row = GetParam() == 0 ? testing::check_forms_from_row_0 : only;
        for (std::uint64_t s : {0u, 3u}) {
            // A window of 10 reads the nine rows before the resumed one for its extremes, and the
            // state does not hold them, so row 0 is refused here.
            check(stoch_momentum_forms(b, 10, 3, s), 300, "stoch_momentum 10 3 " + std::to_string(s) + tag);
            check_one_row(stoch_momentum_forms(b, 1, 5, s), 300, "stoch_momentum 1 5 " + std::to_string(s) + tag);
        }
    }
}

TEST(GroupBStates, WrongLengthsAndRowsOutsideAreRefused) {
    const auto b = testing::random_ohlcv(40, 61);
    // The lengths surround the right ones: a supertrend state has five values, so four and six
    // must fail, and one and three lie on either side of Keltner's two.
    const V four{1, 2, 3, 4}, six{1, 2, 3, 4, 5, 6}, one{1}, three{1, 2, 3};
    EXPECT_FALSE(group_b::supertrend_resume(b.high, b.low, b.close, 5, 3, true, 10, four));
    EXPECT_FALSE(group_b::supertrend_resume(b.high, b.low, b.close, 5, 3, true, 10, six));
    EXPECT_FALSE(group_b::supertrend_peek(b.high, b.low, b.close, 5, 3, true, 10, six));
    EXPECT_FALSE(group_b::keltner_resume(b.close, b.high, b.low, 5, 5, 2, true, 10, one));
    EXPECT_FALSE(group_b::keltner_peek(b.close, b.high, b.low, 5, 5, 2, true, 10, three));
    EXPECT_FALSE(group_b::asi_resume(b.open, b.high, b.low, b.close, 3, 10, four));
    // The length of the state is right here, so the refusal comes from the row alone: 41 lies past
    // the 40 rows.
    EXPECT_FALSE(group_b::asi_resume(b.open, b.high, b.low, b.close, 3, 41, three));
    // The state carries the previous close and open: a resume continues from row 0.
    EXPECT_EQ(group_b::asi_resume(b.open, b.high, b.low, b.close, 3, 0, three)->values.size(), 40u);
    EXPECT_FALSE(group_b::wad_resume(b.high, b.low, b.close, 10, three));
    // Row 40 is one past the last bar, and a peek has to read the bar it is asked about.
    EXPECT_FALSE(group_b::wad_peek(b.high, b.low, b.close, 40, V{1, 2}));
    // Shorter inputs bound the rows read.
    const auto short_low = first(b.low, 20);
    EXPECT_FALSE(group_b::wad_peek(b.high, short_low, b.close, 25, V{1, 2}));
    // The low ends after 20 rows, so a resume from 15 covers rows 15 to 19 and returns five
    // values.
    EXPECT_EQ(group_b::wad_resume(b.high, short_low, b.close, 15, V{1, 2})->values.size(), 5u);
    // A period of 25 fits the high and the close but not the 20 rows all three share, so no value
    // appears. The result still has 40 rows, filled with NaN, and 40 is what first_value_row
    // returns for it.
    EXPECT_EQ(testing::first_value_row(group_b::supertrend(b.high, short_low, b.close, 25, 3, true)), 40u);
    EXPECT_EQ(group_b::pivot_points(b.high, short_low, b.close, 0).size(), 40u);
}

}  // namespace
}  // namespace sarnel
