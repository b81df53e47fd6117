#include "compute/indicators/stochastic.h"

#include <gtest/gtest.h>

#include <cmath>

#include "compute/indicators/oscillators.h"
#include "compute/indicators/trend/ma_type.h"
#include "compute/kernels.h"
#include "continuation.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::all_nan;
using testing::bit_equal;
using testing::NaN;
using V = std::vector<double>;

TEST(FastK, WindowEdgesAndRangeRules) {
    const V h = {10, 12, 11, 13}, l = {8, 9, 7, 10}, c = {9, 12, 7, 11};
    EXPECT_TRUE(all_nan(stochastic::fast_k(h, l, c, 0)));
    EXPECT_TRUE(all_nan(stochastic::fast_k(h, l, c, 5)));
    const auto k = stochastic::fast_k(h, l, c, 2);
    EXPECT_TRUE(bit_equal(k, V{NaN, 100.0, 0.0, ((11.0 - 7.0) * 100.0) / (13.0 - 7.0)}));
    const V flat(5, 3.0);
    for (double v : testing::tail(stochastic::fast_k(flat, flat, flat, 3), 2)) EXPECT_EQ(v, 0.0);
}

TEST(FastK, NaNBarIsIgnoredByTheExtremes) {
    const V h = {10, NaN, 11, 12}, l = {8, NaN, 9, 9}, c = {9, NaN, 10, 11};
    const auto k = stochastic::fast_k(h, l, c, 2);
    EXPECT_TRUE(std::isnan(k[1]));  // its own close is NaN
    EXPECT_EQ(k[2], ((10.0 - 9.0) * 100.0) / (11.0 - 9.0));
    EXPECT_TRUE(std::isnan(stochastic::fast_k(V{NaN, NaN}, V{NaN, NaN}, V{1, 1}, 2)[1]));
}

// A missing close has no place in its window's range: %K is NaN there, also when the range is empty
// because only one bar of the window has prices (which used to read as 0, a false oversold).
TEST(FastK, MissingCloseIsNaNBeforeTheRangeTest) {
    const V h = {10, NaN, NaN, 12, 13}, l = {8, NaN, NaN, 9, 9}, c = {9, 11, NaN, 10, 12};
    const std::pair<const char*, V> paths[] = {
        {"general", stochastic::detail::fast_k_general(h, l, c, 2)},
        {"dispatch", stochastic::fast_k(h, l, c, 2)},
    };
    for (const auto& [name, k] : paths) {
        EXPECT_EQ(k[1], ((11.0 - 8.0) * 100.0) / (10.0 - 8.0)) << name;  // its close is there
        EXPECT_TRUE(std::isnan(k[2])) << name;                             // one bar, no close
        EXPECT_EQ(k[3], ((10.0 - 9.0) * 100.0) / (12.0 - 9.0)) << name;
    }
    // The small-window path and the default %D paths leave a NaN input to the general composition.
    EXPECT_FALSE(stochastic::detail::fast_k_small(h, l, c, 2).has_value());
    EXPECT_FALSE(stochastic::stoch_d_default(h, l, c).has_value());
    // A flat window with a missing close: NaN, not 0.
    const V flat(6, 5.0);
    V closes(6, 5.0);
    closes[4] = NaN;
    const auto k = stochastic::fast_k(flat, flat, closes, 3);
    EXPECT_EQ(k[3], 0.0);
    EXPECT_TRUE(std::isnan(k[4]));
    EXPECT_EQ(k[5], 0.0);
}

// The stochastic RSI after a NaN close: every later RSI is NaN, so the window that still holds one
// RSI value has an empty range; its row has no RSI and its %K is NaN, in the batch and when resumed.
TEST(StochRsi, NoIsolatedZeroAfterAMissingClose) {
    auto x = testing::random_walk(80, 5);
    x[60] = NaN;
    const V k = stochastic::stochrsi_k(x, 14, 5);
    for (std::size_t i = 60; i < 80; ++i) EXPECT_TRUE(std::isnan(k[i])) << i;
    EXPECT_FALSE(std::isnan(k[59]));
    const auto seed = oscillators::stochrsi_seed(std::span<const double>(x).first(58), 14, 5, false, 3);
    ASSERT_TRUE(seed.has_value());
    const auto resumed = oscillators::stochrsi_resume(x, 14, 5, false, 3, 58, *seed);
    // The resume gives way on a NaN RSI; the refresh then recomputes, which gives the batch values.
    if (resumed) {
        EXPECT_TRUE(bit_equal(resumed->values, testing::tail(k, 58)));
    }
}

