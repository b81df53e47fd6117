// The window-sum lines continued one row at a time: a state seeded over the rows before any row, then
// given the rows after it one at a time or a few at a time, gives every later row the batch value bit
// for bit, and so does a peek at the next row, which leaves the state as it was; the state they leave
// is the one a seed over all the rows leaves. Windows short enough
// to be summed whole and windows of blocks, blocks cut short at the restart rows, rows numbered from
// any origin, NaNs, infinities and huge values that leave the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "compute/indicators/bands.h"
#include "compute/indicators/continued.h"
#include "compute/indicators/group_a.h"
#include "compute/indicators/math_ops.h"
#include "compute/indicators/statistic.h"
#include "compute/indicators/trend/ma.h"
#include "compute/indicators/trend/ma_oscillator.h"
#include "compute/indicators/trend/ma_type.h"
#include "compute/kernels.h"
#include "compute/running_state.h"
#include "extended_util.h"

namespace sarnel {
namespace {

using kernels::running::ContinuedRow;
using kernels::running::ContinuedRows;
using testing::bit_equal;
using testing::Inf;
using testing::NaN;
using V = std::vector<double>;
using B = const testing::Ohlcv&;
using U = std::uint64_t;
using Series = std::array<const V*, 4>;

struct Line {
    const char* name;
    std::function<V(B, U n, U origin)> batch;
    std::function<Series(B)> inputs;
    std::function<IndicatorState(U n, U next_row)> start;
    std::function<void(std::span<double>, const ContinuedRows&)> rows;
    std::function<std::optional<double>(std::span<const double>, const ContinuedRow&)> peek;
    // The rows a value reaches back over at window n: n, or a chain of windows added.
    std::function<U(U n)> reach = [](U n) { return n; };
};

Series close_only(B b) { return {&b.close, nullptr, nullptr, nullptr}; }
Series close_open(B b) { return {&b.close, &b.open, nullptr, nullptr}; }
Series close_volume(B b) { return {&b.close, &b.volume, nullptr, nullptr}; }
Series high_low(B b) { return {&b.high, &b.low, nullptr, nullptr}; }
Series high_low_close_volume(B b) { return {&b.high, &b.low, &b.close, &b.volume}; }
Series high_low_volume(B b) { return {&b.high, &b.low, &b.volume, nullptr}; }

// bbi's periods at window n: its longest n.
std::array<U, 4> bbi_periods(U n) { return {1, n / 2 + 1, 3, n}; }

// Two simple averages combined: the fast one over f(n) rows, the slow over n, again over a(n) (0: no).
struct Pair {
    U fast, slow, again;
};
Pair pair_of(U n, int kind) {
    if (kind == 0) return {n / 2 + 1, n, 0};  // apo, ppo
    if (kind == 1) return {1, n, 0};          // bias
    return {n, n / 3 + 1, 2 * n};             // dma.ama (the fast window the longer, its average longer still)
}
V pair_batch(B b, U n, U o, int kind, bool percent) {
    const Pair p = pair_of(n, kind);
    V line = exec::ma_oscillator(b.close, p.fast, p.slow, 0, percent, 0, o).take_values();
    if (p.again == 0) return line;
    return kernels::rolling_mean(line, p.again, o);
}

template <std::size_t M, std::size_t K>
IndicatorState one_pass(U n, U next_row) {
    return kernels::running::continued_state(static_cast<std::size_t>(n), M, K, next_row);
}

using kernels::BandValue;
using statistic::LineValue;

const Line kLines[] = {
    {"var", [](B b, U n, U o) { return statistic::var(b.close, n, o); }, close_only, one_pass<1, 2>,
     [](auto s, const auto& r) { statistic::var_continue(s, r, false, 1.0); },
     [](auto s, const auto& x) { return statistic::var_peek(s, x, false, 1.0); }},
    {"stddev", [](B b, U n, U o) { return statistic::stddev(b.close, n, 1.5, o); }, close_only, one_pass<1, 2>,
     [](auto s, const auto& r) { statistic::var_continue(s, r, true, 1.5); },
     [](auto s, const auto& x) { return statistic::var_peek(s, x, true, 1.5); }},
    {"mean", [](B b, U n, U o) { return kernels::rolling_mean(b.close, n, o); }, close_only, one_pass<1, 1>,
     [](auto s, const auto& r) { kernels::rolling_mean_continue(s, r); },
     [](auto s, const auto& x) { return kernels::rolling_mean_peek(s, x); }},
    {"boll.upper", [](B b, U n, U o) { return bands::boll_upper(b.close, n, 2.0, o); }, close_only, one_pass<1, 2>,
     [](auto s, const auto& r) { kernels::band_continue(s, r, BandValue::upper, 2.0); },
     [](auto s, const auto& x) { return kernels::band_peek(s, x, BandValue::upper, 2.0); }},
    {"boll.lower", [](B b, U n, U o) { return bands::boll_lower(b.close, n, 0.5, o); }, close_only, one_pass<1, 2>,
     [](auto s, const auto& r) { kernels::band_continue(s, r, BandValue::lower, 0.5); },
     [](auto s, const auto& x) { return kernels::band_peek(s, x, BandValue::lower, 0.5); }},
    {"bbw",
     [](B b, U n, U o) {
         if (auto w = kernels::rolling_width_contiguous(b.close, n, o)) return std::move(*w);
         return V(b.close.size(), NaN);
     },
     close_only, one_pass<1, 2>, [](auto s, const auto& r) { kernels::band_continue(s, r, BandValue::width, 2.0); },
     [](auto s, const auto& x) { return kernels::band_peek(s, x, BandValue::width, 2.0); }},
    {"linearreg", [](B b, U n, U o) { return statistic::linearreg(b.close, n, o); }, close_only, one_pass<1, 2>,
     [](auto s, const auto& r) { statistic::line_continue(s, r, LineValue::linearreg); },
     [](auto s, const auto& x) { return statistic::line_peek(s, x, LineValue::linearreg); }},
    {"linearreg_slope", [](B b, U n, U o) { return statistic::linearreg_slope(b.close, n, o); }, close_only,
     one_pass<1, 2>, [](auto s, const auto& r) { statistic::line_continue(s, r, LineValue::slope); },
     [](auto s, const auto& x) { return statistic::line_peek(s, x, LineValue::slope); }},
    {"linearreg_intercept", [](B b, U n, U o) { return statistic::linearreg_intercept(b.close, n, o); }, close_only,
     one_pass<1, 2>, [](auto s, const auto& r) { statistic::line_continue(s, r, LineValue::intercept); },
     [](auto s, const auto& x) { return statistic::line_peek(s, x, LineValue::intercept); }},
    {"linearreg_angle", [](B b, U n, U o) { return statistic::linearreg_angle(b.close, n, o); }, close_only,
     one_pass<1, 2>, [](auto s, const auto& r) { statistic::line_continue(s, r, LineValue::angle); },
     [](auto s, const auto& x) { return statistic::line_peek(s, x, LineValue::angle); }},
    {"tsf", [](B b, U n, U o) { return statistic::tsf(b.close, n, o); }, close_only, one_pass<1, 2>,
     [](auto s, const auto& r) { statistic::line_continue(s, r, LineValue::tsf); },
     [](auto s, const auto& x) { return statistic::line_peek(s, x, LineValue::tsf); }},
    {"correl", [](B b, U n, U o) { return statistic::correl(b.close, b.open, n, o); }, close_open, one_pass<2, 5>,
     [](auto s, const auto& r) { statistic::correl_continue(s, r); },
     [](auto s, const auto& x) { return statistic::correl_peek(s, x); }},
    {"beta", [](B b, U n, U o) { return statistic::beta(b.close, b.open, n, o); }, close_open, statistic::beta_state,
     [](auto s, const auto& r) { statistic::beta_continue(s, r); },
     [](auto s, const auto& x) { return statistic::beta_peek(s, x); }},
    {"sum", [](B b, U n, U o) { return math_ops::sum(b.close, n, o); }, close_only, one_pass<1, 1>,
     [](auto s, const auto& r) { math_ops::sum_continue(s, r); },
     [](auto s, const auto& x) { return math_ops::sum_peek(s, x); }},
    {"vwma", [](B b, U n, U o) { return ma::vwma(b.close, b.volume, n, o); }, close_volume, one_pass<2, 2>,
     [](auto s, const auto& r) { ma::vwma_continue(s, r); }, [](auto s, const auto& x) { return ma::vwma_peek(s, x); }},
    {"bbi",
     [](B b, U n, U o) {
         const auto p = bbi_periods(n);
         return ma::bbi(b.close, p[0], p[1], p[2], p[3], o);
     },
     close_only, [](U n, U next) { return ma::bbi_state(bbi_periods(n), next); },
     [](auto s, const auto& r) { ma::bbi_continue(s, r); }, [](auto s, const auto& x) { return ma::bbi_peek(s, x); }},
    {"accbands.upper", [](B b, U n, U o) { return bands::accbands_upper(b.high, b.low, n, o); }, high_low,
     one_pass<1, 1>, [](auto s, const auto& r) { bands::accbands_continue(s, r, bands::Side::Upper); },
     [](auto s, const auto& x) { return bands::accbands_peek(s, x, bands::Side::Upper); }},
    {"accbands.lower", [](B b, U n, U o) { return bands::accbands_lower(b.high, b.low, n, o); }, high_low,
     one_pass<1, 1>, [](auto s, const auto& r) { bands::accbands_continue(s, r, bands::Side::Lower); },
     [](auto s, const auto& x) { return bands::accbands_peek(s, x, bands::Side::Lower); }},
    {"cmf", [](B b, U n, U o) { return group_a::cmf(b.high, b.low, b.close, b.volume, n, o); }, high_low_close_volume,
     one_pass<2, 2>, [](auto s, const auto& r) { group_a::cmf_continue(s, r); },
     [](auto s, const auto& x) { return group_a::cmf_peek(s, x); }},
    {"emv", [](B b, U n, U o) { return group_a::emv(b.high, b.low, b.volume, n, o); }, high_low_volume,
     group_a::emv_state, [](auto s, const auto& r) { group_a::emv_continue(s, r); },
     [](auto s, const auto& x) { return group_a::emv_peek(s, x); }},
    {"psy", [](B b, U n, U o) { return group_a::psy(b.close, n, o); }, close_only, group_a::psy_state,
     [](auto s, const auto& r) { group_a::psy_continue(s, r); },
     [](auto s, const auto& x) { return group_a::psy_peek(s, x); }},
    {"apo", [](B b, U n, U o) { return pair_batch(b, n, o, 0, false); }, close_only,
     [](U n, U next) { return exec::mean_pair_state(n / 2 + 1, n, 0, next); },
     [](auto s, const auto& r) { exec::mean_pair_continue(s, r, false); },
     [](auto s, const auto& x) { return exec::mean_pair_peek(s, x, false); }},
    {"ppo", [](B b, U n, U o) { return pair_batch(b, n, o, 0, true); }, close_only,
     [](U n, U next) { return exec::mean_pair_state(n / 2 + 1, n, 0, next); },
     [](auto s, const auto& r) { exec::mean_pair_continue(s, r, true); },
     [](auto s, const auto& x) { return exec::mean_pair_peek(s, x, true); }},
    {"bias", [](B b, U n, U o) { return pair_batch(b, n, o, 1, true); }, close_only,
     [](U n, U next) { return exec::mean_pair_state(1, n, 0, next); },
     [](auto s, const auto& r) { exec::mean_pair_continue(s, r, true); },
     [](auto s, const auto& x) { return exec::mean_pair_peek(s, x, true); }},
    {"dma.ama", [](B b, U n, U o) { return pair_batch(b, n, o, 2, false); }, close_only,
     [](U n, U next) {
         const Pair p = pair_of(n, 2);
         return exec::mean_pair_state(p.fast, p.slow, p.again, next);
     },
     [](auto s, const auto& r) { exec::mean_pair_continue(s, r, false); },
     [](auto s, const auto& x) { return exec::mean_pair_peek(s, x, false); },
     [](U n) { return 3 * n; }},
    {"macdext.histogram",
     [](B b, U n, U o) {
         return exec::macdext_first(b.close, {n / 2 + 1, 0}, {n, 0}, exec::MaStage{n + 3, 0}, 2, 0, o).take_values();
     },
     close_only, [](U n, U next) { return exec::mean_pair_state(n / 2 + 1, n, n + 3, next); },
     [](auto s, const auto& r) { exec::mean_pair_continue(s, r, false, true); },
     [](auto s, const auto& x) { return exec::mean_pair_peek(s, x, false, true); }, [](U n) { return 2 * n + 3; }},
    // kst's windows are fixed: n only numbers its test cases.
    {"kst", [](B b, U, U o) { return group_a::kst(b.close, o); }, close_only,
     [](U, U next) { return group_a::kst_state(next); }, [](auto s, const auto& r) { group_a::kst_continue(s, r); },
     [](auto s, const auto& x) { return group_a::kst_peek(s, x); }, [](U) { return U{45}; }},
    {"dpo", [](B b, U n, U o) { return group_a::dpo(b.close, n, o); }, close_only, group_a::dpo_state,
     [](auto s, const auto& r) { group_a::dpo_continue(s, r); },
     [](auto s, const auto& x) { return group_a::dpo_peek(s, x); }},
};

// Bars with NaNs, infinities and huge closes strewn over them; or prices near 1e9 that move by 0.01.
testing::Ohlcv bars(std::size_t len, int kind) {
    auto b = testing::random_ohlcv(len, 11);
    if (kind == 1) {
        for (std::size_t i = 17; i < len; i += 41) b.close[i] = NaN;
        for (std::size_t i = 29; i < len; i += 67) b.open[i] = Inf;
        for (std::size_t i = 53; i < len; i += 97) b.close[i] = -Inf;
        for (std::size_t i = 71; i < len; i += 89) b.close[i] = 1e300;
        for (std::size_t i = 83; i < len; i += 101) b.open[i] = -3e305;
    } else if (kind == 2) {
        for (V* col : {&b.open, &b.close})
            for (double& v : *col) v = 1e9 + std::round(v * 100.0) * 1e-4;
    }
    return b;
}

// The state after the rows before `k`, seeded as a refresh seeds it: over its last rows only.
IndicatorState seeded(const Line& line, B b, U n, U origin, std::size_t k) {
    const std::size_t from = k - std::min<std::size_t>(k, 2 * line.reach(n) + 4);
    IndicatorState s = line.start(n, origin + from);
    const Series in = line.inputs(b);
    ContinuedRows rows;
    for (std::size_t m = 0; m < 4 && in[m]; ++m) rows.in[m] = std::span<const double>(*in[m]).subspan(from, k - from);
    rows.count = k - from;
    line.rows(s, rows);
    return s;
}

// Rows k .. len - 1 given `chunk` at a time after a seed over the rows before k, each peeked first:
// the batch's values `whole` of those rows.
void check_line(const Line& line, B b, const V& whole, U n, U origin, std::size_t k, std::size_t chunk,
                const std::string& what) {
    const std::size_t len = b.size();
    IndicatorState s = seeded(line, b, n, origin, k);
    const Series in = line.inputs(b);
    V got(len - k);
    for (std::size_t r = k; r < len; r += chunk) {
        const std::size_t e = std::min(len, r + chunk);
        ContinuedRow x{};
        for (std::size_t m = 0; m < 4 && in[m]; ++m) x[m] = (*in[m])[r];
        const bool copy = (r - k) % 97 == 0;
        const IndicatorState before = copy ? s : IndicatorState{};
        const auto peeked = line.peek(s, x);
        const double p = peeked ? *peeked : NaN;
        if (!testing::same_bits(p, whole[r])) {
            ADD_FAILURE() << what << ": peek at row " << r << " " << p << " != " << whole[r];
            return;
        }
        if (copy) EXPECT_TRUE(bit_equal(s, before)) << what << ": peek at row " << r << " changed the state";
        ContinuedRows rows;
        for (std::size_t m = 0; m < 4 && in[m]; ++m) rows.in[m] = std::span<const double>(*in[m]).subspan(r, e - r);
        rows.count = e - r;
        rows.out = got.data() + (r - k);
        line.rows(s, rows);
    }
    EXPECT_TRUE(bit_equal(got, testing::tail(whole, k))) << what;
    // The state the rows leave is the one a seed over them all leaves: made of the rows it depends on.
    EXPECT_TRUE(bit_equal(s, seeded(line, b, n, origin, len))) << what << ": state";
}

class ContinuedLines : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ContinuedLines, RowsAfterASeedEqualTheBatch) {
    const Line& line = kLines[GetParam()];
    const std::size_t len = 500;
    const std::array<testing::Ohlcv, 3> kinds{bars(len, 0), bars(len, 1), bars(len, 2)};
    for (U n : {1u, 2u, 8u, 9u, 20u, 64u, 65u}) {
        const U p = std::bit_ceil(n);
        for (U origin : {0u, 3u, 1029u}) {
            for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
                const V whole = line.batch(kinds[kind], n, origin);
                // Splits on either side of the first window, at a block's first row on a restart row
                // (numbered from the origin) and a block later, and before the last row; the rows after
                // given one at a time and seven at a time by turns.
                const std::size_t splits[] = {0, n, 2 * p - origin % p, 3 * p + n - origin % p, len - 1};
                for (std::size_t i = 0; i < std::size(splits); ++i) {
                    const std::string what = std::string(line.name) + " n=" + std::to_string(n) + " origin=" +
                                             std::to_string(origin) + " kind=" + std::to_string(kind) +
                                             " k=" + std::to_string(splits[i]);
                    check_line(line, kinds[kind], whole, n, origin, splits[i], i % 2 == 0 ? 1 : 7, what);
                }
            }
        }
    }
}

