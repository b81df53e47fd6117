// Momentum and range indicators of group A: true strength index, mass index, know sure thing,
// psychological line, detrended price oscillator, choppiness index and Connors RSI.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <type_traits>

#include "compute/indicators/checked.h"
#include "compute/indicators/continued.h"
#include "compute/indicators/group_a.h"
#include "compute/indicators/group_b.h"
#include "compute/indicators/oscillators.h"
#include "compute/indicators/oscillators_range.h"
#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/ma.h"
#include "compute/indicators/trend/volatility.h"
#include "compute/divisor.h"
#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/recurrence.h"
#include "compute/restart.h"
#include "compute/running_state.h"
#include "compute/running_sums.h"
#include "compute/segments.h"
#include "core/column/elementwise.h"
#include "core/util/cpu.h"

namespace sarnel::group_a {

namespace {

using group_util::pad;
using group_util::scaled;
using Span = std::span<const double>;

bool resumable(std::size_t start, std::size_t rows) { return start > 0 && start <= rows; }
bool peekable(std::size_t i, std::size_t rows) { return i > 0 && i < rows; }

// ---- true strength index ----

std::vector<double> momentum_of(Span close) {
    std::vector<double> m = nan_vector(close.size());
    for (std::size_t i = 1; i < close.size(); ++i) m[i] = close[i] - close[i - 1];
    return m;
}

// The four cascaded averages after one more close; the value of that row.
struct TsiStep {
    double e1, e2, a1, a2, last;
    double alpha_long, alpha_short;

