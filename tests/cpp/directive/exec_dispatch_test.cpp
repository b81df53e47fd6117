// The dispatch chain: which link takes which name, the slots and arguments each arm reads, the
// combinations the links build from kernels, and the bar-length reading of `hv`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "compute/indicators/stochastic.h"
#include "compute/indicators/trend/ma_type.h"
#include "directive/commands.h"
#include "exec_fixture.h"

namespace sarnel::exec {
namespace {

using testing::eval;
using testing::f64_values;
using testing::frame_of;
using testing::same_values;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

const Frame& bars() {
    static const Frame f = testing::ohlcv_frame(300, 7);
    return f;
}

// Returns an empty vector when the directive fails. The failure is recorded without ending the
// test, because a fatal assertion cannot be used in a function that returns a value; callers that
// need rows check the size themselves.
std::vector<double> values_of(const Frame& f, std::string_view text) {
    auto r = eval(f, text);
    if (!r) {
        ADD_FAILURE() << text << ": " << r.error().message();
        return {};
    }
    return f64_values(*r);
}

// Multisets keep duplicates, so a name taken by two links makes the comparison fail even though
// the set of names would be the same. The sizes add up to 38 + 33 + 69 = 140 names.
TEST(Chain, TakesEachOfTheCommandNamesInExactlyOneLink) {
    const auto overlap = overlap_names(), momentum = momentum_names(), rest = rest_names();
    EXPECT_EQ(overlap.size(), 38u);
    EXPECT_EQ(momentum.size(), 33u);
    EXPECT_EQ(rest.size(), 69u);
    std::multiset<std::string_view> all(overlap.begin(), overlap.end());
    all.insert(momentum.begin(), momentum.end());
    all.insert(rest.begin(), rest.end());
    const std::multiset<std::string_view> expected(bind::COMMAND_NAMES.begin(), bind::COMMAND_NAMES.end());
    EXPECT_EQ(all, expected);
}

// Writing the default series as operands, in the binder's slot order, changes nothing: every arm
// reads its slots in the order the command table gives.
TEST(Chain, ArmsReadTheirSlotsInTheCommandTablesOrder) {
    for (const bind::SpecRow& row : bind::spec_rows()) {
        const auto series = row.series.span();
        // Commands without series have no operands to write out, and the three named ones have a
        // slot without a default, so they cannot run in the short form.
        if (series.empty() || row.name == "mavp" || row.name == "beta" || row.name == "correl") continue;
        std::vector<std::optional<std::string_view>> subs;
        if (row.without_sub) subs.push_back(std::nullopt);
        for (std::string_view s : row.subs.span()) subs.push_back(s);
        for (const auto& sub : subs) {
            std::string text(row.name);
            if (sub) text += "." + std::string(*sub);
            std::string args;
            for (const bind::ParamSpec& p : row.params.span()) {
                // Only the arguments before the first default are written: two required ones give
                // `:5,5`, one gives `:5`, none leaves the text as it is.
                if (p.default_value.present()) break;
                args += args.empty() ? ":5" : ",5";
            }
            text += args;
            std::string operands = "@";
            // Joins the default series names in table order, for example `@high,low,close` for a
            // row that lists those three.
            for (std::size_t i = 0; i < series.size(); ++i) operands += (i ? "," : "") + std::string(series[i]);
            // The left side lets the evaluation fill the slots, the right side fills them by
            // position. An arm that took its second slot for its first would read other columns on
            // the two sides or show up as a difference in values.
            EXPECT_TRUE(same_values(values_of(bars(), text), values_of(bars(), text + operands))) << text;
        }
    }
}

struct Direct {
    const char* link;  // "overlap", "momentum", "rest"
    const char* name;
    std::optional<const char*> sub;
};

class UnknownAtTheEndOfTheChain : public ::testing::TestWithParam<Direct> {};

// Enters each link directly with a name or sub-command that it cannot resolve. Whichever link is
// entered, the error has the same kind and wording and leaves the sub-command out: `ht_phasor`
// with `x` gives `unknown command 'ht_phasor'`.
TEST_P(UnknownAtTheEndOfTheChain, NamesTheCommandAlone) {
    const auto& d = GetParam();
    const std::vector<ArgValue> args{ArgValue{std::uint64_t{14}}, ArgValue{0.5}, ArgValue{0.05}};
    std::optional<std::string_view> sub;
    if (d.sub) sub = *d.sub;
    const std::string link = d.link;
    // A link text other than `overlap` or `momentum` goes to dispatch_rest, so a new table row
    // must spell those two exactly.
    auto r = link == "overlap" ? dispatch_overlap(bars(), d.name, sub, args, {})
             : link == "momentum" ? dispatch_momentum(bars(), d.name, sub, args, {})
                                  : dispatch_rest(bars(), d.name, sub, args, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreError::Value);
    EXPECT_EQ(r.error().text, "unknown command '" + std::string(d.name) + "'");
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnknownAtTheEndOfTheChain,
    ::testing::Values(Direct{"rest", "aroon", std::nullopt}, Direct{"rest", "minmax", std::nullopt},
                      Direct{"rest", "minmaxindex", std::nullopt}, Direct{"rest", "mama", "mama"},
                      Direct{"rest", "ht_sine", "sine"}, Direct{"rest", "ht_phasor", "x"},
                      Direct{"rest", "nosuch", std::nullopt}, Direct{"momentum", "kdj", std::nullopt},
                      Direct{"momentum", "macd", "x"}, Direct{"momentum", "boll", "middle"},
                      Direct{"momentum", "stoch", std::nullopt}, Direct{"momentum", "style", std::nullopt},
                      Direct{"overlap", "donchian", "x"}, Direct{"overlap", "rsi_fast", std::nullopt}));

// Here an unmatched sub-command is no error: `elsewhere` gives the same line as `tenkan` and as no
// sub-command at all. The link is called without the binder, so the three periods 9, 26 and 52 are
// passed in full.
TEST(Chain, TheFirstLinkPicksTheDefaultOutputForAnUnmatchedSubCommand) {
    const std::vector<ArgValue> args{ArgValue{std::uint64_t{9}}, ArgValue{std::uint64_t{26}},
                                     ArgValue{std::uint64_t{52}}};
    auto plain = dispatch_overlap(bars(), "ichimoku", std::nullopt, args, {});
    auto tenkan = dispatch_overlap(bars(), "ichimoku", "tenkan", args, {});
    auto other = dispatch_overlap(bars(), "ichimoku", "elsewhere", args, {});
    ASSERT_TRUE(plain && tenkan && other);
    EXPECT_TRUE(same_values(f64_values(*plain), f64_values(*tenkan)));
    EXPECT_TRUE(same_values(f64_values(*other), f64_values(*tenkan)));
}

// ---- Equal directives -----------------------------------------------------------------------------

struct Same {
    const char* left;
    const char* right;
};

class EqualDirectives : public ::testing::TestWithParam<Same> {};

// values_of returns an empty vector on failure, so the height is asserted first; otherwise two
// failing directives would be compared as two empty vectors.
TEST_P(EqualDirectives, GiveTheSameValuesBitForBit) {
    const auto& c = GetParam();
    const auto l = values_of(bars(), c.left);
    const auto r = values_of(bars(), c.right);
    ASSERT_EQ(l.size(), bars().height());
    EXPECT_TRUE(same_values(l, r)) << c.left << " vs " << c.right;
}

// Each pair sets a command against its composition from simpler ones. In
// `macdext.signal:12,3,26,0,9,4` the arguments come in pairs of period and average type, which
// gives `ma:9,4` over `ma:12,3 - ma:26,0`. A factor `* 1` turns the Bool result of a comparison
// into Float64 0 and 1. Pairs such as `kdj.k:9,3,50` and `kdj.k` pin the default arguments.
INSTANTIATE_TEST_SUITE_P(
    Table, EqualDirectives,
    ::testing::Values(
        Same{"minmax.max:10", "hhv:10@close"}, Same{"minmax.min:10", "llv:10@close"},
        Same{"minmaxindex.max:10", "maxindex:10"}, Same{"minmaxindex.min:10", "minindex:10"},
        Same{"donchian.upper:10", "hhv:10"}, Same{"donchian.lower:10", "llv:10"}, Same{"keltner:20", "ema:20"},
        Same{"macdfix", "macd:12,26"}, Same{"macdfix.signal:9", "macd.signal:12,26,9"},
        Same{"macdfix.histogram:5", "macd.histogram:12,26,5"}, Same{"apo:12,26,1", "ma:12,1 - ma:26,1"},
        Same{"ppo:5,20,2", "(ma:5,2 - ma:20,2) / ma:20,2 * 100"}, Same{"dma:10,50", "ma:10 - ma:50"},
        Same{"dma.ama:10,50,7", "ma:7@(ma:10 - ma:50)"}, Same{"bias:6", "(ma:1 - ma:6) / ma:6 * 100"},
        Same{"macdext:12,1,26,1", "ma:12,1 - ma:26,1"},
        Same{"macdext.signal:12,3,26,0,9,4", "ma:9,4@(ma:12,3 - ma:26,0)"},
        Same{"macdext.histogram:12,3,26,0,9,4", "macdext:12,3,26,0 - macdext.signal:12,3,26,0,9,4"},
        Same{"stoch.d:5,3,1,3,2", "ma:3,2@(stoch.k:5,3,1)"}, Same{"stochf.d:7,4,1", "ma:4,1@(stochf.k:7)"},
        Same{"stochrsi.d:14,5,3,3", "ma:3,3@(stochrsi.k:14,5)"}, Same{"ma:10,7", "mama"},
        Same{"repeat:1@(close > open)", "(close > open) * 1"}, Same{"style.bullish", "(close > open) * 1"},
        Same{"style.bearish", "(close < open) * 1"}, Same{"kdj.k:9,3,50", "kdj.k"},
        Same{"kdj.d:9,3,3,50", "kdj.d"}, Same{"accbands:20", "boll:20"}));

// The expected lines are built from the kernels with the default arguments written out: a raw line
// over 5 rows, smoothed over 3 with type 0, and for `stoch.d` smoothed once more. A change of a
// default therefore fails here even if the shortcut and the general path still agree with each
// other.
TEST(DefaultShortcuts, OnePassDLinesEqualTheComposition) {
    // A NaN makes the one-pass kernels decline; both frames must give the composed line.
    Frame gappy = testing::ohlcv_frame(120, 3);
    // The values are copied out, changed and set back as a new column. The first dereference opens
    // the result, the second follows the pointer to the column.
    std::vector<double> close = f64_values(**gappy.column_by_name("close"));
    close[40] = NaN;
    ASSERT_TRUE(gappy.set_column("close", Column::from_f64(close)));
    // The list holds pointers, so the two frames are visited without being copied.
    for (const Frame* f : std::initializer_list<const Frame*>{&bars(), &gappy}) {
        const auto h = f64_values(**f->column_by_name("high"));
        const auto l = f64_values(**f->column_by_name("low"));
        const auto c = f64_values(**f->column_by_name("close"));
        const auto slow_k = ma_by_type(stochastic::fast_k(h, l, c, 5), 3, 0);
        EXPECT_TRUE(same_values(values_of(*f, "stoch.d"), ma_by_type(slow_k, 3, 0)));
        EXPECT_TRUE(same_values(values_of(*f, "stoch.k"), slow_k));
        // `stochf.d` smooths the raw line once, so with these defaults it has the same expected
        // values as `stoch.k`.
        EXPECT_TRUE(same_values(values_of(*f, "stochf.d"), ma_by_type(stochastic::fast_k(h, l, c, 5), 3, 0)));
        EXPECT_TRUE(same_values(values_of(*f, "stochrsi.d"), ma_by_type(stochastic::stochrsi_k(c, 14, 5), 3, 0)));
    }
}

// ---- Single commands ------------------------------------------------------------------------------

TEST(Mavp, EachRowTakesTheAverageOfItsClampedPeriod) {
    // The periods cover what the clamp to 2..8 and the cut to a whole number must handle: 10.9 and
    // 1e30 become 8, NaN, -4 and 1 become 2, and 5.5 becomes 5.
    const std::vector<double> periods = {3, 10.9, NaN, -4, 1e30, 2, 7, 7, 5.5, 12, 4, 3, 9, 1, 6, 6, 8, 2, 11, 10};
    Frame f = testing::ohlcv_frame(periods.size(), 11);
    ASSERT_TRUE(f.set_column("p", Column::from_f64(periods)));
    const auto close = f64_values(**f.column_by_name("close"));
    for (std::uint64_t t : {0, 1, 2, 5}) {
        const auto got = values_of(f, "mavp:2,8," + std::to_string(t) + "@close,p");
        // The first value row depends on the largest period alone. A row before it stays NaN even
        // if its own period is short enough to have a value there.
        const std::uint64_t first = ma_type_lookback(8, t);
        for (std::size_t i = 0; i < periods.size(); ++i) {
            if (i < first) {
                EXPECT_TRUE(std::isnan(got[i]));
                continue;
            }
            const double raw = periods[i];
            // The range is tested on the double before the cast, because converting NaN, a
            // negative number or 1e30 to an unsigned integer is undefined.
            const std::uint64_t p = std::isnan(raw) || raw < 2 ? 2 : raw > 8 ? 8 : static_cast<std::uint64_t>(raw);
            // Each period's average starts so late that its first value falls on row `first`. With
            // a lookback of period - 1, the largest period 8 gives first = 7; period 3 has
            // lookback 2 and starts at row 5, so avg[2] belongs to row 7. The start matters for
            // recursive averages, whose values depend on where they begin.
            const std::size_t start = first - ma_type_lookback(p, t);
            const auto avg = ma_by_type(std::span(close).subspan(start), p, t);
            EXPECT_EQ(got[i], avg[i - start]) << "type " << t << " row " << i;
        }
    }
}

// With a highest period of 5 the first value can come on row 4 at the earliest, and the last row
// here is row 3. The result must still have the frame's 4 rows.
TEST(Mavp, AFrameNoLongerThanTheFirstValueRowIsAllNaN) {
    Frame f = testing::ohlcv_frame(4);
    const auto v = values_of(f, "mavp:2,5,0@close,volume");
    ASSERT_EQ(v.size(), 4u);
    for (double x : v) EXPECT_TRUE(std::isnan(x));
}

// In a rising series the newest value is the highest of its window, so its rank is 5/5 = 1. In a
// constant series all five tie and share the mean rank (1+2+3+4+5)/5 = 3, which gives 3/5 = 0.6.
// For `bbw`, all-zero prices give a zero middle line and no defined width, and 19 rows are one too
// few for a window of 20.
TEST(WindowStatistics, RankAndBandWidthAtTheirEdges) {
    std::vector<double> rising(10), zeros(30, 0.0), constant(10, 4.0);
    for (std::size_t i = 0; i < 10; ++i) rising[i] = static_cast<double>(i);
    const Frame f = frame_of({"close", "c"}, {Column::from_f64(rising), Column::from_f64(constant)});
    const auto up = values_of(f, "rank:5");
    const auto flat = values_of(f, "rank:5@c");
    for (std::size_t i = 4; i < 10; ++i) {
        EXPECT_EQ(up[i], 1.0);
        EXPECT_DOUBLE_EQ(flat[i], 0.6);
    }
    for (double x : values_of(frame_of({"close"}, {Column::from_f64(zeros)}), "bbw:20")) EXPECT_TRUE(std::isnan(x));
    const Frame short_frame = testing::ohlcv_frame(19);
    for (double x : values_of(short_frame, "bbw:20")) EXPECT_TRUE(std::isnan(x));
}

// On row 1 the base one row back is the 0 on row 0. The four `roc` forms return 0 there instead of
// the infinity that the plain division would give.
TEST(RateOfChange, AZeroBaseGivesZeroButChangeGivesNaN) {
    const Frame f = frame_of({"close"}, {Column::from_f64({0, 1, 2, 3})});
    EXPECT_EQ(values_of(f, "roc:1")[1], 0.0);
    EXPECT_EQ(values_of(f, "rocp:1")[1], 0.0);
    EXPECT_EQ(values_of(f, "rocr:1")[1], 0.0);
    EXPECT_EQ(values_of(f, "rocr100:1")[1], 0.0);
    EXPECT_TRUE(std::isnan(values_of(f, "change:2")[1]));
}

// `close > open` fails on row 3 only, so runs of three true rows end on rows 2, 6 and 7.
// `increase:3` needs three rises in a row and therefore four rows: 3, 4, 5, 6 ends on row 6, while
// 1, 2, 3 has only two rises. With -1 it looks for falls, and the only one is 6 to 5 on row 7. A
// NaN operand counts as true for `repeat`.
TEST(TruthTools, RepeatAndIncreaseCountRunsOfRows) {
    const Frame f = frame_of({"close", "open", "x"}, {Column::from_f64({1, 2, 3, 3, 4, 5, 6, 5}),
                                                      Column::from_f64({0, 0, 0, 9, 0, 0, 0, 0}),
                                                      Column::from_f64({0, NaN, 1, 0, 0, 0, 0, 0})});
    auto rep = eval(f, "repeat:3@(close > open)");
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->dtype(), DType::Bool);
    EXPECT_EQ(testing::bool_values(*rep), (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 0, 1, 1}));
    auto nan_true = eval(f, "repeat:1@x");
    ASSERT_TRUE(nan_true);
    EXPECT_EQ(testing::bool_values(*nan_true), (std::vector<std::uint8_t>{0, 1, 1, 0, 0, 0, 0, 0}));
    auto inc = eval(f, "increase:3");
    ASSERT_TRUE(inc);
    EXPECT_EQ(testing::bool_values(*inc), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 1, 0}));
    auto dec = eval(f, "increase:1,-1");
    ASSERT_TRUE(dec);
    EXPECT_EQ(testing::bool_values(*dec), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}));
}

