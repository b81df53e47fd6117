/*
 * Tests the column statistics of core/stats.h against three kinds of expectation. Pinned values
 * and edge cases come first, then seeded random columns compared bit for bit with plain loops
 * written here, then cases read from a text file and compared within a tolerance. The reference
 * loops take their input from stats::drop_nan and stats::paired_non_nan, so they check the
 * arithmetic while the filters have a test of their own. The exact comparisons pin operation order
 * as well as the formula: regrouping a product or a sum in the library can fail them although the
 * algebra is unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "core/stats.h"

namespace sarnel {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
using V = std::vector<double>;

TEST(Statistics, PinnedValuesFollowTheStatedOperationOrder) {
    // The NaN removes its whole pair. (1,1) and (2,2) remain with means 1.5, so the products sum
    // to 0.25 + 0.25 and the divisor is 2 - 1.
    EXPECT_EQ(stats::covariance(V{1, 2, 3}, V{1, 2, NaN}), 0.5);
    EXPECT_TRUE(std::isnan(stats::covariance(V{1}, V{1})));
    EXPECT_EQ(stats::covariance(V{1, 2, 3, 100}, V{1, 2, 3}), 1.0);  // the shorter length
    EXPECT_EQ(stats::correlation(V{1, 2, 3}, V{2, 4, 6}), 1.0);
    EXPECT_EQ(stats::correlation(V{1, 2, 3}, V{3, 2, 1}), -1.0);
    EXPECT_TRUE(std::isnan(stats::correlation(V{5, 5, 5}, V{1, 2, 3})));
    EXPECT_EQ(stats::skewness(V{1, 2, 3}), 0.0);
    // The mean is 13/3, the squared deviations sum to about 48.67 and the cubed ones to about
    // 132.22. The factor sqrt(2) * 3 / 1 then gives about 1.6523.
    EXPECT_NEAR(stats::skewness(V{1, 2, 10}), 1.65231674033299, 1e-12);
    EXPECT_EQ(stats::skewness(V{5, 5, 5}), 0.0);
    EXPECT_TRUE(std::isnan(stats::skewness(V{1, 2})));
    EXPECT_TRUE(std::isnan(stats::skewness(V{1, NaN, 2})));
    EXPECT_EQ(stats::skewness(V{NaN, 1, 2, 3}), 0.0);
    // The deviations are 1.5 and 0.5 with both signs, so m2 is 5 and m4 is 10.25. That gives 60 *
    // 10.25 / 50 - 27 / 2 = 12.3 - 13.5, and the last digits are the rounding of that subtraction,
    // which an equivalent formula might not reproduce.
    EXPECT_EQ(stats::kurtosis(V{1, 2, 3, 4}), -1.1999999999999993);
    EXPECT_EQ(stats::kurtosis(V{7, 7, 7, 7}), 0.0);
    EXPECT_TRUE(std::isnan(stats::kurtosis(V{1, 2, 3})));
}

// Values that are all one value have no spread whatever their mean rounds to (ten copies of 4.2 have
// the mean 4.200000000000001; ten of 1e200 overflow their sum): skewness and kurtosis 0 as for a zero
// second moment, covariance 0, no correlation. One other value keeps the written passes.
TEST(Statistics, OneRepeatedValueHasNoSpreadWhateverItsMeanRoundsTo) {
    for (double v : {4.2, 0.1, 1.0 / 3.0, 1e200, 1.7e308, 9007199254740994.0, -7.3e-300}) {
        V one(10, v);
        // The gap makes sure missing values are skipped when deciding whether a column repeats one
        // value. Nine copies remain, and nine of 1.7e308 still overflow their sum to infinity.
        one[4] = NaN;
        const V other = {1, 2, 0, 5, 1, 3, 3, 2, 8, 1};
        SCOPED_TRACE(v);
        EXPECT_EQ(stats::skewness(one), 0.0);
        EXPECT_EQ(stats::kurtosis(one), 0.0);
        EXPECT_EQ(stats::covariance(one, one), 0.0);
        EXPECT_EQ(stats::covariance(one, other), 0.0);
        EXPECT_EQ(stats::covariance(other, one), 0.0);
        EXPECT_TRUE(std::isnan(stats::correlation(one, one)));
        EXPECT_TRUE(std::isnan(stats::correlation(other, one)));
        EXPECT_TRUE(stats::one_value(one));
    }
    // An infinity repeated has no mean to deviate from.
    EXPECT_TRUE(std::isnan(stats::skewness(V{INFINITY, INFINITY, INFINITY})));
    // A column with nothing but NaN has no value to repeat, so it does not count as one value.
    EXPECT_FALSE(stats::one_value(V{NaN, NaN}));
    const V near = {4.2, 4.2, 4.2, 4.2, 4.2, 4.2, 4.2, 4.2, 4.2, 4.3};
    EXPECT_NE(stats::skewness(near), 0.0);
    EXPECT_EQ(stats::correlation(near, near), 1.0);
}

// The quotient is held within [-1, 1], but a NaN quotient (an infinite value, squares that overflow)
// is no correlation of -1.
TEST(Statistics, CorrelationKeepsNaNThroughItsBounds) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        V x, y;
    };
    // An infinite value makes the mean infinite, and infinity minus infinity is NaN, which carries
    // into the sums. In the last case the deviations are finite, but 1e200 squared overflows,
    // leaving infinity over infinity.
    const Case cases[] = {
        {{1, 2, inf}, {3, 1, 2}},
        {{3, 1, 2}, {1, 2, inf}},
        {{1, 2, inf}, {1, 2, inf}},
        {{1, -inf, 3}, {1, 2, 3}},
        {{1e200, 2e200, 3e200}, {1e200, 2e200, 3e200}},
    };
    for (const Case& c : cases) {
        const double r = stats::correlation(c.x, c.y);
        EXPECT_TRUE(std::isnan(r)) << r;
    }
}

// Where no interpolation is needed (fraction 0, equal neighbours) the neighbour itself, infinite or
// huge; elsewhere lo + f * (hi - lo) and (lo + hi) * 0.5 as written, zero signs included.
TEST(Statistics, InterpolationGivesTheNeighbourWhereNoneIsNeeded) {
    const double inf = std::numeric_limits<double>::infinity();
    // Comparing bits tells -0.0 from 0.0, which == would not. NaNs of differing bits still count
    // as the same.
    auto same = [](double a, double b) {
        return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    };
    struct Case {
        double lo, hi, fraction, interpolated, midpoint;
    };
    // At fraction 0 the formula alone would fail for -1e308 and 1e308: the difference overflows to
    // infinity, and 0 times infinity is NaN. The last two rows pin zero signs: -0.0 + 0.5 * 0.0 is
    // 0.0, while (-0.0 + -0.0) * 0.5 stays -0.0.
    const Case cases[] = {
        {inf, inf, 0.0, inf, inf},
        {inf, inf, 0.5, inf, inf},
        {-inf, -inf, 0.25, -inf, -inf},
        {1.0, inf, 0.0, 1.0, inf},
        {-inf, 0.0, 0.0, -inf, -inf},
        {-1e308, 1e308, 0.0, -1e308, 0.0},
        {1e308, 1e308, 0.5, 1e308, 1e308},
        {-1e308, -1e308, 0.5, -1e308, -1e308},
        {1.0, inf, 0.5, inf, inf},
        {-inf, inf, 0.5, NaN, NaN},
        {1.0, 2.0, 0.25, 1.25, 1.5},
        {-0.0, 0.0, 0.0, 0.0, 0.0},
        {-0.0, -0.0, 0.5, 0.0, -0.0},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(same(stats::interpolate(c.lo, c.hi, c.fraction), c.interpolated)) << c.lo << " " << c.hi << " " << c.fraction;
        EXPECT_TRUE(same(stats::midpoint(c.lo, c.hi), c.midpoint)) << c.lo << " " << c.hi;
    }
}

TEST(Statistics, MissingValueFiltersKeepOrder) {
    EXPECT_EQ(stats::drop_nan(V{NaN, 1, NaN, -0.0, 2}), (V{1, -0.0, 2}));
    // The second row lacks x, the third lacks y, and the fourth has no partner in the shorter
    // column.
    auto pairs = stats::paired_non_nan(V{1, NaN, 3, 4}, V{5, 6, NaN});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0], (std::pair<double, double>{1, 5}));
}

// The pair statistics as the plain loops over the kept pairs give them, every sum from +0.0 in row order.
double reference_covariance(const V& x, const V& y, bool correlation) {
    const auto pairs = stats::paired_non_nan(x, y);
    // With one pair the divisor n - 1 would be zero.
    if (pairs.size() < 2) return NaN;
    double sx = 0.0, sy = 0.0;
    for (auto [a, b] : pairs) {
        sx += a;
        sy += b;
    }
    const auto n = static_cast<double>(pairs.size());
    const double mx = sx / n, my = sy / n;
    // The deviations need the finished means, hence a second pass over the same pairs.
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (auto [a, b] : pairs) {
        const double dx = a - mx, dy = b - my;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }
    if (!correlation) return sxy / (n - 1.0);
    // A column without spread would divide by zero, so the answer is NaN before the quotient is
    // formed.
    if (sxx == 0.0 || syy == 0.0) return NaN;
    const double r = sxy / std::sqrt(syy * sxx);
    // Rounding can push the quotient just past 1 in magnitude, hence the clamp. NaN goes around it
    // because it has no order relative to the bounds.
    return std::isnan(r) ? r : std::clamp(r, -1.0, 1.0);
}

// Bit for bit over lengths around the lane widths, unequal lengths, NaN in either column, zeros of
// both signs, infinities and magnitudes far apart.
TEST(Statistics, PairStatisticsMatchThePlainPairLoopBitForBit) {
    std::mt19937_64 rng(61);
    const double inf = std::numeric_limits<double>::infinity();
    const double pool[] = {0.0, -0.0, 1.0, -1.0, NaN, inf, -inf, 1e300, 5e-324, 0.1};
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (std::size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 17, 64, 129, 1000}) {
        for (int round = 0; round < 30; ++round) {
            // The second column is zero to two rows longer, so the surplus rows must be ignored.
            V x(n), y(n + rng() % 3);
            for (auto* v : {&x, &y}) {
                for (double& e : *v) {
                    // Even rounds draw integers from -1000 to 1000 scaled by 2^-30 to 2^29, where
                    // a changed summation order shows in the low bits. Odd rounds draw special
                    // values from the pool.
                    e = round % 2 == 0 ? std::ldexp(static_cast<double>(rng() % 2001) - 1000.0, static_cast<int>(rng() % 60) - 30)
                                       : pool[rng() % std::size(pool)];
                    if (rng() % 8 == 0) e = NaN;
                }
            }
            // Bits are compared so that a NaN can match a NaN; its sign and payload then have to
            // match too.
            EXPECT_EQ(bits(stats::covariance(x, y)), bits(reference_covariance(x, y, false))) << n << " " << round;
            EXPECT_EQ(bits(stats::correlation(x, y)), bits(reference_covariance(x, y, true))) << n << " " << round;
            EXPECT_EQ(bits(stats::covariance(y, x)), bits(reference_covariance(y, x, false))) << n << " " << round;
        }
    }
}

// Skewness and kurtosis as the plain loops over the kept values give them, every sum from +0.0.
double reference_moment(const V& values, bool kurtosis) {
    const V v = stats::drop_nan(values);
    // The formulas divide by n - 2, and for kurtosis also by n - 3, so smaller samples have no
    // result.
    if (v.size() < (kurtosis ? 4u : 3u)) return NaN;
    double sum = 0.0;
    for (double x : v) sum += x;
    const auto n = static_cast<double>(v.size());
    const double mean = sum / n;
    double m2 = 0.0, m3 = 0.0, m4 = 0.0;
    for (double x : v) {
        const double d = x - mean;
        m2 += d * d;
        // The grouping is part of the expectation, since floating-point products are not
        // associative: (d * d) * d may differ in the last bit.
        m3 += d * (d * d);
        m4 += (d * d) * (d * d);
    }
    // Without spread the quotients below would be 0 / 0; the agreed result is 0, not NaN.
    if (m2 == 0.0) return 0.0;
    if (!kurtosis) return (std::sqrt(n - 1.0) * n / (n - 2.0)) * (m3 / std::pow(m2, 1.5));
    const double h = (n - 2.0) * (n - 3.0);
    return ((n - 1.0) * ((n + 1.0) * n)) * m4 / (m2 * (h * m2)) - ((n - 1.0) * (n - 1.0)) * 3.0 / h;
}

TEST(Statistics, SkewnessAndKurtosisMatchThePlainLoopsBitForBit) {
    std::mt19937_64 rng(67);
    const double inf = std::numeric_limits<double>::infinity();
    const double pool[] = {0.0, -0.0, 1.0, -1.0, NaN, inf, 1e300, 5e-324, 0.1};
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (std::size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 17, 64, 129, 1000}) {
        for (int round = 0; round < 30; ++round) {
            V x(n);
            for (double& e : x) {
                e = round % 3 != 0 ? std::ldexp(static_cast<double>(rng() % 2001) - 1000.0, static_cast<int>(rng() % 60) - 30)
                                   : pool[rng() % std::size(pool)];
                if (rng() % 8 == 0) e = NaN;
            }
            EXPECT_EQ(bits(stats::skewness(x)), bits(reference_moment(x, false))) << n << " " << round;
            EXPECT_EQ(bits(stats::kurtosis(x)), bits(reference_moment(x, true))) << n << " " << round;
        }
    }
}

// Skips the first character of the line and reads the rest as numbers split by whitespace, with NA
// as NaN. An empty line makes substr throw, and a token that is not a number makes stod throw.
V read_values(const std::string& line) {
    std::istringstream ss(line.substr(1));
    V out;
    std::string tok;
    while (ss >> tok) out.push_back(tok == "NA" ? NaN : std::stod(tok));
    return out;
}

// An expected NaN needs its own branch because a NEAR check cannot pass on NaN. The tolerance is
// absolute up to magnitude 1 and relative above it: 1e-9 for 0.5, but 5e-6 for 5000.
void expect_close(double got, double want, const std::string& what) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << what << " got " << got;
        return;
    }
    // pandas sums in another order; agree to a few ulps of the magnitudes involved.
    EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << what;
}

TEST(StatisticsOracle, AgreesWithPandasOnRandomDataWithNaN) {
    const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / "stats_oracle.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::string xl, yl, rl;
    int cases = 0;
    // A case is three lines: x, y, and the expected covariance, correlation, skewness and kurtosis
    // in that order. An incomplete group at the end stops the loop without being checked.
    while (std::getline(in, xl) && std::getline(in, yl) && std::getline(in, rl)) {
        const V x = read_values(xl), y = read_values(yl), r = read_values(rl);
        ASSERT_EQ(r.size(), 4u);
        const std::string what = "case " + std::to_string(cases);
        expect_close(stats::covariance(x, y), r[0], what + " cov");
        expect_close(stats::correlation(x, y), r[1], what + " corr");
        expect_close(stats::skewness(x), r[2], what + " skew");
        expect_close(stats::kurtosis(x), r[3], what + " kurt");
        ++cases;
    }
    // Guards against a truncated or empty data file, with which the loop would pass having
    // compared little or nothing.
    EXPECT_GE(cases, 100);
}

}  // namespace
}  // namespace sarnel
