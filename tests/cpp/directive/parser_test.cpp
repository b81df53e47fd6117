/*
 * Pins down parse_directive from the outside: text goes in, and either an error with a line and
 * column or a tree comes back. Refused texts are compared by their whole message; accepted ones
 * are rendered by shape() and compared as one string, so a wrong grouping shows up as a misplaced
 * bracket. A few smaller pieces that work on a ParserState or on an operator are also called
 * directly. The last part covers two separate bounds, MAX_NESTING on constructs open at once in
 * the text and MAX_TREE_HEIGHT on the tree being built, which share one error message.
 */
#include "directive/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "tree_text.h"

namespace sarnel::parser {
namespace {

using sarnel::testing::shape;

// Reserves the full size first because the depth tests ask for a million copies. An empty `s`
// gives an empty string, which is how forms without closing text, such as "-", are built.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

struct SyntaxCase {
    std::string text;
    std::string message;
    // gtest finds this by argument-dependent lookup and prints the directive text of a failing
    // case; without it the struct would be dumped as raw bytes.
    friend void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.text; }
};

class SyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrors, ReportTheFirstFaultWithItsLineAndColumn) {
    const auto& c = GetParam();
    const auto r = parse_directive(c.text);
    // The streamed part is evaluated only when the assertion fails, so `*r` is read only when
    // there is a tree to show.
    ASSERT_FALSE(r.has_value()) << shape(*r);
    EXPECT_EQ(r.error().kind, CoreError::DirectiveSyntax);
    EXPECT_EQ(r.error().text, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyntaxErrors,
    ::testing::Values(
        SyntaxCase{"", "empty directive (line 1, column 1)"},
        SyntaxCase{"   ", "empty directive (line 1, column 4)"},
        SyntaxCase{"\t\r\n ", "empty directive (line 2, column 2)"},
        SyntaxCase{"close open", "expected end of directive (line 1, column 7)"},
        SyntaxCase{"close >", "unexpected end of directive (line 1, column 8)"},
        SyntaxCase{"close\n  > ~", "unexpected end of directive (line 2, column 6)"},
        SyntaxCase{"close\r\n>", "unexpected end of directive (line 2, column 2)"},
        SyntaxCase{"-", "unexpected end of directive (line 1, column 2)"},
        SyntaxCase{"(", "unexpected end of directive (line 1, column 2)"},
        SyntaxCase{"close > $", "unexpected token '$' (line 1, column 9)"},
        SyntaxCase{"!close", "unexpected token '!' (line 1, column 1)"},
        SyntaxCase{"a <> b", "unexpected token '>' (line 1, column 4)"},
        SyntaxCase{"\xC3\xA9", "unexpected token '\xC3\x83' (line 1, column 1)"},  // byte C3 shown as U+00C3
        SyntaxCase{"close > \xE2\x82\xAC", "unexpected token '\xC3\xA2' (line 1, column 9)"},
        SyntaxCase{"1.2.3", "invalid number '1.2.3' (line 1, column 6)"},
        SyntaxCase{"1..2", "invalid number '1..2' (line 1, column 5)"},
        SyntaxCase{"-.", "invalid number '-.' (line 1, column 3)"},
        SyntaxCase{"close*-.", "invalid number '-.' (line 1, column 9)"},
        SyntaxCase{". 5", "unexpected token '.' (line 1, column 1)"},
        SyntaxCase{"(close", "expected ')' (line 1, column 7)"},
        SyntaxCase{"(close  x", "expected ')' (line 1, column 9)"},
        SyntaxCase{"ma@(close", "expected ')' (line 1, column 10)"},
        SyntaxCase{"()", "unexpected token ')' (line 1, column 2)"},
        SyntaxCase{"ma:5)", "expected end of directive (line 1, column 5)"},
        SyntaxCase{"a => b", "expected end of directive (line 1, column 3)"},
        SyntaxCase{"a = b", "expected end of directive (line 1, column 3)"},
        SyntaxCase{"ma:5 10", "expected end of directive (line 1, column 6)"},
        SyntaxCase{"ma@ macd.signal", "expected end of directive (line 1, column 9)"},
        SyntaxCase{"ma@close:5", "expected end of directive (line 1, column 9)"},
        SyntaxCase{"ma@5", "expected end of directive (line 1, column 4)"},
        SyntaxCase{"5ma", "expected end of directive (line 1, column 2)"},
        SyntaxCase{"1e5", "expected end of directive (line 1, column 2)"},
        SyntaxCase{"close\n\n  open", "expected end of directive (line 3, column 3)"}));

struct ShapeCase {
    std::string text;
    // Expected output of shape(); within this struct the member name hides that function.
    std::string shape;
    friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.text; }
};

class Shapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Shapes, ParseToTheExpectedTree) {
    const auto& c = GetParam();
    const auto r = parse_directive(c.text);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(shape(*r), c.shape);
}

// A minus directly before a digit or dot, where an operand is expected, belongs to the number:
// "-5" is the literal #-5, while "- 5" negates #5. After an operand it is subtraction, so "close
// -1" and "close-1" give the same tree, and "close*-1" multiplies by #-1. Parentheses steer the
// grouping but leave no node behind.
INSTANTIATE_TEST_SUITE_P(
    SignsAndNumbers, Shapes,
    ::testing::Values(ShapeCase{"close-1", "(- close #1)"}, ShapeCase{"close -1", "(- close #1)"},
                      ShapeCase{"close*-1", "(* close #-1)"}, ShapeCase{"-close", "(neg close)"},
                      ShapeCase{"- 5", "(neg #5)"}, ShapeCase{"-5", "#-5"}, ShapeCase{"--x", "(neg (neg x))"},
                      ShapeCase{"- -x", "(neg (neg x))"}, ShapeCase{"-~x", "(neg (not x))"},
                      ShapeCase{"~(close < open)", "(not (< close open))"}, ShapeCase{"5.", "#5"},
                      ShapeCase{".5", "#0.5"}, ShapeCase{"-.5", "#-0.5"}, ShapeCase{"007", "#7"},
                      ShapeCase{"0.0000001", "#0.0000001"}, ShapeCase{"(close)", "close"},
                      ShapeCase{" ( ( close ) ) ", "close"}));

// Operators of one level group to the left, and `&`, `|` and `^` share a level: "a|b&c" is (& (| a
// b) c), unlike in C++. Comparisons chain the same way. One backslash and two are the same
// operator, and both render as the doubled form.
INSTANTIATE_TEST_SUITE_P(
    PrecedenceAndAssociativity, Shapes,
    ::testing::Values(ShapeCase{"a<b<c", "(< (< a b) c)"}, ShapeCase{"a|b&c", "(& (| a b) c)"},
                      ShapeCase{"a+b*c", "(+ a (* b c))"}, ShapeCase{"-a*b", "(* (neg a) b)"},
                      ShapeCase{"a-b-c", "(- (- a b) c)"}, ShapeCase{"a/b/c", "(/ (/ a b) c)"},
                      ShapeCase{"a+b<c*d", "(< (+ a b) (* c d))"}, ShapeCase{"a<b&c>d", "(& (< a b) (> c d))"},
                      ShapeCase{"a^b|c", "(| (^ a b) c)"}, ShapeCase{"a-(b-c)", "(- a (- b c))"},
                      ShapeCase{"a \\ b", "(\\\\ a b)"}, ShapeCase{"a \\\\ b", "(\\\\ a b)"},
                      ShapeCase{"a >< b", "(>< a b)"}, ShapeCase{"a // b", "(// a b)"},
                      ShapeCase{"a / b", "(/ a b)"}, ShapeCase{"a<=b", "(<= a b)"}, ShapeCase{"a>=b", "(>= a b)"},
                      ShapeCase{"a==b", "(== a b)"}, ShapeCase{"a!=b", "(!= a b)"},
                      ShapeCase{"ma:5 // ma:20", "(// {ma:5} {ma:20})"}));

// A name is lower-cased once it is used as a command ("RSI:14"), but a bare name and a sub-command
// keep their case. An argument runs on until whitespace, a comma, `@` or `)`, so "rsi:14>70" holds
// the single argument "14>70" and only the spaced form compares. A trailing comma or a lone colon
// still counts as an omitted argument. Without parentheses an operand is just one name, which is
// why "ma@high+low" adds low to the command's result.
INSTANTIATE_TEST_SUITE_P(
    NamesAndCommands, Shapes,
    ::testing::Values(
        ShapeCase{"RSI:14", "{rsi:14}"}, ShapeCase{"Close", "Close"}, ShapeCase{"rsi", "rsi"},
        ShapeCase{"ma50", "ma50"}, ShapeCase{"_x1", "_x1"}, ShapeCase{"macd . signal", "{macd.signal}"},
        ShapeCase{"macd.", "{macd.}"}, ShapeCase{"style.3inside", "{style.3inside}"},
        ShapeCase{"rsi:14>70", "{rsi:14>70}"}, ShapeCase{"rsi:14 > 70", "(> {rsi:14} #70)"},
        ShapeCase{"macd.signal:,,9", "{macd.signal:_,_,9}"}, ShapeCase{"ma: 5 , 10", "{ma:5,10}"},
        ShapeCase{"rsi:", "{rsi:_}"}, ShapeCase{"ma:5,", "{ma:5,_}"}, ShapeCase{"hv:20,\xC3\xA9", "{hv:20,\xC3\xA9}"},
        ShapeCase{"ma@,close", "{ma@<>,close}"}, ShapeCase{"ma@", "{ma@<>}"}, ShapeCase{"ma@(ema:5)", "{ma@{ema:5}}"},
        ShapeCase{"ma:10@(high+low)", "{ma:10@(+ high low)}"}, ShapeCase{"ma:5@high", "{ma:5@high}"},
        ShapeCase{"boll.upper:20,2@close", "{boll.upper:20,2@close}"},
        ShapeCase{"ma @ high , low", "{ma@high,low}"}, ShapeCase{"ma@high+low", "(+ {ma@high} low)"},
        ShapeCase{"ma@(5)", "{ma@#5}"},
        ShapeCase{"CDL.Doji", "{cdl.Doji}"}));

