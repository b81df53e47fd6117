// Oscillators of group B: relative vigor, stochastic momentum, TTM squeeze, vortex, Coppock and DKX.
#include <algorithm>
#include <array>
#include <cmath>

#include "compute/block_extremes.h"
#include "compute/indicators/checked.h"
#include "compute/indicators/group_b.h"
#include "compute/indicators/oscillators_range.h"
#include "compute/indicators/statistic.h"
#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/ma.h"
#include "compute/indicators/trend/wma_fed.h"
#include "compute/indicators/trend/volatility.h"
#include "compute/kernels.h"
#include "compute/restart.h"
#include "compute/segment_lanes.h"
#include "compute/window.h"
#include "core/column/elementwise.h"
#include "core/column/lanes.h"

namespace sarnel::group_b {

namespace {

using Span = std::span<const double>;
using group_util::pad;

// The symmetric 1-2-2-1 weighting of the last four rows; rows 0 to 2 have none.
std::vector<double> vigor_weight(Span x) {
    std::vector<double> out = nan_vector(x.size());
    for (std::size_t t = 3; t < x.size(); ++t)
        out[t] = (((2.0 * x[t - 1] + x[t]) + 2.0 * x[t - 2]) + x[t - 3]) / 6.0;
    return out;
}

std::vector<double> double_ema(Span x, std::uint64_t m) {
    const double alpha = kernels::ema_alpha(m);
    return kernels::ema(kernels::ema(x, m, alpha), m, alpha);
}

struct Extremes {
    std::vector<double> highest, lowest;
};
Extremes extremes(Span high, Span low, std::uint64_t n) {
    return {oscillators::hhv(high, n), kernels::rolling_min(low, n)};
}

// Each row's distance of the close from the middle of its window's range, and that range, written
// over the window's extremes.
//
// Where no high or low is NaN, both extremes come a stretch at a time and each row's distance and
// range are made from them as they come, into memory nothing filled first: no column of either
// extreme is written and read again.
struct DistanceRange {
    std::vector<double> held_dist, held_range;
    Buffer<double> fresh_dist{}, fresh_range{};
    Span dist, range;
};
SARNEL_LANES_LOOP DistanceRange distance_range(Span high, Span low, Span close, std::size_t rows, std::uint64_t n) {
    if (n > 0 && n <= rows) {
        namespace seg = kernels::segments;
        const std::size_t w = static_cast<std::size_t>(n);
        DistanceRange r;
        double *dist = nullptr, *range = nullptr;
        r.fresh_dist = ops::fresh_values<double>(rows, dist);
        r.fresh_range = ops::fresh_values<double>(rows, range);
        // The rows before the first window: the extremes' NaN.
        const double none = kNaN;
        for (std::size_t t = 0; t + 1 < w; ++t) {
            dist[t] = close[t] - (none + none) * 0.5;
            range[t] = none - none;
        }
        const bool done = kernels::block::max_min_rows(
            high.first(rows), low.first(rows), w,
            [&](std::size_t from, std::size_t e, const double* hh, const double* ll) {
                const double* c = close.data() + from;
                double *d = dist + from, *g = range + from;
                const std::size_t count = e - from;
                std::size_t j = 0;
                for (; j + seg::kLanes <= count; j += seg::kLanes) {
                    const seg::V h = seg::load(hh + j), l = seg::load(ll + j);
                    seg::store(d + j, seg::load(c + j) - (h + l) * 0.5);
                    seg::store(g + j, h - l);
                }
                for (; j < count; ++j) {
                    d[j] = c[j] - (hh[j] + ll[j]) * 0.5;
                    g[j] = hh[j] - ll[j];
                }
            });
        if (done) {
            r.dist = Span(dist, rows);
            r.range = Span(range, rows);
            return r;
        }
    }
    auto x = extremes(high.first(rows), low.first(rows), n);
    for (std::size_t t = 0; t < rows; ++t) {
        const double hh = x.highest[t], ll = x.lowest[t];
        x.highest[t] = close[t] - (hh + ll) * 0.5;
        x.lowest[t] = hh - ll;
    }
    DistanceRange r{std::move(x.highest), std::move(x.lowest), {}, {}, {}, {}};
    r.dist = Span(r.held_dist.data(), rows);
    r.range = Span(r.held_range.data(), rows);
    return r;
}

// The line (and its signal's average, s > 0) from the averages run one after another: kept for periods
// of 0, which no directive binds.
std::vector<double> composed_line(Span high, Span low, Span close, std::size_t rows, std::uint64_t n, std::uint64_t m,
                                  std::uint64_t s) {
    const DistanceRange x = distance_range(high, low, close, rows, n);
    const Span dist = x.dist, range = x.range;
    const auto d = double_ema(dist, m);
    const auto g = double_ema(range, m);
    std::vector<double> out(rows);
    for (std::size_t t = 0; t < rows; ++t) out[t] = d[t] / (0.5 * g[t]) * 100.0;
    if (s > 0) out = kernels::ema(out, s, kernels::ema_alpha(s));
    return pad(std::move(out), high.size());
}

}  // namespace

std::vector<double> relative_vigor(Span open, Span high, Span low, Span close, std::uint64_t n, std::uint64_t origin) {
    const std::size_t rows = checked::common_len({open, high, low, close});
    std::vector<double> co(rows), hl(rows);
    for (std::size_t t = 0; t < rows; ++t) {
        co[t] = close[t] - open[t];
        hl[t] = high[t] - low[t];
    }
    const auto num = kernels::rolling_mean(vigor_weight(co), n, origin);
    const auto den = kernels::rolling_mean(vigor_weight(hl), n, origin);
    std::vector<double> out(rows);
    for (std::size_t t = 0; t < rows; ++t) out[t] = num[t] / den[t];
    return pad(std::move(out), close.size());
}

std::vector<double> relative_vigor_signal(Span open, Span high, Span low, Span close, std::uint64_t n,
                                          std::uint64_t origin) {
    return vigor_weight(relative_vigor(open, high, low, close, n, origin));
}

// The first pass's arithmetic, so that a line evaluated and one read for the first time are the same
// compiled operations: where two NaNs meet, which comes out depends on how they were compiled.
std::vector<double> stoch_momentum(Span high, Span low, Span close, std::uint64_t n, std::uint64_t m) {
    return stoch_momentum_first(high, low, close, n, m, 0, 0).take_values();
}

std::vector<double> stoch_momentum_signal(Span high, Span low, Span close, std::uint64_t n, std::uint64_t m,
                                          std::uint64_t s) {
    return stoch_momentum_first(high, low, close, n, m, s, 0).take_values();
}

namespace {

// The two averages of the distance and the two of the range, then the signal's average when there is one.
std::size_t stoch_momentum_state_len(std::uint64_t s) { return s > 0 ? 5 : 4; }

// The last value of `ema`, kernels::ema over x with period n, or none when it never got its seed.
std::optional<double> seeded_last(Span x, std::uint64_t n, const std::vector<double>& ema) {
    if (!group_util::ema_seeded(x, n)) return std::nullopt;
    return ema.back();
}

// One row of the smoothed momentum index from the EMAs before it: the value, EMAs advanced.
double stoch_momentum_step(double dist, double range, double alpha, std::span<double, 4> e) {
    e[0] = kernels::ema_step(e[0], dist, alpha);
    e[1] = kernels::ema_step(e[1], e[0], alpha);
    e[2] = kernels::ema_step(e[2], range, alpha);
    e[3] = kernels::ema_step(e[3], e[2], alpha);
    return e[1] / (0.5 * e[3]) * 100.0;
}

}  // namespace

namespace {

// The state from the last values of the distance's two averages (a, b), the range's two (c, d) and,
// for the signal (s > 0), of the signal's average (signal(), asked only when the four are seeded);
// each absent when its average had not seeded.
template <class Signal>
std::optional<IndicatorState> momentum_state(std::optional<double> a, std::optional<double> b, std::optional<double> c,
                                             std::optional<double> d, std::uint64_t s, Signal&& signal) {
    const std::size_t len = stoch_momentum_state_len(s);
    // The distance's first average holds a NaN before the second seeded: the second never seeds, so
    // every later line (and signal) value is the unseeded average's NaN.
    if (a && !b && std::isnan(*a)) return missing_for_good_state(len);
    if (!a || !b || !c || !d) return std::nullopt;
    IndicatorState st{*a, *b, *c, *d};
    if (s > 0) {
        const std::optional<double> sig = signal();
        if (!sig) {
            // A seeded average that holds a NaN keeps it: the line stays NaN and never gives the
            // signal's average its seed.
            const bool line_missing = std::isnan(*a) || std::isnan(*b) || std::isnan(*c) || std::isnan(*d);
            return line_missing ? std::optional(missing_for_good_state(len)) : std::nullopt;
        }
        st.push_back(*sig);
    }
    return st;
}

}  // namespace

std::optional<IndicatorState> stoch_momentum_seed(Span high, Span low, Span close, std::uint64_t n, std::uint64_t m,
                                                  std::uint64_t s) {
    const std::size_t rows = checked::common_len({high, low, close});
    if (n == 0 || m == 0 || rows == 0) return std::nullopt;
    const DistanceRange x = distance_range(high, low, close, rows, n);
    const Span dist = x.dist, range = x.range;
    const double alpha = kernels::ema_alpha(m);
    const auto d1 = kernels::ema(dist, m, alpha), g1 = kernels::ema(range, m, alpha);
    const auto d2 = kernels::ema(d1, m, alpha), g2 = kernels::ema(g1, m, alpha);
    return momentum_state(seeded_last(dist, m, d1), seeded_last(d1, m, d2), seeded_last(range, m, g1),
                          seeded_last(g1, m, g2), s, [&] {
                              std::vector<double> v(rows);
                              for (std::size_t t = 0; t < rows; ++t) v[t] = d2[t] / (0.5 * g2[t]) * 100.0;
                              return seeded_last(v, s, kernels::ema(v, s, kernels::ema_alpha(s)));
                          });
}

namespace {

// Frames from this many rows on are read a row at a time past their first kStreamHead rows: there
// the whole-column pass's distance, range and two averages outgrow together the blocks the allocator
// keeps, so that each would come freshly mapped, every page zeroed by the system first (below it, the
// columns' averages, run side by side, are the faster).
constexpr std::size_t kStreamRows = util::kKeptBytes / (4 * sizeof(double));
constexpr std::size_t kStreamHead = 4096;

// The first read of a long frame without a column of its own for any step: the first kStreamHead rows
// and the state after them as the whole-column pass gives them, then each later row through the
// averages as its window's extremes come (the steps the resume form takes), the result written once.
// Nothing where that pass leaves no seeded state by then (the averages still warming up, or missing
// for good), the state is asked for before then, or a high or low is NaN.
SARNEL_HOT_LOOP std::optional<Buffer<double>> stoch_momentum_streamed(Span high, Span low, Span close,
                                                                      std::size_t rows, std::uint64_t n,
                                                                      std::uint64_t m, std::uint64_t s,
                                                                      std::size_t upto, std::size_t long_rows,
                                                                      std::optional<IndicatorState>& state) {
    const std::size_t head = kStreamHead, len = stoch_momentum_state_len(s);
    if (rows < std::max(long_rows, 2 * head) || n > head || (upto > 0 && upto < head)) return std::nullopt;
    const FirstPass first = stoch_momentum_first(high.first(head), low.first(head), close.first(head), n, m, s, head);
    if (!first.state || first.state->size() != len) return std::nullopt;
    double* o = nullptr;
    Buffer<double> out = ops::fresh_values<double>(rows, o);
    const Span before = first.rows();
    std::copy(before.begin(), before.end(), o);
    std::array<double, 4> e{(*first.state)[0], (*first.state)[1], (*first.state)[2], (*first.state)[3]};
    double sig = s > 0 ? (*first.state)[4] : 0.0;
    const double alpha = kernels::ema_alpha(m), alpha_s = s > 0 ? kernels::ema_alpha(s) : 0.0;
    const auto state_now = [&] {
        IndicatorState st(e.begin(), e.end());
        if (s > 0) st.push_back(sig);
        return st;
    };
    if (upto == head) state = state_now();
    // The windows of rows head .. rows - 1, from the n - 1 rows before head on.
    const std::size_t w = static_cast<std::size_t>(n), from = head + 1 - w;
    const bool done = kernels::block::max_min_rows(
        high.subspan(from, rows - from), low.subspan(from, rows - from), w,
        [&](std::size_t b, std::size_t end, const double* hh, const double* ll) {
            const std::size_t first_row = from + b, count = end - b;
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t t = first_row + k;
                const double v = stoch_momentum_step(close[t] - (hh[k] + ll[k]) * 0.5, hh[k] - ll[k], alpha, e);
                if (s > 0) sig = kernels::ema_step(sig, v, alpha_s);
                o[t] = s > 0 ? sig : v;
                if (t + 1 == upto) state = state_now();
            }
        });
    if (!done) {
        state.reset();
        return std::nullopt;
    }
    return out;
}

}  // namespace

