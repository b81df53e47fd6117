// Folding appended bars into a time-frame frame: bar by bar, in chunks and with re-sends it gives
// the frame that cumulating the whole stream gives; the incremental path equals the full path; a
// refused bar changes nothing; cached directive columns go stale only from the forming row.
#include <gtest/gtest.h>

#include <cmath>

#include "bars.h"
#include "time/fold.h"

namespace sarnel {
namespace {

using testing_bars::MINUTE;
using testing_bars::Ohlcv;

// Integer division drops the remainder: 1,715,000,000 s becomes 1,714,999,500 s. That is on a
// quarter hour but 45 minutes past a UTC hour, so m15 periods start exactly at T0 while an H1
// period is already under way.
constexpr std::int64_t T0 = 1'715'000'000'000'000'000 / (15 * MINUTE) * (15 * MINUTE);  // a quarter hour

// The two halves of one folding target. A fold updates both, so they have to stay paired: the
// state describes the last row of this very frame.
struct Target {
    Frame frame;
    TfState state;
};

// The columns start with no rows and no stated element type. Comparing the folded result with a
// cumulated frame therefore also checks that the first bar gives them the right type.
Target empty_target(TimeFrame tf, TzSpec zone) {
    Frame f = Frame::create({"open", "high", "low", "close", "volume"},
                            {Column(), Column(), Column(), Column(), Column()}, Index::datetime({}, zone))
                  .value();
    return {std::move(f), TfState::fresh(tf, AggregatorMap::defaults())};
}

// The period closings the fold announced: (closed row, whether it was a forming bar).
struct Closings {
    // One entry per announcement, in call order, so a test can check both the rows and the number
    // of calls.
    std::vector<std::pair<std::uint64_t, bool>> calls;
    std::uint64_t height_at_last_call = 0;
};

// Runs one batch through the fold under test. Without closings the hook stays unset, so those
// tests also exercise folding with no listener. With closings, the hook records the frame height
// at the moment of the call, which shows whether the new row existed yet.
Result<void> fold(Target& t, const Frame& bars, Closings* closings = nullptr) {
    fold::FoldHooks hooks;
    if (closings) {
        hooks.period_closed = [closings](Frame& f, std::uint64_t row, bool was_forming) {
            closings->calls.emplace_back(row, was_forming);
            closings->height_at_last_call = f.height();
        };
    }
    return fold::fold_bars(t.state, t.frame, bars, hooks);
}

// The reference result: the entire stream cumulated in one go, with the same default aggregators
// that empty_target uses.
Frame whole(const Ohlcv& b, TzSpec zone, TimeFrame tf) {
    return cumulate::cumulate_frame(b.frame(zone), AggregatorMap::defaults(), tf).value().frame;
}

// Compares what a refused bar could have disturbed. A forming key is compared only when both
// states know one, since an unknown key has no meaningful value. For the plan, presence is enough;
// pending rows are compared by content.
bool same_state(const TfState& a, const TfState& b) {
    if (a.forming_key_known != b.forming_key_known || (a.forming_key_known && a.forming_key != b.forming_key))
        return false;
    if (a.pending.has_value() != b.pending.has_value() || a.fold_plan.has_value() != b.fold_plan.has_value())
        return false;
    return !a.pending || a.pending->equals(*b.pending);
}

struct StreamCase {
    std::uint64_t seed;
    TimeFrame tf;
    bool nans;
};

class FoldStream : public ::testing::TestWithParam<StreamCase> {};

// Bar by bar, in random chunks, and continuing a cumulated frame: the fold equals cumulating the
// whole stream, bit for bit.
TEST_P(FoldStream, EqualsCumulatingTheWholeStream) {
    const StreamCase& c = GetParam();
    const TzSpec ny = tz::parse_zone("America/New_York").value();
    // Starting 17 minutes after T0 puts the first bar 2 minutes into a quarter hour, so the first
    // m15 period is a partial one and its label must still be the period start.
    const Ohlcv b = testing_bars::random_minutes(c.seed, T0 + 17 * MINUTE, 1500, c.nans);
    const Frame expected = whole(b, ny, c.tf);

    Target one = empty_target(c.tf, ny);
    // One-row batches make the state carry everything from bar to bar, including across re-sends,
    // which arrive here as separate calls.
    for (std::size_t i = 0; i < b.size(); ++i) ASSERT_TRUE(fold(one, b.frame(ny, i, i + 1)));
    EXPECT_TRUE(one.frame.equals(expected)) << "bar by bar";

    Target chunked = empty_target(c.tf, ny);
    std::mt19937_64 rng(c.seed);
    for (std::size_t at = 0; at < b.size();) {
        // Chunks of 1 to 40 bars put period ends and re-sends both inside a batch and on its
        // edges. The last chunk may reach past the stream; Ohlcv::frame clamps it.
        const std::size_t n = 1 + rng() % 40;
        ASSERT_TRUE(fold(chunked, b.frame(ny, at, at + n)));
        at += n;
    }
    EXPECT_TRUE(chunked.frame.equals(expected)) << "chunks";

    // The state returned by cumulating must be enough to go on from: bar 700 may belong to the
    // period still forming at bar 699, and its row then has to grow rather than start anew.
    auto cum = cumulate::cumulate_frame(b.frame(ny, 0, 700), AggregatorMap::defaults(), c.tf).value();
    Target continued{std::move(cum.frame), std::move(cum.state)};
    for (std::size_t i = 700; i < b.size(); ++i) ASSERT_TRUE(fold(continued, b.frame(ny, i, i + 1)));
    EXPECT_TRUE(continued.frame.equals(expected)) << "after cumulate";
}

// The timeframes m15, H1 and D1 run both without and with NaN cells; m3 adds very short periods,
// where a 7-minute gap skips at least one whole period.
INSTANTIATE_TEST_SUITE_P(Table, FoldStream,
                         ::testing::Values(StreamCase{1, TimeFrame::m15, false}, StreamCase{2, TimeFrame::H1, false},
                                           StreamCase{3, TimeFrame::D1, false}, StreamCase{4, TimeFrame::m15, true},
                                           StreamCase{5, TimeFrame::H1, true}, StreamCase{6, TimeFrame::D1, true},
                                           StreamCase{7, TimeFrame::m3, true}));

// A str column forces re-cumulation of the pending rows on every bar; the numbers are the same.
TEST(FoldPaths, FullPathEqualsIncrementalPath) {
    const TzSpec ny = tz::parse_zone("America/New_York").value();
    // No re-sends, so the frame without a str column takes the incremental path throughout.
    Ohlcv b;
    {
        const Ohlcv r = testing_bars::random_minutes(9, T0, 900, true);
        // Keeps the first send of a minute. random_minutes places a re-send directly after its
        // original, so comparing with the previous timestamp finds every duplicate.
        for (std::size_t i = 0; i < r.size(); ++i)
            if (i == 0 || r.ts[i] != r.ts[i - 1]) b.push(r.ts[i], r.open[i], r.high[i], r.low[i], r.close[i], r.volume[i]);
    }
    Target fast = empty_target(TimeFrame::m15, ny);
    Target full = empty_target(TimeFrame::m15, ny);
    // The column is added while the frame has no rows, so its length of 0 matches. Each bar must
    // then bring a symbol cell too.
    ASSERT_TRUE(full.frame.set_column("symbol", Column::from_strings({})));
    for (std::size_t i = 0; i < b.size(); ++i) {
        Frame bar = b.frame(ny, i, i + 1);
        ASSERT_TRUE(fold(fast, bar));
        ASSERT_TRUE(bar.set_column("symbol", Column::from_strings({i % 2 ? "AB" : "C"})));
        ASSERT_TRUE(fold(full, bar));
        // The first bar of a period leaves one pending row and no plan. From the second bar on
        // there is a plan, so this check proves that the fast target really takes the incremental
        // path.
        EXPECT_EQ(fast.state.fold_plan.has_value(), fast.state.pending->height() > 1);
        EXPECT_FALSE(full.state.fold_plan.has_value());
    }
    const std::string names[] = {"open", "high", "low", "close", "volume"};
    // Dropping symbol leaves the same five columns in the same order, which lets the two frames be
    // compared directly.
    EXPECT_TRUE(full.frame.select_columns(names)->equals(fast.frame));
    const auto& sym = full.frame.column_by_name("symbol").value()->as<StrData>()->strings;
    // The str column keeps the value of the latest bar in the period. Even bars carry "C" and odd
    // ones "AB", so the parity of the last bar's position gives the expected text.
    EXPECT_EQ(sym.row(sym.rows() - 1), (b.size() - 1) % 2 ? "AB" : "C");
}

TEST(FoldPaths, MissingIntegerCellsAgreeOnBothPaths) {
    const TzSpec z = TzSpec::utc();
    auto target = [&] {
        Frame f = Frame::create({"volume", "high", "close"}, {Column::from_i64({}), Column::from_i64({}), Column::from_i64({})},
                                Index::datetime({}, z))
                      .value();
        return Target{std::move(f), TfState::fresh(TimeFrame::m15, AggregatorMap::defaults())};
    };
    Target fast = target();
    Target full = target();
    ASSERT_TRUE(full.frame.set_column("tag", Column::from_strings({})));
    // With bars 4 minutes apart, bars 0-3, 4-7 and 8 fall into three quarter hours. The first
    // period begins with a missing cell, and the second ends with three of them, so both a late
    // first value and a trailing gap are covered.
    const std::vector<std::uint8_t> present = {0, 1, 0, 1, 1, 0, 0, 0, 1};
    for (std::size_t i = 0; i < present.size(); ++i) {
        // One single-bit bitmap serves the three columns, so a bar's cells are present or missing
        // together.
        auto bits = ValidityBitmap::into_shared(ValidityBitmap::from_flags(1, {present[i]}));
        Frame bar = Frame::create({"volume", "high", "close"},
                                  {Column::from_i64_with_validity({static_cast<std::int64_t>(i * 10 + 1)}, bits),
                                   Column::from_i64_with_validity({static_cast<std::int64_t>(50 - i)}, bits),
                                   Column::from_i64_with_validity({static_cast<std::int64_t>(i)}, bits)},
                                  Index::datetime({T0 + static_cast<std::int64_t>(i) * 4 * MINUTE}, z))
                        .value();
        ASSERT_TRUE(fold(fast, bar));
        ASSERT_TRUE(bar.set_column("tag", Column::from_strings({"t"})));
        ASSERT_TRUE(fold(full, bar));
    }
    const std::string names[] = {"volume", "high", "close"};
    EXPECT_TRUE(full.frame.select_columns(names)->equals(fast.frame));
    // Rows 0-3 (bars 0..3: volumes 11, 31 present), then bars 4..7 (41 present), then bar 8.
    const Column& vol = *fast.frame.column_by_name("volume").value();
    // 11 + 31 = 42: the values 1 and 21 stored under missing cells must not enter the sum.
    EXPECT_EQ(vol.as<I64Data>()->values.span()[0], 42);
    // Bar 7 closes the second period with a missing cell, and last keeps it missing instead of
    // going back to bar 4's value.
    EXPECT_FALSE(fast.frame.column_by_name("close").value()->is_valid(1));
}

TEST(FoldSamePeriod, UpdatesTheFormingRowInPlace) {
    const TzSpec z = TzSpec::naive();
    Ohlcv b;
    b.push(T0 + 30 * MINUTE, 10, 11, 9, 10.5, 100);
    b.push(T0 + 31 * MINUTE, 10.5, 12, 10, 11, 50);
    // Two bars of one quarter hour leave a forming row with high 12 and volume 150, plus two
    // pending source bars.
    auto cum = cumulate::cumulate_frame(b.frame(z), AggregatorMap::defaults(), TimeFrame::m15).value();
    Target t{std::move(cum.frame), std::move(cum.state)};
    Ohlcv next;
    next.push(T0 + 32 * MINUTE, 11, 13, 10.8, 12.5, 25);
    ASSERT_TRUE(fold(t, next.frame(z)));
    ASSERT_EQ(t.frame.height(), 1u);
    // Reads through t at call time, so the same helper shows the row after either fold.
    auto v = [&](const char* n) { return t.frame.column_by_name(n).value()->value_f64_at(0); };
    EXPECT_EQ(v("open"), 10);
    EXPECT_EQ(v("high"), 13);
    EXPECT_EQ(v("low"), 9);
    EXPECT_EQ(v("close"), 12.5);
    // 100 + 50 + 25. The open and low still come from the first bar, whose low of 9 is under the
    // new bar's 10.8.
    EXPECT_EQ(v("volume"), 175);
    EXPECT_EQ(t.frame.index().as<DatetimeLabels>()->labels[0], T0 + 30 * MINUTE);

    // The same minute again, revised: it replaces the earlier send instead of adding to it.
    Ohlcv again;
    again.push(T0 + 32 * MINUTE, 11, 12.2, 10.9, 12, 30);
    ASSERT_TRUE(fold(t, again.frame(z)));
    // The high goes down from 13 to 12.2, which a running maximum cannot do. The row has to be
    // worked out again from the pending bars, whose highs are now 11, 12 and 12.2.
    EXPECT_EQ(v("high"), 12.2);
    EXPECT_EQ(v("close"), 12);
    // 100 + 50 + 30: the 25 of the first send is gone.
    EXPECT_EQ(v("volume"), 180);
    // The re-send took the place of a pending bar, so there are three and not four.
    EXPECT_EQ(t.state.pending->height(), 3u);
}

// Two finished 15-minute rows with a fresh state: no source bars are pending, as for a frame that
// was loaded rather than cumulated. The first fold must find the last row's period from its label
// alone.
Target final_bars(TzSpec z) {
    Ohlcv b;
    b.push(T0, 1, 2, 0.5, 1.5, 10);
    b.push(T0 + 15 * MINUTE, 1.5, 3, 1, 2, 20);
    return {b.frame(z), TfState::fresh(TimeFrame::m15, AggregatorMap::defaults())};
}

TEST(FoldFirstAppend, ABarOfTheLastRowsPeriodFoldsIntoThatRow) {
    Target t = final_bars(TzSpec::naive());
    Ohlcv bar;
    // Minute 18 lies in the quarter hour from 15 to 30, the period of row 1.
    bar.push(T0 + 18 * MINUTE, 2, 4, 0.2, 3, 5);
    ASSERT_TRUE(fold(t, bar.frame(TzSpec::naive())));
    ASSERT_EQ(t.frame.height(), 2u);
    auto v = [&](const char* n) { return t.frame.column_by_name(n).value()->value_f64_at(1); };
    EXPECT_EQ(v("open"), 1.5);
    EXPECT_EQ(v("high"), 4);
    EXPECT_EQ(v("low"), 0.2);
    EXPECT_EQ(v("close"), 3);
    // The existing row counts as the earlier part of the period: 20 + 5 = 25, while its open of
    // 1.5 stays.
    EXPECT_EQ(v("volume"), 25);
}

TEST(FoldFirstAppend, ABarOfALaterPeriodOpensARowAndClosesTheLastOne) {
    Target t = final_bars(TzSpec::naive());
    Ohlcv bar;
    bar.push(T0 + 33 * MINUTE, 2, 4, 0.2, 3, 5);
    Closings closed;
    ASSERT_TRUE(fold(t, bar.frame(TzSpec::naive()), &closed));
    ASSERT_EQ(t.frame.height(), 3u);
    // The label is the period start, so a bar at minute 33 opens the row labelled 30.
    EXPECT_EQ(t.frame.index().as<DatetimeLabels>()->labels[2], T0 + 30 * MINUTE);
    // Announced before the new row exists, and the closed row was a final bar, not a forming one.
    EXPECT_EQ(closed.calls, (std::vector<std::pair<std::uint64_t, bool>>{{1u, false}}));
    EXPECT_EQ(closed.height_at_last_call, 2u);
}

// A UTC-indexed bar folded into a New York daily frame splits days at New York midnight.
TEST(FoldZone, KeysAreReckonedInTheReceivingFramesZone) {
    const TzSpec ny = tz::parse_zone("America/New_York").value();
    Target t = empty_target(TimeFrame::D1, ny);
    Ohlcv b;
    const std::int64_t t0 = 1'715'050'800'000'000'000;  // 2024-05-07 03:00 UTC, 23:00 in New York
    // Twelve bars 10 minutes apart, from 23:00 to 00:50 in New York: six on either side of
    // midnight. In UTC they run from 03:00 to 04:50 on one day and would give a single row.
    for (int i = 0; i < 120; i += 10) b.push(t0 + i * MINUTE, 1, 2, 0, 1, 1);
    ASSERT_TRUE(fold(t, b.frame(TzSpec::utc())));
    ASSERT_EQ(t.frame.height(), 2u);
    const auto* l = t.frame.index().as<DatetimeLabels>();
    // The frame keeps its own zone; the bars' UTC zone is not taken over.
    EXPECT_EQ(l->tz, ny);
    EXPECT_EQ(l->labels[1], t0 + 60 * MINUTE);  // New York midnight
}

TEST(FoldRefusals, ARefusedBarChangesNothing) {
    const TzSpec z = TzSpec::naive();
    auto cum = cumulate::cumulate_frame(testing_bars::random_minutes(4, T0, 40).frame(z), AggregatorMap::defaults(),
                                        TimeFrame::m15)
                   .value();
    Target t{std::move(cum.frame), std::move(cum.state)};
    Ohlcv one;
    one.push(T0 + 120 * MINUTE, 1, 2, 0, 1, 1);
    ASSERT_TRUE(fold(t, one.frame(z)));  // a known forming key and a plan

    // The latest folded bar is the reference point for the cases below: earlier is out of order,
    // equal is a re-send, later is a normal append.
    const std::int64_t last = t.state.pending->index().as<DatetimeLabels>()->labels.back();
    // Builds a bar that is valid except for the volume column, so a refusal can come only from
    // that column's type. The timestamp picks the path: same period, new period or re-send.
    auto bar_with = [&](std::int64_t ts, Column volume) {
        Ohlcv b;
        b.push(ts, 1, 2, 0, 1, 1);
        Frame f = b.frame(z);
        EXPECT_TRUE(f.set_column("volume", std::move(volume)));
        return f;
    };
    struct Case {
        const char* what;
        Frame bars;
        std::string message;
    };
    Ohlcv late;
    late.push(last - MINUTE, 1, 2, 0, 1, 1);
    Ohlcv nat;
    nat.push(last + MINUTE, 1, 2, 0, 1, 1);
    // The good bar comes first in the batch, and still nothing may change: the NaT has to be found
    // before any bar of the batch is folded.
    nat.push(NAT, 1, 2, 0, 1, 1);
    const Case cases[] = {
        {"out of order", late.frame(z),
         "cannot append an out-of-order bar to a time_frame DataFrame (its timestamp precedes the forming period's "
         "latest bar); handle late / re-ordered feed data before folding so the OHLCV stays monotonic"},
        {"NaT after a good bar", nat.frame(z),
         "cannot append a NaT-timestamped bar to a time_frame DataFrame; a missing instant has no period (drop it or "
         "supply a real timestamp)"},
        {"int64 volume in the same period", bar_with(last + MINUTE, Column::from_i64({5})),
         "cannot append a int64 column onto a float64 column"},
        {"int64 volume in a new period", bar_with(last + 20 * MINUTE, Column::from_i64({5})),
         "cannot append a int64 column onto a float64 column"},
        {"re-sent bar of another dtype", bar_with(last, Column::from_i64({5})),
         "cannot append a int64 column onto a float64 column"},
        {"integer index", Frame::create({"close"}, {Column::from_f64({1})}, Index::int64({1})).value(),
         "append to a time_frame DataFrame requires a DatetimeIndex"},
    };
    // The cases share one target, which works because a refusal leaves it as it was. A case that
    // did alter it would fail its own comparison.
    for (const Case& c : cases) {
        const Frame frame_before = t.frame;
        const TfState state_before = t.state;
        auto r = fold(t, c.bars);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message(), c.message) << c.what;
        EXPECT_TRUE(t.frame.equals(frame_before)) << c.what;
        EXPECT_TRUE(same_state(t.state, state_before)) << c.what;
    }
}

TEST(FoldRefusals, UnsupportedAggregatorRefusesTheBarOnEveryPath) {
    const TzSpec z = TzSpec::naive();
    auto f32_bars = [&](std::vector<std::int64_t> ts) {
        // Float32 highs meet max, the default aggregator for high, which does not support that
        // type. The float64 closes are fine, so the error must name the high column's type.
        std::vector<float> h(ts.size(), 2.0f);
        std::vector<double> c(ts.size(), 1.0);
        return Frame::create({"high", "close"}, {Column::from_f32(h), Column::from_f64(c)}, Index::datetime(ts, z)).value();
    };
    // A frame of final float32 bars: a bar of the last row's period (the incremental path) and one of
    // a new period (the aggregation) are refused alike, and nothing changes.
    for (std::int64_t ts : {T0 + 3 * MINUTE, T0 + 20 * MINUTE}) {
        Target t{f32_bars({T0}), TfState::fresh(TimeFrame::m15, AggregatorMap::defaults())};
        const Frame before = t.frame;
        auto r = fold(t, f32_bars({ts}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), CoreError::type("cannot max a float32 column"));
        EXPECT_TRUE(t.frame.equals(before));
        // The state was fresh, so a refused first bar must not leave pending rows behind either.
        EXPECT_FALSE(t.state.pending);
    }
    // Under last, float32 folds.
    AggregatorMap m = AggregatorMap::defaults();
    m.set("high", Aggregator::Last);
    Target t{f32_bars({T0}), TfState::fresh(TimeFrame::m15, m)};
    // Minutes 3 and 4 fold into the existing row and minute 20 opens the second, so both paths
    // that refused max now pass.
    ASSERT_TRUE(fold(t, f32_bars({T0 + 3 * MINUTE, T0 + 4 * MINUTE, T0 + 20 * MINUTE})));
    EXPECT_EQ(t.frame.height(), 2u);
}

TEST(FoldRefusals, ABatchStopsAtTheFailingBarWithTheBarsBeforeItFolded) {
    const TzSpec z = TzSpec::naive();
    Target t = empty_target(TimeFrame::m15, z);
    Frame bars = Frame::create({"high", "note"},
                               {Column::from_f64({1, 2, 3}), Column::from_strings({"a", "b", "c"})},
                               Index::datetime({T0, T0 + MINUTE, T0 + 20 * MINUTE}, z))
                     .value();
    AggregatorMap m = AggregatorMap::defaults();
    // Sum has no meaning for text, so the default choice for note is replaced by one that must be
    // refused.
    m.set("note", Aggregator::Sum);
    t.state.map = m;
    auto r = fold(t, bars);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::type("cannot sum a str column"));
    // Already the first bar needs a sum over note, so no bar comes before the failure and the
    // frame keeps its 0 rows.
    EXPECT_EQ(t.frame.height(), 0u);
}