// Long windows: blocks of 2,000 rows cut short at every restart row (a period of 2,048).
TEST_P(ContinuedLines, LongWindowsEqualTheBatch) {
    const Line& line = kLines[GetParam()];
    const auto b = bars(4600, 1);
    for (U origin : {0u, 2047u}) {
        const V whole = line.batch(b, 2000, origin);
        const std::size_t k = 2 * 2048 - origin % 2048;
        check_line(line, b, whole, 2000, origin, k, 1,
                   std::string(line.name) + " n=2000 origin=" + std::to_string(origin) + " k=" + std::to_string(k));
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ContinuedLines, ::testing::Range(std::size_t{0}, std::size(kLines)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = kLines[info.param].name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// A state checks its own layout: a line's window, series and sums, and every count in its range.
TEST(ContinuedStates, CheckTheirLayout) {
    namespace r = kernels::running;
    auto s = r::continued_state(20, 1, 2, 5);
    EXPECT_TRUE(r::continued_fits(s, 20, 1, 2));
    EXPECT_FALSE(r::continued_fits(s, 21, 1, 2));
    EXPECT_FALSE(r::continued_fits(s, 20, 1, 1));
    EXPECT_FALSE(r::continued_fits(std::span<const double>(s).first(s.size() - 1), 20, 1, 2));
    for (std::size_t field : {r::continued::kPhase, r::continued::kHeld, r::continued::kNext}) {
        for (double bad : {-1.0, 0.5, 1e30, NaN, 32.0}) {
            auto t = s;
            t[field] = bad;
            EXPECT_FALSE(r::continued_fits(t, 20, 1, 2)) << field << " " << bad;
        }
    }
    EXPECT_FALSE(statistic::beta_fits(s, 20));
    EXPECT_TRUE(statistic::beta_fits(statistic::beta_state(20, 0), 20));
    EXPECT_FALSE(r::continued_passes(s, 0, {{20, 1, 2}, {20, 1, 2}}));
    EXPECT_TRUE(r::continued_rows_missing(r::continued_state(1, 1, 1, 0)));
    EXPECT_FALSE(r::continued_rows_missing(s));
}

}  // namespace
}  // namespace sarnel
