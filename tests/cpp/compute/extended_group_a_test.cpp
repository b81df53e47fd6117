// Extended indicators of group A: volume flow (efi, nvi, pvi, pvt, cmf, emv) and momentum and range
// (tsi, mass_index, kst, psy, dpo, chop, crsi).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <utility>
#include <functional>

#include "compute/indicators/group_a.h"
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

// ---- worked examples ----

TEST(ForceIndex, WorkedExampleBatchSeedAndResume) {
    // Raw force is the close change times the volume of the later row: (11 - 10) * 2 = 2 and (13 -
    // 11) * 3 = 6. Row 0 has no earlier close, so it is NaN. The first smoothed value is the plain
    // mean of the first n raw values, (2 + 6) / 2 = 4 at row 2.
    const V close{10, 11, 13}, volume{1, 2, 3};
    EXPECT_TRUE(bit_equal(group_a::raw_force(close, volume), V{NaN, 2, 6}));
    EXPECT_TRUE(bit_equal(group_a::efi(close, volume, 2), V{NaN, NaN, 4}));
    const auto st = group_a::efi_seed(close, volume, 2);
    ASSERT_TRUE(st);
    // The state is the average so far and the last close. The close has to travel with it, because
    // the next raw value needs the change from that row.
    EXPECT_TRUE(bit_equal(*st, V{4, 13}));
    // Row 3 (close 12, volume 1): raw -1, one fused step from 4 with alpha 2/3.
    const V close4{10, 11, 13, 12}, volume4{1, 2, 3, 1};
    // The expected value is built with the same fused operation because the comparisons below are
    // on bits. A separate multiply and add rounds twice and could differ in the last place. The
    // result is about 0.667.
    const double want = std::fma(2.0 / 3.0, -1.0 - 4.0, 4.0);
    const auto res = group_a::efi_resume(close4, volume4, 2, 3, *st);
    ASSERT_TRUE(res);
    EXPECT_TRUE(bit_equal(res->values, V{want}));
    EXPECT_TRUE(bit_equal(res->state, V{want, 12}));
    // A peek yields just the value of the one row after the state, and it must match both the
    // resumed value and the batch.
    EXPECT_TRUE(same_bits(*group_a::efi_peek(close4, volume4, 2, 3, *st), want));
    EXPECT_TRUE(same_bits(group_a::efi(close4, volume4, 2)[3], want));
    // Too few rows for n raw values.
    EXPECT_FALSE(group_a::efi_seed(close, volume, 3));
    // Empty columns have to be refused rather than give a state, since there is no last close to
    // store.
    EXPECT_FALSE(group_a::efi_seed(V{}, V{}, 2));
}

TEST(VolumeIndexes, WorkedExamples) {
    const V close{10, 11, 12}, volume{5, 4, 6};
    // With the flag true, the index moves on rows where volume falls. Volume 5 -> 4 at row 1
    // applies the 10% rise, 1000 -> 1100, and the rise in volume at row 2 holds it there.
    EXPECT_TRUE(bit_equal(group_a::nvi_pvi(close, volume, true), V{1000, 1100, 1100}));
    // With the flag false, rows of rising volume move the index, so row 1 holds 1000 and row 2
    // applies 1/11. The factor is spelled as ratio plus one because another order of operations
    // may round differently.
    EXPECT_TRUE(bit_equal(group_a::nvi_pvi(close, volume, false), V{1000, 1000, 1000 * (1.0 / 11 + 1)}));
    // One row is enough to seed: the index starts at 1000, followed by the close and volume that
    // the next row is compared with.
    EXPECT_TRUE(bit_equal(*group_a::nvi_pvi_seed(V{7}, V{3}, true), V{1000, 7, 3}));
    EXPECT_FALSE(group_a::nvi_pvi_seed(V{}, V{}, false));
    // Peeks follow their own flag.
    const V st{1000, 10, 5};
    // From close 10 and volume 5, row 1 has close 11 and volume 4. Volume fell, so the first peek
    // gives 1100 and the second keeps 1000.
    EXPECT_EQ(*group_a::nvi_peek(close, volume, 1, st), 1100);
    EXPECT_EQ(*group_a::pvi_peek(close, volume, 1, st), 1000);
}

