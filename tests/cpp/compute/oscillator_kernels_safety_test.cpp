// Inputs the callers never pass must still be safe: a column shorter than the others is never read
// past its end (the sanitizer build checks the reads), and a huge period gives no values or no
// state instead of wrapping a threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "compute/indicators/bands.h"
#include "compute/indicators/kdj.h"
#include "compute/indicators/math_ops.h"
#include "compute/indicators/momentum.h"
#include "compute/indicators/oscillators_range.h"
#include "compute/indicators/statistic.h"
#include "compute/indicators/tools.h"
#include "compute/indicators/stochastic.h"
#include "compute/indicators/transform.h"
#include "compute/indicators/trend/sar.h"
#include "compute/indicators/volume.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::all_nan;
using V = std::vector<double>;
using S = std::span<const double>;

// Runs each group of kernels four times, with the 31-row column in a different argument slot each
// time. Return values are dropped because nothing is asserted about them: the calls only have to
// finish. A lambda that leaves some of its parameters unnamed gets full columns in at least one of
// the four passes.
TEST(UnequalInputs, MultiColumnKernelsStayInsideTheShortestColumn) {
    const auto b = testing::random_bars(60, 3);
    const V vol(60, 1000.0);
    const S full = b.close;
    const S shorter = S(b.low).first(31);
    // Every multi-column kernel, with one column cut short in each slot in turn.
    const std::vector<std::pair<const char*, std::function<void(S, S, S, S)>>> calls = {
        {"aroonosc", [](S a, S c, S, S) { momentum::aroonosc(a, c, 5); }},
        {"bop", [](S a, S c, S d, S e) { momentum::bop(a, c, d, e); }},
        {"cci", [](S a, S c, S d, S) { momentum::cci(a, c, d, 5); }},
        {"imi", [](S a, S c, S, S) { momentum::imi(a, c, 5); }},
        {"mfi", [](S a, S c, S d, S e) { momentum::mfi(a, c, d, e, 5); }},
        {"willr", [](S a, S c, S d, S) { momentum::willr(a, c, d, 5); }},
        {"ultosc", [](S a, S c, S d, S) { momentum::ultosc(a, c, d, 2, 3, 7); }},
        {"obv", [](S a, S c, S, S) {
             // mom reads one column, so only the first of the four passes hands it the short
             // series.
             momentum::mom(a, 1);
             volume::obv(a, c);
             // Row 5 lies inside both lengths, so the resume form starts normally and then meets
             // the end of the shorter column.
             volume::obv_resume(a, c, 5, V{1.0, 2.0});
             // Row 40 exists in the 60-row columns but not in the 31-row one, so the peek is asked
             // for a row that one input lacks.
             volume::obv_peek(a, c, 40, V{1.0, 2.0});
         }},
        {"ad", [](S a, S c, S d, S e) {
             volume::ad(a, c, d, e);
             volume::ad_resume(a, c, d, e, 5, V{1.0});
             volume::ad_peek(a, c, d, e, 40, V{1.0});
             volume::adosc(a, c, d, e, 3, 10);
             volume::adosc_resume(a, c, d, e, 3, 10, 5, V{1.0, 1.0, 1.0});
             volume::iii(a, c, d, e);
         }},
        {"sar", [](S a, S c, S, S) {
             sar::sar(a, c, 0.02, 0.2);
             sar::sar_resume(a, c, 0.02, 0.2, 5, V{1, 0.02, 1, 1, 1, 1});
             sar::sar_peek(a, c, 40, V{1, 0.02, 1, 1, 1, 1});
             sar::sarext(a, c, sar::SarextParams{});
             sar::sarext_resume(a, c, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2, 5, V{1, 0.02, 0.02, 1, 1, 1, 1});
             sar::sarext_peek(a, c, 0, 40, V{1, 0.02, 0.02, 1, 1, 1, 1});
         }},
        {"transforms", [](S a, S c, S d, S e) {
             transform::avgprice(a, c, d, e);
             transform::medprice(a, c);
             transform::typprice(a, c, d);
             transform::wclprice(a, c, d);
         }},
        {"statistic", [](S a, S c, S, S) {
             statistic::beta(a, c, 5);
             statistic::correl(a, c, 5);
         }},
        {"stochastic", [](S a, S c, S d, S) {
             stochastic::fast_k(a, c, d, 5);
             // The period of 40 fits in 60 rows but not in 31, so here the cut column is shorter
             // than a single window.
             stochastic::fast_k(a, c, d, 40);
             stochastic::stoch_d_default(a, c, d);
             stochastic::stochf_d_default(a, c, d);
         }},
        {"kdj", [](S a, S c, S d, S) {
             kdj::kdj_j(a, c, d, 9, 3, 3, 50.0);
             kdj::kdj_resume(a, c, d, 9, 3, 3, 2, 20, V{50.0, 50.0});
             // The call above resumes at row 20, which each column has. This one resumes at 45,
             // already beyond the end of the short column.
             kdj::kdj_resume(a, c, d, 9, 3, 3, 2, 45, V{50.0, 50.0});
         }},
        {"ranges", [](S a, S c, S d, S) {
             oscillators::rsv(a, c, d, 5);
             oscillators::midprice(a, c, 5);
             oscillators::donchian_middle(a, c, 5);
             bands::accbands_upper(a, c, 5);
         }},
    };
    // A kernel added to the table is covered in all four slots without further code. It needs a
    // lambda taking four spans, with the parameters it does not use left unnamed.
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        call(shorter, full, full, vol);
        call(full, shorter, full, vol);
        call(full, full, shorter, vol);
        call(full, full, full, shorter);
    }
}

