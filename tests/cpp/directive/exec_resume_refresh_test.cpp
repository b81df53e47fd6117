// The refresh of cached directive columns: a frame grown by appending rows and refreshed after each
// append holds exactly the values of a fresh full computation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/column.h"
#include "core/frame.h"
#include "directive/cache.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/expression.h"
#include "directive/exec_resume/refresh.h"
#include "directive/exec_resume/resume.h"
#include "exec_fixture.h"
#include "time/cumulate.h"
#include "time/fold.h"

namespace sarnel {
namespace {

// The evaluator tests' random-walk bars, with this file's own default seed.
Frame bars(std::size_t rows, std::uint64_t seed = 7) { return exec::testing::ohlcv_frame(rows, seed); }

Result<Column> full_column(const Frame& f, const BoundDirective& root) {
    if (const auto* col = std::get_if<BoundDirective::Column>(&root.node); col && !col->name.empty())
        return exec::run_bare_command(f, col->name);
    return exec::evaluate(f, root);
}

// What the frame's first read of a directive does: the column over all rows, its entry, its seed.
std::string cache_directive(Frame& f, std::string_view text, bool forming_bar = false) {
    auto root = parser::parse_cached(text);
    EXPECT_TRUE(root.has_value()) << text << ": " << (root ? std::string() : root.error().message());
    if (!root) return std::string(text);
    const std::string key = (*root)->canonical_text();
    auto read = frame::first_read(f, **root, forming_bar);
    EXPECT_TRUE(read.has_value()) << text << ": " << (read ? std::string() : read.error().message());
    if (!read) return key;
    EXPECT_TRUE(f.set_column(key, std::move(read->values)).has_value());
    ComputedEntry e;
    e.state = std::move(read->state);
    e.lookback = (*root)->lookback();
    e.valid_rows = f.height();
    e.directive = std::string(text);
    e.nodes = std::move(read->nodes);
    f.insert_computed(key, std::move(e));
    return key;
}

std::vector<double> values(const Frame& f, std::string_view name) { return (*f.column_by_name(name))->to_f64_values(); }

std::uint64_t first_difference(const std::vector<double>& a, const std::vector<double>& b, double tol) {
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (tol == 0.0 ? a[i] != b[i] : !(std::fabs(a[i] - b[i]) <= tol * std::max(1.0, std::fabs(b[i]))))
            return i + 1;
    }
    return 0;
}

struct Case {
    const char* text;
    double tol;  // 0: bit for bit (every path is exact by construction)
    // The batch form gives no value at row n - 1 over exactly n rows but one over more rows, so a
    // column first computed on such a short frame keeps that NaN.
    bool short_frame_unstable = false;
    // An expression with a command node that has no continuation yet: recomputed, not composed.
    bool recomputed = false;
};

// Every continuable command at its defaults and some parameters, and expressions over them.
const Case kCases[] = {
    {"ema:10", 0},         {"ema:3", 0},           {"smma:7", 0},          {"dema:5", 0},
    {"tema:5", 0},         {"t3:5", 0},          {"trix:6", 0},          {"kama:10", 0},
    {"macd", 0},           {"macd.signal", 0},   {"macd.histogram", 0},  {"macdfix", 0},
    {"macdfix.signal", 0}, {"rsi:14", 0},        {"cmo:9", 0},           {"atr:14", 0},
    {"natr:14", 0},        {"obv", 0},           {"ad", 0},              {"adosc", 0},
    {"pvt", 0},            {"nvi", 0},           {"pvi", 0},             {"efi", 0},
    {"tsi", 0},            {"mass_index", 0},    {"keltner", 0},         {"keltner.upper", 0},
    {"keltner.lower", 0},  {"wad", 0},           {"asi", 0},             {"supertrend", 0},
    {"supertrend.direction", 0}, {"sar", 0},     {"sarext", 0},          {"plus_dm:14", 0, true},
    {"minus_dm:14", 0, true},    {"plus_di:14", 0},    {"minus_di:14", 0},     {"dx:14", 0},
    {"adx:14", 0},         {"adxr:14", 0},       {"ht_dcperiod", 0},     {"ht_phasor", 0},
    {"ht_phasor.quadrature", 0}, {"ht_dcphase", 0}, {"ht_sine", 0},     {"ht_sine.leadsine", 0},
    {"ht_trendline", 0},   {"ht_trendmode", 0},  {"mama", 0},            {"mama.fama", 0},
    {"maxindex:10", 0},    {"minindex:10", 0},   {"minmaxindex.max:10", 0}, {"minmaxindex.min:10", 0},
    {"stochrsi.k", 0},     {"stochrsi.d", 0},    {"kdj.k", 0},           {"kdj.d", 0},
    {"kdj.j", 0},          {"tr", 0},            {"bop", 0},             {"avgprice", 0},
    {"medprice", 0},       {"typprice", 0},      {"wclprice", 0},        {"mom:5", 0},
    {"roc:1", 0},          {"roc:5", 0},         {"rocp:3", 0},          {"rocr:3", 0},
    {"rocr100:3", 0},      {"ma:20", 0},         {"boll.upper", 0},      {"willr:14", 0},
    {"stddev:10", 0},      {"cci:14", 0},        {"median:14", 0},       {"increase:3", 0},
};

// Expressions: comparisons, arithmetic, logical and unary operators, crossings and commands over
// operand expressions. Each command node continues from its own state (or its own exact window), so
// the expression equals a fresh evaluation bit for bit, also across the front cuts of a bounded frame.
const Case kExpressionCases[] = {
    {"close > open", 0},             {"close - open", 0},               {"ema:50 > ema:200", 0},
    {"(ema:5 + ema:10) / 2", 0},     {"rsi:14 > 70", 0},                {"ema:5 // ema:20", 0},
    {"ema:5 \\\\ ema:20", 0},        {"ema:5 >< ema:20", 0},            {"close // ema:10", 0},
    {"macd // macd.signal", 0},      {"macd.histogram > 0", 0},         {"-ema:5 < -close", 0},
    {"~(rsi:14 > 50)", 0},           {"(rsi:14 > 50) & (close > ema:20)", 0},
    {"(ema:5 > ema:10) | (close < open)", 0},  {"(ema:5 > ema:10) ^ (rsi:14 < 40)", 0},
    {"ema:5@(close * 2)", 0},        {"ema:5@(ema:10)", 0},             {"ema:3@(rsi:14) > 50", 0},
    {"rsi:14@(ema:3)", 0},           {"atr:14@(high*1),(low*1)", 0},    {"obv@close,(volume*2)", 0},
    {"obv > ema:5@obv", 0},          {"tr > atr:14", 0},                {"close > hhv:20", 0},
    {"willr:14 < -80", 0, false, true},           {"mom:5@(ema:10) > 0", 0},         {"close > midpoint:14", 0},
    {"midprice:14 < donchian.middle:10", 0},   {"donchian.upper:10@(ema:5) - hhv:10", 0},
    {"llv:7@(high - low) * 2", 0},   {"roc:5@(ema:10) // 0", 0},         {"hhv:10@(ema:5) - ema:5", 0},
    {"ht_dcperiod > 20", 0},         {"maxindex:10 > 5", 0},            {"kama:10 // ema:10", 0},
    {"(sar > close) // (sar < close)", 0},
    {"close > ma:20", 0},            {"ma:5 // ma:20", 0},              {"ema:20 * 1", 0},
    // Commands over written operand expressions: the operand's new values feed the command's own
    // continuation, a resume form or a recomputation over its kept input rows.
    {"boll@(ema:5)", 0},             {"boll.upper@(ema:5)", 0},         {"ma:10@(close - open)", 0},
    {"rsi:14@(high - low)", 0},          {"stddev:10@(ema:5)", 0},          {"median:14@(ema:5)", 0},
    {"cci:14@(ema:5),(ema:8),(close)", 0},  {"willr:14@(high*1),(low*1),(ema:3)", 0},
    {"linearreg_slope:14@(ema:5)", 0},  {"correl:14@(ema:5),(ema:9)", 0},  {"sum:5@(close > open)", 0},
    {"stochrsi.k@(close * 2)", 0},   {"increase:3@(ema:5)", 0},         {"style.bullish@(open*1),(ema:3)", 0},
    {"macd.signal@(close - ema:20)", 0},  {"boll@(ema:5) > ema:5", 0},  {"bbi@(rsi:14)", 0},
    // The RSI of an input that starts with missing values starts at its first number.
    {"stochrsi.k@(ema:5)", 0},       {"stochrsi.d@(ema:5)", 0},
    // Kernels that count absolute rows (the index extremes, the Hilbert engine's row parity).
    {"maxindex:10@(ema:5) > 5", 0},  {"ht_dcperiod@(ema:5)", 0},       {"ht_sine@(close - open)", 0},
};

// How bars arrive and when cached columns are read.
struct Stream {
    std::size_t first;           // rows of the frame the columns are first read on
    std::size_t total;           // rows at the end
    std::size_t chunk = 1;       // bars per append
    std::size_t read_every = 1;  // appends between refreshes
    std::uint64_t window = 0;    // bounded frame: rows kept visible (0: unbounded)
    bool nan_bars = false;       // some bars missing all prices, some only their close
};

// Rows a bounded frame keeps beyond its window, as a max_lookback would.
constexpr std::uint64_t kMargin = 64;

// The bars of a stream: the shared random walk, with missing prices when asked.
Frame stream_bars(const Stream& s) {
    Frame all = bars(s.total);
    if (!s.nan_bars) return all;
    for (std::uint64_t c = 0; c < 4; ++c) {
        auto& v = all.column_mut(c).as_mut<F64Data>()->values.make_mut();
        for (std::size_t r = 0; r < v.size(); ++r)
            if (r % 41 == 17 || (c == 3 && r % 29 == 5)) v[r] = std::nan("");
    }
    return all;
}

Frame data_columns(const Frame& f) {
    std::vector<std::string> names;
    for (const std::string& n : f.names())
        if (!f.is_computed(n)) names.push_back(n);
    return *f.select_columns(names);
}

// Whether an expression entry is continued by composition: a record per command node.
bool is_composed(const Frame& f, const ComputedEntry& e, std::string_view text) {
    auto root = parser::parse_cached(text);
    const Frame base = data_columns(f);
    return e.state && e.state->empty() && e.nodes.size() == exec_resume::expression::command_nodes(base, **root);
}

// Every composed entry continues from its records: a full evaluation would seed them again and look
// the same afterwards, at the cost of every row.
void expect_composable(const Frame& f, std::span<const std::string> keys, std::span<const Case> cases) {
    const Frame base = data_columns(f);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const ComputedEntry* e = f.computed().find(keys[i]);
        if (!e || e->valid_rows >= f.height() || cases[i].recomputed || !is_composed(f, *e, cases[i].text)) continue;
        auto root = parser::parse_cached(cases[i].text);
        EXPECT_TRUE(exec_resume::expression::compose(base, **root, e->nodes, e->valid_rows, e->row_offset))
            << cases[i].text << " at " << f.height() << " rows";
    }
}