TEST(PriceVolumeTrend, WorkedExample) {
    // The total starts at 0 and adds volume times the relative close change: 5 * (11 - 10) / 10 =
    // 0.5. The volume of row 0 has no influence.
    EXPECT_TRUE(bit_equal(group_a::pvt(V{10, 11}, V{0, 5}), V{0, 0.5}));
    EXPECT_TRUE(bit_equal(*group_a::pvt_seed(V{10, 11}, V{0, 5}), V{0.5, 11}));
    EXPECT_TRUE(bit_equal(group_a::pvt(V{}, V{}), V{}));
}

TEST(ChaikinMoneyFlow, FlatBarMovesNoMoneyButItsVolumeCounts) {
    // Bar 1 has no range: no money flow, yet its volume 100 enters the divisor.
    const V high{12, 10, 12}, low{8, 10, 8}, close{12, 10, 12}, volume{10, 100, 10};
    // Bars 0 and 2 close on their high, so their whole volume of 10 counts as inflow. Each full
    // window of two pairs one of them with the flat bar: (10 + 0) / (10 + 100). Dividing by the
    // zero range of bar 1 would instead turn both windows into NaN.
    const auto got = group_a::cmf(high, low, close, volume, 2);
    EXPECT_TRUE(std::isnan(got[0]));
    EXPECT_EQ(got[1], 10.0 / 110.0);
    EXPECT_EQ(got[2], 10.0 / 110.0);
}

TEST(EaseOfMovement, OrderOfDivisionsAndShortInput) {
    // The midpoint moves by 1.5 and the later bar has a range of 3, so the value is 1.5 / (2 / 3),
    // about 2.25. The expectation repeats the divisions one by one, as their order decides the
    // last bits.
    const V high{10, 12}, low{8, 9}, volume{1, 2e8};
    // mid 9 -> 10.5; divisor 2e8 / 1e8 / 3.
    EXPECT_TRUE(bit_equal(group_a::emv(high, low, volume, 1), V{NaN, 1.5 / (2e8 / 1e8 / 3.0)}));
    // Two rows hold a single midpoint move, which cannot fill a window of three.
    EXPECT_TRUE(bit_equal(group_a::emv(high, low, volume, 3), V{NaN, NaN}));
}

TEST(TrueStrengthIndex, WorkedExampleAndSteadyTrends) {
    // The changes are 1, 2, -1, 2. The first smoothing starts at row 2 and the second at row 3,
    // the first row with a value. There the smoothed change is 2/3 and the smoothed absolute
    // change is 4/3, which gives 50.
    const V close{10, 11, 13, 12, 14};
    const auto got = group_a::tsi(close, 2, 2);
    EXPECT_TRUE(bit_equal(testing::head(got, 3), V{NaN, NaN, NaN}));
    EXPECT_EQ(got[3], 50.0);
    // alpha 2/3 is not a binary fraction: the fused steps land one ulp from 2900/43.
    EXPECT_DOUBLE_EQ(got[4], 2900.0 / 43.0);
    V up(40), down(40);
    // Steps of 0.5 are exact in binary, so every change has the same size. Numerator and
    // denominator then agree apart from the sign, and exactly 100 or -100 can be demanded.
    for (std::size_t i = 0; i < 40; ++i) {
        up[i] = 100.0 + 0.5 * static_cast<double>(i);
        down[i] = 100.0 - 0.5 * static_cast<double>(i);
    }
    const auto tu = group_a::tsi(up, 5, 3), td = group_a::tsi(down, 5, 3);
    // Row 7 is the first value for periods 5 and 3, as 5 + 3 - 1 = 7.
    for (std::size_t i = 7; i < 40; ++i) {
        EXPECT_EQ(tu[i], 100.0) << i;
        EXPECT_EQ(td[i], -100.0) << i;
    }
    // Row 0 has no earlier close to take a change from, so a peek there is refused even with a
    // valid state.
    EXPECT_FALSE(group_a::tsi_peek(close, 2, 2, 0, *group_a::tsi_seed(close, 2, 2)));
    EXPECT_FALSE(group_a::tsi_seed(first(close, 3), 2, 2));  // fewer than long + short rows
    EXPECT_TRUE(group_a::tsi_seed(first(close, 4), 2, 2));
}