FirstPass stoch_momentum_first(Span high, Span low, Span close, std::uint64_t n, std::uint64_t m, std::uint64_t s,
                               std::size_t settled) {
    return detail::stoch_momentum_first_long_from(high, low, close, n, m, s, settled, kStreamRows);
}

FirstPass detail::stoch_momentum_first_long_from(Span high, Span low, Span close, std::uint64_t n, std::uint64_t m,
                                                 std::uint64_t s, std::size_t settled, std::size_t long_rows) {
    const std::size_t rows = checked::common_len({high, low, close});
    if (rows == 0) return {nan_vector(high.size()), std::nullopt};
    if (n == 0 || m == 0) return {composed_line(high, low, close, rows, n, m, s), std::nullopt};
    const std::size_t upto = std::min(settled, rows);
    {
        FirstPass out;
        if (auto streamed = stoch_momentum_streamed(high, low, close, rows, n, m, s, upto, long_rows, out.state)) {
            if (rows == high.size()) {
                out.fresh = std::move(*streamed);
            } else {
                const Span v = streamed->span();
                out.values = pad(std::vector<double>(v.begin(), v.end()), high.size());
            }
            return out;
        }
    }
    // Each pair of averages runs as one chain, giving the second average's values and both states
    // after the settled rows together.
    const DistanceRange x = distance_range(high, low, close, rows, n);
    const Span dist = x.dist, range = x.range;
    // The range's averages first: the distance's pass then writes the line, each row's quotient as its
    // average comes. Every column here goes into memory nothing filled first.
    const FirstPass g = cascade::ema_of_ema_first(range, m, upto, true);
    FirstPass d = cascade::ema_of_ema_over_half_first(dist, g.rows(), m, upto);
    const std::span<const double> line = d.rows();
    // A chain's two stages, or the first stage's NaN alone when a NaN it took keeps the second from
    // seeding, or nothing while it warms up.
    using Last = std::optional<double>;
    const auto stages = [](const FirstPass& f) -> std::array<Last, 2> {
        if (!f.state) return {};
        if (f.state->size() != 2) return {Last(kNaN), Last()};
        return {(*f.state)[0], (*f.state)[1]};
    };
    FirstPass out;
    std::optional<FirstPass> sig;
    if (s > 0) sig = kernels::ema_first(line, s, kernels::ema_alpha(s), upto, 0, true);
    if (upto > 0) {
        const auto [a, b] = stages(d);
        const auto [c, e] = stages(g);
        out.state = momentum_state(a, b, c, e, s,
                                   [&] { return sig->state ? Last((*sig->state)[0]) : Last(); });
    }
    FirstPass& values = s > 0 ? *sig : d;
    if (rows == high.size()) out.fresh = std::move(values.fresh);
    else out.values = pad(std::move(values).take_values(), high.size());
    return out;
}

