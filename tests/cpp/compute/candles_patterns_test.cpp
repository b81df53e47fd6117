// Edge cases of the candle patterns: strict against inclusive bounds, warm-up lengths, the bar an
// average is taken at, and the hikkake confirmation window. Prices are multiples of 1/4 and the
// quiet bars have body 2.5 and range 5, so every average below is exact: BODY_LONG = BODY_SHORT =
// 2.5, BODY_DOJI = SHADOW_VERY_SHORT = 0.5, SHADOW_SHORT = 1.25, NEAR = 1, FAR = 3, EQUAL = 0.25.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compute/indicators/candles/registry.h"

namespace sarnel::candles {
namespace {

// An aggregate, so a table row can spell a bar as {open, high, low, close}. Nothing checks that
// the prices agree with each other, which lets a row put NaN in place of a price, as the tristar
// case with a NaN open does.
struct Bar {
    double o, h, l, c;
};

// A white bar with body 100 to 102.5 and shadows of 1.25 on both sides. The gap cases depend on
// these ends as well as on the averages: the shootingstar body must start above 102.5 and the
// invertedhammer body must end below 100, so moving this bar changes their expected signals.
constexpr Bar kQuiet{100.0, 103.75, 98.75, 102.5};

// Four parallel vectors, one entry per bar in each. add() keeps them the same length; code that
// shortens a frame by hand has to pop from all four.
struct Columns {
    std::vector<double> o, h, l, c;