TEST(MassIndex, ConstantRangeGivesN) {
    const std::size_t len = 60;
    V high(len), low(len);
    for (std::size_t i = 0; i < len; ++i) {
        low[i] = 50.0 + 0.25 * static_cast<double>(i % 7);  // dyadic, so the range is exactly 2.5
        high[i] = low[i] + 2.5;
    }
    for (std::uint64_t n : {1u, 5u, 25u}) {
        // A constant range makes both averages equal, so each ratio is 1 and a sum of n ratios is
        // n. The first ratio is at row 16, so the n-th is at row 15 + n, for example row 20 for n
        // = 5.
        const auto got = group_a::mass_index(high, low, n);
        EXPECT_EQ(testing::first_value_row(got), 15 + n) << n;
        for (std::size_t i = 15 + n; i < len; ++i) EXPECT_EQ(got[i], static_cast<double>(n)) << n << " " << i;
    }
    // The seed needs n ratios: row 16 is the first ratio.
    EXPECT_FALSE(group_a::mass_index_seed(first(high, 20), first(low, 20), 5));
    // Rows 16 to 20 supply exactly five ratios. With 20 rows there are only four, which is why the
    // call above is refused.
    EXPECT_TRUE(group_a::mass_index_seed(first(high, 21), first(low, 21), 5));
    EXPECT_FALSE(group_a::mass_index_seed(high, low, 0));
}

TEST(KnowSureThing, ConstantCloseAndShortInput) {
    const V flat(60, 42.0);
    // A flat close has a rate of change of 0 at every lag, so the weighted sum is exactly 0. The
    // longest leg looks back 30 rows and averages 15 of them, so values begin at row 30 + 15 - 1 =
    // 44.
    const auto got = group_a::kst(flat);
    EXPECT_EQ(testing::first_value_row(got), 44u);
    for (std::size_t i = 44; i < 60; ++i) EXPECT_EQ(got[i], 0.0);
    // 44 rows end at row 43, one short of the first value. The helper returns the length when it
    // finds no value, so 44 here means that all rows are NaN.
    const auto short_kst = group_a::kst(V(44, 42.0));
    EXPECT_EQ(testing::first_value_row(short_kst), 44u);
    // The rate of change over a range of rows.
    const V x{1, 2, 4, 8};
    // The range is half open: {1, 4} covers rows 1 to 3, and each doubles the row before it.
    EXPECT_TRUE(bit_equal(group_a::kst_roc({1, 4}, 1, x), V{100, 100, 100}));
    // An end beyond the data is cut to its four rows. Rows 0 and 1 have nothing two rows back, and
    // then 4 / 1 and 8 / 2 both give 300.
    EXPECT_TRUE(bit_equal(group_a::kst_roc({0, 9}, 2, x), V{NaN, NaN, 300, 300}));
}

TEST(PsychologicalLine, BarZeroIsNotARise) {
    // Row 2 already has a value: its window is rows 0 to 2, where row 0 counts in the divisor but
    // not as a rise, hence 2 of 3.
    EXPECT_TRUE(bit_equal(group_a::psy(V{1, 2, 3, 4, 5}, 3), V{NaN, NaN, 2.0 / 3.0 * 100.0, 100, 100}));
}

TEST(DetrendedPriceOscillator, StartsWithTheShiftedClose) {
    const auto x = testing::random_walk(30, 3);
    const auto got = group_a::dpo(x, 4);
    const auto sma = kernels::rolling_mean(x, 4);
    EXPECT_EQ(testing::first_value_row(got), 3u);
    // The shift for n = 4 is 4 / 2 + 1 = 3 rows, so row 3 pairs the close of row 0 with the
    // average ending at row 3.
    EXPECT_EQ(got[3], x[0] - sma[3]);
    EXPECT_EQ(got[20], x[17] - sma[20]);
    // k + 1 beyond the rows: nothing.
    EXPECT_EQ(testing::first_value_row(group_a::dpo(x, 60)), 30u);
    // The largest period must also give only NaN, so the arithmetic on n must not wrap round to a
    // small window.
    EXPECT_EQ(testing::first_value_row(group_a::dpo(x, ~std::uint64_t{0})), 30u);
}