    double push(double close) noexcept {
        const double m = close - last;
        e1 = kernels::ema_step(e1, m, alpha_long);
        e2 = kernels::ema_step(e2, e1, alpha_short);
        a1 = kernels::ema_step(a1, std::abs(m), alpha_long);
        a2 = kernels::ema_step(a2, a1, alpha_short);
        last = close;
        return (e2 * 100.0) / a2;
    }
};

TsiStep tsi_from(Span state, std::uint64_t long_n, std::uint64_t short_n) {
    return {state[0], state[1], state[2], state[3], state[4], kernels::ema_alpha(long_n),
            kernels::ema_alpha(short_n)};
}

// ---- mass index ----

inline constexpr std::uint64_t kMassEma = 9;

// Row by row, four rows to a vector: each lane the operation of one row.
SARNEL_LANES_LOOP std::vector<double> difference_rows(const double* a, const double* b, std::size_t rows) {
    return kernels::row_wise(rows, rows, [](auto x, auto y) { return x - y; }, a, b);
}
// b[i] = a[i] / b[i] for i < rows.
SARNEL_LANES_LOOP void divide_into(const double* a, double* b, std::size_t rows) {
    std::size_t i = 0;
    for (; i + 4 <= rows; i += 4) simd::store4(b + i, simd::load4(a + i) / simd::load4(b + i));
    for (; i < rows; ++i) b[i] = a[i] / b[i];
}
// a[i] = a[i] * k for i < rows.
SARNEL_LANES_LOOP void scale_in_place(double* a, std::size_t rows, double k) {
    const simd::F64x4 k4{k, k, k, k};
    std::size_t i = 0;
    for (; i + 4 <= rows; i += 4) simd::store4(a + i, simd::load4(a + i) * k4);
    for (; i < rows; ++i) a[i] = a[i] * k;
}

struct MassAverages {
    std::vector<double> range, e1, ratio;
    double last_e2 = kNaN;  // the second average's last row, whose vector takes the ratios
};

MassAverages mass_averages(Span high, Span low, std::size_t rows) {
    const double alpha = kernels::ema_alpha(kMassEma);
    MassAverages m;
    m.range = difference_rows(high.data(), low.data(), rows);
    m.e1 = kernels::ema(m.range, kMassEma, alpha);
    m.ratio = kernels::ema(m.e1, kMassEma, alpha);
    if (rows > 0) m.last_e2 = m.ratio[rows - 1];
    divide_into(m.e1.data(), m.ratio.data(), rows);
    return m;
}

// The two averages after one more bar.
struct MassStep {
    double e1, e2;
    double ratio(double high, double low) noexcept {
        const double alpha = kernels::ema_alpha(kMassEma);
        e1 = kernels::ema_step(e1, high - low, alpha);
        e2 = kernels::ema_step(e2, e1, alpha);
        return e1 / e2;
    }
};

// ---- Connors RSI ----

// The streak after `prev` when the close moves from a to b: rising or falling rows in a row, 0 on
// no change (or a NaN close).
inline double next_streak(double prev, double a, double b) {
    // Every candidate formed and one chosen, without a branch on the data.
    const double up = prev > 0.0 ? prev + 1.0 : 1.0, down = prev < 0.0 ? prev - 1.0 : -1.0;
    return a < b ? up : a > b ? down : 0.0;
}

// next_streak over every row from 0 at row 0. The streak is kept as its move (-1, 0, 1) and its
// length, whole numbers whose products are the same doubles, and the length's step is formed with
// masks: a close goes up or down at random, and a branch on it would mispredict every other row.
std::vector<double> streak_of(Span close) {
    std::vector<double> s(close.size(), 0.0);
    std::int64_t length = 0, move = 0;
    for (std::size_t i = 1; i < close.size(); ++i) {
        const double a = close[i - 1], b = close[i];
        const std::int64_t m = static_cast<std::int64_t>(a < b) - static_cast<std::int64_t>(a > b);
        const std::int64_t goes_on = -static_cast<std::int64_t>((m == move) & (m != 0));
        length = ((length + 1) & goes_on) | (static_cast<std::int64_t>(m != 0) & ~goes_on);
        move = m;
        s[i] = static_cast<double>(m * length);
    }
    return s;
}

}  // namespace

namespace detail {

SARNEL_LANES_LOOP std::vector<double> percent_rank_direct(Span pct, std::uint64_t k) {
    namespace lanes = kernels::lanes;
    std::vector<double> out = nan_vector(pct.size());
    const std::size_t first = static_cast<std::size_t>(sat_add(k, 1));
    if (k == 0 || first >= pct.size()) return out;
    const std::size_t w = static_cast<std::size_t>(k);
    const double dk = static_cast<double>(k);
    for (std::size_t i = first; i < pct.size(); ++i) {
        const double v = pct[i];
        if (std::isnan(v)) {
            out[i] = 0.0;
            continue;
        }
        // Four compares per instruction, each true lane (all bits set, -1) taken off one of four
        // counters, so that no count waits on the one before (whole counts: any order gives the same
        // total); no branch per value.
        const double* p = pct.data() + (i - w);
        const lanes::F64x4 vv = lanes::splat(v);
        lanes::Mask4 b0{}, b1{}, b2{}, b3{};
        std::size_t j = 0;
        for (; j + 16 <= w; j += 16) {
            b0 -= lanes::load(p + j) < vv;
            b1 -= lanes::load(p + j + 4) < vv;
            b2 -= lanes::load(p + j + 8) < vv;
            b3 -= lanes::load(p + j + 12) < vv;
        }
        for (; j + 4 <= w; j += 4) b0 -= lanes::load(p + j) < vv;
        const lanes::Mask4 all = (b0 + b1) + (b2 + b3);
        std::int64_t count = (all[0] + all[1]) + (all[2] + all[3]);
        for (; j < w; ++j) count += p[j] < v;
        out[i] = static_cast<double>(count) / dk * 100.0;
    }
    return out;
}

std::vector<double> percent_rank_sorted(Span pct, std::uint64_t k) {
    std::vector<double> out = nan_vector(pct.size());
    const std::size_t first = static_cast<std::size_t>(sat_add(k, 1));
    if (k == 0 || first >= pct.size()) return out;
    const double dk = static_cast<double>(k);
    // The valid values of the k rows before the current one, kept sorted: the count strictly below
    // is one binary search, whatever k. NaN never counts as below, so it never enters.
    std::vector<double> window;
    window.reserve(static_cast<std::size_t>(k));
    for (std::size_t j = first - static_cast<std::size_t>(k); j < first; ++j)
        if (!std::isnan(pct[j])) window.push_back(pct[j]);
    std::sort(window.begin(), window.end());
    for (std::size_t i = first; i < pct.size(); ++i) {
        const double v = pct[i];
        if (std::isnan(v)) {
            out[i] = 0.0;
        } else {
            const auto below = std::lower_bound(window.begin(), window.end(), v) - window.begin();
            out[i] = static_cast<double>(below) / dk * 100.0;
        }
        // Slide: the row k back leaves, the current row enters.
        const double gone = pct[i - static_cast<std::size_t>(k)];
        if (!std::isnan(gone)) window.erase(std::lower_bound(window.begin(), window.end(), gone));
        if (!std::isnan(v)) window.insert(std::lower_bound(window.begin(), window.end(), v), v);
    }
    return out;
}

// Counting directly costs k compares per row, the sorted window a few binary searches and two moves
// of up to k values; the direct count is faster for the usual short windows.
inline constexpr std::uint64_t kDirectRankMax = 256;

std::vector<double> percent_rank(Span pct, std::uint64_t k) {
    return k <= kDirectRankMax ? percent_rank_direct(pct, k) : percent_rank_sorted(pct, k);
}

}  // namespace detail

std::vector<double> tsi(Span close, std::uint64_t long_n, std::uint64_t short_n) {
    const auto m = momentum_of(close);
    std::vector<double> a(m.size());
    for (std::size_t i = 0; i < m.size(); ++i) a[i] = std::abs(m[i]);
    const double al = kernels::ema_alpha(long_n), as = kernels::ema_alpha(short_n);
    const auto num = kernels::ema(kernels::ema(m, long_n, al), short_n, as);
    const auto den = kernels::ema(kernels::ema(a, long_n, al), short_n, as);
    std::vector<double> out(close.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (100.0 * num[i]) / den[i];
    return out;
}

// The four averages as one recursion: each pair seeds by the seed rule on its input (the momentum, then
// the first average's values) while the second of a pair is unseeded; from the row both second
// averages are seeded on, all four step on every row, long inputs in segments side by side in the
// lanes of vectors. Every value is the batch form's. The rows go into memory nothing filled first,
// those before the first value set to NaN.
SARNEL_LANES_LOOP FirstPass tsi_first(Span close, std::uint64_t long_n, std::uint64_t short_n, std::size_t settled) {
    namespace lanes = kernels::lanes;
    const std::size_t len = close.size();
    settled = std::min(settled, len);
    FirstPass res;
    double* o = nullptr;
    res.fresh = ops::fresh_values<double>(len, o);
    const double al = kernels::ema_alpha(long_n), as = kernels::ema_alpha(short_n);
    kernels::EmaStage e1, e2, a1, a2;
    // The state the seed form gives over the settled rows when the second averages are not seeded by
    // then: NaN for good once a NaN reached the seeded first average, else none.
    const auto unseeded = [&] {
        if (settled > 0 && e1.seeded && std::isnan(e1.value)) res.state = missing_for_good_state(kTsiStateLen);
    };
    const double* p = close.data();
    std::size_t r = 1;
    for (; r < len; ++r) {
        const double m = p[r] - p[r - 1];
        const double v1 = e1.push(m, long_n, al), w1 = a1.push(std::abs(m), long_n, al);
        e2.push(v1, short_n, as);
        a2.push(w1, short_n, as);
        if (e2.seeded && a2.seeded) break;
        if (r + 1 == settled) unseeded();
    }
    kernels::nan_head_tail(o, std::min(r, len), len, len);
    if (r >= len) {
        if (settled == len) unseeded();
        return res;
    }
    o[r] = (100.0 * e2.value) / a2.value;
    using State = std::array<double, 4>;  // e1, e2, a1, a2
    // One group of four segments: a row's division takes as long as its chain of steps, so a second
    // group would only add warm-up rows.
    const auto ends = lanes::run_split<4, 1>(
        r + 1, settled, len, State{e1.value, e2.value, a1.value, a2.value},
        kernels::recurrence::warmup_rows(1.0 - std::min(al, as)),
        [p, al, as](lanes::LaneState<4>& s, const lanes::Rows& i) {
            const lanes::F64x4 m = lanes::gather(p, i) - lanes::gather_prev(p, i);
            s[0] = lanes::fma(lanes::splat(al), m - s[0], s[0]);
            s[1] = lanes::fma(lanes::splat(as), s[0] - s[1], s[1]);
            s[2] = lanes::fma(lanes::splat(al), lanes::abs(m) - s[2], s[2]);
            s[3] = lanes::fma(lanes::splat(as), s[2] - s[3], s[3]);
        },
        [o](const lanes::LaneState<4>& s, const lanes::Rows& i) { lanes::scatter(o, i, (100.0 * s[1]) / s[3]); },
        [p, al, as](State& s, std::size_t i) {
            const double m = p[i] - p[i - 1];
            s[0] = kernels::ema_step(s[0], m, al);
            s[1] = kernels::ema_step(s[1], s[0], as);
            s[2] = kernels::ema_step(s[2], std::abs(m), al);
            s[3] = kernels::ema_step(s[3], s[2], as);
        },
        [o](const State& s, std::size_t i) { o[i] = (100.0 * s[1]) / s[3]; },
        [p](std::size_t i) {
            const double m = kernels::recurrence::guess_from(p[i] - p[i - 1]);
            return State{m, m, std::abs(m), std::abs(m)};
        });
    if (r < settled) res.state = IndicatorState{ends[0][0], ends[0][1], ends[0][2], ends[0][3], p[settled - 1]};
    return res;
}

std::optional<IndicatorState> tsi_seed(Span close, std::uint64_t long_n, std::uint64_t short_n) {
    if (close.empty()) return std::nullopt;
    const auto m = momentum_of(close);
    std::vector<double> a(m.size());
    for (std::size_t i = 0; i < m.size(); ++i) a[i] = std::abs(m[i]);
    const double al = kernels::ema_alpha(long_n);
    const auto e1 = kernels::ema(m, long_n, al);
    const auto a1 = kernels::ema(a, long_n, al);
    const auto e2 = ma::ema_seed(e1, short_n);
    const auto a2 = ma::ema_seed(a1, short_n);
    // A first average that took a NaN keeps it, and the second never seeds: NaN for good.
    if ((!e2 || !a2) && group_util::missing_for_good(m, long_n, e1)) return missing_for_good_state(kTsiStateLen);
    if (!e2 || !a2) return std::nullopt;
    return IndicatorState{e1.back(), (*e2)[0], a1.back(), (*a2)[0], close.back()};
}

SARNEL_HOT_LOOP std::optional<Resumed> tsi_resume(Span close, std::uint64_t long_n, std::uint64_t short_n,
                                                  std::size_t start, Span state) {
    if (!resumable(start, close.size())) return std::nullopt;
    if (is_missing_for_good(state, kTsiStateLen))
        return Resumed{nan_vector(close.size() - start), IndicatorState(state.begin(), state.end())};
    if (state.size() != kTsiStateLen) return std::nullopt;
    TsiStep s = tsi_from(state, long_n, short_n);
    Resumed out{std::vector<double>(close.size() - start), {}};
    for (std::size_t r = start; r < close.size(); ++r) out.values[r - start] = s.push(close[r]);
    out.state = {s.e1, s.e2, s.a1, s.a2, s.last};
    return out;
}

std::optional<double> tsi_peek(Span close, std::uint64_t long_n, std::uint64_t short_n, std::size_t i,
                               Span state) {
    if (!peekable(i, close.size())) return std::nullopt;
    if (is_missing_for_good(state, kTsiStateLen)) return kNaN;
    if (state.size() != kTsiStateLen) return std::nullopt;
    TsiStep s = tsi_from(state, long_n, short_n);
    return s.push(close[i]);
}

// A window's ratios summed afresh, from 0.0 in row order, as the batch window sum restarts.
double mass_window_sum(std::span<const double> ratios) {
    double t = 0.0;
    for (double q : ratios) t += q;
    return t;
}

namespace {

// The window sums of the ratios (their mean times n), as long as the input columns.
std::vector<double> mass_index_values(std::span<const double> ratio, std::uint64_t n, std::size_t len) {
    std::vector<double> sums = kernels::rolling_mean_carried(ratio, n);
    scale_in_place(sums.data(), sums.size(), static_cast<double>(n));
    return pad(std::move(sums), len);
}

}  // namespace

std::vector<double> mass_index(Span high, Span low, std::uint64_t n) {
    return mass_index_values(mass_averages(high, low, checked::common_len({high, low})).ratio, n, high.size());
}

namespace {

// The seed's state from the ratios of the rows it describes and the averages of its last row;
// `lost` tells whether a NaN reached the first average for good (asked only when too few ratios
// make a window).
template <class Lost>
std::optional<IndicatorState> mass_index_state(std::span<const double> ratio, double e1, double e2,
                                               std::uint64_t n, const Lost& lost) {
    const std::size_t rows = ratio.size();
    if (n == 0 || rows == 0) return std::nullopt;
    const std::size_t d = group_util::first_valid(ratio);
    if (sat_add(d, n) > rows) {
        // Too few ratios for a window: still warming up, or NaN for good after a NaN reached the first
        // average, whose windows then all hold a NaN.
        if (n > rows || !lost()) return std::nullopt;
        return missing_for_good_state(mass_index_state_len(n));
    }
    // The same running total as the batch window sum: add the entering ratio, then, once n are in,
    // subtract the leaving one; restarted on the same rows. A restart forms the total afresh from its
    // window, so the rows before the last one that falls on a full window leave nothing in it: the
    // pass begins there.
    const kernels::Restarts restarts(n);
    double total = 0.0;
    std::size_t from = d;
    if (const std::size_t last = rows - 1; last >= d + n) {
        std::size_t r = last;  // the last restart row at or before the last row
        if (!restarts.at(r)) {
            const std::size_t next = restarts.next(r);
            r = next > restarts.mask ? next - restarts.mask - 1 : rows;  // rows: no restart before it
        }
        if (r < rows && r >= d + n) {
            total = mass_window_sum(ratio.subspan(r + 1 - n, n));
            from = r + 1;
        }
    }
    for (std::size_t i = from; i < rows; ++i) {
        total = total + ratio[i];
        if (i < d + n) continue;
        total = total - ratio[i - n];
        if (restarts.at(i)) total = mass_window_sum(ratio.subspan(i + 1 - n, n));
    }
    IndicatorState st{e1, e2, total};
    st.insert(st.end(), ratio.end() - static_cast<std::ptrdiff_t>(n), ratio.end());
    st.push_back(static_cast<double>(rows & restarts.mask));
    return st;
}

std::optional<IndicatorState> mass_index_state(const MassAverages& m, std::uint64_t n) {
    const double e1 = m.e1.empty() ? kNaN : m.e1.back();
    return mass_index_state(m.ratio, e1, m.last_e2, n,
                            [&] { return group_util::missing_for_good(m.range, kMassEma, m.e1); });
}

}  // namespace

std::optional<IndicatorState> mass_index_seed(Span high, Span low, std::uint64_t n) {
    const std::size_t rows = checked::common_len({high, low});
    if (n == 0 || rows == 0) return std::nullopt;
    return mass_index_state(mass_averages(high, low, rows), n);
}

namespace {

// The two averages' ratio e1 / e2 on every row (NaN before they seed) and the averages after the last
// row, in one pass over the bars: the two-stage EMA chain over the ranges high - low, each range taken
// as the averages read it, without a column of them. Nothing where the averages do not seed within the
// first rows (ranges missing at the start): the caller then takes the ranges' column.
SARNEL_LANES_LOOP std::optional<FirstPass> mass_ratio_pass(const double* h, const double* l, std::size_t rows) {
    namespace rec = kernels::recurrence;
    namespace lanes = kernels::lanes;
    using Stages = cascade::Stages<2>;
    const double alpha = kernels::ema_alpha(kMassEma);
    // The rows the averages seed on, as a column: 2 (9 - 1) + 1 of them where no range is missing.
    constexpr std::size_t kHead = 64;
    std::array<double, kHead> head;
    const std::size_t prefix = std::min(rows, kHead);
    for (std::size_t i = 0; i < prefix; ++i) head[i] = h[i] - l[i];
    Stages e{};
    const auto next = cascade::warm_up<2>(std::span<const double>(head.data(), prefix), kMassEma, alpha, e);
    if (!next) return std::nullopt;
    FirstPass res{nan_vector(rows), std::nullopt};
    double* o = res.values.data();
    o[*next - 1] = e[0] / e[1];
    // The segments in the lanes of vectors, so that one division serves four rows: every lane performs
    // the scalar step's operations, so the values are those of the plain recursion.
    const auto ends = lanes::run_split<2>(
        *next, rows, rows, e, rec::warmup_rows(1.0 - alpha),
        [h, l, alpha](lanes::LaneState<2>& s, const lanes::Rows& i) {
            const lanes::F64x4 a = lanes::splat(alpha);
            s[0] = lanes::fma(a, (lanes::gather(h, i) - lanes::gather(l, i)) - s[0], s[0]);
            s[1] = lanes::fma(a, s[0] - s[1], s[1]);
        },
        [o](const lanes::LaneState<2>& s, const lanes::Rows& i) { lanes::scatter(o, i, s[0] / s[1]); },
        [h, l, alpha](Stages& s, std::size_t i) {
            s[0] = kernels::ema_step(s[0], h[i] - l[i], alpha);
            s[1] = kernels::ema_step(s[1], s[0], alpha);
        },
        [o](const Stages& s, std::size_t i) { o[i] = s[0] / s[1]; },
        [h, l](std::size_t i) {
            const double g = rec::guess_from(h[i] - l[i]);
            return Stages{g, g};
        });
    res.state = IndicatorState(ends[0].begin(), ends[0].end());
    return res;
}

// The window sums of the ratios in v written over them, as mass_index_values gives them from the
// ratios (rolling_mean's values times n): the rolling mean's sums, restarts and segments side by side,
// each group of segments reading a copy of its ratios (and the n before them) taken just before its
// rows are written, while they are in cache. False where a sum met a NaN or an infinity, where the
// rolling mean counts the NaN rows instead: v is then partly written, and the caller takes the ratios
// again.
SARNEL_LANES_LOOP bool mass_window_sums_in_place(std::vector<double>& v, std::uint64_t n) {
    namespace seg = kernels::segments;
    const std::size_t len = v.size();
    double* o = v.data();
    std::size_t f = 0;
    while (f < len && std::isnan(o[f])) ++f;
    if (n == 0 || n > len || len - f < n) {
        std::fill(o, o + len, kNaN);
        return true;
    }
    const std::size_t w = static_cast<std::size_t>(n);
    const double dn = static_cast<double>(n);
    const kernels::Restarts restarts(n);
    const std::size_t first = f + w - 1;
    // The ratios of rows [lo, hi): those of the rows being written and the w before them.
    std::vector<double> kept(o + f, o + first + 1);
    std::size_t lo = f, hi = first + 1;
    const auto x = [&](std::size_t i) { return kept[i - lo]; };
    double carried = 0.0;
    for (std::size_t i = f; i <= first; ++i) carried += o[i];
    std::fill(o, o + first, kNaN);
    o[first] = carried / dn * dn;
    bool finite_sums = true;
    const auto grow = [&](std::size_t e) {
        const std::size_t from = std::max(lo, hi - std::min(hi, w));
        kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(from - lo));
        kept.insert(kept.end(), o + hi, o + e);
        lo = from;
        hi = e;
    };
    const auto exact = [&](std::size_t b, std::size_t e) {
        double s = carried;
        for (std::size_t i = b; i < e; ++i) {
            if (restarts.at(i)) {
                finite_sums = finite_sums && kernels::finite(s);
                s = 0.0;
                for (std::size_t k = i + 1 - w; k <= i; ++k) s += x(k);
            } else {
                s += x(i);
                s -= x(i - w);
            }
            o[i] = s / dn * dn;
        }
        carried = s;
    };
    const std::size_t p = restarts.mask + 1;
    const auto lanes = [&](std::size_t r) {
        const seg::V dd = seg::splat(dn);
        const double* xs = kept.data();  // row i at xs + (i - lo)
        seg::V s = seg::splat(0.0);
        for (std::size_t k = r + 1 - w; k <= r; ++k) s += seg::gather(xs + (k - lo), p);
        seg::scatter(o + r, p, s / dd * dd);
        for (std::size_t i = r + 1; i < r + p; ++i) {
            s += seg::gather(xs + (i - lo), p);
            s -= seg::gather(xs + (i - w - lo), p);
            seg::scatter(o + i, p, s / dd * dd);
        }
        // The sums each restart row of the group (and the one after it) would test.
        finite_sums = finite_sums && kernels::finite(carried) && kernels::finite(s[0]) && kernels::finite(s[1]) &&
                      kernels::finite(s[2]);
        carried = s[3];
        return true;
    };
    seg::run_grown(grow, first + 1, len, restarts, seg::Path::lanes, exact, lanes);
    return finite_sums && kernels::finite(carried);
}

// ---- mass index in one pass ----
//
// The two averages, their ratio and its window sums row by row in one pass over the bars. The rows are
// cut into eight stretches of whole restart blocks (a block: the rows after one restart row up to and
// with the next), run in the lanes of two vectors. A stretch's averages warm up from a guess and its
// rows stand where the state it enters its first block with has the true state's bits, as in
// recurrence.h; otherwise the stretch runs again from the true state, one row at a time. Its window
// sums start from the fresh sum of the block before its first, whose ratios it takes but whose rows
// it does not write. A block's fresh sum is formed over its last n rows as their ratios come, from 0.0
// in row order as the restart forms it, so every lane performs the operations of the row-by-row sums
// in their order. Any sum that meets a NaN or an infinity leaves the values to the general path.

namespace mass_pass {

using V = kernels::lanes::F64x4;
using M = kernels::lanes::Mask4;
constexpr std::size_t kLanes = kernels::lanes::kLanes, kGroups = 2, kStretches = kLanes * kGroups;
// Blocks longer than this keep too many ratios at hand: the general path takes such windows.
constexpr std::size_t kLargestBlock = 1024;

// The averages and the window sums of one stretch (double) or of four (V).
template <class T>
struct Sums {
    T e1, e2;  // the two averages
    T s;       // the window sum of the row
    T f;       // the fresh sum of the block's restart row, as far as it is formed
};
using Averages = std::array<double, 2>;

// The window n, the restart period p (the rows of a block) and the divisor of the mean.
struct Shape {
    std::size_t w, p;
    double alpha, dn;
    kernels::Divisor div;
};

inline bool non_finite(double v) noexcept { return !std::isfinite(v); }
inline M non_finite(V v) noexcept { return kernels::segments::non_finite(v); }

// The averages after one more range; returns their ratio.
template <class T>
inline T advance(Sums<T>& m, T range, double alpha) noexcept {
    const T a = kernels::lanes::constant<T>(alpha);
    m.e1 = kernels::lanes::fma(a, range - m.e1, m.e1);
    m.e2 = kernels::lanes::fma(a, m.e1 - m.e2, m.e2);
    return m.e1 / m.e2;
}

// The window sum of the row at offset t of its block after its ratio q (q_old: the ratio n rows back):
// the running sum, or on the block's restart row the fresh one. `bad` collects a running sum that met a
// NaN or an infinity before the restart replaces it (such a sum stays non-finite until then).
template <class T, class Bad>
inline void add_row(Sums<T>& m, T q, T q_old, std::size_t t, const Shape& sh, Bad& bad) noexcept {
    m.s = (m.s + q) - q_old;
    if (t + sh.w >= sh.p) m.f = (t + sh.w == sh.p ? kernels::lanes::constant<T>(0.0) : m.f) + q;
    if (t + 1 == sh.p) {
        bad |= non_finite(m.s);
        m.s = m.f;
    }
}

template <bool Fused, class T>
inline T mean_times_n(T s, const Shape& sh) noexcept {
    return kernels::divide_by<Fused>(s, sh.div) * sh.dn;
}

// Rows [b, e) one at a time from the averages before row b, the first row of a block whose rows are not
// written (its ratios and fresh sum begin the sums of the next); writes rows b + p .. e-1. `ring` holds
// the last 2p ratios, row i at i & (2p - 1). The averages before row `snap_at` go to `snap`. Returns
// whether a sum met a NaN or an infinity.
template <bool Fused>
bool rows_one_at_a_time(const double* h, const double* l, double* o, std::size_t b, std::size_t e, Sums<double>& m,
                        std::vector<double>& ring, const Shape& sh, std::size_t snap_at, Averages& snap) {
    const std::size_t wrap = 2 * sh.p - 1;
    bool bad = false;
    for (std::size_t i = b; i < e; ++i) {
        if (i == snap_at) snap = {m.e1, m.e2};
        const double q = advance(m, h[i] - l[i], sh.alpha);
        ring[i & wrap] = q;
        add_row(m, q, ring[(i - sh.w) & wrap], i & (sh.p - 1), sh, bad);
        if (i >= b + sh.p) o[i] = mean_times_n<Fused>(m.s, sh);
    }
    return bad || non_finite(m.s);
}

// Rows ahead of the one read that each input stream is asked for.
constexpr std::size_t kAhead = 64;

// The ranges of rows base[j] + x .. base[j] + x + 3 of four stretches, as four vectors of one row each.
inline std::array<V, 4> ranges_of(const double* h, const double* l, const std::size_t* base, std::size_t x) noexcept {
    using kernels::lanes::load;
    std::array<V, 4> r;
    for (std::size_t j = 0; j < kLanes; ++j) {
        // Sixteen streams of input are more than the processor follows by itself: each line is asked
        // for a little ahead.
        if (x % 8 == 0) {
            __builtin_prefetch(h + base[j] + x + kAhead);
            __builtin_prefetch(l + base[j] + x + kAhead);
        }
        r[j] = load(h + base[j] + x) - load(l + base[j] + x);
    }
    kernels::lanes::transpose(r[0], r[1], r[2], r[3]);
    return r;
}

struct Stretches {
    std::array<std::size_t, kStretches> start;  // each stretch's first block, whose rows it does not write
    std::size_t blocks;                         // the blocks each writes
    std::size_t warmup;                         // rows of warm-up, a multiple of four
};

struct StretchEnds {
    std::array<Averages, kStretches> entry, snap;  // the averages entering the first and the last block
    std::array<bool, kStretches> bad;
};

// The means times n of four vectors of window sums. The fused quotient holds for sums from divisor.h's
// least magnitude (2^-900) up to the largest double: the lanes of a smaller sum (or a NaN) go to
// `bad`, and so do larger (infinite) ones, at the restart row they last until.
template <bool Fused>
inline void means_times_n(std::array<V, 4>& v, const Shape& sh, M& bad) noexcept {
    if constexpr (Fused) {
        if (sh.div.fused) {
            const V least = kernels::lanes::splat(kernels::divisor_detail::kLeast);
#pragma GCC unroll 4
            for (std::size_t j = 0; j < 4; ++j) {
                bad |= ~(kernels::lanes::abs(v[j]) >= least);
                v[j] = kernels::quotient_in_range(v[j], sh.div) * sh.dn;
            }
            return;
        }
    }
#pragma GCC unroll 4
    for (std::size_t j = 0; j < 4; ++j) v[j] = mean_times_n<Fused>(v[j], sh);
}

// The stretches side by side; stretch 0 starts from `truth`, the others from their warm-ups.
template <bool Fused>
StretchEnds rows_in_lanes(const double* h, const double* l, double* o, const Stretches& z, Averages truth,
                          const Shape& shape) {
    // A copy the loop keeps in registers: its stores could reach the caller's, as far as the compiler
    // knows, and each would have it read again.
    const Shape sh = shape;
    const std::size_t p = sh.p, w = sh.w, wrap = 2 * p - 1;
    // Stretch 0 warms up over stretch 1's rows, then takes the true state.
    std::array<std::size_t, kStretches> from;
    for (std::size_t k = 0; k < kStretches; ++k) from[k] = z.start[k == 0 ? 1 : k] - z.warmup;
    // The two groups' sums as locals of their own, so that they stay in registers.
    Sums<V> m0{}, m1{};
    for (std::size_t k = 0; k < kStretches; ++k) {
        const double g = kernels::recurrence::guess_from(h[from[k]] - l[from[k]]);
        Sums<V>& m = k < kLanes ? m0 : m1;
        m.e1[k % kLanes] = g;
        m.e2[k % kLanes] = g;
    }
    const auto warm = [&](Sums<V>& m, const std::size_t* base, std::size_t x) {
        const auto r = ranges_of(h, l, base, x);
#pragma GCC unroll 4
        for (std::size_t j = 0; j < 4; ++j) advance(m, r[j], sh.alpha);
    };
    for (std::size_t x = 0; x < z.warmup; x += 4) {
        warm(m0, from.data(), x);
        warm(m1, from.data() + kLanes, x);
    }
    m0.e1[0] = truth[0];
    m0.e2[0] = truth[1];
    StretchEnds out{};
    const auto averages = [&](std::array<Averages, kStretches>& to) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            to[k] = {m0.e1[k], m0.e2[k]};
            to[k + kLanes] = {m1.e1[k], m1.e2[k]};
        }
    };
    averages(out.entry);
    // The stretches are equally long: stretch k's row x at k * gap + x from the first's.
    const std::size_t gap = z.blocks * p;
    const std::size_t reset = p - w;  // the row of a block whose ratio begins the block's fresh sum
    // The last 2p ratios of each group, row y of the stretches at (y & (2p - 1)) * 4.
    std::vector<double> ring(kGroups * 2 * p * kLanes, 0.0);
    M bad0{}, bad1{};
    const auto step = [&](Sums<V>& m, M& bad, std::size_t first, double* q_at, std::size_t x, bool plain) {
        const double *hx = h + first + x, *lx = l + first + x;
        std::array<V, 4> r;
#pragma GCC unroll 4
        for (std::size_t j = 0; j < kLanes; ++j) {
            // Sixteen streams of input are more than the processor follows by itself: each line is
            // asked for a little ahead.
            if (x % 8 == 0) {
                __builtin_prefetch(hx + j * gap + kAhead);
                __builtin_prefetch(lx + j * gap + kAhead);
            }
            r[j] = kernels::lanes::load(hx + j * gap) - kernels::lanes::load(lx + j * gap);
        }
        kernels::lanes::transpose(r[0], r[1], r[2], r[3]);
        std::array<V, 4> v;
        if (plain) {
            // No row of the four begins or ends a block's fresh sum, and the rows n back lie in the
            // ring in order: the running sum, and the fresh sum (whose rows before the one that begins
            // it are not read) taking every ratio.
            double* q_new = q_at + (x & wrap) * kLanes;
            const double* q_old = q_at + ((x - w) & wrap) * kLanes;
#pragma GCC unroll 4
            for (std::size_t j = 0; j < 4; ++j) {
                const V q = advance(m, r[j], sh.alpha);
                kernels::lanes::store(q_new + j * kLanes, q);
                m.s = (m.s + q) - kernels::lanes::load(q_old + j * kLanes);
                m.f = m.f + q;
                v[j] = m.s;
            }
        } else {
#pragma GCC unroll 4
            for (std::size_t j = 0; j < 4; ++j) {
                const std::size_t y = x + j;
                const V q = advance(m, r[j], sh.alpha);
                kernels::lanes::store(q_at + (y & wrap) * kLanes, q);
                add_row(m, q, kernels::lanes::load(q_at + ((y - w) & wrap) * kLanes), y & (p - 1), sh, bad);
                v[j] = m.s;
            }
        }
        if (x < p) return;
        means_times_n<Fused>(v, sh, bad);
        kernels::lanes::transpose(v[0], v[1], v[2], v[3]);
#pragma GCC unroll 4
        for (std::size_t j = 0; j < kLanes; ++j) kernels::lanes::store(o + first + j * gap + x, v[j]);
    };
    const std::size_t end = (z.blocks + 1) * p;
    const std::size_t first0 = z.start[0], first1 = z.start[kLanes];
    for (std::size_t x = 0; x < end; x += 4) {
        if (x == z.blocks * p) averages(out.snap);
        const std::size_t t = x & (p - 1);
        const bool plain = (reset < t || t + 4 <= reset) && t + 4 != p && ((x - w) & wrap) + 4 <= 2 * p;
        step(m0, bad0, first0, ring.data(), x, plain);
        step(m1, bad1, first1, ring.data() + 2 * p * kLanes, x, plain);
    }
    for (std::size_t k = 0; k < kLanes; ++k) {
        out.bad[k] = bad0[k] != 0;
        out.bad[k + kLanes] = bad1[k] != 0;
    }
    return out;
}

// The values of every row (in fresh memory, `len` rows, those past `rows` NaN) and the state after the
// last row; nothing where the rows are too few for the stretches, the averages do not seed within the
// first rows, or a sum meets a NaN or an infinity.
template <bool Fused>
std::optional<FirstPass> one_pass(const double* h, const double* l, std::size_t rows, std::size_t len,
                                  std::uint64_t n) {
    const kernels::Restarts restarts(n);
    const std::size_t p = restarts.mask + 1;
    if (n < 3 || p > kLargestBlock) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(n);
    const double alpha = kernels::ema_alpha(kMassEma);
    const Shape sh{w, p, alpha, static_cast<double>(n), kernels::Divisor(static_cast<double>(n))};
    const std::size_t warmup = (kernels::recurrence::warmup_rows(1.0 - alpha) + 3) / 4 * 4;
    // The averages' seed, over the first rows.
    constexpr std::size_t kHead = 64;
    std::array<double, kHead> head;
    const std::size_t prefix = std::min(rows, kHead);
    for (std::size_t i = 0; i < prefix; ++i) head[i] = h[i] - l[i];
    cascade::Stages<2> e{};
    const auto next = cascade::warm_up<2>(std::span<const double>(head.data(), prefix), kMassEma, alpha, e);
    if (!next) return std::nullopt;
    const std::size_t d = *next - 1, first = d + w - 1;
    // The rows before the stretches, one at a time: up to a block start whose block before is entered
    // after the seed and ends on a window.
    const std::size_t lead = (std::max(*next + p, first + 1) + p - 1) / p * p;
    const std::size_t total_blocks = rows / p;
    if (lead / p + kStretches * 2 > total_blocks) return std::nullopt;
    const std::size_t blocks = (total_blocks - lead / p) / kStretches;
    if ((blocks - 1) * p < warmup) return std::nullopt;
    Stretches z{{}, blocks, warmup};
    for (std::size_t k = 0; k < kStretches; ++k) z.start[k] = lead - p + k * blocks * p;

    FirstPass out;
    double* o = kernels::first_pass_rows(out, len, true);
    kernels::nan_head_tail(o, first, rows, len);
    // The lead rows: their ratios, then the window sums as the row-by-row loop forms them.
    std::vector<double> q(lead);
    Sums<double> m{e[0], e[1], 0.0, 0.0};
    Averages truth{};
    q[d] = m.e1 / m.e2;
    for (std::size_t i = *next; i < lead; ++i) {
        if (i == z.start[0]) truth = {m.e1, m.e2};
        q[i] = advance(m, h[i] - l[i], alpha);
    }
    bool bad = false;
    double s = 0.0;
    for (std::size_t i = d; i <= first; ++i) s += q[i];
    o[first] = mean_times_n<Fused>(s, sh);
    for (std::size_t i = first + 1; i < lead; ++i) {
        if (restarts.at(i)) {
            bad = bad || non_finite(s);
            s = 0.0;
            for (std::size_t k = i + 1 - w; k <= i; ++k) s += q[k];
        } else {
            s = (s + q[i]) - q[i - w];
        }
        o[i] = mean_times_n<Fused>(s, sh);
    }
    bad = bad || non_finite(s);

    const StretchEnds ends = rows_in_lanes<Fused>(h, l, o, z, truth, sh);
    // Joined in order; a stretch that did not enter with the true state runs again from it.
    std::vector<double> ring(2 * p, 0.0);
    truth = ends.snap[0];
    bad = bad || ends.bad[0];
    const std::size_t span = (blocks + 1) * p;
    for (std::size_t k = 1; k < kStretches; ++k) {
        if (kernels::recurrence::same_bits(ends.entry[k], truth)) {
            truth = ends.snap[k];
            bad = bad || ends.bad[k];
        } else {
            Sums<double> again{truth[0], truth[1], 0.0, 0.0};
            const std::size_t b = z.start[k];
            bad = rows_one_at_a_time<Fused>(h, l, o, b, b + span, again, ring, sh, b + blocks * p, truth) || bad;
        }
    }
    // The rows after the stretches, from the last one's last block.
    const std::size_t b = z.start[kStretches - 1] + blocks * p;
    m = {truth[0], truth[1], 0.0, 0.0};
    Averages unused{};
    bad = rows_one_at_a_time<Fused>(h, l, o, b, rows, m, ring, sh, rows, unused) || bad;
    if (bad) return std::nullopt;
    IndicatorState st{m.e1, m.e2, m.s};
    for (std::size_t i = rows - w; i < rows; ++i) st.push_back(ring[i & (2 * p - 1)]);
    st.push_back(static_cast<double>(rows & restarts.mask));
    out.state = std::move(st);
    return out;
}

#ifdef SARNEL_FUSED_LOOP
SARNEL_FUSED_LOOP std::optional<FirstPass> one_pass_fused(const double* h, const double* l, std::size_t rows,
                                                         std::size_t len, std::uint64_t n) {
    return one_pass<true>(h, l, rows, len, n);
}
#endif

std::optional<FirstPass> one_pass_here(const double* h, const double* l, std::size_t rows, std::size_t len,
                                       std::uint64_t n) {
#ifdef SARNEL_FUSED_LOOP
    if (util::has_avx2_fma()) return one_pass_fused(h, l, rows, len, n);
#endif
    return one_pass<false>(h, l, rows, len, n);
}

}  // namespace mass_pass

}  // namespace

