/*
 * Checks how columns are read as float64, truth flags and counts, how missing rows are appended,
 * and how validity bitmaps are built and changed. Small tables fix the rules for each kind, and a
 * randomized test then compares the bulk float readers with a slow reading of one row at a time.
 * Missing rows are recorded in three ways that the tests must tell apart: a bitmap for integers,
 * bools and text, NaN for floats, and NAT for datetimes. A null bitmap handle means that no row is
 * missing.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/column.h"

namespace sarnel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Flags are in row order, 1 for present and 0 for missing, with row 0 in the lowest bit: {1, 0, 1}
// marks row 1 as missing.
SharedBitmap bitmap_of(std::initializer_list<int> flags) {
    return ValidityBitmap::into_shared(ValidityBitmap::from_flags(flags.size(), std::vector<std::uint8_t>(flags.begin(), flags.end())));
}

// Compares float vectors treating NaN as equal to NaN, bit for bit otherwise.
void expect_same_floats(const std::vector<double>& got, const std::vector<double>& want) {
    // The assertion leaves this helper on a length mismatch, so the loop cannot index past the
    // shorter vector. The calling test still goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << "row " << i;
        } else {
            // The bit comparison tells 0.0 from -0.0, which the f64_zeros case depends on.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i])) << "row " << i;
        }
    }
}

// One column with its expected readings. f64 has NaN at missing rows, truth is the expected
// truth_mask(), and nulls is the number of missing rows.
struct ReadCase {
    const char* name;
    Column column;
    std::vector<double> f64;
    std::vector<std::uint8_t> truth;
    std::uint64_t nulls;
};

class ColumnReaders : public ::testing::TestWithParam<ReadCase> {};

// Runs all the readers on one column, so their answers for a missing row are pinned side by side.
// Present and missing rows must add up to the length.
TEST_P(ColumnReaders, FloatViewTruthMaskAndCounts) {
    const auto& p = GetParam();
    expect_same_floats(p.column.to_f64_values(), p.f64);
    EXPECT_EQ(p.column.truth_mask(), p.truth);
    EXPECT_EQ(p.column.null_count(), p.nulls);
    EXPECT_EQ(p.column.count_present(), p.column.len() - p.nulls);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ColumnReaders,
    ::testing::Values(
        ReadCase{"i64_missing", Column::from_i64_with_validity({1, 0, 3}, bitmap_of({1, 0, 1})), {1, kNaN, 3}, {1, 1, 1}, 1},
        ReadCase{"i64_ties_to_even", Column::from_i64({(1LL << 53) + 1}), {9007199254740992.0}, {1}, 0},
        ReadCase{"str_is_nan", Column::from_strings({"a", "0"}), {kNaN, kNaN}, {1, 1}, 0},
        ReadCase{"f64_zeros", Column::from_f64({0.0, -0.0, kNaN, 2.5}), {0.0, -0.0, kNaN, 2.5}, {0, 0, 1, 1}, 1},
        ReadCase{"bool_missing_placeholder", Column::from_bool_with_validity({1, 0}, bitmap_of({1, 0})), {1, kNaN}, {1, 0}, 1},
        ReadCase{"i32_missing_is_true", Column::from_i32_with_validity({0, 0}, bitmap_of({1, 0})), {0, kNaN}, {0, 1}, 1},
        ReadCase{"datetime_nat", Column::from_datetime_ns({NAT, 5}), {kNaN, 5.0}, {1, 1}, 1},
        ReadCase{"f32_widened", Column::from_f32({0.1f, std::numeric_limits<float>::quiet_NaN()}),
                 {static_cast<double>(0.1f), kNaN}, {1, 1}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// value_f64_at does not consult the bitmap: row 1 below is missing, yet its stored 7 comes back.
// Callers that care about missing rows have to check validity themselves.
TEST(ColumnReaders, ValueAtReadsStoredElementIgnoringValidity) {
    EXPECT_EQ(Column::from_i64_with_validity({1, 7, 3}, bitmap_of({1, 0, 1})).value_f64_at(1), 7.0);
    EXPECT_EQ(Column::all_missing(DType::Int64, 2).value_f64_at(1), 0.0);
    // NAT is the smallest int64, so read as a plain number it is exactly -2^63.
    EXPECT_EQ(Column::from_datetime_ns({NAT}).value_f64_at(0), -9.223372036854775808e18);
    EXPECT_TRUE(std::isnan(Column::from_strings({"1"}).value_f64_at(0)));
    // Any non-zero bool byte reads as 1.0, not as the byte's own value.
    EXPECT_EQ(Column::from_bool({2}).value_f64_at(0), 1.0);
    // The valid rows are 0 to len - 1, so row 1 of a one-row column already throws.
    EXPECT_THROW(Column::from_f64({1.0}).value_f64_at(1), InternalError);
    EXPECT_THROW(Column::from_f64({1.0}).is_valid(1), InternalError);
}

// Every kind's float rows against a row-by-row reading of the stored elements: each length around the
// four-row blocks and the 64-row bitmap words, every start within a word, strides 1 and 3, and the
// whole-column buffer (a float64 column's own storage, shared).
std::uint64_t float_bits_at(const Column& c, std::uint64_t row) {
    // Datetimes mark missing rows with NAT in the values; other kinds are looked up in the bitmap
    // if there is one. Float columns fall through to false, since their NaN is simply the stored
    // value.
    const bool missing = c.kind() == ColumnKind::Datetime ? c.as<DatetimeData>()->values.span()[row] == NAT
                         : c.validity() && *c.validity()                       ? !(*c.validity())->get(row)
                                                                               : false;
    // Missing rows and text rows must all give this one NaN pattern, because the callers compare
    // bits.
    if (missing || c.kind() == ColumnKind::Str) return std::bit_cast<std::uint64_t>(kNaN);
    if (const auto* f = c.as<F32Data>()) return std::bit_cast<std::uint64_t>(static_cast<double>(f->values.span()[row]));
    return std::bit_cast<std::uint64_t>(c.value_f64_at(row));
}

// Draws one random word per row and cuts the values of all kinds from it. The same rows are built
// with and without a bitmap where the kind allows both, so that both reading paths are covered.
std::vector<Column> columns_of_every_kind(std::size_t n, std::mt19937_64& rng) {
    std::vector<std::int64_t> i64(n), dt(n);
    std::vector<std::int32_t> i32(n);
    std::vector<float> f32(n);
    std::vector<double> f64(n);
    std::vector<std::uint8_t> b(n), present(n);
    // Values that strain int64 to double conversion: the extremes, and numbers that need more than
    // 53 bits and so must be rounded.
    constexpr std::int64_t kBig[] = {INT64_MAX, INT64_MIN, (1LL << 53) + 1, -(1LL << 62) - 3, 0};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t r = rng();
        // When r is a multiple of 5, r % 25 is 0, 5, 10, 15 or 20, so the index runs over all five
        // entries: r = 40 gives 15 / 5 = 3. Other rows fall between -2^43 and 2^43.
        i64[i] = r % 5 == 0 ? kBig[r % 25 / 5] : static_cast<std::int64_t>(r >> 20) - (1LL << 43);
        i32[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(r));
        std::uint32_t fb = static_cast<std::uint32_t>(r >> 32);
        // An all-ones exponent with a zero mantissa would be an infinity, so the lowest bit is
        // forced on to make it a NaN.
        if (r % 7 == 0) fb = 0x7F800001u | (fb & 0x803FFFFFu);  // NaNs of either sign, signalling or not
        std::memcpy(&f32[i], &fb, sizeof fb);
        f64[i] = std::bit_cast<double>(r);
        // A third of the bytes take an arbitrary value, since a stored true need not be 1.
        b[i] = static_cast<std::uint8_t>(r % 3 == 0 ? 0 : r % 3 == 1 ? 1 : r >> 56);
        dt[i] = r % 11 == 0 ? NAT : static_cast<std::int64_t>(r >> 1);
        present[i] = r % 13 != 0;
    }
    // Builds a new bitmap on each call from the same flags. It captures by reference and must run
    // after the loop has filled them.
    auto validity = [&] { return ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, present)); };
    return {Column::from_i64(i64), Column::from_i64_with_validity(i64, validity()),
            Column::from_i32_with_validity(i32, validity()), Column::from_f32(f32),
            Column::from_bool_with_validity(b, validity()), Column::from_bool(b),
            Column::from_datetime_ns(dt), Column::from_f64(f64), Column::from_strings(std::vector<std::string>(n, "x"))};
}

// The fixed seed makes a failure repeatable. The generator is passed on by reference, so each
// length gets fresh values.
TEST(ColumnReaders, FloatRowsEqualRowByRowReading) {
    std::mt19937_64 rng(23);
    for (std::size_t n : {0, 1, 3, 4, 5, 8, 63, 64, 65, 127, 128, 130, 200}) {
        for (const Column& c : columns_of_every_kind(n, rng)) {
            const std::string what = std::string(dtype_name(c.dtype())) + " of " + std::to_string(n);
            std::vector<std::uint64_t> want(n);
            for (std::size_t i = 0; i < n; ++i) want[i] = float_bits_at(c, i);
            // Turns doubles into their bits so that NaN rows can be compared as well. The empty
            // check keeps memcpy from getting a null pointer.
            auto bits = [](std::span<const double> v) {
                std::vector<std::uint64_t> out(v.size());
                if (!v.empty()) std::memcpy(out.data(), v.data(), v.size() * sizeof(double));
                return out;
            };
            EXPECT_EQ(bits(c.to_f64_values()), want) << what;
            const Buffer<double> buffer = c.f64_buffer();
            EXPECT_EQ(bits(buffer.span()), want) << what;
            // A float64 column needs no conversion, so its own buffer must come back instead of a
            // copy.
            if (const auto* f = c.as<F64Data>()) {
                EXPECT_TRUE(buffer.shares_storage(f->values)) << what;
            }
            for (std::size_t begin : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{63}, n / 2}) {
                // A start equal to n is kept on purpose: it asks for an empty range at the end of
                // the column.
                if (begin > n) continue;
                for (std::ptrdiff_t stride : {1, 3}) {
                    const std::size_t rows = n - begin;
                    std::vector<double> out(rows * static_cast<std::size_t>(stride), 42.0);
                    // Row begin + i goes to out[i * stride], with the stride counted in doubles.
                    // Starting at row 5 with stride 3, row 7 lands in out[6].
                    c.write_f64_rows(begin, n, out.data(), stride);
                    for (std::size_t i = 0; i < rows; ++i)
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i * static_cast<std::size_t>(stride)]), want[begin + i])
                            << what << " from " << begin << " stride " << stride << " row " << i;
                }
            }
        }
    }
}

struct FirstAsI64Case {
    Column column;
    std::int64_t want;
};

class FirstAsI64 : public ::testing::TestWithParam<FirstAsI64Case> {};

TEST_P(FirstAsI64, ReadsRowZeroSaturating) { EXPECT_EQ(GetParam().column.first_as_i64(), GetParam().want); }

// Fractions are cut toward zero, so -2.7 gives -2, and 1e30 is clamped to the int64 maximum. NaN
// gives 0, and so does text, even "9", which is not parsed. NAT comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FirstAsI64,
    ::testing::Values(FirstAsI64Case{Column::from_f64({kNaN}), 0}, FirstAsI64Case{Column::from_f64({1e30}), INT64_MAX},
                      FirstAsI64Case{Column::from_f64({-1e30}), INT64_MIN}, FirstAsI64Case{Column::from_f64({-2.7}), -2},
                      FirstAsI64Case{Column::from_f32({2.9f}), 2}, FirstAsI64Case{Column::from_bool({1}), 1},
                      FirstAsI64Case{Column::from_i32({-5}), -5}, FirstAsI64Case{Column::from_strings({"9"}), 0},
                      FirstAsI64Case{Column::from_datetime_ns({NAT}), NAT},
                      FirstAsI64Case{Column::all_missing(DType::Int64, 1), 0}));

TEST(FirstAsI64, EmptyColumnIsAnInvariantFailure) { EXPECT_THROW(Column::from_i64({}).first_as_i64(), InternalError); }

// Integers gain a bitmap and zeros as placeholders, text gains empty strings, and floats and
// datetimes count the new rows as missing too.
TEST(PushMissing, AddsMissingRowsPerKind) {
    Column i = Column::from_i64({1, 2, 3});
    i.push_missing(2);
    EXPECT_EQ(i.len(), 5u);
    EXPECT_TRUE(i.equals(Column::from_i64_with_validity({1, 2, 3, 0, 0}, bitmap_of({1, 1, 1, 0, 0}))));

    Column s = Column::from_strings({"a"});
    s.push_missing(2);
    EXPECT_EQ(s.as<StrData>()->strings.to_strings(), (std::vector<std::string>{"a", "", ""}));
    EXPECT_EQ(s.null_count(), 2u);

    Column f = Column::from_f32({1});
    f.push_missing(2);
    EXPECT_EQ(f.null_count(), 2u);

    Column d = Column::from_datetime_ns({1});
    d.push_missing(1);
    EXPECT_FALSE(d.is_valid(1));

    // Adding no rows must not install a bitmap on a column that has nothing missing.
    Column dense = Column::from_i32({1});
    dense.push_missing(0);
    EXPECT_EQ(*dense.validity(), nullptr);
}

// Going from 63 to 66 rows needs a second 64-bit word. Row 0 is made present first, so the final
// count of one set bit shows that the old bits survived and the new ones are clear.
TEST(PushMissing, GrowsAnExistingBitmapAcrossWordBoundary) {
    Column c = Column::all_missing(DType::Bool, 63);
    ValidityBitmap::set_valid(*c.validity_mut(), 0, 63, true);
    c.push_missing(3);
    const ValidityBitmap& b = **c.validity();
    EXPECT_EQ(b.len, 66u);
    EXPECT_EQ(b.words.size(), 2u);
    EXPECT_EQ(b.count_set(), 1u);
    EXPECT_EQ(c.null_count(), 65u);
}

// The arguments are the slot, the row, the column length and the new state. Clearing a row in an
// empty slot first needs a bitmap with all 70 rows set; setting it back leaves nothing missing, so
// the slot returns to null.
TEST(SetValid, ClearingInstallsBitmapAndSettingBackDropsIt) {
    SharedBitmap slot;
    ValidityBitmap::set_valid(slot, 3, 70, false);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->words.size(), 2u);
    EXPECT_EQ(slot->words[0], ~(std::uint64_t{1} << 3));
    // The second word covers rows 64 to 69, which is six bits or 0x3F. Bits past the length stay
    // zero.
    EXPECT_EQ(slot->words[1], 0x3Fu);
    ValidityBitmap::set_valid(slot, 3, 70, true);
    EXPECT_EQ(slot, nullptr);
    ValidityBitmap::set_valid(slot, 3, 70, true);
    EXPECT_EQ(slot, nullptr);
}

// from_null_flags reads 1 as missing and from_flags reads 1 as present, so the same {0, 1, 0}
// gives 0b101 and 0b010.
TEST(BitmapBuilders, FlagsNullFlagsAndRanges) {
    EXPECT_EQ(ValidityBitmap::from_null_flags(3, std::vector<std::uint8_t>{0, 1, 0}).words[0], 0b101u);
    EXPECT_EQ(ValidityBitmap::from_flags(3, {0, 1, 0}).words[0], 0b010u);
    EXPECT_EQ(ValidityBitmap::from_flags(3, {1}).words[0], 0b001u);  // rows past the input stay missing
    std::vector<std::optional<std::string>> opts = {"a", std::nullopt, ""};
    // An empty string is a present value; just the nullopt in the middle clears its bit.
    EXPECT_EQ(ValidityBitmap::from_options(3, opts).words[0], 0b101u);
    const SharedBitmap b = bitmap_of({1, 0, 1, 0});
    // A range that starts at or after its end gives an empty result, even where both ends lie past
    // the length.
    EXPECT_TRUE(ValidityBitmap::null_flags_range(b, 5, 5).empty());
    EXPECT_TRUE(ValidityBitmap::null_flags_range(b, 3, 1).empty());
    // The end is exclusive and the flags are inverted: rows 1 to 3 have validity 0, 1, 0 and so
    // give 1, 0, 1.
    EXPECT_EQ(ValidityBitmap::null_flags_range(b, 1, 4), (std::vector<std::uint8_t>{1, 0, 1}));
    EXPECT_EQ(ValidityBitmap::null_flags_range(nullptr, 0, 2), (std::vector<std::uint8_t>{0, 0}));
    // Rows 4 and 5 are added as missing, so the bits stay 0b0101 while the length grows to 6. From
    // a null handle, the old rows count as present first.
    const ValidityBitmap grown = ValidityBitmap::extend_to(b, 4, 6);
    EXPECT_EQ(grown.len, 6u);
    EXPECT_EQ(grown.words[0], 0b000101u);
    EXPECT_EQ(ValidityBitmap::extend_to(nullptr, 2, 3).words[0], 0b011u);
}

}  // namespace
}  // namespace sarnel
