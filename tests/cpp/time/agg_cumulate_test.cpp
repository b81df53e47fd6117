// Period aggregation and the cumulation engine: the aggregators' edge cases (re-sent rows, NaN,
// missing integers, unsupported dtypes), and cumulating in chunks equal to cumulating at once.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bars.h"
#include "time/cumulate.h"

namespace sarnel {
namespace {

using testing_bars::MINUTE;

// Integer division drops the remainder, so the product is the last quarter hour at or before the
// given instant. Offsets under 15 minutes from it stay within one m15 period.
constexpr std::int64_t T1000 = 1'715'000'000'000'000'000 / (15 * MINUTE) * (15 * MINUTE);  // a quarter hour

// Timestamps are nanoseconds since 1970 in UTC terms, given in row order; the zone is naive unless
// a test passes one.
Frame frame_of(std::vector<std::string> names, std::vector<Column> cols, std::vector<std::int64_t> ts,
               TzSpec z = TzSpec::naive()) {
    return Frame::create(std::move(names), std::move(cols), Index::datetime(std::move(ts), z)).value();
}

double f64(const Frame& f, std::string_view name, std::uint64_t row = 0) {
    return f.column_by_name(name).value()->value_f64_at(row);
}

TEST(Aggregate, ReSentRowReplacesItsPredecessorForEveryAggregator) {
    // The second and third rows share a timestamp, and the second carries extreme values (99, -99,
    // 1000) that would show in the bar if it still counted. Without it, high is 5, low is 0.5 and
    // volume is 10 + 20 + 30 = 60.
    const Frame p = frame_of({"open", "high", "low", "close", "volume"},
                             {Column::from_f64({1, 2, 3, 4}), Column::from_f64({1, 99, 5, 2}),
                              Column::from_f64({1, -99, 0.5, 2}), Column::from_f64({1, 2, 3, 4}),
                              Column::from_f64({10, 1000, 20, 30})},
                             {T1000, T1000 + MINUTE, T1000 + MINUTE, T1000 + 2 * MINUTE});
    const Frame bar = agg::aggregate_period(p, AggregatorMap::defaults(), TimeFrame::m15).value();
    ASSERT_EQ(bar.height(), 1u);
    EXPECT_EQ(f64(bar, "open"), 1);
    EXPECT_EQ(f64(bar, "high"), 5);
    EXPECT_EQ(f64(bar, "low"), 0.5);
    EXPECT_EQ(f64(bar, "close"), 4);
    EXPECT_EQ(f64(bar, "volume"), 60);
    EXPECT_EQ(bar.index().as<DatetimeLabels>()->labels[0], T1000);
}

TEST(Aggregate, OnlyEqualTimestampsTakeTheSecondRowForFirstAndLast) {
    const Frame p = frame_of({"open", "close"}, {Column::from_f64({1, 2}), Column::from_f64({3, 4})}, {T1000, T1000});
    const Frame bar = agg::aggregate_period(p, AggregatorMap::defaults(), TimeFrame::m15).value();
    // The re-sent row also replaces the very first one, so the open is 2 rather than 1.
    EXPECT_EQ(f64(bar, "open"), 2);
    EXPECT_EQ(f64(bar, "close"), 4);
}

TEST(Aggregate, BarIsStampedWithThePeriodStartAndKeepsTheIndexNameAndZone) {
    // The only row lies seven minutes into the period, so a stamp taken from the first row would
    // differ from T1000.
    Frame p = frame_of({"close"}, {Column::from_f64({1})}, {T1000 + 7 * MINUTE}, TzSpec::fixed(19800));
    p.index_mut().name = "time";
    const Frame bar = agg::aggregate_period(p, AggregatorMap::defaults(), TimeFrame::m15).value();
    const auto* l = bar.index().as<DatetimeLabels>();
    EXPECT_EQ(l->labels[0], T1000);  // +05:30 keeps quarter hours on UTC quarter hours
    EXPECT_EQ(l->tz, TzSpec::fixed(19800));
    EXPECT_EQ(bar.index().name, "time");
}

// One row of the table below: a single float column, the aggregator applied to it and the value
// its bar must hold. The text in what is printed when a check fails.
struct FloatCase {
    const char* what;
    Aggregator a;
    std::vector<double> values;
    double expected;  // NaN compares as NaN
};

class AggregateFloats : public ::testing::TestWithParam<FloatCase> {};

TEST_P(AggregateFloats, FoldsWithNaNRules) {
    const FloatCase& c = GetParam();
    std::vector<std::int64_t> ts;
    // Stamps are a minute apart because equal ones would count as re-sent rows and drop values
    // from the fold.
    for (std::size_t i = 0; i < c.values.size(); ++i) ts.push_back(T1000 + static_cast<std::int64_t>(i) * MINUTE);
    AggregatorMap m;
    m.set("x", c.a);
    const Frame bar = agg::aggregate_period(frame_of({"x"}, {Column::from_f64(c.values)}, ts), m, TimeFrame::m15).value();
    const double got = f64(bar, "x");
    // NaN is unequal to itself, so an expected NaN needs its own check.
    if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(got)) << c.what << " " << got;
    } else {
        EXPECT_EQ(got, c.expected) << c.what;
        // 0.0 and -0.0 compare equal, so the sign is checked apart. A sum that started from 0.0
        // would turn the lone -0.0 into 0.0 and fail here.
        EXPECT_EQ(std::signbit(got), std::signbit(c.expected)) << c.what;
    }
}