// The read only peeks: the position stays at 0 whether or not an operator is found, so a caller
// has to advance by `length` itself.
TEST(ParserPieces, ReadBinaryOpDoesNotAdvanceAndPrefersTwoByteForms) {
    struct Case {
        std::string text;
        std::optional<BinaryOp> op;
        std::size_t length;
    };
    // Two-byte forms win where they exist, but "<>" is not one of them and reads as `<` of length
    // 1. That is why "a <> b" in the syntax table fails at the `>`. A lone "!" or "=" is no
    // operator at all.
    const Case cases[] = {{"<=", BinaryOp::Le, 2}, {"<>", BinaryOp::Lt, 1},   {">< ", BinaryOp::Cross, 2},
                          {">=", BinaryOp::Ge, 2}, {">", BinaryOp::Gt, 1},     {"//", BinaryOp::CrossAbove, 2},
                          {"/", BinaryOp::Div, 1}, {"\\\\", BinaryOp::CrossBelow, 2}, {"\\", BinaryOp::CrossBelow, 1},
                          {"!=", BinaryOp::Ne, 2}, {"!", std::nullopt, 0},     {"=", std::nullopt, 0},
                          {"==", BinaryOp::Eq, 2}, {"a", std::nullopt, 0},     {"", std::nullopt, 0}};
    for (const auto& c : cases) {
        ParserState st{c.text};
        const auto got = read_binary_op(st);
        EXPECT_EQ(st.pos, 0u);
        // This has to be an ASSERT, because the lines below dereference `c.op` whenever `got`
        // holds a value.
        ASSERT_EQ(got.has_value(), c.op.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->op, *c.op) << c.text;
            EXPECT_EQ(got->length, c.length) << c.text;
        }
    }
}

TEST(ParserPieces, ScanIdentifierTakesLettersDigitsAndUnderscore) {
    ParserState st{"ab_9.x"};
    EXPECT_EQ(scan_identifier(st), "ab_9");
    EXPECT_EQ(st.pos, 4u);
    // The second call stands on the dot: it takes nothing and leaves the position alone, so an
    // empty result means that no identifier starts here.
    EXPECT_EQ(scan_identifier(st), "");
    EXPECT_EQ(st.pos, 4u);
}

TEST(ParserPieces, OperatorLevelsAreSharedWithCanonicalText) {
    for (int code = 0; code < 16; ++code) {
        const auto op = static_cast<BinaryOp>(code);
        // Codes 0 to 8 are level 2, 9 and 10 level 3, 11 and 12 level 4, and 13 to 15 level 1; a
        // higher level binds tighter. The rule is written in raw enum values, so reordering
        // BinaryOp breaks this test.
        const int expected = code <= 8 ? 2 : code <= 10 ? 3 : code <= 12 ? 4 : 1;
        EXPECT_EQ(binary_level(op), expected) << code;
    }
}

// ---- Nesting bounds: user text never chooses the depth of the native stack -------------------------

struct DepthCase {
    std::string name;
    std::string open;   // one level of nesting
    std::string close;  // its closing text
    std::size_t first_offset;  // byte offset of the level-opening byte within `open`
    std::size_t levels = 1;    // nesting levels one `open` adds
    friend void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

    // Copies of `open` that just fit. The division drops any remainder, so `levels` must divide
    // MAX_NESTING evenly; otherwise the first level past the limit would not be the first one in
    // the next copy, as failing_column() assumes.
    std::size_t allowed() const { return MAX_NESTING / levels; }
    // Skips the copies that fit and points at the opening byte of the next one, counted from 1.
    // With a limit of 256, "ma@(" fails at 256 * 4 + 3 + 1 = 1028 and "-(" at 128 * 2 + 0 + 1 =
    // 257.
    std::size_t failing_column() const { return allowed() * open.size() + first_offset + 1; }
};

class NestingLimit : public ::testing::TestWithParam<DepthCase> {};

