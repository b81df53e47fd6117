/*
 * Tests the checks that can be made on a directive before any data frame is at hand. A text is
 * parsed first, then either passed straight to validate_directive or bound with bind_tree and
 * handed to check_standalone_names. Both routes return an error whose exact wording is compared.
 * The last test shows where they part: validation lets an omitted required argument through, and
 * binding refuses it.
 */
#include <gtest/gtest.h>

#include <string>

#include "directive/bind.h"
#include "directive/parser.h"

namespace sarnel::bind {
namespace {

struct ValidateCase {
    std::string text;
    std::string error;  // empty when the text passes
    friend void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.text; }
};

class FramelessValidation : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(FramelessValidation, AppliesBindingChecksWithoutBinding) {
    const auto& c = GetParam();
    const auto parsed = parser::parse_directive(c.text);
    // Each text here is valid syntax, so a refusal further down can only come from
    // validate_directive.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
    const auto r = validate_directive(*parsed);
    if (c.error.empty()) {
        EXPECT_TRUE(r.has_value()) << r.error().text;
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, CoreError::Value);
        EXPECT_EQ(r.error().text, c.error);
    }
}

// A bare unknown name such as "foo" passes, since it may be a column, but "foo:1" can only be a
// command and is refused. "cdl" is reported under the name "style". A trailing comma counts as an
// argument, so "boll:20," has two. Argument numbers start at 0. The min/max rule of mavp is
// applied only when both values are given. The outer command is checked before its operands
// ("ma:0@(foo:1)" reports the 0) and the left side before the right ("style + foo:1" reports
// style).
INSTANTIATE_TEST_SUITE_P(
    Table, FramelessValidation,
    ::testing::Values(
        ValidateCase{"style", "command \"style\" requires a sub-command"},
        ValidateCase{"cdl", "command \"style\" requires a sub-command"},
        ValidateCase{"CDL", "command \"style\" requires a sub-command"},
        ValidateCase{"KDJ", "command \"kdj\" requires a sub-command"}, ValidateCase{"close", ""},
        ValidateCase{"Close", ""}, ValidateCase{"foo", ""}, ValidateCase{"rsi", ""}, ValidateCase{"macd", ""},
        ValidateCase{"foo:1", "unknown command \"foo\""},
        ValidateCase{"macd.foo", "command \"macd\" has no sub-command \"foo\""},
        ValidateCase{"kdj:9", "command \"kdj\" requires a sub-command"},
        ValidateCase{"boll:20,2", "command \"boll\" accepts at most 1 argument(s), got 2"},
        ValidateCase{"boll:20,", "command \"boll\" accepts at most 1 argument(s), got 2"},
        ValidateCase{"boll:x", "boll: argument #0 must be an integer >= 1, got 'x'"},
        ValidateCase{"macd.signal:,x", "macd: argument #1 must be an integer >= 1, got 'x'"},
        ValidateCase{"rsi:", ""}, ValidateCase{"mavp:30,2", "mavp: min_period (30) must be <= max_period (2)"},
        ValidateCase{"mavp:,2@,high", ""}, ValidateCase{"mavp:30@,high", ""}, ValidateCase{"mavp:2,30@,high", ""},
        // What every read refuses, in the read's words.
        ValidateCase{"mavp:2,30", "series argument #1 is required"},
        ValidateCase{"mavp:2,30@high,", "series argument #1 is required"},
        ValidateCase{"correl:5@close", "series argument #1 is required"}, ValidateCase{"beta:5@,open", ""},
        ValidateCase{"repeat:3", "a boolean series argument is required"},
        ValidateCase{"repeat:3@", "empty column / command name"}, ValidateCase{"repeat:3@close", ""},
        ValidateCase{"hv:3,5", "invalid time frame '5'"}, ValidateCase{"hv:3,15x", "invalid time frame unit in '15x'"},
        ValidateCase{"hv:3,0m", "invalid time frame '0m'"}, ValidateCase{"hv:3,5m", ""}, ValidateCase{"hv:3", ""},
        ValidateCase{"ma:0@(hv:3,5)", "ma: argument #0 must be an integer >= 1, got '0'"},
        ValidateCase{"ma:5@(hv:3,5)", "invalid time frame '5'"},
        ValidateCase{"mavp:30,2,9", "mavp: argument #2 must be an integer in [0, 8], got '9'"},
        ValidateCase{"ma@(foo:1)", "unknown command \"foo\""},
        ValidateCase{"ma:0@(foo:1)", "ma: argument #0 must be an integer >= 1, got '0'"},
        ValidateCase{"ma@kdj", "command \"kdj\" requires a sub-command"},
        ValidateCase{"style + foo:1", "command \"style\" requires a sub-command"},
        ValidateCase{"close + foo:1", "unknown command \"foo\""}, ValidateCase{"-~(rsi:14 > 70)", ""},
        ValidateCase{"ma@", ""}));

// Despite the name, the check also refuses a bad time frame and a missing series argument, at
// whatever depth they sit.
TEST(StandaloneNames, RefuseOnlyCommandNamesThatNeedASubCommand) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {{"close > kdj", "command \"kdj\" requires a sub-command"},
                 {"ma:5@kdj", "command \"kdj\" requires a sub-command"},
                 {"style | cdl", "command \"style\" requires a sub-command"},
                 {"rsi", ""},
                 {"tr + obv", ""},
                 {"-foo", ""},
                 {"ma:5@", ""},
                 {"ma:5@(ema:3@minmax)", "command \"minmax\" requires a sub-command"},
                 {"close > hv:3,1x", "invalid time frame unit in '1x'"},
                 {"ma:5@(correl:5)", "series argument #1 is required"},
                 {"correl", ""}};
    for (const auto& c : cases) {
        const auto parsed = parser::parse_directive(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        const auto bound = bind_tree(*parsed);
        // Binding accepts all of these texts; the refusals below are found only by the separate
        // check on the bound tree.
        ASSERT_TRUE(bound.has_value()) << c.text << ": " << bound.error().text;
        const auto r = check_standalone_names(*bound);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().text;
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error().text, c.error);
        }
    }
    // An empty name passes, which is what lets "ma:5@" through with its operand left out. The name
    // is matched without regard to case, so "Style" is refused like "style".
    EXPECT_TRUE(check_standalone_name("").has_value());
    EXPECT_FALSE(check_standalone_name("Style").has_value());
}

// "rsi:" holds one omitted argument. The canonical text drops it and reads "rsi", yet the parsed
// tree still carries it, so binding reports argument #0 as missing.
TEST(FramelessValidation, PassesWhatBindingLaterRefusesForAMissingArgument) {
    const auto parsed = parser::parse_directive("rsi:");
    ASSERT_TRUE(validate_directive(*parsed).has_value());
    EXPECT_EQ(parsed->canonical_text(), "rsi");
    const auto bound = bind_tree(*parsed);
    ASSERT_FALSE(bound.has_value());
    EXPECT_EQ(bound.error().text, "rsi: argument #0 is required");
}

}  // namespace
}  // namespace sarnel::bind