FirstPass mass_index_first(Span high, Span low, std::uint64_t n, std::size_t settled) {
    const std::size_t rows = checked::common_len({high, low});
    if (settled == rows && n > 0 && rows > 0) {
        // The read that settles every row: the averages, their ratio and its window sums in one pass
        // over the bars; else the ratios first, then their window sums over them.
        if (auto one = mass_pass::one_pass_here(high.data(), low.data(), rows, high.size(), n)) return std::move(*one);
        if (auto chain = mass_ratio_pass(high.data(), low.data(), rows)) {
            const auto& e = *chain->state;
            // The chain is seeded, so the first average is: it lost a NaN for good when it ends on one.
            const bool lost = std::isnan(e[0]);
            FirstPass out{{}, mass_index_state(chain->values, e[0], e[1], n, [lost] { return lost; })};
            if (mass_window_sums_in_place(chain->values, n)) {
                out.values = pad(std::move(chain->values), high.size());
            } else {
                out.values = mass_index_values(mass_averages(high, low, rows).ratio, n, high.size());
            }
            return out;
        }
    }
    const auto m = mass_averages(high, low, rows);
    FirstPass out{mass_index_values(m.ratio, n, high.size()), std::nullopt};
    // The averages over every row are the seed's when it describes them all; over fewer, it runs on them.
    if (settled == rows) {
        out.state = mass_index_state(m, n);
    } else {
        settled = std::min({settled, high.size(), low.size()});
        out.state = mass_index_seed(high.first(settled), low.first(settled), n);
    }
    return out;
}