// The one pass (the close less the average as each average is written) against the average's
// vector and the subtraction after it, bit for bit: short and long inputs (the long ones run the
// restart segments side by side), a NaN head with payloads, shifts past the first window, frame
// origins, and an infinity late (where the one pass declines and the two passes run).
TEST(DetrendedPriceOscillator, OnePassEqualsTheAverageLessTheShiftedClose) {
    const double payload = std::bit_cast<double>(std::uint64_t{0x7ff800000000beefULL});
    std::vector<std::pair<const char*, V>> inputs = {{"walk 50", testing::random_walk(50, 5)},
                                                     {"walk 20000", testing::random_walk(20000, 6)}};
    V head = testing::random_walk(3000, 7);
    for (std::size_t i = 0; i < 5; ++i) head[i] = i % 2 == 0 ? payload : NaN;
    inputs.emplace_back("nan head", head);
    V late = testing::random_walk(3000, 8);
    late[2500] = std::numeric_limits<double>::infinity();
    inputs.emplace_back("infinity late", late);
    for (const auto& [name, x] : inputs) {
        for (std::uint64_t n : {1, 2, 3, 4, 5, 7, 20, 21, 64, 65}) {
            for (std::uint64_t origin : {0, 3}) {
                // The same origin goes into the reference average and into the tested call. The
                // average can depend on it in the last bits, so a mismatch would break the exact
                // comparison.
                V want = kernels::rolling_mean(x, n, origin);
                // These are the rows with no close n / 2 + 1 rows back. They are blanked even
                // where the average exists: for n = 1 the average starts at row 0 but the result
                // starts at row 1.
                const std::size_t head_rows = std::min<std::size_t>(n / 2 + 1, want.size());
                for (std::size_t i = 0; i < head_rows; ++i) want[i] = NaN;
                // The average is overwritten in place, which works because each row reads only its
                // own average and an untouched input close.
                for (std::size_t i = head_rows; i < want.size(); ++i) want[i] = x[i - head_rows] - want[i];
                EXPECT_TRUE(bit_equal(group_a::dpo(x, n, origin), want)) << name << " n " << n << " origin " << origin;
            }
        }
    }
}

TEST(Choppiness, SumOverRangeOnTheLogScale) {
    const auto b = testing::random_bars(40, 4);
    const auto got = group_a::chop(b.high, b.low, b.close, 14);
    const auto tr = volatility::tr(b.high, b.low, b.close);
    double sum = 0.0, hh = -1e300, ll = 1e300;
    // Rows 7 to 20 are the 14 rows of the window ending at row 20. The true range of row 7 still
    // looks at the close of row 6.
    for (std::size_t i = 7; i <= 20; ++i) {
        sum += tr[i];
        hh = std::max(hh, b.high[i]);
        ll = std::min(ll, b.low[i]);
    }
    // A tolerance is used because this plain sum may add up in another order than the indicator
    // does.
    EXPECT_NEAR(got[20], std::log10(sum / (hh - ll)) * 100.0 / std::log10(14.0), 1e-9);
    // n = 1 divides by log10(1) = 0.
    const auto one = group_a::chop(b.high, b.low, b.close, 1);
    // The true range is at least the bar's own range, so the logarithm is zero or positive. Zero
    // over zero gives NaN and a positive value over zero gives infinity, and which one occurs
    // depends on where the previous close lies.
    EXPECT_TRUE(std::isinf(one[5]) || std::isnan(one[5]));
}

