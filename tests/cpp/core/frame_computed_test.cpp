/*
 * Exercises the cache entries a frame keeps for computed columns: which survive a slice, how tail
 * and single-value writes mark rows final, and what invalidation resets. Most tests let
 * ten_rows_with put one entry on "ind", act on the frame, then read the entry back. The frame is
 * expected to count as stale while an entry's valid_rows is below the height.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/frame.h"

namespace sarnel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both columns hold 1.0 in every row, so a written value stands out.
Frame ten_rows_with(ComputedEntry entry) {
    std::vector<double> v(10, 1.0);
    Frame f = *Frame::create({"close", "ind"}, {Column::from_f64(v), Column::from_f64(v)});
    f.insert_computed("ind", std::move(entry));
    return f;
}

// One entry and one slice range, with the entry expected on the slice; the want fields are read
// only when carried is true.
struct SliceRuleCase {
    const char* name;
    std::uint64_t lookback, valid_rows, row_offset;
    std::uint64_t start, end;
    bool carried;
    std::uint64_t want_valid, want_offset;
    bool want_state;
};

class ComputedSliceRule : public ::testing::TestWithParam<SliceRuleCase> {};

TEST_P(ComputedSliceRule, CarriesFittingEntries) {
    const auto& p = GetParam();
    const Frame f = ten_rows_with(ComputedEntry{IndicatorState{4.0}, p.lookback, p.valid_rows, p.row_offset, "IND"});
    const Frame s = f.slice_rows(p.start, p.end);
    const ComputedEntry* e = s.computed().find("ind");
    ASSERT_EQ(e != nullptr, p.carried);
    if (!e) return;
    EXPECT_EQ(e->lookback, p.lookback);
    EXPECT_EQ(e->valid_rows, p.want_valid);
    EXPECT_EQ(e->row_offset, p.want_offset);
    EXPECT_EQ(e->state.has_value(), p.want_state);
    EXPECT_EQ(e->directive, "IND");
    EXPECT_TRUE(f.slice_rows_plain(p.start, p.end).computed().empty());
}

// In these cases an entry stays if its lookback is at most the sliced height, valid_rows loses the
// dropped front and is capped at that height, and row_offset grows by start. For drop_front,
// lookback 5 fits 8 rows, valid_rows is 10 - 2 = 8 and the offset 3 + 2 = 5. The state is lost
// when the slice ends before valid_rows, as in stale_head (4 < 6).
INSTANTIATE_TEST_SUITE_P(
    Cases, ComputedSliceRule,
    ::testing::Values(SliceRuleCase{"drop_front", 5, 10, 3, 2, 10, true, 8, 5, true},
                      SliceRuleCase{"lookback_too_long", 9, 10, 0, 2, 10, false, 0, 0, false},
                      SliceRuleCase{"stale_head", 0, 6, 0, 0, 4, true, 4, 0, false},
                      SliceRuleCase{"past_valid_rows", 0, 6, 0, 7, 10, true, 0, 7, true},
                      SliceRuleCase{"crossed_zero_lookback", 0, 10, 0, 5, 3, true, 0, 5, false},
                      SliceRuleCase{"crossed_drops", 1, 10, 0, 5, 3, false, 0, 0, false},
                      SliceRuleCase{"clamped_end", 2, 10, 0, 0, 50, true, 10, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComputedWrite, TailDropsValuesPastTheEndAndMarksFinal) {
    Frame f = ten_rows_with(ComputedEntry{std::nullopt, 0, 2, 0, "ind"});
    const Column shared = f.columns()[1].clone();
    // Starting at row 8 of 10, only 5 and 6 fit; 7 and 8 are dropped, yet valid_rows goes from 2
    // to 10.
    ASSERT_TRUE(f.write_computed_tail("ind", 8, Column::from_f64({5, 6, 7, 8})));
    const auto v = f.columns()[1].as<F64Data>()->values.span();
    EXPECT_EQ(v[7], 1.0);
    EXPECT_EQ(v[8], 5.0);
    EXPECT_EQ(v[9], 6.0);
    EXPECT_EQ(f.columns()[1].len(), 10u);
    EXPECT_EQ(f.computed().find("ind")->valid_rows, 10u);
    EXPECT_EQ(shared.as<F64Data>()->values.span()[8], 1.0);  // copy on write
}

TEST(ComputedWrite, TailOfAnotherDtypeIsRefusedBeforeWriting) {
    Frame f = ten_rows_with(ComputedEntry{std::nullopt, 0, 2, 0, "ind"});
    std::vector<double> v(10, 1.0);
    ASSERT_TRUE(f.set_column("x", Column::from_f64(v)));
    EXPECT_EQ(f.write_computed_tail("x", 0, Column::from_bool({1})).error(),
              CoreError::type("computed tail dtype bool does not match column \"x\" dtype float64"));
    EXPECT_TRUE(f.columns()[2].equals(Column::from_f64(v)));
    EXPECT_EQ(f.write_computed_tail("nope", 0, Column::from_f64({1})).error(), CoreError::column_not_found("nope"));
    ASSERT_TRUE(f.set_column("b", Column::from_bool(std::vector<std::uint8_t>(10, 0))));
    // A matching dtype is enough: the write succeeds although only "ind" was given a cache entry.
    ASSERT_TRUE(f.write_computed_tail("b", 9, Column::from_bool({1})));
    EXPECT_EQ(f.columns()[3].truth_mask()[9], 1);
    EXPECT_EQ(f.write_computed_value("b", 0, 1.0).error(),
              CoreError::type("computed scalar dtype F64 does not match column \"b\" dtype bool"));
}

TEST(ComputedWrite, ValuePastTheEndWritesNothingButMarksFinal) {
    Frame f = ten_rows_with(ComputedEntry{std::nullopt, 0, 2, 0, "ind"});
    // Row 10 is one past the last row, so no cell changes, but the entry still becomes final to
    // the end.
    ASSERT_TRUE(f.write_computed_value("ind", 10, 9.0));
    EXPECT_TRUE(f.columns()[1].equals(Column::from_f64(std::vector<double>(10, 1.0))));
    EXPECT_EQ(f.computed().find("ind")->valid_rows, 10u);
    EXPECT_FALSE(f.has_stale_computed());
    // NaN in a float64 column reads as missing, so row 3 stops being valid.
    ASSERT_TRUE(f.write_computed_value("ind", 3, kNaN));
    EXPECT_FALSE(f.columns()[1].is_valid(3));
}

TEST(ComputedCacheOps, InvalidateWithoutEntryResetsTheOthers) {
    Frame f = ten_rows_with(ComputedEntry{IndicatorState{1}, 0, 10, 0, "ind"});
    // "close" has no entry to remove; "ind" keeps its entry but loses its state and goes back to 0
    // valid rows.
    f.invalidate_computed("close");
    const ComputedEntry* e = f.computed().find("ind");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->valid_rows, 0u);
    EXPECT_FALSE(e->state);
    EXPECT_TRUE(f.is_computed("ind"));
    EXPECT_TRUE(f.has_stale_computed());
}

TEST(ComputedCacheOps, KeepsInsertionOrderAcrossReplaceAndErase) {
    Frame f;
    for (const char* k : {"c", "a", "b", "d"}) f.insert_computed(k, ComputedEntry{});
    // Replacing returns the former entry and leaves "a" in second place.
    EXPECT_TRUE(f.insert_computed("a", ComputedEntry{std::nullopt, 3, 0, 0, "A"}).has_value());
    // "b" has its own entry, so here invalidation removes it.
    f.invalidate_computed("b");
    std::vector<std::string> keys;
    const Frame copy = f.clone();
    for (const auto& [k, e] : copy.computed().items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"c", "a", "d"}));
    EXPECT_EQ(f.computed().find("a")->lookback, 3u);
    EXPECT_EQ(f.computed().find("d")->lookback, 0u);
}

TEST(ComputedCacheOps, StateViewCarriesRowOffset) {
    Frame f = ten_rows_with(ComputedEntry{IndicatorState{1, 2}, 0, 10, 4, "ind"});
    auto view = f.computed_state("ind");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->state.size(), 2u);
    EXPECT_EQ(view->row_offset, 4u);
    // Without a state there is no view, even though the entry remains.
    f.computed_entry_mut("ind")->state.reset();
    EXPECT_FALSE(f.computed_state("ind"));
    EXPECT_FALSE(f.computed_state("close"));
    EXPECT_EQ(f.computed_entry_mut("close"), nullptr);
}

}  // namespace
}  // namespace sarnel
