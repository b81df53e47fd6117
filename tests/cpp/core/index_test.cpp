/*
 * Pins down how an Index holds row labels as a range, integers, instants or strings, and how it
 * converts, cuts, joins, searches and sorts them. Small tables give exact expected results for
 * each kind of label, and most compare with Index::eq, which also checks the kind, name and zone.
 * Longer tests run the faster paths against plain references written here: a stable sort, a linear
 * scan, or a take of listed positions. Two rules recur: a range turns into integer labels once it
 * no longer counts from 0, and NaT sorts last in both directions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>

#include "core/index.h"

namespace sarnel {
namespace {

// One flag per row, nonzero for a row that holds a value; the number of flags is the row count, so
// it must match the column the bitmap goes with.
SharedBitmap bitmap_of(std::initializer_list<int> flags) {
    return ValidityBitmap::into_shared(ValidityBitmap::from_flags(flags.size(), std::vector<std::uint8_t>(flags.begin(), flags.end())));
}

// The position and sort cases rely on kT1 being the earlier of the two.
constexpr std::int64_t kT1 = 1'600'000'000'000'000'000;
constexpr std::int64_t kT2 = 1'700'000'000'000'000'000;

struct FromColumnCase {
    const char* name;
    Column column;
    Index want;
};

class IndexFromColumn : public ::testing::TestWithParam<FromColumnCase> {};

// The zone is passed for each case but shows only in the datetime ones, where the expected index
// must carry the same zone for eq to hold.
TEST_P(IndexFromColumn, BuildsTheMatchingVariant) {
    auto got = Index::from_column(GetParam().column, TzSpec::utc());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->eq(GetParam().want));
}

// Instants may repeat and may be NaT, and the labels keep the column's order unsorted. Empty
// columns still give the kind of index that their type calls for.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexFromColumn,
    ::testing::Values(FromColumnCase{"empty_i64", Column::from_i64({}), Index::int64({})},
                      FromColumnCase{"empty_str", Column::from_strings({}), Index::strings({})},
                      FromColumnCase{"empty_datetime", Column::from_datetime_ns({}), Index::datetime({}, TzSpec::utc())},
                      FromColumnCase{"i64", Column::from_i64({3, 1}), Index::int64({3, 1})},
                      FromColumnCase{"datetime_nat_and_repeats", Column::from_datetime_ns({NAT, kT1, kT1}),
                                     Index::datetime({NAT, kT1, kT1}, TzSpec::utc())},
                      FromColumnCase{"str", Column::from_strings({"b", "a"}), Index::strings({"b", "a"})}),
    [](const auto& info) { return std::string(info.param.name); });

struct FromColumnRefusal {
    const char* name;
    Column column;
    CoreError error;
};

class IndexFromColumnRefuses : public ::testing::TestWithParam<FromColumnRefusal> {};

// The whole error is compared, so its category counts too: an unsupported column type is a type
// error, unusable contents are a value error.
TEST_P(IndexFromColumnRefuses, WithTheFirstFailedCheck) {
    auto got = Index::from_column(GetParam().column, TzSpec::naive());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), GetParam().error);
}

// The values 1, 0, 1 with the middle row missing break two rules at once, a missing label and a
// repeated 1. The message about the missing label must win, since that check comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexFromColumnRefuses,
    ::testing::Values(
        FromColumnRefusal{"duplicate_str", Column::from_strings({"a", "a"}),
                          CoreError::value("cannot use a str column with duplicate labels as an index (label access assumes unique labels)")},
        FromColumnRefusal{"missing_before_duplicate", Column::from_i64_with_validity({1, 0, 1}, bitmap_of({1, 0, 1})),
                          CoreError::value("cannot use a int64 column containing sarnel.NA as an index (a missing label has no int64 "
                                           "representation); drop or fill the NA rows first")},
        FromColumnRefusal{"missing_str", Column::from_strings({"a", ""}, bitmap_of({1, 0})),
                          CoreError::value("cannot use a str column containing sarnel.NA as an index (a missing label has no str "
                                           "representation); drop or fill the NA rows first")},
        FromColumnRefusal{"float64", Column::from_f64({1}),
                          CoreError::type("cannot use a float64 column as an index (only datetime / int64 / string)")},
        FromColumnRefusal{"int32", Column::from_i32({1}),
                          CoreError::type("cannot use a int32 column as an index (only datetime / int64 / string)")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IndexFromColumn, DenseBitmaplessI64IsAccepted) {
    Column c = Column::from_i64_with_validity({1, 0}, bitmap_of({1, 0}));
    // Row 1 starts out missing and is then marked valid, so no row is missing when the index is
    // made. Acceptance must follow the column's present state, not the bitmap it was built with.
    ValidityBitmap::set_valid(*c.validity_mut(), 1, 2, true);
    EXPECT_TRUE(Index::from_column(c, TzSpec::naive()));
}

// An index made from a column that other columns share leaves them their labels.
TEST(IndexFromColumn, SharedColumnKeepsItsValues) {
    const Column kept = Column::from_datetime_ns({kT1, NAT});
    Column moved = kept.clone();
    auto idx = Index::from_column(std::move(moved), TzSpec::naive());
    ASSERT_TRUE(idx);
    EXPECT_TRUE(kept.equals(Column::from_datetime_ns({kT1, NAT})));
    // Going back to a column gives the same instants, NaT included, which shows that the labels
    // were neither reordered nor filtered.
    EXPECT_TRUE(idx->to_column().equals(kept));
}

// The labels take over the column's storage as it is, a region lent from outside too: no copy, and
// appending to the index later copies before it writes, leaving the region as it was.
TEST(IndexFromColumn, TakesOverTheColumnsStorageWithoutCopying) {
    // Static, so the memory outlives each buffer that points into it; the owner handle only has to
    // be some shared pointer for the buffer to hold.
    static const std::int64_t region[] = {30, 10, 20};
    auto owner = std::make_shared<int>(0);
    Column lent(I64Data{nullptr, Buffer<std::int64_t>::external(region, 3, owner)});
    auto idx = Index::from_column(std::move(lent), TzSpec::naive());
    ASSERT_TRUE(idx);
    ASSERT_NE(idx->as<Int64Labels>(), nullptr);
    // Equal addresses prove that the labels are the lent memory itself; equal values would also
    // pass after a copy.
    EXPECT_EQ(idx->as<Int64Labels>()->labels.data(), region);
    ASSERT_TRUE(idx->append(Index::int64({40})));
    // The new label sits behind the three old ones in storage of the index's own, since the lent
    // region has room for three and must not be written.
    EXPECT_EQ(idx->i64_labels(), (std::vector<std::int64_t>{30, 10, 20, 40}));
    EXPECT_EQ(region[2], 20);

    Column times = Column::from_datetime_ns({kT1, NAT});
    // The address has to be read now, because the column is moved from on the next line.
    const std::int64_t* stored = times.as<DatetimeData>()->values.data();
    auto dated = Index::from_column(std::move(times), TzSpec::utc());
    ASSERT_TRUE(dated);
    EXPECT_EQ(dated->as<DatetimeLabels>()->labels.data(), stored);

    // Here a second column shares the lent storage while the index takes over the first; the
    // second must still read 30 and 10.
    Column shared(I64Data{nullptr, Buffer<std::int64_t>::external(region, 2, owner)});
    const Column kept = shared.clone();
    EXPECT_TRUE(Index::from_column(std::move(shared), TzSpec::naive()));
    EXPECT_TRUE(kept.equals(Column::from_i64({30, 10})));
}

// A column has no place for a zone, so the instants come back as bare nanoseconds without being
// shifted by the 3600. A range is written out as 0, 1, 2.
TEST(IndexToColumn, DropsTheZoneAndKeepsNaT) {
    const Index idx = Index::datetime({kT1, NAT}, TzSpec::fixed(3600));
    EXPECT_TRUE(idx.to_column().equals(Column::from_datetime_ns({kT1, NAT})));
    EXPECT_TRUE(Index::range(3).to_column().equals(Column::from_i64({0, 1, 2})));
    EXPECT_TRUE(Index::strings({"x"}).to_column().equals(Column::from_strings({"x"})));
}

// Rows are cut from start up to but not including end.
struct SliceCase {
    const char* name;
    Index index;
    std::uint64_t start, end;
    Index want;
};

class IndexSlice : public ::testing::TestWithParam<SliceCase> {};

TEST_P(IndexSlice, KeepsRangeOnlyFromTheHead) {
    EXPECT_TRUE(GetParam().index.slice(GetParam().start, GetParam().end).eq(GetParam().want));
}

// A range always counts from 0, so only a cut from the head can stay one: rows 0 to 3 give a range
// of 3, while rows 2 to 4 need the stored integers 2 and 3. An empty cut at 3 is an empty integer
// index, not a range of 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexSlice,
    ::testing::Values(SliceCase{"head", Index::range(5), 0, 3, Index::range(3)},
                      SliceCase{"middle", Index::range(5), 2, 4, Index::int64({2, 3})},
                      SliceCase{"empty_middle", Index::range(5), 3, 3, Index::int64({})},
                      SliceCase{"str", Index::strings({"a", "b", "c"}), 1, 3, Index::strings({"b", "c"})},
                      SliceCase{"datetime_zone", Index::datetime({1, 2, 3}, TzSpec::fixed(60)), 1, 2,
                                Index::datetime({2}, TzSpec::fixed(60))}),
    [](const auto& info) { return std::string(info.param.name); });

// Bad bounds throw instead of returning an error value: an end of 6 over five rows, and a start
// that lies after the end.
TEST(IndexSlice, OutOfRangeIsAnInvariantFailure) {
    EXPECT_THROW(Index::range(5).slice(2, 6), InternalError);
    EXPECT_THROW(Index::int64({1}).slice(1, 0), InternalError);
}

// Positions may repeat and come in any order, so the result of taking from a range cannot be a
// range itself. Position 1 of a one-row index is out of bounds and throws.
TEST(IndexTake, RangeBecomesPositionsAndNameIsKept) {
    Index r = Index::range(5);
    r.name = "t";
    Index want = Index::int64({4, 4, 0});
    want.name = "t";
    EXPECT_TRUE(r.take(std::vector<std::uint64_t>{4, 4, 0}).eq(want));
    EXPECT_TRUE(Index::strings({"a", "b"}).take(std::vector<std::uint64_t>{1, 0}).eq(Index::strings({"b", "a"})));
    EXPECT_THROW(Index::int64({1}).take(std::vector<std::uint64_t>{1}), InternalError);
}

TEST(IndexTakeSetBits, EqualsTakingTheRowsTheBitsKeep) {
    Index range = Index::range(9);
    range.name = "t";
    const Index kinds[] = {
        range,
        Index::int64({10, -3, 7, 8, 9, 1, 2, 3, 4}),
        Index::datetime({kT1, NAT, kT2, 1, 2, 3, 4, 5, 6}, TzSpec::fixed(3600)),
        Index::strings({"a", "b", "c", "d", "e", "f", "g", "h", "i"}),
    };
    for (const Index& index : kinds) {
        // No row, every row, runs of one and of several rows, one run, a run ending at the last row,
        // and bits set past the rows that are not rows.
        for (std::uint64_t mask : {0x000ULL, 0x1FFULL, 0x11DULL, 0x10DULL, 0x002ULL, 0x1F0ULL, 0xFFFFFFFFFFFFFF00ULL}) {
            // One 64-bit word is enough for nine rows; bit i stands for row i.
            const std::vector<std::uint64_t> keep = {mask};
            std::vector<std::uint64_t> positions;
            // The reference reads the low nine bits alone. For the last mask, bits 8 to 63 are set
            // but only row 8 exists, so the positions are just 8 and the total passed is 1.
            for (std::uint64_t i = 0; i < 9; ++i)
                if ((mask >> i) & 1U) positions.push_back(i);
            EXPECT_TRUE(index.take_set_bits(keep, positions.size()).eq(index.take(positions))) << mask;
        }
        // The total must agree with the bits: two rows are marked but one is announced, which
        // throws instead of writing past the space for one.
        EXPECT_THROW((void)index.take_set_bits(std::vector<std::uint64_t>{0x3}, 1), InternalError);
        // Rows 5 to 9 of nine: the last is past the end, so a total counting it is refused.
        EXPECT_THROW((void)index.take_set_bits(std::vector<std::uint64_t>{0x3E0}, 5), InternalError);
    }
}

struct AppendCase {
    const char* name;
    Index self;
    Index other;
    Index want;
};

class IndexAppend : public ::testing::TestWithParam<AppendCase> {};

// The parameter is const and append changes its target, so the case's index is copied first.
TEST_P(IndexAppend, ConcatenatesByVariantPair) {
    Index self = GetParam().self;
    ASSERT_TRUE(self.append(GetParam().other));
    EXPECT_TRUE(self.eq(GetParam().want));
}

// Integers followed by a range count on from their last label: 10, 20 and a range of 2 give 21 and
// 22, and with no last label the count starts at 0. Two ranges add their lengths. After the
// largest integer the count wraps round to the smallest. Instants from another zone join as they
// are, under the zone of the index appended to.
INSTANTIATE_TEST_SUITE_P(
    Pairs, IndexAppend,
    ::testing::Values(AppendCase{"int_then_range", Index::int64({10, 20}), Index::range(2), Index::int64({10, 20, 21, 22})},
                      AppendCase{"empty_int_then_range", Index::int64({}), Index::range(3), Index::int64({0, 1, 2})},
                      AppendCase{"range_then_range", Index::range(2), Index::range(3), Index::range(5)},
                      AppendCase{"range_then_int", Index::range(2), Index::int64({7}), Index::int64({0, 1, 7})},
                      AppendCase{"datetime_keeps_own_zone", Index::datetime({1}, TzSpec::utc()),
                                 Index::datetime({2}, TzSpec::fixed(8 * 3600)), Index::datetime({1, 2}, TzSpec::utc())},
                      AppendCase{"str_then_str", Index::strings({"a"}), Index::strings({"b"}), Index::strings({"a", "b"})},
                      AppendCase{"int_then_range_at_max", Index::int64({INT64_MAX}), Index::range(1),
                                 Index::int64({INT64_MAX, INT64_MIN})}),
    [](const auto& info) { return std::string(info.param.name); });

// Strings against non-strings are refused in both directions with a shape error, unlike the value
// error for instants against integers. Self is compared afterwards because a failed append must
// not leave it half converted or longer.
TEST(IndexAppend, StringAgainstNonStringFailsAndLeavesSelf) {
    Index s = Index::strings({"a"});
    auto r = s.append(Index::range(1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::shape("cannot append a string index to a non-string index"));
    EXPECT_TRUE(s.eq(Index::strings({"a"})));
    Index i = Index::int64({1});
    EXPECT_FALSE(i.append(Index::strings({"a"})));
    EXPECT_TRUE(i.eq(Index::int64({1})));
}

struct RefusedAppendCase {
    const char* name;
    Index self;
    Index other;
    const char* message;
};

class IndexAppendRefused : public ::testing::TestWithParam<RefusedAppendCase> {};

// Instants and integers never mix: the labels would turn into bare integers and lose their zone.
TEST_P(IndexAppendRefused, LeavesSelfAsItWas) {
    const RefusedAppendCase& c = GetParam();
    Index self = c.self;
    // check_append has to foretell exactly what append will say, so a caller can ask first and
    // change nothing.
    EXPECT_EQ(self.check_append(c.other).error(), CoreError::value(c.message));
    auto r = self.append(c.other);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::value(c.message));
    EXPECT_TRUE(self.eq(c.self));
}

// The refusal goes by the kinds of the two indexes and not by their lengths: an empty range, which
// has no label to lose, refuses instants as well.
INSTANTIATE_TEST_SUITE_P(
    Pairs, IndexAppendRefused,
    ::testing::Values(
        RefusedAppendCase{"datetime_then_range", Index::datetime({kT1}, TzSpec::utc()), Index::range(2),
                          "cannot append a range index to a datetime index"},
        RefusedAppendCase{"datetime_then_int", Index::datetime({kT1}, TzSpec::naive()), Index::int64({7}),
                          "cannot append a int64 index to a datetime index"},
        RefusedAppendCase{"range_then_datetime", Index::range(2), Index::datetime({kT1}, TzSpec::utc()),
                          "cannot append a datetime index to a range index"},
        RefusedAppendCase{"empty_range_then_datetime", Index::range(0), Index::datetime({kT1}, TzSpec::utc()),
                          "cannot append a datetime index to a range index"},
        RefusedAppendCase{"int_then_datetime", Index::int64({7}), Index::datetime({kT1}, TzSpec::fixed(3600)),
                          "cannot append a datetime index to a int64 index"}),
    [](const auto& info) { return std::string(info.param.name); });

// Source and target are one object, so the labels must be read correctly while the storage grows,
// and only the two labels there at the start may be added.
TEST(IndexAppend, OntoItself) {
    Index i = Index::int64({1, 2});
    ASSERT_TRUE(i.append(i));
    EXPECT_TRUE(i.eq(Index::int64({1, 2, 1, 2})));
}

// Zones are compared as they were given: utc and a fixed offset of 0 differ although they shift
// nothing. The same labels held as a range and as integers differ too.
TEST(IndexEq, VariantNameAndZoneMatter) {
    EXPECT_FALSE(Index::range(3).eq(Index::int64({0, 1, 2})));
    Index a = Index::int64({1});
    a.name = "a";
    EXPECT_FALSE(a.eq(Index::int64({1})));
    EXPECT_FALSE(Index::datetime({1}, TzSpec::utc()).eq(Index::datetime({1}, TzSpec::fixed(0))));
    EXPECT_TRUE(Index::datetime({1}, TzSpec::fixed(60)).eq(Index::datetime({1}, TzSpec::fixed(60))));
    EXPECT_TRUE(Index::range(3).eq(Index::range(3)));
}

struct PositionCase {
    const char* name;
    Index index;
    Label label;
    std::optional<std::uint64_t> want;
};

class IndexPositionOf : public ::testing::TestWithParam<PositionCase> {};

TEST_P(IndexPositionOf, FindsTheFirstMatchingRow) { EXPECT_EQ(GetParam().index.position_of(GetParam().label), GetParam().want); }

// In a range the label is its own position if it lies from 0 to n - 1. Of repeated labels the
// first row counts, so kT1 in kT2, kT1, kT1 is at 1. A label of the other type is simply not
// found: the string "1" never matches the integer 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexPositionOf,
    ::testing::Values(PositionCase{"range_hit", Index::range(3), Label::Int(2), 2},
                      PositionCase{"range_past_end", Index::range(3), Label::Int(3), std::nullopt},
                      PositionCase{"range_negative", Index::range(3), Label::Int(-1), std::nullopt},
                      PositionCase{"range_str_label", Index::range(3), Label::Str("0"), std::nullopt},
                      PositionCase{"datetime_repeat_first", Index::datetime({kT2, kT1, kT1}, TzSpec::utc()), Label::Int(kT1), 1},
                      PositionCase{"str_int_label", Index::strings({"1"}), Label::Int(1), std::nullopt},
                      PositionCase{"int_str_label", Index::int64({1}), Label::Str("1"), std::nullopt},
                      PositionCase{"str_hit", Index::strings({"a", "b"}), Label::Str("b"), 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Start and stop are labels, both inclusive, and an absent one leaves that side open. The expected
// lo and hi are row numbers, with hi one past the last row.
struct SliceLocsCase {
    const char* name;
    Index index;
    std::optional<Label> start, stop;
    std::uint64_t lo, hi;
};

class IndexSliceLocs : public ::testing::TestWithParam<SliceLocsCase> {};

TEST_P(IndexSliceLocs, CutsTheSortedLabelsInclusively) {
    const auto [lo, hi] = GetParam().index.slice_locs(GetParam().start, GetParam().stop);
    EXPECT_EQ(lo, GetParam().lo);
    EXPECT_EQ(hi, GetParam().hi);
}

const Index kTens = Index::int64({10, 20, 30, 40});

// Bounds need not be labels: for 15 to 35, the first label not below 15 is 20 at row 1, and the
// first above 35 is 40 at row 3. For 35 to 25, lo is 3 and hi would be 2, so hi is raised to 3 and
// the span is empty. An integer bound on string labels counts as absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexSliceLocs,
    ::testing::Values(SliceLocsCase{"labels", kTens, Label::Int(20), Label::Int(30), 1, 3},
                      SliceLocsCase{"between_labels", kTens, Label::Int(15), Label::Int(35), 1, 3},
                      SliceLocsCase{"past_end", kTens, Label::Int(50), Label::Int(60), 4, 4},
                      SliceLocsCase{"before_start", kTens, Label::Int(0), Label::Int(5), 0, 0},
                      SliceLocsCase{"no_start", kTens, std::nullopt, Label::Int(20), 0, 2},
                      SliceLocsCase{"no_stop", kTens, Label::Int(30), std::nullopt, 2, 4},
                      SliceLocsCase{"crossed", kTens, Label::Int(35), Label::Int(25), 3, 3},
                      SliceLocsCase{"str_ignores_int_bound", Index::strings({"a", "b", "c"}), Label::Int(1), Label::Str("b"), 0, 2},
                      SliceLocsCase{"range", Index::range(5), Label::Int(1), Label::Int(3), 1, 4},
                      SliceLocsCase{"repeats_cover_all_copies", Index::datetime({1, 2, 2, 3}, TzSpec::utc()), Label::Int(2),
                                    Label::Int(2), 1, 3}),
    [](const auto& info) { return std::string(info.param.name); });

struct ArgsortCase {
    const char* name;
    Index index;
    std::vector<std::uint64_t> ascending, descending;
};

class IndexArgsort : public ::testing::TestWithParam<ArgsortCase> {};

TEST_P(IndexArgsort, IsStableInBothDirections) {
    EXPECT_EQ(GetParam().index.argsort(true), GetParam().ascending);
    EXPECT_EQ(GetParam().index.argsort(false), GetParam().descending);
}

// Descending is not ascending read backwards. In 3, 1, 3, 2 the two 3s are rows 0 and 2 and keep
// that order both ways, giving 1, 3, 0, 2 and then 0, 2, 3, 1. NaT rows stay last, in row order,
// whichever way the rest goes.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexArgsort,
    ::testing::Values(ArgsortCase{"int_ties", Index::int64({3, 1, 3, 2}), {1, 3, 0, 2}, {0, 2, 3, 1}},
                      ArgsortCase{"nat_last", Index::datetime({NAT, kT2, kT1, NAT}, TzSpec::utc()), {2, 1, 0, 3}, {1, 2, 0, 3}},
                      ArgsortCase{"str_bytes", Index::strings({"b", "ab", "a"}), {2, 1, 0}, {0, 1, 2}},
                      ArgsortCase{"range", Index::range(3), {0, 1, 2}, {2, 1, 0}},
                      ArgsortCase{"empty", Index::int64({}), {}, {}},
                      ArgsortCase{"one", Index::strings({"x"}), {0}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });


// Long runs take the radix path and sorted runs the scan: both must give the stable comparison
// sort's order, NaT last, over ties, extremes and NaT anywhere.
TEST(IndexArgsortLong, EqualsTheStableComparisonSort) {
    // A fixed seed gives the same labels on each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    // Lengths on both sides of 256 and at it, where the choice of path could change, and one far
    // beyond.
    for (const std::uint64_t n : {255u, 256u, 257u, 5000u}) {
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<std::int64_t> v(n);
            for (std::uint64_t i = 0; i < n; ++i) {
                const std::uint64_t r = rng();
                if (kind == 0) v[i] = static_cast<std::int64_t>(r % 7) - 3;  // many ties
                if (kind == 1) v[i] = static_cast<std::int64_t>(r);           // full range
                if (kind == 2) v[i] = r % 5 == 0 ? NAT : static_cast<std::int64_t>(r % 1000);
                if (kind == 3) v[i] = static_cast<std::int64_t>(i / 3);       // already ordered
            }
            // Random draws would hardly ever hit the extremes, so the largest value and the one
            // next to NaT are planted.
            if (kind == 1) v[n / 2] = std::numeric_limits<std::int64_t>::max(), v[n / 3] = NAT + 1;
            // The same numbers are sorted as integers and as instants, because the NaT value is
            // special only for instants; among integers it is an ordinary, very small label.
            for (const bool datetime : {false, true}) {
                const Index index = datetime ? Index::datetime(v, TzSpec::utc()) : Index::int64(v);
                for (const bool ascending : {true, false}) {
                    std::vector<std::uint64_t> want(n);
                    std::iota(want.begin(), want.end(), std::uint64_t{0});
                    // x is tested for NaT before y, so two NaT rows compare as equal; the other
                    // order would put each before the other and break the strict ordering
                    // stable_sort needs. Descending swaps the operands instead of reversing the
                    // result, which keeps ties in row order.
                    std::stable_sort(want.begin(), want.end(), [&](std::uint64_t x, std::uint64_t y) {
                        if (datetime && v[x] == NAT) return false;
                        if (datetime && v[y] == NAT) return true;
                        return ascending ? v[x] < v[y] : v[y] < v[x];
                    });
                    EXPECT_EQ(index.argsort(ascending), want) << n << " kind " << kind << " datetime " << datetime
                                                              << " ascending " << ascending;
                }
            }
        }
    }
}

// Every row taken in order: stored labels are shared as they are; a range becomes the integer labels
// a gather gives, its name kept, over lengths around the fill's own steps.
TEST(IndexAllRowsInOrder, SharesStoredLabelsAndSpellsOutARange) {
    const auto stored = std::make_shared<Index>(Index::int64({5, 7}));
    // This compares the shared pointers, so it passes only if the very same object comes back.
    EXPECT_EQ(all_rows_in_order(stored), stored);
    for (const std::uint64_t n : {0u, 1u, 2u, 3u, 1000u}) {
        auto range = std::make_shared<Index>(Index::range(n));
        range->name = "t";
        const SharedIndex out = all_rows_in_order(range);
        std::vector<std::uint64_t> all(n);
        std::iota(all.begin(), all.end(), std::uint64_t{0});
        EXPECT_TRUE(out->eq(range->take(all))) << n;
        // eq would already fail on a range, but the kind is also asserted by itself, at length 0
        // too, where a range and integers hold the same nothing.
        ASSERT_NE(out->as<Int64Labels>(), nullptr);
        EXPECT_EQ(out->name, std::optional<std::string>("t"));
        // The input may have other holders, so it must still be a range of n afterwards.
        EXPECT_EQ(range->as<RangeLabels>()->n, n);
    }
}

// The order check scans whole blocks of labels at a time: a single pair out of order anywhere (at
// either side of a block's edge too) must be seen, in both directions, with NaT last.
TEST(IndexInOrder, SeesOnePairOutOfOrderAnywhere) {
    auto before = [](std::int64_t x, std::int64_t y, bool ascending, bool datetime) {
        if (datetime && x == NAT) return false;
        if (datetime && y == NAT) return true;
        return ascending ? x < y : y < x;
    };
    // Labels are in order when no row belongs strictly before the one ahead of it, so equal
    // neighbours pass in both directions.
    auto reference = [&](const std::vector<std::int64_t>& v, bool ascending, bool datetime) {
        for (std::size_t i = 1; i < v.size(); ++i)
            if (before(v[i], v[i - 1], ascending, datetime)) return false;
        return true;
    };
    for (const std::int64_t n : {2, 3, 255, 256, 257, 258, 513, 1000}) {
        for (const bool datetime : {false, true}) {
            for (const bool ascending : {true, false}) {
                std::vector<std::int64_t> v(static_cast<std::size_t>(n));
                // Each value stands twice, so ties are part of the ordered start: 0, 0, 1, 1 going
                // up, and for a length of 3 the labels 3, 3, 2 going down.
                for (std::int64_t i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = ascending ? i / 2 : n - i / 2;
                // The last tenth of the rows becomes NaT, which is still in order both ways.
                // Lengths 2 and 3 get none, since the division gives 0.
                if (datetime) std::fill(v.end() - n / 10, v.end(), NAT);
                auto index_of = [&](const std::vector<std::int64_t>& l) {
                    return datetime ? Index::datetime(l, TzSpec::utc()) : Index::int64(l);
                };
                EXPECT_TRUE(index_of(v).in_order(ascending)) << n << " " << datetime << " " << ascending;
                for (std::size_t p = 1; p < v.size(); ++p) {
                    for (const std::int64_t step : {std::int64_t{1}, std::int64_t{-1}}) {
                        std::vector<std::int64_t> w = v;
                        // One row is set just above or just below its neighbour, which breaks at
                        // most the pairs on either side of it. After a NaT any instant is out of
                        // order, so a plain 7 does there.
                        w[p] = w[p - 1] == NAT ? 7 : w[p - 1] + step;
                        // Both directions are asked whatever way the labels run, so short lists
                        // that happen to be ordered the other way are checked too.
                        for (const bool direction : {true, false})
                            EXPECT_EQ(index_of(w).in_order(direction), reference(w, direction, datetime))
                                << n << " " << datetime << " " << ascending << " at " << p << " step " << step;
                    }
                }
            }
        }
    }
}


// Lookups search the leading rows in order by halves and scan the rest: against a plain scan, over
// labels in order, with repeats, with rows out of order from some point on, and with NaT, while
// the index grows (the rows known in order are remembered across appends) and after a row is
// rewritten in place (which forgets them from that row on).
TEST(IndexLookup, EqualsAScanWhileTheIndexGrowsAndChanges) {
    // Walks from row 0, so a repeated label gives its first row, as position_of must.
    const auto scan_position = [](const std::vector<std::int64_t>& v, std::int64_t want) -> std::optional<std::uint64_t> {
        for (std::size_t i = 0; i < v.size(); ++i)
            if (v[i] == want) return i;
        return std::nullopt;
    };
    // Finds lo as the first row whose label is not below a, and hi as one past the last row whose
    // label is not above b, searched from the end. A null bound is open. On labels out of order
    // this still gives one definite answer, which the index has to match.
    const auto scan_bounds = [](const std::vector<std::int64_t>& v, const std::int64_t* a, const std::int64_t* b) {
        const std::uint64_t n = v.size();
        std::uint64_t lo = a ? n : 0, hi = n;
        if (a) {
            for (std::uint64_t i = 0; i < n; ++i)
                if (!(v[i] < *a)) {
                    lo = i;
                    break;
                }
        }
        if (b) {
            // If no label is at or below b, the span stays empty at lo.
            hi = lo;
            for (std::uint64_t i = n; i > 0; --i)
                if (!(*b < v[i - 1])) {
                    hi = i;
                    break;
                }
        }
        // With crossed bounds the scan from the end can stop before lo; raising hi to lo keeps the
        // span empty and not negative.
        return std::pair{lo, std::max(hi, lo)};
    };
    std::mt19937_64 rng(7);
    for (int shape = 0; shape < 4; ++shape) {
        std::vector<std::int64_t> all;
        // Shape 0 climbs in steps of 3. Shape 1 climbs unevenly: 0, 4, 6, 7, 12, 16.
        for (int i = 0; i < 300; ++i) all.push_back(i * 3 + (shape == 1 ? i % 2 : 0) - (shape == 1 ? (i % 4 == 3) * 3 : 0));
        // Shape 2 is in order up to row 199 and then runs downward, so a search by halves may
        // cover only the leading part. Shape 3 puts the NaT value in row 0.
        if (shape == 2) std::reverse(all.begin() + 200, all.end());
        if (shape == 3) all[0] = NAT;
        for (const bool datetime : {false, true}) {
            // Growth starts from one label and goes on one row at a time, so what is remembered
            // about the order is carried through each append.
            Index index = datetime ? Index::datetime({all[0]}, TzSpec::utc()) : Index::int64({all[0]});
            std::vector<std::int64_t> labels{all[0]};
            for (std::size_t i = 1; i < all.size(); ++i) {
                const std::vector<std::int64_t> bar{all[i]};
                ASSERT_TRUE(index.append(datetime ? Index::datetime(bar, TzSpec::utc()) : Index::int64(bar)));
                labels.push_back(all[i]);
                if (i == 150) {  // a row rewritten in place
                    auto& l = datetime ? index.as_mut<DatetimeLabels>()->labels : index.as_mut<Int64Labels>()->labels;
                    // writable_from(100) starts at row 100, so its element 0 is that row. The
                    // plain copy gets the same 1000. Since no other label goes beyond 897, row 101
                    // is now below row 100, and an order remembered from before would give wrong
                    // answers.
                    l.writable_from(100)[0] = labels[100] = 1000;
                }
                for (int probe = 0; probe < 4; ++probe) {
                    // The first probe asks for the newest label, the one a stale memory of the
                    // order would miss. The others fall from -5 to 994, so they also miss between
                    // labels and off both ends.
                    const std::int64_t want = probe == 0 ? labels.back() : static_cast<std::int64_t>(rng() % 1000) - 5;
                    ASSERT_EQ(index.position_of(Label::Int(want)), scan_position(labels, want)) << shape << " " << i;
                    const std::int64_t lo = static_cast<std::int64_t>(rng() % 1000) - 5, hi = lo + static_cast<std::int64_t>(rng() % 200);
                    // Bit 0 turns on the start and bit 1 the stop, so the four values cover open,
                    // one-sided and closed spans.
                    for (const int bounds : {0, 1, 2, 3}) {
                        const std::int64_t* a = bounds & 1 ? &lo : nullptr;
                        const std::int64_t* b = bounds & 2 ? &hi : nullptr;
                        const auto got = index.slice_locs(a ? std::optional{Label::Int(*a)} : std::nullopt,
                                                          b ? std::optional{Label::Int(*b)} : std::nullopt);
                        ASSERT_EQ(got, scan_bounds(labels, a, b)) << shape << " " << i << " " << lo << " " << hi;
                    }
                }
            }
        }
    }
    // Range labels take their bounds by arithmetic.
    std::vector<std::int64_t> range(7);
    std::iota(range.begin(), range.end(), 0);
    // Both bounds run from -2 to 9 over the labels 0 to 6, which takes in crossed pairs and bounds
    // off either end.
    for (std::int64_t a = -2; a < 10; ++a) {
        for (std::int64_t b = -2; b < 10; ++b) {
            EXPECT_EQ(Index::range(7).slice_locs(Label::Int(a), Label::Int(b)), scan_bounds(range, &a, &b)) << a << " " << b;
        }
    }
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    // The stop is inclusive, so arithmetic would step one past it, and past the largest integer
    // that overflows. The expected span is rows 2 to 7.
    EXPECT_EQ(Index::range(7).slice_locs(Label::Int(2), Label::Int(top)), scan_bounds(range, &range[2], &top));
}

}  // namespace
}  // namespace sarnel