TEST(ConnorsRsi, ShortInputsAreAllNaNAndPercentRankCountsStrictlyBelow) {
    const auto x = testing::random_walk(101, 5);
    // The rank needs 100 changes before the current one, and row 0 has no change, so the first
    // value is at row 101. With 101 rows that row does not exist, and the 101 returned is the
    // length.
    EXPECT_EQ(testing::first_value_row(group_a::crsi(x, 3, 2, 100)), 101u);
    const auto y = testing::random_walk(102, 5);
    // With one more row the same number is a real index: the last row is the only one with a
    // value.
    EXPECT_EQ(testing::first_value_row(group_a::crsi(y, 3, 2, 100)), 101u);
    // rsi period 1, streak period 1, rank period 2 over closes 1, 2, 4, 5, 5.
    // pct: NaN, 100, 100, 25, 0; rank from row 3: row 3 -> 0 of {100, 100}; row 4 -> 0 of {100, 25}.
    // rsi(1): 100 on a rise, 0 on a fall, 100 for no move (no loss); streak 0,1,2,3,0.
    const auto got = group_a::crsi(V{1, 2, 4, 5, 5}, 1, 1, 2);
    // Each value is the mean of the price RSI, the streak RSI and the rank, in that order. At row
    // 4 the unchanged close keeps the first at 100, while the streak drops from 3 to 0 and takes
    // the second to 0.
    EXPECT_TRUE(bit_equal(got, V{NaN, NaN, NaN, (100.0 + 100.0 + 0.0) / 3.0, (100.0 + 0.0 + 0.0) / 3.0}));
}

TEST(ConnorsRsi, SortedWindowPercentRankEqualsTheDirectCount) {
    // Rounded values give ties; NaN and infinities mixed in.
    auto x = testing::random_walk(400, 6);
    for (auto& v : x) v = std::round(v);
    x[0] = NaN;
    x[50] = NaN;
    x[51] = Inf;
    x[120] = -Inf;
    // Negative and positive zero compare equal, so a sorted window must treat them as a tie and
    // not rank one below the other.
    x[121] = -0.0;
    x[122] = 0.0;
    // This run is longer than the small windows, so for k = 5 rows 205 to 229 see only equal
    // values and rank 0.
    for (std::size_t i = 200; i < 230; ++i) x[i] = 7.0;
    // The upper periods sit on the edge of the 400 rows: 398 leaves only row 399 with a full
    // window, 399 and 400 leave none, and for the largest value k + 1 wraps to 0.
    for (std::uint64_t k : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{5}, std::uint64_t{100},
                            std::uint64_t{398}, std::uint64_t{399}, std::uint64_t{400}, ~std::uint64_t{0}}) {
        const auto direct = group_a::detail::percent_rank_direct(x, k);
        EXPECT_TRUE(bit_equal(group_a::detail::percent_rank_sorted(x, k), direct)) << k;
        EXPECT_TRUE(bit_equal(group_a::detail::percent_rank(x, k), direct)) << k;
    }
    // Against a plain count, at the window lengths around the four-way split.
    for (std::uint64_t k : {3u, 4u, 7u, 257u}) {
        const auto got = group_a::detail::percent_rank_direct(x, k);
        // Counting starts at k + 1, not at k, so that row 0 stays out of every window. In the
        // indicator the input is the percent change, which has no value at row 0.
        for (std::size_t i = k + 1; i < x.size(); ++i) {
            std::size_t below = 0;
            // A comparison with NaN is false, so a NaN in the window is not counted as below, yet
            // it still takes up one of the k places in the divisor.
            for (std::size_t j = i - k; j < i; ++j) below += x[j] < x[i];
            // A NaN in the ranked row gives 0, not NaN.
            const double want = std::isnan(x[i]) ? 0.0 : static_cast<double>(below) / static_cast<double>(k) * 100.0;
            ASSERT_TRUE(same_bits(got[i], want)) << k << " row " << i;
        }
    }
    for (auto* f : {&group_a::detail::percent_rank_direct, &group_a::detail::percent_rank_sorted})
        EXPECT_TRUE(bit_equal(f(V{1, 2, 3}, 0), V{NaN, NaN, NaN}));
}

// ---- warm-up rows on clean data ----

struct WarmUp {
    const char* name;
    // Taking the whole bar set lets indicators with different input columns share one table.
    std::function<V(const testing::Ohlcv&)> run;
    // Index of the first row that is not NaN. The loop below also requires a number in every row
    // after it.
    std::size_t first;
};

