/*
 * Checks how directive text becomes a bound command: aliases resolved to canonical names, defaults
 * filled in, and faults reported with exact wording. Most cases go through bind_text, which parses
 * and then binds, and the table rows compare name, sub-command and arguments, or the error text.
 * The later tests call bind_command, check_argument and argument_rule_error directly, to pin down
 * bare names, the single rules and the final message apart from the parser.
 */
#include "directive/bind.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "compute/indicators/candles/registry.h"
#include "directive/parser.h"

namespace sarnel::bind {
namespace {

// Passes a parse error on through the same result type, so an error seen by a test may come from
// either stage.
Result<BoundDirective> bind_text(std::string_view text) {
    auto parsed = parser::parse_directive(text);
    if (!parsed) return fail(parsed.error());
    return bind_tree(*parsed);
}

// Arguments as texts with their variant initial: "U12 U26 U5", "F0.1", "S1d".
std::string args_text(const BoundCommand& cmd) {
    // Indexed by kind(), so the letters must stand in the order of the kinds that ArgValue
    // numbers; they let a row tell the unsigned 1 (U1) from the signed 1 (I1).
    static constexpr char kinds[] = {'U', 'I', 'F', 'S'};
    std::string out;
    for (const ArgValue& a : cmd.arguments) {
        // Adds the space before each argument but the first, so a command without arguments gives
        // an empty text.
        if (!out.empty()) out += ' ';
        out += kinds[a.kind()];
        out += a.to_text();
    }
    return out;
}

struct BindCase {
    std::string text;
    std::string name;  // canonical name, or empty when binding must fail
    std::string sub;   // "-" for none
    std::string args;  // args_text, or the error message when binding fails
    // GoogleTest finds this friend by argument-dependent lookup and prints the directive's text
    // for a case instead of its raw bytes.
    friend void PrintTo(const BindCase& c, std::ostream* os) { *os << c.text; }
};

class Binding : public ::testing::TestWithParam<BindCase> {};

TEST_P(Binding, GivesCanonicalCommandsWithEveryArgumentOrTheFirstFault) {
    const auto& c = GetParam();
    const auto r = bind_text(c.text);
    // An empty name marks a row that must fail; its args then hold the full message, and sub is
    // not looked at.
    if (c.name.empty()) {
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().kind, CoreError::Value);
        EXPECT_EQ(r.error().text, c.args);
        return;
    }
    ASSERT_TRUE(r.has_value()) << r.error().text;
    // A directive can also bind to something other than a command, such as a column, so the
    // pointer is tested before use and a wrong kind fails the row instead of throwing.
    const auto* cmd = std::get_if<BoundCommand>(&r->node);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->name, c.name);
    // "-" stands for no sub-command, which keeps it apart from an empty one.
    EXPECT_EQ(cmd->sub_command.value_or("-"), c.sub);
    EXPECT_EQ(args_text(*cmd), c.args);
}

