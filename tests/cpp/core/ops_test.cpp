/*
 * Runs column operations on small literal columns: element-wise arithmetic and comparison, minimum
 * and maximum, conversion to plain number vectors, floor division and the combining of validity
 * bitmaps. Arithmetic and comparison are driven by tables whose rows hold two operands, an
 * operator and the expected text; rendering the result as text checks its element type, values and
 * NA rows in one step. The other tests call the functions directly and look at bits or signs where
 * equality cannot tell values apart, as with NaN and signed zeros. Unsuitable data is expected
 * back as an error value, a broken precondition as an InternalError exception.
 */
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "column_builders.h"
#include "core/column/ops.h"

namespace sarnel {
namespace {

using namespace testing_columns;

// One table row. The name becomes the suffix of the test's name, so it must be unique in the table
// and use only letters, digits and underscores.
struct ArithCase {
    const char* name;
    Column left, right;
    ArithOp op;
    std::string want;  // show() of the result, or the error message
};

// Holds no state; it ties the suite to its parameter type.
class Arithmetic : public ::testing::TestWithParam<ArithCase> {};

TEST_P(Arithmetic, PromotesWrapsAndPropagatesMissingRows) {
    const ArithCase& c = GetParam();
    auto r = Column::arith(c.left, c.right, c.op);
    // The result is dereferenced only on success, so an unexpected refusal shows up as its error
    // text beside the wanted column.
    EXPECT_EQ(r ? show(*r) : r.error().text, c.want);
}

// Integers wrap in their own width: 2147483647 * 2 is 4294967294, whose low 32 bits read as -2. An
// int64 with a float32 gives float64, and a bool takes the type of the integer beside it. Between
// two bools, Add is "or", Multiply is "and", and Subtract is refused. When both sides are
// unsuitable the message names the left one. With three rows against two the result has two, so
// the missing third row never appears.
INSTANTIATE_TEST_SUITE_P(
    Table, Arithmetic,
    ::testing::Values(
        ArithCase{"i64_wraps_up", i64({I64_MAX}), i64({1}), ArithOp::Add, "int64[-9223372036854775808]"},
        ArithCase{"i64_wraps_down", i64({I64_MIN}), i64({1}), ArithOp::Subtract, "int64[9223372036854775807]"},
        ArithCase{"i64_mul_wraps", i64({I64_MIN}), i64({-1}), ArithOp::Multiply, "int64[-9223372036854775808]"},
        ArithCase{"i32_wraps", i32({I32_MAX}), i32({2}), ArithOp::Multiply, "int32[-2]"},
        ArithCase{"i32_add_wraps", i32({I32_MAX}), i32({1}), ArithOp::Add, "int32[-2147483648]"},
        ArithCase{"i64_plus_f32_is_f64", i64({1}), f32({0.5f}), ArithOp::Add, "float64[1.5]"},
        ArithCase{"f32_plus_f32_stays", f32({0.5f}), f32({0.25f}), ArithOp::Add, "float32[0.75]"},
        ArithCase{"bool_plus_i32", bools({true}), i32({2}), ArithOp::Add, "int32[3]"},
        ArithCase{"bool_plus_i64", bools({true}), i64({2}), ArithOp::Add, "int64[3]"},
        ArithCase{"i32_plus_i64", i32({1}), i64({2}), ArithOp::Subtract, "int64[-1]"},
        ArithCase{"bool_or", bools({true, false, true}), bools({false, false, std::nullopt}), ArithOp::Add,
                  "bool[true, false, NA]"},
        ArithCase{"bool_and", bools({true, true}), bools({false, true}), ArithOp::Multiply, "bool[false, true]"},
        ArithCase{"bool_minus", bools({true}), bools({false}), ArithOp::Subtract,
                  "the `-` operator is not supported for bool columns (use `^`)"},
        ArithCase{"missing_on_either_side", i64({1, std::nullopt, 3}), i64({10, 20, std::nullopt}), ArithOp::Add,
                  "int64[11, NA, NA]"},
        ArithCase{"float_with_missing_int", f64({1.0, kNaN}), i64({std::nullopt, 2}), ArithOp::Add,
                  "float64[NA, NA]"},
        ArithCase{"str_left", strs({"a"}), f64({1.0}), ArithOp::Add,
                  "a numeric operation is not supported on a str column"},
        ArithCase{"datetime_right", f64({1.0}), dts({0}), ArithOp::Add,
                  "a numeric operation is not supported on a datetime64[ns] column"},
        ArithCase{"left_tested_first", strs({"a"}), dts({0}), ArithOp::Add,
                  "a numeric operation is not supported on a str column"},
        ArithCase{"order_is_left_op_right", f64({1.0}), i32({3}), ArithOp::Subtract, "float64[-2]"},
        ArithCase{"shorter_length_wins", i64({1, 2, std::nullopt}), i64({1, 1}), ArithOp::Add, "int64[2, 3]"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain test can share the fixture's name because the table's tests are registered under
// Table/Arithmetic.
TEST(Arithmetic, IntersectionOfFullBitmapsIsDropped) {
    auto r = Column::arith(i64({1, std::nullopt}), i64({1, 2}), ArithOp::Add);
    // A failure here has to stop the test, since the next line dereferences the result.
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r->validity());
    // Without a missing row on either side the result must carry an empty bitmap handle, so later
    // code can skip the per-row check.
    auto dense = Column::arith(i64({1, 2}), i64({3, 4}), ArithOp::Add);
    EXPECT_FALSE(*dense->validity());
}

struct CompareCase {
    const char* name;
    Column left, right;
    CompareOp op;
    std::string want;
};

class Comparison : public ::testing::TestWithParam<CompareCase> {};

// Unlike arithmetic, a comparison answers true or false even for a missing operand, so the result
// must not carry a bitmap.
TEST_P(Comparison, NeverProducesMissingRows) {
    const CompareCase& c = GetParam();
    auto r = Column::compare(c.left, c.right, c.op);
    if (r) {
        // What validity() returns may itself be empty, so it is tested before being dereferenced;
        // an empty outer value and an empty handle both pass.
        EXPECT_FALSE(r->validity() && *r->validity());
    }
    EXPECT_EQ(r ? show(*r) : r.error().text, c.want);
}

// In these cases a missing or NaN operand makes Ne true and the other operators false, even when
// both sides are missing. Mixed numbers are compared as doubles: 9007199254740993 is 2^53 + 1,
// which rounds to 2^53 and so equals 9007199254740992. Text goes by unsigned bytes: "ab" precedes
// "abc" as its prefix, "B" (0x42) precedes "a" (0x61), and the lead byte 0xC3 follows "z" (0x7A).
INSTANTIATE_TEST_SUITE_P(
    Table, Comparison,
    ::testing::Values(
        CompareCase{"nan_eq", f64({kNaN}), f64({kNaN}), CompareOp::Eq, "bool[false]"},
        CompareCase{"nan_ne", f64({kNaN}), f64({kNaN}), CompareOp::Ne, "bool[true]"},
        CompareCase{"missing_int_eq", i64({std::nullopt}), i64({5}), CompareOp::Eq, "bool[false]"},
        CompareCase{"missing_int_ne", i64({std::nullopt}), i64({5}), CompareOp::Ne, "bool[true]"},
        CompareCase{"int64_through_doubles", i64({9007199254740993}), i64({9007199254740992}), CompareOp::Eq,
                    "bool[true]"},
        CompareCase{"zeros_equal", f64({-0.0}), f32({0.0f}), CompareOp::Eq, "bool[true]"},
        CompareCase{"bool_vs_int_float_method", bools({true}), i64({1}), CompareOp::Eq, "bool[true]"},
        CompareCase{"bool_bytes", bools({true, std::nullopt}), bools({false, true}), CompareOp::Gt,
                    "bool[true, false]"},
        CompareCase{"bool_missing_ne", bools({std::nullopt}), bools({false}), CompareOp::Ne, "bool[true]"},
        CompareCase{"text_bytes", strs({"abc", "ab", "B", "\xC3\xA9"}), strs({"abd", "abc", "a", "z"}),
                    CompareOp::Lt, "bool[true, true, true, false]"},
        CompareCase{"text_missing", strs({std::nullopt, "a"}), strs({"a", "a"}), CompareOp::Le, "bool[false, true]"},
        CompareCase{"text_ge", strs({"b", ""}), strs({"abc", ""}), CompareOp::Ge, "bool[true, true]"},
        CompareCase{"instants", dts({NAT, 5, 5}), dts({NAT, 5, 6}), CompareOp::Eq, "bool[false, true, false]"},
        CompareCase{"nat_ne", dts({NAT}), dts({3}), CompareOp::Ne, "bool[true]"},
        CompareCase{"str_vs_datetime", strs({"a"}), dts({0}), CompareOp::Eq,
                    "cannot compare a str column with a datetime64[ns] column"},
        CompareCase{"int_vs_str", i32({1}), strs({"1"}), CompareOp::Lt,
                    "cannot compare a int32 column with a str column"}),
    [](const auto& info) { return std::string(info.param.name); });

// Arithmetic cuts to the shorter operand, but comparison throws. The longer side is the left one
// for numbers and the right one for text.
TEST(Comparison, OperandsOfDifferentLengthsAreABrokenInvariant) {
    EXPECT_THROW((void)Column::compare(f64({1, 2}), f64({1}), CompareOp::Eq), InternalError);
    EXPECT_THROW((void)Column::compare(strs({"a"}), strs({"a", "b"}), CompareOp::Eq), InternalError);
}

// Puts the tag before the value, so the right number in the wrong type still fails: 5 is "f64 5"
// as a double and "i64 5" as an int64. Only the member named by the tag is read.
std::string scalar_text(const NumScalar& s) {
    switch (s.tag) {
        case NumScalar::Tag::F64: return "f64 " + util::float_text(s.f64);
        case NumScalar::Tag::F32: return "f32 " + util::float_text(s.f32);
        case NumScalar::Tag::I64: return "i64 " + std::to_string(s.i64);
        case NumScalar::Tag::I32: return "i32 " + std::to_string(s.i32);
        case NumScalar::Tag::Bool: return s.b ? "bool true" : "bool false";
    }
    // Reached only if the tag holds none of the listed values.
    return "?";
}

// The argument picks the maximum when true and the minimum when false.
TEST(MinMax, KeepsTheElementTypeAndSkipsMissingValues) {
    const float nan32 = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(scalar_text(f32({nan32, nan32}).min_max(true)), "f32 NaN");
    // NaN never equals itself, so the quiet NaN expected from an empty float32 column is checked
    // by its bits.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(f32({}).min_max(false).f32), 0x7FC00000u);
    // An integer has no NaN, so an integer column without a present value answers with a float64
    // NaN instead of its own type.
    EXPECT_EQ(scalar_text(i64({}).min_max(true)), "f64 NaN");
    EXPECT_EQ(scalar_text(i64({std::nullopt}).min_max(true)), "f64 NaN");
    EXPECT_EQ(std::bit_cast<std::uint64_t>(i64({}).min_max(true).f64), 0x7FF8000000000000u);
    EXPECT_EQ(scalar_text(f64({kNaN, 3.0, 1.0, kNaN}).min_max(false)), "f64 1");
    EXPECT_EQ(scalar_text(f64({kNaN, 3.0, 1.0, kNaN}).min_max(true)), "f64 3");
    // The two zeros compare equal, so only the sign bit shows which was kept: the first, -0.0.
    EXPECT_EQ(std::signbit(f64({-0.0, 0.0}).min_max(true).f64), true);
    EXPECT_EQ(scalar_text(bools({false, std::nullopt, true}).min_max(false)), "bool false");
    EXPECT_EQ(scalar_text(bools({false, std::nullopt, true}).min_max(true)), "bool true");
    EXPECT_EQ(scalar_text(bools({true, std::nullopt}).min_max(false)), "bool true");
    EXPECT_EQ(scalar_text(i32({4, std::nullopt, -2}).min_max(false)), "i32 -2");
    EXPECT_EQ(scalar_text(i64({I64_MIN, I64_MAX}).min_max(true)), "i64 9223372036854775807");
    // Text has no numeric extreme and gives NaN, while instants come back as float64 with NAT
    // skipped.
    EXPECT_EQ(scalar_text(strs({"a"}).min_max(true)), "f64 NaN");
    EXPECT_EQ(scalar_text(dts({NAT, 5, 2}).min_max(true)), "f64 5");
}

// A present value must be whole and within range, or the whole conversion fails with a message
// naming that value.
TEST(IntegerViews, RefuseValuesThatDoNotFit) {
    EXPECT_EQ(f64({1.5}).to_i64_values().error().text, "value 1.5 does not fit int64");
    // This is 2^63, one above the largest int64, while -2^63 below fits exactly and is accepted.
    // The message shows the double's short decimal form, not its exact digits.
    EXPECT_EQ(f64({9223372036854775808.0}).to_i64_values().error().text,
              "value 9223372036854776000 does not fit int64");
    EXPECT_EQ(f64({1e20}).to_i64_values().error().text, "value 100000000000000000000 does not fit int64");
    EXPECT_EQ(f64({-9223372036854775808.0}).to_i64_values().value(), (std::vector<std::int64_t>{I64_MIN}));
    EXPECT_EQ(i32({std::nullopt, 7}).to_i64_values().value(), (std::vector<std::int64_t>{0, 7}));
    EXPECT_EQ(f64({kNaN, 2.0}).to_i64_values().value(), (std::vector<std::int64_t>{0, 2}));
    // A present string is refused even if its text is a number, and the message calls it NaN. A
    // str column with only missing rows converts to zeros.
    EXPECT_EQ(strs({std::nullopt, "1"}).to_i64_values().error().text, "value NaN does not fit int64");
    EXPECT_EQ(strs({std::nullopt}).to_i64_values().value(), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(f64({2147483648.0}).to_i32_values().error().text, "value 2147483648 does not fit int32");
    EXPECT_EQ(f64({std::numeric_limits<double>::infinity()}).to_i32_values().error().text,
              "value inf does not fit int32");
    EXPECT_EQ(f64({kNaN}).to_i32_values().value(), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(f64({-2147483648.0}).to_i32_values().value(), (std::vector<std::int32_t>{I32_MIN}));
    // Bool bytes are widened as stored, placeholders included.
    const Column b = Column::from_bool_with_validity({1, 0}, ValidityBitmap::into_shared(ValidityBitmap::from_flags(2, {0, 1})));
    // The flags {0, 1} mark row 0 as missing, yet its stored byte still comes out as 1.
    EXPECT_EQ(b.to_i32_values().value(), (std::vector<std::int32_t>{1, 0}));
    // Placeholders of an int64 column are copied as they are.
    const Column p = Column::from_i64_with_validity({5, 6}, ValidityBitmap::into_shared(ValidityBitmap::from_flags(2, {0, 1})));
    // Row 0 is missing but gives 5, so a caller must consult the bitmap to tell it from a real
    // value.
    EXPECT_EQ(p.to_i64_values().value(), (std::vector<std::int64_t>{5, 6}));
}

TEST(Float32View, RoundsToNearestAndOverflowsToInfinity) {
    // The fourth input lies midway between the largest float and 2^128. The largest float has an
    // odd significand, so the tie goes up to 2^128, which is infinity; 3.4028235e38 lies below the
    // midpoint and rounds to the largest float.
    const auto v = f64({0.1, 1e300, -1e300, 3.4028235677973366e38, kNaN, 3.4028235e38}).to_f32_values();
    EXPECT_EQ(v[0], 0.1f);
    EXPECT_EQ(v[1], std::numeric_limits<float>::infinity());
    EXPECT_EQ(v[2], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(v[3], std::numeric_limits<float>::infinity());  // exactly halfway: ties to even
    EXPECT_EQ(v[5], std::numeric_limits<float>::max());
    EXPECT_TRUE(std::isnan(v[4]));
}

// Expected quotient q of a divided by b, rounded down.
struct FloorDivCase {
    std::int64_t a, b, q;
};

TEST(FloorDivision, RoundsTowardMinusInfinityWithoutTraps) {
    // -7 / 2 is -3.5 and must give -4, where the built-in division truncates to -3. I64_MIN / -1
    // does not fit int64 and is undefined for the built-in operator; here it wraps to I64_MIN.
    // Division by zero gives 0.
    const FloorDivCase cases[] = {{-7, 2, -4}, {7, -2, -4}, {-7, -2, 3}, {7, 2, 3}, {0, 5, 0},
                                  {I64_MIN, -1, I64_MIN}, {I64_MIN, 1, I64_MIN}, {I64_MAX, -1, -I64_MAX},
                                  {I64_MIN, 2, I64_MIN / 2}, {-1, I64_MAX, -1}, {5, 0, 0}};
    std::vector<std::int64_t> a, b;
    for (const auto& c : cases) a.push_back(c.a), b.push_back(c.b);
    const Column l = Column::from_i64(a), r = Column::from_i64(b);
    // The columns are passed beside their values because the vectors alone cannot say which rows
    // are missing. The last two arguments are a half-open row range.
    const auto q = ops::floor_div_i64_rows(l, r, a, b, 0, a.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(q[i], cases[i].q) << cases[i].a << " // " << cases[i].b;
}

TEST(FloorDivision, MissingRowsGiveZeroAndBitmapsCoverTheRange) {
    const Column l = i64({8, std::nullopt, 9, 10}), r = i64({3, 3, std::nullopt, 4});
    const auto a = l.to_i64_values().value(), b = r.to_i64_values().value();
    // Rows 1 to 3 give three results: rows 1 and 2 each lack one operand and become 0, and row 3
    // is 10 / 4 = 2.
    EXPECT_EQ(ops::floor_div_i64_rows(l, r, a, b, 1, 4), (std::vector<std::int64_t>{0, 0, 2}));
    // Bits count from the start of the range, so bit 0 describes row 1 and bit 2 describes row 3.
    const ValidityBitmap v = ValidityBitmap::both_valid(3, l, r, 1, 4);
    EXPECT_EQ(v.len, 3u);
    EXPECT_FALSE(v.get(0));
    EXPECT_FALSE(v.get(1));
    EXPECT_TRUE(v.get(2));
    // The range holds only row 3 but the bitmap is three long, so the bits past the range stay
    // unset.
    const ValidityBitmap short_range = ValidityBitmap::both_valid(3, l, r, 3, 4);
    EXPECT_TRUE(short_range.get(0));
    EXPECT_FALSE(short_range.get(1));
    // The range end 5 exceeds the four rows.
    EXPECT_THROW((void)ops::floor_div_i64_rows(l, r, a, b, 0, 5), InternalError);
    // Narrowing keeps the low 32 bits: 4294967297 is 2^32 + 1 and becomes 1.
    EXPECT_EQ(ops::narrow_i64_to_i32(std::vector<std::int64_t>{2147483648, -1, 4294967297}),
              (std::vector<std::int32_t>{I32_MIN, -1, 1}));
}

TEST(ValidityIntersect, SharesTheOnlyBitmapAndDropsFullResults) {
    const SharedBitmap a = ValidityBitmap::into_shared(ValidityBitmap::from_flags(3, {1, 0, 1}));
    const SharedBitmap b = ValidityBitmap::into_shared(ValidityBitmap::from_flags(3, {1, 1, 0}));
    // A null handle means that no row is missing, so the other operand is already the answer.
    EXPECT_EQ(ValidityBitmap::intersect(a, nullptr), a);
    EXPECT_EQ(ValidityBitmap::intersect(nullptr, b), b);
    EXPECT_EQ(ValidityBitmap::intersect(nullptr, nullptr), nullptr);
    // {1, 0, 1} and {1, 1, 0} agree only on row 0.
    const SharedBitmap both = ValidityBitmap::intersect(a, b);
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->get(0));
    EXPECT_FALSE(both->get(1));
    EXPECT_FALSE(both->get(2));
}

}  // namespace
}  // namespace sarnel