    void add(const Bar& b) {
        o.push_back(b.o);
        h.push_back(b.h);
        l.push_back(b.l);
        c.push_back(b.c);
    }
    // Appends n identical bars, so an average over any stretch of them is the same whatever its
    // period. With n = 0 the frame starts directly with the case's own bars, as patterns that use
    // no averages allow.
    void quiet(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) add(kQuiet);
    }
};

// Goes through the registry, so a misspelt name shows up as a failure plus an empty result instead
// of a crash here. ADD_FAILURE lets the test go on, so a caller that reads a particular bar should
// first check the size, as LastBarSignal does.
std::vector<double> run(std::string_view name, const Columns& cols, double penetration = NAN) {
    auto p = lookup_pattern(name);
    if (!p) {
        ADD_FAILURE() << "unknown pattern " << name;
        return {};
    }
    // NaN stands for "not given" because 0.0 is a real penetration that several cases pass. The
    // test has to be isnan: a comparison with NaN by == is false even for NaN itself.
    if (std::isnan(penetration)) penetration = p->func.default_penetration;
    return run_pattern(*p, cols.o, cols.h, cols.l, cols.c, penetration);
}

struct EdgeCase {
    // This becomes the last part of the test's name, so it has to be unique in the table and hold
    // just letters, digits and underscores, as GoogleTest requires. The next field is the registry
    // key and is free of that rule.
    const char* behaviour;
    const char* pattern;
    std::size_t quiet;  // quiet bars before `bars`
    std::vector<Bar> bars;
    double expected;  // the signal at the last bar
    double penetration = NAN;  // NaN: the pattern's default
};

// In a five-bar window with four quiet bars it lifts the mean range from 5 to 6 and so NEAR from 1
// to 1.2. Its low plus 1 is 97.25, so a hammer bottom at 97.375 must give 0; with 1.2 the bound
// would be 97.45 and the case would wrongly fire. That is why those rows step by an eighth rather
// than a quarter.
const Bar kWide{100.0, 106.25, 96.25, 102.5};  // range 10: moves NEAR when it enters the window
// Body, shadows and range are all 0, and so is an average over such bars. Comparisons then come
// down to 0 against 0, where an inclusive bound holds and a strict one does not.
const Bar kFlat{5.0, 5.0, 5.0, 5.0};

// Many rows come in pairs that sit on a bound and one small step past it, so a changed comparison
// breaks one of the two. For sticksandwich the first close is 100 and EQUAL is 0.25: third closes
// of 100.25 and 99.75 give 100, and 100.5 gives 0. For darkcloudcover the first body runs from 100
// to 105: a close at the midpoint 102.5 gives 0 and 102.25 gives -100. When adding a row, the
// signal belongs to its last bar, and the bars before it also enter the averages.
const EdgeCase kCases[] = {
    // one bar
    {"doji_body_equal_to_average_counts", "doji", 12, {{101, 103, 99, 101.5}}, 100},
    {"doji_body_above_average_gives_0", "doji", 12, {{101, 103, 99, 101.75}}, 0},
    {"marubozu_long_body_without_shadows", "marubozu", 12, {{100, 103.25, 99.75, 103}}, 100},
    {"marubozu_body_equal_to_average_is_not_long", "marubozu", 12, {{100, 102.75, 99.75, 102.5}}, 0},
    {"marubozu_shadow_equal_to_average_is_not_very_short", "marubozu", 12, {{100, 103.5, 99.75, 103}}, 0},
    {"marubozu_rejects_long_lower_shadow", "marubozu", 12, {{100, 106, 96, 106}}, 0},
    {"closingmarubozu_white_ignores_lower_shadow", "closingmarubozu", 12, {{100, 106, 96, 106}}, 100},
    {"closingmarubozu_black_ignores_upper_shadow", "closingmarubozu", 12, {{106, 110, 100, 100}}, -100},
    {"shortline_bar_with_close_equal_open_is_white", "shortline", 12, {{101, 102, 100, 101}}, 100},
    {"highwave_bar_with_close_equal_open_is_white", "highwave", 12, {{101, 102, 100, 101}}, 100},
    {"spinningtop_bar_with_close_equal_open_is_white", "spinningtop", 12, {{101, 102, 100, 101}}, 100},
    {"longleggeddoji_one_long_shadow_suffices", "longleggeddoji", 12, {{101, 101, 98, 101}}, 100},
    {"rickshawman_needs_both_shadows", "rickshawman", 12, {{101, 101, 98, 101}}, 0},
    {"rickshawman_body_near_the_middle", "rickshawman", 12, {{101, 103, 99, 101}}, 100},
    {"rickshawman_body_away_from_the_middle", "rickshawman", 12, {{101, 101.5, 96, 101}}, 0},
    {"takuri_very_long_lower_shadow", "takuri", 12, {{101, 101.25, 96, 101}}, 100},
    {"dragonflydoji_long_lower_shadow", "dragonflydoji", 12, {{101, 101.25, 96, 101}}, 100},
    {"gravestonedoji_rejects_long_lower_shadow", "gravestonedoji", 12, {{101, 101.25, 96, 101}}, 0},
    {"gravestonedoji_long_upper_shadow", "gravestonedoji", 12, {{101, 106, 100.75, 101}}, 100},
    {"belthold_white_opening_on_its_low", "belthold", 12, {{100, 104, 100, 103}}, 100},
    {"belthold_black_opening_on_its_high", "belthold", 12, {{103, 103, 99, 100}}, -100},
    {"invertedhammer_body_gaps_below", "invertedhammer", 12, {{99.5, 101, 99.25, 99.75}}, 100},
    {"invertedhammer_top_equal_previous_bottom_is_no_gap", "invertedhammer", 12, {{99.75, 101.25, 99.5, 100}}, 0},
    {"shootingstar_body_gaps_above", "shootingstar", 12, {{103, 104.5, 102.5, 102.75}}, -100},
    {"shootingstar_bottom_equal_previous_top_is_no_gap", "shootingstar", 12, {{102.75, 104.25, 102.25, 102.5}}, 0},
    // hammer and hangingman at bar 11 compare with bar 10 and NEAR over bars 5 to 9; the wide bar 10
    // would widen NEAR if it were taken at bar 11.
    {"hammer_bottom_at_previous_low_plus_near", "hammer", 10, {kWide, {97.25, 97.75, 96, 97.5}}, 100},
    {"hammer_bottom_above_near_of_previous_bar", "hammer", 10, {kWide, {97.375, 97.875, 96.125, 97.625}}, 0},
    {"hangingman_bottom_at_previous_high_minus_near", "hangingman", 10, {kWide, {105.25, 105.75, 104, 105.5}}, -100},
    {"hangingman_bottom_below_near_of_previous_bar", "hangingman", 10, {kWide, {105.125, 105.625, 103.875, 105.375}}, 0},
    // two bars
    {"engulfing_white_sharing_the_open_is_weaker", "engulfing", 12, {{102.5, 103, 99.5, 100}, {100, 103.25, 99.75, 103}}, 80},
    {"engulfing_white_covering_strictly", "engulfing", 12, {{102.5, 103, 99.5, 100}, {99.5, 103.25, 99.25, 103}}, 100},
    {"engulfing_white_with_swapped_ends_gives_0", "engulfing", 12, {{102.5, 103, 99.5, 100}, {100, 102.75, 99.75, 102.5}}, 0},
    {"engulfing_black_sharing_the_open_is_weaker", "engulfing", 12, {{100, 103, 99.5, 102.5}, {102.5, 103, 99.25, 99.5}}, -80},
    {"engulfing_black_covering_strictly", "engulfing", 12, {{100, 103, 99.5, 102.5}, {103, 103.25, 99.25, 99.5}}, -100},
    {"engulfing_black_with_swapped_ends_gives_0", "engulfing", 12, {{100, 103, 99.5, 102.5}, {102.5, 103, 99.75, 100}}, 0},
    {"harami_strictly_inside_black", "harami", 12, {{105, 105.5, 99.5, 100}, {101, 102.5, 100.5, 102}}, 100},
    {"harami_sharing_the_top_is_weaker", "harami", 12, {{105, 105.5, 99.5, 100}, {104, 105.25, 103.75, 105}}, 80},
    {"harami_strictly_inside_white", "harami", 12, {{100, 105.5, 99.5, 105}, {101, 102.5, 100.5, 102}}, -100},
    {"harami_white_sharing_the_top_is_weaker", "harami", 12, {{100, 105.5, 99.5, 105}, {104, 105.25, 103.75, 105}}, -80},
    {"harami_second_body_sticking_out", "harami", 12, {{105, 105.5, 99.5, 100}, {104.5, 106, 104, 105.5}}, 0},
    {"haramicross_doji_strictly_inside", "haramicross", 12, {{105, 105.5, 99.5, 100}, {102, 102.5, 101.5, 102}}, 100},
    {"haramicross_doji_at_the_top", "haramicross", 12, {{105, 105.5, 99.5, 100}, {105, 105.5, 104.5, 105}}, 80},
    {"dojistar_touching_the_body_is_no_gap", "dojistar", 12, {{100, 105.5, 99.5, 105}, {105, 105.5, 104.5, 105}}, 0},
    {"dojistar_gapping_above_white", "dojistar", 12, {{100, 105.5, 99.5, 105}, {105.5, 106, 105, 105.5}}, -100},
    {"matchinglow_equal_closes", "matchinglow", 12, {{102.5, 103, 99.5, 100}, {101, 101.5, 99.75, 100}}, 100},
    {"kicking_signs_by_second_bar", "kicking", 12, {{105, 105, 100, 100}, {106, 111, 106, 111}}, 100},
    {"kickingbylength_equal_bodies_take_first_colour", "kickingbylength", 12, {{105, 105, 100, 100}, {106, 111, 106, 111}}, -100},
    {"kickingbylength_longer_second_body", "kickingbylength", 12, {{105, 105, 100, 100}, {106, 111.5, 106, 111.5}}, 100},
    {"darkcloudcover_close_at_midpoint_gives_0", "darkcloudcover", 12, {{100, 105.5, 99.5, 105}, {106, 106.25, 102.25, 102.5}}, 0},
    {"darkcloudcover_close_below_midpoint", "darkcloudcover", 12, {{100, 105.5, 99.5, 105}, {106, 106.25, 102, 102.25}}, -100},
    {"darkcloudcover_penetration_zero_needs_lower_close", "darkcloudcover", 12, {{100, 105.5, 99.5, 105}, {106, 106.25, 104.5, 104.75}}, -100, 0.0},
    {"darkcloudcover_penetration_zero_equal_close_gives_0", "darkcloudcover", 12, {{100, 105.5, 99.5, 105}, {106, 106.25, 104.75, 105}}, 0, 0.0},
    // three bars
    {"threeoutside_up_on_fourth_bar", "3outside", 1, {{102.5, 103, 99.5, 100}, {99.5, 103.5, 99, 103}, {103, 104, 102.5, 103.5}}, 100},
    {"threeoutside_third_close_equal_gives_0", "3outside", 1, {{102.5, 103, 99.5, 100}, {99.5, 103.5, 99, 103}, {103, 104, 102.5, 103}}, 0},
    {"sticksandwich_close_at_upper_equal_bound", "sticksandwich", 12, {{102.5, 103.75, 98.75, 100}, {100.5, 103, 100.25, 102.5}, {102.5, 103, 100, 100.25}}, 100},
    {"sticksandwich_close_at_lower_equal_bound", "sticksandwich", 12, {{102.5, 103.75, 98.75, 100}, {100.5, 103, 100.25, 102.5}, {102.5, 103, 99.5, 99.75}}, 100},
    {"sticksandwich_close_beyond_bound", "sticksandwich", 12, {{102.5, 103.75, 98.75, 100}, {100.5, 103, 100.25, 102.5}, {102.5, 103, 100, 100.5}}, 0},
    {"tasukigap_body_difference_equal_to_near_gives_0", "tasukigap", 12, {kQuiet, {103, 105.25, 102.75, 105}, {103.75, 104, 102.5, 102.75}}, 0},
    {"tasukigap_body_difference_below_near", "tasukigap", 12, {kQuiet, {103, 105.25, 102.75, 105}, {104, 104.25, 102.5, 102.75}}, 100},
    {"gapsidesidewhite_open_and_body_at_bounds", "gapsidesidewhite", 12, {kQuiet, {103, 105.25, 102.75, 105}, {103.25, 104.5, 103, 104.25}}, 100},
    {"gapsidesidewhite_open_beyond_equal_bound", "gapsidesidewhite", 12, {kQuiet, {103, 105.25, 102.75, 105}, {103.5, 104.75, 103.25, 104.5}}, 0},
    {"identical3crows_opens_at_previous_close", "identical3crows", 12, {{105, 105.25, 99.75, 100}, {100, 100.25, 94.75, 95}, {95, 95.25, 89.75, 90}}, -100},
    {"advanceblock_shrinking_second_body", "advanceblock", 12, {{100, 106.5, 99.75, 106}, {104, 107, 103.75, 106.5}, {106, 107.5, 105.75, 107}}, -100},
    {"advanceblock_equal_bodies_no_weakening", "advanceblock", 12, {{100, 103.25, 99.75, 103}, {101, 104.25, 100.75, 104}, {102, 105.25, 101.75, 105}}, 0},
    // stars
    {"morningstar_close_at_penetration_bound_gives_0", "morningstar", 12, {{105, 105.5, 99.5, 100}, {99, 99.5, 98.5, 99.5}, {98.5, 101.75, 98.25, 101.5}}, 0},
    {"morningstar_close_above_penetration_bound", "morningstar", 12, {{105, 105.5, 99.5, 100}, {99, 99.5, 98.5, 99.5}, {98.5, 102, 98.25, 101.75}}, 100},
    {"morningstar_small_middle_body", "morningstar", 12, {{105, 105.5, 99.5, 100}, {98, 99.25, 97.75, 99}, {98.5, 102.25, 98.25, 102}}, 100},
    {"morningdojistar_small_middle_body_is_no_doji", "morningdojistar", 12, {{105, 105.5, 99.5, 100}, {98, 99.25, 97.75, 99}, {98.5, 102.25, 98.25, 102}}, 0},
    {"morningdojistar_doji_middle", "morningdojistar", 12, {{105, 105.5, 99.5, 100}, {99, 99.25, 98.75, 99}, {98.5, 102.25, 98.25, 102}}, 100},
    {"abandonedbaby_high_touching_low_is_no_gap", "abandonedbaby", 12, {{105, 105.5, 99.5, 100}, {99, 99.5, 98.5, 99}, {100, 103, 99.75, 102.75}}, 0},
    {"abandonedbaby_shadows_gapped", "abandonedbaby", 12, {{105, 105.5, 99.5, 100}, {99, 99.25, 98.75, 99}, {100, 103, 99.75, 102.75}}, 100},
    {"eveningstar_full_penetration_close_at_first_open_gives_0", "eveningstar", 12, {{100, 105.5, 99.5, 105}, {105.5, 106.25, 105.25, 106}, {104, 104.25, 99.5, 100}}, 0, 1.0},
    {"eveningstar_full_penetration_close_below_first_open", "eveningstar", 12, {{100, 105.5, 99.5, 105}, {105.5, 106.25, 105.25, 106}, {104, 104.25, 99.25, 99.75}}, -100, 1.0},
    {"tristar_flat_bars_have_no_gap", "tristar", 0, std::vector<Bar>(13, kFlat), 0},
    {"tristar_three_dojis_gapping_up_and_back", "tristar", 12, {{101, 101.25, 100.75, 101}, {102, 102.25, 101.75, 102}, {101.5, 101.75, 101.25, 101.5}}, -100},
    {"tristar_nan_open_leaves_a_body_of_0", "tristar", 12, {{101, 101.25, 100.75, 101}, {102, 102.25, 101.75, 102}, {NAN, 101.75, 101.25, 101.5}}, -100},
    // four and five bars
    {"mathold_reaction_above_penetration_floor", "mathold", 12, {{100, 104.25, 99.75, 104}, {105, 105.25, 104.25, 104.5}, {104, 104.25, 102, 102.25}, {103.5, 103.75, 102, 102.25}, {102.5, 106.25, 102.25, 106}}, 100},
    {"mathold_reaction_bottom_at_floor_gives_0", "mathold", 12, {{100, 104.25, 99.75, 104}, {105, 105.25, 104.25, 104.5}, {104, 104.25, 102, 102.25}, {103.5, 103.75, 101.75, 102}, {102.5, 106.25, 102.25, 106}}, 0},
    {"mathold_penetration_zero_never_fires", "mathold", 12, {{100, 104.25, 99.75, 104}, {105, 105.25, 104.25, 104.5}, {104, 104.25, 102, 102.25}, {103.5, 103.75, 102, 102.25}, {102.5, 106.25, 102.25, 106}}, 0, 0.0},
    {"threelinestrike_open_at_near_bound", "3linestrike", 12, {{100, 102.75, 99.75, 102.5}, {103.5, 104.25, 103.25, 104}, {103.75, 105.25, 103.5, 105}, {105.25, 105.5, 99.25, 99.5}}, 100},
    {"threelinestrike_open_beyond_near_bound", "3linestrike", 12, {{100, 102.75, 99.75, 102.5}, {103.75, 104.25, 103.5, 104}, {103.75, 105.25, 103.5, 105}, {105.25, 105.5, 99.25, 99.5}}, 0},
    {"breakaway_first_signal_at_bar_14", "breakaway", 10, {{105, 105.25, 99.75, 100}, {99.5, 99.75, 98.25, 98.5}, {98.25, 99.5, 97.75, 98}, {97.75, 99.25, 97, 97.25}, {97.5, 100, 97.25, 99.75}}, 100},
    {"xsidegap3methods_first_signal_at_bar_2", "xsidegap3methods", 0, {{100, 101.25, 99.75, 101}, {101.5, 102.75, 101.25, 102.5}, {102, 102.25, 100.25, 100.5}}, 100},
    {"hikkakemod_second_close_at_near_bound", "hikkakemod", 12, {{107, 110, 105, 108}, {107, 109, 106, 107}, {107, 108.5, 106.5, 107.5}, {107, 108, 106, 107}}, 100},
    {"hikkakemod_second_close_beyond_near_bound", "hikkakemod", 12, {{107, 110, 105, 108}, {107, 109, 106, 107.25}, {107, 108.5, 106.5, 107.5}, {107, 108, 106, 107}}, 0},
};

// Holds no state: each case builds its own frame, so rows cannot affect one another and may run in
// any order.
class PatternEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(PatternEdge, LastBarSignal) {
    const EdgeCase& e = GetParam();
    Columns cols;
    cols.quiet(e.quiet);
    for (const Bar& b : e.bars) cols.add(b);
    const auto out = run(e.pattern, cols, e.penetration);
    // Must be fatal and come first. For an unknown pattern run() returns an empty vector, and both
    // out.back() and the dereferenced lookup below would then be undefined.
    ASSERT_EQ(out.size(), cols.c.size());
    EXPECT_EQ(out.back(), e.expected);
    // Every earlier computed bar of these fixtures is quiet or incomplete and gives 0.
    const std::size_t lookback = lookup_pattern(e.pattern)->lookback;
    // The last bar is left out because it was compared above. Bars before the lookback must hold
    // NaN rather than 0, which keeps "not computed" apart from "no signal". Writing i + 1 < size
    // avoids the wrap that size - 1 would give for an empty vector.
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (i < lookback) {
            EXPECT_TRUE(std::isnan(out[i])) << "bar " << i;
        }
    }
}

