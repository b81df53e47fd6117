/*
 * Checks that append adds the rows of one column to another of the same kind, and that equals
 * compares columns by kind, length, values and validity. The append tests judge their result
 * through equals, so the equality table at the end backs up the rest. A refused append must leave
 * its target unchanged, and an accepted one must not reach a column that was cloned from the
 * target earlier.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/column.h"

namespace sarnel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

SharedBitmap bitmap_of(std::initializer_list<int> flags) {
    return ValidityBitmap::into_shared(ValidityBitmap::from_flags(flags.size(), std::vector<std::uint8_t>(flags.begin(), flags.end())));
}

// column is the target and other the rows to add; message is the full expected error text.
struct AppendRefusal {
    Column column;
    Column other;
    const char* message;
};

class AppendRefusesKindClash : public ::testing::TestWithParam<AppendRefusal> {};

// Tries an append that must be refused. The clone taken beforehand is the reference that shows no
// row or bitmap changed on the way to the error.
TEST_P(AppendRefusesKindClash, NamesOtherFirstAndChangesNothing) {
    Column c = GetParam().column;
    const Column before = c.clone();
    auto r = c.append(GetParam().other);
    ASSERT_FALSE(r);
    // Compares the complete error, so its category must match as well as its text.
    EXPECT_EQ(r.error(), CoreError::type(GetParam().message));
    EXPECT_TRUE(c.equals(before));
}

// There is no implicit widening: int32 onto int64 is refused although the values would fit. The
// message names the added column first and the target second.
INSTANTIATE_TEST_SUITE_P(
    Pairs, AppendRefusesKindClash,
    ::testing::Values(AppendRefusal{Column::from_i64({1, 2}), Column::from_i32({3}), "cannot append a int32 column onto a int64 column"},
                      AppendRefusal{Column::from_i64({1}), Column::from_f64({3}), "cannot append a float64 column onto a int64 column"},
                      AppendRefusal{Column::from_f64({1}), Column::from_f32({3}), "cannot append a float32 column onto a float64 column"},
                      AppendRefusal{Column::from_strings({"a"}), Column::from_datetime_ns({3}),
                                    "cannot append a datetime64[ns] column onto a str column"}));

struct AppendCase {
    const char* name;
    Column column;
    Column other;
    Column want;
};

// Also lends its name to the plain tests below; the parameterized cases are registered under
// Kinds/AppendRows.
class AppendRows : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendRows, GivesOldRowsThenOthers) {
    // append changes its target, while the parameter is const, so the test works on a copy.
    Column c = GetParam().column;
    ASSERT_TRUE(c.append(GetParam().other));
    EXPECT_TRUE(c.equals(GetParam().want));
}

// If one side has no bitmap, its rows must come out as present: {1, 0, 1} followed by two dense
// rows gives {1, 0, 1, 1, 1}. The order matters too, so the reverse case puts the missing row in
// the middle. Two columns without missing rows give one without missing rows, and empty columns
// are covered on both sides.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AppendRows,
    ::testing::Values(
        AppendCase{"sparse_then_dense", Column::from_i64_with_validity({1, 0, 3}, bitmap_of({1, 0, 1})), Column::from_i64({4, 5}),
                   Column::from_i64_with_validity({1, 0, 3, 4, 5}, bitmap_of({1, 0, 1, 1, 1}))},
        AppendCase{"dense_then_sparse", Column::from_i32({1}), Column::from_i32_with_validity({0, 2}, bitmap_of({0, 1})),
                   Column::from_i32_with_validity({1, 0, 2}, bitmap_of({1, 0, 1}))},
        AppendCase{"dense_stays_dense", Column::from_bool({1}), Column::from_bool({0}), Column::from_bool({1, 0})},
        AppendCase{"str_with_missing", Column::from_strings({"a"}), Column::from_strings({"", "bc"}, bitmap_of({0, 1})),
                   Column::from_strings({"a", "", "bc"}, bitmap_of({1, 0, 1}))},
        AppendCase{"datetime", Column::from_datetime_ns({1}), Column::from_datetime_ns({NAT}), Column::from_datetime_ns({1, NAT})},
        AppendCase{"empty_other", Column::from_f64({1}), Column::from_f64({}), Column::from_f64({1})},
        AppendCase{"onto_empty_str", Column::from_strings({}), Column::from_strings({"x"}), Column::from_strings({"x"})}),
    [](const auto& info) { return std::string(info.param.name); });

// Source and target are the same object here, so append must not lose track of the original rows
// while it grows them. Text with a bitmap and plain floats are tried separately because they store
// their rows differently.
TEST(AppendRows, ColumnOntoItselfDoublesIt) {
    Column c = Column::from_strings({"a", "b"}, bitmap_of({1, 0}));
    ASSERT_TRUE(c.append(c));
    EXPECT_TRUE(c.equals(Column::from_strings({"a", "b", "a", "b"}, bitmap_of({1, 0, 1, 0}))));
    Column f = Column::from_f64({1, 2});
    ASSERT_TRUE(f.append(f));
    EXPECT_TRUE(f.equals(Column::from_f64({1, 2, 1, 2})));
}

// The clone must keep both its two rows and its two-row bitmap after the other column grows to
// three. A bitmap extended in place would show through the clone.
TEST(AppendRows, SharedColumnKeepsItsLength) {
    Column frame_col = Column::from_i64_with_validity({1, 0}, bitmap_of({1, 0}));
    const Column series_col = frame_col.clone();
    ASSERT_TRUE(frame_col.append(Column::from_i64({3})));
    EXPECT_EQ(series_col.len(), 2u);
    EXPECT_EQ((*series_col.validity())->len, 2u);
    EXPECT_EQ(frame_col.len(), 3u);
}

// Row 0 is the one missing row and 200 present rows follow. The 201 rows need four 64-bit words,
// since three hold just 192, so the bitmap has to grow across several word boundaries without
// disturbing the first bit.
TEST(AppendRows, ManyOneRowAppendsToASparseColumn) {
    Column c = Column::all_missing(DType::Int64, 1);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(c.append(Column::from_i64({i})));
    EXPECT_EQ(c.len(), 201u);
    EXPECT_EQ(c.null_count(), 1u);
    EXPECT_EQ((*c.validity())->words.size(), 4u);
    EXPECT_TRUE(c.is_valid(200));
}

struct EqualsCase {
    const char* name;
    Column a;
    Column b;
    bool equal;
};

class ColumnEquality : public ::testing::TestWithParam<EqualsCase> {};

// Compares in both directions, because equality must not depend on which column is asked.
TEST_P(ColumnEquality, FollowsTheRules) {
    EXPECT_EQ(GetParam().a.equals(GetParam().b), GetParam().equal);
    EXPECT_EQ(GetParam().b.equals(GetParam().a), GetParam().equal);
}

// NaN equals NaN and 0.0 equals -0.0, so this is neither a bit comparison nor plain floating-point
// equality. Missing rows still compare their placeholders: 0 and 5 under a cleared bit make the
// columns differ. In str_rows both sides hold the characters "abc", so the row boundaries must
// count, and str_validity differs just in whether the empty string is present.
INSTANTIATE_TEST_SUITE_P(
    Pairs, ColumnEquality,
    ::testing::Values(
        EqualsCase{"nan_equals_nan", Column::from_f64({1, kNaN}), Column::from_f64({1, kNaN}), true},
        EqualsCase{"signed_zero", Column::from_f64({0.0}), Column::from_f64({-0.0}), true},
        EqualsCase{"nan_vs_value", Column::from_f64({1, kNaN}), Column::from_f64({1, 2}), false},
        EqualsCase{"f64_vs_f32", Column::from_f64({1, 2}), Column::from_f32({1, 2}), false},
        EqualsCase{"i64_vs_i32", Column::from_i64({1}), Column::from_i32({1}), false},
        EqualsCase{"same_placeholder", Column::from_i64_with_validity({1, 0}, bitmap_of({1, 0})),
                   Column::from_i64_with_validity({1, 0}, bitmap_of({1, 0})), true},
        EqualsCase{"other_placeholder", Column::from_i64_with_validity({1, 0}, bitmap_of({1, 0})),
                   Column::from_i64_with_validity({1, 5}, bitmap_of({1, 0})), false},
        EqualsCase{"nat_equals_nat", Column::from_datetime_ns({NAT}), Column::from_datetime_ns({NAT}), true},
        EqualsCase{"length_differs", Column::from_f64({1}), Column::from_f64({1, 1}), false},
        EqualsCase{"str_rows", Column::from_strings({"ab", "c"}), Column::from_strings({"a", "bc"}), false},
        EqualsCase{"str_validity", Column::from_strings({"a", ""}), Column::from_strings({"a", ""}, bitmap_of({1, 0})), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sarnel