void grow_and_check(std::span<const Case> cases, const Stream& s, bool expressions = false) {
    const Frame all = stream_bars(s);
    Frame f = all.slice_rows_plain(0, s.first);
    std::vector<std::string> keys;
    for (const Case& c : cases) keys.push_back(cache_directive(f, c.text));
    const std::uint64_t keep = s.window == 0 ? 0 : s.window + kMargin;
    std::uint64_t cut = 0;
    std::uint64_t checked = f.height();  // rows before it were compared already (or first read)
    std::vector<bool> failed(keys.size(), false);
    std::size_t appends = 0;
    for (std::size_t at = s.first; at < s.total; at += s.chunk) {
        const std::size_t end = std::min(s.total, at + s.chunk);
        ASSERT_TRUE(f.append_rows(all.slice_rows_plain(at, end)).has_value());
        const bool read = ++appends % s.read_every == 0 || end == s.total;
        const bool cutting = keep != 0 && f.height() >= 2 * keep;
        if (!read && !cutting) continue;
        if (expressions && !s.nan_bars) expect_composable(f, keys, cases);
        ASSERT_TRUE(frame::fulfill_stale(f, std::nullopt).has_value());
        if (cutting) {
            const std::uint64_t drop = f.height() - keep;
            cut += drop;
            checked = checked > drop ? checked - drop : 0;
            f = f.slice_rows(drop, f.height());
        }
        const Frame fresh = all.slice_rows_plain(0, end);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const ComputedEntry* e = f.computed().find(keys[i]);
            // Dropped by a front cut (its lookback exceeds the rows kept), or not comparable.
            if (!e || failed[i] || (cases[i].short_frame_unstable && s.first < 20)) continue;
            // A column recomputed from the kept rows alone restarts its recursions there.
            if (cut != 0 && !e->state) continue;
            ASSERT_EQ(e->valid_rows, f.height()) << cases[i].text;
            // Once every node has the history for its state, the expression is composed (a seed
            // over missing prices may give no state).
            if (expressions && !s.nan_bars && !cases[i].recomputed && f.height() + cut >= 220) {
                EXPECT_TRUE(is_composed(f, *e, cases[i].text)) << cases[i].text;
            }
            auto root = parser::parse_cached(cases[i].text);
            std::vector<double> expect = full_column(fresh, **root)->to_f64_values();
            expect.erase(expect.begin(), expect.begin() + static_cast<std::ptrdiff_t>(cut));
            const std::vector<double> got = values(f, keys[i]);
            ASSERT_EQ(got.size(), expect.size());
            // The rows refreshed since the last check.
            std::vector<double> g(got.begin() + checked, got.end()), x(expect.begin() + checked, expect.end());
            const std::uint64_t diff = first_difference(g, x, cases[i].tol);
            failed[i] = diff != 0;
            EXPECT_EQ(diff, 0u) << cases[i].text << " after " << fresh.height() << " rows, row "
                                << diff - 1 + checked + cut << ": " << g[diff - 1] << " vs " << x[diff - 1];
        }
        checked = f.height();
    }
}

