/*
 * Compares the rolling, expanding and exponentially weighted statistics of compute/window.h with
 * rows worked out independently. Parameterized suites run the single-series kernels over shared
 * edge conditions and a table of small inputs with exact outputs; later tests build longer inputs
 * and compare against brute-force loops, a queue of rows, each window taken alone, or the whole_*
 * functions on prefixes. Several tests demand equal bits rather than equal values, so that the
 * route a kernel takes to a row cannot show in its result. Random inputs come from fixed seeds,
 * and the order of the draws is part of what each test feeds in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <deque>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "compute/window.h"

namespace sarnel::window {
namespace {

using Vec = std::vector<double>;
using Span = std::span<const double>;

// The marker for a missing row in the inputs and for a row without a value in the expected
// outputs. Helpers that compare bits also depend on its exact pattern, not just on it being some
// NaN.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Equal values, NaN matching NaN, and the sign of zero compared.
void expect_same(const Vec& got, const Vec& want, const std::string& what) {
    // A fatal check, because the loop below indexes both vectors by the length of got. It returns
    // from this helper only; the calling test goes on with its next comparison.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // The expected row picks the branch: an expected NaN accepts a NaN of any sign or payload,
        // and an expected number fails on a NaN because no NaN compares equal to it.
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << what << " row " << i << " got " << got[i];
        } else {
            EXPECT_EQ(got[i], want[i]) << what << " row " << i;
            // 0.0 == -0.0 holds, so the value check alone would let a zero of the wrong sign
            // through. Table rows such as max_newest_zero_wins depend on this second check.
            EXPECT_EQ(std::signbit(got[i]), std::signbit(want[i])) << what << " row " << i;
        }
    }
}

// As expect_same, but for references that sum in another order than the kernel and so may differ
// in the last digits. The tolerance is absolute, so it suits values of ordinary size only, and the
// sign of zero is not looked at.
void expect_near(const Vec& got, const Vec& want, double tol, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << what << " row " << i;
        } else {
            EXPECT_NEAR(got[i], want[i], tol) << what << " row " << i;
        }
    }
}

// A kernel of one series with window and min_periods, for the tables below.
using Kernel = std::function<Vec(Span, std::uint64_t, std::uint64_t)>;

// One row of a kernel table. Where the table feeds a parameterized suite, the name becomes part of
// the test's name, so it has to be unique there and made of letters, digits and underscores.
struct NamedKernel {
    std::string name;
    Kernel run;
};

// Brings kernels with different parameter lists to one signature by fixing the extra arguments,
// such as ddof, the quantile or the rank method. Covariance and correlation get the same series on
// both sides. A kernel added here is picked up by each EveryWindowKernel test without further
// work.
std::vector<NamedKernel> every_single_series_kernel() {
    return {
        {"sum", rolling_sum},
        {"mean", rolling_mean},
        {"var", [](Span x, std::uint64_t w, std::uint64_t m) { return rolling_var(x, w, m, 1); }},
        {"std", [](Span x, std::uint64_t w, std::uint64_t m) { return rolling_std(x, w, m, 0); }},
        {"sem", [](Span x, std::uint64_t w, std::uint64_t m) { return rolling_sem(x, w, m, 1); }},
        {"cov", [](Span x, std::uint64_t w, std::uint64_t m) { return rolling_cov(x, x, w, m, 1); }},
        {"corr", [](Span x, std::uint64_t w, std::uint64_t m) { return rolling_corr(x, x, w, m); }},
        {"skew", [](Span x, std::uint64_t w, std::uint64_t m) { return rolling_skew(x, w, m); }},
        {"kurt", [](Span x, std::uint64_t w, std::uint64_t m) { return rolling_kurt(x, w, m); }},
        {"mad", rolling_mean_abs_dev},
        {"max", [](Span x, std::uint64_t w, std::uint64_t m) { return rolling_min_max(x, w, m, 0); }},
        {"min", [](Span x, std::uint64_t w, std::uint64_t m) { return rolling_min_max(x, w, m, 1); }},
        {"nunique", rolling_nunique},
        {"median", rolling_median},
        {"quantile", [](Span x, std::uint64_t w, std::uint64_t m) { return rolling_quantile(x, w, m, 0.3, "nearest"); }},
        {"rank", [](Span x, std::uint64_t w, std::uint64_t m) { return rolling_rank(x, w, m, "average", true, true); }},
        {"mode", rolling_mode},
    };
}

// Holds no state: it only ties the TEST_P bodies below to the table, so each body runs once for
// each named kernel.
class EveryWindowKernel : public ::testing::TestWithParam<NamedKernel> {};

TEST_P(EveryWindowKernel, EmptyInputGivesEmptyResult) {
    // The braces make an empty span. Both a bounded window and the expanding one must return no
    // rows, rather than one NaN row or a read of a first element that is not there.
    EXPECT_TRUE(GetParam().run({}, 3, 1).empty());
    EXPECT_TRUE(GetParam().run({}, kExpanding, 0).empty());
}

TEST_P(EveryWindowKernel, EmptyWindowGivesNoValues) {
    // Window 0 together with min_periods 0 is the case where a bare count >= min_periods would
    // pass with nothing in the window. The result still has one row for each input row, all NaN.
    const Vec out = GetParam().run(Vec{1, 2, 3}, 0, 0);
    ASSERT_EQ(out.size(), 3u);
    for (double v : out) EXPECT_TRUE(std::isnan(v)) << GetParam().name;
}

TEST_P(EveryWindowKernel, AllMissingWindowIsNaNEvenWithZeroMinPeriods) {
    const Vec x = {kNan, kNan, kNan, 1.0, kNan, kNan, kNan};
    const Vec out = GetParam().run(x, 2, 0);
    // The rows named here look at missing rows alone: row 2 covers rows 1 and 2, row 6 covers rows
    // 5 and 6. Rows 3 and 4 reach the single 1.0 and have a value that differs by kernel, so they
    // are not asserted.
    for (std::size_t i : {0u, 1u, 2u, 6u}) EXPECT_TRUE(std::isnan(out[i])) << GetParam().name << " row " << i;
}

TEST_P(EveryWindowKernel, ExpandingWindowEqualsAWindowAsLongAsTheInput) {
    std::mt19937_64 gen(5);
    std::normal_distribution<double> d(0.0, 1.0);
    Vec x(90);
    // Rounding to multiples of one half produces many ties, which mode, rank and the distinct
    // count need to be exercised at all. A raw normal draw would practically never repeat.
    for (double& v : x) v = std::round(d(gen) * 3.0) / 2.0;
    // One lone gap and one pair of neighbouring gaps, so the count of present values falls behind
    // the row number at two places.
    x[7] = x[30] = x[31] = kNan;
    for (std::uint64_t m : {0u, 1u, 5u}) {
        // With 90 rows, a window of 90 never drops a value, so it must agree with the expanding
        // form in each row, including the early ones that min_periods 5 leaves empty.
        expect_same(GetParam().run(x, kExpanding, m), GetParam().run(x, x.size(), m), GetParam().name);
        // The width just below kExpanding is an ordinary length far beyond the input. Computing
        // where such a window starts must not wrap around; it has to act like a window of 91 rows
        // over 90.
        expect_same(GetParam().run(x, kExpanding - 1, m), GetParam().run(x, x.size() + 1, m), GetParam().name);
    }
}

// The generator takes the test's suffix from the table, so a failure shows the kernel's name
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Kernels, EveryWindowKernel, ::testing::ValuesIn(every_single_series_kernel()),
                         [](const auto& info) { return info.param.name; });

// Edge cases with exact expected rows.
struct EdgeCase {
    // Serves as the suffix of the test name as well as the text in failure messages, so two cases
    // may not share it.
    std::string name;
    // Deferred, so the kernel runs inside its own test and a failure there is counted against that
    // case.
    std::function<Vec()> run;
    // Compared by expect_same: exact values, NaN for NaN, and the sign of zero. Write -0.0 where
    // the result has to be a negative zero.
    Vec expected;
};

// Builds the table of hand-checked rows. A few expected entries call a kernel themselves while the
// table is built, for instance kurt_four_equal, which takes its last row from the same four values
// alone; such cases check agreement between two calls, not an absolute number.
std::vector<EdgeCase> edge_cases() {
    // Lambdas that use this vector capture it by copy, because they run long after this function
    // has returned. A reference capture would dangle.
    const Vec one = {5.0};
    // Two cases traced. corr_pairs_skip_missing keeps the pairs (1,2) and (3,6): the deviations
    // are -1, 1 and -2, 2, so the covariance is 4/1 and the variances are 2 and 8. The nearest
    // quantile sends a halfway position to the even index: 0.5 * 3 = 1.5 picks index 2, the value
    // 3, while 0.125 * 4 = 0.5 picks index 0, the value 1.
    return {
        {"var_ddof1_one_value", [=] { return rolling_var(one, 3, 1, 1); }, {kNan}},
        {"var_ddof0_one_value", [=] { return rolling_var(one, 3, 1, 0); }, {0.0}},
        {"var_ddof_not_below_count", [] { return rolling_var(Vec{1, 2, 3}, 3, 1, 3); }, {kNan, kNan, kNan}},
        {"var_two_pass", [] { return rolling_var(Vec{1, 2, 3, 4}, 2, 2, 1); }, {kNan, 0.5, 0.5, 0.5}},
        // The mean 2^53 + 1 rounds to 2^53: the deviations 0 and 2 sum to 2, not 0, and their squares
        // to 4; taking the rounding back out leaves the exact 2.
        {"var_near_two_pow_53", [] { return rolling_var(Vec{9007199254740992.0, 9007199254740994.0}, 2, 2, 1); },
         {kNan, 2.0}},
        {"cov_near_two_pow_53",
         [] { return rolling_cov(Vec{9007199254740992.0, 9007199254740994.0}, Vec{1, 2}, 2, 2, 1); }, {kNan, 1.0}},
        {"std_of_equal_values", [] { return rolling_std(Vec{0.5, 0.5, 0.5}, 3, 3, 1); }, {kNan, kNan, 0.0}},
        {"sem", [] { return rolling_sem(Vec{1, 3}, 2, 2, 1); }, {kNan, std::sqrt(2.0 / 2.0)}},
        {"cov_constant_x", [] { return rolling_cov(Vec{2, 2, 2}, Vec{1, 5, 3}, 3, 3, 1); }, {kNan, kNan, 0.0}},
        {"corr_constant_x", [] { return rolling_corr(Vec{2, 2, 2}, Vec{1, 5, 3}, 3, 3); }, {kNan, kNan, kNan}},
        {"corr_pairs_skip_missing", [] { return rolling_corr(Vec{1, kNan, 2, 3}, Vec{2, 7, kNan, 6}, 4, 2); },
         {kNan, kNan, kNan, (4.0 / 1.0) / (std::sqrt(2.0) * std::sqrt(8.0))}},
        {"cov_uses_shorter_length", [] { return rolling_cov(Vec{1, 2, 3}, Vec{1, 2}, 2, 2, 0); }, {kNan, 0.25}},
        {"skew_two_values", [] { return rolling_skew(Vec{1, 2}, 2, 1); }, {kNan, kNan}},
        {"skew_three_equal", [] { return rolling_skew(Vec{4, 4, 4}, 3, 1); }, {kNan, kNan, 0.0}},
        {"skew_three_equal_flat_nan", [] { return rolling_skew(Vec{4, 4, 4}, 3, 1, 0, kNan); }, {kNan, kNan, kNan}},
        {"kurt_four_equal", [] { return rolling_kurt(Vec{0.1, 0.1, 0.1, 0.1, 0.2}, 4, 1); },
         {kNan, kNan, kNan, 0.0, rolling_kurt(Vec{0.1, 0.1, 0.1, 0.2}, 4, 4)[3]}},
        {"skew_symmetric", [] { return rolling_skew(Vec{1, 2, 3}, 3, 1); }, {kNan, kNan, 0.0}},
        {"kurt_three_values", [] { return rolling_kurt(Vec{1, 2, 3}, 3, 1); }, {kNan, kNan, kNan}},
        // Products of deviations near the largest doubles cancel to a covariance beyond it: summed
        // exactly, an infinity of its sign; or to exactly nothing.
        {"cov_overflow_has_the_exact_sign",
         [] {
             // In row 1 the x deviations are about half the largest double with opposite signs,
             // and the y deviations about 2.1e270, also with opposite signs. Both products are
             // therefore positive and far beyond the range of a double, which makes the exact
             // covariance overflow to +inf.
             constexpr double kMax = std::numeric_limits<double>::max();
             return rolling_cov(Vec{kMax, 1, 1, -1e308, 1, 1e308, -kMax, 1},
                                Vec{3.6309423399511406e+230, -4.2022416424897646e+270, 9.637503486723867e+156,
                                    4.23043579038566e-183, -2.028871578201298e+112, 3.0665911049494912e-162,
                                    6.825348074571288e-249, 1.311204935108868e+27},
                                8, 2, 1);
         },
         {kNan, kInf, kInf, kInf, kInf, kInf, kInf, kInf}},
        {"cov_huge_products_cancel",
         [] { return rolling_cov(Vec{1e300, -1e300, 1e300, -1e300}, Vec{2, 2, 2, 2}, 4, 4, 1); },
         {kNan, kNan, kNan, 0.0}},
        {"var_beyond_the_largest_double", [] { return rolling_var(Vec{1e308, -1e308}, 2, 2, 1); }, {kNan, kInf}},
        {"std_of_a_variance_beyond", [] { return rolling_std(Vec{1e308, -1e308}, 2, 2, 1); },
         {kNan, std::sqrt(2.0) * 1e308}},
        {"skew_cubes_cancel", [] { return rolling_skew(Vec{-0x1p400, 0, 0x1p400, 0x1p399, -0x1p399}, 5, 5); },
         {kNan, kNan, kNan, kNan, 0.0}},
        {"skew_cubes_beyond", [] { return rolling_skew(Vec{1e130, -2e130, 3e130, 0.5e130}, 4, 4); },
         {kNan, kNan, kNan, kNan}},
        {"corr_squares_beyond", [] { return rolling_corr(Vec{1, 2}, Vec{1e300, 2e300}, 2, 2); }, {kNan, kNan}},
        {"cov_infinity_beside_a_constant",
         [] { return rolling_cov(Vec{0.1, 0.1, 0.1, 0.1}, Vec{kInf, 1, 2, 3}, 4, 4, 1); },
         {kNan, kNan, kNan, kNan}},
        {"mad", [] { return rolling_mean_abs_dev(Vec{1, 2, 6}, 3, 1); }, {0.0, 0.5, 2.0}},
        {"mad_skips_missing", [] { return rolling_mean_abs_dev(Vec{1, kNan, 3}, 3, 2); }, {kNan, kNan, 1.0}},
        {"max_skips_missing", [] { return rolling_min_max(Vec{1, kNan, 3}, 2, 1, 0); }, {1, 1, 3}},
        {"max_min_periods_two", [] { return rolling_min_max(Vec{1, kNan, 3}, 2, 2, 0); }, {kNan, kNan, kNan}},
        {"max_newest_zero_wins", [] { return rolling_min_max(Vec{0.0, -0.0}, 2, 1, 0); }, {0.0, -0.0}},
        {"min_newest_zero_wins", [] { return rolling_min_max(Vec{-0.0, 0.0}, 2, 1, 1); }, {-0.0, 0.0}},
        {"max_front_leaves", [] { return rolling_min_max(Vec{9, 1, 2, 3, 0}, 3, 1, 0); }, {9, 9, 9, 3, 3}},
        {"min_expanding", [] { return rolling_min_max(Vec{3, 5, 1, 4}, kExpanding, 1, 1); }, {3, 3, 1, 1}},
        {"nunique_signed_zeros", [] { return rolling_nunique(Vec{0.0, -0.0}, 2, 1); }, {1, 2}},
        {"nunique_leaving", [] { return rolling_nunique(Vec{1, 1, 2, 2, kNan, 2}, 2, 1); }, {1, 1, 2, 1, 1, 1}},
        {"sum_zero_min_periods", [] { return rolling_sum(Vec{kNan, 1, kNan, kNan}, 2, 0); }, {kNan, 1, 1, kNan}},
        {"sum_expanding_cumulates", [] { return rolling_sum(Vec{1, kNan, 2, 4}, kExpanding, 1); }, {1, 1, 3, 7}},
        {"sum_infinity_in_and_out",
         [] { return rolling_sum(Vec{1, kInf, 1, 1, 1}, 2, 1); }, {1, kInf, kInf, 2, 2}},
        {"sum_both_infinities_then_finite",
         [] { return rolling_sum(Vec{kInf, -kInf, 1, 2}, 2, 1); }, {kInf, kNan, -kInf, 3}},
        {"mean_infinity_leaves", [] { return rolling_mean(Vec{-kInf, 1, 3, 5}, 2, 1); }, {-kInf, -kInf, 2, 4}},
        {"sum_huge_value_leaves_small_ones", [] { return rolling_sum(Vec{1e16, 1, 1, 1}, 2, 2); }, {kNan, 1e16, 2, 2}},
        {"sum_near_two_pow_53", [] { return rolling_sum(Vec{9007199254740992.0, 1, 1, 1}, 2, 2); },
         {kNan, 9007199254740992.0, 2, 2}},
        {"sum_empty_window_starts_from_zero",
         [] { return rolling_sum(Vec{1e16, 1, kNan, kNan, 1, 1}, 2, 1); }, {1e16, 1e16, 1, kNan, 1, 2}},
        {"sum_expanding_cancels_exactly", [] { return rolling_sum(Vec{1e16, 1, -1e16, 1}, kExpanding, 1); },
         {1e16, 1e16, 1, 2}},
        {"sum_overflowing_window_then_finite",
         [] { return rolling_sum(Vec{1e308, 1e308, 1, 1}, 2, 1); }, {1e308, kInf, 1e308, 2}},
        {"sum_overflow_beside_an_infinity",
         [] { return rolling_sum(Vec{kInf, 1e308, 1e308, 1, 1}, 3, 1); }, {kInf, kInf, kInf, kInf, 1e308}},
        {"sum_infinity_beside_an_overflow",
         [] { return rolling_sum(Vec{1e308, 1e308, -kInf, 1, 1}, 3, 1); }, {1e308, kInf, -kInf, -kInf, -kInf}},
        {"sum_expanding_infinity_beside_an_overflow",
         [] { return rolling_sum(Vec{1e308, 1e308, -kInf, 1}, kExpanding, 1); }, {1e308, kInf, -kInf, -kInf}},
        {"mean_overflowing_window_then_finite",
         [] { return rolling_mean(Vec{-1e308, -1e308, 2, 4}, 2, 1); }, {-1e308, -1e308, -5e307, 3}},
        {"mean_of_one_repeated_value", [] { return rolling_mean(Vec{0.1, 0.1, kNan, 0.1, 0.2, 0.1}, 3, 1); },
         {0.1, 0.1, 0.1, 0.1, 0.15000000000000002, ((0.1 + 0.2) + 0.1) / 3}},
        {"mean_expanding_of_one_repeated_value", [] { return rolling_mean(Vec{0.1, 0.1, 0.1, kNan}, kExpanding, 1); },
         {0.1, 0.1, 0.1, 0.1}},
        {"mean_skips_missing", [] { return rolling_mean(Vec{1, kNan, 4}, 3, 1); }, {1, 1, 2.5}},
        {"median_even", [] { return rolling_median(Vec{4, 1, 3, 2}, 4, 4); }, {kNan, kNan, kNan, 2.5}},
        {"median_odd", [] { return rolling_median(Vec{3, 1, 2}, 3, 3); }, {kNan, kNan, 2}},
        // No interpolation is needed at a whole position or between equal neighbours: the neighbour,
        // infinite or not, rather than inf + 0 * (inf - inf).
        {"median_infinite_middle", [] { return rolling_median(Vec{1, kInf, kInf}, 3, 3); }, {kNan, kNan, kInf}},
        {"median_infinite_pair", [] { return rolling_median(Vec{kInf, 1, kInf, kInf}, 2, 2); }, {kNan, kInf, kInf, kInf}},
        {"median_opposite_infinities", [] { return rolling_median(Vec{-kInf, kInf}, 2, 2); }, {kNan, kNan}},
        {"quantile_top_infinite", [] { return rolling_quantile(Vec{1, 5, kInf}, 3, 3, 1.0, "linear"); }, {kNan, kNan, kInf}},
        {"quantile_bottom_infinite", [] { return rolling_quantile(Vec{-kInf, 0, 1}, 3, 3, 0.0, "linear"); }, {kNan, kNan, -kInf}},
        {"quantile_between_finite_and_infinite", [] { return rolling_quantile(Vec{1, kInf}, 2, 2, 0.5, "linear"); }, {kNan, kInf}},
        {"quantile_midpoint_of_equal_huge", [] { return rolling_quantile(Vec{1e308, 1e308}, 2, 2, 0.5, "midpoint"); }, {kNan, 1e308}},
        {"median_skips_missing", [] { return rolling_median(Vec{1, 5, kNan}, 3, 2); }, {kNan, 3, 3}},
        {"quantile_lower", [] { return rolling_quantile(Vec{1, 2, 3, 4}, 4, 4, 0.5, "lower"); }, {kNan, kNan, kNan, 2}},
        {"quantile_higher", [] { return rolling_quantile(Vec{1, 2, 3, 4}, 4, 4, 0.5, "higher"); }, {kNan, kNan, kNan, 3}},
        {"quantile_nearest_odd_lo",
         [] { return rolling_quantile(Vec{1, 2, 3, 4}, 4, 4, 0.5, "nearest"); }, {kNan, kNan, kNan, 3}},
        {"quantile_midpoint",
         [] { return rolling_quantile(Vec{1, 2, 3, 4}, 4, 4, 0.5, "midpoint"); }, {kNan, kNan, kNan, 2.5}},
        {"quantile_linear", [] { return rolling_quantile(Vec{1, 2, 3, 4}, 4, 4, 0.5, "linear"); }, {kNan, kNan, kNan, 2.5}},
        {"quantile_nearest_even_lo",
         [] { return rolling_quantile(Vec{1, 2, 3, 4, 5}, 5, 5, 0.125, "nearest"); }, {kNan, kNan, kNan, kNan, 1}},
        {"quantile_q_outside_stays_inside",
         [] { return rolling_quantile(Vec{1, 2}, 2, 2, 7.0, "higher"); }, {kNan, 2}},
        {"rank_average", [] { return rolling_rank(Vec{3, 1, 3}, kExpanding, 1, "average", true, false); }, {1, 1, 2.5}},
        {"rank_min", [] { return rolling_rank(Vec{3, 1, 3}, kExpanding, 1, "min", true, false); }, {1, 1, 2}},
        {"rank_max", [] { return rolling_rank(Vec{3, 1, 3}, kExpanding, 1, "max", true, false); }, {1, 1, 3}},
        {"rank_descending_min", [] { return rolling_rank(Vec{3, 1, 3}, kExpanding, 1, "min", false, false); }, {1, 2, 1}},
        {"rank_pct", [] { return rolling_rank(Vec{3, 1, 3}, kExpanding, 1, "average", true, true); }, {1, 0.5, 2.5 / 3}},
        {"rank_missing_row", [] { return rolling_rank(Vec{3, kNan, 1}, 3, 1, "average", true, false); }, {1, kNan, 1}},
        {"mode_ties_smallest", [] { return rolling_mode(Vec{2, 1, 2, 1}, kExpanding, 1); }, {2, 1, 2, 1}},
        {"mode_signed_zero_run", [] { return rolling_mode(Vec{0.0, -0.0, 1, 1}, kExpanding, 1); }, {0.0, -0.0, -0.0, -0.0}},
        {"mode_skips_missing", [] { return rolling_mode(Vec{5, kNan, 5, 3}, 3, 2); }, {kNan, kNan, 5, 3}},
        // A leaving 0.0 takes out the equal -0.0 that entered after it.
        {"sorted_leaving_zero", [] { return rolling_quantile(Vec{0.0, -0.0, 1}, 2, 1, 0.0, "lower"); }, {0.0, -0.0, 0.0}},
        {"ewm_before_first_observation",
         [] { return ewm_cov(Vec{kNan, kNan, 1}, Vec{kNan, kNan, 1}, 0.5, true, false, true, 1); }, {kNan, kNan, 0.0}},
        {"ewm_one_observation_unbiased",
         [] { return ewm_cov(Vec{kNan, 1, kNan}, Vec{kNan, 1, kNan}, 0.5, true, false, false, 1); }, {kNan, kNan, kNan}},
        {"ewm_constant_is_exactly_zero",
         [] { return ewm_cov(Vec{0.1, 0.1, 0.1, 0.1}, Vec{0.1, 0.1, 0.1, 0.1}, 0.3, true, false, false, 1); },
         {kNan, 0.0, 0.0, 0.0}},
        {"ewm_min_periods", [] { return ewm_cov(Vec{1, 2, 3}, Vec{1, 2, 3}, 0.5, true, false, true, 3); },
         {kNan, kNan, ewm_cov(Vec{1, 2, 3}, Vec{1, 2, 3}, 0.5, true, false, true, 1)[2]}},
        {"ewm_zero_min_periods_as_one",
         [] { return ewm_cov(Vec{kNan, 2}, Vec{kNan, 2}, 0.5, true, false, true, 0); }, {kNan, 0.0}},
        {"ewm_shorter_length", [] { return ewm_cov(Vec{1, 2, 3}, Vec{1}, 0.5, true, false, true, 1); }, {0.0}},
    };
}

// A separate fixture from EveryWindowKernel because its parameter is a finished case with its own
// expected rows, not a kernel to be fed.
class WindowEdgeCase : public ::testing::TestWithParam<EdgeCase> {};

// Both sides come from the parameter, so a new edge case needs only a new table entry.
TEST_P(WindowEdgeCase, GivesTheDocumentedRows) { expect_same(GetParam().run(), GetParam().expected, GetParam().name); }

INSTANTIATE_TEST_SUITE_P(Cases, WindowEdgeCase, ::testing::ValuesIn(edge_cases()),
                         [](const auto& info) { return info.param.name; });

// A window of one repeated value has no spread, skewness or kurtosis, whatever rounding its mean
// takes (ten times 0.1 sum to less than 1, so their mean is not 0.1), with and without missing rows.
TEST(WindowMoments, ConstantWindowsHaveNoSpread) {
    const Vec tenth(30, 0.1);
    Vec gappy = tenth;
    // A single gap, so a window that covers row 12 holds w - 1 values. That is why most calls
    // below pass min_periods w - 1: rows with and without the gap both get a value to check.
    gappy[12] = kNan;
    Vec y(30);
    // A partner series that does vary: it cycles through 0, 1, 2, 0.5, 1.5. With it, a covariance
    // of zero can only come from the constant side.
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<double>((i * 7) % 5) * 0.5;
    for (const Vec* x : std::array<const Vec*, 2>{&tenth, &gappy}) {
        for (std::uint64_t w : {10u, 11u, 23u}) {
            const auto var = rolling_var(*x, w, w - 1, 1);
            const auto std_ = rolling_std(*x, w, w - 1, 0);
            const auto sem = rolling_sem(*x, w, w - 1, 1);
            const auto mad = rolling_mean_abs_dev(*x, w, w - 1);
            const auto cov = rolling_cov(*x, y, w, 3, 1);
            // The constant series is passed on either side, since treating a flat x as exact does
            // not show that a flat y is treated so too.
            const auto cov_flipped = rolling_cov(y, *x, w, 3, 1);
            const auto corr = rolling_corr(*x, y, w, 3);
            const auto skew = rolling_skew(*x, w, w - 1);
            const auto kurt = rolling_kurt(*x, w, w - 1);
            for (std::size_t i = w; i < x->size(); ++i) {
                const std::string what = "w=" + std::to_string(w) + " row " + std::to_string(i);
                // Comparing bits rejects both a tiny leftover such as 1e-34 and a negative zero.
                // The covariance rows below are compared by value instead, so there a zero of
                // either sign passes.
                EXPECT_EQ(std::bit_cast<std::uint64_t>(var[i]), std::bit_cast<std::uint64_t>(0.0)) << what;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(std_[i]), std::bit_cast<std::uint64_t>(0.0)) << what;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(sem[i]), std::bit_cast<std::uint64_t>(0.0)) << what;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(mad[i]), std::bit_cast<std::uint64_t>(0.0)) << what;
                EXPECT_EQ(cov[i], 0.0) << what;
                EXPECT_EQ(cov_flipped[i], 0.0) << what;
                // The standard deviation of the constant side is zero, so the correlation would be
                // 0 / 0. NaN is the agreed answer, not 0.
                EXPECT_TRUE(std::isnan(corr[i])) << what;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(skew[i]), std::bit_cast<std::uint64_t>(0.0)) << what;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(kurt[i]), std::bit_cast<std::uint64_t>(0.0)) << what;
            }
        }
    }
    // An infinity repeated is no constant: its deviations are undefined.
    expect_same(rolling_var(Vec{kInf, kInf, kInf}, 3, 3, 1), {kNan, kNan, kNan}, "infinite var");
}

// The moments' rows are formed from summaries of their window's rows in blocks placed by the restart
// period: a row's bits depend on its window's values and on its row number modulo the period alone.
// So a row has the same bits in a series changed elsewhere (a NaN, an infinity, a huge value or
// another value outside its window, which sends the blocks around it from the four periods side by
// side in lanes to the rows one at a time, and from the steps over plain values to the checked ones:
// the fast paths against the general one), and in the rows left after a front cut, given their
// origin, wherever its window is whole.
using U = std::uint64_t;
// Gives the moment kernels one signature with a second series, which the one-series kernels
// ignore, and a last argument for the origin: the number of rows that precede the first row passed
// in. The tests need that argument to keep the block boundaries in place after a front cut.
std::vector<std::pair<std::string, std::function<Vec(Span, Span, U, U, U)>>> moment_kernels() {
    return {
        {"var", [](Span x, Span, U w, U m, U o) { return rolling_var(x, w, m, 1, o); }},
        {"std0", [](Span x, Span, U w, U m, U o) { return rolling_std(x, w, m, 0, o); }},
        {"sem", [](Span x, Span, U w, U m, U o) { return rolling_sem(x, w, m, 1, o); }},
        {"skew", [](Span x, Span, U w, U m, U o) { return rolling_skew(x, w, m, o); }},
        {"kurt", [](Span x, Span, U w, U m, U o) { return rolling_kurt(x, w, m, o); }},
        {"cov", [](Span x, Span y, U w, U m, U o) { return rolling_cov(x, y, w, m, 1, o); }},
        {"corr", [](Span x, Span y, U w, U m, U o) { return rolling_corr(x, y, w, m, o); }},
    };
}

// Runs each moment kernel over a series, over a copy changed at scattered rows, and over cut tails
// of that copy, then demands equal bits wherever the window's contents are equal. Each kernel is
// its own reference, so this test shows independence from surrounding rows and not correctness of
// the values.
TEST(WindowMoments, RowsDependOnTheirWindowAndTheirPlaceInTheRestartPeriod) {
    std::mt19937_64 gen(23);
    std::normal_distribution<double> d(0.0, 1.0);
    const std::size_t n = 1200;
    Vec x(n), y(n);
    double walk = 1e9;
    for (std::size_t i = 0; i < n; ++i) {
        walk += 0.01 * d(gen);
        // The first 40 of each 300 rows are flat while the walk keeps moving unseen underneath, so
        // the values jump when a stretch ends. Around 1e9 with steps of 0.01 the spread is tiny
        // beside the mean.
        x[i] = i % 300 < 40 ? 0.1 : walk;  // flat stretches whose mean misses the value
        y[i] = 50.0 + d(gen);
    }
    // From 2^53 on, neighbouring doubles are 2 apart, so these values are exact but their means
    // often are not. This stretch also overwrites the flat one that would begin at row 900.
    for (std::size_t i = 900; i < 1000; ++i) x[i] = 9007199254740992.0 + 2.0 * static_cast<double>(gen() % 5);
    // A square of about 1e-400 is below the smallest double, so a plain sum of squares would come
    // out as zero for these rows.
    for (std::size_t i = 1000; i < 1100; ++i) x[i] = 1e-200 * d(gen);
    // The changed copy: NaNs, infinities, huge and tiny values and other values at scattered rows.
    Vec xs = x, ys = y;
    const Vec changes = {kNan, kInf, -kInf, 1e300, -1e300, 1e-310, 7.0, 0.0};
    for (std::size_t k = 0; k < 14; ++k) {
        // A random row that may come up twice; the later change then wins. That is harmless, since
        // the comparison below looks at the data itself and not at a list of changed rows.
        const std::size_t at = gen() % n;
        xs[at] = changes[k % changes.size()];
        // Every third change also touches y, one row later where there is one. The x and y changes
        // are thus mostly not in the same pair, and the two-series kernels meet a pair with only
        // one odd side.
        if (k % 3 == 0) ys[at + 1 < n ? at + 1 : at] = changes[(k + 3) % changes.size()];
    }
    for (const auto& [name, run] : moment_kernels()) {
        for (std::uint64_t w : {1u, 2u, 3u, 5u, 16u, 17u, 40u, 129u}) {
            // The demand for a full window and the demand for a single value take different
            // branches at the start of the series and around a missing value.
            for (std::uint64_t m : {std::uint64_t{1}, w}) {
                const Vec whole = run(x, y, w, m, 0);
                const Vec changed = run(xs, ys, w, m, 0);
                const std::string what = name + " w=" + std::to_string(w) + " m=" + std::to_string(m);
                for (std::size_t t = 0; t < n; ++t) {
                    // First row of the window that ends at t, held at 0 while the window is still
                    // filling. With w = 5, row 7 starts at row 3 and row 2 starts at row 0. Adding
                    // 1 before subtracting keeps the unsigned arithmetic from wrapping.
                    const std::size_t lo = t + 1 >= w ? t + 1 - w : 0;
                    bool same = true;
                    for (std::size_t j = lo; j <= t && same; ++j) {
                        // The bits are compared so that a NaN put in the same place counts as
                        // equal, and 0.0 against -0.0 as different. Both series are checked even
                        // for kernels that use x alone, which only leaves out a few rows that
                        // could have been compared.
                        same = std::bit_cast<std::uint64_t>(x[j]) == std::bit_cast<std::uint64_t>(xs[j]) &&
                               std::bit_cast<std::uint64_t>(y[j]) == std::bit_cast<std::uint64_t>(ys[j]);
                    }
                    if (same) {
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(whole[t]), std::bit_cast<std::uint64_t>(changed[t]))
                            << what << " row " << t << ": " << whole[t] << " " << changed[t];
                    }
                }
                // The rows after a cut of `cut` rows, numbered from it: every row whose window lies
                // in them, and that row's bits.
                for (std::size_t cut : {1u, 37u, 128u, 333u}) {
                    // The last argument tells the kernel that its row 0 is row `cut` of the whole
                    // series. Without it the blocks would start at the cut, and the partial
                    // results would be combined in another grouping with other roundings.
                    const Vec rest = run(Span(xs).subspan(cut), Span(ys).subspan(cut), w, m, cut);
                    // The first row whose window lies wholly behind the cut. For cut 37 and w = 5
                    // that is row 41, covering rows 37 to 41, which is row 4 of the shortened
                    // series. Earlier rows lost part of their window and may differ.
                    for (std::size_t t = cut + w - 1; t < n; ++t) {
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(changed[t]), std::bit_cast<std::uint64_t>(rest[t - cut]))
                            << what << " cut " << cut << " row " << t;
                    }
                }
            }
        }
    }
}

// Short windows go through rows side by side (mean absolute deviation), count their values
// below a row's own (rank) or move one value's place in the sorted window (median, quantile); each row
// must have the bits its window gives taken alone (kExpanding over the window's rows, the one-window
// path): over ordinary values with NaN holes, values near 2^53, flat stretches whose mean misses the
// value, infinities and runs of ties, with the window full or counted from fewer values.
TEST(WindowKernels, ShortWindowPathsHaveTheBitsOfEachWindowAlone) {
    std::mt19937_64 gen(29);
    std::normal_distribution<double> d(0.0, 1.0);
    Vec x(520);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (i < 150) x[i] = 100.0 + d(gen);
        else if (i < 250) x[i] = 9007199254740992.0 + 2.0 * static_cast<double>(gen() % 5);
        else if (i < 330) x[i] = i < 300 ? 0.1 : 1.0 / 3.0;
        else if (i < 420) x[i] = static_cast<double>(gen() % 4);
        else x[i] = 50.0 + d(gen);
    }
    for (std::size_t i : {20u, 21u, 140u, 333u, 334u, 470u}) x[i] = kNan;
    // The infinities stand 20 rows apart: windows of 30 and 100 rows can hold both at once, while
    // windows of up to 5 rows see one at a time and must recover once it has left.
    x[480] = kInf;
    x[500] = -kInf;
    // The adapters cover different quantile rules and rank methods, with descending order among
    // them, because each of these has its own handling of positions and ties.
    const std::vector<NamedKernel> kernels = {
        {"mad", rolling_mean_abs_dev},
        {"median", rolling_median},
        {"quantile_linear", [](Span v, std::uint64_t w, std::uint64_t m) { return rolling_quantile(v, w, m, 0.37, "linear"); }},
        {"quantile_nearest", [](Span v, std::uint64_t w, std::uint64_t m) { return rolling_quantile(v, w, m, 0.5, "nearest"); }},
        {"rank_average_pct", [](Span v, std::uint64_t w, std::uint64_t m) { return rolling_rank(v, w, m, "average", true, true); }},
        {"rank_min_descending", [](Span v, std::uint64_t w, std::uint64_t m) { return rolling_rank(v, w, m, "min", false, false); }},
        {"rank_max", [](Span v, std::uint64_t w, std::uint64_t m) { return rolling_rank(v, w, m, "max", true, false); }},
    };
    for (const auto& k : kernels) {
        for (std::uint64_t w : {1u, 4u, 5u, 30u, 100u}) {
            for (std::uint64_t m : {w, std::uint64_t{1}}) {
                const auto got = k.run(x, w, m);
                for (std::size_t i = 0; i < x.size(); ++i) {
                    const std::size_t start = i + 1 >= w ? i + 1 - w : 0;
                    // Exactly the rows the window covers, without a copy. Run with kExpanding, its
                    // last row sees all of them, so back() is the value for row i computed with no
                    // history before the window.
                    const Span one(x.data() + start, i + 1 - start);
                    const double want = k.run(one, kExpanding, m).back();
                    // NaN rows are held to the same bits too. The rank depends on this setup as
                    // well: it ranks the newest value, and row i is the last element of the slice.
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want))
                        << k.name << " w=" << w << " m=" << m << " row " << i;
                }
            }
        }
    }
}

TEST(WindowMoments, KurtosisOfOneToFour) {
    const Vec out = rolling_kurt(Vec{1, 2, 3, 4}, 4, 1);
    // The deviations are 1.5 and 0.5 on either side, so the squares sum to 5 and the fourth powers
    // to 10.25. The bias-corrected excess kurtosis is 20/6 * 10.25 / (5/3)^2 - 27/2 = 12.3 - 13.5
    // = -1.2.
    EXPECT_NEAR(out[3], -1.2, 1e-12);
}

TEST(WindowFirstLast, PositionsOfPresentRows) {
    const std::vector<std::uint8_t> mask = {0, 1, 0};
    // Flag 0 asks for the first present row of the window and flag 1 for the last. With a single
    // present row both give the same answer, so one set of expectations serves both.
    for (std::uint8_t flag : {0, 1}) {
        const auto out = rolling_first_last(mask, 2, 1, flag);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_FALSE(out[0].present);
        // Positions are row numbers in the whole input, not offsets into the window. Row 2 covers
        // rows 1 and 2 and still reports 1.
        EXPECT_EQ(out[1], (RowPosition{true, 1}));
        EXPECT_EQ(out[2], (RowPosition{true, 1}));
    }
    const std::vector<std::uint8_t> more = {1, 1, 0, 1, 0, 0, 0};
    const auto first = rolling_first_last(more, 3, 2, 0);
    const auto last = rolling_first_last(more, kExpanding, 1, 1);
    EXPECT_EQ(first[1], (RowPosition{true, 0}));
    // The window covers rows 1 to 3, of which 1 and 3 are present, so the first is 1. One row
    // later only row 3 remains of rows 2 to 4, which is below min_periods 2, and the result is
    // marked absent.
    EXPECT_EQ(first[3], (RowPosition{true, 1}));
    EXPECT_FALSE(first[4].present);
    // The expanding window forgets nothing, so three absent rows at the end still report row 3 as
    // the last present one.
    EXPECT_EQ(last[6], (RowPosition{true, 3}));
    EXPECT_TRUE(rolling_first_last({}, 2, 1, 0).empty());
    for (const auto& p : rolling_first_last(mask, 0, 0, 0)) EXPECT_FALSE(p.present);
}

TEST(WindowEwm, IgnoringMissingRowsKeepsTheOldWeight) {
    const Vec x = {1, kNan, 3};
    const Vec decayed = ewm_cov(x, x, 0.5, true, false, true, 1);
    const Vec ignored = ewm_cov(x, x, 0.5, true, true, true, 1);
    const Vec dense = ewm_cov(Vec{1, 3}, Vec{1, 3}, 0.5, true, false, true, 1);
    // With gaps ignored, the weights are 0.5 and 1 as if the values were neighbours, and the
    // biased variance is 4 * 0.5 / 1.5^2, about 0.889. With the gap counted they are 0.25 and 1,
    // which gives 4 * 0.25 / 1.25^2 = 0.64.
    EXPECT_EQ(ignored[2], dense[1]);
    // The gap lowers the weight of the first value: the mean moves further toward 3, so the
    // biased variance differs.
    EXPECT_NE(decayed[2], ignored[2]);
    // A missing row adds no observation and repeats the state so far. With one value seen, the
    // biased variance is 0 and not NaN.
    EXPECT_EQ(decayed[1], 0.0);
}

// Each expanding row is the statistic of the values so far, as the whole-sequence moments give it
// (their own lanes, or the rows' path where the values are huge or infinite): a first value whose
// square overflows deviates from nothing, equal values have no spread (skew 0.0), and an infinity
// leaves every later moment NaN.
TEST(WindowExpanding, HugeAndInfiniteValuesGiveEachRowsWholeMoments) {
    // The inputs are referred to by index further down: 0 is four equal values whose squares
    // overflow, 3 has an infinity in the middle, and 8 mixes huge values of both signs with a
    // small one. Add new inputs at the end to keep those references right.
    const std::vector<Vec> inputs = {
        {1e155, 1e155, 1e155, 1e155}, {-1e200, -1e200, kNan, -1e200}, {2e154, 1e154, 1e154},
        {1, 2, kInf, 4, 5},           {kInf, 1, 2, 3},                 {-kInf, kNan, 3, 3, 3},
        {1e300, 3, kNan, -kInf, 2},   {0.5, 0.25, 0.5, 0.75},          {1e200, -1e200, 3, 1e200},
    };
    const Vec y = {1, 3, 5, 5, 2};
    // Checks row i against the whole-sequence function over the first i + 1 values. Equality is by
    // value, so either zero passes, and a NaN must meet a NaN.
    const auto expect_prefixes = [](const Vec& rows, const auto& whole, const std::string& what) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const double w = whole(i + 1);
            EXPECT_TRUE(std::isnan(w) ? std::isnan(rows[i]) : rows[i] == w) << what << " row " << i;
        }
    };
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const Vec& x = inputs[k];
        const std::string at = "input " + std::to_string(k);
        const auto head = [&x](std::size_t n) { return Span(x.data(), n); };
        // The inputs have three to five values and y has five, so y is cut to the length of x.
        // Both prefixes can then grow together without running past the shorter series.
        const Span ys(y.data(), std::min(x.size(), y.size()));
        const auto yhead = [&ys](std::size_t n) { return Span(ys.data(), n); };
        for (std::uint64_t ddof : {0u, 1u}) {
            expect_prefixes(expanding_var(x, 1, ddof), [&](std::size_t n) { return whole_var(head(n), ddof); }, "var " + at);
            expect_prefixes(expanding_std(x, 1, ddof), [&](std::size_t n) { return whole_std(head(n), ddof); }, "std " + at);
            expect_prefixes(expanding_sem(x, 1, ddof), [&](std::size_t n) { return whole_sem(head(n), ddof); }, "sem " + at);
        }
        expect_prefixes(expanding_skew(x, 1), [&](std::size_t n) { return whole_skew(head(n)); }, "skew " + at);
        expect_prefixes(expanding_kurt(x, 1), [&](std::size_t n) { return whole_kurt(head(n)); }, "kurt " + at);
        expect_prefixes(expanding_cov(x, ys, 1, 1), [&](std::size_t n) { return whole_cov(head(n), yhead(n), 1); },
                        "cov " + at);
        // The arguments are swapped compared with the covariance above, which puts the huge and
        // infinite values in the second place as well.
        expect_prefixes(expanding_corr(ys, x, 1), [&](std::size_t n) { return whole_corr(yhead(n), head(n)); },
                        "corr " + at);
    }
    // The square of 1e155 is about 1e310 and overflows, yet the deviations from the mean are zero.
    // A variance formed from raw squares would give inf - inf here. The first row is NaN because
    // ddof 1 leaves no divisor.
    expect_same(expanding_var(inputs[0], 1, 1), {kNan, 0, 0, 0}, "equal huge values");
    expect_same(expanding_skew(inputs[0], 1), {kNan, kNan, 0, 0}, "equal huge values");
    expect_same(expanding_kurt(inputs[3], 1), {kNan, kNan, kNan, kNan, kNan}, "an infinity");
    // Squares beyond the doubles: var +inf, the deviation itself finite.
    EXPECT_EQ(whole_var(inputs[8], 1), kInf);
    // The three values have squared deviations of about 2e400 in sum, and half of that has the
    // root 1e200, which a double holds easily. The variance must therefore be rooted before it is
    // rounded to +inf. The tolerance is 1e-14 of the expected value.
    EXPECT_NEAR(whole_std(Span(inputs[8].data(), 3), 1), 1e200, 1e186);
}

// Values near 2^53 that differ by units, and the largest doubles of both signs: the running means
// round by as much as the spread, or their deviations overflow, yet every row is that of the window
// over every row (its exact moments rounded, here).
TEST(WindowExpanding, RowsNearTwoPow53AndAtTheLargestDoubleAreThoseOfTheWholeWindow) {
    constexpr double kBig = 9007199254740992.0;  // 2^53
    constexpr double kMax = std::numeric_limits<double>::max();
    const Vec x = {1, -3};
    const Vec y = {kBig + 2, kBig + 4};
    // The x deviations are 2 and -2. The mean of y is 2^53 + 3, which is not a double, but its
    // true deviations are -1 and 1, so the products sum to -4 and the divisor is 1.
    expect_same(expanding_cov(x, y, 1, 1), {kNan, -4.0}, "cov near 2^53");
    expect_same(expanding_cov(y, x, 1, 1), {kNan, -4.0}, "cov near 2^53, swapped");
    expect_same(expanding_corr(x, y, 1), rolling_corr(x, y, kExpanding, 1), "corr near 2^53");
    // The x deviations are the largest double with either sign, although max - (-max) itself would
    // overflow. Multiplied by -0.5 and 0.5 they give two halves that add up to exactly -max, so
    // the finite answer must survive.
    expect_same(expanding_cov(Vec{kMax, -kMax}, Vec{1, 2}, 1, 1), {kNan, -kMax}, "cov of the largest doubles");
    const Vec huge = {1e200, -1e200, 1e200};
    expect_same(expanding_cov(huge, huge, 1, 1), {kNan, kInf, kInf}, "covariance that overflows");
    // Relative to the first value the data are 0, 2, 4, 6. The squared deviations sum to 2, 8 and
    // 20 and are divided by 1, 2 and 3. In rows 1 and 3 the true mean is an odd number above 2^53,
    // so it has to be rounded.
    expect_same(expanding_var(Vec{kBig, kBig + 2, kBig + 4, kBig + 6}, 1, 1), {kNan, 2.0, 4.0, 20.0 / 3.0},
                "variance near 2^53");
}

// Long series through every path of the one-pass form (blocks formed in lanes, blocks taken value by
// value, scales for huge and tiny deviations, constant stretches, gaps, infinities and sums that
// overflow) against the whole-sequence moments of every 23rd row's values, formed apart in lanes
// without a chain from row to row (or, for huge and infinite values, by the rows' path): the same bits.
TEST(WindowExpanding, LongSeriesOfEveryShapeGiveTheWholeSequencesMoments) {
    std::mt19937_64 gen(63);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::bernoulli_distribution gap(0.05);
    const std::size_t n = 700;
    // Draws the gap first and asks for a value only where there is none, so the walk stands still
    // over missing rows. All shapes share one generator and are built in the order they are
    // listed: inserting or moving one changes the data of those after it.
    const auto make = [&](auto value) {
        Vec v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = gap(gen) ? kNan : value(i);
        return v;
    };
    double walk = 100.0;
    // Each shape aims at another difficulty. The squares of huge overflow and those of tiny
    // vanish, and in overflowing_sum the values near 1e306 add up past the largest double, about
    // 1.8e308, after roughly 180 of them although each is finite.
    const std::vector<std::pair<std::string, Vec>> shapes = {
        {"walk", make([&](std::size_t) { return walk += normal(gen); })},
        {"offset", make([&](std::size_t) { return 1e9 + 0.01 * normal(gen); })},
        {"huge", make([&](std::size_t) { return 1e300 * normal(gen); })},
        {"tiny", make([&](std::size_t) { return 1e-300 * normal(gen); })},
        {"flat_then_spread", make([&](std::size_t i) { return i < 300 ? 0.1 : 0.1 + normal(gen); })},
        {"infinity", make([&](std::size_t i) { return i == 450 ? kInf : normal(gen); })},
        {"overflowing_sum", make([&](std::size_t i) { return i < 200 ? normal(gen) : 1e306 + 1e300 * normal(gen); })},
    };
    const auto same = [](const Vec& rows, std::size_t i, double whole, const std::string& what) {
        EXPECT_TRUE(std::isnan(whole) ? std::isnan(rows[i]) : rows[i] == whole) << what << " row " << i;
    };
    for (const auto& [name, x] : shapes) {
        // The plain walk is the second series for all shapes, itself included, and has gaps of its
        // own. Pairs are therefore lost on either side, and the first shape also covers a series
        // paired with itself.
        const Span w = shapes[0].second;
        const Vec cov = expanding_cov(x, w, 1, 1), corr = expanding_corr(x, w, 1);
        const Vec var = expanding_var(x, 1, 0), std_dev = expanding_std(x, 1, 1), sem = expanding_sem(x, 1, 1);
        const Vec skew = expanding_skew(x, 1), kurt = expanding_kurt(x, 1);
        // The reference goes through the whole prefix again for each row, so checking every row
        // would cost quadratic time. The step of 23 shares no factor with powers of two, so the
        // checked rows fall at changing places within blocks of such a size.
        for (std::size_t i = 2; i < n; i += 23) {
            const Span head(x.data(), i + 1), whead(w.data(), i + 1);
            same(cov, i, whole_cov(head, whead, 1), "cov " + name);
            same(corr, i, whole_corr(head, whead), "corr " + name);
            same(var, i, whole_var(head, 0), "var " + name);
            same(std_dev, i, whole_std(head, 1), "std " + name);
            same(sem, i, whole_sem(head, 1), "sem " + name);
            same(skew, i, whole_skew(head), "skew " + name);
            same(kurt, i, whole_kurt(head), "kurt " + name);
        }
    }
}

// Brute-force references over random data with repeats and missing values, many windows.
Vec brute(Span x, std::uint64_t w, std::uint64_t m, const std::function<double(std::vector<double>&)>& stat) {
    // Reference for any statistic of a window: collects the present values of each window afresh
    // and hands them to stat. Nothing is carried from row to row, so an error cannot spread, at
    // the cost of work proportional to rows times window. stat gets a mutable vector and may
    // reorder it.
    Vec out(x.size(), kNan);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The comparison comes first because i - w would wrap for a window longer than the rows so
        // far. With w = 3, row 5 starts at row 3 and row 1 starts at row 0.
        const std::size_t lo = w > i ? 0 : i - w + 1;
        std::vector<double> kept;
        for (std::size_t j = lo; j <= i; ++j) {
            if (!std::isnan(x[j])) kept.push_back(x[j]);
        }
        // A min_periods of 0 counts as 1, so stat never sees an empty vector. Both max_element and
        // the division by the size rely on that.
        if (kept.size() >= std::max<std::uint64_t>(m, 1)) out[i] = stat(kept);
    }
    return out;
}

Vec random_with_repeats(std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_int_distribution<int> d(-6, 6);
    std::bernoulli_distribution missing(0.1);
    Vec x(n);
    // Gives 13 possible values from -3 to 3. The draw is an integer, so its zero becomes 0.0 and
    // never -0.0. That matters below: the std::set reference treats the two zeros as one value,
    // while rolling_nunique counts them as two.
    for (double& v : x) v = missing(gen) ? kNan : d(gen) * 0.5;
    return x;
}

TEST(WindowBruteForce, ExtremesDistinctCountsAndModeMatchOnManyWindows) {
    const Vec x = random_with_repeats(3000, 9);
    for (std::uint64_t w : {1u, 2u, 3u, 7u, 50u, 400u}) {
        // 0 and 3 are both useful with the short windows: a window of 1 or 2 rows can never reach
        // three values, so with m = 3 those outputs must be NaN throughout.
        for (std::uint64_t m : {0u, 3u}) {
            const std::string what = "w=" + std::to_string(w) + " m=" + std::to_string(m);
            expect_same(rolling_min_max(x, w, m, 0),
                        brute(x, w, m, [](auto& v) { return *std::max_element(v.begin(), v.end()); }), what + " max");
            expect_same(rolling_min_max(x, w, m, 1),
                        brute(x, w, m, [](auto& v) { return *std::min_element(v.begin(), v.end()); }), what + " min");
            expect_same(rolling_nunique(x, w, m), brute(x, w, m, [](auto& v) {
                            return static_cast<double>(std::set<double>(v.begin(), v.end()).size());
                        }),
                        what + " nunique");
            expect_same(rolling_mode(x, w, m), brute(x, w, m, [](auto& v) {
                            std::map<double, int> counts;
                            for (double a : v) ++counts[a];
                            double best = 0;
                            int most = 0;
                            for (auto [value, c] : counts) {
                                // The map is walked in ascending order and only a strictly larger
                                // count replaces the best, so among equally frequent values the
                                // smallest stays. For 2, 1, 2, 1 the answer is 1.
                                if (c > most) {
                                    most = c;
                                    best = value;
                                }
                            }
                            return best;
                        }),
                        what + " mode");
            // Compared with a tolerance, since this reference sums in plain order and its mean
            // carries ordinary rounding. The other statistics in this loop return input values or
            // counts and are compared exactly.
            expect_near(rolling_mean_abs_dev(x, w, m), brute(x, w, m, [](auto& v) {
                            double mean = 0;
                            for (double a : v) mean += a;
                            mean /= static_cast<double>(v.size());
                            double s = 0;
                            for (double a : v) s += std::fabs(a - mean);
                            return s / static_cast<double>(v.size());
                        }),
                        1e-12, what + " mad");
        }
    }
}

// The extremes by a monotonic queue of present rows that keeps the newest of equal values: the
// reference for which row's value (and so which zero) each row gets.
Vec queue_extremes(const Vec& x, std::uint64_t w, std::uint64_t m, bool minimum) {
    // Needs w of at least 1. The queue holds row numbers with their values strictly monotonic from
    // front to back, so the front is the extreme. For the maximum of 9, 1, 2, 3, 0 with w = 3 the
    // front is row 0 for three rows, then row 3 twice: 9, 9, 9, 3, 3.
    Vec out(x.size(), kNan);
    std::deque<std::size_t> queue;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The count of present values is kept apart from the queue, because values pushed out by a
        // better one have left the queue but still lie in the window and count toward min_periods.
        if (i >= w && !std::isnan(x[i - w])) --count;
        // One check is enough: the window moves by one row at a time, so at most the front row can
        // have become too old.
        if (!queue.empty() && i - queue.front() >= w) queue.pop_front();
        const double v = x[i];
        // Missing rows neither enter the queue nor the count. For a present one, equal values are
        // removed along with the worse ones, so the newest of several equal values remains and
        // decides which zero is reported.
        if (!std::isnan(v)) {
            ++count;
            while (!queue.empty() && (minimum ? x[queue.back()] >= v : x[queue.back()] <= v)) queue.pop_back();
            queue.push_back(i);
        }
        // With at least one present value in the window, the newest such value is still in the
        // queue, so front() is valid. Asking for max(m, 1) keeps an empty queue from being read
        // when m is 0.
        if (count >= std::max<std::uint64_t>(m, 1)) out[i] = x[queue.front()];
    }
    return out;
}

// The strictest comparison here: zeros of different sign differ, and a NaN must have the very bits
// of the expected one. Being fatal inside the loop, it reports the first differing row only
// instead of thousands.
void expect_same_bits(const Vec& got, const Vec& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i]))
            << what << " row " << i << " got " << got[i] << " want " << want[i];
    }
}

// Few distinct values (ties everywhere), zeros of both signs, infinities, huge values, NaN runs
// that outlast short windows, and NaNs with payloads and either sign.
Vec adversarial(std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    // The zeros are listed twice each, so a third of the drawn values are zeros and ties between
    // 0.0 and -0.0 are frequent.
    const Vec pool = {0.0, -0.0, 0.0, -0.0, 1.0, -1.0, kInf, -kInf, 1e308, -1e308, 2.5, -2.5};
    // A quiet NaN with its sign bit set and a payload, unlike kNan. A kernel that copied a missing
    // input into its output, instead of writing its own NaN, would be caught by the bit
    // comparison.
    const double payload = std::bit_cast<double>(std::uint64_t{0xFFF8'0000'0000'1234});
    Vec x(n);
    // No step in the loop header: each branch advances i itself, one row for a value or as many as
    // the run of missing rows takes.
    for (std::size_t i = 0; i < n;) {
        const auto r = gen() % 16;
        if (r == 0) {  // a run of missing values
            // Runs of 1 to 40 rows, cut off at the end of the data by the second condition of the
            // inner loop. A window of a few rows is emptied completely by most of them and has to
            // start anew.
            const std::size_t run = 1 + gen() % 40;
            for (std::size_t k = 0; k < run && i < n; ++k, ++i) x[i] = (gen() & 1) ? kNan : payload;
        } else {
            x[i++] = pool[gen() % pool.size()];
        }
    }
    return x;
}

// Every row's sum is that of its own window: nothing of a value that has left (an infinity, a
// rounding) stays behind, over NaN runs that empty the window and values whose sums are exact.
TEST(WindowRunningSums, EveryRowIsItsOwnWindowsSum) {
    std::mt19937_64 gen(17);
    // The finite values are small multiples of one half, so sums of up to 400 of them are exact in
    // whatever order they are added. Only that allows an exact comparison between the kernel and
    // the plain loop below.
    const Vec pool = {0.0, -0.0, 1.0, -1.0, 2.5, -2.5, 0.5, kInf, -kInf, 3.0};
    Vec x(3000);
    for (std::size_t i = 0; i < x.size();) {
        if (gen() % 12 == 0) {
            for (std::size_t run = 1 + gen() % 30; run > 0 && i < x.size(); --run) x[i++] = kNan;
        } else {
            x[i++] = pool[gen() % pool.size()];
        }
    }
    for (std::uint64_t w : {1u, 2u, 3u, 7u, 31u, 400u}) {
        for (std::uint64_t m : {0u, 1u, 3u}) {
            Vec sums(x.size(), kNan), means(x.size(), kNan);
            for (std::size_t i = 0; i < x.size(); ++i) {
                double finite = 0.0;  // exact: small multiples of one half
                std::uint64_t count = 0, up = 0, down = 0;
                for (std::size_t j = i + 1 > w ? i + 1 - w : 0; j <= i; ++j) {
                    if (std::isnan(x[j])) continue;
                    ++count;
                    // Infinities are counted rather than added. Adding them would work for one
                    // window, but the counts make the rule plain: both signs give NaN, and one
                    // sign wins over any finite part.
                    if (x[j] == kInf) ++up;
                    else if (x[j] == -kInf) ++down;
                    else finite += x[j];
                }
                if (count < std::max<std::uint64_t>(m, 1)) continue;
                // The finite part starts at 0.0, so a window of nothing but -0.0 sums to 0.0, and
                // the comparison checks that sign.
                sums[i] = up != 0 && down != 0 ? kNan : up != 0 ? kInf : down != 0 ? -kInf : finite + 0.0;
                // The sum is exact, so this division is the only rounding and the mean has a
                // single right result. Infinite and NaN sums pass through it unchanged.
                means[i] = sums[i] / static_cast<double>(count);
            }
            const std::string what = "w=" + std::to_string(w) + " m=" + std::to_string(m);
            expect_same(rolling_sum(x, w, m), sums, what + " sum");
            expect_same(rolling_mean(x, w, m), means, what + " mean");
            // bit_ceil rounds the window up to a power of two, for example 7 to 8 and 400 to 512.
            // Here exact sums make the placing of the blocks invisible, so the aligned form has to
            // agree with the plain one.
            expect_same(rolling_mean_aligned(x, w, m, std::bit_ceil(w)), means, what + " aligned mean");
        }
    }
}

// Blocks cut afresh at every multiple of the alignment: a recomputation from such a multiple gives
// each row whose window it holds the bits of the whole input, huge values, infinities and NaN runs
// before it included; where the alignment is a multiple of the window nothing is cut short.
TEST(WindowRunningSums, AlignedMeansRepeatFromEveryMultipleOfTheAlignment) {
    Vec x = adversarial(2600, 9);
    // Neighbouring doubles near 1e17 are 16 apart, so the 0.3 and other small values are lost in a
    // sum with such a number. The result then depends on how the window is split into partial
    // sums, which is what the alignment is meant to hold fixed.
    for (std::size_t i = 5; i < x.size(); i += 13) x[i] = 1e17 * static_cast<double>(i % 4) + 0.3;
    for (std::uint64_t w : {1u, 2u, 3u, 5u, 7u, 16u, 26u, 31u, 100u}) {
        for (std::uint64_t align : {std::bit_ceil(w), 4 * std::bit_ceil(w)}) {
            for (std::uint64_t m : {w, std::uint64_t{1}}) {
                const std::string what = "w=" + std::to_string(w) + " align=" + std::to_string(align) +
                                         " m=" + std::to_string(m);
                const Vec full = rolling_mean_aligned(x, w, m, align);
                // Of these windows only 1, 2 and 16 divide their alignment. There no block is cut
                // short, the split is the same as in the plain rolling mean, and even the rounding
                // must agree.
                if (align % w == 0) expect_same_bits(full, rolling_mean(x, w, m), what + " whole blocks");
                // Steps of three alignments keep start a multiple of the alignment, which the
                // promise requires. The bound leaves at least one whole window after start.
                for (std::size_t start = align; start + w < x.size(); start += 3 * align) {
                    const Vec part = rolling_mean_aligned(Span(x).subspan(start), w, m, align);
                    // The first w - 1 rows of the part see a shortened window and are dropped.
                    // With w = 5 and start 8, row 4 of the part covers rows 8 to 12 of the input,
                    // the same as row 12 of the full result.
                    const Vec tail(part.begin() + static_cast<std::ptrdiff_t>(w - 1), part.end());
                    const Vec want(full.begin() + static_cast<std::ptrdiff_t>(start + w - 1), full.end());
                    expect_same_bits(tail, want, what + " from row " + std::to_string(start));
                }
            }
        }
    }
}

TEST(WindowExtremes, SameBitsAsAQueueOfPresentRows) {
    for (unsigned seed : {1u, 2u}) {
        const Vec x = adversarial(2600, seed);
        // Goes through each width up to 300 rather than a selection, so a change of method at some
        // width, or a width next to a power of two, cannot fall between samples.
        for (std::uint64_t w = 1; w <= 300; ++w) {
            // The last entry demands a window without gaps. Over this data it makes many rows NaN,
            // while 0 gives a value as soon as one is present.
            for (std::uint64_t m : {std::uint64_t{0}, std::uint64_t{2}, w}) {
                const std::string what = "seed " + std::to_string(seed) + " w=" + std::to_string(w) + " m=" +
                                         std::to_string(m);
                expect_same_bits(rolling_min_max(x, w, m, 0), queue_extremes(x, w, m, false), what + " max");
                expect_same_bits(rolling_min_max(x, w, m, 1), queue_extremes(x, w, m, true), what + " min");
            }
        }
    }
}

// A window of one or two rows sums its own values and nothing else, to the sign of zero: huge values,
// infinities, subnormals and NaN runs before it leave no trace.
TEST(WindowRunningSums, OneAndTwoRowWindowsAreTheirOwnValues) {
    Vec x = adversarial(2600, 4);
    // 5e-324 is the smallest positive double, so these are multiples of it from 0 to 4 with either
    // sign, and where i is odd the zero multiple is -0.0. Any remainder of an earlier huge value
    // would swamp them.
    for (std::size_t i = 0; i < x.size(); i += 7) x[i] = (i % 2 == 0 ? 1.0 : -1.0) * 5e-324 * static_cast<double>(i % 5);
    // Runs after the subnormals and overwrites some of them, which puts values of 1e300 within a
    // few rows of tiny ones.
    for (std::size_t i = 3; i < x.size(); i += 11) x[i] = 1e300 * static_cast<double>(i % 3) + 0.1;
    const auto value = [](double v) { return std::isnan(v) ? 0.0 : v; };
    Vec one(x.size(), kNan), two(x.size(), kNan);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Adding to 0.0 turns -0.0 into 0.0 and changes no other value: the sum of a window starts
        // from a positive zero.
        if (!std::isnan(x[i])) one[i] = 0.0 + x[i];
        const bool before = i > 0 && !std::isnan(x[i - 1]);
        // Adds the older row first and treats a missing one as nothing, so a window with one gap
        // is the other value. Two negative zeros give 0.0, because the sum starts at 0.0. If both
        // rows are missing, the entry stays NaN.
        if (before || !std::isnan(x[i])) two[i] = (0.0 + (i > 0 ? value(x[i - 1]) : 0.0)) + value(x[i]);
    }
    expect_same(rolling_sum(x, 1, 1), one, "one row");
    expect_same(rolling_sum(x, 2, 1), two, "two rows");
}

TEST(WindowExtremes, SameBitsForLongWindowsAndShortInputs) {
    const Vec x = adversarial(6000, 3);
    // The widths sit around 1024 and 2048 and around the input's own length. At 5999 one value
    // leaves at the very end, at 6000 and above none ever does.
    for (std::uint64_t w : {1023u, 1024u, 1025u, 2047u, 3000u, 5999u, 6000u, 6001u}) {
        for (std::uint64_t m : {1u, 700u}) {
            const std::string what = "w=" + std::to_string(w) + " m=" + std::to_string(m);
            expect_same_bits(rolling_min_max(x, w, m, 0), queue_extremes(x, w, m, false), what + " max");
            expect_same_bits(rolling_min_max(x, w, m, 1), queue_extremes(x, w, m, true), what + " min");
        }
    }
    // Short inputs, down to none, with windows shorter than, as long as and longer than the input.
    // Work done in whole blocks has little or nothing to do here, so the handling of leftover rows
    // carries the result.
    for (std::size_t n = 0; n <= 40; ++n) {
        const Vec s = adversarial(n, static_cast<unsigned>(n));
        for (std::uint64_t w : {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{8}, std::uint64_t{n},
                                std::uint64_t{n + 1}, kExpanding}) {
            // Only n = 0 brings a zero width into this list. The queue reference is not defined
            // for it, and EmptyWindowGivesNoValues covers that width.
            if (w == 0) continue;
            const std::string what = "n=" + std::to_string(n) + " w=" + std::to_string(w);
            expect_same_bits(rolling_min_max(s, w, 1, 0), queue_extremes(s, w, 1, false), what + " max");
            expect_same_bits(rolling_min_max(s, w, 1, 1), queue_extremes(s, w, 1, true), what + " min");
        }
    }
}

TEST(WindowBruteForce, DistinctCountSurvivesHeavyChurnOfManyKeys) {
    // Many distinct values in a large window exercise the table's deletions.
    std::mt19937_64 gen(10);
    // There are 5001 possible keys. In the window of 2000 rows a large share of the values is
    // distinct, so nearly every step removes a key or adds one.
    std::uniform_int_distribution<int> d(0, 5000);
    Vec x(20000);
    for (double& v : x) v = d(gen);
    for (std::uint64_t w : {100u, 2000u}) {
        std::map<double, int> counts;
        Vec want(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            // The leaving value goes first, so it is gone before the new one is counted. Erasing a
            // key at zero is essential: otherwise it would stay in the map and size() would count
            // values that are no longer in the window. The data have no NaN, which a map could not
            // order.
            if (i >= w && --counts[x[i - w]] == 0) counts.erase(x[i - w]);
            ++counts[x[i]];
            want[i] = static_cast<double>(counts.size());
        }
        expect_same(rolling_nunique(x, w, 1), want, "churn w=" + std::to_string(w));
    }
}

}  // namespace
}  // namespace sarnel::window