std::optional<Resumed> stoch_momentum_resume(Span high, Span low, Span close, std::uint64_t n, std::uint64_t m,
                                             std::uint64_t s, std::size_t r, Span state) {
    const std::size_t rows = checked::common_len({high, low, close});
    // Row 0 too when the window is one row: the state carries every average, and the window's extremes
    // need the n - 1 rows before r only.
    if (n == 0 || m == 0 || r > rows) return std::nullopt;
    if (is_missing_for_good(state, stoch_momentum_state_len(s)))
        return Resumed{nan_vector(rows - r), IndicatorState(state.begin(), state.end())};
    if (state.size() != stoch_momentum_state_len(s) || r + 1 < n) return std::nullopt;
    // The extremes of the windows of rows r .. rows - 1, from the n - 1 rows before r on.
    const std::size_t from = r + 1 - static_cast<std::size_t>(n);
    const auto x = extremes(high.subspan(from, rows - from), low.subspan(from, rows - from), n);
    const double alpha = kernels::ema_alpha(m), alpha_s = s > 0 ? kernels::ema_alpha(s) : 0.0;
    std::array<double, 4> e{state[0], state[1], state[2], state[3]};
    double sig = s > 0 ? state[4] : 0.0;
    Resumed out{std::vector<double>(rows - r), {}};
    for (std::size_t t = r; t < rows; ++t) {
        const double hh = x.highest[t - from], ll = x.lowest[t - from];
        const double v = stoch_momentum_step(close[t] - (hh + ll) * 0.5, hh - ll, alpha, e);
        if (s > 0) sig = kernels::ema_step(sig, v, alpha_s);
        out.values[t - r] = s > 0 ? sig : v;
    }
    out.state.assign(e.begin(), e.end());
    if (s > 0) out.state.push_back(sig);
    return out;
}