// Max and Min pass over NaN unless there is nothing else, while Sum, First and Last let it
// through. The row-order case relies on rounding: 1e16 + 1 falls back to 1e16, so subtracting 1e16
// leaves 0, where adding the large values first would leave 1.
INSTANTIATE_TEST_SUITE_P(
    Table, AggregateFloats,
    ::testing::Values(FloatCase{"max passes NaN over", Aggregator::Max, {5.0, NAN, 7.0}, 7.0},
                      FloatCase{"max of only NaN is NaN", Aggregator::Max, {NAN, NAN}, NAN},
                      FloatCase{"min of only NaN is NaN", Aggregator::Min, {NAN, NAN}, NAN},
                      FloatCase{"min passes NaN over", Aggregator::Min, {NAN, 3.0, 2.5}, 2.5},
                      FloatCase{"sum propagates NaN", Aggregator::Sum, {1.0, NAN, 2.0}, NAN},
                      FloatCase{"sum keeps a lone -0.0", Aggregator::Sum, {-0.0}, -0.0},
                      FloatCase{"sum in row order", Aggregator::Sum, {1e16, 1.0, -1e16}, 0.0},
                      FloatCase{"max of infinities", Aggregator::Max, {-INFINITY, NAN}, -INFINITY},
                      FloatCase{"first keeps NaN", Aggregator::First, {NAN, 1.0}, NAN},
                      FloatCase{"last keeps NaN", Aggregator::Last, {1.0, NAN}, NAN}));