// The default outputs of `accbands` and `keltner` run on `close` alone, while their `upper`
// outputs ask for `high`. Reading all slots before choosing the output would make the default
// forms fail on this frame.
TEST(InputsPerSubCommand, OnlyTheSlotsOfTheChosenOutputAreNeeded) {
    // Relies on the fixture's column order, in which index 3 is the close.
    const Frame close_only = frame_of({"close"}, {testing::ohlcv_frame(40).columns()[3]});
    EXPECT_TRUE(eval(close_only, "accbands"));
    EXPECT_TRUE(eval(close_only, "keltner"));
    EXPECT_EQ(eval(close_only, "keltner.upper").error(), CoreError::column_not_found("high"));
    EXPECT_EQ(eval(close_only, "accbands.upper").error(), CoreError::column_not_found("high"));
    const Frame no_open = *testing::ohlcv_frame(40).select_columns(std::vector<std::string>{"high", "low", "close"});
    EXPECT_TRUE(eval(no_open, "brar.br"));
    EXPECT_EQ(eval(no_open, "brar.ar").error(), CoreError::column_not_found("open"));
    // `nvi` and `pvi` must differ, which would fail if both names led to the same calculation.
    EXPECT_FALSE(same_values(values_of(bars(), "nvi"), values_of(bars(), "pvi")));
}

