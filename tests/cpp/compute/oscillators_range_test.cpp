/*
 * Pins down the range-based oscillators with small hand-computed tables and with comparisons
 * between two ways of getting the same number. The tables fix what comes out before a window is
 * full, for period 0, for NaN and for a zero range. The comparisons hold a fast path against a
 * simpler one: running sums against direct sums, and a ten-row maximum against the general rolling
 * maximum. Most checks compare bits, so the sign of a zero counts as part of the result.
 */
#include "compute/indicators/oscillators_range.h"

#include <gtest/gtest.h>

#include <cmath>

#include "compute/kernels.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::NaN;
using V = std::vector<double>;

TEST(CentreOfGravity, EdgeCases) {
    const V ones(10, 1.0);
    const auto c = oscillators::cog(ones, 4);
    // The newest row has weight 1 and the oldest weight n, and the ratio is negated: -(1 + 2 + 3 +
    // 4) / 4 = -2.5.
    for (std::size_t i = 3; i < 10; ++i) EXPECT_EQ(c[i], -2.5);
    EXPECT_TRUE(std::isnan(c[2]));
    // In the last window, 2 * 1 + (-1) * 2 = 0 over a sum of 1, and the negation turns that into
    // -0.0, which the bit comparison tells apart from 0.0.
    EXPECT_TRUE(bit_equal(oscillators::cog(V{1, -1, 2}, 2), V{NaN, NaN, -0.0}));  // den 0 gives NaN
    EXPECT_TRUE(bit_equal(oscillators::cog(V{3, -2, 0}, 1), V{-1, -1, NaN}));
    EXPECT_TRUE(bit_equal(oscillators::cog(V{1, 2}, 0), V{NaN, NaN}));
    EXPECT_TRUE(bit_equal(oscillators::cog(V{1, 2}, 3), V{NaN, NaN}));
    // The NaN spoils just the windows that contain it. Row 3 sees 2 and 3 and gives -(3 * 1 + 2 *
    // 2) / 5.
    EXPECT_TRUE(bit_equal(oscillators::cog(V{1, NaN, 2, 3}, 2), V{NaN, NaN, NaN, -7.0 / 5.0}));
}

TEST(CentreOfGravity, RunningPathEqualsDirectPathOnExactData) {
    // Small integers keep every running sum exact, so the two paths must agree bit for bit,
    // including windows whose den passes through zero.
    auto x = testing::random_walk(500, 3);
    for (auto& v : x) v = std::round(v - 100.0);
    for (std::uint64_t n : {1u, 2u, 5u, 10u, 33u}) {
        EXPECT_TRUE(bit_equal(oscillators::detail::cog_running(x, n), oscillators::detail::cog_direct(x, n))) << n;
    }
}

TEST(CentreOfGravity, RunningPathStaysCloseOnRealData) {
    // Values of both signs drive the running den near zero; the guard re-sums those windows.
    auto x = testing::random_walk(2000, 4);
    for (auto& v : x) v = (v - 100.0) * 0.37;
    const auto run = oscillators::detail::cog_running(x, 12), direct = oscillators::detail::cog_direct(x, 12);
    for (std::size_t i = 11; i < x.size(); ++i) {
        // The tolerance is absolute below 1 and relative above it, because a sum near zero makes
        // the ratio, and with it the rounding error, large.
        EXPECT_NEAR(run[i], direct[i], 1e-6 * std::max(1.0, std::fabs(direct[i]))) << i;
    }
}

TEST(HighestValue, TenRowFastPathEqualsRollingMaximum) {
    for (std::uint32_t seed : {1u, 2u}) {
        auto x = testing::random_walk(400, seed);
        for (auto& v : x) v = std::round(v);  // ties
        const auto fast = oscillators::detail::hhv_ten(x);
        ASSERT_TRUE(fast);
        EXPECT_TRUE(bit_equal(*fast, kernels::rolling_max(x, 10)));
        EXPECT_TRUE(bit_equal(oscillators::hhv(x, 10), kernels::rolling_max(x, 10)));
    }
    // Zeros of both signs tie: the fast path must pick the same one as the rolling maximum.
    V zeros;
    for (int i = 0; i < 200; ++i) zeros.push_back(i % 3 == 0 ? -0.0 : (i % 7 == 0 ? -1.0 : 0.0));
    EXPECT_TRUE(bit_equal(*oscillators::detail::hhv_ten(zeros), kernels::rolling_max(zeros, 10)));
    const auto with_nan = testing::random_walk(100, 3, 10);
    // An empty result means the fast path declines the input. The hhv call below must still
    // answer, with the rolling maximum's values.
    EXPECT_FALSE(oscillators::detail::hhv_ten(with_nan));
    EXPECT_TRUE(bit_equal(oscillators::hhv(with_nan, 10), kernels::rolling_max(with_nan, 10)));
    // Nine rows cannot fill one window of ten, so the fast path declines this too.
    EXPECT_FALSE(oscillators::detail::hhv_ten(V(9, 1.0)));
    // Two rows per step with a one-row tail: odd lengths, and a lone NaN wherever it sits.
    for (std::size_t len : {10u, 11u, 101u}) {
        const auto odd = testing::random_walk(len, 4);
        EXPECT_TRUE(bit_equal(*oscillators::detail::hhv_ten(odd), kernels::rolling_max(odd, 10))) << len;
        // Rows 8 and 9 sit on either side of the end of the first full window's lead-in, and the
        // last two rows are where the pairwise loop hands over to its tail.
        for (std::size_t at : {std::size_t{0}, std::size_t{8}, std::size_t{9}, len - 2, len - 1}) {
            auto holed = odd;
            holed[at] = NaN;
            EXPECT_FALSE(oscillators::detail::hhv_ten(holed)) << len << " " << at;
        }
    }
    EXPECT_TRUE(bit_equal(oscillators::hhv(V{1, NaN, 3}, 1), V{1, NaN, 3}));
    EXPECT_TRUE(bit_equal(oscillators::hhv(V{1, 2}, 0), V{NaN, NaN}));
}

