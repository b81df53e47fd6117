/*
 * Checks the element-wise price kernels, historical volatility and small series tools against
 * hand-worked results or plain reference loops written in the tests. Each test builds its own
 * input, calls a kernel over the whole series and compares rows, so the tests share no state and
 * can run in any order. Where NaN rows are part of the expected series the comparison goes through
 * bit_equal, because NaN never compares equal to itself under EXPECT_EQ. Tolerances appear only
 * where the reference adds its terms up separately and may round differently.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "compute/indicators/momentum.h"
#include "compute/indicators/tools.h"
#include "compute/indicators/transform.h"
#include "compute/indicators/trend/volatility.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::NaN;
using V = std::vector<double>;
using B = std::vector<std::uint8_t>;

// Every row of the element-wise kernels is the one-row formula, also where a kernel steps two rows at a
// time with a one-row tail: odd and even lengths, NaN, infinities and flat bars.
TEST(PriceTransforms, TwoRowStepsGiveTheOneRowFormula) {
    // Pairs a whole-series kernel with its one-row reference. Both take all four columns, used or
    // not, so one loop can drive the table; the lambdas capture nothing, which lets them convert
    // to plain function pointers.
    struct Kernel {
        const char* name;
        V (*all)(const V& o, const V& h, const V& l, const V& c);
        double (*row)(const V& o, const V& h, const V& l, const V& c, std::size_t i);
    };
    const Kernel kernels[] = {
        {"avgprice", [](const V& o, const V& h, const V& l, const V& c) { return transform::avgprice(o, h, l, c); },
         [](const V& o, const V& h, const V& l, const V& c, std::size_t i) {
             return (((o[i] + h[i]) + l[i]) + c[i]) * 0.25;
         }},
        {"medprice", [](const V&, const V& h, const V& l, const V&) { return transform::medprice(h, l); },
         [](const V&, const V& h, const V& l, const V&, std::size_t i) { return (h[i] + l[i]) * 0.5; }},
        {"typprice", [](const V&, const V& h, const V& l, const V& c) { return transform::typprice(h, l, c); },
         [](const V&, const V& h, const V& l, const V& c, std::size_t i) { return ((h[i] + l[i]) + c[i]) / 3.0; }},
        {"wclprice", [](const V&, const V& h, const V& l, const V& c) { return transform::wclprice(h, l, c); },
         [](const V&, const V& h, const V& l, const V& c, std::size_t i) {
             return ((h[i] + l[i]) + (c[i] + c[i])) * 0.25;
         }},
        {"bop", [](const V& o, const V& h, const V& l, const V& c) { return momentum::bop(o, h, l, c); },
         [](const V& o, const V& h, const V& l, const V& c, std::size_t i) {
             // A flat bar has range 0 and gives 0 instead of 0/0. A NaN range fails the
             // comparison, so it reaches the division and stays NaN.
             const double range = h[i] - l[i];
             return range < 1e-14 ? 0.0 : (c[i] - o[i]) / range;
         }},
        {"tr", [](const V&, const V& h, const V& l, const V& c) { return volatility::tr(h, l, c); },
         [](const V&, const V& h, const V& l, const V& c, std::size_t i) {
             // Row 0 has no previous close, so its true range is NaN.
             return i == 0 ? NaN : volatility::true_range(h[i], l[i], c[i - 1]);
         }},
    };
    // 0 is the empty series, 1 is a tail alone, 2 a single pair, 7 pairs plus a tail, and 40
    // leaves room for the special rows below.
    for (std::size_t len : {0u, 1u, 2u, 7u, 40u}) {
        auto b = testing::random_bars(len, 3);
        V o(len);
        // Each open is the previous close; row 0 has none and takes its own low.
        for (std::size_t i = 0; i < len; ++i) o[i] = i ? b.close[i - 1] : b.low[i];
        // The special rows fall on odd indexes (5, 11, 21) and even ones (8, 20, 30), so both
        // places of a two-row step meet them.
        if (len == 40) {
            b.high[5] = NaN;
            b.low[8] = NaN;
            b.close[11] = NaN;
            b.high[20] = testing::Inf;
            b.low[21] = -testing::Inf;
            b.high[30] = b.low[30] = b.close[30] = o[30] = 7.0;
        }
        for (const auto& k : kernels) {
            V want(len);
            for (std::size_t i = 0; i < len; ++i) want[i] = k.row(o, b.high, b.low, b.close, i);
            EXPECT_TRUE(bit_equal(k.all(o, b.high, b.low, b.close), want)) << k.name << " " << len;
        }
    }
}

TEST(PriceTransforms, WorkedBarsAndOrderOfOperations) {
    const V o = {1, 1}, h = {4, 1}, l = {0, 1}, c = {3, 2};
    // (1 + 4 + 0 + 3) / 4 = 2; the close counts twice in the next one: (4 + 0 + 3 + 3) / 4 = 2.5.
    EXPECT_EQ(transform::avgprice(o, h, l, c)[0], 2.0);
    EXPECT_EQ(transform::wclprice(h, l, c)[0], 2.5);
    // Divided by 3, not multiplied by its reciprocal.
    EXPECT_EQ(transform::typprice(h, l, c)[1], 4.0 / 3.0);
    EXPECT_EQ(transform::medprice(h, l)[0], 2.0);
    const V nan_high = {NaN};
    EXPECT_TRUE(std::isnan(transform::medprice(nan_high, V{1})[0]));
}

TEST(PriceTransforms, ShortInputIsNeverReadPastItsEnd) {
    // The low has one row against three: row 0 is (4 + 0 + 3) / 3, and the rows without a low must
    // come out as NaN.
    const V h = {4, 5, 6}, l = {0}, c = {3, 3, 3};
    EXPECT_TRUE(bit_equal(transform::typprice(h, l, c), V{7.0 / 3.0, NaN, NaN}));
    EXPECT_TRUE(transform::avgprice(V{}, V{}, V{}, V{}).empty());
}

TEST(HistoricalVolatility, DoublingClosesHaveNoVolatility) {
    const V x = {1, 2, 4, 8};
    const auto v = tools::hv(x, 2, 1440, 1);  // factor sqrt(1)
    // A window of 2 returns needs 3 closes, so row 2 is the first value. Every return is ln 2,
    // hence a deviation of 0.
    EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[1]));
    EXPECT_EQ(v[2], 0.0);
    // Row 3 sums its window afresh (a restart row of a 2-row window), so no residue is carried.
    EXPECT_EQ(v[3], 0.0);
}

TEST(HistoricalVolatility, EdgeCases) {
    const V x = {1, 2, 4, 8, 16, 32};
    // One return has no sample deviation, since the divisor n - 1 would be 0.
    for (double e : tools::hv(x, 1, 1440, 252)) EXPECT_TRUE(std::isnan(e));
    // Six closes make only five returns, one short of the window.
    for (double e : tools::hv(x, 6, 1440, 252)) EXPECT_TRUE(std::isnan(e));
    // A zero close blanks the windows holding either return that touches it.
    const V z = {1, 2, 0, 3, 4, 5, 6, 7};
    const auto v = tools::hv(z, 2, 1440, 252);
    // The zero at row 2 spoils the returns of rows 2 and 3, so windows ending at rows 2 to 4 are
    // NaN, after the warm-up rows 0 and 1. Row 5 uses the returns of rows 4 and 5 only.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(v[i])) << i;
    EXPECT_FALSE(std::isnan(v[5]));
    // Hourly bars annualise by sqrt(252 * 1440 / 60).
    const V y = {100, 101, 99, 102, 103};
    const auto d = tools::hv(y, 3, 1440, 252), hr = tools::hv(y, 3, 60, 252);
    // Dividing by sqrt(252) takes the daily factor out again; 252 * 1440 / 60 = 6048.
    EXPECT_EQ(hr[4], d[4] / std::sqrt(252.0) * std::sqrt(6048.0));
}

TEST(HistoricalVolatility, MatchesDirectSampleDeviation) {
    const auto x = testing::random_walk(200, 11);
    const auto v = tools::hv(x, 10, 1440, 252);
    // Ten returns ending at row j reach back to close j - 10, so row 10 is the first full window.
    for (std::size_t j = 10; j < x.size(); ++j) {
        double mean = 0, ss = 0;
        for (std::size_t k = j - 9; k <= j; ++k) mean += std::log(x[k] / x[k - 1]);
        mean /= 10;
        for (std::size_t k = j - 9; k <= j; ++k) ss += std::pow(std::log(x[k] / x[k - 1]) - mean, 2);
        EXPECT_NEAR(v[j], std::sqrt(ss / 9) * std::sqrt(252.0), 1e-9) << j;
    }
}

TEST(CandleStyle, EqualAndNaNBarsAreNeither) {
    const V o = {1, 2, 2, NaN}, c = {2, 1, 2, 3};
    // The flag picks the direction: false marks close above open, true marks close below it.
    EXPECT_EQ(tools::style(false, o, c), (B{1, 0, 0, 0}));
    EXPECT_EQ(tools::style(true, o, c), (B{0, 1, 0, 0}));
}

TEST(RelativeChange, Table) {
    // A window of n rows compares with the row n - 1 back: (8 - 2) / 2 = 3 at row 2.
    EXPECT_TRUE(bit_equal(tools::change(V{2, 4, 8, 16}, 3), V{NaN, NaN, 3.0, 3.0}));
    // A base as small as 1e-11 gives NaN, as a zero base does; row 2 has base 4 and gives 1.
    EXPECT_TRUE(bit_equal(tools::change(V{1e-11, 4, 8}, 2), V{NaN, NaN, 1.0}));
    EXPECT_TRUE(bit_equal(tools::change(V{2, 0, 5}, 1), V{0, NaN, 0}));
    EXPECT_TRUE(bit_equal(tools::change(V{2, 4}, 3), V{NaN, NaN}));
    EXPECT_TRUE(bit_equal(tools::change(V{2, 4}, 0), V{NaN, NaN}));
}

TEST(RepeatedTruth, Table) {
    // A row is 1 when it and the n - 1 rows before it are all true, so a 0 restarts the count. A
    // period of 0 gives all zeros.
    struct Case { B in; std::uint64_t n; B want; };
    const Case cases[] = {
        {{1, 1, 0, 1, 1}, 2, {0, 1, 0, 0, 1}},
        {{1, 0, 1}, 1, {1, 0, 1}},
        {{1, 1, 1}, 0, {0, 0, 0}},
        {{1, 1, 1}, 4, {0, 0, 0}},
        {{1, 1, 1, 1}, 3, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(tools::repeat(c.in, c.n), c.want) << c.n;
}

TEST(StrictRun, Table) {
    // Here n counts steps, not rows: a run needs n + 1 rows, so three rising rows fail n = 3.
    // After the NaN at row 1, the first clean run for n = 2 is 3, 4, 5, ending at row 4. With n =
    // 0 any row that is not NaN passes.
    struct Case { V in; std::uint64_t n; std::int64_t dir; B want; };
    const Case cases[] = {
        {{1, 2, 3, 3}, 2, 1, {0, 0, 1, 0}},
        {{3, 2, 1}, 2, -1, {0, 0, 1}},
        {{1, 2, 3}, 3, 1, {0, 0, 0}},
        {{1, NaN, 3, 4, 5}, 2, 1, {0, 0, 0, 0, 1}},
        {{1, 2, 2}, 0, 1, {1, 1, 1}},
        {{NaN, 2}, 0, -1, {0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(tools::increase(c.in, c.n, c.dir), c.want) << c.n << " " << c.dir;
}

TEST(StrictRun, RunLengthEqualsDirectWalk) {
    auto x = testing::random_walk(400, 5, 30);
    for (auto& v : x) v = std::round(v);  // plenty of ties
    for (std::int64_t dir : {1, -1}) {
        for (std::uint64_t n : {0u, 1u, 2u, 3u, 5u}) {
            const auto got = tools::increase(x, n, dir);
            for (std::size_t i = n; i < x.size(); ++i) {
                // Starting from the infinity behind the direction lets any finite first row pass,
                // so only the n steps inside the window decide.
                double prev = dir == 1 ? -testing::Inf : testing::Inf;
                bool ok = true;
                for (std::size_t k = i - n; k <= i && ok; ++k) {
                    // Multiplying by the direction turns a fall into a positive step for -1; a tie
                    // gives 0 and breaks the run.
                    ok = (x[k] - prev) * static_cast<double>(dir) > 0.0;
                    prev = x[k];
                }
                ASSERT_EQ(got[i], ok) << i;
            }
        }
    }
}

}  // namespace
}  // namespace sarnel
