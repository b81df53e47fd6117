/*
 * Checks the moving averages in two groups that share no state. The first takes an average from a
 * seed state over leading rows, through a resume that returns new values plus the next state, to a
 * one-row peek, and holds the results to the full computation. The second compares full averages
 * with hand-worked rows or with sums rebuilt window by window from the definition. Most
 * comparisons are bit for bit, so the arithmetic in the expected values matters; the wma and vwma
 * reference loops allow a tolerance instead.
 */
#include "compute/indicators/trend/ma.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "compute/kernels.h"
#include "continuation.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::NaN;

// The seed is the mean of the first three valid values, (1 + 2 + 3) / 3 = 2, on row 4. Row 5 moves
// by 2 / (3 + 1) of the distance to the price: 2 + 0.5 * (4 - 2) = 3. The state is just the latest
// average, so resuming at row 5 from 2 yields 3 as both value and new state.
TEST(EmaForms, WorkedExample) {
    const std::vector<double> x = {NaN, NaN, 1, 2, 3, 4};
    EXPECT_TRUE(bit_equal(ma::ema(x, 3), std::vector<double>{NaN, NaN, NaN, NaN, 2, 3}));
    EXPECT_TRUE(bit_equal(*ma::ema_seed(x, 3), std::vector<double>{3}));
    const std::vector<double> st = {2};
    const auto r = ma::ema_resume(x, 3, 5, st);
    ASSERT_TRUE(r);
    EXPECT_TRUE(bit_equal(r->values, std::vector<double>{3}));
    EXPECT_TRUE(bit_equal(r->state, std::vector<double>{3}));
}

TEST(EmaForms, AbsentSeedAndRefusedResume) {
    const std::vector<double> x = {1, NaN, 2};
    EXPECT_FALSE(ma::ema_seed(x, 0));
    EXPECT_FALSE(ma::smma_seed(x, 0));
    // Period 3 needs three values in a row, and the NaN in the middle leaves no such run, so there
    // is no seed.
    EXPECT_FALSE(ma::ema_seed(x, 3));
    EXPECT_FALSE(ma::ema_seed(std::vector<double>{}, 1));
    const std::vector<double> st = {1.0};
    // Row 4 lies past the end of three rows and is refused. Resuming at row 3, exactly the length,
    // is allowed: nothing is left to compute, so the state comes back unchanged.
    EXPECT_FALSE(ma::ema_resume(x, 2, 4, st));
    EXPECT_FALSE(ma::ema_resume(x, 2, 1, std::vector<double>{}));
    const auto same = ma::smma_resume(x, 2, 3, st);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->values.empty());
    EXPECT_TRUE(bit_equal(same->state, st));
    // The one-row step accepts row 0.
    EXPECT_TRUE(testing::same_bits(*ma::ema_peek(x, 2, 0, st), std::fma(2.0 / 3.0, 1.0 - 1.0, 1.0)));
}

TEST(EmaForms, SeedResumePeekEqualBatch) {
    for (const auto& x : testing::property_inputs()) {
        for (std::uint64_t n : {1u, 2u, 14u, 30u}) {
            // Only the seed form gets a cut series, so it cannot read beyond row k; resume and
            // peek get the whole series with k and the state.
            testing::Forms ema{
                [&] { return ma::ema(x, n); },
                [&](std::size_t k) { return ma::ema_seed(std::span(x).first(k), n); },
                [&](std::size_t k, std::span<const double> s) { return ma::ema_resume(x, n, k, s); },
                [&](std::size_t k, std::span<const double> s) { return ma::ema_peek(x, n, k, s); }};
            testing::check_continuation(ema, x.size(), "ema " + std::to_string(n));
            testing::Forms smma{
                [&] { return ma::smma(x, n); },
                [&](std::size_t k) { return ma::smma_seed(std::span(x).first(k), n); },
                [&](std::size_t k, std::span<const double> s) { return ma::smma_resume(x, n, k, s); },
                [&](std::size_t k, std::span<const double> s) { return ma::smma_peek(x, n, k, s); }};
            EXPECT_GT(testing::check_continuation(smma, x.size(), "smma " + std::to_string(n)), 3u);
        }
    }
}

struct MaCase {
    const char* name;
    std::vector<double> got;
    std::vector<double> want;
};