SARNEL_HOT_LOOP std::optional<Resumed> mass_index_resume(Span high, Span low, std::uint64_t n, std::size_t start,
                                                         Span state) {
    const std::size_t rows = checked::common_len({high, low});
    if (n == 0 || !resumable(start, rows)) return std::nullopt;
    if (is_missing_for_good(state, mass_index_state_len(n)))
        return Resumed{nan_vector(rows - start), IndicatorState(state.begin(), state.end())};
    if (state.size() != mass_index_state_len(n)) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(n);
    const double dn = static_cast<double>(n);
    const kernels::Restarts restarts(n);
    // The restart phase of row `start` (the row after the state's), counted as the batch counts rows.
    std::size_t phase = static_cast<std::size_t>(checked::f64_to_u64_sat(state[3 + w])) & restarts.mask;
    // The window's ratios as a ring, oldest at `head`.
    std::vector<double> ring(state.begin() + 3, state.begin() + 3 + static_cast<std::ptrdiff_t>(w));
    std::vector<double> ordered(w);
    std::size_t head = 0;
    MassStep s{state[0], state[1]};
    double total = state[2];
    Resumed out{std::vector<double>(rows - start), {}};
    for (std::size_t r = start; r < rows; ++r, phase = (phase + 1) & restarts.mask) {
        const double q = s.ratio(high[r], low[r]);
        total = (q + total) - ring[head];
        ring[head] = q;
        head = head + 1 == w ? 0 : head + 1;
        if (restarts.at(phase)) {
            for (std::size_t k = 0; k < w; ++k) ordered[k] = ring[(head + k) % w];
            total = mass_window_sum(ordered);
        }
        // A NaN ratio stays (the averages keep it): the batch mean writes its own NaN for a window
        // holding one, whatever NaN the ratio carries.
        out.values[r - start] = std::isnan(q) ? kNaN : dn * (total / dn);
    }
    out.state = {s.e1, s.e2, total};
    out.state.reserve(4 + w);
    for (std::size_t k = 0; k < w; ++k) out.state.push_back(ring[(head + k) % w]);
    out.state.push_back(static_cast<double>(phase));
    return out;
}