// A day of 1440 minutes holds 1440 / 240 = 6 bars of four hours, so the yearly factor grows by the
// square root of 6. The loop begins at row 10, because EXPECT_NEAR fails on the NaN of the
// warm-up.
TEST(HistoricalVolatility, ScalesByTheBarsInAYear) {
    const auto daily = values_of(bars(), "hv:10");
    const auto four_hours = values_of(bars(), "hv:10,4h,252");
    for (std::size_t i = 10; i < daily.size(); ++i) EXPECT_NEAR(four_hours[i], daily[i] * std::sqrt(6.0), 1e-9);
}

// ---- Bar lengths ----------------------------------------------------------------------------------

struct BarLength {
    const char* text;
    // Zero can mark an error row because a length of zero is itself refused, as `0m` shows.
    std::int64_t minutes;  // 0: an error
    const char* error;
};

class BarLengths : public ::testing::TestWithParam<BarLength> {};

// The error text quotes the input after trimming, but keeps inner spaces: ` 1 5m` is reported as
// `1 5m`.
TEST_P(BarLengths, ReadAsMinutesOrFailQuotingTheTrimmedText) {
    const auto& c = GetParam();
    auto r = time_frame_minutes(c.text);
    if (c.minutes) {
        ASSERT_TRUE(r) << c.text << ": " << r.error().text;
        EXPECT_EQ(*r, c.minutes) << c.text;
        return;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, CoreError::Value);
    EXPECT_EQ(r.error().text, c.error);
}