// Cached directive columns: the forming row becomes stale when it changes; saved states stay; a
// new period pads the column and reports the row that became final.
TEST(FoldComputed, FormingRowGoesStaleAndClosingReportsTheFinalRow) {
    const TzSpec z = TzSpec::naive();
    auto cum = cumulate::cumulate_frame(testing_bars::random_minutes(5, T0, 40).frame(z), AggregatorMap::defaults(),
                                        TimeFrame::m15)
                   .value();
    Target t{std::move(cum.frame), std::move(cum.state)};
    const std::uint64_t h = t.frame.height();
    // The two columns are written to full height first; the computed entries below then mark them
    // as cached results instead of source data that bars must supply.
    ASSERT_TRUE(t.frame.set_column("ma:3", Column::from_f64(std::vector<double>(h, 1.0))));
    ASSERT_TRUE(t.frame.set_column("close > open", Column::from_bool(std::vector<std::uint8_t>(h, 1))));
    // This entry starts with all h rows valid, while the one for "close > open" starts at h - 1.
    // The next fold must lower the first and leave the second alone, since its forming row is
    // stale already.
    t.frame.insert_computed("ma:3", ComputedEntry{IndicatorState{1, 2, 3}, 2, h, 0, "ma:3"});
    t.frame.insert_computed("close > open", ComputedEntry{std::nullopt, 0, h - 1, 0, "close > open"});

    const std::int64_t last = t.state.pending->index().as<DatetimeLabels>()->labels.back();
    Ohlcv same;
    same.push(last + MINUTE, 1, 200, 0, 1, 1);
    Closings closed;
    ASSERT_TRUE(fold(t, same.frame(z), &closed));
    EXPECT_TRUE(closed.calls.empty());
    EXPECT_TRUE(t.state.fold_plan.has_value()) << "a computed bool column does not force the full path";
    const ComputedEntry* ma = t.frame.computed().find("ma:3");
    EXPECT_EQ(ma->valid_rows, h - 1);
    // Saved states are kept when the forming row changes; the numbers 1, 2, 3 are there just to be
    // recognised.
    EXPECT_EQ(ma->state, (IndicatorState{1, 2, 3}));
    EXPECT_EQ(t.frame.computed().find("close > open")->valid_rows, h - 1);

    // A re-send takes the full path, which also marks only the forming row stale.
    t.frame.computed_entry_mut("ma:3")->valid_rows = h;
    Ohlcv again;
    again.push(last + MINUTE, 1, 201, 0, 1, 1);
    ASSERT_TRUE(fold(t, again.frame(z)));
    EXPECT_EQ(t.frame.computed().find("ma:3")->valid_rows, h - 1);
    EXPECT_TRUE(t.frame.computed().find("ma:3")->state.has_value());
    // The revised high of 201 stands in the forming row, which shows that the re-sent bar was
    // really applied.
    EXPECT_EQ(t.frame.column_by_name("high").value()->value_f64_at(h - 1), 201);

    Ohlcv next;
    // The latest bar is at last + 1 minute, so this one is 29 minutes later and must fall into
    // another 15-minute period.
    next.push(last + 30 * MINUTE, 1, 2, 0, 1, 1);
    ASSERT_TRUE(fold(t, next.frame(z), &closed));
    // The row is reported with true because it was built from pending bars, unlike the loaded rows
    // in FoldFirstAppend. The earlier folds added no entry.
    EXPECT_EQ(closed.calls, (std::vector<std::pair<std::uint64_t, bool>>{{h - 1, true}}));
    ASSERT_EQ(t.frame.height(), h + 1);
    // The bar has no cells for computed columns, so the new row is padded: NaN for float64 and
    // false for bool.
    EXPECT_TRUE(std::isnan(t.frame.column_by_name("ma:3").value()->value_f64_at(h)));
    EXPECT_EQ(t.frame.column_by_name("close > open").value()->value_f64_at(h), 0.0);
}