std::optional<double> mass_index_peek(Span high, Span low, std::uint64_t n, std::size_t i, Span state) {
    if (n == 0 || !peekable(i, checked::common_len({high, low}))) return std::nullopt;
    if (is_missing_for_good(state, mass_index_state_len(n))) return kNaN;
    if (state.size() != mass_index_state_len(n)) return std::nullopt;
    MassStep s{state[0], state[1]};
    const double q = s.ratio(high[i], low[i]);
    if (std::isnan(q)) return kNaN;  // as the resumed rows
    const double dn = static_cast<double>(n);
    const kernels::Restarts restarts(n);
    const std::size_t w = static_cast<std::size_t>(n);
    const std::size_t phase = static_cast<std::size_t>(checked::f64_to_u64_sat(state[3 + w])) & restarts.mask;
    if (restarts.at(phase)) {
        std::vector<double> window(state.begin() + 4, state.begin() + 3 + static_cast<std::ptrdiff_t>(w));
        window.push_back(q);
        return mass_window_sum(window) / dn * dn;
    }
    return ((q + state[2]) - state[3]) / dn * dn;
}

std::vector<double> kst_roc(RowRange rows, std::uint64_t p, Span x) { return group_util::rate_of_change(x, p, rows); }

namespace {

// The four rates of change and the windows of their averages; the averages' restart period is the
// same for all four (16 rows).
constexpr std::array<std::uint64_t, 4> kKstRates{10, 15, 20, 30};
constexpr std::array<std::size_t, 4> kKstWindows{10, 10, 10, 15};

template <class T>
T kst_of(T m1, T m2, T m3, T m4) noexcept {
    return ((m2 + m2) + m1) + 3.0 * m3 + 4.0 * m4;
}

// kst by its four rates, their four averages (kernels::rolling_mean) and the sum of those.
std::vector<double> kst_composed(Span close, std::uint64_t origin) {
    const RowRange all{0, close.size()};
    std::array<std::vector<double>, 4> m;
    for (std::size_t j = 0; j < 4; ++j)
        m[j] = kernels::rolling_mean(kst_roc(all, kKstRates[j], close), kKstWindows[j], origin);
    std::vector<double>& out = m[0];
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = kst_of(m[0][i], m[1][i], m[2][i], m[3][i]);
    return std::move(out);
}

// Rows b .. e - 1 of the rate of change of x over p rows into out[0 ..), four rows to an instruction
// (a division of two NaNs passes on the first, in the lanes as in one row), NaN below p.
void rates_of_change(Span x, std::uint64_t p, std::size_t b, std::size_t e, double* out) {
    std::size_t t = b;
    for (; t < e && t < p; ++t) out[t - b] = kNaN;
    using kernels::lanes::F64x4;
    for (; t + 4 <= e; t += 4) {
        const F64x4 r = kernels::lanes::load(x.data() + t) / kernels::lanes::load(x.data() + (t - p));
        kernels::lanes::store(out + (t - b), (r - 1.0) * 100.0);
    }
    for (; t < e; ++t) out[t - b] = group_util::rate_of_change_at(x, t, p);
}

// The rates of change of the averages of one window, made a stretch at a time as the window sums read
// them: no column of rates.
template <std::size_t M>
struct KstRates {
    static constexpr std::size_t kSeries = M;
    static constexpr bool kWrites = true;
    Span close;
    std::array<std::uint64_t, M> rates;
    const double* rows(std::size_t m, std::size_t from, std::size_t count, double* scratch) const noexcept {
        rates_of_change(close, rates[m], from, from + count, scratch);
        return scratch;
    }
};

// The means of M series side by side, each about its own reference (kernels::rolling_mean's terms for
// each).
template <std::size_t N>
struct MeansTerms {
    static constexpr std::size_t M = N, K = N;
    template <class T>
    kernels::running::Vals<T, N> reference(const kernels::running::Vals<T, N>& first) const noexcept {
        kernels::running::Vals<T, N> r;
#pragma GCC unroll 4
        for (std::size_t m = 0; m < N; ++m) r[m] = kernels::running::reference_of(first[m]);
        return r;
    }
    template <class T>
    void add(kernels::running::Vals<T, N>& acc, const kernels::running::Vals<T, N>& x,
             const kernels::running::Vals<T, N>& ref, T) const noexcept {
#pragma GCC unroll 4
        for (std::size_t m = 0; m < N; ++m) acc[m] = acc[m] + (x[m] - ref[m]);
    }
};

// ((m2 + m2) + m1) + 3 m3 of the three averages over ten rows, kst_of's first terms.
struct KstFirstTerms {
    static constexpr std::size_t kOut = 1;
    template <class T>
    kernels::running::Vals<T, 1> operator()(const kernels::running::Vals<T, 3>& s, const kernels::running::Vals<T, 3>& ref,
                                            double, std::size_t, std::size_t) const noexcept {
        const T m1 = ref[0] + s[0] / 10.0, m2 = ref[1] + s[1] / 10.0, m3 = ref[2] + s[2] / 10.0;
        return {((m2 + m2) + m1) + 3.0 * m3};
    }
};

// The row's first terms (written by the pass before) + 4 m4 of the average over fifteen rows.
struct KstLastTerm {
    static constexpr std::size_t kOut = 1;
    const double* first;
    template <class T>
    kernels::running::Vals<T, 1> operator()(const kernels::running::Vals<T, 1>& s, const kernels::running::Vals<T, 1>& ref,
                                            double, std::size_t t, std::size_t p) const noexcept {
        const T m4 = ref[0] + s[0] / 15.0;
        if constexpr (std::is_same_v<T, double>) {
            return {first[t] + 4.0 * m4};
        } else {
            return {kernels::segments::gather(first + t, p) + 4.0 * m4};
        }
    }
};

static_assert(kKstWindows[0] == 10 && kKstWindows[1] == 10 && kKstWindows[2] == 10 && kKstWindows[3] == 15);

}  // namespace

