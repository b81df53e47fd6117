/*
 * Pins down the text that floating-point numbers are read from and written as. Tables of literal
 * inputs and outputs cover the format strings, the spec-driven formatting, the shortest text and
 * the display precision. For the shortest text, seeded random values are also compared with an
 * oracle built on std::to_chars. The direct writer, once matched to that oracle, serves in turn as
 * the reference for the cache. Fixed seeds make a failing run repeat with the same values.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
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
    // A format without a precision parses to nullopt, which is not the same as a precision of 0
    // ("%e" against "%.0e"). Leading zeros and a single plus sign are accepted in the precision,
    // so "%.002f" and "%.+2f" both give 2.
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
    // A point must be followed by digits, and widths, uppercase conversions and text before or
    // after the format are refused. The last entry has a precision too large for 64 bits; it must
    // end in the same error, not in a wrapped number.
    for (const char* text : {"%.f", "%.+f", "%.-1f", "%5.2f", "%d", "%.2F", "2f", "", "%", "%.2fx", "x%.2f", "%..2f",
                             "%.++2f", "%.2 f", "%.99999999999999999999999f"}) {
        auto got = parse_float_format(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error(), CoreError::value(std::string("unsupported float_format \"") + text + "\"")) << text;
    }
}

// One past the largest precision accepted in the table above, 65535. The error kind is checked
// here, not the wording.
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
    // Without a precision, 'f' writes six decimals, while 'e' writes the shortest digits with a
    // bare exponent (1500 gives "1.5e3", not "1.5e+03"). -2.25 is exact in binary, so one decimal
    // is a true tie and goes to the even digit, "-2.2". 'g' with a precision counts decimals here:
    // 1.5 with 3 gives "1.500".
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
    // 1e308 has 309 digits before the point, then come the point and 65535 decimals.
    EXPECT_EQ(format_float_spec(1e308, {'f', 65535}).size(), 309U + 1 + 65535);
    // Sign, leading digit, point, 65535 decimals and the five characters of "e-308".
    EXPECT_EQ(format_float_spec(-1e-308, {'e', 65535}).size(), 1U + 1 + 1 + 65535 + 5);
}

TEST(ShortestText, RoundTripsWithPointOrExponent) {
    struct Case {
        double x;
        const char* text;
    };
    // The form changes at two edges: 9999999999999998.0 is still written out while 1e16 takes an
    // exponent, and 1e-4 is written out while 1e-5 is not. Comparing text rather than numbers is
    // what tells -0.0 from 0.0.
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

// Widening to double first would show the float's rounding error: 0.1F would come out as
// 0.10000000149011612 instead of "0.1".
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

// The writer's rules spelled out with the standard conversions alone: shortest scientific text to
// choose the form, then the shortest fixed text or the scientific one with its exponent tidied.
template <class T>
std::string shortest_oracle(T x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    char buf[64];
    auto sci = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string text(buf, sci.ptr);
    const std::size_t e = text.find('e');
    // std::stoi takes the sign and the padding of the standard exponent, so "1e-05" yields -5 and
    // is rebuilt as "1e-5", and "1e+20" becomes "1e20".
    const int exp = std::stoi(text.substr(e + 1));
    // Returning here also keeps the fixed conversion below short enough for buf; 1e300 written out
    // would need 301 digits.
    if (x != 0 && (exp >= 16 || exp < -4)) return text.substr(0, e + 1) + std::to_string(exp);
    auto fixed = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    text.assign(buf, fixed.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// Bits must be an unsigned type as wide as T, because sizeof x bytes are copied out of it.
template <class T, class Bits>
void expect_shortest_matches_oracle(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> exponent(-8, 19);
    std::uniform_real_distribution<double> unit(1.0, 10.0);
    for (int k = 0; k < 300000; ++k) {
        T x;
        switch (k % 4) {
            case 0: {  // any bit pattern
                const auto bits = static_cast<Bits>(rng());
                std::memcpy(&x, &bits, sizeof x);
                break;
            }
            case 1:  // the fixed range and its edges
                // Exponents from -8 to 19 cross both places where the text changes form, 1e-4 and
                // 1e16.
                x = static_cast<T>(unit(rng) * std::pow(10.0, exponent(rng)));
                break;
            case 2:  // whole values, some beyond the exact integers
                // The shift leaves 53 bits, which a double holds exactly; scaling by a power of
                // two then adds no rounding until the cast to T.
                x = static_cast<T>(std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 40)));
                break;
            default:  // few decimals
                x = static_cast<T>(static_cast<double>(rng() % 100000000) / std::pow(10.0, static_cast<double>(rng() % 12)));
                break;
        }
        // k % 8 == 1 falls within the k % 4 == 1 group, so half of the fixed-range values are
        // negated.
        if (k % 8 == 1) x = -x;
        std::string got;
        append_shortest(got, x);
        char direct[kMaxShortestText];
        // The string is built from the returned length, so the test does not rely on a terminating
        // zero.
        const std::string written(direct, write_shortest(direct, x));
        ASSERT_EQ(got, shortest_oracle(x)) << static_cast<double>(x);
        ASSERT_EQ(written, got);
    }
}

TEST(ShortestText, EqualsTheStandardConversionsEverywhere) {
    expect_shortest_matches_oracle<double, std::uint64_t>(1);
    expect_shortest_matches_oracle<float, std::uint32_t>(2);
    // Some literals fall between two doubles: 9007199254740993 is 2^53 + 1 and is stored as
    // 9007199254740992. The rest sit on or near the form changes and the two zeros.
    for (const double x : {4503599627370496.5, 9007199254740993.0, 999999986991104.0, 1e15, 123456789012345.6, 100.0,
                           -0.0, 0.0, 0.0001, 9.999999999999999e-5, 9999999999999998.0, 1e16}) {
        std::string got;
        append_shortest(got, x);
        EXPECT_EQ(got, shortest_oracle(x)) << x;
        std::string single;
        append_shortest(single, static_cast<float>(x));
        EXPECT_EQ(single, shortest_oracle(static_cast<float>(x))) << x;
    }
}

TEST(ShortestText, CachedTextsEqualFreshOnes) {
    // A small pool of recurring values among fresh ones, so slots are hit, missed and replaced.
    std::mt19937_64 rng(3);
    std::vector<double> pool;
    // Hundredths from 0.00 to 399.99, drawn with possible repeats.
    for (int k = 0; k < 6000; ++k) pool.push_back(static_cast<double>(rng() % 40000) / 100.0);
    pool.push_back(-0.0);
    pool.push_back(0.0);
    pool.push_back(kInf);
    pool.push_back(-1.2345678901234567e-308);  // longer than a slot holds
    ShortestTextCache cache;
    for (int k = 0; k < 200000; ++k) {
        double x = pool[rng() % pool.size()];
        // One draw in five is a random bit pattern instead of a pool value, which brings in texts
        // of very different lengths.
        if (k % 5 == 0) {
            const std::uint64_t bits = rng();
            std::memcpy(&x, &bits, sizeof x);
            if (std::isnan(x)) continue;
        }
        char fresh[kMaxShortestText];
        char cached[kMaxShortestText];
        const std::string want(fresh, write_shortest(fresh, x));
        ASSERT_EQ(std::string(cached, cache.write(cached, x)), want) << x;
    }
    // Values that never recur: the lookup gives way to the plain conversion, with the same texts.
    ShortestTextCache unique;
    for (int k = 0; k < 50000; ++k) {
        const double x = static_cast<double>(k) * 1.0000001 + 0.5;
        char fresh[kMaxShortestText];
        char cached[kMaxShortestText];
        ASSERT_EQ(std::string(cached, unique.write(cached, x)), std::string(fresh, write_shortest(fresh, x))) << x;
    }
}

TEST(DisplayPrecision, FollowsTheMostDecimals) {
    struct Case {
        std::vector<double> values;
        int precision;
    };
    // The result stays between 1 and 6. 0.1 + 0.2 gives 1 although its shortest text has 17
    // decimals, and 1e-7 gives 1 because nothing of it shows within six places. NaN and infinity
    // have no say, so 0.123456789 alone sets the 6 in its row.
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