// The lambda replaces GoogleTest's numbered case names with the behaviour text, so a failure names
// the rule that broke and a single row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, PatternEdge, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.behaviour); });

TEST(PatternEdgeLengths, FirstSignalComesRightAfterTheLookback) {
    Columns cols;
    // The smallest frame that can fire, with a lookback of 2. The first two white bodies, 100 to
    // 101 and 101.5 to 102.5, leave a gap; the third bar opens at 102 inside the second body and
    // closes at 100.5 inside the first, which gives 100.
    cols.add({100, 101.25, 99.75, 101});
    cols.add({101.5, 102.75, 101.25, 102.5});
    cols.add({102, 102.25, 100.25, 100.5});
    const auto xside = run("xsidegap3methods", cols);
    ASSERT_EQ(xside.size(), 3u);
    EXPECT_TRUE(std::isnan(xside[0]) && std::isnan(xside[1]));
    EXPECT_EQ(xside[2], 100.0);

    // Thirteen bars are one more than tristar's lookback of 12, so bar 12 is the single computed
    // bar. It is 0.0 and not NaN: three flat dojis at one price have no gap between them.
    Columns flat;
    for (int i = 0; i < 13; ++i) flat.add(kFlat);
    const auto tristar = run("tristar", flat);
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(std::isnan(tristar[i]));
    EXPECT_EQ(tristar[12], 0.0);
    // Dropping one bar from each column leaves twelve, exactly the lookback. No bar can be
    // computed then, and the values returned must be NaN instead of a signal from a window that is
    // too short.
    flat.c.pop_back();
    flat.o.pop_back();
    flat.h.pop_back();
    flat.l.pop_back();
    for (double v : run("tristar", flat)) EXPECT_TRUE(std::isnan(v));
}