TEST(FullAverages, EdgeCases) {
    const std::vector<double> up = {1, 2, 3, 4};
    // Wants are written as divisions because the comparison is on bits, which a rounded decimal
    // would miss. The wma weights rise towards the newest row: (1*1 + 2*2 + 3*3) / 6 = 14/6.
    const MaCase cases[] = {
        {"wma n=3", ma::wma(up, 3), {NaN, NaN, 14.0 / 6.0, 20.0 / 6.0}},
        {"wma leading nan", ma::wma(std::vector<double>{NaN, 1, 2, 3, 4}, 3), {NaN, NaN, NaN, 14.0 / 6.0, 20.0 / 6.0}},
        {"wma nan poisons the rest", ma::wma(std::vector<double>{1, 2, 3, NaN, 5}, 2), {NaN, 5.0 / 3, 8.0 / 3, NaN, NaN}},
        {"wma too short after leading nan", ma::wma(std::vector<double>{NaN, NaN, 1}, 2), {NaN, NaN, NaN}},
        {"wma n=0", ma::wma(up, 0), {NaN, NaN, NaN, NaN}},
        {"swma short", ma::swma(std::vector<double>{6, 6, 6}), {NaN, NaN, NaN}},
        {"swma flat", ma::swma(std::vector<double>{6, 6, 6, 6}), {NaN, NaN, NaN, 6}},
        {"alma n=1 is the input", ma::alma(up, 1, 0.85, 6.0), up},
        {"vwma zero volume", ma::vwma(up, std::vector<double>{0, 0, 0, 1}, 2), {NaN, NaN, NaN, 4}},
        {"vwma n > len", ma::vwma(up, up, 5), {NaN, NaN, NaN, NaN}},
        {"hma n=1 copies", ma::hma(up, 1), up},
        {"bbi of equal periods is the sma", ma::bbi(up, 2, 2, 2, 2), {NaN, 1.5, 2.5, 3.5}},
    };
    for (const auto& c : cases) EXPECT_TRUE(bit_equal(c.got, c.want)) << c.name;
}

// The first value row adds the lags of two weighted averages, one over n rows and one over the
// square root of n: for n = 4, (4 - 1) + (2 - 1) = 4.
TEST(FullAverages, HmaFirstValueRow) {
    const auto x = testing::random_walk(30, 7);
    const auto h = ma::hma(x, 4);
    EXPECT_TRUE(std::isnan(h[3]));
    EXPECT_FALSE(std::isnan(h[4]));
    const auto h9 = ma::hma(x, 9);  // (9 - 1) + (3 - 1)
    EXPECT_TRUE(std::isnan(h9[9]));
    EXPECT_FALSE(std::isnan(h9[10]));
}

TEST(FullAverages, WmaMatchesDirectWeightedSums) {
    const auto x = testing::random_walk(200, 8);
    for (std::uint64_t n : {1u, 2u, 9u, 50u}) {
        std::vector<double> want(x.size(), NaN);
        const double d = static_cast<double>(n * (n + 1) / 2);
        for (std::size_t r = n - 1; r < x.size(); ++r) {
            double s = 0;
            // The oldest row weighs 1 and the newest n, so the divisor for n = 9 is 45. Adding 1
            // before subtracting n keeps the unsigned index from wrapping at r = n - 1.
            for (std::size_t k = 0; k < n; ++k) s += x[r + 1 - n + k] * static_cast<double>(k + 1);
            want[r] = s / d;
        }
        EXPECT_TRUE(testing::near_equal(ma::wma(x, n), want, 1e-9)) << n;
    }
}