// Command names match in either case ("CDL", "RSI"), but sub-commands are exact, so "boll.Upper"
// fails where "boll.upper" binds. An alias for a command's main line, such as "macd.dif" or
// "boll.m", binds with no sub-command at all. The sub-command decides which arguments exist: macd
// takes 12 and 26, and its signal line adds 9. A trailing dot, as in "macd.", is an empty
// sub-command and is refused, not ignored.
INSTANTIATE_TEST_SUITE_P(
    NamesAndSubCommands, Binding,
    ::testing::Values(BindCase{"CDL.doji", "style", "doji", ""}, BindCase{"cdl.doji", "style", "doji", ""},
                      BindCase{"style.doji", "style", "doji", ""}, BindCase{"RSI:14", "rsi", "-", "U14"},
                      BindCase{"foo:1", "", "", "unknown command \"foo\""},
                      BindCase{"macd.foo", "", "", "command \"macd\" has no sub-command \"foo\""},
                      BindCase{"macd.", "", "", "command \"macd\" has no sub-command \"\""},
                      BindCase{"rsi.x", "", "", "command \"rsi\" has no sub-command \"x\""},
                      BindCase{"kdj:9", "", "", "command \"kdj\" requires a sub-command"},
                      BindCase{"macd.dif", "macd", "-", "U12 U26"}, BindCase{"macd.dea", "macd", "signal", "U12 U26 U9"},
                      BindCase{"macd.h", "macd", "histogram", "U12 U26 U9"},
                      BindCase{"macdfix.macd", "macdfix", "histogram", "U9"},
                      BindCase{"ichimoku.base", "ichimoku", "kijun", "U9 U26 U52"},
                      BindCase{"boll.m", "boll", "-", "U20"}, BindCase{"boll.middle", "boll", "-", "U20"},
                      BindCase{"boll.u", "boll", "upper", "U20 F2"},
                      BindCase{"boll.Upper", "", "", "command \"boll\" has no sub-command \"Upper\""},
                      BindCase{"donchian.l:5", "donchian", "lower", "U5"},
                      BindCase{"supertrend.trend", "supertrend", "direction", "U10 F3"},
                      BindCase{"stoch.slowk", "stoch", "k", "U5 U3 U0 U3 U0"},
                      BindCase{"stochrsi.fastd", "stochrsi", "d", "U14 U5 U3 U0"},
                      BindCase{"stoch.fastk", "", "", "command \"stoch\" has no sub-command \"fastk\""},
                      BindCase{"ht_phasor.q", "ht_phasor", "quadrature", ""},
                      BindCase{"ht_sine.sine", "ht_sine", "-", ""}, BindCase{"mama.mama", "mama", "-", "F0.5 F0.05"},
                      BindCase{"mama.fama:0.3", "mama", "fama", "F0.3 F0.05"},
                      BindCase{"pivot_points.pp", "pivot_points", "-", ""},
                      BindCase{"vortex.m", "vortex", "minus", "U14"}, BindCase{"aroon.u:14", "aroon", "up", "U14"},
                      BindCase{"dma.ddd", "dma", "-", "U10 U50"}, BindCase{"style.bullish", "style", "bullish", ""},
                      BindCase{"style.morningstar", "style", "morningstar", "F0.3"},
                      BindCase{"style.mathold:0.25", "style", "mathold", "F0.25"},
                      BindCase{"style.Doji", "", "", "command \"style\" has no sub-command \"Doji\""},
                      BindCase{"style.doji:1", "", "", "command \"style\" accepts at most 0 argument(s), got 1"},
                      BindCase{"style.morningstar:-1", "", "",
                               "style: argument #0 must be a finite number >= 0, got '-1'"}));

// Empty slots count towards the limit and then take their defaults: "ma:5," has two slots and
// gives U5 U0, while "ma:5,," has three and is refused. A slot with no default, as in "rsi:", is
// reported as required. 18446744073709551615 is the largest unsigned 64-bit value, and one more
// fails with the same wording as a malformed number. 1e400 overflows to infinity and is refused,
// yet 1e-400 underflows to 0 and passes. mavp compares its two periods after both have passed
// their own range: 30 and 2 are each valid but out of order.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Binding,
    ::testing::Values(
        BindCase{"rsi:", "", "", "rsi: argument #0 is required"},
        BindCase{"tr:", "", "", "command \"tr\" accepts at most 0 argument(s), got 1"},
        BindCase{"ma:5,", "ma", "-", "U5 U0"},
        BindCase{"ma:5,,", "", "", "command \"ma\" accepts at most 2 argument(s), got 3"},
        BindCase{"macd.signal:,,5", "macd", "signal", "U12 U26 U5"},
        BindCase{"macd.histogram:,,5", "macd", "histogram", "U12 U26 U5"},
        BindCase{"macd:,,5", "", "", "command \"macd\" accepts at most 2 argument(s), got 3"},
        BindCase{"ma:+5", "ma", "-", "U5 U0"},
        BindCase{"ma:-5", "", "", "ma: argument #0 must be an integer >= 1, got '-5'"},
        BindCase{"ma:5.0", "", "", "ma: argument #0 must be an integer >= 1, got '5.0'"},
        BindCase{"ma:0", "", "", "ma: argument #0 must be an integer >= 1, got '0'"},
        BindCase{"ma:+", "", "", "ma: argument #0 must be an integer >= 1, got '+'"},
        BindCase{"ma:18446744073709551615", "ma", "-", "U18446744073709551615 U0"},
        BindCase{"ma:18446744073709551616", "", "", "ma: argument #0 must be an integer >= 1, got '18446744073709551616'"},
        BindCase{"ma:5,9", "", "", "ma: argument #1 must be an integer in [0, 8], got '9'"},
        BindCase{"rsi:14>70", "", "", "rsi: argument #0 must be an integer >= 1, got '14>70'"},
        BindCase{"t3:5,1e-1", "t3", "-", "U5 F0.1"},
        BindCase{"t3:5,nan", "", "", "t3: argument #1 must be a number in [0, 1], got 'nan'"},
        BindCase{"t3:5,+-1", "", "", "t3: argument #1 must be a number in [0, 1], got '+-1'"},
        BindCase{"t3:5,+.5", "t3", "-", "U5 F0.5"},
        BindCase{"kdj.k:9,3,150", "", "", "kdj: argument #2 must be a number in [0, 100], got '150'"},
        BindCase{"kdj.k", "kdj", "k", "U9 U3 F50"}, BindCase{"kdj.d", "kdj", "d", "U9 U3 U3 F50"},
        BindCase{"increase:3,2", "", "", "increase: argument #1 must be one of -1 / 1, got '2'"},
        BindCase{"increase:3,+1", "increase", "-", "U3 I1"},
        BindCase{"increase:3,-1", "increase", "-", "U3 I-1"},
        BindCase{"hv:1", "", "", "hv: argument #0 must be an integer >= 2, got '1'"},
        BindCase{"hv:20", "hv", "-", "U20 S1d I252"}, BindCase{"hv:20,5m,365", "hv", "-", "U20 S5m I365"},
        BindCase{"hv:20,5m,0", "", "", "hv: argument #2 must be an integer >= 1, got '0'"},
        BindCase{"sar:-0.1", "", "", "sar: argument #0 must be a finite number >= 0, got '-0.1'"},
        BindCase{"asi:0", "", "", "asi: argument #0 must be a finite number > 0, got '0'"},
        BindCase{"boll.upper:20,inf", "", "", "boll: argument #1 must be a finite number, got 'inf'"},
        BindCase{"boll.upper:20,1e400", "", "", "boll: argument #1 must be a finite number, got '1e400'"},
        BindCase{"boll.upper:20,1e-400", "boll", "upper", "U20 F0"},
        BindCase{"mama:0.5,1", "", "", "mama: argument #1 must be a number in [0.01, 0.99], got '1'"},
        BindCase{"sarext:1", "sarext", "-", "F1 F0 F0.02 F0.02 F0.2 F0.02 F0.02 F0.2"},
        BindCase{"mavp:10,10", "mavp", "-", "U10 U10 U0"},
        BindCase{"mavp:30,2", "", "", "mavp: min_period (30) must be <= max_period (2)"},
        BindCase{"mavp:0,5", "", "", "mavp: argument #0 must be an integer in [1, 100000], got '0'"},
        BindCase{"mavp:1,100001", "", "", "mavp: argument #1 must be an integer in [1, 100000], got '100001'"},
        BindCase{"mavp:5", "", "", "mavp: argument #1 is required"}));