// Eleven bars are enough for a ten-bar average taken just before bar 10. A doji accepts a body
// equal to its average, so 0 against 0 gives 100, while the patterns that also ask something of
// the shadows, or a long body, must find nothing in a bar without either.
TEST(PatternEdgeLengths, ElevenFlatBarsGiveDojiButNoShadowPattern) {
    Columns flat;
    for (int i = 0; i < 11; ++i) flat.add(kFlat);
    EXPECT_EQ(run("doji", flat)[10], 100.0);
    for (const char* name : {"dragonflydoji", "gravestonedoji", "longleggeddoji", "rickshawman", "takuri", "marubozu"})
        EXPECT_EQ(run(name, flat)[10], 0.0) << name;
    // These four compare with the bar before as well, so they need one bar more than the patterns
    // above: their first signal can come at bar 11, and eleven bars are warm-up throughout.
    for (const char* name : {"hammer", "hangingman", "invertedhammer", "shootingstar"})
        for (double v : run(name, flat)) EXPECT_TRUE(std::isnan(v)) << name;
}

// A NaN in a bar that an average covers silences the pattern only while that bar lies in the period.
TEST(PatternMissingPrices, PatternsAnswerAgainOnceTheNaNBarHasLeftTheirPeriods) {
    // The clean frame is the control: if it fails too, the fixture is at fault rather than the
    // treatment of NaN.
    for (bool with_nan : {false, true}) {
        Columns cols;
        cols.quiet(30);
        // The bar lies 25 bars before the first pattern bar. An average kept by adding the new bar
        // and subtracting the old one would stay NaN for good, since NaN minus NaN is NaN, and
        // both signals below would be lost.
        if (with_nan) cols.h[5] = NAN;
        // stalledpattern at bars 30 to 32
        cols.add({100, 103.25, 99.75, 103});
        cols.add({102.5, 106, 102.25, 105.75});
        cols.add({105.75, 106.25, 105.5, 106});
        // Bars 33 to 44 are quiet again, so a ten-bar window ending before bar 45 covers bars 35
        // to 44 and holds nothing of the stalledpattern bars.
        cols.quiet(12);
        // 3whitesoldiers at bars 45 to 47
        cols.add({100, 102.75, 99.75, 102.5});
        cols.add({101.5, 105.25, 101.25, 105});
        cols.add({104, 107.75, 103.75, 107.5});
        EXPECT_EQ(run("stalledpattern", cols)[32], -100.0) << with_nan;
        EXPECT_EQ(run("3whitesoldiers", cols)[47], 100.0) << with_nan;
    }
}