TEST_P(NestingLimit, AllowsTheLimitAndRefusesTheLevelPastIt) {
    const auto& c = GetParam();
    const std::string ok = repeat(c.open, c.allowed()) + "close" + repeat(c.close, c.allowed());
    EXPECT_TRUE(parse_directive(ok).has_value());

    // The closing text still balances, so depth is the only fault in this input.
    const std::string deep = repeat(c.open, c.allowed() + 1) + "close" + repeat(c.close, c.allowed() + 1);
    const auto r = parse_directive(deep);
    ASSERT_FALSE(r.has_value());
    const std::size_t column = c.failing_column();
    EXPECT_EQ(r.error().kind, CoreError::DirectiveSyntax);
    EXPECT_EQ(r.error().text, "directive nests too deeply (line 1, column " + std::to_string(column) + ")");
}

TEST_P(NestingLimit, AMillionLevelsFailCleanly) {
    const auto& c = GetParam();
    // The expected column is the same as for one level too many, which shows that parsing stops at
    // the limit instead of recursing through the remaining text.
    const std::size_t n = 1'000'000;
    const std::string deep = repeat(c.open, n) + "close" + repeat(c.close, n);
    const auto r = parse_directive(deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text,
              "directive nests too deeply (line 1, column " + std::to_string(c.failing_column()) + ")");
}

// The last argument names each test after its case. gtest requires such names to be unique and
// made of letters, digits and underscores, so keep `name` to that.
INSTANTIATE_TEST_SUITE_P(Forms, NestingLimit,
                         ::testing::Values(DepthCase{"Parentheses", "(", ")", 0}, DepthCase{"Negation", "-", "", 0},
                                           DepthCase{"Not", "~ ", "", 0},
                                           DepthCase{"Operands", "ma@(", ")", 3},
                                           DepthCase{"NegatedParentheses", "-(", ")", 0, 2},
                                           DepthCase{"SumsInParentheses", "(a+", ")", 0}),
                         [](const auto& info) { return info.param.name; });

// A plain TEST may reuse the fixture's name because the parameterised tests are registered as
// Forms/NestingLimit, a different suite.
TEST(NestingLimit, MixedFormsCountTogether) {
    // 128 x "(-" reaches 256 levels; the next "(" is the 257th, at byte 256.
    const std::string text = repeat("(-", 128) + "(x" + repeat(")", 129);
    const auto r = parse_directive(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "directive nests too deeply (line 1, column 257)");
}

TEST(NestingLimit, SiblingsDoNotAccumulate) {
    // Depth is the nesting of enclosing constructs, not their count.
    std::string text = "x";
    // Each round opens three levels, 1500 in all, but at most three are open at once. The `|`
    // chain does grow the tree: the first node has height 3 and the last 502, so MAX_TREE_HEIGHT
    // must be at least that.
    for (int i = 0; i < 500; ++i) text += "|(-(y))";
    EXPECT_TRUE(parse_directive(text).has_value());
}

// A flat chain opens no nested construct, so MAX_NESTING does not stop it; left grouping still
// makes the tree one level taller per operator.
TEST(TreeHeightLimit, LongOperatorChainsAreBoundedAtTheOperator) {
    // "a" then "+a" repeated: the k-th operator builds a node of height k + 1.
    const std::string ok = "a" + repeat("+a", MAX_TREE_HEIGHT - 1);
    const auto fine = parse_directive(ok);
    ASSERT_TRUE(fine.has_value());
    EXPECT_EQ(fine->height, MAX_TREE_HEIGHT);

    const std::string tall = "a" + repeat("+a", 1'000'000);
    const auto r = parse_directive(tall);
    ASSERT_FALSE(r.has_value());
    // The operator that would build a node above the bound is the MAX_TREE_HEIGHT-th, at column 2k.
    EXPECT_EQ(r.error().text,
              "directive nests too deeply (line 1, column " + std::to_string(2 * MAX_TREE_HEIGHT) + ")");
}

// The chain alone is accepted at exactly the bound, so a single node above it, be it a negation, a
// command or a sum, has to be refused.
TEST(TreeHeightLimit, EveryLevelAndWrapperCountsTowardsHeight) {
    const std::string chain = "a" + repeat("*a", MAX_TREE_HEIGHT - 1);  // height at the bound
    for (const std::string& text : {"-(" + chain + ")", "ma@(" + chain + ")", "b+(" + chain + ")"}) {
        const auto r = parse_directive(text);
        ASSERT_FALSE(r.has_value()) << text.substr(0, 10);
        // `rfind(prefix, 0) == 0` is a starts-with test. The column is left open because it
        // differs with the wrapper.
        EXPECT_EQ(r.error().text.rfind("directive nests too deeply (line 1, column ", 0), 0u) << r.error().text;
    }
}

}  // namespace
}  // namespace sarnel::parser
