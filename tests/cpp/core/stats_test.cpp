#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/stats.h"

namespace sarnel {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
using V = std::vector<double>;

TEST(Statistics, PinnedValuesFollowTheStatedOperationOrder) {
    EXPECT_EQ(stats::covariance(V{1, 2, 3}, V{1, 2, NaN}), 0.5);
    EXPECT_TRUE(std::isnan(stats::covariance(V{1}, V{1})));
    EXPECT_EQ(stats::covariance(V{1, 2, 3, 100}, V{1, 2, 3}), 1.0);  // the shorter length
    EXPECT_EQ(stats::correlation(V{1, 2, 3}, V{2, 4, 6}), 1.0);
    EXPECT_EQ(stats::correlation(V{1, 2, 3}, V{3, 2, 1}), -1.0);
    EXPECT_TRUE(std::isnan(stats::correlation(V{5, 5, 5}, V{1, 2, 3})));
    EXPECT_EQ(stats::skewness(V{1, 2, 3}), 0.0);
    EXPECT_NEAR(stats::skewness(V{1, 2, 10}), 1.65231674033299, 1e-12);
    EXPECT_EQ(stats::skewness(V{5, 5, 5}), 0.0);
    EXPECT_TRUE(std::isnan(stats::skewness(V{1, 2})));
    EXPECT_TRUE(std::isnan(stats::skewness(V{1, NaN, 2})));
    EXPECT_EQ(stats::skewness(V{NaN, 1, 2, 3}), 0.0);
    EXPECT_EQ(stats::kurtosis(V{1, 2, 3, 4}), -1.1999999999999993);
    EXPECT_EQ(stats::kurtosis(V{7, 7, 7, 7}), 0.0);
    EXPECT_TRUE(std::isnan(stats::kurtosis(V{1, 2, 3})));
}

TEST(Statistics, MissingValueFiltersKeepOrder) {
    EXPECT_EQ(stats::drop_nan(V{NaN, 1, NaN, -0.0, 2}), (V{1, -0.0, 2}));
    auto pairs = stats::paired_non_nan(V{1, NaN, 3, 4}, V{5, 6, NaN});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0], (std::pair<double, double>{1, 5}));
}

V read_values(const std::string& line) {
    std::istringstream ss(line.substr(1));
    V out;
    std::string tok;
    while (ss >> tok) out.push_back(tok == "NA" ? NaN : std::stod(tok));
    return out;
}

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
    EXPECT_GE(cases, 100);
}

}  // namespace
}  // namespace sarnel