TEST(HugePeriods, GiveNoValuesAndNoStateInsteadOfWrapping) {
    const auto b = testing::random_bars(40, 5);
    const std::vector<double> vol(40, 1000.0);
    // The largest 64-bit value, 2^64 - 1: adding 1 wraps it to 0, so a threshold computed as n + 1
    // would look already reached on 40 rows.
    const std::uint64_t huge = ~0ull;
    EXPECT_TRUE(all_nan(momentum::mfi(b.high, b.low, b.close, vol, huge)));
    EXPECT_TRUE(all_nan(momentum::trix(b.close, huge)));
    // huge / 3 + 1 is the smallest period whose triple overflows: three times it is 2^64 + 2,
    // which wraps to 2. A chain of three averages that tested 3n against the row count would then
    // accept 40 rows.
    EXPECT_TRUE(all_nan(momentum::trix(b.close, huge / 3 + 1)));
    // Only the longest of the three periods is huge, so the two valid ones must not be enough to
    // produce values.
    EXPECT_TRUE(all_nan(momentum::ultosc(b.high, b.low, b.close, 1, 2, huge)));
    EXPECT_TRUE(all_nan(momentum::aroon_up(b.high, huge)));
    EXPECT_TRUE(all_nan(momentum::cci(b.high, b.low, b.close, huge)));
    EXPECT_TRUE(all_nan(statistic::beta(b.close, b.low, huge)));
    EXPECT_TRUE(all_nan(statistic::linearreg(b.close, huge)));
    // The two side counts are huge in turn. Their sum plus the pivot row itself is 2^64 + 1, which
    // wraps to a window of one row.
    EXPECT_TRUE(all_nan(oscillators::pivot(b.high, huge, 1, true)));
    EXPECT_TRUE(all_nan(oscillators::pivot(b.high, 1, huge, true)));
    EXPECT_TRUE(all_nan(oscillators::rci(b.close, huge)));
    EXPECT_TRUE(all_nan(stochastic::stochrsi_k(b.close, 14, huge)));
    // The seed and resume forms answer with an empty result, which tests as false, and not with a
    // state full of NaN. The huge value sits in the window argument, in the last argument, or in
    // both.
    EXPECT_FALSE(oscillators::stochrsi_seed(b.close, 14, huge, true, huge));
    EXPECT_FALSE(oscillators::stochrsi_seed(b.close, 14, 5, true, huge));
    EXPECT_FALSE(oscillators::stochrsi_resume(b.close, 14, huge, true, huge, 20, std::vector<double>{1, 1}));
    // A resume form is handed a state here, so the period has to be refused even though the caller
    // claims an earlier pass succeeded.
    EXPECT_FALSE(kdj::kdj_resume(b.high, b.low, b.close, huge, 3, 3, 0, 20, std::vector<double>{1}));
    EXPECT_FALSE(math_ops::maxindex_seed(b.close, huge));
    EXPECT_FALSE(math_ops::maxindex_resume(b.close, huge, 20, 0, std::vector<double>{1, 1}));
    EXPECT_TRUE(all_nan(tools::change(b.close, huge)));
    EXPECT_TRUE(all_nan(tools::hv(b.close, huge, 1440, 252)));
}

}  // namespace
}  // namespace sarnel