TEST(GroupAWarmUp, FirstValueRowsOnCleanData) {
    const auto b = testing::random_ohlcv(200, 11);
    // The slowest part decides each row. For crsi 10 20 5 the three parts start at rows 10, 20 and
    // 6, giving 20, while for crsi 2 2 30 the rank wins with row 31. For dpo 1 the shift of one
    // row outlasts the average, which is ready at row 0.
    const WarmUp cases[] = {
        {"efi 13", [](auto& b) { return group_a::efi(b.close, b.volume, 13); }, 13},
        {"nvi", [](auto& b) { return group_a::nvi_pvi(b.close, b.volume, true); }, 0},
        {"pvi", [](auto& b) { return group_a::nvi_pvi(b.close, b.volume, false); }, 0},
        {"pvt", [](auto& b) { return group_a::pvt(b.close, b.volume); }, 0},
        {"cmf 20", [](auto& b) { return group_a::cmf(b.high, b.low, b.close, b.volume, 20); }, 19},
        {"emv 14", [](auto& b) { return group_a::emv(b.high, b.low, b.volume, 14); }, 14},
        {"tsi 25 13", [](auto& b) { return group_a::tsi(b.close, 25, 13); }, 37},
        {"tsi 2 2", [](auto& b) { return group_a::tsi(b.close, 2, 2); }, 3},
        {"mass_index 25", [](auto& b) { return group_a::mass_index(b.high, b.low, 25); }, 40},
        {"kst", [](auto& b) { return group_a::kst(b.close); }, 44},
        {"psy 12", [](auto& b) { return group_a::psy(b.close, 12); }, 11},
        {"dpo 20", [](auto& b) { return group_a::dpo(b.close, 20); }, 19},
        {"dpo 4", [](auto& b) { return group_a::dpo(b.close, 4); }, 3},
        {"dpo 1", [](auto& b) { return group_a::dpo(b.close, 1); }, 1},
        {"chop 14", [](auto& b) { return group_a::chop(b.high, b.low, b.close, 14); }, 14},
        {"crsi 3 2 100", [](auto& b) { return group_a::crsi(b.close, 3, 2, 100); }, 101},
        {"crsi 10 20 5", [](auto& b) { return group_a::crsi(b.close, 10, 20, 5); }, 20},
        {"crsi 2 2 30", [](auto& b) { return group_a::crsi(b.close, 2, 2, 30); }, 31},
    };
    for (const auto& c : cases) {
        const auto got = c.run(b);
        EXPECT_EQ(got.size(), b.size()) << c.name;
        EXPECT_EQ(testing::first_value_row(got), c.first) << c.name;
        for (std::size_t i = c.first; i < got.size(); ++i) {
            EXPECT_FALSE(std::isnan(got[i])) << c.name << " row " << i;
            // One failure per case is enough; without the break a single bad case could report
            // nearly 200 rows.
            if (std::isnan(got[i])) break;
        }
    }
}

// ---- continuation: seed + resume == batch, peek == batch ----

testing::Forms efi_forms(const testing::Ohlcv& b, std::uint64_t n) {
    // The entries are batch, seed, resume and peek, in that order. The bars are captured by
    // reference, so they must outlive the returned forms; the period is copied.
    return {[&b, n] { return group_a::efi(b.close, b.volume, n); },
            [&b, n](std::size_t k) { return group_a::efi_seed(first(b.close, k), first(b.volume, k), n); },
            [&b, n](std::size_t k, std::span<const double> s) {
                // The seed sees only the first k rows, while the resume gets the full columns and
                // starts at row k. Together they must reproduce the batch.
                return group_a::efi_resume(b.close, b.volume, n, k, s);
            },
            [&b, n](std::size_t k, std::span<const double> s) {
                return group_a::efi_peek(b.close, b.volume, n, k, s);
            }};
}

testing::Forms volume_index_forms(const testing::Ohlcv& b, bool nvi) {
    return {[&b, nvi] { return group_a::nvi_pvi(b.close, b.volume, nvi); },
            [&b, nvi](std::size_t k) { return group_a::nvi_pvi_seed(first(b.close, k), first(b.volume, k), nvi); },
            [&b, nvi](std::size_t k, std::span<const double> s) {
                return group_a::nvi_pvi_resume(b.close, b.volume, k, s, nvi);
            },
            [&b, nvi](std::size_t k, std::span<const double> s) {
                // Batch, seed and resume take the flag, but the peeks are two separate functions,
                // so the choice is made here.
                return nvi ? group_a::nvi_peek(b.close, b.volume, k, s) : group_a::pvi_peek(b.close, b.volume, k, s);
            }};
}