// kst_composed's values in two passes of window sums over rates made as they are read: the three
// averages over ten rows side by side, their terms written, then the average over fifteen rows and the
// last term added to them.
SARNEL_LANES_LOOP std::vector<double> kst(Span close, std::uint64_t origin) {
    const std::size_t len = close.size();
    if (len < kKstWindows[3]) return kst_composed(close, origin);
    struct Out {
        std::vector<double> v;
        void grow(std::size_t e) {
            if (v.size() < e) v.resize(e);
        }
        double* col(std::size_t) { return v.data(); }
    } out{kernels::reserved(len)};
    kernels::append_nan(out.v, kKstWindows[0] - 1);
    KstRates<3> first{close, {kKstRates[0], kKstRates[1], kKstRates[2]}};
    kernels::running::block_sums(first, len, kKstWindows[0], origin, MeansTerms<3>{}, KstFirstTerms{}, out);
    out.grow(len);
    double* o = out.v.data();
    // The rows before the last average's first window: its NaN added.
    for (std::size_t t = 0; t + 1 < kKstWindows[3]; ++t) o[t] = o[t] + 4.0 * kNaN;
    KstRates<1> last{close, {kKstRates[3]}};
    struct Over {
        double* o;
        void grow(std::size_t) {}
        double* col(std::size_t) { return o; }
    } over{o};
    kernels::running::block_sums(last, len, kKstWindows[3], origin, MeansTerms<1>{}, KstLastTerm{o}, over);
    return std::move(out.v);
}

namespace detail {
std::vector<double> kst_composed(std::span<const double> close, std::uint64_t origin) {
    return group_a::kst_composed(close, origin);
}
}  // namespace detail

std::vector<double> psy(Span close, std::uint64_t n, std::uint64_t origin) {
    std::vector<double> up(close.size(), 0.0);
    for (std::size_t i = 1; i < close.size(); ++i) up[i] = close[i - 1] < close[i] ? 1.0 : 0.0;
    return scaled(kernels::rolling_mean(up, n, origin), 100.0);
}