// Appends one bar at a time, in chunks of 7, and with reads every 13 appends; unbounded and bounded.
const Stream kStreams[] = {
    {60, 400},
    {60, 400, 3},
    {60, 400, 7},
    {60, 400, 1, 13},
    {60, 400, 7, 13},
    {4, 150},
    {60, 400, 1, 1, 1},
    {60, 400, 1, 1, 2},
    {60, 500, 7, 1, 50},
    {100, 1200, 1, 13, 333},
    {60, 400, 1, 1, 0, true},
    {60, 400, 7, 13, 0, true},
    {60, 400, 1, 1, 50, true},
};

class RefreshStream : public ::testing::TestWithParam<Stream> {};

TEST_P(RefreshStream, CommandsEqualFullComputation) { grow_and_check(kCases, GetParam()); }
TEST_P(RefreshStream, ExpressionsEqualFullComputation) { grow_and_check(kExpressionCases, GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Streams, RefreshStream, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<Stream>& p) {
                             const Stream& s = p.param;
                             return "from" + std::to_string(s.first) + "_chunk" + std::to_string(s.chunk) + "_read" +
                                    std::to_string(s.read_every) + "_window" + std::to_string(s.window) +
                                    (s.nan_bars ? "_nan" : "");
                         });

// An expression keeps its nodes' records: the refresh composes it from them, and a bounded frame
// carries them across its front cuts.
TEST(RefreshExpression, RecordsSeededOncePerCommandNode) {
    Frame f = bars(300);
    const std::string key = cache_directive(f, "(ema:5 + ema:10) / 2 > ema:5@(ema:3)");
    const ComputedEntry* e = f.computed().find(key);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->state.has_value());
    EXPECT_TRUE(e->state->empty());
    ASSERT_EQ(e->nodes.size(), 4u);
    for (const NodeState& n : e->nodes) EXPECT_TRUE(n.state.has_value());
    // ema:3 feeds ema:5 its window of inputs; the others are read on the new rows only.
    EXPECT_EQ(e->nodes[0].recent.size(), 0u);
    EXPECT_GT(e->nodes[3].recent.size(), 0u);
}