// Bars whose highs and lows rise by one per bar never form an inside bar.
Columns rising(int n) {
    Columns cols;
    // An inside bar needs a lower high than the bar before it, which a rising high rules out. The
    // lead-in can therefore have any length without adding a setup of its own, and it fixes the
    // index at which the next bar lands.
    for (int k = 0; k < n; ++k) cols.add({10.0 + k, 11.0 + k, 9.0 + k, 10.0 + k});
    return cols;
}

// These bars are meant to follow one another in this order. kInside is strictly within kMother (18
// < 20 and 12 > 10), and kLower's 17 and 11 are both below kInside's 18 and 12, which makes the
// setup. Repeating kLower neither forms another inside bar nor confirms, as its close of 14 stays
// under 18.
constexpr Bar kMother{15, 20, 10, 15};
constexpr Bar kInside{15, 18, 12, 15};
constexpr Bar kLower{14, 17, 11, 14};  // lower high and lower low than kInside: bullish setup
constexpr Bar kConfirm{14, 19, 11, 18.5};  // closes above kInside's high

// The setup is at bar 8 and kConfirm at bar 8 + delay. Delays 1 to 3 give 200; with delay 4 the
// setup has expired and bar 12 gives 0 although it closes above 18.
TEST(Hikkake, ConfirmationWithinThreeBarsGives200Once) {
    for (int delay : {1, 2, 3, 4}) {
        Columns cols = rising(6);
        cols.add(kMother);  // 6
        cols.add(kInside);  // 7
        cols.add(kLower);   // 8: setup
        for (int k = 1; k < delay; ++k) cols.add(kLower);
        cols.add(kConfirm);
        // At 18.75 this bar is also above the reference high of 18. With delay 1 or 2 it still
        // lies within three bars of the setup, so a 0 here shows that a confirmation uses the
        // setup up.
        cols.add({14, 19.25, 11, 18.75});  // closes above again
        const auto out = run("hikkake", cols);
        const std::size_t confirm = 8 + delay;
        EXPECT_EQ(out[8], 100.0);
        for (std::size_t i = 9; i < confirm; ++i) EXPECT_EQ(out[i], 0.0) << i;
        EXPECT_EQ(out[confirm], delay <= 3 ? 200.0 : 0.0) << delay;
        EXPECT_EQ(out[confirm + 1], 0.0) << delay;
    }
}

