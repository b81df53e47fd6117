// Every command of the directive table, at its defaults and at two other argument sets, cached on a
// frame that grows row by row: the refreshed columns hold exactly the values of a fresh computation
// over the same rows, with NaN bars in the stream, on unbounded and bounded frames and on time-frame
// frames folded from finer bars.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/column.h"
#include "core/frame.h"
#include "directive/cache.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/refresh.h"
#include "exec_fixture.h"
#include "time/cumulate.h"
#include "time/fold.h"

namespace sarnel {
namespace {

// Each command form with the directives that exercise it: its defaults first, then other arguments.
const std::vector<std::vector<std::string_view>> kForms = {
    {"ma:20", "ma:7,2", "ma:9,5"},
    {"ma:10,1", "ma:5,3", "ma:5,4", "ma:10,6", "ma:10,7", "ma:5,8"},
    {"apo:5,9,1", "apo:4,10,3", "apo:6,12,6", "ppo:5,9,4", "ppo:4,10,7", "ppo:5,9,8"},
    {"ema:20", "ema:3", "ema:50"},
    {"smma:20", "smma:3", "smma:9"},
    {"apo", "apo:5,9", "apo:5,12,2"},
    {"ppo", "ppo:5,9", "ppo:4,11,5"},
    {"macdext", "macdext:5,0,9,2", "macdext:3,5,8,0"},
    {"macdext.signal", "macdext.signal:5,0,9,0,4,2", "macdext.signal:3,2,8,5,3,0"},
    {"macdext.histogram", "macdext.histogram:5,0,9,0,4,0", "macdext.histogram:6,2,13,2,5,2"},
    {"macdfix"},
    {"macdfix.signal", "macdfix.signal:3", "macdfix.signal:12"},
    {"macdfix.histogram", "macdfix.histogram:4", "macdfix.histogram:7"},
    {"wma:20", "wma:3", "wma:9"},
    {"dema:20", "dema:3", "dema:8"},
    {"tema:20", "tema:3", "tema:7"},
    {"trima:20", "trima:3", "trima:8"},
    {"t3:5", "t3:3,0.5", "t3:8,0.9"},
    {"kama:10", "kama:3", "kama:20"},
    {"sar", "sar:0.01,0.1", "sar:0.05,0.3"},
    {"sarext", "sarext:0.01,0,0.01,0.01,0.1,0.03,0.03,0.3", "sarext:0,0,0.04,0.02,0.3"},
    {"accbands", "accbands:5", "accbands:11"},
    {"accbands.upper", "accbands.upper:5", "accbands.upper:13"},
    {"accbands.lower", "accbands.lower:5", "accbands.lower:9"},
    {"macd", "macd:5,9", "macd:3,20"},
    {"macd.signal", "macd.signal:5,9,4", "macd.signal:8,17,3"},
    {"macd.histogram", "macd.histogram:5,9,4", "macd.histogram:6,13,5"},
    {"boll", "boll:5", "boll:13"},
    {"boll.upper", "boll.upper:5,1.5", "boll.upper:14,3"},
    {"boll.lower", "boll.lower:5,1", "boll.lower:9,2.5"},
    {"bbw", "bbw:5", "bbw:12"},
    {"rsv:9", "rsv:3", "rsv:21"},
    {"kdj.k", "kdj.k:5,2", "kdj.k:14,4,30"},
    {"kdj.d", "kdj.d:5,2,2", "kdj.d:14,4,5,40"},
    {"kdj.j", "kdj.j:5,2,2", "kdj.j:12,3,4,60"},
    {"rsi:14", "rsi:3", "rsi:30"},
    {"bbi", "bbi:2,4,8,16", "bbi:5,7,11,13"},
    {"psy", "psy:5", "psy:20"},
    {"pvt"},
    {"nvi"},
    {"pvi"},
    {"dpo:20", "dpo:5", "dpo:11"},
    {"cmf", "cmf:5", "cmf:14"},
    {"chop:14", "chop:5", "chop:28"},
    {"kst"},
    {"emv:14", "emv:3", "emv:20"},
    {"mass_index", "mass_index:5", "mass_index:12"},
    {"efi", "efi:3", "efi:20"},
    {"tsi", "tsi:10,5", "tsi:6,3"},
    {"crsi", "crsi:2,2,20", "crsi:5,3,30"},
    {"bias", "bias:3", "bias:20"},
    {"dma", "dma:3,8", "dma:5,20"},
    {"dma.ama", "dma.ama:3,8,4", "dma.ama:5,20,6"},
    {"vortex.plus", "vortex.plus:5", "vortex.plus:21"},
    {"vortex.minus", "vortex.minus:5", "vortex.minus:9"},
    {"brar.ar", "brar.ar:5", "brar.ar:13"},
    {"brar.br", "brar.br:5", "brar.br:13"},
    {"vr", "vr:5", "vr:14"},
    {"coppock", "coppock:4,5,6", "coppock:8,11,3"},
    {"relative_vigor", "relative_vigor:4", "relative_vigor:14"},
    {"relative_vigor.signal", "relative_vigor.signal:4", "relative_vigor.signal:7"},
    {"dkx"},
    {"dkx.ma", "dkx.ma:3", "dkx.ma:20"},
    {"wvad", "wvad:5", "wvad:12"},
    {"cdp"},
    {"cdp.ah"},
    {"cdp.al"},
    {"cdp.nh"},
    {"cdp.nl"},
    {"mike.midr:10", "mike.midr:3", "mike.midr:20"},
    {"mike.mids:10", "mike.mids:3", "mike.mids:20"},
    {"mike.strongr:10", "mike.strongr:4", "mike.strongr:15"},
    {"mike.strongs:10", "mike.strongs:4", "mike.strongs:15"},
    {"mike.weakr:10", "mike.weakr:2", "mike.weakr:7"},
    {"mike.weaks:10", "mike.weaks:2", "mike.weaks:7"},
    {"keltner", "keltner:5", "keltner:14"},
    {"keltner.upper", "keltner.upper:5,3,1.5", "keltner.upper:9,12,2.5"},
    {"keltner.lower", "keltner.lower:5,3,1.5", "keltner.lower:9,12,2.5"},
    {"stoch_momentum", "stoch_momentum:5,2,2", "stoch_momentum:14,4,3"},
    {"stoch_momentum.signal", "stoch_momentum.signal:5,2,2", "stoch_momentum.signal:14,4,5"},
    {"ttm_squeeze", "ttm_squeeze:5", "ttm_squeeze:12,1.5,1"},
    {"ttm_squeeze.on", "ttm_squeeze.on:5", "ttm_squeeze.on:12,1.5,1"},
    {"pivot_points"},
    {"pivot_points.r1"},
    {"pivot_points.r2"},
    {"pivot_points.r3"},
    {"pivot_points.s1"},
    {"pivot_points.s2"},
    {"pivot_points.s3"},
    {"ichimoku.tenkan", "ichimoku.tenkan:3,5,8", "ichimoku.tenkan:5,10,20"},
    {"ichimoku.kijun", "ichimoku.kijun:3,5,8", "ichimoku.kijun:5,10,20"},
    {"ichimoku.senkou_a", "ichimoku.senkou_a:3,5,8", "ichimoku.senkou_a:5,10,20"},
    {"ichimoku.senkou_b", "ichimoku.senkou_b:3,5,8", "ichimoku.senkou_b:5,10,20"},
    {"ichimoku.chikou", "ichimoku.chikou:3,5,8", "ichimoku.chikou:5,10,20"},
    {"wad"},
    {"asi", "asi:1", "asi:10"},
    {"supertrend", "supertrend:5,2", "supertrend:14,4"},
    {"supertrend.direction", "supertrend.direction:5,2", "supertrend.direction:14,4"},
    {"tr"},
    {"atr:14", "atr:3", "atr:28"},
    {"llv:20", "llv:3", "llv:9"},
    {"hhv:20", "hhv:3", "hhv:10"},
    {"donchian:20", "donchian:3", "donchian:9"},
    {"donchian.lower:20", "donchian.lower:2", "donchian.lower:7"},
    {"donchian.upper:20", "donchian.upper:2", "donchian.upper:7"},
    {"hv:20", "hv:5", "hv:10,1h,365"},
    {"increase", "increase:3", "increase:2,-1"},
    {"change", "change:5", "change:12"},
    {"mom:10", "mom:1", "mom:5"},
    {"roc:10", "roc:1", "roc:5"},
    {"rocp:10", "rocp:2", "rocp:5"},
    {"rocr:10", "rocr:2", "rocr:5"},
    {"rocr100:10", "rocr100:2", "rocr100:5"},
    {"willr:14", "willr:3", "willr:20"},
    {"cmo:14", "cmo:3", "cmo:20"},
    {"cci:14", "cci:3", "cci:20"},
    {"trix:14", "trix:3", "trix:9"},
    {"imi:14", "imi:3", "imi:20"},
    {"mfi:14", "mfi:3", "mfi:20"},
    {"ultosc", "ultosc:3,5,8", "ultosc:5,10,15"},
    {"stoch.k", "stoch.k:9,3,2", "stoch.k:14,5,5"},
    {"stoch.d", "stoch.d:9,3,0,4,2", "stoch.d:14,5,5,3,0"},
    {"stochf.k", "stochf.k:9", "stochf.k:14,5,2"},
    {"stochf.d", "stochf.d:9,4", "stochf.d:14,5,2"},
    {"stochrsi.k", "stochrsi.k:9,4", "stochrsi.k:6,3,2"},
    {"stochrsi.d", "stochrsi.d:9,4,2", "stochrsi.d:6,5,3"},
    {"plus_dm:14", "plus_dm:3", "plus_dm:20"},
    {"minus_dm:14", "minus_dm:3", "minus_dm:20"},
    {"plus_di:14", "plus_di:3", "plus_di:20"},
    {"minus_di:14", "minus_di:3", "minus_di:20"},
    {"dx:14", "dx:3", "dx:20"},
    {"adx:14", "adx:3", "adx:20"},
    {"adxr:14", "adxr:3", "adxr:10"},
    {"aroon.up:14", "aroon.up:2", "aroon.up:25"},
    {"aroon.down:14", "aroon.down:2", "aroon.down:25"},
    {"aroonosc:14", "aroonosc:2", "aroonosc:25"},
    {"sum:20", "sum:1", "sum:7"},
    {"maxindex:20", "maxindex:2", "maxindex:9"},
    {"minindex:20", "minindex:2", "minindex:9"},
    {"minmax.max:20", "minmax.max:2", "minmax.max:9"},
    {"minmax.min:20", "minmax.min:2", "minmax.min:9"},
    {"minmaxindex.max:20", "minmaxindex.max:3", "minmaxindex.max:9"},
    {"minmaxindex.min:20", "minmaxindex.min:3", "minmaxindex.min:9"},
    {"natr:14", "natr:3", "natr:20"},
    {"bop"},
    {"midpoint:14", "midpoint:2", "midpoint:20"},
    {"midprice:14", "midprice:2", "midprice:20"},
    {"linearreg:14", "linearreg:2", "linearreg:30"},
    {"linearreg_slope:14", "linearreg_slope:2", "linearreg_slope:9"},
    {"linearreg_intercept:14", "linearreg_intercept:3", "linearreg_intercept:9"},
    {"linearreg_angle:14", "linearreg_angle:3", "linearreg_angle:9"},
    {"tsf:14", "tsf:2", "tsf:25"},
    {"var:20", "var:2", "var:5"},
    {"stddev:20", "stddev:2", "stddev:9,2"},
    {"correl:20@close,open", "correl:3@close,high", "correl:9@high,low"},
    {"beta:20@close,open", "beta:2@close,high", "beta:9@high,low"},
    {"median:20", "median:2", "median:7"},
    {"quantile:20", "quantile:5,0.25", "quantile:9,0.9"},
    {"rank:20", "rank:2", "rank:7"},
    {"skew:20", "skew:3", "skew:9"},
    {"kurt:20", "kurt:4", "kurt:9"},
    {"sem:20", "sem:2", "sem:9"},
    {"vwma:20", "vwma:1", "vwma:7"},
    {"alma:9", "alma:3,0.5,3", "alma:20,0.9,8"},
    {"hma:20", "hma:2", "hma:9"},
    {"swma"},
    {"cog:10", "cog:2", "cog:20"},
    {"dev:20", "dev:2", "dev:9"},
    {"rci:9", "rci:2", "rci:20"},
    {"iii"},
    {"kcw", "kcw:5,3,1.5", "kcw:9,12,2.5"},
    {"mode:20", "mode:2", "mode:7"},
    {"pivothigh:5,5", "pivothigh:2,1", "pivothigh:3,6"},
    {"pivotlow:5,5", "pivotlow:2,1", "pivotlow:3,6"},
    {"obv"},
    {"ad"},
    {"adosc", "adosc:2,5", "adosc:5,20"},
    {"avgprice"},
    {"medprice"},
    {"typprice"},
    {"wclprice"},
    {"ht_dcperiod"},
    {"ht_dcphase"},
    {"ht_phasor"},
    {"ht_phasor.quadrature"},
    {"ht_sine"},
    {"ht_sine.leadsine"},
    {"ht_trendline"},
    {"ht_trendmode"},
    {"mama", "mama:0.3,0.1", "mama:0.8,0.02"},
    {"mama.fama", "mama.fama:0.3,0.1", "mama.fama:0.8,0.02"},
    {"style.bullish"},
    {"style.bearish"},
    {"mavp:2,30@close,((high - low) * 20)", "mavp:3,9@close,(high - low + 3)", "mavp:2,20,2@close,(open - low + 4)"},
    {"repeat@(close > open)", "repeat:2@(close > open)", "repeat:3@(high - low > 1)"},
    // The commands that smooth by a moving-average type, over every type 0 .. 8.
    {"stoch.k:5,3,1", "stoch.k:5,3,3", "stoch.k:5,3,4", "stoch.k:5,3,6", "stoch.k:5,3,7", "stoch.k:5,3,8"},
    {"stoch.d:5,3,1,3,1", "stoch.d:5,3,0,3,3", "stoch.d:5,3,4,3,2", "stoch.d:5,3,6,3,6", "stoch.d:5,3,7,3,7",
     "stoch.d:5,3,8,3,5", "stoch.k:5,3,0,3,7", "stoch.k:5,3,2,3,1"},
    {"stochf.d:5,3,1", "stochf.d:5,3,3", "stochf.d:5,3,4", "stochf.d:5,3,6", "stochf.d:5,3,7", "stochf.d:5,3,8"},
    {"stochrsi.d:9,4,3,1", "stochrsi.d:9,4,3,2", "stochrsi.d:9,4,3,3", "stochrsi.d:9,4,3,4", "stochrsi.d:9,4,3,5",
     "stochrsi.d:9,4,3,6", "stochrsi.d:9,4,3,7", "stochrsi.d:9,4,3,8"},
    {"macdext:5,1,9,1", "macdext:5,3,9,0", "macdext:5,2,9,4", "macdext:5,6,9,5", "macdext:5,7,9,7", "macdext:5,8,9,8"},
    {"macdext.signal:5,1,9,1,4,1", "macdext.signal:5,0,9,0,4,3", "macdext.signal:5,4,9,4,4,2",
     "macdext.signal:5,6,9,6,4,6", "macdext.signal:5,7,9,7,4,7", "macdext.signal:5,8,9,8,4,5"},
    {"macdext.histogram:4,0,8,1,3,0", "macdext.histogram:4,3,8,3,3,3", "macdext.histogram:4,0,8,0,3,6",
     "macdext.histogram:4,7,8,7,3,7", "macdext.histogram:4,5,8,5,3,8"},
    {"mavp:2,12,1@close,(high - low + 2)", "mavp:2,12,3@close,(high - low + 2)", "mavp:2,12,4@close,(high - low + 2)",
     "mavp:2,12,6@close,(high - low + 2)", "mavp:2,12,7@close,(high - low + 2)", "mavp:2,12,8@close,(high - low + 2)"},
};

// Flattens the table in order. The views point at string literals, so they stay valid for the
// whole run, and callers keep a key list of the same order so that texts[i] belongs to keys[i].
std::vector<std::string_view> directives() {
    std::vector<std::string_view> out;
    for (const auto& form : kForms) {
#if defined(__SANITIZE_ADDRESS__)
        out.push_back(form.front());  // the defaults only: the sanitizers slow every refresh down
#else
        // With every form listed, one frame holds several argument sets of the same command at
        // once, each as a column of its own.
        out.insert(out.end(), form.begin(), form.end());
#endif
    }
    return out;
}

// Random-walk bars with NaN bars strewn in: a missing close, a missing high three bars earlier and a
// missing volume five bars earlier, every 23 bars.
Frame bars_with_gaps(std::size_t rows, std::uint64_t seed) {
    // The same rows and seed give the same bars and the same holes, so a prefix of this frame can
    // be grown and then compared with the whole.
    const Frame f = exec::testing::ohlcv_frame(rows, seed);
    std::vector<std::string> names;
    std::vector<Column> cols;
    for (const std::string& name : f.names()) {
        std::vector<double> v = (*f.column_by_name(name))->to_f64_values();
        // The first group puts NaN in the close at 23, the high at 20 and the volume at 18;
        // starting at 23 keeps i - 5 in range. Over 300 rows the last group hits the close of row
        // 299, so the final comparison ends on a missing close.
        for (std::size_t i = 23; i < rows; i += 23) {
            if (name == "close") v[i] = std::nan("");
            if (name == "high") v[i - 3] = std::nan("");
            if (name == "volume") v[i - 5] = std::nan("");
        }
        names.push_back(name);
        cols.push_back(Column::from_f64(std::move(v)));
    }
    return exec::testing::frame_of(std::move(names), std::move(cols));
}

// Shared by cache and expect_fresh, so a stored column and the values it is checked against come
// from the same kind of computation.
Result<Column> fresh_column(const Frame& f, const BoundDirective& root) {
    // get_if gives null when the root is another kind of node, so the name is read only for a
    // column node. A root that is just a name runs as the command of that name; everything else
    // goes through evaluate.
    if (const auto* col = std::get_if<BoundDirective::Column>(&root.node); col && !col->name.empty())
        return exec::run_bare_command(f, col->name);
    return exec::evaluate(f, root);
}

// What a frame's first read of a directive does: the column over all rows, its entry, its seed.
std::string cache(Frame& f, std::string_view text, bool forming_bar = false) {
    // The EXPECT checks record a failure but do not leave the function, so each is followed by its
    // own early return. Those returns still hand back a string, which keeps the key list in step
    // with the directive list.
    auto root = parser::parse_cached(text);
    EXPECT_TRUE(root.has_value()) << text;
    if (!root) return std::string(text);
    // The canonical text serves both as the column's name and as the key of its entry; the two
    // must agree, since expect_fresh looks up both with the one key.
    const std::string key = (*root)->canonical_text();
    auto col = fresh_column(f, **root);
    EXPECT_TRUE(col.has_value()) << text;
    if (!col) return key;
    EXPECT_TRUE(f.set_column(key, std::move(*col)).has_value());
    ComputedEntry e;
    // The state is seeded over the same rows the column was just computed from. A caller whose
    // last row may still change passes forming_bar as true, and must pass the same to
    // fulfill_stale later.
    e.state = frame::first_seed(f, **root, forming_bar);
    e.lookback = (*root)->lookback();
    // The column covers the rows present now. After appends this count has to catch up with the
    // frame's height through a refresh, which expect_fresh asserts before it looks at values.
    e.valid_rows = f.height();
    // The entry gets its own copy of the text, so it does not depend on the view.
    e.directive = std::string(text);
    f.insert_computed(key, std::move(e));
    return key;
}

// NaN has to match NaN here, because the gaps in the bars and the warm-up rows produce it on both
// sides.
bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

// The cached columns against a fresh computation over `fresh`, whose last rows the frame holds.
void expect_fresh(const Frame& f, const Frame& fresh, const std::vector<std::string_view>& texts,
                  const std::vector<std::string>& keys, const std::string& when) {
    // An ASSERT leaves this helper at the first entry that is not up to date, while a value
    // mismatch is an EXPECT, so the remaining directives are still compared and reported.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const ComputedEntry* e = f.computed().find(keys[i]);
        if (!e) continue;  // dropped by a front cut: its lookback exceeds the rows the frame keeps
        ASSERT_EQ(e->valid_rows, f.height()) << texts[i];
        auto root = parser::parse_cached(texts[i]);
        // The reference runs over all rows of `fresh`, including those the frame has cut. A
        // running total such as obv depends on its starting row, so computing it over the kept
        // rows alone would give other numbers.
        std::vector<double> want = fresh_column(fresh, **root)->to_f64_values();
        // Aligns both sides at the last row: with 300 fresh rows and 138 kept, the first 162
        // values go. `fresh` must therefore have at least as many rows as the frame.
        want.erase(want.begin(), want.end() - static_cast<std::ptrdiff_t>(f.height()));
        EXPECT_TRUE(same_values((*f.column_by_name(keys[i]))->to_f64_values(), want)) << texts[i] << " " << when;
    }
}

// One schedule of appends, reads and cuts. Tests fill it by position, so {1, 13, 0} means single
// rows, a refresh every thirteen rows and no cut; reordering the fields would silently change
// them.
struct Growth {
    std::size_t step;        // rows per append
    std::size_t read_every;  // rows between refreshes
    std::uint64_t keep;      // a bounded frame's kept rows after a cut; 0 for an unbounded frame
};

// Caches every directive on a prefix of the bars, appends the rest by the given schedule, and
// compares the columns with a computation over all bars once at the end. An error made at an early
// refresh is caught if it carries into the final rows or stays in a row the frame still holds.
void grow_and_check(const Growth& g) {
    // The first 110 rows already include four missing closes (23, 46, 69, 92); the other 190 rows
    // bring nine more, so gaps occur both in the seeds and in the refreshed rows.
    constexpr std::size_t kFirst = 110, kTotal = 300;
    const Frame all = bars_with_gaps(kTotal, 5);
    Frame f = all.slice_rows_plain(0, kFirst);
    const auto texts = directives();
    std::vector<std::string> keys;
    // Caching has to happen before the first append; a column cached later would be computed whole
    // and leave less for the refreshes to do.
    for (std::string_view t : texts) keys.push_back(cache(f, t));
    std::uint64_t cut = 0;
    std::size_t since_read = 0;
    for (std::size_t at = kFirst; at < kTotal; at += g.step) {
        // The last append may be shorter than the step. With steps of 7, 27 appends reach row 299
        // and the 28th adds a single row.
        const std::size_t end = std::min(kTotal, at + g.step);
        ASSERT_TRUE(f.append_rows(all.slice_rows_plain(at, end)).has_value());
        since_read += end - at;
        // The end of the data forces a read even when too few rows have gathered. With read_every
        // 13 the last regular read is at row 292, and the remaining eight rows are read at 300.
        if (since_read >= g.read_every || end == kTotal) {
            ASSERT_TRUE(frame::fulfill_stale(f, std::nullopt).has_value());
            since_read = 0;
        }
        // A bounded frame refreshes every column before it cuts its front.
        if (g.keep != 0 && f.height() >= 2 * g.keep) {
            // The slice below discards the oldest rows, so a column that lags behind must catch up
            // while the rows it may need are still there.
            ASSERT_TRUE(frame::fulfill_stale(f, std::nullopt).has_value());
            // Counted before the slice, because it uses the old height. With keep 81 the frame
            // reaches 162 rows twice, drops 81 each time and ends at 138 rows with 162 cut.
            cut += f.height() - g.keep;
            // The sliced frame has to carry the computed entries along, since the next refresh
            // continues from their states.
            f = f.slice_rows(f.height() - g.keep, f.height());
        }
    }
    // The loop's last pass has already refreshed, so no rows are new here; this checks as well
    // that a repeated refresh leaves the columns correct, also just after a cut.
    ASSERT_TRUE(frame::fulfill_stale(f, std::nullopt).has_value());
    expect_fresh(f, all, texts, keys, "after " + std::to_string(kTotal) + " rows, " + std::to_string(cut) + " cut");
}

// A refresh after each of the 190 appended rows, so each tail is one row long.
TEST(RefreshEveryCommand, OneRowAtATime) { grow_and_check({1, 1, 0}); }
// read_every is below the step, so each append is followed by a refresh of up to seven rows at
// once.
TEST(RefreshEveryCommand, ChunksOfSevenRows) { grow_and_check({7, 1, 0}); }
// Rows still arrive singly but pile up between reads, so one refresh has to cover several appends.
TEST(RefreshEveryCommand, RefreshedEveryThirteenRows) { grow_and_check({1, 13, 0}); }
// Bounded frames of windows 1, 2, 50 and 333 with a margin of 80 rows.
TEST(RefreshEveryCommand, BoundedFramesAcrossFrontCuts) {
    // The kept sizes are 81, 82, 130 and 413, and a cut comes at twice that. The first two cut
    // twice within 300 rows and the third once, at 260; the last would need 826 rows, so that run
    // grows without a cut.
    for (std::uint64_t window : {1u, 2u, 50u, 333u}) grow_and_check({1, 3, window + 80});
}

// ---- time-frame frames: 1-minute bars folded into 5-minute bars, read as the bars arrive

constexpr std::int64_t kMinute = 60'000'000'000;
// In nanoseconds, like kMinute. It is a multiple of five minutes, so the first bar starts a
// 5-minute period.
constexpr std::int64_t kStart = 1'704'067'200'000'000'000;  // 2024-01-01 00:00 UTC

// Bars with NaN gaps in their values and, on top of that, minutes without a bar, so the 5-minute
// periods are folded from differing numbers of bars.
Frame minute_bars(std::size_t rows) {
    Frame f = bars_with_gaps(rows, 11);
    std::vector<std::int64_t> t(rows);
    std::int64_t at = kStart;
    for (std::size_t i = 0; i < rows; ++i, at += kMinute) {
        // Every seventh row skips a minute: rows 0, 1 and 2 are at minutes 0, 1 and 2, row 3 is at
        // minute 4 and row 4 at minute 5. The times still rise strictly.
        if (i % 7 == 3) at += kMinute;
        t[i] = at;
    }
    EXPECT_TRUE(f.set_index(Index::datetime(std::move(t), TzSpec::utc())).has_value());
    return f;
}

// Strips the cached columns and leaves the bars, so the reference is computed from bar data alone
// and cannot pick up a cached column by name. It relies on cache having registered each column as
// computed.
Frame data_columns(const Frame& f) {
    std::vector<std::string> names;
    for (const std::string& n : f.names())
        if (!f.is_computed(n)) names.push_back(n);
    return *f.select_columns(names);
}

// The frame starts from 450 minute bars folded in one go and then takes one minute bar at a time.
// Unlike the append tests, the last row can change after it has been read, so a refresh must not
// treat its values as final.
TEST(RefreshEveryCommand, TimeFrameFrameReadWhileBarsForm) {
    const Frame m = minute_bars(900);
    auto cum = cumulate::cumulate_frame(m.slice_rows_plain(0, 450), AggregatorMap::defaults(), TimeFrame::m5);
    ASSERT_TRUE(cum.has_value());
    Frame f = std::move(cum->frame);
    // This state belongs to the frame just moved out: it carries the fold forward, and fold_bars
    // must be given the same pair on each call.
    TfState state = std::move(cum->state);
    const auto texts = directives();
    std::vector<std::string> keys;
    // Row 449 is at minute 513, inside the period that starts at minute 510, so the columns are
    // first cached while the last 5-minute bar is still forming.
    for (std::string_view t : texts) keys.push_back(cache(f, t, true));
    fold::FoldHooks hooks;
    // Set before the first fold, so no period closes without it. Reads come only every thirteen
    // minute bars, and more than one 5-minute period can close in between.
    hooks.period_closed = frame::refresh_closed_row;
    for (std::size_t at = 450; at < m.height(); ++at) {
        ASSERT_TRUE(fold::fold_bars(state, f, m.slice_rows_plain(at, at + 1), hooks).has_value());
        // The first read is at row 455 and the last at row 897, so they fall at varying points
        // within a period rather than always at its end.
        if (at % 13 == 0) {
            ASSERT_TRUE(frame::fulfill_stale(f, std::nullopt, true).has_value());
        }
    }
    // Rows 898 and 899 arrive after the last read in the loop; without this call the last row's
    // cached values could lag behind its bar.
    ASSERT_TRUE(frame::fulfill_stale(f, std::nullopt, true).has_value());
    // The reference uses the frame's own folded bars, so both sides have equal height and nothing
    // is trimmed. This checks the cached columns against those bars, not the folding itself.
    expect_fresh(f, data_columns(f), texts, keys, "at the end");
}

}  // namespace
}  // namespace sarnel