// Rows with two faults fix which is reported first. "ma:0@(foo:1)" names the bad argument, so a
// command's own arguments are checked before its operands. "macd.foo:1,2,3,4" names the
// sub-command before the count, and "boll:x,y" gives the count before the unreadable values. The
// last row binds ma with three operands, so their number is not limited at this stage.
INSTANTIATE_TEST_SUITE_P(
    OperandsAndOrderOfChecks, Binding,
    ::testing::Values(BindCase{"ma@high", "", "", "ma: argument #0 is required"},
                      BindCase{"ma:5@(foo:1)", "", "", "unknown command \"foo\""},
                      BindCase{"ma:0@(foo:1)", "", "", "ma: argument #0 must be an integer >= 1, got '0'"},
                      BindCase{"macd.foo:1,2,3,4", "", "", "command \"macd\" has no sub-command \"foo\""},
                      BindCase{"boll:x,y", "", "", "command \"boll\" accepts at most 1 argument(s), got 2"},
                      BindCase{"ma:5@close,high,low", "ma", "-", "U5 U0"}));

// The comma before high leaves slot 0 empty. It must stay as a column with an empty name; dropping
// it would move high from the second operand to the first.
TEST(Binding, KeepsEmptyOperandPlaceholdersInTheirSlots) {
    const auto r = bind_text("ma:5@,high");
    ASSERT_TRUE(r.has_value());
    const auto& cmd = std::get<BoundCommand>(r->node);
    ASSERT_EQ(cmd.operands.size(), 2u);
    EXPECT_EQ(std::get<BoundDirective::Column>(cmd.operands[0].node).name, "");
    EXPECT_EQ(std::get<BoundDirective::Column>(cmd.operands[1].node).name, "high");
}

// The left side is a plain column and binds without fault, so the error has to travel up from the
// right side.
TEST(Binding, ReportsTheRightSideOfAnExpression) {
    const auto r = bind_text("close > foo:1");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "unknown command \"foo\"");
}