TEST(Aggregate, Int64SumIsExactAndWrapsBeyondTheRange) {
    AggregatorMap m;
    m.set("v", Aggregator::Sum);
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    // Puts the values a minute apart inside one hour, sums them through the aggregator and reads
    // the integer straight from the column, with no detour through double.
    auto sum = [&](std::vector<std::int64_t> v) {
        std::vector<std::int64_t> ts(v.size(), T1000);
        for (std::size_t i = 0; i < ts.size(); ++i) ts[i] += static_cast<std::int64_t>(i) * MINUTE;
        const Frame bar = agg::aggregate_period(frame_of({"v"}, {Column::from_i64(v)}, ts), m, TimeFrame::H1).value();
        return bar.columns()[0].as<I64Data>()->values.span()[0];
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; a sum taken in floating point
    // would miss the last digit.
    EXPECT_EQ(sum({9007199254740993, 1}), 9007199254740994);
    // The maximum plus 1 wraps to the minimum, and the second 1 moves it one further.
    EXPECT_EQ(sum({big, 2}), std::numeric_limits<std::int64_t>::min() + 1);
}

TEST(Aggregate, MissingIntegerCellsTakeNoPartAndAllMissingGivesMissing) {
    struct Case {
        Aggregator a;
        std::vector<std::uint8_t> present;
        std::optional<std::int64_t> expected;
    };
    // -100 and 100 are the values to hide: Max with the last cell missing must give 7 and not 100,
    // and Min with the second missing must give 5 and not -100. Sum over the middle two is -100 +
    // 7 = -93.
    const std::vector<std::int64_t> values = {5, -100, 7, 100};
    // First and Last differ from the others: they take the cell at their end of the period even
    // when it is missing, instead of looking for the nearest present one.
    const Case cases[] = {
        {Aggregator::Max, {1, 1, 1, 0}, 7},       {Aggregator::Min, {1, 0, 1, 1}, 5},
        {Aggregator::Sum, {0, 1, 1, 0}, -93},     {Aggregator::Sum, {0, 0, 0, 0}, std::nullopt},
        {Aggregator::Max, {0, 0, 0, 0}, std::nullopt}, {Aggregator::Last, {1, 1, 1, 0}, std::nullopt},
        {Aggregator::First, {0, 1, 1, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        AggregatorMap m;
        m.set("v", c.a);
        auto bits = ValidityBitmap::into_shared(ValidityBitmap::from_flags(4, c.present));
        const Frame p = frame_of({"v"}, {Column::from_i64_with_validity(values, bits)},
                                 {T1000, T1000 + MINUTE, T1000 + 2 * MINUTE, T1000 + 3 * MINUTE});
        const Frame bar = agg::aggregate_period(p, m, TimeFrame::H1).value();
        const Column& col = bar.columns()[0];
        // Missing cells must not turn the column into floats; the result stays an integer column
        // with a validity bit.
        ASSERT_EQ(col.kind(), ColumnKind::I64);
        EXPECT_EQ(col.is_valid(0), c.expected.has_value()) << agg::name(c.a);
        // The value is compared only for a present result, since what is stored under a missing
        // cell has no meaning.
        if (c.expected) {
        EXPECT_EQ(col.as<I64Data>()->values.span()[0], *c.expected) << agg::name(c.a);
    }
    }
}

// Datetime columns do not skip missing cells as integer columns do. One NaT among the values makes
// the minimum NaT, while the maximum yields NaT only when nothing else is there.
TEST(Aggregate, NaTIsTheSmallestInstantToDatetimeAggregators) {
    AggregatorMap m;
    m.set("when", Aggregator::Min);
    m.set("latest", Aggregator::Max);
    const Frame p = frame_of({"when", "latest"},
                             {Column::from_datetime_ns({5, NAT, 7}), Column::from_datetime_ns({NAT, 3, NAT})},
                             {T1000, T1000 + MINUTE, T1000 + 2 * MINUTE});
    const Frame bar = agg::aggregate_period(p, m, TimeFrame::H1).value();
    EXPECT_EQ(bar.columns()[0].as<DatetimeData>()->values.span()[0], NAT);
    EXPECT_EQ(bar.columns()[1].as<DatetimeData>()->values.span()[0], 3);
}

TEST(Aggregate, UnsupportedDtypesFailNamingAggregatorAndDtype) {
    struct Case {
        Column col;
        Aggregator a;
        const char* message;
    };
    // The messages use the dtype names shown to users, such as "str" and "float32", not the names
    // of the C++ types.
    const Case cases[] = {
        {Column::from_f32({1.0f}), Aggregator::Max, "cannot max a float32 column"},
        {Column::from_i32({1}), Aggregator::Min, "cannot min a int32 column"},
        {Column::from_bool({1}), Aggregator::Sum, "cannot sum a bool column"},
        {Column::from_strings({"a"}), Aggregator::Sum, "cannot sum a str column"},
    };
    for (const Case& c : cases) {
        AggregatorMap m;
        m.set("x", c.a);
        auto r = agg::aggregate_period(frame_of({"x"}, {c.col}, {T1000}), m, TimeFrame::m1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), CoreError::type(c.message));
        // Setting the name again replaces the aggregator. Last merely carries a cell over, so it
        // works on the very columns refused above.
        m.set("x", Aggregator::Last);
        EXPECT_TRUE(agg::aggregate_period(frame_of({"x"}, {c.col}, {T1000}), m, TimeFrame::m1));
    }
}

TEST(Aggregate, StringLastIsCarriedAndMissingStaysMissing) {
    auto bits = ValidityBitmap::into_shared(ValidityBitmap::from_flags(2, {1, 0}));
    const Frame p = frame_of({"symbol", "sym2"},
                             {Column::from_strings({"AAA", "BBB"}), Column::from_strings({"x", ""}, bits)},
                             {T1000, T1000 + MINUTE});
    // Neither name has an entry in the defaults, so both columns fall back to Last. For sym2 the
    // last cell is missing, and the earlier "x" must not stand in for it.
    const Frame bar = agg::aggregate_period(p, AggregatorMap::defaults(), TimeFrame::m15).value();
    EXPECT_EQ(bar.columns()[0].as<StrData>()->strings.row(0), "BBB");
    EXPECT_FALSE(bar.columns()[1].is_valid(0));
}

TEST(Aggregate, RefusesANonDatetimeIndex) {
    // The index holds plain integers, which cannot be placed in a period.
    const Frame p = Frame::create({"x"}, {Column::from_f64({1})}, Index::int64({1})).value();
    EXPECT_EQ(agg::aggregate_period(p, AggregatorMap::defaults(), TimeFrame::m1).error(),
              CoreError::value("cumulation period must have a DatetimeIndex"));
}

TEST(AggregatorMap, DefaultsAndLookups) {
    AggregatorMap m = AggregatorMap::defaults();
    EXPECT_EQ(m.get("open"), Aggregator::First);
    EXPECT_EQ(m.get("high"), Aggregator::Max);
    EXPECT_EQ(m.get("low"), Aggregator::Min);
    EXPECT_EQ(m.get("close"), Aggregator::Last);
    EXPECT_EQ(m.get("volume"), Aggregator::Sum);
    // Lookup is case-sensitive, and a name without an entry gets Last rather than an error.
    EXPECT_EQ(m.get("Volume"), Aggregator::Last);
    m.set("close", Aggregator::Max);
    EXPECT_EQ(m.get("close"), Aggregator::Max);
    EXPECT_EQ(agg::parse("sum"), Aggregator::Sum);
    // Parsing is as strict about case, but an unknown word fails instead of falling back.
    EXPECT_FALSE(agg::parse("Sum"));
    EXPECT_FALSE(agg::parse("avg"));
}

// ---- the cumulation engine ----

Cumulator cumulator(TimeFrame tf) { return Cumulator{std::nullopt, std::nullopt, AggregatorMap::defaults(), tf}; }

TEST(Cumulator, FinishedPeriodsAndThePendingRun) {
    testing_bars::Ohlcv b;
    const std::int64_t t0 = T1000 + 30 * MINUTE;  // xx:30
    // 75 one-minute rows fill five quarter hours exactly. Open is the row number and high is one
    // more, so a bar's values tell which rows went into it; the volume of 1 counts them.
    for (int i = 0; i < 75; ++i) b.push(t0 + i * MINUTE, i, i + 1, i - 1, i, 1);
    Cumulator c = cumulator(TimeFrame::m15);
    ASSERT_TRUE(c.append(b.frame(TzSpec::naive())));
    ASSERT_TRUE(c.finished);
    // The fifth period already has its 15 rows but stays pending, because no later row has shown
    // that it is over.
    EXPECT_EQ(c.finished->height(), 4u);
    EXPECT_EQ(c.pending->height(), 15u);
    const Frame cur = c.current().value();
    // current() gives the four finished bars followed by a bar made from the pending rows.
    ASSERT_EQ(cur.height(), 5u);
    EXPECT_EQ(cur.index().as<DatetimeLabels>()->labels[4], t0 + 60 * MINUTE);
    EXPECT_EQ(f64(cur, "volume", 0), 15);
    // The second bar covers rows 15 to 29, so it opens at 15 and its high is 29 + 1 = 30.
    EXPECT_EQ(f64(cur, "open", 1), 15);
    EXPECT_EQ(f64(cur, "high", 1), 30);
}

TEST(Cumulator, OnePeriodOnlyAndNothingAtAll) {
    Cumulator c = cumulator(TimeFrame::D1);
    // Before the first append the result is an empty frame, not an error.
    const Frame empty = c.current().value();
    EXPECT_EQ(empty.height(), 0u);
    EXPECT_EQ(empty.width(), 0u);
    testing_bars::Ohlcv b;
    for (int i = 0; i < 10; ++i) b.push(T1000 + i * MINUTE, 1, 2, 0, 1, 1);
    ASSERT_TRUE(c.append(b.frame(TzSpec::naive())));
    // Ten minutes of one day close no period, so finished is still unset, and the one bar comes
    // from the pending rows.
    EXPECT_FALSE(c.finished);
    EXPECT_EQ(c.current()->height(), 1u);
}

TEST(Cumulator, RefusalsChangeNothing) {
    Cumulator c = cumulator(TimeFrame::m15);
    testing_bars::Ohlcv b;
    for (int i = 0; i < 20; ++i) b.push(T1000 + i * MINUTE, 1, 2, 0, 1, 1);
    ASSERT_TRUE(c.append(b.frame(TzSpec::naive())));
    // Taken after a good append; each refused append below must leave the cumulator giving this
    // same result.
    const Frame before = c.current().value();

    struct Case {
        Frame rows;
        const char* message;
    };
    testing_bars::Ohlcv late;
    // The last stored row is at minute 19, so minute 18 goes back in time.
    late.push(T1000 + 18 * MINUTE, 1, 2, 0, 1, 1);
    testing_bars::Ohlcv nat;
    nat.push(T1000 + 30 * MINUTE, 1, 2, 0, 1, 1);
    // The NaT follows a valid row that would open a new period. The frame has to be checked as a
    // whole before any of it is taken in, or that first row would stay behind.
    nat.push(NAT, 1, 2, 0, 1, 1);
    const Case cases[] = {
        {late.frame(TzSpec::naive()),
         "cannot cumulate over a non-monotonic DatetimeIndex (bars out of order); sort the input by time first"},
        {nat.frame(TzSpec::naive()),
         "cannot cumulate over a DatetimeIndex containing NaT; drop or fill the missing index timestamps first"},
        {b.frame(TzSpec::naive(), 0, 0), "the data frame to be appended is empty"},
        {Frame::create({"close"}, {Column::from_f64({1})}, Index::int64({1})).value(),
         "cumulation target must have a DatetimeIndex"},
    };
    for (const Case& k : cases) {
        auto r = c.append(k.rows);
        ASSERT_FALSE(r) << k.message;
        EXPECT_EQ(r.error().message(), k.message);
        // The cases run one after another on the same cumulator, so a change left by one refusal
        // would also upset the cases after it.
        EXPECT_TRUE(c.current()->equals(before)) << k.message;
    }
    // An equal timestamp is a re-send, not disorder.
    testing_bars::Ohlcv same;
    // Minute 19 is the stamp of the last stored row.
    same.push(T1000 + 19 * MINUTE, 1, 2, 0, 1, 1);
    EXPECT_TRUE(c.append(same.frame(TzSpec::naive())));
}

// A fresh cumulator has no stored rows to compare the new ones with, so the index type has to be
// checked on the incoming frame alone.
TEST(Cumulator, IntegerIndexFailsAlsoForAFreshCumulator) {
    Cumulator c = cumulator(TimeFrame::m15);
    const Frame p = Frame::create({"close"}, {Column::from_f64({1})}, Index::int64({1})).value();
    EXPECT_EQ(c.append(p).error().message(), "cumulation target must have a DatetimeIndex");
}

TEST(Cumulator, DailyBarsSplitAtTheIndexZonesMidnight) {
    const TzSpec ny = tz::parse_zone("America/New_York").value();
    testing_bars::Ohlcv b;
    // 2024-05-07 03:00 to 05:00 UTC: New York midnight is at 04:00 UTC.
    const std::int64_t t0 = 1'715'050'800'000'000'000;
    // Two hours of bars reach from 23:00 to 00:59 in New York. The same instants give two daily
    // bars there and a single one in UTC, so the day boundary has to come from the index's zone.
    for (int i = 0; i < 120; ++i) b.push(t0 + i * MINUTE, 1, 2, 0, 1, 1);
    Cumulator local = cumulator(TimeFrame::D1);
    ASSERT_TRUE(local.append(b.frame(ny)));
    EXPECT_EQ(local.current()->height(), 2u);
    Cumulator utc = cumulator(TimeFrame::D1);
    ASSERT_TRUE(utc.append(b.frame(TzSpec::utc())));
    EXPECT_EQ(utc.current()->height(), 1u);
}

TEST(Cumulator, ComputedColumnsArriveAsPlainColumns) {
    Frame src = testing_bars::random_minutes(3, T1000, 40).frame(TzSpec::naive());
    // The column must exist under the name that the computed entry then refers to. Both are set so
    // the source frame has something to lose.
    ASSERT_TRUE(src.set_column("ma:5", Column::from_f64(std::vector<double>(src.height(), 1.5))));
    src.insert_computed("ma:5", ComputedEntry{std::nullopt, 4, src.height(), 0, "ma:5"});
    auto out = cumulate::cumulate_frame(src, AggregatorMap::defaults(), TimeFrame::m15).value();
    // The values survive but the record of how they were computed does not, neither in the bars
    // nor in the pending rows kept for later appends.
    EXPECT_TRUE(out.frame.computed().empty());
    EXPECT_TRUE(out.frame.has_column("ma:5"));
    EXPECT_TRUE(out.state.pending->computed().empty());
}

// Appending a stream in chunks gives the same bars as appending it at once, whatever the cuts.
TEST(Cumulator, ChunkedEqualsWhole) {
    const TzSpec ny = tz::parse_zone("America/New_York").value();
    // The same seed drives the bars and the cuts, so the seed and period printed on failure are
    // enough to repeat a case.
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        const auto b = testing_bars::random_minutes(seed, T1000, 2000, seed % 2 == 0);
        for (TimeFrame tf : {TimeFrame::m15, TimeFrame::H1, TimeFrame::D1}) {
            Cumulator whole = cumulator(tf);
            ASSERT_TRUE(whole.append(b.frame(ny)));
            Cumulator chunked = cumulator(tf);
            std::mt19937_64 rng(seed);
            for (std::size_t at = 0; at < b.size();) {
                // Chunks of 1 to 90 rows may end inside a period, on its edge or several periods
                // later. The last one can ask for rows past the end, so the frame helper has to
                // accept an end beyond size().
                const std::size_t n = 1 + rng() % 90;
                ASSERT_TRUE(chunked.append(b.frame(ny, at, at + n)));
                at += n;
            }
            // Comparing current() covers the finished bars and the one still pending together.
            EXPECT_TRUE(chunked.current()->equals(*whole.current())) << seed << " " << time_frame::label(tf);
        }
    }
}

}  // namespace
}  // namespace sarnel
