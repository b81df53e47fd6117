/*
 * Checks the row operations of Frame: slicing, taking, filtering, appending frames or single rows,
 * assigning values, exporting row-major arrays and turning a column into the index. The
 * table-driven refusal tests clone the frame, attempt the change, compare the error and run
 * expect_unchanged against the clone, so a partly applied change is caught. The one-row append is
 * checked against append_rows as its reference. Other tests hold a clone or a buffer pointer
 * across an append to show when data is copied and when it grows in place.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/frame.h"
#include "frame_builders.h"

namespace sarnel {
namespace {

using namespace testing_frames;

// close equals the row number and volume is 100 more, so a selected row can be recognised by its
// values.
Frame ten_rows() {
    std::vector<double> v(10);
    std::vector<std::int64_t> w(10);
    for (int i = 0; i < 10; ++i) v[i] = i, w[i] = 100 + i;
    return make({"close", "volume"}, {Column::from_f64(v), Column::from_i64(w)});
}

struct SliceCase {
    const char* name;
    std::uint64_t start, end;
    std::vector<double> close;
    Index index;
};

class FrameSliceRows : public ::testing::TestWithParam<SliceCase> {};

TEST_P(FrameSliceRows, ClampsAndKeepsRangeOnlyFromTheHead) {
    const Frame s = ten_rows().slice_rows(GetParam().start, GetParam().end);
    EXPECT_EQ(s.height(), GetParam().close.size());
    EXPECT_TRUE(s.columns()[0].equals(Column::from_f64(GetParam().close)));
    EXPECT_TRUE(s.index().eq(GetParam().index));
}

// A slice from row 0 keeps a range index, as in head. past_end clamps 20 to 10 and keeps the old
// labels 8 and 9 as int64. A crossed range or a start past the end gives zero rows and an empty
// int64 index, not an error.
INSTANTIATE_TEST_SUITE_P(Cases, FrameSliceRows,
                         ::testing::Values(SliceCase{"crossed", 5, 3, {}, Index::int64({})},
                                           SliceCase{"past_end", 8, 20, {8, 9}, Index::int64({8, 9})},
                                           SliceCase{"head", 0, 2, {0, 1}, Index::range(2)},
                                           SliceCase{"start_past_end", 12, 20, {}, Index::int64({})}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameRows, WithoutColumnsHeightIsZero) {
    // Selecting no columns keeps the height at 10, but slicing, taking or filtering such a frame
    // gives height 0, not the number of rows asked for.
    const Frame none = *ten_rows().select_columns(std::vector<std::string>{});
    ASSERT_EQ(none.height(), 10u);
    EXPECT_EQ(none.slice_rows(2, 5).height(), 0u);
    EXPECT_EQ(none.take_rows(std::vector<std::uint64_t>{1, 2}).height(), 0u);
    EXPECT_EQ(none.filter_rows(std::vector<std::uint8_t>(10, 1))->height(), 0u);
}

TEST(FrameRows, TakeGathersColumnsAndIndex) {
    // Rows come in the order asked for and may repeat, and their labels travel with them.
    const Frame t = ten_rows().take_rows(std::vector<std::uint64_t>{9, 0, 9});
    EXPECT_TRUE(t.columns()[1].equals(Column::from_i64({109, 100, 109})));
    EXPECT_TRUE(t.index().eq(Index::int64({9, 0, 9})));
    EXPECT_TRUE(t.computed().empty());
    // A position past the end throws instead of returning an error, so a caller must check
    // positions first.
    EXPECT_THROW(ten_rows().take_rows(std::vector<std::uint64_t>{10}), InternalError);
}

TEST(FrameRows, FilterTakesOnlyOneBytes) {
    std::vector<std::uint8_t> mask(10, 0);
    // The 2 is nonzero yet does not select row 2: a mask byte must be exactly 1.
    mask[1] = 1, mask[2] = 2, mask[7] = 1;
    const Frame f = *ten_rows().filter_rows(mask);
    EXPECT_TRUE(f.columns()[0].equals(Column::from_f64({1, 7})));
    EXPECT_EQ(ten_rows().filter_rows(std::vector<std::uint8_t>(9, 1)).error(),
              CoreError::shape("boolean mask length 9 != frame height 10"));
}

// Everything a refused append must leave as it was.
void expect_unchanged(const Frame& f, const Frame& before) {
    EXPECT_EQ(f.height(), before.height());
    EXPECT_EQ(f.names(), before.names());
    EXPECT_TRUE(f.index().eq(before.index()));
    // Fatal so that the loop cannot index past a narrower frame; it ends only this helper, not the
    // calling test.
    ASSERT_EQ(f.width(), before.width());
    for (std::size_t i = 0; i < f.width(); ++i) {
        EXPECT_EQ(f.columns()[i].len(), before.columns()[i].len());
        EXPECT_TRUE(f.columns()[i].equals(before.columns()[i]));
    }
}

// frame is the receiver and other the rows to append; the names in computed get a cache entry on
// the receiver first.
struct AppendRefusal {
    const char* name;
    Frame frame;
    Frame other;
    std::vector<std::string> computed;
    CoreError error;
};

class FrameAppendRefuses : public ::testing::TestWithParam<AppendRefusal> {};

TEST_P(FrameAppendRefuses, AndLeavesTheFrameExactlyAsItWas) {
    Frame f = GetParam().frame.clone();
    for (const auto& name : GetParam().computed) f.insert_computed(name, ComputedEntry{});
    const Frame before = f.clone();
    auto r = f.append_rows(GetParam().other);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), GetParam().error);
    expect_unchanged(f, before);
}

// dtype_clash_by_name lists the same names in another order, so columns pair by name and a float64
// x meets the int64 x. In computed_int_has_no_placeholder the absent x is refused because it has a
// cache entry; an int64 column without one is filled as missing instead. string_index offers
// default labels to a string index.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameAppendRefuses,
    ::testing::Values(
        // The clash is in the last column: the columns before it must not have grown.
        AppendRefusal{"dtype_clash_last", make({"a", "x"}, {Column::from_f64({1}), Column::from_i64({1})}),
                      make({"a", "x"}, {Column::from_f64({2}), Column::from_f64({2})}), {},
                      CoreError::type("cannot append a float64 column onto a int64 column")},
        AppendRefusal{"dtype_clash_by_name", make({"a", "x"}, {Column::from_f64({1}), Column::from_i64({1})}),
                      make({"x", "a"}, {Column::from_f64({2}), Column::from_f64({2})}), {},
                      CoreError::type("cannot append a float64 column onto a int64 column")},
        AppendRefusal{"computed_int_has_no_placeholder", make({"a", "x"}, {Column::from_f64({1}), Column::from_i64({1})}),
                      make({"a"}, {Column::from_f64({2})}), {"x"}, CoreError::type("column type int64 has no missing-value placeholder")},
        AppendRefusal{"string_index", make({"a"}, {Column::from_f64({1})}, Index::strings({"r"})), make({"a"}, {Column::from_f64({2})}),
                      {}, CoreError::shape("cannot append a string index to a non-string index")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameAppend, SameNamesPairByPosition) {
    Frame f = make({"a", "b"}, {Column::from_f64({1}), Column::from_strings({"x"})}, Index::int64({10}));
    // The appended frame has only default labels, so its row continues the receiver's index: 10 +
    // 1 = 11.
    ASSERT_TRUE(f.append_rows(make({"a", "b"}, {Column::from_f64({2}), Column::from_strings({"y"})})));
    EXPECT_EQ(f.height(), 2u);
    EXPECT_TRUE(f.columns()[1].equals(Column::from_strings({"x", "y"})));
    EXPECT_TRUE(f.index().eq(Index::int64({10, 11})));
    EXPECT_FALSE(f.has_stale_computed());
}

TEST(FrameAppend, MissingColumnsAreFilled) {
    Frame f = make({"a", "x", "sig", "ma"}, {Column::from_f64({1}), Column::from_i64({1}), Column::from_bool({1}), Column::from_f32({1})});
    f.insert_computed("sig", ComputedEntry{std::nullopt, 0, 1, 0, "sig"});
    f.insert_computed("ma", ComputedEntry{std::nullopt, 0, 1, 0, "ma"});
    // Only "a" arrives. "x" has no cache entry, so its new cell is missing; "sig" and "ma" have
    // one and take a placeholder, false for bool and a missing value for float32. Their valid_rows
    // stays 1 at height 2, which makes the frame stale.
    ASSERT_TRUE(f.append_rows(make({"a"}, {Column::from_f64({2})})));
    EXPECT_EQ(f.height(), 2u);
    const auto bm = ValidityBitmap::into_shared(ValidityBitmap::from_flags(2, {1, 0}));
    EXPECT_TRUE(f.columns()[1].equals(Column::from_i64_with_validity({1, 0}, bm)));
    EXPECT_TRUE(f.columns()[2].equals(Column::from_bool({1, 0})));  // false, not missing
    EXPECT_EQ(f.columns()[3].null_count(), 1u);
    EXPECT_TRUE(f.has_stale_computed());
    EXPECT_EQ(f.computed().find("sig")->valid_rows, 1u);
}

TEST(FrameAppend, SeriesTakenBeforeKeepsItsRows) {
    Frame f = ten_rows();
    // The clone and the shared index are held across the append; growing shared data in place
    // would change their length, so both must still show 10 rows.
    const Column series = f.columns()[0].clone();
    const SharedIndex index = f.index_shared();
    ASSERT_TRUE(f.append_rows(f.slice_rows_plain(0, 1)));
    EXPECT_EQ(series.len(), 10u);
    EXPECT_EQ(index->len(), 10u);
    EXPECT_EQ(f.height(), 11u);
    EXPECT_EQ(f.columns()[0].len(), 11u);
}

TEST(FrameAppend, OntoItselfDoublesTheRows) {
    Frame f = make({"a"}, {Column::from_f64({1, 2})});
    // Source and receiver are one object, so the append must copy the two rows present at the
    // call; growing the column could otherwise move or extend what it is reading.
    ASSERT_TRUE(f.append_rows(f));
    EXPECT_TRUE(f.columns()[0].equals(Column::from_f64({1, 2, 1, 2})));
    EXPECT_TRUE(f.index().eq(Index::range(4)));
}

TEST(FrameAppend, UniqueColumnsGrowWithoutCopying) {
    Frame f = make({"a"}, {Column::from_f64({1})});
    // Room for 64 values covers the 1 + 20 = 21 needed, so growth alone never reallocates and a
    // changed pointer would mean the column was copied.
    f.column_mut(0).as_mut<F64Data>()->values.make_mut().reserve(64);
    const double* data = f.columns()[0].as<F64Data>()->values.data();
    const Frame bar = make({"a"}, {Column::from_f64({2})});
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(f.append_rows(bar));
    EXPECT_EQ(f.columns()[0].as<F64Data>()->values.data(), data);
}

// One row through the one-row append and through the general append of a one-row frame.
struct AppendRowCase {
    const char* name;
    std::vector<RowCell> cells;  // float64, float32, bool, int64, int32, datetime, str
    RowCell label;
    Index index;                 // of the two-row receiver
};

// The column order must match the cells of AppendRowCase, which carry no names and are paired by
// position.
Frame every_dtype(Index index) {
    Frame f = make({"f64", "f32", "b", "i64", "i32", "dt", "s"},
                   {Column::from_f64({1, 2}), Column::from_f32({1, 2}), Column::from_bool({1, 0}), Column::from_i64({1, 2}),
                    Column::from_i32({1, 2}), Column::from_datetime_ns({1, 2}), Column::from_strings({"a", "b"})});
    if (auto r = f.set_index(std::move(index)); !r) ADD_FAILURE() << r.error().message();
    return f;
}

// Builds the one-row frame that lets append_rows do the same work as append_row; like supplies the
// names, dtypes and kind of index.
Frame one_row_of(const Frame& like, const AppendRowCase& c) {
    std::vector<Column> cols;
    for (std::size_t i = 0; i < c.cells.size(); ++i) {
        Column col = Column::all_missing(like.columns()[i].dtype(), 1);
        if (c.cells[i].present) {
            // The visited data is used only for its type, which picks the constructor and the cell
            // field: f for floats, i for bool, integers and datetime, text for strings.
            col = std::visit(
                [&](const auto& d) -> Column {
                    using D = std::decay_t<decltype(d)>;
                    const RowCell& x = c.cells[i];
                    if constexpr (std::is_same_v<D, F64Data>) return Column::from_f64({x.f});
                    else if constexpr (std::is_same_v<D, F32Data>) return Column::from_f32({static_cast<float>(x.f)});
                    else if constexpr (std::is_same_v<D, BoolData>) return Column::from_bool({static_cast<std::uint8_t>(x.i)});
                    else if constexpr (std::is_same_v<D, I64Data>) return Column::from_i64({x.i});
                    else if constexpr (std::is_same_v<D, I32Data>) return Column::from_i32({static_cast<std::int32_t>(x.i)});
                    else if constexpr (std::is_same_v<D, DatetimeData>) return Column::from_datetime_ns({x.i});
                    else return Column::from_strings({std::string(x.text)});
                },
                like.columns()[i].storage());
        }
        cols.push_back(std::move(col));
    }
    // A range index matches no branch, so make is given no index and the append continues the
    // range. An absent datetime label becomes NAT, while the int64 and string branches read their
    // label field without looking at present.
    std::optional<Index> index;
    if (const auto* dt = like.index().as<DatetimeLabels>()) index = Index::datetime({c.label.present ? c.label.i : NAT}, dt->tz);
    else if (like.index().as<Int64Labels>()) index = Index::int64({c.label.i});
    else if (like.index().is_str()) index = Index::strings({std::string(c.label.text)});
    return make(like.names(), std::move(cols), std::move(index));
}

class FrameAppendRow : public ::testing::TestWithParam<AppendRowCase> {};

TEST_P(FrameAppendRow, EqualsTheGeneralAppendAndLeavesSnapshotsAlone) {
    const AppendRowCase& c = GetParam();
    Frame fast = every_dtype(c.index);
    // Both clones start out sharing data with fast, so its first append must not write through to
    // them; later rounds repeat the append on the grown frame.
    const Frame snapshot = fast.clone();
    Frame general = fast.clone();
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(fast.append_row(c.cells, c.label));
        ASSERT_TRUE(general.append_rows(one_row_of(general, c)));
    }
    EXPECT_TRUE(fast.equals(general));
    EXPECT_TRUE(fast.index().eq(general.index()));
    for (std::size_t i = 0; i < fast.width(); ++i) {
        EXPECT_EQ(fast.columns()[i].null_count(), general.columns()[i].null_count()) << fast.names()[i];
    }
    EXPECT_EQ(fast.height(), 5u);
    // Compared with a freshly built frame, since another clone could have been changed in the same
    // way.
    EXPECT_TRUE(snapshot.equals(every_dtype(c.index)));
}

RowCell present_f(double f) { return RowCell{.present = true, .f = f}; }
RowCell present_i(std::int64_t i) { return RowCell{.present = true, .i = i}; }
// The cell only views its text, so the characters must outlive it; the cases pass literals, which
// do.
RowCell present_s(std::string_view s) { return RowCell{.present = true, .text = s}; }

// mixed_int_index and str_index swap present and missing cells in every column but the first.
// mixed_int_index also puts present values that resemble gaps (NaN, false, an empty string) next
// to real gaps, and missing_datetime leaves out the label along with all cells.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameAppendRow,
    ::testing::Values(
        AppendRowCase{"present_range",
                      {present_f(3.5), present_f(-0.0), present_i(1), present_i(-7), present_i(9), present_i(5), present_s("c")},
                      RowCell{},
                      Index::range(2)},
        AppendRowCase{"missing_datetime",
                      {RowCell{}, RowCell{}, RowCell{}, RowCell{}, RowCell{}, RowCell{}, RowCell{}},
                      RowCell{},
                      Index::datetime({10, 20}, TzSpec::fixed(3600))},
        AppendRowCase{"mixed_int_index",
                      {present_f(kNaN), RowCell{}, present_i(0), RowCell{}, present_i(-1), RowCell{}, present_s("")},
                      present_i(42),
                      Index::int64({7, 8})},
        AppendRowCase{"str_index",
                      {present_f(1), present_f(2), RowCell{}, present_i(3), RowCell{}, present_i(4), RowCell{}},
                      present_s("k"),
                      Index::strings({"x", "y"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameAppendRow, CachedColumnsTakeTheirPlaceholder) {
    Frame f = make({"close", "signal"}, {Column::from_f64({1, 2}), Column::from_bool({1, 1})});
    f.insert_computed("signal", ComputedEntry{IndicatorState{1}, 0, 2, 0, "signal"});
    const std::vector<RowCell> cells = {present_f(3), present_i(1)};
    // "signal" has a cache entry, so the 1 in its cell is ignored and false is stored; valid_rows
    // stays 2, leaving the new row to be computed.
    ASSERT_TRUE(f.append_row(cells, RowCell{}));
    EXPECT_TRUE(f.columns()[1].equals(Column::from_bool({1, 1, 0})));
    EXPECT_EQ(f.computed().find("signal")->valid_rows, 2u);

    Frame g = make({"close", "n"}, {Column::from_f64({1}), Column::from_i64({1})});
    g.insert_computed("n", ComputedEntry{IndicatorState{1}, 0, 1, 0, "n"});
    const Frame before = g.clone();
    // The same cells are refused here because the cached "n" is int64; "close" could take its
    // value but must not have grown either.
    auto r = g.append_row(cells, RowCell{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::type("column type int64 has no missing-value placeholder"));
    expect_unchanged(g, before);
}

TEST(FrameAppendRow, UniqueColumnsGrowWithoutCopying) {
    Frame f = make({"a"}, {Column::from_f64({1})});
    f.column_mut(0).as_mut<F64Data>()->values.make_mut().reserve(64);
    const double* data = f.columns()[0].as<F64Data>()->values.data();
    const std::vector<RowCell> cells = {present_f(2)};
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(f.append_row(cells, RowCell{}));
    EXPECT_EQ(f.columns()[0].as<F64Data>()->values.data(), data);
}

struct SetValuesRefusal {
    const char* name;
    std::uint64_t column;
    std::vector<std::uint64_t> rows;
    Column values;
    CoreError error;
};

class FrameSetValuesRefuses : public ::testing::TestWithParam<SetValuesRefusal> {};

TEST_P(FrameSetValuesRefuses, CheckedBeforeAnyChange) {
    Frame f = ten_rows();
    // With an entry on "volume", a refusal that had already invalidated the cache would show in
    // valid_rows.
    f.insert_computed("volume", ComputedEntry{IndicatorState{1}, 0, 10, 0, "volume"});
    const Frame before = f.clone();
    auto r = f.set_values_at(GetParam().column, GetParam().rows, GetParam().values);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), GetParam().error);
    expect_unchanged(f, before);
    EXPECT_EQ(f.computed().find("volume")->valid_rows, 10u);
}

// column_first also has a wrong count, 2 values for 3 rows, yet reports the column, which fixes
// the order of those checks. The row case passes a single value, which may fill several rows, and
// reports 10, the first bad position; its valid row 0 must stay unwritten.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSetValuesRefuses,
    ::testing::Values(SetValuesRefusal{"column_first", 2, {0, 1, 2}, Column::from_f64({1, 2}),
                                       CoreError::shape("column position 2 is out of range (width 2)")},
                      SetValuesRefusal{"count", 0, {0, 1, 2}, Column::from_f64({1, 2}), CoreError::shape("cannot assign 2 values to 3 selected rows")},
                      SetValuesRefusal{"row", 0, {0, 10, 11}, Column::from_f64({1}), CoreError::shape("row position 10 is out of range (height 10)")},
                      SetValuesRefusal{"put_type", 1, {0}, Column::from_f64({0.5}), CoreError::type("value 0.5 does not fit int64")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameSetValues, BroadcastsAndInvalidatesTheCache) {
    Frame f = make({"close", "ma", "rsi"}, {Column::from_f64({1, 2, 3}), Column::from_f64({1, 2, 3}), Column::from_f64({1, 2, 3})});
    f.insert_computed("close", ComputedEntry{IndicatorState{1}, 0, 3, 0, "close"});
    f.insert_computed("rsi", ComputedEntry{IndicatorState{1}, 0, 3, 0, "rsi"});
    // One value is spread over three rows. The write removes the entry of "close" itself, while
    // "rsi" keeps its entry but must be recomputed from row 0, without its state.
    ASSERT_TRUE(f.set_values_at(0, std::vector<std::uint64_t>{0, 1, 2}, Column::from_f64({7})));
    EXPECT_TRUE(f.columns()[0].equals(Column::from_f64({7, 7, 7})));
    EXPECT_FALSE(f.is_computed("close"));
    EXPECT_EQ(f.computed().find("rsi")->valid_rows, 0u);
    EXPECT_FALSE(f.computed().find("rsi")->state);
}

TEST(FrameRowMajor, ConvertsPerDtype) {
    const auto bm = ValidityBitmap::into_shared(ValidityBitmap::from_flags(4, {1, 1, 1, 0}));
    const Frame f = make({"f", "i", "s"}, {Column::from_f64({2.9, -2.9, 1e30, kNaN}), Column::from_i64_with_validity({1, 2, 3, 0}, bm),
                                           Column::from_strings({"a", "b", "c", "d"})});
    const auto i = f.to_i64_row_major();
    EXPECT_EQ(i.rows, 4u);
    EXPECT_EQ(i.cols, 3u);
    // Three values per row, in the order f, i, s. Fractions are cut toward zero (-2.9 gives -2),
    // 1e30 is capped at INT64_MAX, and NaN, the missing integer and strings become 0.
    EXPECT_EQ(i.values, (std::vector<std::int64_t>{2, 1, 0, -2, 2, 0, INT64_MAX, 3, 0, 0, 0, 0}));
    const auto d = f.to_f64_row_major();
    // A position is row * 3 + column: 2 is the string in row 0, and 10 = 3 * 3 + 1 is the missing
    // integer, which is NaN here instead of 0.
    EXPECT_EQ(d.values[1], 1.0);
    EXPECT_TRUE(std::isnan(d.values[2]));
    EXPECT_TRUE(std::isnan(d.values[10]));
}

TEST(FrameSetIndex, FromColumnNamesTheIndex) {
    const Frame f = make({"time", "close"}, {Column::from_datetime_ns({5, 6}), Column::from_f64({1, 2})});
    // The column moves rather than being copied: it leaves the frame, and its name goes to the
    // index.
    const Frame g = *f.set_index_from_column("time");
    EXPECT_EQ(g.names(), (NameList{"close"}));
    Index want = Index::datetime({5, 6}, TzSpec::naive());
    want.name = "time";
    EXPECT_TRUE(g.index().eq(want));
    EXPECT_EQ(f.set_index_from_column("open").error(), CoreError::column_not_found("open"));
    // "close" exists, but float64 values cannot serve as labels, so the error kind is Type.
    EXPECT_EQ(f.set_index_from_column("close").error().kind, CoreError::Type);
}

}  // namespace
}  // namespace sarnel
