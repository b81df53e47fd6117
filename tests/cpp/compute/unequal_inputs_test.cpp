// Callers pass columns of one frame, so the inputs of a call have one length; a kernel handed a
// shorter column must still never read past its end (the sanitizer build checks the reads).
#include <gtest/gtest.h>

#include <functional>

#include "compute/indicators/bands.h"
#include "compute/indicators/kdj.h"
#include "compute/indicators/momentum.h"
#include "compute/indicators/oscillators_range.h"
#include "compute/indicators/statistic.h"
#include "compute/indicators/stochastic.h"
#include "compute/indicators/transform.h"
#include "compute/indicators/trend/sar.h"
#include "compute/indicators/volume.h"
#include "series_util.h"

namespace sarnel {
namespace {

using V = std::vector<double>;
using S = std::span<const double>;

// Runs each table entry four times, with the 31-row column in a different one of the four slots
// each time and 60-row columns in the rest. The returned values are dropped and nothing is
// asserted, so the test can fail only through a crash, an escaping exception or a sanitizer
// report. Each entry wraps its kernels in one four-column signature and ignores the slots they do
// not take, which lets a single loop drive them all.
TEST(UnequalInputs, MultiColumnKernelsStayInsideTheShortestColumn) {
    const auto b = testing::random_bars(60, 3);
    const V vol(60, 1000.0);
    // Close fills the full price slots, so the columns do not form real bars; that does no harm
    // while no output is compared.
    const S full = b.close;
    // A view into b.low, so b must outlive the calls. 31 rows hold every window of 10 or less used
    // below, yet end before rows 40 and 45.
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
             momentum::mom(a, 1);
             volume::obv(a, c);
             // The state is written by hand, not taken from a seed. Keep its width when editing: a
             // call turned down for its state would test no read.
             volume::obv_resume(a, c, 5, V{1.0, 2.0});
             // Row 40 exists in the 60-row column but lies past the end of the 31-row one.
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
             // A window of 40 fits the full columns but is longer than the short one.
             stochastic::fast_k(a, c, d, 40);
             stochastic::stoch_d_default(a, c, d);
             stochastic::stochf_d_default(a, c, d);
         }},
        {"kdj", [](S a, S c, S d, S) {
             kdj::kdj_j(a, c, d, 9, 3, 3, 50.0);
             kdj::kdj_resume(a, c, d, 9, 3, 3, 2, 20, V{50.0, 50.0});
             // 45 falls past the short column's end, where the 20 above is still inside it.
             kdj::kdj_resume(a, c, d, 9, 3, 3, 2, 45, V{50.0, 50.0});
         }},
        {"ranges", [](S a, S c, S d, S) {
             oscillators::rsv(a, c, d, 5);
             oscillators::midprice(a, c, 5);
             oscillators::donchian_middle(a, c, 5);
             bands::accbands_upper(a, c, 5);
         }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        call(shorter, full, full, vol);
        call(full, shorter, full, vol);
        call(full, full, shorter, vol);
        // Changes the input only for entries that use their fourth parameter, such as mfi and ad;
        // the others repeat a call with full columns.
        call(full, full, full, shorter);
    }
}

}  // namespace
}  // namespace sarnel