// Hikkake's lookback is 5, so the setup at bar 3 leaves no 100 in the output. The pattern still
// has to remember it while warming up, or the close at bar 5, two bars later, would give 0 instead
// of 200.
TEST(Hikkake, SetupInsideWarmUpIsConfirmedAfterIt) {
    Columns cols;
    cols.add({10, 11, 9, 10});
    cols.add(kMother);  // 1
    cols.add(kInside);  // 2
    cols.add(kLower);   // 3: setup, not written
    cols.add(kLower);   // 4
    cols.add(kConfirm); // 5
    const auto out = run("hikkake", cols);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(out[i]));
    EXPECT_EQ(out[5], 200.0);
}

TEST(Hikkake, NewSetupReplacesThePendingOne) {
    Columns cols = rising(6);
    cols.add(kMother);                 // 6
    cols.add(kInside);                 // 7
    cols.add(kLower);                  // 8: bullish setup
    cols.add({14, 16, 12, 14});        // 9: inside bar 8
    cols.add({14, 19, 13, 18.5});      // 10: bearish setup, though it closes above bar 7's high
    cols.add({18, 19, 13.5, 18.75});   // 11: would confirm the dropped bullish setup
    cols.add({14, 18, 11, 11.5});      // 12: closes below bar 9's low
    const auto out = run("hikkake", cols);
    EXPECT_EQ(out[8], 100.0);
    EXPECT_EQ(out[10], -100.0);
    // Bar 11 is three bars after bar 8 and closes at 18.75, above 18, so the old setup would give
    // 200 if it were still pending. Bar 10 replaced it, and the bearish setup waits for a close
    // below 12, which comes at bar 12 with 11.5.
    EXPECT_EQ(out[11], 0.0);
    EXPECT_EQ(out[12], -200.0);
}