// ---- time-frame frames: 1-minute bars folded into 5-minute bars

constexpr std::int64_t kMinute = 60'000'000'000;
constexpr std::int64_t kStart = 1'704'067'200'000'000'000;  // 2024-01-01 00:00 UTC

// `rows` 1-minute bars from kStart; one minute in seven is skipped, so periods have uneven counts.
Frame minute_bars(std::size_t rows) {
    Frame f = bars(rows, 11);
    std::vector<std::int64_t> t(rows);
    std::int64_t at = kStart;
    for (std::size_t i = 0; i < rows; ++i, at += kMinute) {
        if (i % 7 == 3) at += kMinute;
        t[i] = at;
    }
    EXPECT_TRUE(f.set_index(Index::datetime(std::move(t), TzSpec::utc())).has_value());
    return f;
}

struct Folding {
    Frame frame;
    TfState state;
    std::vector<std::string> keys;
    std::span<const Case> cases;
};

fold::FoldHooks refresh_hooks() {
    fold::FoldHooks hooks;
    hooks.period_closed = frame::refresh_closed_row;
    return hooks;
}

// Every cached column equals a fresh computation over the frame's current rows, the forming one included.
void expect_fresh(const Folding& t, std::vector<bool>& failed, const std::string& when) {
    const Frame data = data_columns(t.frame);
    for (std::size_t i = 0; i < t.keys.size(); ++i) {
        if (failed[i]) continue;
        const ComputedEntry* e = t.frame.computed().find(t.keys[i]);
        ASSERT_NE(e, nullptr) << t.cases[i].text;
        ASSERT_EQ(e->valid_rows, t.frame.height()) << t.cases[i].text;
        auto root = parser::parse_cached(t.cases[i].text);
        const std::vector<double> expect = full_column(data, **root)->to_f64_values();
        const std::vector<double> got = values(t.frame, t.keys[i]);
        const std::uint64_t diff = first_difference(got, expect, t.cases[i].tol);
        failed[i] = diff != 0;
        EXPECT_EQ(diff, 0u) << t.cases[i].text << " " << when << ", row " << diff - 1 << " of " << got.size() << ": "
                            << got[diff - 1] << " vs " << expect[diff - 1];
    }
}