TEST(RankCorrelation, Table) {
    EXPECT_TRUE(bit_equal(oscillators::rci(V{1, 2, 3, 4}, 4), V{NaN, NaN, NaN, 100}));
    EXPECT_TRUE(bit_equal(oscillators::rci(V{4, 3, 2, 1}, 4), V{NaN, NaN, NaN, -100}));
    // Equal values all share one rank, so the rank variance is 0 and the correlation is undefined.
    EXPECT_TRUE(std::isnan(oscillators::rci(V{2, 2, 2}, 3)[2]));
    EXPECT_TRUE(std::isnan(oscillators::rci(V{1, NaN, 3}, 3)[2]));
    EXPECT_TRUE(bit_equal(oscillators::rci(V{1, 2}, 1), V{NaN, NaN}));
    // Ties share the average rank: values 1, 2, 2 have ranks 1, 2.5, 2.5 against times 1, 2, 3.
    const double c = 2.0, f = 2.0, sxy = (1 - c) * (1 - c) + 0 + (3 - c) * (2.5 - c);
    const double syy = 1.0 + 0.25 + 0.25;
    EXPECT_EQ(oscillators::rci(V{1, 2, 2}, 3)[2], (sxy / std::sqrt(f * syy)) * 100.0);
}

TEST(RawStochastic, ZeroWhereNoRangeIsDefined) {
    const V h = {5, 6, 7, 7}, l = {4, 5, 7, 7}, c = {4.5, 5.5, 7, 7};
    const auto r = oscillators::rsv(h, l, c, 2);
    // Row 0 has no full window and gives 0, row 1 gives 1.5 / 2 = 75, row 2 gives 100, and row 3
    // has highest equal to lowest and gives 0 again.
    EXPECT_TRUE(bit_equal(r, V{0, ((5.5 - 4) / (6 - 4)) * 100, ((7 - 5.0) / (7 - 5.0)) * 100, 0}));
    EXPECT_TRUE(bit_equal(oscillators::rsv(h, l, c, 0), V{0, 0, 0, 0}));
    EXPECT_TRUE(bit_equal(oscillators::rsv(V{NaN, NaN}, V{NaN, NaN}, V{1, 1}, 1), V{0, 0}));
    // Only a missing range becomes 0. A NaN close over a valid range stays NaN.
    EXPECT_TRUE(std::isnan(oscillators::rsv(V{2}, V{1}, V{NaN}, 1)[0]));
}

TEST(Pivots, Table) {
    // The peak 5 stands on row 2 but appears on row 4, once the two rows after it are known.
    EXPECT_TRUE(bit_equal(oscillators::pivot(V{1, 2, 5, 2, 1}, 2, 2, true), V{NaN, NaN, NaN, NaN, 5}));
    // A tie with a neighbour is no pivot. The parentheses build five NaN entries, where braces
    // would build the two-element list 5, NaN.
    EXPECT_TRUE(bit_equal(oscillators::pivot(V{1, 5, 5, 1, 0}, 1, 1, true), V(5, NaN)));
    EXPECT_TRUE(bit_equal(oscillators::pivot(V{5, 1, 5, 6}, 1, 1, false), V{NaN, NaN, 1, NaN}));
    // With no neighbours to compare, each row is its own pivot and NaN passes through.
    EXPECT_TRUE(bit_equal(oscillators::pivot(V{1, NaN, 3}, 0, 0, true), V{1, NaN, 3}));
    EXPECT_TRUE(bit_equal(oscillators::pivot(V{1, 2, 1}, 2, 1, true), V(3, NaN)));
    EXPECT_TRUE(bit_equal(oscillators::pivot(V{1, 2, 1}, ~0ull, ~0ull, true), V(3, NaN)));
    EXPECT_TRUE(bit_equal(oscillators::pivot(V{1, 2, NaN, 1}, 1, 1, true), V(4, NaN)));
}

TEST(Midlines, HalfOfHighestPlusLowest) {
    const V h = {3, 5, 4}, l = {1, 2, 0};
    // Row 1 is (5 + 1) / 2 = 3 and row 2 is (5 + 0) / 2 = 2.5. The highest and the lowest may come
    // from different rows.
    EXPECT_TRUE(bit_equal(oscillators::midprice(h, l, 2), V{NaN, 3, 2.5}));
    EXPECT_TRUE(bit_equal(oscillators::donchian_middle(h, l, 1), V{2, 3.5, 2}));
    EXPECT_TRUE(bit_equal(oscillators::midpoint(h, 2), V{NaN, 4, 4.5}));
    EXPECT_TRUE(bit_equal(oscillators::midpoint(h, 0), V(3, NaN)));
}

}  // namespace
}  // namespace sarnel