// A name alone has no sub-command, arguments or operands, so it binds when defaults can fill all
// that the command needs: macd gets 12 and 26, while rsi lacks its first argument. Messages use
// the canonical name, which is why "cdl" is reported as "style".
TEST(BareNames, BindAsTheCommandTheyNameWhenTheyCanStandAlone) {
    const struct {
        std::string name;
        std::string result;  // args, or the error message prefixed with '!'
    } cases[] = {{"OBV", ""},
                 {"tr", ""},
                 {"macd", "U12 U26"},
                 {"RSI", "!rsi: argument #0 is required"},
                 {"kdj", "!command \"kdj\" requires a sub-command"},
                 {"cdl", "!command \"style\" requires a sub-command"},
                 {"CDL", "!command \"style\" requires a sub-command"},
                 {"close", "!unknown command \"close\""}};
    for (const auto& c : cases) {
        const auto r = bind_command(c.name, std::nullopt, {}, {});
        // An empty result is a success with no arguments, as for OBV, so failure needs its own
        // mark in front of the message.
        if (c.result.starts_with('!')) {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error().text, c.result.substr(1));
        } else {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text;
            EXPECT_EQ(args_text(*r), c.result);
            EXPECT_TRUE(r->operands.empty());
        }
    }
}

// "+8" reads as 8, but "-0" is refused for an unsigned rule because of its sign, even though its
// value is in range. FiniteAtLeast and NumberIn include their bounds, so 0 and 100 pass, while
// FiniteAbove excludes its bound and refuses 0. 9223372036854775808 is one past the largest signed
// value, so it fails a rule that asks for at least 1. NaN lies in no range.
TEST(CheckArgument, ReadsEachRuleKindAndWordsItsBound) {
    // The smallest signed value in the table below is written as -9223372036854775807 - 1 because
    // the literal 9223372036854775808 does not fit a signed 64-bit integer.
    const std::int64_t pm1[] = {-1, 1};
    // Designated initialisers set the bounds that a rule kind reads and leave the other fields at
    // their defaults.
    const struct {
        ArgRule rule;
        std::string text;
        std::string expect;  // value text, or the wording prefixed with '!'
    } cases[] = {
        {{.kind = ArgRule::UsizeAtLeast, .ulo = 2}, "2", "2"},
        {{.kind = ArgRule::UsizeAtLeast, .ulo = 2}, "1", "!must be an integer >= 2"},
        {{.kind = ArgRule::UsizeIn, .ulo = 0, .uhi = 8}, "+8", "8"},
        {{.kind = ArgRule::UsizeIn, .ulo = 0, .uhi = 8}, "-0", "!must be an integer in [0, 8]"},
        {{.kind = ArgRule::I64OneOf, .one_of = pm1}, "-1", "-1"},
        {{.kind = ArgRule::I64OneOf, .one_of = pm1}, "0", "!must be one of -1 / 1"},
        {{.kind = ArgRule::I64AtLeast, .imin = -3}, "-3", "-3"},
        {{.kind = ArgRule::I64AtLeast, .imin = -3}, "-4", "!must be an integer >= -3"},
        {{.kind = ArgRule::I64AtLeast, .imin = 1}, "9223372036854775808", "!must be an integer >= 1"},
        {{.kind = ArgRule::I64AtLeast, .imin = -9223372036854775807 - 1}, "-9223372036854775808",
         "-9223372036854775808"},
        {{.kind = ArgRule::Finite}, "-1.5E2", "-150"},
        {{.kind = ArgRule::Finite}, "Infinity", "!must be a finite number"},
        {{.kind = ArgRule::Finite}, "1e", "!must be a finite number"},
        {{.kind = ArgRule::FiniteAtLeast, .flo = 0.0}, "0", "0"},
        {{.kind = ArgRule::FiniteAtLeast, .flo = 0.5}, "0.4", "!must be a finite number >= 0.5"},
        {{.kind = ArgRule::FiniteAbove, .flo = 0.0}, "0", "!must be a finite number > 0"},
        {{.kind = ArgRule::NumberIn, .flo = 0.0, .fhi = 100.0}, "100", "100"},
        {{.kind = ArgRule::NumberIn, .flo = 0.01, .fhi = 0.99}, "NaN", "!must be a number in [0.01, 0.99]"},
        {{.kind = ArgRule::AnyText}, "5m", "5m"},
    };
    for (const auto& c : cases) {
        const auto r = check_argument(c.rule, c.text);
        if (c.expect.starts_with('!')) {
            ASSERT_FALSE(r.has_value()) << c.text;
            // check_argument knows neither command nor position, so its error is the bare wording;
            // argument_rule_error puts the rest around it.
            EXPECT_EQ(r.error(), c.expect.substr(1));
        } else {
            ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
            EXPECT_EQ(r->to_text(), c.expect);
        }
    }
}

// Positions count from zero, so the first argument is #0, and the rejected text is quoted as it
// was given.
TEST(ArgumentRuleError, NamesTheCommandPositionWordingAndText) {
    const auto e = argument_rule_error("boll", 0, "must be an integer >= 1", "x");
    EXPECT_EQ(e.kind, CoreError::Value);
    EXPECT_EQ(e.text, "boll: argument #0 must be an integer >= 1, got 'x'");
}

}  // namespace
}  // namespace sarnel::bind