// Folds the minute bars from `first` on one at a time; `read_every` > 0 refreshes every cached column
// after that many bars (mid-period reads of the forming row), 0 only at the end.
void fold_and_check(Folding t, const Frame& minutes, std::size_t first, std::size_t read_every) {
    const fold::FoldHooks hooks = refresh_hooks();
    std::vector<bool> failed(t.keys.size(), false);
    for (std::size_t at = first; at < minutes.height(); ++at) {
        ASSERT_TRUE(fold::fold_bars(t.state, t.frame, minutes.slice_rows_plain(at, at + 1), hooks).has_value());
        ASSERT_TRUE(t.state.pending.has_value());
        if (read_every != 0 && (at - first) % read_every == 0) {
            expect_composable(t.frame, t.keys, t.cases);
            ASSERT_TRUE(frame::fulfill_stale(t.frame, std::nullopt, true).has_value());
            expect_fresh(t, failed, "after minute " + std::to_string(at));
        }
    }
    ASSERT_TRUE(frame::fulfill_stale(t.frame, std::nullopt, true).has_value());
    expect_fresh(t, failed, "at the end");
}

// A frame cumulated from minute bars: its last row is forming, and first seeds cover the rows before it.
Folding cumulated(const Frame& minutes, std::size_t first, std::span<const Case> cases = kCases) {
    auto cum = cumulate::cumulate_frame(minutes.slice_rows_plain(0, first), AggregatorMap::defaults(), TimeFrame::m5);
    EXPECT_TRUE(cum.has_value());
    Folding t{std::move(cum->frame), std::move(cum->state), {}, cases};
    for (const Case& c : cases) t.keys.push_back(cache_directive(t.frame, c.text, true));
    return t;
}