// A setup at each bar around the edge of the first block of bars a pass takes (bar 517: the lookback
// and 512 bars), confirmed 1 to 4 bars later, the frame ending at the confirming bar or going on.
TEST(Hikkake, ConfirmationsAcrossTheEdgeOfABlockOfBars) {
    // With delays up to 4 the confirming bars run from 511 to 524, so the setup and its
    // confirmation fall on the same side of bar 517 or on opposite sides. A pending setup has to
    // be carried from one block into the next.
    for (std::size_t setup = 510; setup <= 520; ++setup) {
        for (std::size_t delay = 1; delay <= 4; ++delay) {
            for (bool ends : {true, false}) {
                Columns cols = rising(static_cast<int>(setup) - 2);
                cols.add(kMother);
                cols.add(kInside);
                cols.add(kLower);  // the setup
                for (std::size_t k = 1; k < delay; ++k) cols.add(kLower);
                cols.add(kConfirm);
                if (!ends) cols.add({14, 19.25, 11, 18.75});
                const auto out = run("hikkake", cols);
                ASSERT_EQ(out.size(), cols.c.size());
                const std::size_t confirm = setup + delay;
                // Starts at hikkake's lookback, as the bars before it are NaN and would compare
                // unequal even to NaN. From there on the whole frame is checked, so a stray or
                // repeated signal in either block fails too.
                for (std::size_t i = 5; i < out.size(); ++i) {
                    const double expected = i == setup ? 100.0 : i == confirm && delay <= 3 ? 200.0 : 0.0;
                    EXPECT_EQ(out[i], expected) << "setup " << setup << " delay " << delay << " bar " << i;
                }
            }
        }
    }
}

// Bars inside the one before, leaving it (high and low both beyond) or spanning it, on a grid of a
// quarter, and in the three bars after a setup often closing on its reference or a quarter beyond:
// setups every few bars, confirmed at each of the three bars after them or not; a NaN or infinite
// price now and then.
Columns inside_heavy(std::size_t n, std::uint64_t seed) {
    // A linear congruential generator that relies on unsigned arithmetic wrapping at 64 bits. The
    // shift keeps the upper 31 bits, because the low bits of such a generator repeat after short
    // periods. seed is this call's own copy, so the same seed gives the same bars and a failure
    // can be reproduced.
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    };
    Columns cols;
    double high = 101.0, low = 99.0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto kind = next() % 5;
        // Narrows the range by 0.5, and only when it is wider than that, so it stays positive: on
        // the quarter grid 0.75 becomes 0.25. A bar too narrow for this falls through to the next
        // branch and moves up instead.
        if (kind < 2 && high - low > 0.5) {
            high -= 0.25, low += 0.25;
        } else if (kind < 4) {
            const double by = 0.25 * static_cast<double>(1 + next() % 6) * (kind == 2 ? -1.0 : 1.0);
            high += by, low += by;
        } else {
            high += 0.5, low -= 0.5;
        }
        // Picks one of the quarter steps from low to high, both included: a range of 2 gives 2 * 4
        // + 1 = 9 choices. The added 1 is needed to reach the high itself.
        double close = low + 0.25 * static_cast<double>(next() % static_cast<std::uint64_t>((high - low) * 4 + 1));
        const std::size_t k = cols.c.size();
        // The setup within the three bars before, if any (as the rule finds it): its reference.
        for (std::size_t d = 1; d <= 3 && d + 2 <= k; ++d) {
            const std::size_t s = k - d;
            const bool inside = cols.h[s - 2] > cols.h[s - 1] && cols.l[s - 1] > cols.l[s - 2];
            const bool down = cols.h[s] < cols.h[s - 1] && cols.l[s] < cols.l[s - 1];
            const bool up = cols.h[s] > cols.h[s - 1] && cols.l[s] > cols.l[s - 1];
            if (!inside || !(down || up)) continue;
            // Half the time the close is moved to the setup's reference: one time in three exactly
            // onto it, otherwise a quarter beyond. With a reference high of 102 that is 102, which
            // must not confirm, or 102.25, which must.
            if (next() % 2 == 0) close = down ? cols.h[s - 1] + 0.25 * (next() % 3 != 0) : cols.l[s - 1] - 0.25 * (next() % 3 != 0);
            break;
        }
        // A close placed on or past the reference may lie outside the bar, so the range is
        // stretched to hold it. The next bar is then built from this wider range.
        if (std::isfinite(close)) high = std::fmax(high, close), low = std::fmin(low, close);
        Bar bar{low, high, low, close};
        // About one bar in fifty gets a NaN or infinite price. It goes into the finished bar
        // alone; high and low stay finite, so the bars that follow are still built from usable
        // numbers.
        const auto bad = next() % 200;
        if (bad == 0) bar.c = NAN;
        else if (bad == 1) bar.h = NAN;
        else if (bad == 2) bar.l = -INFINITY;
        else if (bad == 3) bar.h = INFINITY;
        cols.add(bar);
    }
    return cols;
}