// alma takes its rows sixteen, then four at a time side by side, and the rest alone; every row must have
// the bits of its window's weighted sum taken alone, in order from 0.0 with the weights of the
// definition: over walks with NaN holes and infinities, at lengths that end inside a group of sixteen and
// of four, and across the result's chunks.
TEST(FullAverages, AlmaRowsSideBySideHaveTheBitsOfEachWindowAlone) {
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t len : {3u, 9u, 21u, 37u, 2093u, 5000u}) {
        auto x = testing::random_walk(len, 11, len > 40 ? 97 : 0);
        // The two infinities are 20 rows apart, so only the 30-row windows can hold both, where
        // their sum turns NaN; shorter windows meet one at a time.
        if (len > 40) {
            x[len / 2] = inf;
            x[len / 2 + 20] = -inf;
        }
        for (std::size_t n : {1u, 2u, 9u, 30u}) {
            if (n > len) continue;
            for (const auto& [offset, sigma] : {std::pair{0.85, 6.0}, std::pair{0.5, 3.0}}) {
                // For n = 9, offset 0.85 and sigma 6, the centre m is 6.8, s is 1.5 and d is 1.5 *
                // 3 = 4.5, so position 7 weighs most.
                const double m = offset * static_cast<double>(n - 1);
                const double s = static_cast<double>(n) / sigma;
                const double d = s * (s + s);
                std::vector<double> weight(n);
                double total = 0.0;
                for (std::size_t i = 0; i < n; ++i) {
                    const double k = static_cast<double>(i) - m;
                    weight[i] = std::exp((k * -k) / d);
                    total += weight[i];
                }
                // Weights are normalised before the sums; dividing each finished sum by the total
                // instead could round differently and break the bit comparison.
                for (auto& v : weight) v /= total;
                std::vector<double> want(len, NaN);
                for (std::size_t r = n - 1; r < len; ++r) {
                    double acc = 0.0;
                    for (std::size_t i = 0; i < n; ++i) acc += weight[i] * x[r + 1 - n + i];
                    want[r] = acc;
                }
                EXPECT_TRUE(bit_equal(ma::alma(x, n, offset, sigma), want)) << "len " << len << " n " << n;
            }
        }
    }
}

TEST(FullAverages, HugePeriodsGiveAllNaN) {
    const auto x = testing::random_walk(20, 9);
    // The largest 64-bit value: n + 1 wraps to 0, so a length check built on that sum would let it
    // through. One such period among bbi's four is enough to make every row NaN.
    const std::uint64_t huge = ~std::uint64_t{0};
    const std::vector<double> nans(20, NaN);
    EXPECT_TRUE(bit_equal(ma::wma(x, huge), nans));
    EXPECT_TRUE(bit_equal(ma::hma(x, huge), nans));
    EXPECT_TRUE(bit_equal(ma::alma(x, huge, 0.85, 6), nans));
    EXPECT_TRUE(bit_equal(ma::vwma(x, x, huge), nans));
    EXPECT_TRUE(bit_equal(ma::bbi(x, 1, 2, 3, huge), nans));
    EXPECT_FALSE(ma::ema_seed(x, huge));
}

// A window whose volumes are all zero has no volume-weighted average (NaN), and every other window's is
// its own rows' N / V: flat bars priced 60 and 100 in turn, bars priced along a line, volumes of +0.0
// and -0.0 for a hundred bars. Sums carried from row to row kept the rounding of the rows that left
// (0.0, or -64.0, where the window's volume was zero).
TEST(FullAverages, VwmaOfAWindowWithoutVolumeIsNaN) {
    const std::size_t len = 400;
    std::vector<double> alternating(len), line(len), volume = testing::random_walk(len, 5);
    for (std::size_t i = 0; i < len; ++i) {
        alternating[i] = i % 2 == 0 ? 60.0 : 100.0;
        line[i] = 60.0 + 40.0 * static_cast<double>(i) / static_cast<double>(len);
        // At least 1.0 everywhere, so the only zero volumes are those set on rows 150 to 249.
        volume[i] = 1.0 + std::fabs(volume[i]) * 1e4;
    }
    for (std::size_t i = 150; i < 250; ++i) volume[i] = i % 3 == 0 ? -0.0 : 0.0;
    for (const auto* price : {&alternating, &line}) {
        for (std::uint64_t n : {3u, 20u, 40u}) {
            const auto got = ma::vwma(*price, volume, n);
            for (std::size_t t = n - 1; t < len; ++t) {
                // Both sums restart for each window, so no rounding from departed rows reaches the
                // reference.
                double num = 0.0, den = 0.0;
                for (std::size_t k = t + 1 - n; k <= t; ++k) {
                    num += volume[k] * (*price)[k];
                    den += volume[k];
                }
                // True only when the whole window lies in the zero stretch: for n = 20, rows 169
                // to 249. Row 168 still reaches back to row 149, so it must have a real average.
                if (t >= 150 + n - 1 && t < 250) {
                    EXPECT_TRUE(std::isnan(got[t])) << n << " " << t << ": " << got[t];
                } else {
                    EXPECT_NEAR(got[t], num / den, 1e-12 * std::fabs(num / den)) << n << " " << t;
                }
            }
        }
    }
}

}  // namespace
}  // namespace sarnel