TEST(FastK, SmallWindowPathEqualsGeneralPath) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        auto b = testing::random_bars(600, seed);
        for (auto* v : {&b.high, &b.low, &b.close}) for (auto& e : *v) e = std::round(e * 2) / 2;  // ties
        for (std::uint64_t w = 1; w <= 16; ++w) {
            const auto small = stochastic::detail::fast_k_small(b.high, b.low, b.close, w);
            ASSERT_TRUE(small);
            EXPECT_TRUE(bit_equal(*small, stochastic::detail::fast_k_general(b.high, b.low, b.close, w))) << w;
        }
    }
    const auto nan_bars = testing::random_bars(100, 4, 10);
    EXPECT_FALSE(stochastic::detail::fast_k_small(nan_bars.high, nan_bars.low, nan_bars.close, 5));
    const auto big = testing::random_bars(5000, 4);
    EXPECT_FALSE(stochastic::detail::fast_k_small(big.high, big.low, big.close, 5));
    EXPECT_FALSE(stochastic::detail::fast_k_small(big.high, big.low, big.close, 17));
}

// The stretch path (short windows by doubling, longer ones by blocks side by side) over several
// stretches, with ties between +0 and -0, infinite extremes and missing closes.
TEST(FastK, StretchPathEqualsGeneralPath) {
    auto b = testing::random_bars(3000, 5);
    for (auto* v : {&b.high, &b.low, &b.close})
        for (std::size_t i = 0; i < v->size(); ++i) (*v)[i] = std::round((*v)[i] / 3) - 33 + (i % 11 == 0 ? -0.0 : 0.0);
    b.high[700] = INFINITY;
    b.low[1900] = -INFINITY;
    b.close[1200] = NaN;
    b.close[2500] = INFINITY;
    for (std::uint64_t w : {1u, 2u, 3u, 5u, 7u, 8u, 14u, 33u, 300u, 3000u}) {
        const auto blocks = stochastic::detail::fast_k_blocks(b.high, b.low, b.close, w);
        ASSERT_TRUE(blocks) << w;
        EXPECT_TRUE(bit_equal(*blocks, stochastic::detail::fast_k_general(b.high, b.low, b.close, w))) << w;
    }
    // A missing high or low, or lengths that differ, are the general path's.
    auto gap = b;
    gap.low[2999] = NaN;
    EXPECT_FALSE(stochastic::detail::fast_k_blocks(gap.high, gap.low, gap.close, 5));
    EXPECT_FALSE(stochastic::detail::fast_k_blocks(gap.high, gap.low, gap.close, 20));
    EXPECT_FALSE(stochastic::detail::fast_k_blocks(std::span(b.high).first(2999), b.low, b.close, 5));
    EXPECT_FALSE(stochastic::detail::fast_k_blocks(b.high, b.low, b.close, 3001));
}

// The general composition of the evaluator: %K, then simple averages.
V stoch_d_general(const testing::Bars& b) {
    const auto k = stochastic::fast_k(b.high, b.low, b.close, 5);
    return exec::ma_by_type(exec::ma_by_type(k, 3, 0), 3, 0);
}

TEST(DefaultStochastics, OnePassKernelsEqualTheComposition) {
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        for (std::size_t len : {5u, 6u, 9u, 300u, 5000u}) {
            const auto b = testing::random_bars(len, seed);
            const auto d = stochastic::stoch_d_default(b.high, b.low, b.close);
            ASSERT_TRUE(d);
            EXPECT_TRUE(bit_equal(*d, stoch_d_general(b)));
            const auto fd = stochastic::stochf_d_default(b.high, b.low, b.close);
            ASSERT_TRUE(fd);
            EXPECT_TRUE(bit_equal(*fd, exec::ma_by_type(stochastic::fast_k(b.high, b.low, b.close, 5), 3, 0)));
            const auto rd = stochastic::stochrsi_d_default(b.close);
            ASSERT_TRUE(rd);
            EXPECT_TRUE(bit_equal(*rd, exec::ma_by_type(stochastic::stochrsi_k(b.close, 14, 5), 3, 0)));
        }
    }
    const auto b = testing::random_bars(300, 5);
    const auto d = *stochastic::stoch_d_default(b.high, b.low, b.close);
    EXPECT_TRUE(std::isnan(d[7]));
    EXPECT_FALSE(std::isnan(d[8]));
    const auto fd = *stochastic::stochf_d_default(b.high, b.low, b.close);
    EXPECT_TRUE(std::isnan(fd[5]));
    EXPECT_FALSE(std::isnan(fd[6]));
}