namespace {

// out[i] = x[i] - out[i] for i < count, four rows to a vector.
SARNEL_LANES_LOOP void subtract_from(const double* x, double* out, std::size_t count) {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) simd::store4(out + i, simd::load4(x + i) - simd::load4(out + i));
    for (; i < count; ++i) out[i] = x[i] - out[i];
}

}  // namespace

std::vector<double> dpo(Span close, std::uint64_t n, std::uint64_t origin) {
    // Each row's close k + 1 rows back less its average, the rows before that close NaN: in the
    // average's one pass where it takes the input, else the average's vector becomes the result.
    if (n > 0)
        if (auto one = kernels::detail::rolling_mean_shifted_less(close, n, n / 2 + 1, origin)) return std::move(*one);
    std::vector<double> out = kernels::rolling_mean(close, n, origin);
    const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(sat_add(n / 2, 1), out.size()));
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(head), kNaN);
    subtract_from(close.data(), out.data() + head, out.size() - head);
    return out;
}

namespace {

// A row of the choppiness index from its true range's window mean and the extremes of its window.
inline double chop_of(double mean, double dn, double highest, double lowest, double denom) {
    return (std::log10((mean * dn) / (highest - lowest)) * 100.0) / denom;
}

// The choppiness index a stretch of rows at a time, so that none of its parts is made as a column as
// long as the input: the stretch's true range means, from the true ranges of the rows since a row
// where the sums restart well before it (their means from there on are those of the whole column,
// each depending on its window and its place among the restarts alone), and its windows' extremes,
// from the rows its first window reaches back to.
std::vector<double> chop_in_stretches(Span h, Span l, Span c, std::uint64_t n, std::uint64_t origin) {
    const std::size_t rows = h.size(), w = static_cast<std::size_t>(n);
    const std::size_t align = static_cast<std::size_t>(kernels::restart_period(n)), lead = 2 * align + w;
    const std::size_t stretch = std::max<std::size_t>(4096, 8 * lead);
    const double dn = static_cast<double>(n), denom = std::log10(dn);
    std::vector<double> out = kernels::reserved(rows);
    for (std::size_t b = 0; b < rows;) {
        const std::size_t e = rows - b < stretch + stretch / 2 ? rows : b + stretch;
        // The first row the means start from: the input's first, or a multiple of the restart period
        // (counted from the origin) at least `lead` rows before b, with a close before it.
        std::size_t s = 0;
        if (b > lead + align) {
            const std::uint64_t at = origin + (b - lead);
            s = static_cast<std::size_t>(at - at % align - origin);
        }
        const std::size_t from = s == 0 ? 0 : s - 1;
        const std::vector<double> tr =
            volatility::tr(h.subspan(from, e - from), l.subspan(from, e - from), c.subspan(from, e - from));
        const std::vector<double> mean = group_b::window_mean(Span(tr).subspan(s - from), n, origin + s);
        const std::size_t x = b >= w - 1 ? b - (w - 1) : 0;
        const std::vector<double> highest = oscillators::hhv(h.subspan(x, e - x), n);
        const std::vector<double> lowest = kernels::rolling_min(l.subspan(x, e - x), n);
        for (std::size_t i = b; i < e; ++i)
            out.push_back(chop_of(mean[i - s], dn, highest[i - x], lowest[i - x], denom));
        b = e;
    }
    return out;
}

}  // namespace

std::vector<double> chop(Span high, Span low, Span close, std::uint64_t n, std::uint64_t origin) {
    const std::size_t rows = checked::common_len({high, low, close});
    const Span h = high.first(rows), l = low.first(rows);
    // Inputs whose parts would not stay in cache together, a stretch at a time.
    if (n > 0 && n <= rows && rows >= 32768) return pad(chop_in_stretches(h, l, close.first(rows), n, origin), close.size());
    // The n-row sum of the true range, each window's from its own rows, so that a flat stretch
    // after wide bars sums to zero instead of to their rounding: window_sum's mean, times n in the
    // last pass, which writes the result over the mean's vector.
    std::vector<double> out = group_b::window_mean(volatility::tr(h, l, close.first(rows)), n, origin);
    const auto highest = oscillators::hhv(h, n);
    const auto lowest = kernels::rolling_min(l, n);
    const double dn = static_cast<double>(n);
    const double denom = std::log10(dn);
    for (std::size_t i = 0; i < rows; ++i) out[i] = chop_of(out[i], dn, highest[i], lowest[i], denom);
    return pad(std::move(out), close.size());
}

namespace {

// The one-bar change in percent, of one row (double) or four (simd::F64x4) with the same operations.
template <class T>
inline T change_of(T now, T before) { return (now / before - 1.0) * 100.0; }
inline double one_bar_change(Span close, std::size_t i) { return change_of(close[i], close[i - 1]); }

// one_bar_change of every row, NaN at row 0; four rows to a vector.
SARNEL_LANES_LOOP std::vector<double> one_bar_changes(Span close) {
    std::vector<double> out(close.size());
    if (close.empty()) return out;
    out[0] = kNaN;
    const double* c = close.data();
    std::size_t i = 1;
    for (; i + 4 <= close.size(); i += 4) simd::store4(out.data() + i, change_of(simd::load4(c + i), simd::load4(c + i - 1)));
    for (; i < close.size(); ++i) out[i] = change_of(c[i], c[i - 1]);
    return out;
}

// v[i] = ((v[i] + b[i]) + r[i]) / 3 for i < len, four rows to a vector.
SARNEL_LANES_LOOP void mean_of_three_into(double* v, const double* b, const double* r, std::size_t len) {
    const auto mean = [](auto x, auto y, auto z) { return ((x + y) + z) / 3.0; };
    std::size_t i = 0;
    for (; i + 4 <= len; i += 4) simd::store4(v + i, mean(simd::load4(v + i), simd::load4(b + i), simd::load4(r + i)));
    for (; i < len; ++i) v[i] = mean(v[i], b[i], r[i]);
}

}  // namespace

std::vector<double> crsi(Span close, std::uint64_t rsi_n, std::uint64_t streak_n, std::uint64_t rank_n) {
    return crsi_first(close, rsi_n, streak_n, rank_n, close.size()).values;
}

FirstPass crsi_first(Span close, std::uint64_t rsi_n, std::uint64_t streak_n, std::uint64_t rank_n,
                     std::size_t settled) {
    settled = std::min(settled, close.size());
    const auto streak = streak_of(close);
    FirstPass out = oscillators::rsi_first(close, rsi_n, settled);
    const FirstPass b = oscillators::rsi_first(streak, streak_n, settled);
    const auto rank = detail::percent_rank(one_bar_changes(close), rank_n);
    // The close's RSI's vector becomes the result.
    std::vector<double>& v = out.values;
    mean_of_three_into(v.data(), b.values.data(), rank.data(), v.size());
    // The seed form's over the settled rows: both RSIs' states and the last streak, once a rank exists.
    if (settled < sat_add(rank_n, 1) || !out.state || !b.state) {
        out.state.reset();
    } else {
        out.state->insert(out.state->end(), b.state->begin(), b.state->end());
        out.state->push_back(streak[settled - 1]);
    }
    return out;
}

std::optional<IndicatorState> crsi_seed(Span close, std::uint64_t rsi_n, std::uint64_t streak_n,
                                        std::uint64_t rank_n) {
    if (close.size() < sat_add(rank_n, 1)) return std::nullopt;
    const auto streak = streak_of(close);
    const auto a = oscillators::rsi_seed(close, rsi_n);
    const auto b = oscillators::rsi_seed(streak, streak_n);
    if (!a || !b || streak.empty()) return std::nullopt;
    return IndicatorState{(*a)[0], (*a)[1], (*b)[0], (*b)[1], streak.back()};
}

std::optional<Resumed> crsi_resume(Span close, std::uint64_t rsi_n, std::uint64_t streak_n, std::uint64_t rank_n,
                                   std::size_t start, Span state) {
    const std::size_t rows = close.size();
    if (state.size() != 5 || rank_n == 0 || start > rows || start < sat_add(rank_n, 1)) return std::nullopt;
    const auto r1 = oscillators::rsi_resume(close, rsi_n, start, state.first(2));
    // The streaks of rows start - 1 .. rows - 1, the first from the state.
    std::vector<double> streak(rows - start + 1);
    streak[0] = state[4];
    for (std::size_t i = start; i < rows; ++i)
        streak[i - start + 1] = next_streak(streak[i - start], close[i - 1], close[i]);
    const auto r2 = oscillators::rsi_resume(streak, streak_n, 1, state.subspan(2, 2));
    if (!r1 || !r2) return std::nullopt;
    // The one-bar changes of rows start - k - 1 .. rows - 1 (the first is never read): the rank of
    // row i counts the k changes before it.
    const std::size_t k = static_cast<std::size_t>(rank_n), from = start - k - 1;
    std::vector<double> pct(rows - from, kNaN);
    for (std::size_t i = std::max<std::size_t>(from, 1); i < rows; ++i) pct[i - from] = one_bar_change(close, i);
    const auto rank = detail::percent_rank(pct, rank_n);
    Resumed out{std::vector<double>(rows - start), {}};
    for (std::size_t i = start; i < rows; ++i)
        out.values[i - start] = (r1->values[i - start] + r2->values[i - start] + rank[i - from]) / 3.0;
    out.state = {r1->state[0], r1->state[1], r2->state[0], r2->state[1], streak.back()};
    return out;
}

}  // namespace sarnel::group_a