testing::Forms pvt_forms(const testing::Ohlcv& b) {
    return {[&b] { return group_a::pvt(b.close, b.volume); },
            [&b](std::size_t k) { return group_a::pvt_seed(first(b.close, k), first(b.volume, k)); },
            [&b](std::size_t k, std::span<const double> s) { return group_a::pvt_resume(b.close, b.volume, k, s); },
            [&b](std::size_t k, std::span<const double> s) { return group_a::pvt_peek(b.close, b.volume, k, s); }};
}

testing::Forms tsi_forms(const testing::Ohlcv& b, std::uint64_t l, std::uint64_t s) {
    // The state is called st in these lambdas because s is already the second period.
    return {[&b, l, s] { return group_a::tsi(b.close, l, s); },
            [&b, l, s](std::size_t k) { return group_a::tsi_seed(first(b.close, k), l, s); },
            [&b, l, s](std::size_t k, std::span<const double> st) { return group_a::tsi_resume(b.close, l, s, k, st); },
            [&b, l, s](std::size_t k, std::span<const double> st) { return group_a::tsi_peek(b.close, l, s, k, st); }};
}

testing::Forms mass_forms(const testing::Ohlcv& b, std::uint64_t n) {
    return {[&b, n] { return group_a::mass_index(b.high, b.low, n); },
            [&b, n](std::size_t k) { return group_a::mass_index_seed(first(b.high, k), first(b.low, k), n); },
            [&b, n](std::size_t k, std::span<const double> s) {
                return group_a::mass_index_resume(b.high, b.low, n, k, s);
            },
            [&b, n](std::size_t k, std::span<const double> s) {
                return group_a::mass_index_peek(b.high, b.low, n, k, s);
            }};
}

testing::Forms crsi_forms(const testing::Ohlcv& b, std::uint64_t r, std::uint64_t s, std::uint64_t k) {
    // Here k is the rank period, so the row count is n. The last entry is left empty as no peek is
    // supplied, and the suite therefore runs these forms through check_continuation.
    return {[&b, r, s, k] { return group_a::crsi(b.close, r, s, k); },
            [&b, r, s, k](std::size_t n) { return group_a::crsi_seed(first(b.close, n), r, s, k); },
            [&b, r, s, k](std::size_t n, std::span<const double> st) {
                return group_a::crsi_resume(b.close, r, s, k, n, st);
            },
            {}};
}

class GroupAContinuation : public ::testing::TestWithParam<std::size_t> {};

// Clean data (every 0) and data with whole bars missing.
INSTANTIATE_TEST_SUITE_P(NanSpacing, GroupAContinuation, ::testing::Values(0u, 37u));

TEST_P(GroupAContinuation, SeedResumeAndPeekEqualTheBatch) {
    for (std::uint32_t seed : {21u, 22u}) {
        const auto b = testing::random_ohlcv(300, seed, GetParam());
        // The tag carries the seed and the NaN spacing, so a failure message is enough to rebuild
        // the data.
        const std::string tag = " seed " + std::to_string(seed) + " nan " + std::to_string(GetParam());
        for (std::uint64_t n : {1u, 2u, 13u})
            testing::check_forms_from_row_0(efi_forms(b, n), 300, "efi " + std::to_string(n) + tag);
        testing::check_forms_from_row_0(volume_index_forms(b, true), 300, "nvi" + tag);
        testing::check_forms_from_row_0(volume_index_forms(b, false), 300, "pvi" + tag);
        testing::check_forms_from_row_0(pvt_forms(b), 300, "pvt" + tag);
        testing::check_forms(tsi_forms(b, 25, 13), 300, "tsi 25 13" + tag);
        testing::check_forms(tsi_forms(b, 1, 1), 300, "tsi 1 1" + tag);
        testing::check_continuation(crsi_forms(b, 3, 2, 20), 300, "crsi 3 2 20" + tag);
        // A rank period of 1 compares each change with just the one before it, so the rank can
        // only be 0 or 100.
        testing::check_continuation(crsi_forms(b, 2, 3, 1), 300, "crsi 2 3 1" + tag);
        // The mass index resumes its running total with the batch window sum's order and restart rows,
        // so it is held to the bit.
        for (std::uint64_t n : {1u, 5u, 25u})
            testing::check_forms(mass_forms(b, n), 300, "mass_index " + std::to_string(n) + tag);
    }
}

