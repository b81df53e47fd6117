#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "io/format/float_text.h"

namespace sarnel::format {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FloatFormatParse, AcceptsTheGrammar) {
    struct Case {
        const char* text;
        FloatFormat expected;
    };
    const Case cases[] = {
        {"%e", {'e', std::nullopt}},   {"%f", {'f', std::nullopt}},  {"%g", {'g', std::nullopt}},
        {"%.2f", {'f', 2}},            {"%.002f", {'f', 2}},         {"%.+2f", {'f', 2}},
        {"%.0e", {'e', 0}},            {"%.65535g", {'g', 65535}},
    };
    for (const auto& c : cases) {
        auto got = parse_float_format(c.text);
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(*got, c.expected) << c.text;
    }
}

TEST(FloatFormatParse, RefusesEverythingElse) {
    for (const char* text : {"%.f", "%.+f", "%.-1f", "%5.2f", "%d", "%.2F", "2f", "", "%", "%.2fx", "x%.2f", "%..2f",
                             "%.++2f", "%.2 f", "%.99999999999999999999999f"}) {
        auto got = parse_float_format(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error(), CoreError::value(std::string("unsupported float_format \"") + text + "\"")) << text;
    }
}

TEST(FloatFormatParse, PrecisionAboveTheLimitIsAnOrderlyError) {
    auto got = parse_float_format("%.65536f");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, CoreError::Value);
}

TEST(FloatFormatSpec, FormatsEachConversion) {
    struct Case {
        double x;
        FloatFormat format;
        const char* text;
    };
    const Case cases[] = {
        {1.5, {'f', 2}, "1.50"},
        {1.5, {'f', std::nullopt}, "1.500000"},
        {-2.25, {'f', 1}, "-2.2"},
        {1500, {'e', std::nullopt}, "1.5e3"},
        {1500, {'e', 2}, "1.50e3"},
        {1, {'e', std::nullopt}, "1e0"},
        {0.001, {'e', std::nullopt}, "1e-3"},
        {-1.25e-300, {'e', 1}, "-1.2e-300"},
        {1.0, {'g', std::nullopt}, "1.0"},
        {1e16, {'g', std::nullopt}, "1e16"},
        {1e-5, {'g', std::nullopt}, "1e-5"},
        {12.5, {'g', std::nullopt}, "12.5"},
        {0.1, {'g', std::nullopt}, "0.1"},
        {1.5, {'g', 3}, "1.500"},
        {kInf, {'f', 2}, "inf"},
        {-kInf, {'e', std::nullopt}, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_float_spec(c.x, c.format), c.text) << c.text;
}

TEST(FloatFormatSpec, LargestPrecisionFits) {
    EXPECT_EQ(format_float_spec(1e308, {'f', 65535}).size(), 309U + 1 + 65535);
    EXPECT_EQ(format_float_spec(-1e-308, {'e', 65535}).size(), 1U + 1 + 1 + 65535 + 5);
}

TEST(ShortestText, RoundTripsWithPointOrExponent) {
    struct Case {
        double x;
        const char* text;
    };
    const Case cases[] = {
        {1.0, "1.0"},     {0.1, "0.1"},          {-2.5, "-2.5"},     {0.0, "0.0"},           {-0.0, "-0.0"},
        {3.0, "3.0"},     {1e20, "1e20"},        {1e16, "1e16"},     {-1e16, "-1e16"},       {1e-5, "1e-5"},
        {1e-4, "0.0001"}, {9999999999999998.0, "9999999999999998.0"}, {1.5e300, "1.5e300"},  {kInf, "inf"},
        {-kInf, "-inf"},  {0.30000000000000004, "0.30000000000000004"}, {5e-324, "5e-324"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_shortest(out, c.x);
        EXPECT_EQ(out, c.text);
    }
}

TEST(ShortestText, SinglePrecisionUsesItsOwnDigits) {
    struct Case {
        float x;
        const char* text;
    };
    const Case cases[] = {{0.1F, "0.1"}, {1e-4F, "0.0001"}, {1e-5F, "1e-5"}, {3.0F, "3.0"}, {1e16F, "1e16"}};
    for (const auto& c : cases) {
        std::string out;
        append_shortest(out, c.x);
        EXPECT_EQ(out, c.text);
    }
}

TEST(DisplayPrecision, FollowsTheMostDecimals) {
    struct Case {
        std::vector<double> values;
        int precision;
    };
    const Case cases[] = {
        {{}, 1},
        {{2.5}, 1},
        {{0.1 + 0.2}, 1},
        {{1.25}, 2},
        {{1e-7}, 1},
        {{1.75, 2.0}, 2},
        {{1.0, kNaN, kInf, 0.123456789}, 6},
        {{1e20}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(float_precision(c.values), c.precision);
}

}  // namespace
}  // namespace sarnel::format
