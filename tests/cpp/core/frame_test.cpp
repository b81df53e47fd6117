/*
 * Pins down how a Frame treats its names, columns, index and cache of computed entries. Frames are
 * built with the make helper or Frame::create, changed or copied, then compared through equals,
 * name lookup and direct reads of the cache. Tables of cases cover refused creation and equality;
 * single tests cover column edits, selection, renaming and copying. Many tests take a copy first
 * and change only one side, because copies may share storage and a write to one must not show in
 * the other.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/frame.h"
#include "frame_builders.h"

namespace sarnel {
namespace {

using namespace testing_frames;

// One refused input and its exact message. The name becomes part of the gtest test name, so it
// must be unique in the table and hold only letters, digits and underscores.
struct CreateRefusal {
    const char* name;
    NameList names;
    std::vector<Column> columns;
    std::optional<Index> index;
    const char* message;
};

class FrameCreateRefuses : public ::testing::TestWithParam<CreateRefusal> {};

TEST_P(FrameCreateRefuses, WithShapeError) {
    const auto& p = GetParam();
    auto f = Frame::create(p.names, p.columns, p.index);
    // ASSERT stops the test here, so error() is read only from a result that is a refusal.
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), CoreError::shape(p.message));
}

// The first column sets the height: lengths 3 and 2 give a height of 3, and "b" is the one
// reported. With no columns the height is 0, so even a one-row index is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameCreateRefuses,
    ::testing::Values(CreateRefusal{"count_before_length", {"a", "b"}, {Column::from_f64({1, 2, 3})}, std::nullopt,
                                    "2 names but 1 columns"},
                      CreateRefusal{"length", {"a", "b"}, {Column::from_f64({1, 2, 3}), Column::from_f64({1, 2})}, std::nullopt,
                                    "column \"b\" has length 2 but frame height is 3"},
                      CreateRefusal{"index", {}, {}, Index::range(1), "index length 1 != frame height 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Repeated names are allowed, and a lookup by name resolves to the last of them, here the column
// holding 2.
TEST(FrameColumns, RepeatedNameFindsTheLastColumn) {
    const Frame f = make({"a", "a"}, {Column::from_i64({1}), Column::from_i64({2})});
    EXPECT_TRUE((*f.column_by_name("a"))->equals(Column::from_i64({2})));
    EXPECT_EQ(f.column_by_name("b").error(), CoreError::column_not_found("b"));
    EXPECT_FALSE(f.has_column("b"));
}

TEST(FrameColumns, SetColumnOnEmptyFrameTakesItsHeight) {
    Frame f = make({}, {});
    ASSERT_TRUE(f.set_column("a", Column::from_f64({1, 2})));
    EXPECT_EQ(f.height(), 2u);
    EXPECT_TRUE(f.index().eq(Index::range(2)));

    Frame g = *Frame::create({}, {}, std::nullopt);
    ASSERT_TRUE(g.select_columns(std::vector<std::string>{}));
    // Selecting no columns keeps the two rows and their labels, so h has no columns but a height
    // of 2. A new column of that length fits and the labels stay.
    Frame h = *make({"x"}, {Column::from_f64({1, 2})}, Index::strings({"p", "q"})).select_columns(std::vector<std::string>{});
    ASSERT_TRUE(h.set_column("a", Column::from_f64({1, 2})));
    EXPECT_TRUE(h.index().eq(Index::strings({"p", "q"})));  // same length: kept
    // With no columns left to disagree, a column of length 3 is accepted where the height was 2;
    // the two old labels cannot cover it, so a fresh range of 3 replaces them.
    Frame k = *make({"x"}, {Column::from_f64({1, 2})}, Index::strings({"p", "q"})).select_columns(std::vector<std::string>{});
    ASSERT_TRUE(k.set_column("a", Column::from_f64({1, 2, 3})));
    EXPECT_TRUE(k.index().eq(Index::range(3)));
}

TEST(FrameColumns, SetColumnChecksLengthAndReplacesInPlace) {
    Frame f = make({"a", "b"}, {Column::from_f64({1}), Column::from_f64({2})});
    // Taken before any write, so it serves twice: to show that the refused call changed nothing,
    // and that later writes to f stay out of a copy.
    const Frame before = f.clone();
    EXPECT_EQ(f.set_column("c", Column::from_f64({1, 2})).error(),
              CoreError::shape("new column \"c\" has length 2 but frame height is 1"));
    EXPECT_TRUE(f.equals(before));
    ASSERT_TRUE(f.set_column("a", Column::from_f64({9})));
    ASSERT_TRUE(f.set_column("c", Column::from_f64({3})));
    EXPECT_EQ(f.names(), (NameList{"a", "b", "c"}));
    EXPECT_EQ(before.names(), (NameList{"a", "b"}));  // the shared name list was copied first
    EXPECT_FALSE(before.has_column("c"));
    EXPECT_TRUE((*before.column_by_name("a"))->equals(Column::from_f64({1})));
}

// Names added one by one past several growths of the name map, to a frame copied along the way:
// each frame finds every name of its own at its position and none of the other's.
TEST(FrameColumns, ManyNamesFoundWhereTheyStandInEachCopy) {
    // "close" takes position 0, so the name added at step i stands at i + 1 in the checks below.
    Frame f = make({"close"}, {Column::from_f64({1})});
    std::optional<Frame> copy;
    NameList added;
    for (int i = 0; i < 300; ++i) {
        // Long names with a common head, short ones and empty-looking ones: the hash sees them all.
        std::string name = i % 3 == 0 ? "ma:" + std::to_string(i) : i % 3 == 1 ? std::string(40, 'x') + std::to_string(i)
                                                                                 : std::to_string(i);
        ASSERT_TRUE(f.set_column(name, Column::from_f64({double(i)})));
        added.push_back(name);
        // Copied after the name of step 100 went in, so the copy knows steps 0 to 100 and must
        // report nothing for 101 onward.
        if (i == 100) copy = f;
    }
    // "ma:0" was added at step 0, so the width stays at 1 + 300 = 301, and the copy must go on
    // reading 0 there.
    ASSERT_TRUE(f.set_column("ma:0", Column::from_f64({-1})));  // replaced in place
    EXPECT_EQ(f.width(), 301u);
    for (std::size_t i = 0; i < added.size(); ++i) {
        EXPECT_EQ(f.column_position(added[i]), i + 1) << added[i];
        EXPECT_EQ(copy->column_position(added[i]), i <= 100 ? std::optional<std::uint64_t>(i + 1) : std::nullopt)
            << added[i];
    }
    EXPECT_TRUE((*f.column_by_name("ma:0"))->equals(Column::from_f64({-1})));
    EXPECT_TRUE((*copy->column_by_name("ma:0"))->equals(Column::from_f64({0})));
    // Step 1 has remainder 1 and so made a name of forty x's and "1"; "ma:1" was never added.
    EXPECT_FALSE(f.has_column("ma:1"));
    EXPECT_FALSE(f.has_column(""));
}

TEST(FrameColumns, SelectColumns) {
    const Frame f = make({"a", "b"}, {Column::from_f64({1, 2}), Column::from_i64({3, 4})}, Index::int64({5, 6}));
    const Frame none = *f.select_columns(std::vector<std::string>{});
    EXPECT_EQ(none.height(), 2u);
    EXPECT_EQ(none.index_shared(), f.index_shared());
    // Names are resolved in the order asked for, so the error carries "x", the first unknown one,
    // and not "y".
    EXPECT_EQ(f.select_columns(std::vector<std::string>{"b", "x", "y"}).error(), CoreError::column_not_found("x"));
    // A name may be asked for twice: "b" lands at positions 0 and 2, and the lookup gives the
    // last.
    const Frame twice = *f.select_columns(std::vector<std::string>{"b", "a", "b"});
    EXPECT_EQ(twice.width(), 3u);
    EXPECT_EQ(twice.column_position("b"), 2u);
}

TEST(FrameColumns, RenameSharesColumnsAndEmptiesCache) {
    Frame f = make({"a", "b"}, {Column::from_f64({1}), Column::from_f64({2})});
    f.insert_computed("b", ComputedEntry{});
    // Renaming onto a name already in use is no error; both columns are then called "b" and
    // position 1 wins the lookup.
    const Frame r = f.rename_columns(RenameMap{{"a", "b"}});
    EXPECT_EQ(r.names(), (NameList{"b", "b"}));
    EXPECT_EQ(r.column_position("b"), 1u);
    EXPECT_TRUE(r.computed().empty());
    EXPECT_TRUE(r.columns()[0].as<F64Data>()->values.shares_storage(f.columns()[0].as<F64Data>()->values));
}

struct EqualsCase {
    const char* name;
    Frame a, b;
    bool equal;
};

class FrameEquality : public ::testing::TestWithParam<EqualsCase> {};

TEST_P(FrameEquality, ComparesHeightNamesLabelsAndColumns) { EXPECT_EQ(GetParam().a.equals(GetParam().b), GetParam().equal); }

// Frame equality compares label values, so a range of 2 equals the integers 0 and 1, and zones do
// not count. Index::eq is stricter and tells both pairs apart. A string "0" still differs from the
// integer 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameEquality,
    ::testing::Values(
        EqualsCase{"range_vs_int", make({"a"}, {Column::from_f64({1, 2})}), make({"a"}, {Column::from_f64({1, 2})}, Index::int64({0, 1})), true},
        EqualsCase{"int_differs", make({"a"}, {Column::from_f64({1, 2})}), make({"a"}, {Column::from_f64({1, 2})}, Index::int64({0, 2})), false},
        EqualsCase{"zones_ignored", make({"a"}, {Column::from_f64({1})}, Index::datetime({5}, TzSpec::utc())),
                   make({"a"}, {Column::from_f64({1})}, Index::datetime({5}, TzSpec::fixed(3600))), true},
        EqualsCase{"names_differ", make({"a"}, {Column::from_f64({1})}), make({"b"}, {Column::from_f64({1})}), false},
        EqualsCase{"str_vs_int", make({"a"}, {Column::from_f64({1})}, Index::strings({"0"})), make({"a"}, {Column::from_f64({1})}), false},
        EqualsCase{"values_differ", make({"a"}, {Column::from_f64({1})}), make({"a"}, {Column::from_f64({kNaN})}), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameEquality, CacheTakesNoPart) {
    Frame a = make({"a"}, {Column::from_f64({1})});
    Frame b = a.clone();
    b.insert_computed("a", ComputedEntry{});
    EXPECT_TRUE(a.equals(b));
}

TEST(FrameClone, EntriesAndColumnsAreIsolated) {
    Frame a = make({"close", "ma:2"}, {Column::from_f64({1, 2}), Column::from_f64({kNaN, 1.5})});
    a.insert_computed("ma:2", ComputedEntry{IndicatorState{1.0, 2.0}, 1, 2, 0, "MA:2"});
    Frame b = a.clone();
    // From here on only b is changed: its entry's fields, the state vector behind them, a cell and
    // the row count. Each of these must have been separated from a, or the checks on a fail.
    ComputedEntry* e = b.computed_entry_mut("ma:2");
    e->valid_rows = 0;
    e->state->push_back(3.0);
    ASSERT_TRUE(b.write_computed_value("ma:2", 0, 7.0));
    ASSERT_TRUE(b.append_rows(b.slice_rows_plain(0, 1)));
    const ComputedEntry& orig = *a.computed().find("ma:2");
    EXPECT_EQ(orig.valid_rows, 2u);
    EXPECT_EQ(*orig.state, (IndicatorState{1.0, 2.0}));
    EXPECT_EQ(orig.directive, "MA:2");
    EXPECT_EQ(b.computed().find("ma:2")->directive, "MA:2");
    EXPECT_EQ(a.height(), 2u);
    // Row 0 is still NaN although b had 7.0 written there; equals takes NaN as matching NaN, or
    // this check could not hold.
    EXPECT_TRUE(a.columns()[1].equals(Column::from_f64({kNaN, 1.5})));
    EXPECT_TRUE(a.index().eq(Index::range(2)));
}

}  // namespace
}  // namespace sarnel