// The default %D kernels go through the general kernels on long inputs; they take and decline what the
// row loop does and give its values: finite bars, bars with infinities (whose %K or sums are not
// finite: the row loop decides), NaN holes, a NaN only in the close.
TEST(DefaultStochastics, EqualTheRowLoopOnLongInputs) {
    std::vector<testing::Bars> inputs;
    for (std::uint32_t seed : {1u, 2u}) inputs.push_back(testing::random_bars(3000, seed));
    for (std::size_t at : {4u, 5u, 7u, 8u, 1000u, 2999u}) {
        auto b = testing::random_bars(3000, 3);
        b.high[at] = testing::Inf;
        inputs.push_back(b);
        b.low[at / 2 + 100] = -testing::Inf;
        inputs.push_back(b);
    }
    auto huge = testing::random_bars(3000, 4);
    for (double* col : {huge.high.data(), huge.low.data(), huge.close.data()})
        for (std::size_t i = 0; i < 3000; ++i) col[i] *= 1e306;  // %K stays finite, ranges may not
    inputs.push_back(huge);
    auto one_nan = testing::random_bars(3000, 5);
    one_nan.close[1500] = NaN;
    inputs.push_back(one_nan);
    inputs.push_back(testing::random_bars(3000, 6, 40));
    for (const auto& b : inputs) {
        for (int smoothings : {1, 2}) {
            const auto fast = smoothings == 2 ? stochastic::stoch_d_default(b.high, b.low, b.close)
                                              : stochastic::stochf_d_default(b.high, b.low, b.close);
            const auto rows = stochastic::detail::default_d_rows(b.high, b.low, b.close, smoothings);
            ASSERT_EQ(fast.has_value(), rows.has_value()) << smoothings;
            if (fast) {
                EXPECT_TRUE(bit_equal(*fast, *rows)) << smoothings;
            }
        }
    }
}

TEST(DefaultStochastics, DeclineInputTheyDoNotHandle) {
    const auto nan_bars = testing::random_bars(100, 4, 20);
    EXPECT_FALSE(stochastic::stoch_d_default(nan_bars.high, nan_bars.low, nan_bars.close));
    EXPECT_FALSE(stochastic::stochf_d_default(nan_bars.high, nan_bars.low, nan_bars.close));
    auto late = testing::random_walk(100, 4);
    late[50] = NaN;  // an RSI value after the first one is NaN
    EXPECT_FALSE(stochastic::stochrsi_d_default(late));
    const auto b = testing::random_bars(10, 1);
    EXPECT_FALSE(stochastic::stoch_d_default(std::span(b.high).first(4), std::span(b.low).first(4),
                                             std::span(b.close).first(4)));
    EXPECT_FALSE(stochastic::stoch_d_default(b.high, std::span(b.low).first(9), b.close));
    // Too few RSI rows: the all-NaN vector, which the composition gives as well.
    EXPECT_TRUE(bit_equal(*stochastic::stochrsi_d_default(std::span(b.close).first(10)), V(10, NaN)));
    EXPECT_TRUE(stochastic::stochrsi_d_default(V{})->empty());
}

TEST(StochRsi, FirstValueRowsAndFlatWindows) {
    const auto x = testing::random_walk(100, 6);
    const auto k = stochastic::stochrsi_k(x, 14, 5);
    EXPECT_TRUE(std::isnan(k[17]));
    EXPECT_FALSE(std::isnan(k[18]));
    const auto d = exec::ma_by_type(k, 3, 0);
    EXPECT_TRUE(std::isnan(d[19]));
    EXPECT_FALSE(std::isnan(d[20]));
    for (double v : testing::tail(stochastic::stochrsi_k(x, 14, 1), 14)) EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(all_nan(stochastic::stochrsi_k(x, 14, 0)));
    EXPECT_TRUE(all_nan(stochastic::stochrsi_k(std::span(x).first(18), 14, 5)));
}

TEST(StochRsi, DirectScanEqualsGeneralKOnRsiSlice) {
    for (std::uint32_t seed : {1u, 2u}) {
        const auto x = testing::random_walk(400, seed);
        const auto r = oscillators::rsi(x, 9);
        const std::span<const double> part = std::span<const double>(r).subspan(9);
        for (std::uint64_t fastk = 1; fastk <= 12; ++fastk) {
            const auto got = stochastic::stochrsi_k(x, 9, fastk);
            const auto want = stochastic::detail::fast_k_general(part, part, part, fastk);
            EXPECT_TRUE(bit_equal(testing::tail(got, 9), want)) << fastk;
        }
    }
}