std::vector<double> ttm_squeeze(Span high, Span low, Span close, std::uint64_t n, std::uint64_t origin) {
    const std::size_t rows = checked::common_len({high, low, close});
    const auto x = extremes(high.first(rows), low.first(rows), n);
    // The mean's vector becomes the distance of the close from the middle of the range and the mean.
    std::vector<double> delta = kernels::rolling_mean(close.first(rows), n, origin);
    for (std::size_t t = 0; t < rows; ++t)
        delta[t] = close[t] - ((x.highest[t] + x.lowest[t]) * 0.5 + delta[t]) * 0.5;
    // A line fitted to one row passes through it: the regression of a one-row window is its value,
    // where the least-squares sums have no slope to give (their determinant is zero).
    if (n == 1) return pad(std::move(delta), high.size());
    // The regression starts its own warm-up at the first row delta has a value.
    // Over every row, so the line's sums restart on the rows of the input, not of its first value.
    return pad(statistic::linearreg(delta, n, origin), high.size());
}

std::vector<double> ttm_squeeze_on(Span high, Span low, Span close, std::uint64_t n, double kb, double kk,
                                   std::uint64_t origin) {
    const std::size_t rows = checked::common_len({high, low, close});
    const Span h = high.first(rows), l = low.first(rows), c = close.first(rows);
    const auto mean = kernels::rolling_mean(c, n, origin);
    const auto var = statistic::var(c, n, origin);
    const auto atr = kernels::rolling_mean(volatility::tr(h, l, c), n, origin);
    std::vector<double> out(rows);
    for (std::size_t t = 0; t < rows; ++t) {
        const double sd = std::isnan(var[t]) ? kNaN : (var[t] > 0.0 ? std::sqrt(var[t]) : 0.0);
        const double m = mean[t];
        const double boll_up = m + kb * sd, kelt_up = kk * atr[t] + m;
        if (std::isnan(boll_up) || std::isnan(kelt_up)) {
            out[t] = kNaN;
            continue;
        }
        // Strictly inside on both sides; touching is not a squeeze.
        out[t] = (boll_up < kelt_up && m - kk * atr[t] < m - kb * sd) ? 1.0 : 0.0;
    }
    return pad(std::move(out), high.size());
}