// The plan follows the frame's column list: a new column invalidates it and the next bar rebuilds.
TEST(FoldPlanCache, ANewFrameColumnRebuildsThePlan) {
    const TzSpec z = TzSpec::naive();
    Target t = empty_target(TimeFrame::H1, z);
    // T0 is at minute 45 of its hour and three bars span at most 14 minutes, so they share one H1
    // period and no new period can be the cause of a rebuilt plan.
    Ohlcv b = testing_bars::random_minutes(8, T0, 3);
    ASSERT_TRUE(fold(t, b.frame(z, 0, 2)));
    ASSERT_TRUE(t.state.fold_plan.has_value());
    const auto* old_names = t.state.fold_plan->names_ref.get();
    // Adding a column gives the frame another name list, which the existing plan does not point
    // to.
    ASSERT_TRUE(t.frame.set_column("extra", Column::from_f64(std::vector<double>(t.frame.height(), 0.0))));
    ASSERT_TRUE(fold(t, b.frame(z, 2, 3)));
    // The plan is matched to the frame by the identity of the shared name list, so pointers are
    // compared here and not the names.
    EXPECT_NE(t.state.fold_plan->names_ref.get(), old_names);
    EXPECT_EQ(t.state.fold_plan->names_ref.get(), t.frame.names_shared().get());
}

}  // namespace
}  // namespace sarnel