// A frame built with a time frame from final bars; its first seeds cover every row.
Folding final_bars(const Frame& minutes, std::size_t first, std::span<const Case> cases = kCases) {
    auto cum = cumulate::cumulate_frame(minutes.slice_rows_plain(0, first), AggregatorMap::defaults(), TimeFrame::m5);
    EXPECT_TRUE(cum.has_value());
    Folding t{std::move(cum->frame), TfState::fresh(TimeFrame::m5, AggregatorMap::defaults()), {}, cases};
    for (const Case& c : cases) t.keys.push_back(cache_directive(t.frame, c.text, false));
    return t;
}

TEST(RefreshFold, ReadAfterEveryBarEqualsFullComputation) {
    const Frame m = minute_bars(900);
    fold_and_check(cumulated(m, 400), m, 400, 1);
}

TEST(RefreshFold, ReadEveryFewBarsEqualsFullComputation) {
    const Frame m = minute_bars(900);
    fold_and_check(cumulated(m, 403), m, 403, 4);
}

TEST(RefreshFold, PeriodsClosedUnreadAreResumedThroughTheirBars) {
    const Frame m = minute_bars(900);
    fold_and_check(cumulated(m, 400), m, 400, 0);
}

std::int64_t period_of(const Frame& m, std::size_t row) {
    return (m.index().as<DatetimeLabels>()->labels[row] - kStart) / (5 * kMinute);
}

// The first minute from `from` on that lies (or does not lie) in the period of the minute before it.
std::size_t first_minute(const Frame& m, std::size_t from, bool same_period) {
    while ((period_of(m, from) == period_of(m, from - 1)) != same_period) ++from;
    return from;
}

TEST(RefreshFold, FirstBarIntoFinalBarsJoinsTheLastRow) {
    const Frame m = minute_bars(900);
    const std::size_t at = first_minute(m, 400, true);
    fold_and_check(final_bars(m, at), m, at, 1);
    fold_and_check(final_bars(m, at), m, at, 0);
}

TEST(RefreshFold, FirstBarIntoFinalBarsOpensANewPeriod) {
    const Frame m = minute_bars(900);
    const std::size_t at = first_minute(m, 400, false);
    fold_and_check(final_bars(m, at), m, at, 1);
    fold_and_check(final_bars(m, at), m, at, 0);
}

// Without reads, a closed period's bar is resumed by the fold itself: only the forming row is stale.
TEST(RefreshFold, ClosingAPeriodResumesTheContinuableColumns) {
    const Frame m = minute_bars(600);
    Folding t = cumulated(m, 400);
    const fold::FoldHooks hooks = refresh_hooks();
    for (std::size_t at = 400; at < m.height(); ++at)
        ASSERT_TRUE(fold::fold_bars(t.state, t.frame, m.slice_rows_plain(at, at + 1), hooks).has_value());
    for (const char* text : {"ema:10", "rsi:14", "macd", "atr:14", "obv", "sar", "adx:14", "mom:5"}) {
        auto root = parser::parse_cached(text);
        const ComputedEntry* e = t.frame.computed().find((*root)->canonical_text());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->valid_rows, t.frame.height() - 1) << text;
        EXPECT_TRUE(e->state.has_value()) << text;
    }
}