namespace {

struct VortexBars {
    const double *h, *l, *c;
    bool plus;
};

// Rows from .. from + len of the movement (series 0: |high - previous low| for plus, |low - previous
// high| for minus) or of the true range (series 1), four rows to a vector where they can.
SARNEL_LANES_LOOP void vortex_rows(const void* context, std::size_t series, std::size_t from, std::size_t len,
                                   double* out) {
    namespace lanes = kernels::lanes;
    // The bars' pointers held apart from the context, which the result's stores could alias.
    const VortexBars b = *static_cast<const VortexBars*>(context);
    const double *h = b.h, *l = b.l, *c = b.c;
    const std::size_t end = from + len;
    std::size_t t = from;
    if (t == 0 && len > 0) out[t++] = kNaN;  // the first bar has none before it
    if (series == 0) {
        const double* now = b.plus ? h : l;
        const double* before = b.plus ? l : h;
        for (; t + lanes::kLanes <= end; t += lanes::kLanes)
            lanes::store(out + (t - from), lanes::abs(lanes::load(now + t) - lanes::load(before + t - 1)));
        for (; t < end; ++t) out[t - from] = std::abs(now[t] - before[t - 1]);
    } else {
        const lanes::F64x4 floor = volatility::true_range_floor();
        for (; t + lanes::kLanes <= end; t += lanes::kLanes)
            lanes::store(out + (t - from),
                         volatility::true_range(lanes::load(h + t), lanes::load(l + t), lanes::load(c + t - 1), floor));
        for (; t < end; ++t) out[t - from] = volatility::true_range(h[t], l[t], c[t - 1]);
    }
}

}  // namespace

std::vector<double> vortex(Span high, Span low, Span close, std::uint64_t n, bool plus, std::uint64_t origin) {
    const std::size_t rows = checked::common_len({high, low, close});
    // The movements and true ranges are made a stretch at a time as the window sums read them, and
    // the ratio taken as each row's sums come: one pass, no column for either series.
    const VortexBars bars{high.data(), low.data(), close.data(), plus};
    return pad(window::window_sum_ratio(rows, n, kernels::restart_period(n), origin, vortex_rows, &bars), high.size());
}

