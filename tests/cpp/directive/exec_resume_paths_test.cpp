// The single refresh paths and their edge cases: seeding outcomes, the stateless key grammar, the
// one-row step's state, the forming bar, errors part-way through, bool columns and name filters.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/column.h"
#include "core/frame.h"
#include "directive/cache.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/refresh.h"
#include "directive/exec_resume/resume.h"

namespace sarnel {
namespace {

// Checks that a cached directive column, brought up to date from its stored state, holds the
// values of a fresh batch evaluation. The helpers build deterministic bars, parse a directive, and
// store its column with a computed entry as a first read would. The refresh tests then append or
// replace rows, call frame::fulfill_stale and compare the column, and often the stored state, with
// exec::evaluate or seed_state over the same rows. Caching has to come before the change, because
// the entry's valid_rows marks where the stale rows begin. The other tests call the seeding,
// stateless, peek and step functions directly.
Frame bars(std::size_t rows) {
    std::vector<double> o(rows), h(rows), l(rows), c(rows), v(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        // A sine with a period of about 21 rows makes prices rise and fall, and the i % 7 term
        // adds a small sawtooth that keeps neighbouring swings from being identical. Row 0 gives x
        // = 100.0, so open 99.5, high 101.0, low 98.5 and close 100.0.
        const double x = 100.0 + 5.0 * std::sin(0.3 * static_cast<double>(i)) + 0.1 * static_cast<double>(i % 7);
        o[i] = x - 0.5;
        c[i] = x;
        h[i] = x + 1.0;
        l[i] = x - 1.5;
        v[i] = 1000.0 + static_cast<double>(i % 13) * 10.0;
    }
    return *Frame::create({"open", "high", "low", "close", "volume"},
                          {Column::from_f64(o), Column::from_f64(h), Column::from_f64(l), Column::from_f64(c),
                           Column::from_f64(v)});
}

// Returns a reference to the parsed directive. The thread-local vector holds a handle to each one
// and is not cleared, so references from earlier calls stay usable while later calls add more.
const BoundDirective& tree(std::string_view text) {
    static thread_local std::vector<SharedDirective> held;
    auto t = parser::parse_cached(text);
    EXPECT_TRUE(t.has_value()) << text;
    held.push_back(*t);
    return *held.back();
}

// Stands in for a first read: evaluates the directive over the present rows, stores the column
// under its canonical text and registers the entry a refresh works from. Returns that key, which
// may differ from the text passed in.
std::string cache(Frame& f, std::string_view text, bool forming = false) {
    const BoundDirective& root = tree(text);
    const std::string key = root.canonical_text();
    auto col = exec::evaluate(f, root);
    EXPECT_TRUE(col.has_value()) << text;
    EXPECT_TRUE(f.set_column(key, std::move(*col)).has_value());
    ComputedEntry e;
    // With forming set, the state covers the rows before the last one, although the column itself
    // holds a value for every row.
    e.state = frame::first_seed(f, root, forming);
    e.lookback = root.lookback();
    // Rows from valid_rows on are what a refresh treats as stale, so nothing is stale until rows
    // are appended or a test lowers this number.
    e.valid_rows = f.height();
    e.directive = std::string(text);
    f.insert_computed(key, std::move(e));
    return key;
}

// Exact comparison without a tolerance, except that NaN matches NaN, which == alone would refuse.
// Leading rows without a value therefore compare equal.
bool same(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

// Converts to doubles, so bool columns can go through the same comparison as numeric ones.
std::vector<double> col(const Frame& f, std::string_view name) { return (*f.column_by_name(name))->to_f64_values(); }

// ---- seeding --------------------------------------------------------------------------------------

struct SeedCase {
    const char* text;
    // Absent is no state at all, Empty is a state that holds no numbers, and Values is a state
    // with numbers in it. The first two differ: an empty state still marks a column that can be
    // continued.
    enum Outcome { Absent, Empty, Values } outcome;
};

class Seeding : public ::testing::TestWithParam<SeedCase> {};

TEST_P(Seeding, GivesTheStateKindOfItsCommand) {
    const Frame f = bars(200);
    auto s = exec_resume::seed_state(f, tree(GetParam().text));
    switch (GetParam().outcome) {
        case SeedCase::Absent: EXPECT_FALSE(s.has_value()); break;
        case SeedCase::Empty: ASSERT_TRUE(s.has_value()); EXPECT_TRUE(s->empty()); break;
        case SeedCase::Values: ASSERT_TRUE(s.has_value()); EXPECT_FALSE(s->empty()); break;
    }
}

// Commands computed from nearby data rows alone give an empty state, those that carry sums,
// windows or recursions give numbers, and roots that are an operator or a number give none, even
// when a command sits below them as in -ema:5.
INSTANTIATE_TEST_SUITE_P(
    Commands, Seeding,
    ::testing::Values(SeedCase{"tr", SeedCase::Empty}, SeedCase{"bop", SeedCase::Empty},
                      SeedCase{"avgprice", SeedCase::Empty}, SeedCase{"mom:10", SeedCase::Empty},
                      SeedCase{"ma:5", SeedCase::Values},
                      SeedCase{"ma:5,1", SeedCase::Values}, SeedCase{"median:9", SeedCase::Values}, SeedCase{"close > open", SeedCase::Absent},
                      SeedCase{"-ema:5", SeedCase::Absent}, SeedCase{"3", SeedCase::Absent},
                      SeedCase{"macd", SeedCase::Values}, SeedCase{"macd.signal", SeedCase::Values},
                      SeedCase{"stochrsi.d:14,5,3,1", SeedCase::Values}, SeedCase{"minmaxindex.max:5", SeedCase::Values},
                      SeedCase{"stochrsi.k", SeedCase::Values}, SeedCase{"obv", SeedCase::Values},
                      SeedCase{"ema:5@(close * 2)", SeedCase::Values}, SeedCase{"ema:10", SeedCase::Values}));

TEST(Seeding, SignalAndHistogramShareOneState) {
    const Frame f = bars(200);
    // Outputs of one command are derived from the same running values, so the state must not
    // depend on which output was asked for.
    EXPECT_EQ(exec_resume::seed_state(f, tree("macd.signal")), exec_resume::seed_state(f, tree("macd.histogram")));
    EXPECT_EQ(exec_resume::seed_state(f, tree("minmaxindex.max:7")), exec_resume::seed_state(f, tree("maxindex:7")));
}

TEST(Seeding, TooShortHistoryOrMissingInputSeedsNothing) {
    // Five rows are too few for a ten-row average to produce the value its state would start from.
    EXPECT_FALSE(exec_resume::seed_state(bars(5), tree("ema:10")).has_value());
    // The frame is long enough here, so the missing volume column is what prevents the seed.
    const Frame no_volume = *bars(50).select_columns(std::vector<std::string>{"open", "high", "low", "close"});
    EXPECT_FALSE(exec_resume::seed_state(no_volume, tree("obv")).has_value());
}

TEST(Seeding, FormingBarSeedCoversFinishedRowsOnly) {
    const Frame f = bars(100);
    // Row 99 is the forming bar, so the expected state is the one seeded over rows 0 to 98.
    EXPECT_EQ(frame::first_seed(f, tree("ema:10"), true), exec_resume::seed_state(f.slice_rows_plain(0, 99), tree("ema:10")));
}

// ---- stateless key grammar ------------------------------------------------------------------------

struct PeriodCase {
    const char* key;
    // Empty when the key is not the prefix, a colon and a decimal number that fits 64 bits.
    std::optional<std::uint64_t> period;
};

class PeriodAfterPrefix : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(PeriodAfterPrefix, ReadsOnlyAPlainDecimalPeriod) {
    EXPECT_EQ(resume::period_after_prefix(GetParam().key, "mom"), GetParam().period) << GetParam().key;
}

// A leading plus and a zero are read as numbers, while blanks, trailing characters and a second
// parameter are refused. The largest 64-bit value is accepted and the next one gives no period
// instead of wrapping round to 0.
INSTANTIATE_TEST_SUITE_P(
    Keys, PeriodAfterPrefix,
    ::testing::Values(PeriodCase{"mom:5", 5}, PeriodCase{"mom:+5", 5}, PeriodCase{"mom:0", 0},
                      PeriodCase{"mom", std::nullopt}, PeriodCase{"mom:", std::nullopt},
                      PeriodCase{"mom:-5", std::nullopt}, PeriodCase{"mom:+", std::nullopt},
                      PeriodCase{"mom:5x", std::nullopt}, PeriodCase{"mom:5,2", std::nullopt},
                      PeriodCase{"mom: 5", std::nullopt}, PeriodCase{"momx:5", std::nullopt},
                      PeriodCase{"mom:18446744073709551615", UINT64_MAX},
                      PeriodCase{"mom:18446744073709551616", std::nullopt},
                      PeriodCase{"mom:99999999999999999999999", std::nullopt}));

TEST(StatelessTail, RecognisesOnlyPlainKeys) {
    const Frame f = bars(20);
    EXPECT_TRUE(resume::refresh_stateless_tail(f, "mom:5", 10).has_value());
    // A missing period, a written operand and a name that merely begins with a known one are each
    // declined, which leaves such keys to the general path.
    EXPECT_FALSE(resume::refresh_stateless_tail(f, "mom", 10).has_value());
    EXPECT_FALSE(resume::refresh_stateless_tail(f, "mom:5@high", 10).has_value());
    EXPECT_FALSE(resume::refresh_stateless_tail(f, "trx", 10).has_value());
    // Starting at the frame's height leaves no rows to compute. That is a success with an empty
    // column, distinct from an unrecognised key.
    auto at_end = resume::refresh_stateless_tail(f, "tr", 20);
    ASSERT_TRUE(at_end.has_value());
    EXPECT_EQ(at_end->values.len(), 0u);
    EXPECT_TRUE(at_end->state.empty());
}

TEST(StatelessTail, LeadingRowsAreNaNAndValuesMatchTheBatch) {
    const Frame f = bars(30);
    for (const char* key : {"tr", "bop", "avgprice", "medprice", "typprice", "wclprice", "mom:5", "roc:5", "rocp:2",
                            "rocr:2", "rocr100:2"}) {
        const auto batch = exec::evaluate(f, tree(key))->to_f64_values();
        // Starting at row 0 includes the rows that have no earlier row to look back to, such as
        // rows 0 to 4 of mom:5, which must be NaN as in the batch.
        auto t = resume::refresh_stateless_tail(f, key, 0);
        ASSERT_TRUE(t.has_value()) << key;
        EXPECT_TRUE(same(t->values.to_f64_values(), batch)) << key;
        for (std::uint64_t r = 0; r < 30; ++r) {
            auto v = resume::stateless_value_at(f, key, r);
            ASSERT_TRUE(v.has_value()) << key;
            // Wrapping both numbers in vectors reuses the comparison that treats NaN as equal to
            // NaN.
            EXPECT_TRUE(same({*v}, {batch[r]})) << key << " row " << r;
        }
        // Row 30 is one past the end: no value at all, as opposed to the NaN of a leading row.
        EXPECT_FALSE(resume::stateless_value_at(f, key, 30).has_value()) << key;
    }
}

TEST(StatelessTail, ZeroAndNaNBasesAndTextColumns) {
    auto f = *Frame::create({"close"}, {Column::from_f64({0.0, 5.0, kNaN, 7.0})});
    // The tail starts at row 1, so index 0 is row 1 (5.0 over a base of 0.0) and index 2 is row 3
    // (7.0 over the NaN in row 2). A zero base yields 0.0, not infinity.
    auto roc = resume::refresh_stateless_tail(f, "roc:1", 1)->values.to_f64_values();
    EXPECT_EQ(roc[0], 0.0);          // base 0.0
    EXPECT_TRUE(std::isnan(roc[2]));  // base NaN
    auto text = *Frame::create({"close"}, {Column::from_strings({"a", "b", "c", "d", "e", "f"})});
    EXPECT_FALSE(resume::refresh_stateless_tail(text, "mom:5", 0).has_value());
    // Row 2 has fewer than five rows before it, so the answer is NaN whatever the column's type.
    // Row 5 does reach back to row 0 and needs numbers, which a text column cannot give.
    EXPECT_TRUE(std::isnan(*resume::stateless_value_at(text, "mom:5", 2)));
    EXPECT_FALSE(resume::stateless_value_at(text, "mom:5", 5).has_value());
}

// ---- policy ---------------------------------------------------------------------------------------

TEST(RefreshPolicy, OneRowStepStoresTheStateAfterTheRow) {
    const Frame all = bars(120);
    Frame f = all.slice_rows_plain(0, 100);
    const std::string ema = cache(f, "ema:10"), rsi = cache(f, "rsi:14"), natr = cache(f, "natr:14");
    // One row is appended and refreshed per pass, so each refresh has exactly one stale row. The
    // second pass starts from the state the first one stored, which would expose a state left one
    // row behind.
    for (std::uint64_t h = 101; h <= 102; ++h) {
        ASSERT_TRUE(f.append_rows(all.slice_rows_plain(h - 1, h)).has_value());
        ASSERT_TRUE(frame::fulfill_stale(f, std::nullopt).has_value());
    }
    const Frame fresh = all.slice_rows_plain(0, 102);
    for (const auto& k : {ema, rsi, natr}) {
        EXPECT_TRUE(same(col(f, k), exec::evaluate(fresh, tree(k))->to_f64_values())) << k;
        EXPECT_EQ(f.computed().find(k)->state, exec_resume::seed_state(fresh, tree(k))) << k;
    }
    // The state of ema is a single number, its latest output.
    EXPECT_EQ(*f.computed().find(ema)->state, IndicatorState{col(f, ema).back()});
}

TEST(RefreshPolicy, StatelessColumnsKeepTheEmptyState) {
    const Frame all = bars(40);
    Frame f = all.slice_rows_plain(0, 30);
    const std::string k = cache(f, "mom:5");
    ASSERT_TRUE(f.append_rows(all.slice_rows_plain(30, 33)).has_value());
    ASSERT_TRUE(frame::fulfill_stale(f, std::nullopt).has_value());
    // The refresh must leave a state that is present but empty. Losing it would turn the entry
    // into one without a state.
    EXPECT_EQ(f.computed().find(k)->state, IndicatorState{});
    EXPECT_TRUE(same(col(f, k), exec::evaluate(all.slice_rows_plain(0, 33), tree(k))->to_f64_values()));
}

TEST(RefreshPolicy, BoolColumnsStayBoolAndMatch) {
    const Frame all = bars(80);
    Frame f = all.slice_rows_plain(0, 60);
    const std::string k = cache(f, "close > ma:5");
    ASSERT_TRUE(f.append_rows(all.slice_rows_plain(60, 80)).has_value());
    ASSERT_TRUE(frame::fulfill_stale(f, k).has_value());
    EXPECT_EQ((*f.column_by_name(k))->kind(), ColumnKind::Bool);
    // No row is null, not even the first four, where a five-row average has no full window.
    EXPECT_EQ((*f.column_by_name(k))->null_count(), 0u);
    EXPECT_TRUE(same(col(f, k), exec::evaluate(all, tree(k))->to_f64_values()));
}

TEST(RefreshPolicy, NameSelectsOneEntryAndDataColumnsChangeNothing) {
    const Frame all = bars(60);
    Frame f = all.slice_rows_plain(0, 50);
    const std::string a = cache(f, "ema:5"), b = cache(f, "rsi:14");
    ASSERT_TRUE(f.append_rows(all.slice_rows_plain(50, 52)).has_value());
    // A data column has no computed entry, so naming it succeeds and refreshes nothing: the entry
    // still counts 50 valid rows out of 52.
    ASSERT_TRUE(frame::fulfill_stale(f, "close").has_value());
    EXPECT_EQ(f.computed().find(a)->valid_rows, 50u);
    ASSERT_TRUE(frame::fulfill_stale(f, b).has_value());
    EXPECT_EQ(f.computed().find(a)->valid_rows, 50u);
    EXPECT_EQ(f.computed().find(b)->valid_rows, 52u);
}

TEST(RefreshPolicy, ErrorInTheSecondEntryStopsThereAndKeepsTheFirst) {
    const Frame all = bars(60);
    Frame f = all.slice_rows_plain(0, 50);
    ASSERT_TRUE(f.set_column("x", Column::from_f64(std::vector<double>(50, 1.0))).has_value());
    const std::string a = cache(f, "ema:5"), b = cache(f, "ma:3@x"), c = cache(f, "rsi:14");
    auto more = all.slice_rows_plain(50, 52);
    // The appended rows carry x as well, so that they have the same columns as the frame they
    // join.
    ASSERT_TRUE(more.set_column("x", Column::from_f64({1.0, 2.0})).has_value());
    ASSERT_TRUE(f.append_rows(more).has_value());
    // The operand column turns to text: the recomputation of the second entry fails.
    ASSERT_TRUE(f.set_column("x", Column::from_strings(std::vector<std::string>(52, "t"))).has_value());
    auto r = frame::fulfill_stale(f, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mapping, frame::ErrorMapping::DirectiveValue);
    // Entries are refreshed in the order they were cached and finished work is not rolled back:
    // the first reaches 52 rows, the failing one stays at 50, and the third is not reached.
    EXPECT_EQ(f.computed().find(a)->valid_rows, 52u);
    EXPECT_EQ(f.computed().find(b)->valid_rows, 50u);
    EXPECT_EQ(f.computed().find(c)->valid_rows, 50u);
}

TEST(RefreshPolicy, UnparsableTextIsADirectiveError) {
    Frame f = bars(20);
    ASSERT_TRUE(f.set_column("bad", Column::from_f64(std::vector<double>(20, 0.0))).has_value());
    ComputedEntry e;
    // Fewer valid rows than the frame's 20 make the entry stale, so the refresh has to parse its
    // text. A text that does not parse maps to Directive, while a failing evaluation maps to
    // DirectiveValue.
    e.valid_rows = 10;
    e.directive = "ema:(";
    f.insert_computed("bad", e);
    auto r = frame::fulfill_stale(f, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mapping, frame::ErrorMapping::Directive);
}

TEST(RefreshPolicy, FormingBarIsRecomputedFromTheUnchangedState) {
    const Frame all = bars(100);
    Frame f = all.clone();
    const std::string k = cache(f, "ema:10", true);
    const auto seeded = f.computed().find(k)->state;
    // The forming bar is re-aggregated twice, each time with a new close.
    for (double close : {101.0, 99.5}) {
        // g is the reference frame: the 99 finished rows plus the last row with the new close.
        Frame g = all.slice_rows_plain(0, 99);
        auto last = all.slice_rows_plain(99, 100);
        ASSERT_TRUE(last.set_column("close", Column::from_f64({close})).has_value());
        ASSERT_TRUE(g.append_rows(last).has_value());
        std::vector<double> c = col(g, "close");
        ASSERT_TRUE(f.set_column("close", Column::from_f64(c)).has_value());
        // The column was already valid through row 99, so the count is lowered to make the forming
        // row stale again.
        f.computed_entry_mut(k)->valid_rows = 99;
        ASSERT_TRUE(frame::fulfill_stale(f, std::nullopt, true).has_value());
        EXPECT_TRUE(same(col(f, k), exec::evaluate(g, tree(k))->to_f64_values()));
        // The state must stay at the last finished bar. Were the value for close 101.0 stored, the
        // pass for 99.5 would start from a bar that no longer exists.
        EXPECT_EQ(f.computed().find(k)->state, seeded);
    }
}

// Prices in cents and an integer volume: the same values as int64 columns, so every input of a peek
// is converted.
Frame in_cents(const Frame& f) {
    std::vector<Column> cols;
    for (const char* name : {"open", "high", "low", "close", "volume"}) {
        std::vector<std::int64_t> v;
        // Rounds to the nearest integer: row 1 has a close of about 101.5776, which becomes 10158.
        // Volume is scaled by 100 too.
        for (double x : col(f, name)) v.push_back(static_cast<std::int64_t>(std::llround(x * 100.0)));
        cols.push_back(Column::from_i64(std::move(v)));
    }
    return *Frame::create({"open", "high", "low", "close", "volume"}, std::move(cols));
}

Frame as_f64(const Frame& f) {
    std::vector<Column> cols;
    for (const char* name : {"open", "high", "low", "close", "volume"}) cols.push_back(Column::from_f64(col(f, name)));
    return *Frame::create({"open", "high", "low", "close", "volume"}, std::move(cols));
}

class ConvertedPeek : public ::testing::TestWithParam<const char*> {};

// A peek over converted inputs reads only the rows it reaches; it still gives the forming bar's
// value, bit for bit the value over float64 columns.
TEST_P(ConvertedPeek, EqualsThePeekOverFloatColumns) {
    const Frame ints = in_cents(bars(120));
    // Built from the integer frame, not from the original bars, so both frames hold the same
    // rounded numbers and differ only in column type.
    const Frame floats = as_f64(ints);
    const BoundDirective& root = tree(GetParam());
    const auto si = frame::first_seed(ints, root, true);
    const auto sf = frame::first_seed(floats, root, true);
    ASSERT_TRUE(si.has_value() && sf.has_value());
    // The peeks are comparable only if they start from identical states.
    ASSERT_EQ(*si, *sf);
    const auto got = exec_resume::peek_value(ints, root, *si, 119);
    const auto want = exec_resume::peek_value(floats, root, *sf, 119);
    ASSERT_TRUE(got.has_value() && want.has_value());
    // Comparing the bits is stricter than ==, which would accept 0.0 for -0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*want));
}

INSTANTIATE_TEST_SUITE_P(EveryPeek, ConvertedPeek,
                         ::testing::Values("ad", "obv", "t3:5", "tema:7", "dema:8", "trix:5", "kama:10", "kama:30",
                                           "macd", "macd.signal", "macd.histogram:5,9,4", "macdfix.signal", "sar",
                                           "sarext", "dx:14", "adx:14", "adxr:9", "plus_di:14", "minus_di:14",
                                           "plus_dm:14", "minus_dm:14", "pvt", "nvi", "pvi", "efi:13", "tsi",
                                           "mass_index", "wad", "keltner", "keltner.upper", "supertrend",
                                           "supertrend.direction"));

// A command without recursion keeps its last input rows as its state and recomputes the stale rows
// from them: exact, and the rows before are left as they are.
TEST(RefreshPolicy, WindowedRecomputationWritesOnlyTheStaleRows) {
    const Frame all = bars(300);
    Frame f = all.slice_rows_plain(0, 297);
    const std::string k = cache(f, "ma:20");
    const std::vector<double> before = col(f, k);
    ASSERT_TRUE(f.append_rows(all.slice_rows_plain(297, 300)).has_value());
    ASSERT_TRUE(frame::fulfill_stale(f, std::nullopt).has_value());
    const std::vector<double> after = col(f, k);
    // Rows 0 to 296 were valid before the append and must come through the refresh unchanged. Only
    // the three appended rows are stale.
    EXPECT_TRUE(same(std::vector<double>(after.begin(), after.begin() + 297), before));
    const auto full = exec::evaluate(all, tree(k))->to_f64_values();
    EXPECT_TRUE(same(after, full));
    EXPECT_TRUE(f.computed().find(k)->state.has_value());
}

TEST(RefreshPolicy, RecursiveCommandsAreNeverWindowed) {
    EXPECT_FALSE(exec_resume::bounded_memory(tree("ema:5")));
    EXPECT_FALSE(exec_resume::bounded_memory(tree("ma:5,1")));
    // A recursive operand makes the whole directive unbounded, whatever the outer command needs.
    EXPECT_FALSE(exec_resume::bounded_memory(tree("boll@(ema:5)")));
    EXPECT_FALSE(exec_resume::bounded_memory(tree("maxindex:5")));
    // Running sums restart at fixed rows, so a window starting elsewhere differs in the last bits:
    // they continue from the rows their state keeps instead.
    EXPECT_FALSE(exec_resume::bounded_memory(tree("ma:20")));
    EXPECT_FALSE(exec_resume::bounded_memory(tree("boll.upper")));
    // These depend on a fixed number of recent rows, so a recomputation over just those rows is
    // exact. An expression qualifies when its parts do.
    EXPECT_TRUE(exec_resume::bounded_memory(tree("hhv:20")));
    EXPECT_TRUE(exec_resume::bounded_memory(tree("willr:14 < -80")));
    EXPECT_TRUE(exec_resume::bounded_memory(tree("close - open")));
}

TEST(RefreshPolicy, ExpressionRootsAndNumbersAreNotResumable) {
    const Frame f = bars(30);
    // An operator or a number as the root has no single command state to continue from, so
    // resuming and peeking both decline.
    EXPECT_FALSE(resume::resume_tail(f, tree("close > open"), {}, 20, 0).has_value());
    EXPECT_FALSE(resume::resume_tail(f, tree("3"), {}, 20, 0).has_value());
    EXPECT_FALSE(exec_resume::peek_value(f, tree("close > open"), {}, 20).has_value());
    // Here the command is recursive but the state is empty: without a previous value there is
    // nothing to step from, so no result is given.
    EXPECT_FALSE(resume::step_recursive(f, tree("ema:5"), {}, 20).has_value());
}

}  // namespace
}  // namespace sarnel