// ---- continued one row at a time (compute/running_state.h) ------------------------------------------

namespace sarnel::group_a {

namespace {

// psy's state: [whether the previous close is held, that close], then the pass over the rises (1.0
// where a close rises from the one before, 0.0 elsewhere and on the first row).
constexpr std::size_t kRiseHeld = 2;

double rise_after(std::span<const double> s, double close) { return s[0] == 1.0 && s[1] < close ? 1.0 : 0.0; }

}  // namespace

std::vector<double> psy_state(std::uint64_t n, std::uint64_t next_row) {
    return kernels::running::line_state(kRiseHeld, {{static_cast<std::size_t>(n), 1, 1}}, next_row);
}
bool psy_fits(std::span<const double> s, std::uint64_t n) {
    return kernels::running::continued_window(n) && !s.empty() && (s[0] == 0.0 || s[0] == 1.0) &&
           kernels::running::continued_passes(s, kRiseHeld, {{static_cast<std::size_t>(n), 1, 1}});
}
void psy_continue(std::span<double> s, const kernels::running::ContinuedRows& rows) {
    std::vector<double> up(rows.count);
    for (std::size_t i = 0; i < rows.count; ++i) {
        up[i] = rise_after(s, rows.in[0][i]);
        s[0] = 1.0;
        s[1] = rows.in[0][i];
    }
    std::vector<double> mean(rows.out ? rows.count : 0);
    kernels::rolling_mean_continue(s.subspan(kRiseHeld), {{up}, rows.count, rows.out ? mean.data() : nullptr});
    if (rows.out) std::ranges::copy(scaled(std::move(mean), 100.0), rows.out);
}
std::optional<double> psy_peek(std::span<const double> s, const kernels::running::ContinuedRow& row) {
    const double mean = kernels::rolling_mean_peek(s.subspan(kRiseHeld), {rise_after(s, row[0])}).value_or(kNaN);
    return scaled({mean}, 100.0)[0];
}

}  // namespace sarnel::group_a

namespace sarnel::group_a {

namespace {

// dpo's state: [the closes held (up to the shift), the slot of the next close, the shift], the last
// `shift` closes in a ring (each close's slot its row's number modulo the shift), then the average's
// pass.
constexpr std::size_t kShiftHeader = 3;
std::uint64_t dpo_shift(std::uint64_t n) { return n / 2 + 1; }
std::size_t shift_of(std::span<const double> s) { return static_cast<std::size_t>(s[2]); }

// The close `shift` rows before the next row, NaN while fewer are held (the rows before it have none).
double close_back(std::span<const double> s) {
    const std::size_t shift = shift_of(s);
    if (static_cast<std::size_t>(s[0]) < shift) return kNaN;
    return s[kShiftHeader + static_cast<std::size_t>(s[1])];
}

}  // namespace

std::vector<double> dpo_state(std::uint64_t n, std::uint64_t next_row) {
    const std::uint64_t shift = dpo_shift(n);
    auto s = kernels::running::line_state(kShiftHeader + shift, {{static_cast<std::size_t>(n), 1, 1}}, next_row);
    s[1] = static_cast<double>(next_row % shift);
    s[2] = static_cast<double>(shift);
    return s;
}
bool dpo_fits(std::span<const double> s, std::uint64_t n) {
    if (!kernels::running::continued_window(n)) return false;
    const std::uint64_t shift = dpo_shift(n);
    return s.size() > kShiftHeader && s[2] == static_cast<double>(shift) &&
           kernels::running::continued::count_at(s, 0, shift) &&
           kernels::running::continued::count_at(s, 1, shift - 1) &&
           kernels::running::continued_passes(s, kShiftHeader + shift, {{static_cast<std::size_t>(n), 1, 1}});
}
void dpo_continue(std::span<double> s, const kernels::running::ContinuedRows& rows) {
    const std::size_t shift = shift_of(s);
    std::vector<double> back(rows.count), mean(rows.out ? rows.count : 0);
    for (std::size_t i = 0; i < rows.count; ++i) {
        back[i] = close_back(s);
        const auto next = static_cast<std::size_t>(s[1]);
        s[kShiftHeader + next] = rows.in[0][i];
        s[1] = static_cast<double>(next + 1 == shift ? 0 : next + 1);
        s[0] = static_cast<double>(std::min(static_cast<std::size_t>(s[0]) + 1, shift));
    }
    kernels::rolling_mean_continue(s.subspan(kShiftHeader + shift), {rows.in, rows.count, rows.out ? mean.data() : nullptr});
    // The close back less its row's mean, as dpo forms it.
    if (rows.out)
        for (std::size_t i = 0; i < rows.count; ++i) rows.out[i] = back[i] - mean[i];
}
std::optional<double> dpo_peek(std::span<const double> s, const kernels::running::ContinuedRow& row) {
    const double mean = kernels::rolling_mean_peek(s.subspan(kShiftHeader + shift_of(s)), row).value_or(kNaN);
    return close_back(s) - mean;
}

}  // namespace sarnel::group_a

namespace sarnel::group_a {

namespace {

// kst's state: [the closes held (up to the longest rate's 30), the slot of the next close], the last 30
// closes in a ring (each close's slot its row's number modulo 30), then the pass of the three averages
// over ten rows and the pass of the average over fifteen.
constexpr std::size_t kRateHeader = 2;
constexpr std::size_t kRateRows = kKstRates[3];

// The rate of change over p rows of a row's close x, from the closes the state holds.
double rate_after(std::span<const double> s, double x, std::size_t p) {
    if (static_cast<std::size_t>(s[0]) < p) return kNaN;
    const double back = s[kRateHeader + (static_cast<std::size_t>(s[1]) + kRateRows - p) % kRateRows];
    const double closes[] = {back, x};
    return group_util::rate_of_change_at(closes, 1, 1);
}

template <class D>
std::array<std::span<D>, 2> kst_passes(std::span<D> s) {
    const std::span<D> first = kernels::running::continued_pass(s, kRateHeader + kRateRows);
    return {first, kernels::running::continued_pass(s, kRateHeader + kRateRows + first.size())};
}

// Row x's value: the three averages' first terms, then the last, as kst's two passes form them.
template <class D>
double kst_row(std::span<D> s, double x) {
    namespace running = kernels::running;
    const auto passes = kst_passes(s);
    const running::Vals<double, 3> rates{rate_after(s, x, kKstRates[0]), rate_after(s, x, kKstRates[1]),
                                         rate_after(s, x, kKstRates[2])};
    const running::Vals<double, 1> last{rate_after(s, x, kKstRates[3])};
    if constexpr (std::is_const_v<D>) {
        const double first = running::peek_row(passes[0], MeansTerms<3>{}, KstFirstTerms{}, rates);
        return running::peek_row(passes[1], MeansTerms<1>{}, KstLastTerm{&first}, last);
    } else {
        const double first = running::push_row(passes[0], MeansTerms<3>{}, KstFirstTerms{}, rates);
        const double value = running::push_row(passes[1], MeansTerms<1>{}, KstLastTerm{&first}, last);
        const auto next = static_cast<std::size_t>(s[1]);
        s[kRateHeader + next] = x;
        s[1] = static_cast<double>(next + 1 == kRateRows ? 0 : next + 1);
        s[0] = static_cast<double>(std::min(static_cast<std::size_t>(s[0]) + 1, kRateRows));
        return value;
    }
}

}  // namespace

std::vector<double> kst_state(std::uint64_t next_row) {
    auto s = kernels::running::line_state(kRateHeader + kRateRows, {{kKstWindows[0], 3, 3}, {kKstWindows[3], 1, 1}},
                                          next_row);
    s[1] = static_cast<double>(next_row % kRateRows);
    return s;
}
bool kst_fits(std::span<const double> s) {
    return s.size() > kRateHeader && kernels::running::continued::count_at(s, 0, kRateRows) &&
           kernels::running::continued::count_at(s, 1, kRateRows - 1) &&
           kernels::running::continued_passes(s, kRateHeader + kRateRows,
                                              {{kKstWindows[0], 3, 3}, {kKstWindows[3], 1, 1}});
}
void kst_continue(std::span<double> s, const kernels::running::ContinuedRows& rows) {
    for (std::size_t i = 0; i < rows.count; ++i) {
        const double v = kst_row(s, rows.in[0][i]);
        if (rows.out) rows.out[i] = v;
    }
}
std::optional<double> kst_peek(std::span<const double> s, const kernels::running::ContinuedRow& row) {
    return kst_row(s, row[0]);
}

}  // namespace sarnel::group_a