TEST(MassIndexContinuation, StateKeepsTheLastRatiosOldestFirst) {
    const auto b = testing::random_ohlcv(80, 31);
    const auto st = group_a::mass_index_seed(first(b.high, 50), first(b.low, 50), 4);
    ASSERT_TRUE(st);
    // The state for a window of 4 has 8 entries: the length grows with n and is n + 4.
    ASSERT_EQ(st->size(), 8u);
    // Resuming two steps at a time keeps the window in order.
    auto s = *st;
    V got;
    // Each call sees only the rows up to k + 2 and returns two values, and its state feeds the
    // next call. The 15 calls cover rows 50 to 79.
    for (std::size_t k = 50; k < 80; k += 2) {
        const auto r = group_a::mass_index_resume(first(b.high, k + 2), first(b.low, k + 2), 4, k, s);
        ASSERT_TRUE(r);
        got.insert(got.end(), r->values.begin(), r->values.end());
        s = r->state;
    }
    EXPECT_TRUE(testing::near_equal(got, testing::tail(group_a::mass_index(b.high, b.low, 4), 50), 1e-14));
    // The values above have a tolerance, but the final state must equal, bit for bit, one seeded
    // from all 80 rows, so the number of resumes leaves no trace in it.
    EXPECT_TRUE(bit_equal(s, *group_a::mass_index_seed(b.high, b.low, 4)));
}

TEST(GroupAStates, WrongLengthsAndHugePeriodsAreRefused) {
    const auto b = testing::random_ohlcv(50, 41);
    // Sample states chosen by length. The force index and price volume trend carry 2 numbers, the
    // volume indexes 3, and the mass index 7 for n = 3, so each call below gets a length that does
    // not fit.
    const V two{1, 2}, three{1, 2, 3}, five{1, 2, 3, 4, 5};
    EXPECT_FALSE(group_a::efi_resume(b.close, b.volume, 3, 10, three));
    EXPECT_FALSE(group_a::pvt_peek(b.close, b.volume, 10, three));
    EXPECT_FALSE(group_a::nvi_pvi_resume(b.close, b.volume, 10, two, true));
    EXPECT_FALSE(group_a::tsi_resume(b.close, 3, 3, 10, V{1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(group_a::mass_index_resume(b.high, b.low, 3, 10, five));
    EXPECT_FALSE(group_a::mass_index_resume(b.high, b.low, ~std::uint64_t{0}, 10, five));
    EXPECT_FALSE(group_a::mass_index_peek(b.high, b.low, ~std::uint64_t{0} - 1, 10, five));
    EXPECT_FALSE(group_a::mass_index_seed(b.high, b.low, ~std::uint64_t{0}));
    // In 64 bits this period plus 3 wraps to 2, which would look like fewer rows than the 50
    // given, so a plain sum is not enough to refuse it.
    EXPECT_FALSE(group_a::tsi_seed(b.close, ~std::uint64_t{0}, 3));
    EXPECT_FALSE(group_a::efi_seed(b.close, b.volume, ~std::uint64_t{0}));
    // A shorter volume column bounds every form.
    const auto short_volume = first(b.volume, 20);
    EXPECT_EQ(testing::first_value_row(group_a::efi(b.close, short_volume, 3)), 3u);
    // Row 20 exists in the output although the volume ends at row 19; it is NaN.
    EXPECT_TRUE(std::isnan(group_a::efi(b.close, short_volume, 3)[20]));
    // The state has the right length here. The refusal comes from row 20, which has a close but no
    // volume.
    EXPECT_FALSE(group_a::efi_peek(b.close, short_volume, 3, 20, two));
    // Only rows 15 to 19 have both columns, hence five values although the close runs on to row
    // 49.
    EXPECT_EQ(group_a::efi_resume(b.close, short_volume, 3, 15, two)->values.size(), 5u);
}

}  // namespace
}  // namespace sarnel