// The signal at bar i that is not itself a setup, by the rule: the last setup within the three bars
// before it, confirmed at the first bar after it that closes beyond the high (bullish) or the low
// (bearish) of the bar before that setup.
double confirmation_by_rule(const Columns& cols, const std::vector<double>& setups, std::size_t i) {
    // Needs i to be at least 3, and setups nonzero from bar 2 on at the earliest, so that s and s
    // - 1 are valid. The nearest setup decides alone: once it is found, older ones are not looked
    // at, even if it is not confirmed.
    for (std::size_t d = 1; d <= 3; ++d) {
        const std::size_t s = i - d;
        if (setups[s] == 0.0) continue;
        const bool up = setups[s] > 0.0;
        for (std::size_t t = s + 1; t <= i; ++t) {
            // The first close beyond the reference settles it. If that is bar i, the signal is
            // doubled, -100 to -200 for example; if it came earlier, the setup is spent and bar i
            // gives 0. A NaN close fails both comparisons and so confirms nothing.
            if (up ? cols.c[t] > cols.h[s - 1] : cols.c[t] < cols.l[s - 1]) return t == i ? 2.0 * setups[s] : 0.0;
        }
        return 0.0;
    }
    return 0.0;
}

// The confirmations, walked from setup to setup a block of bars at a time, equal the rule at every
// bar, over bars where setups and confirmations are frequent (and cross the edges of the blocks), for
// both patterns; hikkake's setups equal their definition too.
TEST(Hikkake, EverySignalFollowsTheRuleOverManyBlocksOfBars) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        for (const char* name : {"hikkake", "hikkakemod"}) {
            // At 5000 bars the frame spans more than nine blocks of 512, so setups can fall at
            // several block edges. The same seed gives both patterns the same bars.
            const Columns cols = inside_heavy(5000, seed);
            const auto out = run(name, cols);
            ASSERT_EQ(out.size(), cols.c.size());
            const std::size_t lookback = lookup_pattern(name)->lookback;
            std::vector<double> setups(out.size(), 0.0);
            // Starts at bar 2, before the lookback, because hikkake can confirm a setup from its
            // warm-up. Comparisons with NaN are false, so a bar with a missing high or low that
            // the definition reads yields no setup.
            for (std::size_t i = 2; i < out.size(); ++i) {
                if (std::string_view(name) == "hikkake") {
                    const auto& h = cols.h;
                    const auto& l = cols.l;
                    const bool inside = h[i - 2] > h[i - 1] && l[i - 1] > l[i - 2];
                    setups[i] = inside && h[i] < h[i - 1] && l[i] < l[i - 1]   ? 100.0
                                : inside && h[i] > h[i - 1] && l[i] > l[i - 1] ? -100.0
                                                                               : 0.0;
                    if (i >= lookback) {
                        // Only a magnitude of 100 marks a setup in the output. Confirmations of
                        // 200 are mapped to 0 here, so this compares setups alone and leaves
                        // confirmations to the loop below.
                        ASSERT_EQ(std::fabs(out[i]) == 100.0 ? out[i] : 0.0, setups[i]) << name << " bar " << i;
                    }
                } else if (i >= lookback) {
                    // Hikkakemod's setups are read back from its own output, so for this pattern
                    // the test checks the confirmations that follow from them, not the setups
                    // themselves.
                    setups[i] = std::fabs(out[i]) == 100.0 ? out[i] : 0.0;
                }
            }
            // hikkakemod's setups before its lookback are not written: from three bars on no bar reads them.
            const std::size_t from = std::string_view(name) == "hikkake" ? lookback : lookback + 3;
            std::size_t confirmed = 0;
            for (std::size_t i = from; i < out.size(); ++i) {
                // A bar that is a setup itself reports that setup even when its close would
                // confirm an earlier one, so the rule below does not apply to it.
                if (setups[i] != 0.0) continue;
                ASSERT_EQ(out[i], confirmation_by_rule(cols, setups, i)) << name << " seed " << seed << " bar " << i;
                confirmed += out[i] != 0.0;
            }
            if (std::string_view(name) == "hikkake") {
                // Guards against an empty success: if the generated bars hardly ever confirmed,
                // the loop above would mostly compare 0 with 0 and still pass.
                EXPECT_GT(confirmed, 300u) << seed;
            }
        }
    }
}

// Bars 13 and 14 are each inside the bar before, and bar 15 falls below bar 14 in both high and
// low. The reference is therefore bar 14's high of 108.5: bar 16 closes at 107 and leaves the
// setup pending, and 108.75 at bar 17, two bars after the setup, gives 200.
TEST(Hikkakemod, ConfirmationClosesAboveTheSecondInsideBar) {
    Columns cols;
    cols.quiet(12);
    cols.add({107, 110, 105, 108});
    cols.add({107, 109, 106, 107});
    cols.add({107, 108.5, 106.5, 107.5});
    cols.add({107, 108, 106, 107});     // 15: setup
    cols.add({107, 108, 106, 107});     // 16
    cols.add({107, 109, 106, 108.75});  // 17: above bar 14's high
    const auto out = run("hikkakemod", cols);
    EXPECT_EQ(out[15], 100.0);
    EXPECT_EQ(out[16], 0.0);
    EXPECT_EQ(out[17], 200.0);
}

}  // namespace
}  // namespace sarnel::candles
