/*
 * Holds the KDJ lines and the Bollinger and acceleration bands to the same values worked out
 * another way, mostly down to the bits, so that a faster path cannot drift unnoticed. The KDJ part
 * rebuilds K, D and J row by row from the RSV, then checks that a run cut at some row and resumed
 * from its saved state joins the full run. The bands part forms the expected lines from the
 * rolling mean and deviation kernels. Inputs come from seeded generators, with zeros, NaNs and
 * infinities written into some of them.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "compute/indicators/bands.h"
#include "compute/indicators/kdj.h"
#include "compute/indicators/oscillators_range.h"
#include "compute/kernels.h"
#include "continuation.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::NaN;
using V = std::vector<double>;

TEST(Kdj, FirstRowFlatMarketAndUnitSmoothing) {
    const auto b = testing::random_bars(50, 2);
    const double init = 50.0;
    const auto k = kdj::kdj_k(b.high, b.low, b.close, 9, 3, init);
    // The nine-row window is not full at row 0, so its RSV counts as 0 and K is 2/3 of 50, about
    // 33.33. The sum keeps its zero term and the weights stay as quotients because EXPECT_EQ
    // tolerates no rounding difference.
    EXPECT_EQ(k[0], (1.0 - 1.0 / 3.0) * init + (1.0 / 3.0) * 0.0);
    // m1 = 1: K is the RSV; m2 = 1: D is K.
    EXPECT_TRUE(bit_equal(kdj::kdj_k(b.high, b.low, b.close, 9, 1, init), kdj::rsv(b.high, b.low, b.close, 9)));
    EXPECT_TRUE(bit_equal(kdj::kdj_d(b.high, b.low, b.close, 9, 3, 1, init), k));
    const auto d = kdj::kdj_d(b.high, b.low, b.close, 9, 3, 3, init);
    const auto j = kdj::kdj_j(b.high, b.low, b.close, 9, 3, 3, init);
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(j[i], 3.0 * k[i] - 2.0 * d[i]);
    // Flat market: RSV 0, the lines decay from the initial value.
    const V flat(20, 4.0);
    // With RSV 0 each step keeps 2/3 of the line: 50 gives 33.3, then 22.2, then 14.8, so every
    // row lies strictly below the one before.
    const auto fk = kdj::kdj_k(flat, flat, flat, 5, 3, init);
    for (std::size_t i = 1; i < 20; ++i) EXPECT_LT(fk[i], fk[i - 1]);
    // n = 0: every RSV is 0.
    const V flat50(50, 4.0);
    EXPECT_TRUE(bit_equal(kdj::kdj_k(b.high, b.low, b.close, 0, 3, init), kdj::kdj_k(flat50, flat50, flat50, 5, 3, init)));
    EXPECT_TRUE(bit_equal(kdj::rsv(b.high, b.low, b.close, 7), oscillators::rsv(b.high, b.low, b.close, 7)));
}

// The first read forms each row's RSV and lines from the window extremes as they come; it must give
// the lines of the RSV array (the general path) row for row, and their state after any row: over
// windows of the short and block methods, signed zeros tied in windows, zero ranges and a close
// holding NaN payloads and infinities (highs and lows free of NaN, so the one pass runs).
TEST(Kdj, OnePassMatchesTheLinesOfTheRsv) {
    for (std::size_t len : {1u, 2u, 8u, 9u, 37u, 300u, 1025u, 3000u}) {
        auto b = testing::random_bars(len, 11 + static_cast<std::uint32_t>(len));
        // Highs repeat their zero sign with period 3 and lows with period 2, so windows mix +0 and
        // -0 in changing order while the range stays 0. The bound on len keeps short inputs inside
        // the arrays.
        for (std::size_t i = len / 3; i < std::min(len, len / 3 + 40); ++i) {
            b.high[i] = i % 3 == 0 ? -0.0 : 0.0;
            b.low[i] = i % 2 == 0 ? -0.0 : 0.0;
            b.close[i] = 0.0;
        }
        // The second write lands at len / 2 + 7, which for a length of 9 would be index 11, past
        // the end.
        if (len > 20) {
            b.close[len / 2] = std::bit_cast<double>(0xFFF8'0000'0000'0C10u);
            b.close[len / 2 + 7] = std::numeric_limits<double>::infinity();
        }
        for (std::uint64_t n : {1u, 2u, 5u, 7u, 8u, 9u, 30u}) {
            for (auto [m1, m2] : {std::pair<std::uint64_t, std::uint64_t>{3, 3}, {1, 4}, {5, 1}}) {
                const double init = 50.0;
                const V rsv = kdj::rsv(b.high, b.low, b.close, n);
                const double w1 = 1.0 / static_cast<double>(m1), w2 = 1.0 / static_cast<double>(m2);
                // When both terms are NaN, the language does not fix whose payload a + c keeps.
                // Returning a pins it to the NaN the line already carries; if only c is NaN, or
                // two opposite infinities meet, the computed r stands.
                const auto sum = [](double a, double c) {
                    const double r = a + c;
                    return r != r && a != a ? a : r;
                };
                V k(len), d(len), j(len);
                double kv = init, dv = init;
                for (std::size_t i = 0; i < len; ++i) {
                    // K moves first because D smooths the K of the same row. With m1 = m2 = 3,
                    // both lines at 50 and an RSV of 80, K becomes 60, D about 53.33 and J about
                    // 73.33.
                    kv = sum((1.0 - w1) * kv, w1 * rsv[i]);
                    dv = sum((1.0 - w2) * dv, w2 * kv);
                    k[i] = kv;
                    d[i] = dv;
                    j[i] = (3.0 * kv) - (2.0 * dv);
                }
                for (std::uint64_t sel : {0u, 1u, 2u}) {
                    const V& want = sel == 0 ? k : sel == 1 ? d : j;
                    // These ask for the state after no row, the first, half, all, and five rows
                    // more than exist; the last must give the state of the final row.
                    for (std::size_t settled : {std::size_t{0}, std::size_t{1}, len / 2, len, len + 5}) {
                        const FirstPass one = kdj::kdj_first(b.high, b.low, b.close, n, m1, m2, init, sel, settled);
                        EXPECT_TRUE(bit_equal(one.rows(), want)) << len << " " << n << " " << sel;
                        const std::size_t s = std::min(settled, len);
                        ASSERT_EQ(one.state.has_value(), s > 0);
                        if (s == 0) continue;
                        // K needs just its own last value to go on, while D and J both need K and
                        // D, in that order.
                        const V st = sel == 0 ? V{k[s - 1]} : V{k[s - 1], d[s - 1]};
                        EXPECT_TRUE(bit_equal(*one.state, st)) << len << " " << n << " " << sel << " " << s;
                    }
                }
            }
        }
    }
}

TEST(Kdj, NaNCloseInDefinedRangePoisonsTheLines) {
    auto b = testing::random_bars(30, 4);
    b.close[12] = NaN;
    const auto k = kdj::kdj_k(b.high, b.low, b.close, 5, 3, 50.0);
    EXPECT_FALSE(std::isnan(k[11]));
    // Row 12 has a full window, so its NaN RSV is not replaced by 0 as in the warm-up rows. K
    // feeds on its previous value, so no later row recovers.
    for (std::size_t i = 12; i < 30; ++i) EXPECT_TRUE(std::isnan(k[i]));
}

// After the three series the arguments are n, m1, m2, the line (0 for K, 1 for D, 2 for J), the
// start row and the state.
TEST(Kdj, ResumeRefusals) {
    const auto b = testing::random_bars(30, 4);
    const V one = {50.0}, two = {50.0, 50.0};
    EXPECT_FALSE(kdj::kdj_resume(b.high, b.low, b.close, 0, 3, 3, 0, 10, one));
    EXPECT_FALSE(kdj::kdj_resume(b.high, b.low, b.close, 9, 3, 3, 0, 0, one));
    EXPECT_FALSE(kdj::kdj_resume(b.high, b.low, b.close, 9, 3, 3, 0, 31, one));
    EXPECT_FALSE(kdj::kdj_resume(b.high, b.low, b.close, 9, 3, 3, 0, 7, one));  // start < n - 1
    // Row 8 is the first whose nine-row window is full, so it is the earliest start accepted for n
    // = 9.
    EXPECT_TRUE(kdj::kdj_resume(b.high, b.low, b.close, 9, 3, 3, 0, 8, one));
    EXPECT_FALSE(kdj::kdj_resume(b.high, b.low, b.close, 9, 3, 3, 1, 10, one));  // D needs two values
    EXPECT_FALSE(kdj::kdj_resume(b.high, b.low, b.close, 9, 3, 3, 3, 10, two));
    EXPECT_FALSE(kdj::kdj_resume(b.high, b.low, b.close, 9, 3, 3, 0, 10, V{}));
    EXPECT_FALSE(kdj::kdj_seed(V{}, V{}, V{}, 9, 3, 3, 50.0, true));
}

TEST(Kdj, SeedResumeEqualBatch) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const auto b = testing::random_bars(300, seed, seed == 3 ? 40 : 0);
        auto pre = [](const V& v, std::size_t k) { return std::span<const double>(v).first(k); };
        for (std::uint64_t n : {1u, 9u, 30u}) {
            for (std::uint64_t sel : {0u, 1u, 2u}) {
                const std::uint64_t m2 = sel == 0 ? 3 : 4;
                testing::Forms f{
                    [&] {
                        return sel == 0   ? kdj::kdj_k(b.high, b.low, b.close, n, 3, 50.0)
                               : sel == 1 ? kdj::kdj_d(b.high, b.low, b.close, n, 3, m2, 50.0)
                                          : kdj::kdj_j(b.high, b.low, b.close, n, 3, m2, 50.0);
                    },
                    [&](std::size_t k) -> std::optional<IndicatorState> {
                        // The sum k + 1 avoids n - 1. For n = 1 the second test alone would let k
                        // = 0 through, hence the first.
                        if (k == 0 || k + 1 < n) return std::nullopt;  // resume needs start >= n - 1 and >= 1
                        return kdj::kdj_seed(pre(b.high, k), pre(b.low, k), pre(b.close, k), n, 3, m2, 50.0, sel != 0);
                    },
                    [&](std::size_t k, std::span<const double> s) {
                        // Resume gets the whole series, not just the rows from k on, because the
                        // window of row k reaches back to row k + 1 - n.
                        return kdj::kdj_resume(b.high, b.low, b.close, n, 3, m2, sel, k, s);
                    },
                    nullptr};
                EXPECT_GT(testing::check_continuation(f, 300, "kdj"), 5u);
            }
        }
    }
}

TEST(Bands, BollingerFromMeanAndScaledDeviation) {
    const auto x = testing::random_walk(200, 5);
    const auto ms = kernels::rolling_mean_std(x, 20);
    const auto up = bands::boll_upper(x, 20, 2.0), lo = bands::boll_lower(x, 20, 2.0);
    for (std::size_t i = 0; i < 200; ++i) {
        // The first 19 rows are NaN, which never compares equal to itself, so the check is on bits
        // and not with EXPECT_EQ.
        EXPECT_TRUE(testing::same_bits(up[i], ms.mean[i] + ms.std[i] * 2.0));
        EXPECT_TRUE(testing::same_bits(lo[i], ms.mean[i] - ms.std[i] * 2.0));
    }
    EXPECT_TRUE(bit_equal(bands::boll_upper(x, 20, 0.0), ms.mean));
    EXPECT_TRUE(bit_equal(bands::boll_upper(x, 20, -2.0), lo));
    EXPECT_TRUE(bit_equal(bands::middle_band(x, 20), kernels::rolling_mean(x, 20)));
    EXPECT_TRUE(bands::boll_upper(V{}, 3, 2.0).empty());
    EXPECT_TRUE(bit_equal(bands::boll_lower(V{1, 2}, 3, 2.0), V{NaN, NaN}));
    EXPECT_TRUE(bit_equal(bands::middle_band(V{1, 2}, 0), V{NaN, NaN}));
}

// The bands are formed in one pass without the two arrays; they must equal the arrays' composition on
// every path: odd and even lengths, NaN holes (general path), infinities, leading NaNs and a NaN k.
TEST(Bands, OnePassBollingerEqualsMeanAndScaledDeviationArrays) {
    std::vector<V> inputs = {testing::random_walk(201, 6), testing::random_walk(200, 7, 9)};
    auto inf = testing::random_walk(120, 8);
    inf[30] = testing::Inf;
    inf[119] = -testing::Inf;
    inputs.push_back(inf);
    auto lead = testing::random_walk(90, 9);
    std::fill(lead.begin(), lead.begin() + 5, NaN);
    inputs.push_back(lead);
    for (const auto& x : inputs) {
        for (std::uint64_t n : {0u, 1u, 2u, 20u, 89u, 90u}) {
            const auto ms = kernels::rolling_mean_std(x, n);
            // An infinite k times a deviation of 0 is NaN, so such rows lose their band even where
            // the mean is finite.
            for (double k : {2.0, -1.5, 0.0, testing::Inf, NaN}) {
                V up(x.size()), lo(x.size());
                for (std::size_t i = 0; i < x.size(); ++i) {
                    up[i] = ms.mean[i] + ms.std[i] * k;
                    lo[i] = ms.mean[i] - ms.std[i] * k;
                }
                EXPECT_TRUE(bit_equal(bands::boll_upper(x, n, k), up)) << n << " " << k;
                EXPECT_TRUE(bit_equal(bands::boll_lower(x, n, k), lo)) << n << " " << k;
            }
        }
    }
}

// The three lines from one pass equal the three kernels bit for bit, and the mean and deviation
// arrays equal the NaN-aware path, on inputs long enough for several restart segments side by side:
// short and long windows, powers of two, holes, infinities, squares past the float range, a NaN k.
TEST(Bands, OnePassThreeLinesEqualTheThreeKernels) {
    std::vector<V> inputs = {testing::random_walk(3001, 11), testing::random_walk(2500, 12, 40)};
    auto inf = testing::random_walk(2000, 13);
    inf[700] = testing::Inf;
    inf[1500] = -testing::Inf;
    inputs.push_back(inf);
    auto big = testing::random_walk(2000, 14);
    // A value of 100 becomes 1e155, and its square, 1e310, exceeds the largest double of about
    // 1.8e308.
    for (double& v : big) v *= 1e153;  // squares overflow, sums do not
    inputs.push_back(big);
    auto lead = testing::random_walk(1000, 15);
    lead[0] = NaN;
    inputs.push_back(lead);
    for (const auto& x : inputs) {
        for (std::uint64_t n : {1u, 2u, 5u, 8u, 20u, 33u, 64u, 300u}) {
            for (double k : {2.0, -1.5, 0.0, testing::Inf, NaN}) {
                const auto b = bands::bbands(x, n, k);
                EXPECT_TRUE(bit_equal(b.upper, bands::boll_upper(x, n, k))) << n << " " << k;
                EXPECT_TRUE(bit_equal(b.middle, bands::middle_band(x, n))) << n << " " << k;
                EXPECT_TRUE(bit_equal(b.lower, bands::boll_lower(x, n, k))) << n << " " << k;
            }
            // The address test works because x is a reference into inputs; a copy would never
            // match. The comparison does not depend on k, so it sits outside that loop.
            if (&x == &inputs[0]) {
                const auto fast = kernels::detail::rolling_mean_std_contiguous(x, n);
                ASSERT_TRUE(fast);
                const auto general = kernels::detail::rolling_mean_std_general(x, n);
                EXPECT_TRUE(bit_equal(fast->mean, general.mean)) << n;
                EXPECT_TRUE(bit_equal(fast->std, general.std)) << n;
            }
        }
    }
}

TEST(Bands, AccelerationBandPriceGuards) {
    const V h = {5, 1, 4e-15, NaN, 6}, l = {5, -1, 5e-15, 2, 4};
    const auto up = bands::accbands_price(h, l, bands::Side::Upper);
    const auto lo = bands::accbands_price(h, l, bands::Side::Lower);
    // Row 0 has no range, so its factor is 1. In row 1 high and low add up to 0, and in row 2 to
    // 9e-15, which counts as 0 too; both return the price unchanged instead of dividing. A NaN
    // high makes both bands NaN. In row 4 the term is 2 * 4 / 10 = 0.8, giving 6 * 1.8 = 10.8
    // above and 4 * 0.2 = 0.8 below.
    EXPECT_TRUE(bit_equal(up, V{5, 1, 4e-15, NaN, 6 * ((6.0 - 4.0) * 4.0 / 10.0 + 1.0)}));
    EXPECT_TRUE(bit_equal(lo, V{5, -1, 5e-15, NaN, 4 * ((6.0 - 4.0) * (-4.0) / 10.0 + 1.0)}));
    EXPECT_TRUE(bit_equal(bands::accbands_upper(h, l, 2), kernels::rolling_mean(up, 2)));
    EXPECT_TRUE(bit_equal(bands::accbands_lower(h, l, 2), kernels::rolling_mean(lo, 2)));
}

}  // namespace
}  // namespace sarnel
