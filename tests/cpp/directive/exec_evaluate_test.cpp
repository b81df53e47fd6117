/*
 * Evaluates directive texts over small hand-made frames and compares values, dtypes and error
 * texts with written expectations. Most tests go through eval, which turns a frame and a text into
 * a column or an error. Others call binary_op, required_operand_values or column_values directly,
 * to set up unequal lengths, empty operand nodes or conversion scopes by hand. Float results are
 * compared by value, with a separate check where NaN is expected, or by their bits where the sign
 * of a zero or the content of a NaN counts.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "exec_fixture.h"

namespace sarnel::exec {
namespace {

using testing::bool_values;
using testing::eval;
using testing::f64_values;
using testing::frame_of;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Rows chosen so that every comparison meets NaN, equal values, and crossings after equal rows.
Frame operator_frame() {
    // Rows 2 and 7 hold equal values, and row 4 sets NaN against 3. The tables below are written
    // row by row against these nine pairs, so a changed value changes many expectations.
    return frame_of({"a", "b"}, {Column::from_f64({1, 3, 2, 2, NaN, 5, 1, 3, 2}),
                                 Column::from_f64({2, 2, 2, 1, 3, 3, 3, 3, 3})});
}

// One expected byte per row, 0 or 1; the logical operators further down use the same type.
struct BoolCase {
    const char* text;
    std::vector<std::uint8_t> expected;
};

class ComparisonsAndCrossings : public ::testing::TestWithParam<BoolCase> {};

TEST_P(ComparisonsAndCrossings, FollowIeeeOrderingAndFalseOnNaN) {
    const auto& c = GetParam();
    auto r = eval(operator_frame(), c.text);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->dtype(), DType::Bool);
    // Validity may be absent or point to a null pointer; both mean that no row is null. A
    // comparison that meets NaN gives a plain 0 or 1, not a null.
    EXPECT_TRUE(r->validity() == nullptr || *r->validity() == nullptr);
    EXPECT_EQ(bool_values(*r), c.expected) << c.text;
}

// On the NaN of row 4 only `!=` is true. A crossing compares a row with the one before it: row 1
// rises above because 1 is below 2 and then 3 is above 2, and row 0 has no row before it. `><`
// marks crossings in both directions, here rows 1, 3, 6 and 8. In the escaped literals, one and
// two backslashes are two spellings of the same operator.
INSTANTIATE_TEST_SUITE_P(
    Table, ComparisonsAndCrossings,
    ::testing::Values(BoolCase{"a < b", {1, 0, 0, 0, 0, 0, 1, 0, 1}}, BoolCase{"a <= b", {1, 0, 1, 0, 0, 0, 1, 1, 1}},
                      BoolCase{"a == b", {0, 0, 1, 0, 0, 0, 0, 1, 0}}, BoolCase{"a != b", {1, 1, 0, 1, 1, 1, 1, 0, 1}},
                      BoolCase{"a >= b", {0, 1, 1, 1, 0, 1, 0, 1, 0}}, BoolCase{"a > b", {0, 1, 0, 1, 0, 1, 0, 0, 0}},
                      // Row 3 rises above after equal rows, row 8 falls below after equal rows; NaN on
                      // row 4 blocks rows 4 and 5.
                      BoolCase{"a // b", {0, 1, 0, 1, 0, 0, 0, 0, 0}}, BoolCase{"a \\ b", {0, 0, 0, 0, 0, 0, 1, 0, 1}},
                      BoolCase{"a \\\\ b", {0, 0, 0, 0, 0, 0, 1, 0, 1}},
                      BoolCase{"a >< b", {0, 1, 0, 1, 0, 0, 1, 0, 1}}));

// The close is above the open, yet without an earlier row there is no crossing in either
// direction.
TEST(Crossings, OneRowFrameGivesOneFalseRow) {
    const Frame f = frame_of({"close", "open"}, {Column::from_f64({2}), Column::from_f64({1})});
    for (const char* text : {"close // open", "close \\ open", "close >< open"}) {
        auto r = eval(f, text);
        ASSERT_TRUE(r);
        EXPECT_EQ(bool_values(*r), std::vector<std::uint8_t>{0}) << text;
    }
}

TEST(Arithmetic, IsIeeeDoubleWithNaNPropagating) {
    const Frame f = operator_frame();
    const auto a = f64_values(**f.column_by_name("a"));
    const auto b = f64_values(**f.column_by_name("b"));
    struct Op {
        const char* text;
        double (*fn)(double, double);
    };
    // Lambdas without captures convert to plain function pointers, so one table can hold the text
    // and its scalar counterpart.
    const Op ops[] = {{"a + b", [](double x, double y) { return x + y; }},
                      {"a - b", [](double x, double y) { return x - y; }},
                      {"a * b", [](double x, double y) { return x * y; }},
                      {"a / b", [](double x, double y) { return x / y; }}};
    for (const Op& op : ops) {
        auto r = eval(f, op.text);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->dtype(), DType::Float64);
        const auto v = f64_values(*r);
        ASSERT_EQ(v.size(), a.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Row 4 holds the NaN of column `a`. NaN is unequal to itself, so EXPECT_EQ could not
            // pass on that row.
            if (i == 4) {
                EXPECT_TRUE(std::isnan(v[i])) << op.text;
            } else {
                EXPECT_EQ(v[i], op.fn(a[i], b[i])) << op.text << " row " << i;
            }
        }
    }
}

// Both 0 / 0 and NaN / 0 give NaN; only a non-zero number over zero gives an infinity, with the
// sign of the dividend. Division by zero is an ordinary result here and not an error.
TEST(Arithmetic, DivisionByZeroGivesSignedInfinitiesAndNaN) {
    const Frame f = frame_of({"close"}, {Column::from_f64({2, -3, 0, NaN})});
    auto r = eval(f, "close / 0");
    ASSERT_TRUE(r);
    const auto v = f64_values(*r);
    EXPECT_EQ(v[0], Inf);
    EXPECT_EQ(v[1], -Inf);
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_TRUE(std::isnan(v[3]));
}

// Bools count as 1 and 0: the rows are 1*2+1 = 3, 2*2+0 = 4 and 3*2+1 = 7.
TEST(Arithmetic, IntegerAndBoolOperandsAreConvertedToFloats) {
    const Frame f = frame_of({"i", "p"}, {Column::from_i64({1, 2, 3}), Column::from_bool({1, 0, 1})});
    auto r = eval(f, "i * 2 + p");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dtype(), DType::Float64);
    EXPECT_EQ(f64_values(*r), (std::vector<double>{3, 4, 7}));
}

// Read as truth values, `x` is 0, 1, 1, 0, because its NaN counts as true. So `x ^ p` against 1,
// 1, 0, 0 gives 1, 0, 1, 0.
TEST(Logical, NumbersCountAsTrueWhereNonZeroOrNaN) {
    const Frame f = frame_of({"p", "q", "x"}, {Column::from_bool({1, 1, 0, 0}), Column::from_bool({1, 0, 1, 0}),
                                              Column::from_f64({0, NaN, 2, 0})});
    const BoolCase cases[] = {{"p & q", {1, 0, 0, 0}}, {"p | q", {1, 1, 1, 0}}, {"p ^ q", {0, 1, 1, 0}},
                              {"x & p", {0, 1, 0, 0}}, {"x | q", {1, 1, 1, 0}}, {"x ^ p", {1, 0, 1, 0}}};
    for (const auto& c : cases) {
        auto r = eval(f, c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->dtype(), DType::Bool);
        EXPECT_EQ(bool_values(*r), c.expected) << c.text;
    }
}

// Subtracting from zero would turn +0 into +0, so negation has to flip the sign bit to give -0.
// Since -0.0 == 0.0 holds, only signbit can tell the two apart.
TEST(Unary, NegationFlipsTheSignBitAndNotIsFalseOnNaN) {
    const Frame f = frame_of({"x", "i"}, {Column::from_f64({0, NaN, 2, -0.0}), Column::from_i32({0, 5, 0, 1})});
    auto neg = eval(f, "-x");
    ASSERT_TRUE(neg);
    const auto v = f64_values(*neg);
    EXPECT_TRUE(std::signbit(v[0]) && v[0] == 0.0);
    EXPECT_TRUE(std::isnan(v[1]));
    EXPECT_EQ(v[2], -2.0);
    EXPECT_FALSE(std::signbit(v[3]));
    auto inv = eval(f, "~x");
    ASSERT_TRUE(inv);
    EXPECT_EQ(inv->dtype(), DType::Bool);
    // Both zeros count as false, so their inverse is true, -0.0 included. The NaN counts as true,
    // in line with the logical operators, and its inverse is false.
    EXPECT_EQ(bool_values(*inv), (std::vector<std::uint8_t>{1, 0, 0, 1}));
    auto inv_int = eval(f, "~i");
    ASSERT_TRUE(inv_int);
    EXPECT_EQ(bool_values(*inv_int), (std::vector<std::uint8_t>{1, 0, 1, 0}));
}

TEST(Leaves, NumberFillsTheHeightAndAColumnIsSharedNotCopied) {
    const Frame f = testing::ohlcv_frame(50);
    auto n = eval(f, "3.5");
    ASSERT_TRUE(n);
    EXPECT_EQ(f64_values(*n), std::vector<double>(50, 3.5));
    auto c = eval(f, "close");
    ASSERT_TRUE(c);
    // A bare column name gives a column over the frame's own buffer. Code that writes into a
    // result in place must therefore make sure that nothing else holds the storage.
    EXPECT_TRUE(c->as<F64Data>()->values.shares_storage((*f.column_by_name("close"))->as<F64Data>()->values));
}

// The frame's columns are looked up before the command names. The Int64 dtype also shows that a
// column leaf is passed on as it is, without the conversion to floats that an operator applies.
TEST(Leaves, AColumnNamedLikeACommandIsReadAsTheColumn) {
    const Frame f = frame_of({"ema"}, {Column::from_i64({7, 8})});
    auto r = eval(f, "ema");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dtype(), DType::Int64);
}

// Three routes to the same values: the bare name, the name with its default operands written out,
// and a direct call of run_bare_command.
TEST(Leaves, ABareCommandNameRunsWithItsDefaults) {
    const Frame f = testing::ohlcv_frame(40);
    auto bare = eval(f, "obv");
    auto same = eval(f, "obv@close,volume");
    ASSERT_TRUE(bare && same);
    EXPECT_TRUE(testing::same_values(f64_values(*bare), f64_values(*same)));
    auto direct = run_bare_command(f, "obv");
    ASSERT_TRUE(direct);
    EXPECT_TRUE(testing::same_values(f64_values(*direct), f64_values(*bare)));
}

// The texts cover a number, arithmetic, a comparison, a crossing, both unary operators and a
// command whose window is longer than the frame. Each must give zero rows and no error.
TEST(EmptyFrame, EvaluatesEveryOperatorToAnEmptyColumn) {
    const Frame f = frame_of({"close", "open"}, {Column::from_f64({}), Column::from_f64({})});
    for (const char* text : {"1.5", "close + open", "close > open", "close // open", "-close", "~close", "ema:3"}) {
        auto r = eval(f, text);
        ASSERT_TRUE(r) << text << ": " << r.error().message();
        EXPECT_EQ(r->len(), 0u) << text;
    }
}

// binary_op accepts unequal lengths, and the result here has the four rows of the longer left
// side. Rows 2 and 3 have no right value: a comparison is false there and arithmetic gives NaN.
// The last check shows that row 0 of a crossing is false in a direct call as well.
TEST(BinaryOp, RowsPastTheShorterSideAreFalseOrNaN) {
    const Column l = Column::from_f64({1, 2, 3, 4});
    const Column r = Column::from_f64({0, 5});
    const Column cmp = binary_op(BinaryOp::Gt, l, r);
    EXPECT_EQ(bool_values(cmp), (std::vector<std::uint8_t>{1, 0, 0, 0}));
    const auto sum = f64_values(binary_op(BinaryOp::Add, l, r));
    ASSERT_EQ(sum.size(), 4u);
    EXPECT_EQ(sum[0], 1.0);
    EXPECT_EQ(sum[1], 7.0);
    EXPECT_TRUE(std::isnan(sum[2]) && std::isnan(sum[3]));
    EXPECT_EQ(bool_values(binary_op(BinaryOp::CrossAbove, Column::from_f64({1}), Column::from_f64({0}))),
              std::vector<std::uint8_t>{0});
}

// An operator may write its result over an operand that is a temporary nothing else holds, and over
// nothing else: the bits equal those of a new result, and every column still held elsewhere (the
// frame's, the caller's) keeps its values.
std::vector<std::uint64_t> bits_of(const Column& c) {
    // Compares doubles as raw 64-bit patterns, since == treats +0 and -0 as equal and no NaN as
    // equal to another. The sign and payload of each NaN take part.
    std::vector<std::uint64_t> out;
    for (double v : c.to_f64_values()) out.push_back(std::bit_cast<std::uint64_t>(v));
    return out;
}

TEST(BinaryOp, ResultOverATemporaryEqualsANewResultAndLeavesHeldColumnsAlone) {
    // NaNs of both signs and several payloads meet in some rows, infinities and zeros of both signs.
    const auto nan = [](std::uint64_t b) { return std::bit_cast<double>(b); };
    const std::vector<double> a{1.5, -0.0, nan(0x7FF8'0000'0000'0001), nan(0xFFF8'0000'0000'0123), 3.0,
                                std::numeric_limits<double>::infinity(), 0.0, nan(0x7FF8'DEAD'0000'0000)};
    const std::vector<double> b{2.0, 0.0, nan(0xFFF8'0000'0000'0456), 4.0, nan(0x7FF8'0000'0000'0789), -2.5, -0.0,
                                nan(0xFFF8'BEEF'0000'0000)};
    const Frame f = frame_of({"a", "b"}, {Column::from_f64(a), Column::from_f64(b)});
    for (BinaryOp op : {BinaryOp::Add, BinaryOp::Sub, BinaryOp::Mul, BinaryOp::Div}) {
        SCOPED_TRACE(static_cast<int>(op));
        const Column l = Column::from_f64(a), r = Column::from_f64(b);
        // Both operands are named variables that stay alive, so neither may be written over. This
        // result is the reference for the calls below, which pass a temporary on the left, on the
        // right and on both sides.
        const std::vector<std::uint64_t> fresh = bits_of(binary_op(op, l, r));
        EXPECT_EQ(bits_of(binary_op(op, Column::from_f64(a), r)), fresh);
        EXPECT_EQ(bits_of(binary_op(op, l, Column::from_f64(b))), fresh);
        EXPECT_EQ(bits_of(binary_op(op, Column::from_f64(a), Column::from_f64(b))), fresh);
        // `left` tells on which side the number stands. It matters for Sub and Div: 2.5 - x and x
        // - 2.5 differ. The expected bits come from a column filled with 2.5, so the form with a
        // number must match the form with two columns exactly, NaN rows included.
        for (const bool left : {true, false}) {
            const Column spread = Column::from_f64(std::vector<double>(a.size(), 2.5));
            const std::vector<std::uint64_t> want = bits_of(left ? binary_op(op, spread, l) : binary_op(op, l, spread));
            EXPECT_EQ(bits_of(binary_op_number(op, l, 2.5, left, a.size())), want);
            EXPECT_EQ(bits_of(binary_op_number(op, Column::from_f64(a), 2.5, left, a.size())), want);
        }
        // Checked after all calls of the round, so a write into a held operand by any of them
        // shows up here.
        EXPECT_EQ(bits_of(l), bits_of(Column::from_f64(a)));
        EXPECT_EQ(bits_of(r), bits_of(Column::from_f64(b)));
    }
    // The first call gets a temporary that may be reused, the second a column that the frame still
    // holds; the bits must not depend on which it was.
    EXPECT_EQ(bits_of(unary_op(true, Column::from_f64(a))), bits_of(unary_op(true, *f.column_by_name("a").value())));
    // Chains over the frame's columns: every intermediate is a temporary, the frame's columns are not.
    for (const char* text : {"(a + b) * 2 - a / b", "-(a - b) + -a", "2 / (a * b) - (1 - b)", "-(-a)"}) {
        auto got = eval(f, text);
        ASSERT_TRUE(got) << text;
        // All the texts run on the same frame, so a write into one of its columns would also spoil
        // the input of the texts after it.
        EXPECT_EQ(bits_of(**f.column_by_name("a")), bits_of(Column::from_f64(a))) << text;
        EXPECT_EQ(bits_of(**f.column_by_name("b")), bits_of(Column::from_f64(b))) << text;
    }
    // Flipping the sign bit twice gives back the exact input, including the signs and payloads of
    // the NaNs and the signs of the zeros.
    auto twice = eval(f, "-(-a)");
    ASSERT_TRUE(twice);
    EXPECT_EQ(bits_of(*twice), bits_of(Column::from_f64(a)));
}

// ---- Errors ------------------------------------------------------------------------------------

struct ErrorCase {
    const char* text;
    CoreError::Kind kind;
    const char* message;  // CoreError::message()
};

// Has no `high`, `low` or `volume`, so commands that default to them fail, and adds a text and a
// datetime column as operands that must be refused.
Frame error_frame() {
    return frame_of({"open", "close", "s", "t"},
                    {Column::from_f64({1, 2, 3}), Column::from_f64({2, 3, 4}), Column::from_strings({"x", "y", "z"}),
                     Column::from_datetime_ns({0, 1, 2})});
}

class EvaluationErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(EvaluationErrors, NameTheFaultAndComputeNothing) {
    const auto& c = GetParam();
    auto r = eval(error_frame(), c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
}

// Where several things are wrong, the table pins which one is named. `s > t` reports str, so the
// left operand is judged first, and `mfi:3` names `high` although `low` and `volume` are absent
// too. Series slots count from 0, so #1 is the second. In `aroon.up:2@close` the one operand fills
// the first slot and the next falls back to `low`. A name that is no column is tried as a command,
// which explains the wording for `nosuch`.
INSTANTIATE_TEST_SUITE_P(
    Table, EvaluationErrors,
    ::testing::Values(
        ErrorCase{"nosuch", CoreError::Value, "unknown command \"nosuch\""},
        ErrorCase{"ema:5@s", CoreError::Value, "directive operand must be a numeric column, got str"},
        ErrorCase{"s + 1", CoreError::Value, "directive operand must be a numeric column, got str"},
        ErrorCase{"1 < t", CoreError::Value, "directive operand must be a numeric column, got datetime64[ns]"},
        ErrorCase{"s > t", CoreError::Value, "directive operand must be a numeric column, got str"},
        ErrorCase{"-t", CoreError::Value, "directive operand must be a numeric column, got datetime64[ns]"},
        ErrorCase{"ema:5@t", CoreError::Value, "directive operand must be a numeric column, got datetime64[ns]"},
        ErrorCase{"obv", CoreError::ColumnNotFound, "column \"volume\" not found"},
        ErrorCase{"mfi:3", CoreError::ColumnNotFound, "column \"high\" not found"},
        ErrorCase{"aroon.up:2@close", CoreError::ColumnNotFound, "column \"low\" not found"},
        ErrorCase{"beta:5", CoreError::Value, "series argument #1 is required"},
        ErrorCase{"correl:5@close", CoreError::Value, "series argument #1 is required"},
        ErrorCase{"mavp:2,5", CoreError::Value, "series argument #1 is required"},
        ErrorCase{"repeat:3", CoreError::Value, "a boolean series argument is required"},
        ErrorCase{"repeat:3@s", CoreError::Value, "directive operand must be a numeric column, got str"},
        ErrorCase{"hv:2,1w", CoreError::Value, "invalid time frame unit in '1w'"},
        ErrorCase{"hv:2,0m", CoreError::Value, "invalid time frame '0m'"},
        ErrorCase{"ema:2@nosuch", CoreError::Value, "unknown command \"nosuch\""}));

// Together with `mfi:3` on error_frame, where `high` is named, this shows that the price columns
// are looked up ahead of the volume.
TEST(EvaluationErrors, MfiNamesVolumeOnlyWhenThePriceColumnsExist) {
    const Frame f = testing::ohlcv_frame(10);
    const Frame no_volume = *f.select_columns(std::vector<std::string>{"open", "high", "low", "close"});
    auto r = eval(no_volume, "mfi:3");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::column_not_found("volume"));
}

TEST(EvaluationErrors, EmptyOperandPlaceholdersFallBackOrFail) {
    const Frame f = testing::ohlcv_frame(20);
    // An empty placeholder in a slot with a default reads the default column.
    auto placeholder = eval(f, "beta:5@,open");
    auto written = eval(f, "beta:5@close,open");
    ASSERT_TRUE(placeholder && written);
    EXPECT_TRUE(testing::same_values(f64_values(*placeholder), f64_values(*written)));
    // A direct call with an empty placeholder in slot 1 is the missing second series.
    std::vector<BoundDirective> ops(2);
    // The nodes are filled by hand. An empty column name stands for an operand that was left
    // empty, and slot 1 has no default to fall back on.
    ops[0].node = BoundDirective::Column{"close"};
    ops[1].node = BoundDirective::Column{""};
    auto r = required_operand_values(f, ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "series argument #1 is required");
    // `repeat` evaluates its operand as an expression, so an empty one is an empty name.
    std::vector<BoundDirective> empty(1);
    empty[0].node = BoundDirective::Column{""};
    // The span points at this variable and owns nothing, so the variable has to outlive the call.
    const ArgValue three{std::uint64_t{3}};
    auto rep = dispatch_overlap(f, "repeat", std::nullopt, std::span(&three, 1), empty);
    ASSERT_FALSE(rep);
    EXPECT_EQ(rep.error().text, "empty column / command name");
}

// ---- Input readers -------------------------------------------------------------------------------

TEST(InputReaders, Float64DefaultsAreReadInPlaceOthersConverted) {
    const Frame f = frame_of({"close", "volume"}, {Column::from_f64({1, 2}), Column::from_i64({3, 4})});
    auto close = column_values(f, "close");
    ASSERT_TRUE(close);
    // A Float64 column is handed out as a view. The equal data pointers show that no copy was
    // made, so the span is usable only while the column's storage lives.
    EXPECT_TRUE(close->is_view());
    EXPECT_EQ(close->span().data(), (*f.column_by_name("close"))->as<F64Data>()->values.data());
    auto volume = column_values(f, "volume");
    ASSERT_TRUE(volume);
    // An Int64 column needs a converted buffer, so the result is no view of the frame.
    EXPECT_FALSE(volume->is_view());
    EXPECT_EQ(std::vector<double>(volume->span().begin(), volume->span().end()), (std::vector<double>{3, 4}));
    auto missing = column_values(f, "high");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), CoreError::column_not_found("high"));
}

// Inside a SharedConversions scope, reading the same column again returns the same converted
// buffer. The pointers are compared because equal values alone could not tell a shared buffer from
// a second conversion.
TEST(InputReaders, OneScopeConvertsEachColumnOnce) {
    const Frame f = frame_of({"close", "volume"}, {Column::from_f64({1, 2}), Column::from_i64({3, 4})});
    auto data = [](const Result<SeriesValues>& v) { return v->span().data(); };
    {
        // The object has to be named: an unnamed temporary would be destroyed at the end of its
        // own statement, and the reads below would run without a scope.
        const SharedConversions scope;
        auto first = column_values(f, "volume");
        ASSERT_TRUE(first);
        EXPECT_FALSE(first->is_view());
        {
            const SharedConversions inner;  // an inner scope shares the outer one's images
            EXPECT_EQ(data(column_values(f, "volume")), first->span().data());
        }
        // The end of the inner scope must not drop the buffers that the outer scope still shares.
        EXPECT_EQ(data(column_values(f, "volume")), first->span().data());
        // Another column of the same kind and length has an image of its own.
        const Frame g = frame_of({"volume"}, {Column::from_i64({5, 6})});
        auto other = column_values(g, "volume");
        EXPECT_NE(other->span().data(), first->span().data());
        // Checking the values as well shows that the second column is not served the numbers of
        // the first.
        EXPECT_EQ(std::vector<double>(other->span().begin(), other->span().end()), (std::vector<double>{5, 6}));
    }
    auto after = column_values(f, "volume");
    auto again = column_values(f, "volume");
    // Both results are still alive here, so their buffers cannot have the same address by reuse of
    // freed memory.
    EXPECT_NE(data(after), data(again));  // no scope: converted at every read
}

// Bool passes as numeric, in line with the arithmetic above that reads it as 1 and 0. The error
// names the dtype in its printed form, `datetime64[ns]`.
TEST(InputReaders, RequireNumericRefusesOnlyStrAndDatetime) {
    for (DType d : {DType::Float64, DType::Float32, DType::Bool, DType::Int64, DType::Int32})
        EXPECT_TRUE(require_numeric(d));
    EXPECT_EQ(require_numeric(DType::Str).error().text, "directive operand must be a numeric column, got str");
    EXPECT_EQ(require_numeric(DType::Datetime).error().text,
              "directive operand must be a numeric column, got datetime64[ns]");
}

// The accessors neither convert nor return an error value. The unsigned 14 at index 0 is refused
// by as_i64 and as_f64 although it would fit both, and index 4 lies one past the four arguments. A
// throw here means that the caller and the argument list disagree on kinds or count.
TEST(ArgumentAccessors, AKindMismatchOrMissingIndexIsAnInternalError) {
    const std::vector<ArgValue> args{ArgValue{std::uint64_t{14}}, ArgValue{std::string("1d")}, ArgValue{2.5},
                                     ArgValue{std::int64_t{-1}}};
    EXPECT_EQ(as_usize(args, 0), 14u);
    EXPECT_EQ(as_str(args), "1d");
    EXPECT_EQ(as_f64(args, 2), 2.5);
    EXPECT_EQ(as_i64(args, 3), -1);
    // A try block is used because the message is checked too, which EXPECT_THROW cannot do. FAIL
    // runs only if nothing was thrown; it returns from the test, so the handler does not catch it.
    try {
        as_f64(args, 0);
        FAIL();
    } catch (const InternalError& e) {
        // The message carries the kind and the value that were found, here `Usize(14)`.
        EXPECT_STREQ(e.what(), "internal error: entered unreachable code: argument is not an f64: Usize(14)");
    }
    EXPECT_THROW(as_usize(args, 1), InternalError);
    EXPECT_THROW(as_i64(args, 0), InternalError);
    EXPECT_THROW(as_usize(args, 4), InternalError);
}

}  // namespace
}  // namespace sarnel::exec