// Several bars in one call close several periods: each is resumed through in turn.
TEST(RefreshFold, ChunksClosingSeveralPeriodsEqualFullComputation) {
    const Frame m = minute_bars(900);
    Folding t = cumulated(m, 400);
    const fold::FoldHooks hooks = refresh_hooks();
    std::vector<bool> failed(t.keys.size(), false);
    for (std::size_t at = 400; at < m.height(); at += 23) {
        ASSERT_TRUE(fold::fold_bars(t.state, t.frame, m.slice_rows_plain(at, std::min<std::size_t>(at + 23, m.height())), hooks)
                        .has_value());
        ASSERT_TRUE(frame::fulfill_stale(t.frame, std::nullopt, true).has_value());
        expect_fresh(t, failed, "after minute " + std::to_string(at + 22));
    }
}

// Expressions on a time-frame frame: the forming row from the nodes' records at the last finished
// bar, and the records carried through every period that closes.
TEST(RefreshFold, ExpressionsReadAfterEveryBarEqualFullComputation) {
    const Frame m = minute_bars(1500);
    fold_and_check(cumulated(m, 400, kExpressionCases), m, 400, 1);
}

TEST(RefreshFold, ExpressionsReadEvery13BarsEqualFullComputation) {
    const Frame m = minute_bars(1500);
    fold_and_check(cumulated(m, 403, kExpressionCases), m, 403, 13);
}

TEST(RefreshFold, ExpressionsOverPeriodsClosedUnreadEqualFullComputation) {
    const Frame m = minute_bars(1500);
    fold_and_check(cumulated(m, 400, kExpressionCases), m, 400, 0);
}

TEST(RefreshFold, ExpressionsAfterTheFirstBarIntoFinalBarsEqualFullComputation) {
    const Frame m = minute_bars(1500);
    const std::size_t joins = first_minute(m, 400, true);
    fold_and_check(final_bars(m, joins, kExpressionCases), m, joins, 1);
    const std::size_t opens = first_minute(m, 400, false);
    fold_and_check(final_bars(m, opens, kExpressionCases), m, opens, 1);
}

// Closing a period carries a composed expression's records through the closed bar: only its
// forming row is stale, and its records are still in place.
TEST(RefreshFold, ClosingAPeriodComposesTheExpressions) {
    const Frame m = minute_bars(600);
    Folding t = cumulated(m, 400, kExpressionCases);
    const fold::FoldHooks hooks = refresh_hooks();
    for (std::size_t at = 400; at < m.height(); ++at)
        ASSERT_TRUE(fold::fold_bars(t.state, t.frame, m.slice_rows_plain(at, at + 1), hooks).has_value());
    for (const char* text : {"ema:5 // ema:20", "(ema:5 + ema:10) / 2", "rsi:14 > 70", "ema:5@(ema:10)"}) {
        auto root = parser::parse_cached(text);
        const ComputedEntry* e = t.frame.computed().find((*root)->canonical_text());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->valid_rows, t.frame.height() - 1) << text;
        EXPECT_TRUE(e->state.has_value()) << text;
        EXPECT_FALSE(e->nodes.empty()) << text;
    }
}

// ---- bounded time-frame frames: a front cut keeps the rows the forming bar is refreshed from

