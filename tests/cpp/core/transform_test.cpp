/*
 * Tests the column transforms: shifting, rounding, running sums and products, absolute values,
 * selection by mask and directional filling. Small cases build a column with the helpers and
 * compare the text from show, which covers dtype, values and missing rows at once. What the text
 * cannot reveal is checked on the buffers themselves: the value stored under a missing row, the
 * exact NaN bits, and whether a result shares its input's storage or bitmap. Longer columns are
 * generated at lengths around block boundaries and compared with a plain loop or a row-by-row
 * form.
 */
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "column_builders.h"
#include "core/column/transform.h"

namespace sarnel {
namespace {

using namespace testing_columns;

// One row of the table below; name becomes the suffix of the generated test, so it has to be
// unique and made of letters, digits and underscores.
struct ShiftCase {
    const char* name;
    Column column;
    std::int64_t periods;
    std::string want;
};

class Shift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(Shift, MovesRowsAndWritesMissingOnes) {
    EXPECT_EQ(show(GetParam().column.shift(GetParam().periods)), GetParam().want);
}

// Positive periods move rows towards the end: with 2, row 2 receives row 0 and the first two rows
// become missing. The extreme periods guard the distance arithmetic, since I64_MIN cannot be
// negated in 64 bits. Shifting by more than the length leaves only missing rows, and an empty
// column stays empty.
INSTANTIATE_TEST_SUITE_P(
    Table, Shift,
    ::testing::Values(
        ShiftCase{"down", f64({1, 2, 3, 4}), 2, "float64[NA, NA, 1, 2]"},
        ShiftCase{"up", f64({1, 2, 3, 4}), -1, "float64[2, 3, 4, NA]"},
        ShiftCase{"past_length", f64({1, 2, 3, 4}), 10, "float64[NA, NA, NA, NA]"},
        ShiftCase{"int_min_periods", i64({1, 2}), I64_MIN, "int64[NA, NA]"},
        ShiftCase{"int_max_periods", i32({1, 2}), I64_MAX, "int32[NA, NA]"},
        ShiftCase{"dense_int", i64({5, 6, 7}), 1, "int64[NA, 5, 6]"},
        ShiftCase{"zero_keeps_missing", i32({1, std::nullopt, 3}), 0, "int32[1, NA, 3]"},
        ShiftCase{"moves_missing", i32({1, std::nullopt, 3}), -1, "int32[NA, 3, NA]"},
        ShiftCase{"strings", strs({"a", "b"}), 1, "str[NA, \"a\"]"},
        ShiftCase{"strings_up", strs({"a", std::nullopt, "c"}), -1, "str[NA, \"c\", NA]"},
        ShiftCase{"bools", bools({true, false}), -1, "bool[false, NA]"},
        ShiftCase{"instants", dts({1, 2}), 1, "datetime64[ns][NA, 1970-01-01 00:00:00.000000001]"},
        ShiftCase{"empty", f32({}), 3, "float32[]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Shift, WritesTheSystemsMissingValuesAndDropsFullBitmaps) {
    // Row 0 has no source after this shift, so a bitmap must appear although the input had no
    // missing rows.
    const Column s = i64({5, 6, 7}).shift(1);
    const auto& b = *s.validity();
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->get(0));
    // The slot under a missing integer holds a defined 0, not a leftover value.
    EXPECT_EQ(s.as<I64Data>()->values.span()[0], 0);
    // With no missing row the bitmap pointer stays null instead of pointing to a bitmap with every
    // bit set.
    EXPECT_FALSE(*i64({5, 6}).shift(0).validity());
    // Float columns mark a missing row by NaN, and the exact quiet pattern is pinned because any
    // NaN would print as NA.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(f64({1}).shift(1).as<F64Data>()->values.span()[0]), 0x7FF8000000000000u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(f32({1}).shift(-1).as<F32Data>()->values.span()[0]), 0x7FC00000u);
    EXPECT_EQ(strs({"abc"}).shift(1).as<StrData>()->strings.row(0), "");
}

// want holds either the shown column or the error text, so failing dtypes sit in the same table as
// the successful ones.
struct RoundCase {
    const char* name;
    Column column;
    std::int32_t decimals;
    std::string want;
};

class Round : public ::testing::TestWithParam<RoundCase> {};

TEST_P(Round, HalfToEvenAtEveryScale) {
    auto r = GetParam().column.round(GetParam().decimals);
    EXPECT_EQ(r ? show(*r) : r.error().text, GetParam().want);
}

// Floats are scaled, rounded and scaled back: 0.125 at two places becomes 12.5, then 12, then
// 0.12. An infinite scale ends in infinity over infinity and a zero scale in 0 / 0, both shown as
// NA. Integers round to a multiple of a power of ten with ties to the even multiple, so 15 and 25
// both give 20 and 35 gives 40. A multiple outside the type saturates: I64_MAX at -1 would need to
// end in 810. Non-negative decimals leave integers as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, Round,
    ::testing::Values(
        RoundCase{"f64_ties_even", f64({2.5, 3.5, -0.5, 1.5, kNaN}), 0, "float64[2, 4, -0, 2, NA]"},
        RoundCase{"f64_two_places", f64({0.125, 0.375}), 2, "float64[0.12, 0.38]"},
        RoundCase{"f64_negative", f64({1234.5}), -2, "float64[1200]"},
        RoundCase{"f64_overflowing_scale", f64({1e300}), 10, "float64[inf]"},
        RoundCase{"f64_infinite_scale", f64({1.0}), 309, "float64[NA]"},
        RoundCase{"f64_zero_scale", f64({1.0}), -324, "float64[NA]"},
        RoundCase{"f32", f32({2.5f, 0.125f}), 1, "float32[2.5, 0.1]"},
        RoundCase{"i64_tens", i64({15, 25, -15, 14, std::nullopt, -25, 35}), -1, "int64[20, 20, -20, 10, NA, -20, 40]"},
        RoundCase{"i64_positive_decimals", i64({15, 25}), 2, "int64[15, 25]"},
        RoundCase{"i64_step_too_large", i64({15, I64_MAX, std::nullopt}), -19, "int64[0, 0, NA]"},
        RoundCase{"i64_near_max_saturates", i64({I64_MAX, I64_MIN}), -1,
                  "int64[9223372036854775807, -9223372036854775808]"},
        RoundCase{"i64_near_max_exact", i64({9223372036854775794, -9223372036854775794}), -1,
                  "int64[9223372036854775790, -9223372036854775790]"},
        RoundCase{"i64_int_min_huge_step", i64({I64_MIN}), -18, "int64[-9000000000000000000]"},
        RoundCase{"i64_int_min_step", i64({I64_MIN, I64_MAX}), -2,
                  "int64[-9223372036854775800, 9223372036854775800]"},
        RoundCase{"i32_saturates", i32({I32_MAX, I32_MIN, 2147483640}), -1,
                  "int32[2147483647, -2147483648, 2147483640]"},
        RoundCase{"i32_big_step", i32({I32_MAX, -5}), -12, "int32[0, 0]"},
        RoundCase{"str", strs({"a"}), 0, "cannot round a str column"},
        RoundCase{"datetime", dts({0}), 0, "cannot round a datetime64[ns] column"},
        RoundCase{"bool", bools({true, std::nullopt}), -3, "bool[true, NA]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Round, BoolSharesTheColumnAndIntegersShareTheBitmap) {
    const Column b = bools({true});
    // Rounding has nothing to change in a bool column, so no copy of the values is expected.
    EXPECT_TRUE(b.round(0)->as<BoolData>()->values.shares_storage(b.as<BoolData>()->values));
    const Column i = i64({15, std::nullopt});
    // This compares the bitmap pointers, not their contents: rounding leaves presence alone, so
    // the bitmap can be shared.
    EXPECT_EQ(*i.round(-1)->validity(), *i.validity());
}

TEST(Cumulate, WrapsAndSkipsMissingRows) {
    // Picks the 64-bit or 32-bit function by the column's type. Any other column would give a null
    // pointer in the second branch, so pass only these two integer types.
    auto run = [](const Column& c, bool sum) {
        const auto op = sum ? transform::Running::Sum : transform::Running::Product;
        if (const auto* d = c.as<I64Data>()) return transform::cumulate_i64_column(d->values.span(), d->validity, op);
        const auto* d = c.as<I32Data>();
        return transform::cumulate_i32_column(d->values.span(), d->validity, op);
    };
    // A missing row stays missing but does not reset the total: after 1 and the gap, 2 continues
    // to 3 and 3 to 6.
    EXPECT_EQ(show(run(i64({1, std::nullopt, 2, 3}), true)), "int64[1, NA, 3, 6]");
    EXPECT_EQ(show(run(i32({std::nullopt, 2, 3}), false)), "int32[NA, 2, 6]");
    EXPECT_EQ(show(run(i64({I64_MAX, 1}), true)), "int64[9223372036854775807, -9223372036854775808]");
    // 2147483647 * 2 is 4294967294, which is -2 when reduced to 32 bits.
    EXPECT_EQ(show(run(i32({I32_MAX, 2}), false)), "int32[2147483647, -2]");
    EXPECT_EQ(show(run(i64({}), true)), "int64[]");
    const Column c = i64({std::nullopt, 4});
    EXPECT_EQ(*run(c, true).validity(), *c.validity());
    EXPECT_EQ(run(c, true).as<I64Data>()->values.span()[0], 0);
}

TEST(Cumulate, MissingRowsAcrossBitmapWordsMatchAPlainLoop) {
    // Lengths around the 64-row words; every third and every seventh row missing, products kept
    // small enough to wrap only now and then.
    for (const std::size_t n : {1u, 63u, 64u, 65u, 130u, 200u}) {
        // Rows with i % 3 == 1 or i % 7 == 4 stay empty. The large addend on multiples of 11 is
        // I64_MAX - 2 and the small part is at most 2, so a cell itself cannot overflow while the
        // running sum can.
        std::vector<std::optional<std::int64_t>> cells(n);
        for (std::size_t i = 0; i < n; ++i)
            if (i % 3 != 1 && i % 7 != 4) cells[i] = static_cast<std::int64_t>(i % 5) - 2 + (i % 11 == 0 ? I64_MAX - 2 : 0);
        std::vector<std::int64_t> values(n, 0);
        std::vector<std::uint8_t> flags(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            values[i] = cells[i].value_or(0);
            flags[i] = cells[i] ? 1 : 0;
        }
        const Column c =
            Column::from_i64_with_validity(values, ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, flags)));
        for (const auto op : {transform::Running::Sum, transform::Running::Product}) {
            // The accumulator is unsigned because signed overflow is undefined in C++, while
            // unsigned arithmetic wraps modulo 2^64. It starts at the neutral element, 0 for sums
            // and 1 for products.
            std::uint64_t acc = op == transform::Running::Sum ? 0 : 1;
            std::vector<std::int64_t> want(n, 0);
            for (std::size_t i = 0; i < n; ++i) {
                // A skipped row leaves 0 in want, so the comparison also checks the value stored
                // under missing rows.
                if (!cells[i]) continue;
                const auto x = static_cast<std::uint64_t>(*cells[i]);
                acc = op == transform::Running::Sum ? acc + x : acc * x;
                want[i] = static_cast<std::int64_t>(acc);
            }
            const Column got = transform::cumulate_i64_column(c.as<I64Data>()->values.span(), *c.validity(), op);
            const auto v = got.as<I64Data>()->values.span();
            EXPECT_EQ(std::vector<std::int64_t>(v.begin(), v.end()), want) << n;
            EXPECT_EQ(*got.validity(), *c.validity());
        }
    }
}

TEST(Abs, AColumnWithoutSignedValuesIsItsOwnResultAndOtherwiseEqualsTheRowByRowForm) {
    // A NaN with its sign bit set and an unusual payload. It occurs even in inputs whose result
    // must share storage, so a sign bit on a NaN must not count as a value to change.
    const double neg_nan = std::bit_cast<double>(0xFFF8'0000'0000'0123ULL);
    // Widens the patterns to 64 bits so that one helper serves both double and float, and compares
    // NaNs and zero signs exactly.
    auto bits = [](auto span) {
        std::vector<std::uint64_t> out;
        for (const auto x : span) {
            if constexpr (sizeof(x) == 8) out.push_back(std::bit_cast<std::uint64_t>(x));
            else out.push_back(std::bit_cast<std::uint32_t>(x));
        }
        return out;
    };
    // One value abs changes (-0.0 or -2.5) at each row of lengths around the 32-row blocks, or none.
    for (const std::size_t n : {0u, 1u, 31u, 32u, 33u, 64u, 70u}) {
        // at == n means no row is changed, which is the one position where the input buffer itself
        // must come back.
        for (std::size_t at = 0; at <= n; ++at) {
            for (const double changed : {-0.0, -2.5}) {
                std::vector<double> x(n);
                for (std::size_t i = 0; i < n; ++i) x[i] = i % 5 == 3 ? neg_nan : (i % 7 == 1 ? kNaN : 0.5 * i);
                if (at < n) x[at] = changed;
                const Buffer<double> in(x);
                const Buffer<double> got = transform::abs_floats(in);
                // The buffer overload may return its input, whereas the span overload serves as
                // the row-by-row form; both must agree down to the NaN bits.
                EXPECT_EQ(bits(got.span()), bits(transform::abs_floats(std::span<const double>(x)).span())) << n << " " << at;
                EXPECT_EQ(got.shares_storage(in), at == n) << n << " " << at;
                // The other values are multiples of 0.5 no larger than 34.5, so narrowing to float
                // loses nothing.
                std::vector<float> y(x.begin(), x.end());
                const Buffer<float> in32(y);
                const Buffer<float> got32 = transform::abs_floats(in32);
                EXPECT_EQ(bits(got32.span()), bits(transform::abs_floats(std::span<const float>(y)).span())) << n << " " << at;
                EXPECT_EQ(got32.shares_storage(in32), at == n) << n << " " << at;
            }
        }
    }
}

TEST(Abs, IntegersWrapAtTheMostNegativeValueAndANonNegativeBufferIsItsOwnResult) {
    // I64_MIN has no positive counterpart in 64 bits, so its absolute value wraps back to itself.
    const Buffer<std::int64_t> mixed(std::vector<std::int64_t>{5, I64_MIN, -7, 0, I64_MAX});
    const Buffer<std::int64_t> abs64 = transform::abs_ints(mixed);
    const auto got = abs64.span();
    EXPECT_EQ(std::vector<std::int64_t>(got.begin(), got.end()), (std::vector<std::int64_t>{5, I64_MIN, 7, 0, I64_MAX}));
    const Buffer<std::int32_t> narrow(std::vector<std::int32_t>{I32_MIN, -1, 2});
    const Buffer<std::int32_t> abs32 = transform::abs_ints(narrow);
    const auto got32 = abs32.span();
    EXPECT_EQ(std::vector<std::int32_t>(got32.begin(), got32.end()), (std::vector<std::int32_t>{I32_MIN, 1, 2}));
    // Lengths around the 64 sampled rows, one negative value at each row or none.
    for (const std::size_t n : {1u, 63u, 64u, 65u, 200u}) {
        for (std::size_t at = 0; at <= n; ++at) {
            std::vector<std::int64_t> x(n);
            for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<std::int64_t>(i * 3);
            // The extra -1 keeps the value negative even at row 0, where -at alone would be 0 and
            // need no change.
            if (at < n) x[at] = -static_cast<std::int64_t>(at) - 1;
            const Buffer<std::int64_t> in(x);
            const Buffer<std::int64_t> out = transform::abs_ints(in);
            // A single negative value at any row must force a new buffer, including rows that a
            // sample of the input might not touch.
            EXPECT_EQ(out.shares_storage(in), at == n);
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out.span()[i], x[i] < 0 ? -x[i] : x[i]) << n << " " << at;
        }
    }
}

TEST(SelectByMask, ReadsBothSidesIntoTheDtypeAndTakesPresenceFromTheChosenSide) {
    // Renders a result or an error as text, so both outcomes are compared in the same way.
    auto sel = [](const Column& a, std::vector<std::uint8_t> mask, const Column& b, DType t) {
        auto r = a.select_by_mask(mask, b, t);
        return r ? show(*r) : r.error().text;
    };
    // A mask value of 1 takes the row from the first column and 0 from the second. The last row is
    // missing because the chosen side is, although the other side holds 9.
    EXPECT_EQ(sel(i64({1, 2, std::nullopt}), {1, 0, 1}, i64({7, 8, 9}), DType::Int64), "int64[1, 8, NA]");
    EXPECT_EQ(sel(f64({1, 2}), {0, 1}, i64({std::nullopt, 5}), DType::Float64), "float64[NA, 2]");
    EXPECT_EQ(sel(f64({1.5, 2}), {0, 1}, i32({3, 4}), DType::Float32), "float32[3, 2]");
    EXPECT_EQ(sel(strs({"a", "b"}), {1, 0}, f64({1, 2}), DType::Str), "cannot select a float64 column as str");
    EXPECT_EQ(sel(f64({1}), {1}, strs({"x"}), DType::Str), "cannot select a float64 column as str");
    EXPECT_EQ(sel(i64({1}), {1}, bools({true}), DType::Bool), "expected a bool column, got int64");
    EXPECT_EQ(sel(bools({true, std::nullopt}), {1, 1}, bools({false, false}), DType::Bool), "bool[true, NA]");
    EXPECT_EQ(sel(strs({"a", std::nullopt}), {1, 0}, strs({"x", "y"}), DType::Str), "str[\"a\", \"y\"]");
    EXPECT_EQ(sel(dts({1, 2}), {0, 1}, f64({1, 2}), DType::Datetime), "cannot select a float64 column as datetime");
    // A fractional value selected into an integer dtype is an error, not silently truncated.
    EXPECT_EQ(sel(f64({2.5}), {1}, i64({1}), DType::Int64), "value 2.5 does not fit int64");
    // NaN is treated as missing before conversion, so it becomes NA instead of failing to fit.
    EXPECT_EQ(sel(f64({kNaN, 2}), {1, 1}, i64({1, 1}), DType::Int32), "int32[NA, 2]");
    // The mask decides the length; longer sides are cut, shorter ones are a broken invariant.
    EXPECT_EQ(sel(i64({1, 2, 3}), {1}, i64({4, 5}), DType::Int64), "int64[1]");
    // A side shorter than the mask throws, unlike the dtype and value errors above, which come
    // back in the result.
    EXPECT_THROW((void)i64({1}).select_by_mask(std::vector<std::uint8_t>{1, 1}, i64({1, 2}), DType::Int64),
                 InternalError);
}

TEST(FillDirection, FromTheNearestPresentRow) {
    // true carries the last present value towards the end, false carries the next one towards the
    // start. Rows with no source in that direction stay missing: the first row here, the last row
    // in the call below.
    EXPECT_EQ(show(f64({kNaN, 1, kNaN, kNaN, 4, kNaN}).fill_direction(true)), "float64[NA, 1, 1, 1, 4, 4]");
    EXPECT_EQ(show(f64({kNaN, 1, kNaN, kNaN, 4, kNaN}).fill_direction(false)), "float64[1, 1, 4, 4, 4, NA]");
    const Column filled = i64({std::nullopt, 3, std::nullopt}).fill_direction(true);
    EXPECT_EQ(show(filled), "int64[NA, 3, 3]");
    // The bitmap has to follow the fill: two rows are now present, and the leading one is still
    // missing.
    EXPECT_EQ((*filled.validity())->count_set(), 2u);
    EXPECT_EQ(show(strs({std::nullopt, "a", std::nullopt}).fill_direction(false)), "str[\"a\", \"a\", NA]");
    EXPECT_EQ(show(dts({NAT, 7}).fill_direction(true)), "datetime64[ns][NA, 1970-01-01 00:00:00.000000007]");
    EXPECT_EQ(show(bools({std::nullopt, std::nullopt}).fill_direction(true)), "bool[NA, NA]");
    const Column dense = i32({1, 2});
    // Without missing rows there is nothing to write, so the result shares the input's values.
    EXPECT_TRUE(dense.fill_direction(true).as<I32Data>()->values.shares_storage(dense.as<I32Data>()->values));
    // A filled float row takes its source value; a row without one gets the system's NaN.
    const double odd_nan = std::bit_cast<double>(0xFFF8000000000001ull);
    const Column f = f64({odd_nan, 2.0}).fill_direction(true);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(f.as<F64Data>()->values.span()[0]), 0x7FF8000000000000u);
}

}  // namespace
}  // namespace sarnel
