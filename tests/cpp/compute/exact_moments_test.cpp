#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "compute/exact_moments.h"
#include "compute/window.h"

namespace sarnel {
namespace {

using exact_moments::OneSequence;
using exact_moments::TwoSequences;

// Central sums of values whose exponents lie hundreds of binades apart, with products of both signs:
// each the exact value rounded once (worked out in rational arithmetic), after its scale.
TEST(ExactMoments, CentralSumsOfWidelyScaledValuesAreTheExactOnesRounded) {
    {
        TwoSequences t(false);
        t.take(-4.617908111104081e-36, -0.6440626473331802);
        t.take(-6.178233029857556e-49, 1.2387898602147327);
        t.take(-1.2106548074049475e-142, -0.5925483824403062);
        double xy = 0, xx = 0, yy = 0;
        t.central(0, 0, xy, xx, yy);
        EXPECT_EQ(xy, 0x1.fa9bb9df9ce3ap-119);
    }
    {
        TwoSequences t(true);
        const double xs[] = {1e300, -1e300, 3.0, 5e-324}, ys[] = {-2.0, 0.5, 1e300, -7.0};
        for (int i = 0; i < 4; ++i) t.take(xs[i], ys[i]);
        double xy = 0, xx = 0, yy = 0;
        t.central(0, 0, xy, xx, yy);
        EXPECT_EQ(xy, -0x1.7e43c8800759cp+994);
        // Beyond the doubles unscaled; scaled by 2^-2000, a double.
        EXPECT_EQ(xx, std::numeric_limits<double>::infinity());
        t.central(1000, 0, xy, xx, yy);
        EXPECT_EQ(xx, 0x1.1d672e2852fe0p-6);
    }
    {
        OneSequence o(4);
        for (double v : {1e-200, 3e100, -7.5, 0x1p-1074, 1e15 + 1}) o.take(v);
        double m[3];
        o.central(100, m);
        EXPECT_EQ(m[0], 0x1.2cffcc241d884p+467);
        EXPECT_EQ(m[1], 0x1.35a26ca524ac8p+700);
        EXPECT_EQ(m[2], 0x1.cc14ae440f234p+933);
    }
    {
        // Values that are all equal: exact zeros; small integers: the moments themselves.
        OneSequence equal(4), small(4);
        for (int i = 0; i < 5; ++i) equal.take(0.1);
        for (double v : {1.0, 2.0, 3.0, 10.0}) small.take(v);
        double m[3];
        equal.central(0, m);
        EXPECT_EQ(m[0], 0.0);
        EXPECT_EQ(m[1], 0.0);
        EXPECT_EQ(m[2], 0.0);
        small.central(0, m);
        EXPECT_EQ(m[0], 50.0);
        EXPECT_EQ(m[1], 180.0);
        EXPECT_EQ(m[2], 1394.0);
    }
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

void copy_rows(const void* context, std::size_t from, std::size_t len, double* out) {
    std::memcpy(out, static_cast<const double*>(context) + from, len * sizeof(double));
}

// The whole-sequence statistics, whose sums are taken a block at a time on a grid, are the last row of
// the expanding form (its own running sums) over several blocks: a walk with gaps, values that leave
// half of the first values' mean (the reference point moves to 0), cents near 10^12, huge and tiny
// scales, whole numbers near 2^53 read in place, as 64-bit integers and as rows written in stretches.
TEST(WholeMoments, SumsOnTheGridGiveTheLastExpandingRow) {
    std::mt19937_64 rng(68);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::pair<std::string, std::vector<double>>> inputs;
    std::vector<double> walk, leaves, cents, huge, tiny, partner;
    double at = 1000.0;
    for (int i = 0; i < 3000; ++i) {
        at += normal(rng);
        walk.push_back(i % 37 == 5 ? nan : at);
        cents.push_back(1e12 + static_cast<double>(static_cast<int>(rng() % 121) - 60) * 0.01);
        huge.push_back(normal(rng) * 1e40);
        tiny.push_back(normal(rng) * 1e-40);
        partner.push_back(i % 29 == 3 ? nan : normal(rng) * 3.0 - 7.0);
    }
    for (int i = 0; i < 1600; ++i) leaves.push_back(i == 700 ? 20.0 : 100.0 + normal(rng));
    std::vector<std::int64_t> ints;
    std::vector<double> int_values;
    for (int i = 0; i < 2500; ++i) {
        ints.push_back((std::int64_t{1} << 53) - static_cast<std::int64_t>(rng() % 5000) + (i % 3 == 0 ? 1 : 0));
        int_values.push_back(static_cast<double>(ints.back()));
    }
    inputs = {{"walk", walk}, {"leaves half", leaves}, {"cents", cents}, {"huge", huge}, {"tiny", tiny}, {"ints", int_values}};
    using namespace window;
    for (const auto& [name, x] : inputs) {
        const std::span<const double> v(x);
        const std::span<const double> y(partner.data(), x.size());
        EXPECT_TRUE(same_bits(whole_var(v, 1), expanding_var(v, 1, 1).back())) << name;
        EXPECT_TRUE(same_bits(whole_std(v, 0), expanding_std(v, 1, 0).back())) << name;
        EXPECT_TRUE(same_bits(whole_sem(v, 1), expanding_sem(v, 1, 1).back())) << name;
        EXPECT_TRUE(same_bits(whole_skew(v), expanding_skew(v, 1).back())) << name;
        EXPECT_TRUE(same_bits(whole_kurt(v), expanding_kurt(v, 1).back())) << name;
        EXPECT_TRUE(same_bits(whole_cov(v, y, 1), expanding_cov(v, y, 1, 1).back())) << name;
        EXPECT_TRUE(same_bits(whole_corr(y, v), expanding_corr(y, v, 1).back())) << name;
        EXPECT_TRUE(same_bits(whole_corr(v, v), expanding_corr(v, v, 1).back())) << name;
        EXPECT_TRUE(same_bits(whole_cov(v, v, 1), expanding_cov(v, v, 1, 1).back())) << name;
    }
    // Integers read as such, or written a stretch at a time as whole numbers: the doubles' statistics.
    const std::span<const double> v(int_values);
    const WholeValues as_integers{.size = ints.size(), .integers = ints.data(), .whole_numbers = true};
    const WholeValues as_rows{.size = ints.size(), .rows = copy_rows, .context = int_values.data(), .whole_numbers = true};
    for (const WholeValues& w : {as_integers, as_rows}) {
        EXPECT_TRUE(same_bits(whole_var(w, 1), whole_var(v, 1)));
        EXPECT_TRUE(same_bits(whole_skew(w), whole_skew(v)));
        EXPECT_TRUE(same_bits(whole_kurt(w), whole_kurt(v)));
        EXPECT_TRUE(same_bits(whole_corr(w, w), whole_corr(v, v)));
    }
}

}  // namespace
}  // namespace sarnel