// Folds the minute bars from `first` on into `bounded` and into `whole` alike, one at a time. The
// bounded frame is cut to `retained` rows (or the more its columns read) whenever it holds twice as
// many; after every bar each column it still caches equals the last rows of the whole frame's.
void fold_bounded_and_check(Folding whole, Folding bounded, const Frame& minutes, std::size_t first,
                            std::uint64_t retained) {
    const fold::FoldHooks hooks = refresh_hooks();
    std::vector<bool> failed(bounded.keys.size(), false);
    std::size_t carried = 0;
    for (std::size_t at = first; at < minutes.height(); ++at) {
        const Frame bar = minutes.slice_rows_plain(at, at + 1);
        ASSERT_TRUE(fold::fold_bars(whole.state, whole.frame, bar, hooks).has_value());
        ASSERT_TRUE(fold::fold_bars(bounded.state, bounded.frame, bar, hooks).has_value());
        if (bounded.frame.height() >= 2 * retained) {
            ASSERT_TRUE(frame::cut_bounded_front(bounded.frame, retained, true, true).has_value());
        }
        // At most two rows past the margin: the forming bar, and one more for the parabolic stops.
        ASSERT_LE(bounded.frame.height(), std::max<std::uint64_t>(2 * retained - 1, retained + 2));
        ASSERT_TRUE(frame::fulfill_stale(whole.frame, std::nullopt, true).has_value());
        ASSERT_TRUE(frame::fulfill_stale(bounded.frame, std::nullopt, true).has_value());
        const std::uint64_t h = bounded.frame.height();
        carried = 0;
        for (std::size_t i = 0; i < bounded.keys.size(); ++i) {
            if (failed[i] || !bounded.frame.computed().find(bounded.keys[i])) continue;
            ++carried;
            std::vector<double> want = values(whole.frame, bounded.keys[i]);
            want.erase(want.begin(), want.end() - static_cast<std::ptrdiff_t>(h));
            const std::vector<double> got = values(bounded.frame, bounded.keys[i]);
            const std::uint64_t diff = first_difference(got, want, bounded.cases[i].tol);
            failed[i] = diff != 0;
            EXPECT_EQ(diff, 0u) << bounded.cases[i].text << " kept to " << retained << " rows after minute " << at
                                << ", row " << diff - 1 << " of " << h << ": " << got[diff - 1] << " vs "
                                << want[diff - 1];
        }
    }
    EXPECT_GT(carried, 0u);
}

// The columns whose lookback the margin covers: the others are dropped by the first cut.
class RefreshBoundedFold : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(RefreshBoundedFold, CommandsFromAFormingBarEqualTheWholeFrame) {
    const Frame m = minute_bars(700);
    fold_bounded_and_check(cumulated(m, 400), cumulated(m, 400), m, 400, GetParam());
}

TEST_P(RefreshBoundedFold, ExpressionsFromAFormingBarEqualTheWholeFrame) {
    const Frame m = minute_bars(700);
    fold_bounded_and_check(cumulated(m, 400, kExpressionCases), cumulated(m, 400, kExpressionCases), m, 400,
                           GetParam());
}

// Final bars cut before the first bar comes: the last one is opened as a forming bar first, its
// columns seeded over the rows before it, whichever period the next bar falls in.
TEST_P(RefreshBoundedFold, FinalBarsReopenedBeforeTheCutEqualTheWholeFrame) {
    const Frame m = minute_bars(700);
    for (const bool joins : {true, false}) {
        const std::size_t at = first_minute(m, 400, joins);
        for (const std::span<const Case> cases : {std::span<const Case>(kCases), std::span<const Case>(kExpressionCases)}) {
            Folding bounded = final_bars(m, at, cases);
            ASSERT_TRUE(frame::reseed_before_last_row(bounded.frame).has_value());
            ASSERT_TRUE(frame::cut_bounded_front(bounded.frame, GetParam(), false, true).has_value());
            fold::open_last_row(bounded.state, bounded.frame);
            ASSERT_TRUE(bounded.state.pending.has_value());
            fold_bounded_and_check(final_bars(m, at, cases), std::move(bounded), m, at, GetParam());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Retained, RefreshBoundedFold, ::testing::Values(1, 2, 3, 8),
                         [](const ::testing::TestParamInfo<std::uint64_t>& p) {
                             return "rows" + std::to_string(p.param);
                         });

}  // namespace
}  // namespace sarnel
