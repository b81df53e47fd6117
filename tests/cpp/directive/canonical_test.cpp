/*
 * Pins the canonical text of directives, which must be the same for all spellings of one
 * computation and must read back as that computation. A table row is parsed, printed, bound and
 * printed again, because binding turns argument texts into values and can shorten the result
 * further. Separate tests cover trees that binding would refuse, the round trip from key to
 * directive, and the number printer on its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "directive/bind.h"
#include "directive/parser.h"
#include "directive/text.h"

namespace sarnel {
namespace {

struct CanonicalCase {
    std::string text;
    std::string parsed;  // Directive::canonical_text
    // Filled in only where the two forms differ. "ma:+5" keeps its argument text after parsing,
    // but binding reads the number 5 and prints "ma:5".
    std::string bound = {};  // BoundDirective::canonical_text; empty: same as parsed
    // GoogleTest finds this through argument-dependent lookup and shows the source text for a
    // failing row instead of the raw bytes of the struct.
    friend void PrintTo(const CanonicalCase& c, std::ostream* os) { *os << c.text; }
};

// Carries no state; the suites below attach their tables to it, each under its own prefix.
class CanonicalText : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(CanonicalText, PrintsTheOneSpellingOfTheComputation) {
    const auto& c = GetParam();
    const auto parsed = parser::parse_directive(c.text);
    // Must stop here on failure, since the next lines dereference the result. The streamed error
    // is evaluated only when the assertion fails, so reading it is valid.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
    EXPECT_EQ(parsed->canonical_text(), c.parsed);
    const auto bound = bind::bind_tree(*parsed);
    ASSERT_TRUE(bound.has_value()) << bound.error().text;
    EXPECT_EQ(bound->canonical_text(), c.bound.empty() ? c.parsed : c.bound);
}

// Literals are read as doubles and printed with the fewest digits that read back, padded with
// zeros. 9223372036854775807 rounds to 2^63 and prints as 9223372036854776000. A 1 with 400 zeros
// overflows to infinity and prints as 18 with 307 zeros, or 1.8e308, which lies beyond the largest
// double and overflows again when read. A value too small for a double becomes 0, while negative
// zero keeps its sign because it matters as a divisor.
INSTANTIATE_TEST_SUITE_P(
    Numbers, CanonicalText,
    ::testing::Values(CanonicalCase{"3.0", "3"}, CanonicalCase{"-0.5", "-0.5"}, CanonicalCase{"0.0000001", "0.0000001"},
                      CanonicalCase{"10000000000000000000", "10000000000000000000"},
                      CanonicalCase{"-10000000000000000000", "-10000000000000000000"},
                      CanonicalCase{"100000000000000000000", "100000000000000000000"},
                      CanonicalCase{"9223372036854775807", "9223372036854776000"},
                      // No literal names an infinity: the shortest one that reads as it.
                      CanonicalCase{"1" + std::string(400, '0'), "18" + std::string(307, '0')},
                      CanonicalCase{"-1" + std::string(400, '0') + ".5", "-18" + std::string(307, '0')},
                      CanonicalCase{"0." + std::string(400, '0') + "1", "0"},
                      CanonicalCase{"0.1", "0.1"}, CanonicalCase{"-0.0", "-0"},
                      CanonicalCase{"close/-0.0", "close/-0"}, CanonicalCase{"close/-0", "close/-0"},
                      CanonicalCase{"0.0", "0"}));

// Parentheses survive only where dropping them would change the grouping. Operators group from the
// left, so "(a - b) - c" loses them and "a - (b - c)" does not. The rows also fix the precedence:
// | and & share one level, so "(a|b)&c" prints bare while "a|(b&c)" cannot, and // binds more
// loosely than +, so "a // (b+1)" needs none. A single and a double backslash are one operator and
// print as the double one.
INSTANTIATE_TEST_SUITE_P(
    Operators, CanonicalText,
    ::testing::Values(CanonicalCase{"close > open", "close>open"}, CanonicalCase{"a \\ b", "a\\\\b"},
                      CanonicalCase{"a \\\\ b", "a\\\\b"}, CanonicalCase{"a - (b - c)", "a-(b-c)"},
                      CanonicalCase{"(a - b) - c", "a-b-c"}, CanonicalCase{"a - -5", "a--5"},
                      CanonicalCase{"(a+b)*c", "(a+b)*c"}, CanonicalCase{"a*b+c", "a*b+c"},
                      CanonicalCase{"a*(b*c)", "a*(b*c)"}, CanonicalCase{"a<b & c", "a<b&c"},
                      CanonicalCase{"a|(b&c)", "a|(b&c)"}, CanonicalCase{"(a|b)&c", "a|b&c"},
                      CanonicalCase{"a >< b", "a><b"}, CanonicalCase{"a // (b+1)", "a//b+1"},
                      CanonicalCase{"-(close - open)", "-(close-open)"}, CanonicalCase{"-close", "-close"},
                      CanonicalCase{"~~x", "~~x"}, CanonicalCase{"-(-x)", "--x"}, CanonicalCase{"-(x)", "-x"},
                      CanonicalCase{"~(close < open)", "~(close<open)"}, CanonicalCase{"- 5", "-5"},
                      CanonicalCase{"-(ma:5)", "-ma:5"}));

// A bare "RSI" is a plain name and keeps its case; an argument makes it a command, printed in
// lower case. Arguments and series equal to their defaults are dropped from the end and left blank
// in the middle, so "macd.signal:12,20,9" becomes "macd.signal:,20". Before binding the comparison
// is by text, so "2.0" stays although the default is 2. Series names compare exactly, which keeps
// "Low". An operator after an argument is set between spaces, because the argument would otherwise
// swallow it.
INSTANTIATE_TEST_SUITE_P(
    Commands, CanonicalText,
    ::testing::Values(
        CanonicalCase{"RSI", "RSI"}, CanonicalCase{"RSI:14", "rsi:14"}, CanonicalCase{"rsi:14", "rsi:14"},
        CanonicalCase{"CDL.doji", "style.doji"}, CanonicalCase{"BOLL:20", "boll"}, CanonicalCase{"boll: 20", "boll"},
        CanonicalCase{"boll@close", "boll"}, CanonicalCase{"boll", "boll"},
        CanonicalCase{"boll@(high + low)", "boll@(high+low)"}, CanonicalCase{"boll@(ema:5)", "boll@(ema:5)"},
        CanonicalCase{"boll@(5)", "boll@(5)"}, CanonicalCase{"boll@(-close)", "boll@(-close)"},
        CanonicalCase{"ma:5@", "ma:5"}, CanonicalCase{"sar@,Low", "sar@,Low"}, CanonicalCase{"boll@Close", "boll@Close"},
        CanonicalCase{"macd.signal:12,26,9", "macd.signal"}, CanonicalCase{"macd.signal:,,5", "macd.signal:,,5"},
        CanonicalCase{"macd.signal:12,20,9", "macd.signal:,20"}, CanonicalCase{"sar@high,low", "sar"},
        CanonicalCase{"sar@high,Low", "sar@,Low"}, CanonicalCase{"sar@low", "sar@low"},
        CanonicalCase{"macd.dif", "macd"}, CanonicalCase{"macd.dif:12,26", "macd"},
        CanonicalCase{"macd.dea", "macd.signal"}, CanonicalCase{"boll.u:20,2", "boll.upper"},
        CanonicalCase{"boll.u:20,2.0", "boll.upper:,2.0", "boll.upper"}, CanonicalCase{"boll:020", "boll:020", "boll"},
        CanonicalCase{"ma:+5", "ma:+5", "ma:5"}, CanonicalCase{"ma:5,0", "ma:5"}, CanonicalCase{"ma:5,00", "ma:5,00", "ma:5"},
        CanonicalCase{"hv:20,1d,252", "hv:20"}, CanonicalCase{"hv:20,5m", "hv:20,5m"},
        CanonicalCase{"increase:1,+1", "increase:,+1", "increase"}, CanonicalCase{"increase:1,-1", "increase:,-1"},
        CanonicalCase{"style.morningstar:0.3", "style.morningstar"},
        CanonicalCase{"style.morningstar:0.30", "style.morningstar:0.30", "style.morningstar"},
        CanonicalCase{"ma:5@(ma:5@(ma:5@close))", "ma:5@(ma:5@(ma:5))"}, CanonicalCase{"ma:5@(ema)", "ma:5@ema"},
        CanonicalCase{"ma:5@(ema:5 > 1)", "ma:5@(ema:5 > 1)"}, CanonicalCase{"-ema:5 + 1", "-ema:5 + 1"},
        CanonicalCase{"(close + ema:5) - 1", "close+ema:5 - 1"}, CanonicalCase{"(ema:5 + ema:10) / 2", "(ema:5 + ema:10)/2"},
        CanonicalCase{"ma:5 // ma:20", "ma:5 // ma:20"}, CanonicalCase{"close>macd.signal:,,5", "close>macd.signal:,,5"},
        CanonicalCase{"ma:5@,high", "ma:5@,high"}, CanonicalCase{"ma:5@close,high,low", "ma:5@,high,low"},
        CanonicalCase{"rsi:14 > 70", "rsi:14 > 70"}, CanonicalCase{"repeat:3@(close>open)", "repeat:3@(close>open)"},
        CanonicalCase{"repeat@close", "repeat@close"}, CanonicalCase{"mama.mama:0.5", "mama"}));

// A command operand keeps its parentheses unless it prints as its bare name: an operand is read as a
// name or a parenthesised expression.
INSTANTIATE_TEST_SUITE_P(
    CommandOperands, CanonicalText,
    ::testing::Values(
        CanonicalCase{"sar@(ma:3,1),(1),close", "sar@(ma:3,1),(1),close"},
        CanonicalCase{"sar@(ma:3),(1),close", "sar@(ma:3),(1),close"},
        CanonicalCase{"sar@(ma:3,1)", "sar@(ma:3,1)"}, CanonicalCase{"sar@(ma:3@open),close", "sar@(ma:3@open),close"},
        CanonicalCase{"sar@(ma:3@open,close)", "sar@(ma:3@open,close)"},
        CanonicalCase{"sar@(ma:3@open),low", "sar@(ma:3@open)"}, CanonicalCase{"sar@(ma:3@open),", "sar@(ma:3@open)"},
        CanonicalCase{"sar@(macd.signal),close", "sar@(macd.signal),close"},
        CanonicalCase{"sar@(boll:20),close", "sar@boll,close"}, CanonicalCase{"sar@(ma:+3),low", "sar@(ma:+3)", "sar@(ma:3)"},
        CanonicalCase{"sar@(ma:+3),Low", "sar@(ma:+3),Low", "sar@(ma:3),Low"},
        CanonicalCase{"correl:5@(ma:3@(close+1)),(open)", "correl:5@(ma:3@(close+1)),open"},
        CanonicalCase{"correl:5@(ma:3@(close+1),open)", "correl:5@(ma:3@(close+1),open)"},
        CanonicalCase{"ma:5@(ma:5@(sar@(ma:2@high),low))", "ma:5@(ma:5@(sar@(ma:2@high)))"},
        CanonicalCase{"ma:5@(sar@(ma:2@high),(ma:2@low))", "ma:5@(sar@(ma:2@high),(ma:2@low))"}));

// A number operand keeps its parentheses: bare, it would be read as an empty operand and then left
// over, or, negative, as a subtraction.
INSTANTIATE_TEST_SUITE_P(
    NumberOperands, CanonicalText,
    ::testing::Values(CanonicalCase{"ma:3@(-1)", "ma:3@(-1)"}, CanonicalCase{"ma:3@(-0.0)", "ma:3@(-0)"},
                      CanonicalCase{"ma:3@(-.5) * close", "ma:3@(-0.5)*close"}, CanonicalCase{"ma:3@(0)", "ma:3@(0)"},
                      CanonicalCase{"sar@(-1),(-2)", "sar@(-1),(-2)"}, CanonicalCase{"ma:3@(-(1))", "ma:3@(-1)"},
                      CanonicalCase{"ma:3@-1", "ma:3 - 1"}));

// A plain test beside the parameterised ones: it looks at the parsed form alone, since binding
// these trees would give an error instead of a text.
TEST(CanonicalText, ParsedFormPrintsWhatBindingWouldRefuse) {
    // directive_stringify prints validated, unbound trees: a missing required argument or an unknown
    // sub-command still has a text; nothing is dropped for lack of a signature.
    const struct {
        // Empty trailing arguments vanish, so "tr:," prints as "tr". "macd.DEA:12" keeps its 12,
        // although that is the default for "macd.signal": aliases match exact bytes, so "DEA"
        // stays unresolved and has no defaults to compare with.
        std::string text, expect;
    } cases[] = {{"rsi:", "rsi"}, {"macd.DEA:12", "macd.DEA:12"}, {"foo:1@close", "foo:1@close"},
                 {"macd.", "macd."}, {"kdj:9,3", "kdj:9,3"}, {"tr:,", "tr"}};
    for (const auto& c : cases) {
        const auto parsed = parser::parse_directive(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->canonical_text(), c.expect);
    }
}

// Follows each text to its key and back again: parse, bind, print, then parse and bind the key. A
// printer that drops one space or parenthesis too many fails here, either because the key no
// longer parses or because it prints differently.
TEST(CanonicalText, EveryKeyReadsBackAsItsDirective) {
    // An argument ends only at whitespace, `)`, `,` or `@`: without the spaces it would take in the
    // operator after it, and a command operand without parentheses would stop at its name.
    for (const char* text : {"rsi:14 > 70", "(ema:5 + ema:10) / 2", "(boll.upper@(ema:5)) * 2", "ma:5@(3)",
                             "-(ma:5) < close", "ma:5@(macd.signal)", "1" "000000000000000000000000000000000000000"
                             "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                             "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                             "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                             "0000000000 * close"}) {
        const auto bound = bind::bind_tree(*parser::parse_directive(text));
        ASSERT_TRUE(bound.has_value()) << text;
        const std::string key = bound->canonical_text();
        const auto again = parser::parse_directive(key);
        ASSERT_TRUE(again.has_value()) << key;
        const auto rebound = bind::bind_tree(*again);
        ASSERT_TRUE(rebound.has_value()) << key;
        // The key must be a fixed point: printing it again after a second binding may not shorten
        // or change it.
        EXPECT_EQ(rebound->canonical_text(), key);
        // The parsed form has to agree as well, so a key is already canonical before its arguments
        // are turned into values.
        EXPECT_EQ(again->canonical_text(), key);
    }
}

// Calls the number printer without a tree around it, to pin the edges of the double range.
TEST(NumberText, PrintsEveryValueApartAndShortestDecimals) {
    // Whole values from 2^63 on are not saturated: two of them would share one text (a cache name).
    EXPECT_EQ(text::number_text(9223372036854775807.0), "9223372036854776000");
    // -2^63 fits a signed 64-bit integer and prints its exact digits, whereas 2^63 does not fit
    // and prints its shortest digits padded with zeros.
    EXPECT_EQ(text::number_text(-9223372036854775808.0), "-9223372036854775808");
    // This is 2^63 + 2048, the next double above 2^63, and its text must differ from that of its
    // neighbour.
    EXPECT_EQ(text::number_text(9223372036854777856.0), "9223372036854778000");
    EXPECT_EQ(text::number_text(1e19), "10000000000000000000");
    // 1e23 has no exact double; the nearest one lies slightly below it, yet the shortest digits
    // still give a 1 and 23 zeros.
    EXPECT_EQ(text::number_text(1e23), "1" + std::string(23, '0'));
    EXPECT_EQ(text::number_text(-1.5e300), "-15" + std::string(299, '0'));
    // The last value is the double directly above 1e20, 16384 greater. Reading both back exactly
    // shows that neighbours this close keep separate texts.
    for (const double v : {1e300, -1e300, 1e20, 1e20 * (1.0 + 0x1p-52)}) {
        const std::string t = text::number_text(v);
        // Large whole values print without a point or an exponent, only digits and a sign.
        EXPECT_EQ(t.find_first_not_of("-0123456789"), std::string::npos) << t;
        EXPECT_EQ(text::read_number(t), v) << t;
    }
    // A minus sign and 309 digits: 17 significant ones followed by 292 zeros.
    EXPECT_EQ(text::number_text(-1.7976931348623157e308).size(), 310u);
    EXPECT_EQ(text::number_text(-0.0), "-0");
    EXPECT_EQ(text::number_text(0.0), "0");
    // The sum is not the double nearest 0.3, so it takes 17 digits to tell the two apart.
    EXPECT_EQ(text::number_text(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(text::number_text(-1.25), "-1.25");
    // The smallest positive double, written out in full with its only digit at the 324th decimal
    // place.
    EXPECT_EQ(text::number_text(5e-324), "0." + std::string(323, '0') + "5");
    EXPECT_EQ(text::number_text(std::nan("")), "NaN");
    // Trees print infinities differently, as the "18" and zeros rows in the Numbers suite show,
    // because a key has to read back as a number and "-inf" is no literal.
    EXPECT_EQ(text::number_text(-INFINITY), "-inf");
}

}  // namespace
}  // namespace sarnel
