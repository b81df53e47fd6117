// A written operand of row-wise arithmetic read straight from the frame's cells gives the evaluator's
// values bit for bit (NaN payloads, signed zeros and infinities included) over any run of last rows,
// or declines where only the evaluator can answer.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "directive/exec_resume/rowwise.h"
#include "exec_fixture.h"

namespace sarnel::exec_resume::rowwise {
namespace {

using exec::testing::frame_of;

constexpr double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();
// A NaN of the other sign and another payload, as arithmetic makes them (inf - inf).
const double NegNaN = std::bit_cast<double>(std::uint64_t{0xfff8000000000001});

// Rows where every kind of cell meets every other: NaNs of two payloads, infinities, signed zeros,
// two NaNs in one row, huge and tiny values, integer and bool columns with missing cells, float32 values.
Frame hostile_frame() {
    const std::vector<double> a{1.5, NaN, -0.0, 0.0, Inf, -Inf, 1e308, 5e-324, 3.0, NegNaN, 2.0, -7.25, 0.1, 4.0};
    const std::vector<double> b{0.0, 2.0, 0.0, -0.0, Inf, 1.0, 1e308, -5e-324, NegNaN, NaN, -0.0, NaN, 0.3, 4.0};
    const std::vector<std::int64_t> i64{3, -9007199254740993, 0, 7, 1, 2, 4611686018427387904, -1, 5, 6, 0, 8, 9, -4};
    const std::vector<std::uint8_t> i64_present{1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0};
    const std::vector<std::int32_t> i32{1, 0, -3, 2147483647, -2147483647 - 1, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<float> f32{0.1f, -0.0f, 3.4e38f, 1e-45f, std::numeric_limits<float>::quiet_NaN(), 2.5f,
                                 -1.0f, 7.0f, 0.0f, 1.0f, -2.0f, 3.0f, 4.0f, 5.0f};
    const std::vector<std::uint8_t> flags{1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1};
    const std::vector<std::uint8_t> flags_present{1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1};
    const std::size_t n = a.size();
    return frame_of({"a", "b", "i", "j", "f", "t", "s"},
                    {Column::from_f64(a), Column::from_f64(b),
                     Column::from_i64_with_validity(i64, ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, i64_present))),
                     Column::from_i32(i32), Column::from_f32(f32),
                     Column::from_bool_with_validity(flags, ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, flags_present))),
                     Column::from_strings(std::vector<std::string>(n, "x"))});
}

std::vector<std::uint64_t> bits_of(std::span<const double> v) {
    std::vector<std::uint64_t> out;
    for (double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
    return out;
}

// Whether any row from `from` on has NaN on both sides of one operator of the tree.
bool nans_meet(const Frame& f, const BoundDirective& d, std::uint64_t from) {
    const auto* bin = std::get_if<BoundDirective::Binary>(&d.node);
    if (!bin) {
        const auto* u = std::get_if<BoundDirective::Unary>(&d.node);
        return u && nans_meet(f, *u->child, from);
    }
    if (nans_meet(f, *bin->left, from) || nans_meet(f, *bin->right, from)) return true;
    auto l = exec::evaluate(f, *bin->left);
    auto r = exec::evaluate(f, *bin->right);
    const auto lv = l->to_f64_values(), rv = r->to_f64_values();
    for (std::uint64_t i = from; i < f.height(); ++i)
        if (std::isnan(lv[i]) && std::isnan(rv[i])) return true;
    return false;
}

class RowwiseOperand : public ::testing::TestWithParam<const char*> {};

TEST_P(RowwiseOperand, GivesTheEvaluatorsBitsOverEveryRunOfLastRows) {
    const Frame f = hostile_frame();
    auto tree = parser::parse_cached(GetParam());
    ASSERT_TRUE(tree) << tree.error().message();
    auto program = Program::of(**tree);
    ASSERT_TRUE(program) << GetParam();
    auto whole = exec::evaluate(f, **tree);
    ASSERT_TRUE(whole) << whole.error().message();
    const std::vector<double> want = whole->to_f64_values();
    bool served = false;
    for (std::uint64_t from = 0; from < f.height(); ++from) {
        // The same program over every run: its scratch and the positions it found are reused.
        auto got = program->rows(f, from);
        if (nans_meet(f, **tree, from)) {
            EXPECT_FALSE(got) << GetParam() << " from row " << from;
            continue;
        }
        ASSERT_TRUE(got) << GetParam() << " from row " << from;
        served = true;
        EXPECT_EQ(bits_of(*got), bits_of(std::span(want).subspan(from))) << GetParam() << " from row " << from;
    }
    EXPECT_TRUE(served) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RowwiseOperand,
    ::testing::Values("a", "-a", "a + 1", "1 - a", "a * -0.0", "a / 0", "0 / a", "-0.0 / a", "a / b", "b - a",
                      "(a + b) / 2", "-(a - b) * (b + 100000)", "a * b * b", "i", "i * 2", "-i", "i / j", "j - i",
                      "f", "f * 1", "f + a", "t + 1", "t * i", "2", "-2", "2 - 3", "1 / 0", "0 / 0", "-(0 / 0)",
                      "a - (0 / 0)", "(0 / 0) * a", "-(-a)", "((a + 1) * (b - 2) - f) / (i + 0.5)"));

TEST(RowwiseOperand, DeclinesWhatOnlyTheEvaluatorAnswers) {
    const Frame f = hostile_frame();
    // A name that is no column runs as a command; text is not numeric.
    for (const char* text : {"obv * 2", "s + 1", "a + nosuch"}) {
        auto tree = parser::parse_cached(text);
        ASSERT_TRUE(tree) << text;
        auto program = Program::of(**tree);
        ASSERT_TRUE(program) << text;
        EXPECT_FALSE(program->rows(f, 5)) << text;
    }
    // Commands, comparisons, crossings and logical operators are not row-wise arithmetic here.
    for (const char* text : {"ema:5", "a > b", "a // b", "(a > 1) & (b > 1)", "~a", "ema:3 + a", "-(a < b)"}) {
        auto tree = parser::parse_cached(text);
        ASSERT_TRUE(tree) << text;
        EXPECT_FALSE(Program::of(**tree)) << text;
    }
}

TEST(RowwiseOperand, FindsAColumnThatMovedToAnotherPosition) {
    const Frame f = hostile_frame();
    auto tree = parser::parse_cached("b - a");
    ASSERT_TRUE(tree);
    auto program = Program::of(**tree);
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->rows(f, 10));
    // The same names in another order: the positions found before no longer hold them.
    auto moved = f.select_columns(std::vector<std::string>{"s", "a", "t", "b"});
    ASSERT_TRUE(moved);
    auto got = program->rows(*moved, 12);
    ASSERT_TRUE(got);
    auto whole = exec::evaluate(f, **tree);
    const std::vector<double> want = whole->to_f64_values();
    EXPECT_EQ(bits_of(*got), bits_of(std::span(want).subspan(12)));
}

}  // namespace
}  // namespace sarnel::exec_resume::rowwise