// Units are case-sensitive: `1W` is 7 * 1440 = 10080 minutes, while `1w` is refused. `1M` counts
// 30 days and `1Y` 365. Seconds are cut to whole minutes, so 90s gives 1 and 150s gives 2. The
// unit is judged before the zero, so `0x` reports the unit and `0m` the value. A last character of
// two bytes is quoted whole. A text without a readable number, such as `m` or `+-5m`, gets the
// general message.
INSTANTIATE_TEST_SUITE_P(
    Table, BarLengths,
    ::testing::Values(BarLength{"15m", 15, ""}, BarLength{"4h", 240, ""}, BarLength{"1d", 1440, ""},
                      BarLength{"1W", 10080, ""}, BarLength{"1M", 43200, ""}, BarLength{"1Y", 525600, ""},
                      BarLength{"90s", 1, ""}, BarLength{"150s", 2, ""}, BarLength{"-60s", 1, ""},
                      BarLength{"  15m\t", 15, ""}, BarLength{"+2h", 120, ""},
                      BarLength{"1w", 0, "invalid time frame unit in '1w'"},
                      BarLength{"15x", 0, "invalid time frame unit in '15x'"},
                      BarLength{"0x", 0, "invalid time frame unit in '0x'"},
                      BarLength{"5\xc3\xa9", 0, "invalid time frame unit in '5\xc3\xa9'"},
                      BarLength{"m", 0, "invalid time frame 'm'"}, BarLength{"0m", 0, "invalid time frame '0m'"},
                      BarLength{"-5m", 0, "invalid time frame '-5m'"}, BarLength{"abc", 0, "invalid time frame 'abc'"},
                      BarLength{" 1 5m", 0, "invalid time frame '1 5m'"}, BarLength{"", 0, "invalid time frame ''"},
                      BarLength{"\xc3\xa9", 0, "invalid time frame '\xc3\xa9'"},
                      BarLength{"+-5m", 0, "invalid time frame '+-5m'"},
                      BarLength{"99999999999999999999m", 0, "invalid time frame '99999999999999999999m'"},
                      // The product overflows a signed 64-bit count of minutes.
                      BarLength{"9223372036854775807Y", 0, "invalid time frame '9223372036854775807Y'"},
                      BarLength{"9223372036854775807m", 9223372036854775807, ""}));

}  // namespace
}  // namespace sarnel::exec