TEST(StochRsi, SeedNeedsTheKeptRowsAndEmptyResumeKeepsTheState) {
    const auto x = testing::random_walk(60, 7);
    // k = 4 kept RSI values for %K with fastk 5.
    EXPECT_TRUE(oscillators::stochrsi_seed(std::span(x).first(18), 14, 5, false, 3));
    EXPECT_FALSE(oscillators::stochrsi_seed(std::span(x).first(17), 14, 5, false, 3));
    // With %D over 3 rows (restart period 4): 4 + (4 + 3 - 2) kept values, the averages and the phase.
    EXPECT_EQ(oscillators::stochrsi_seed(std::span(x).first(30), 14, 5, true, 3)->size(), 9u + 2u + 1u);
    EXPECT_FALSE(oscillators::stochrsi_seed(x, 0, 5, false, 3));
    const auto st = *oscillators::stochrsi_seed(x, 14, 5, false, 3);
    const auto same = oscillators::stochrsi_resume(x, 14, 5, false, 3, 60, st);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->values.empty());
    EXPECT_TRUE(bit_equal(same->state, st));
    EXPECT_FALSE(oscillators::stochrsi_resume(x, 14, 5, false, 3, 0, st));
    EXPECT_FALSE(oscillators::stochrsi_resume(x, 14, 5, false, 3, 61, st));
    EXPECT_FALSE(oscillators::stochrsi_resume(x, 14, 5, false, 3, 3, st));  // start below k
    EXPECT_FALSE(oscillators::stochrsi_resume(x, 14, 5, true, 3, 40, st));  // wrong layout for %D
}

TEST(StochRsi, SeedResumeEqualBatch) {
    for (std::uint32_t seed : {1u, 2u}) {
        const auto x = testing::random_walk(300, seed);
        for (auto [tp, fk] : {std::pair<std::uint64_t, std::uint64_t>{14, 5}, {5, 1}, {3, 12}}) {
            testing::Forms k{
                [&] { return stochastic::stochrsi_k(x, tp, fk); },
                [&](std::size_t s) { return oscillators::stochrsi_seed(std::span(x).first(s), tp, fk, false, 3); },
                [&](std::size_t s, std::span<const double> st) {
                    return oscillators::stochrsi_resume(x, tp, fk, false, 3, s, st);
                },
                nullptr};
            EXPECT_GT(testing::check_continuation(k, 300, "stochrsi k"), 3u);
            // %D keeps the rows back to its sum's last restart and that restart's phase: exact too.
            for (std::uint64_t fd : {1u, 3u, 7u}) {
                testing::Forms d{
                    [&] { return exec::ma_by_type(stochastic::stochrsi_k(x, tp, fk), fd, 0); },
                    [&](std::size_t s) { return oscillators::stochrsi_seed(std::span(x).first(s), tp, fk, true, fd); },
                    [&](std::size_t s, std::span<const double> st) {
                        return oscillators::stochrsi_resume(x, tp, fk, true, fd, s, st);
                    },
                    nullptr};
                EXPECT_GT(testing::check_continuation(d, 300, "stochrsi d " + std::to_string(fd)), 3u);
            }
        }
    }
    // A NaN reaching the RSI values it uses: the RSI is missing from there on, and the %K and %D
    // windows that reach it are the batch form's, from the kept values alone.
    auto y = testing::random_walk(100, 3);
    y[50] = NaN;
    const auto st = *oscillators::stochrsi_seed(std::span(y).first(40), 14, 5, false, 3);
    const auto k = oscillators::stochrsi_resume(y, 14, 5, false, 3, 40, st);
    ASSERT_TRUE(k);
    const auto k_batch = stochastic::stochrsi_k(y, 14, 5);
    EXPECT_TRUE(testing::raw_equal(k->values, std::span(k_batch).subspan(40)));
    for (std::uint64_t fd : {1u, 3u, 7u}) {
        const auto sd = *oscillators::stochrsi_seed(std::span(y).first(40), 14, 5, true, fd);
        const auto d = oscillators::stochrsi_resume(y, 14, 5, true, fd, 40, sd);
        ASSERT_TRUE(d);
        const auto d_batch = exec::ma_by_type(stochastic::stochrsi_k(y, 14, 5), fd, 0);
        EXPECT_TRUE(testing::raw_equal(d->values, std::span(d_batch).subspan(40))) << fd;
    }
}

}  // namespace
}  // namespace sarnel