Buffer<double> vortex_fresh(Span high, Span low, Span close, std::uint64_t n, bool plus, std::uint64_t origin) {
    const std::size_t rows = checked::common_len({high, low, close});
    const VortexBars bars{high.data(), low.data(), close.data(), plus};
    double* out = nullptr;
    Buffer<double> values = ops::fresh_values<double>(high.size(), out);
    window::window_sum_ratio_into(rows, n, kernels::restart_period(n), origin, vortex_rows, &bars, out);
    std::fill(out + rows, out + high.size(), kNaN);
    return values;
}

std::vector<double> coppock_roc(Span x, std::uint64_t k, RowRange rows) {
    return group_util::rate_of_change(x, k, rows);
}

namespace {

struct CoppockRates {
    Span x;
    std::uint64_t r1, r2;
    std::size_t head;  // the rows before it lack a close for the longer rate
};

// Rows from .. from + count of the two rates of coppock_roc summed, without their own columns; four
// rows at a time (groups of four from `head` on) where none of their closes is NaN (which of two NaNs
// a sum passes on may differ between the lanes and one row).
SARNEL_LANES_LOOP void coppock_rates(const void* context, std::size_t from, std::size_t count, double* out) {
    namespace lanes = kernels::lanes;
    const CoppockRates c = *static_cast<const CoppockRates*>(context);
    const Span x = c.x;
    const std::size_t len = x.size(), head = c.head, end = from + count;
    const auto sum_at = [&](std::size_t t) {
        return group_util::rate_of_change_at(x, t, c.r1) + group_util::rate_of_change_at(x, t, c.r2);
    };
    std::size_t t = from;
    for (; t < end && t < head; ++t) out[t - from] = sum_at(t);
    while (t < end) {
        const std::size_t g = head + (t - head) / 4 * 4, stop = std::min(end, g + 4);
        if (g + 4 > len) {
            for (; t < end; ++t) out[t - from] = sum_at(t);
            break;
        }
        // Once per line of closes: the stretches come between the average's own work, which breaks
        // up the stream the hardware would otherwise see ahead of time.
        if ((g - head) % 8 == 0) ops::lanes::prefetch_ahead(x.data() + g, ops::lanes::kReadAhead);
        const lanes::F64x4 now = lanes::load(x.data() + g), a = lanes::load(x.data() + (g - c.r1)),
                           b = lanes::load(x.data() + (g - c.r2));
        const auto nan = (now != now) | (a != a) | (b != b);
        if ((nan[0] | nan[1]) | (nan[2] | nan[3])) {
            for (; t < stop; ++t) out[t - from] = sum_at(t);
            continue;
        }
        const lanes::F64x4 v = (now / a - 1.0) * 100.0 + (now / b - 1.0) * 100.0;
        if (t == g && stop == g + 4) {
            lanes::store(out + (t - from), v);
            t = stop;
            continue;
        }
        for (; t < stop; ++t) out[t - from] = v[t - g];
    }
}

}  // namespace

std::vector<double> coppock(Span x, std::uint64_t w, std::uint64_t r1, std::uint64_t r2, std::uint64_t origin) {
    // The rates' sum is made a block at a time as the weighted average reads it: neither it nor the
    // rates have a column, and the result is written once.
    const std::size_t len = x.size();
    const CoppockRates rates{x, r1, r2, static_cast<std::size_t>(std::min<std::uint64_t>(std::max(r1, r2), len))};
    return ma::wma_fed(len, w, origin, coppock_rates, &rates);
}

std::vector<double> dkx(Span open, Span high, Span low, Span close, std::uint64_t origin) {
    const std::size_t rows = checked::common_len({open, high, low, close});
    std::vector<double> raw(rows);
    for (std::size_t t = 0; t < rows; ++t) raw[t] = (((3.0 * close[t] + low[t]) + open[t]) + high[t]) / 6.0;
    return pad(ma::wma(raw, 20, origin), close.size());
}

std::vector<double> dkx_ma(Span open, Span high, Span low, Span close, std::uint64_t n, std::uint64_t origin) {
    return kernels::rolling_mean(dkx(open, high, low, close, origin), n, origin);
}

}  // namespace sarnel::group_b
