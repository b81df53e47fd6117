#include "compute/indicators/stochastic.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "compute/block_extremes.h"
#include "compute/indicators/checked.h"
#include "compute/indicators/oscillators.h"
#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/restart.h"
#include "compute/running_sums.h"
#include "compute/simd.h"

namespace sarnel::stochastic {

namespace {

// Bars a continued %K keeps at most.
constexpr std::uint64_t kMaxRowsKept = std::uint64_t{1} << 16;

// Two rows per comparison, without an early exit, in registers of the baseline build.
bool has_nan(std::span<const double> x) {
    const double* p = x.data();
    simd::Mask2 a{}, b{};
    std::size_t i = 0;
    for (; i + 4 <= x.size(); i += 4) {
        const simd::F64x2 u = simd::load(p + i), v = simd::load(p + i + 2);
        a |= u != u;
        b |= v != v;
    }
    bool nan = ((a | b)[0] | (a | b)[1]) != 0;
    for (; i < x.size(); ++i) nan |= std::isnan(p[i]);
    return nan;
}

// %K from the window's highest high, lowest low and the row's close. A missing close has no
// position in the range, also when the range is empty.
inline double k_value(double hh, double ll, double c) {
    if (std::isnan(hh) || std::isnan(c)) return kNaN;
    const double range = hh - ll;
    if (range == 0.0) return 0.0;
    return ((c - ll) * 100.0) / range;
}

// k_value of four rows side by side, where the highest high is never NaN: each lane the scalar's
// operations, the selections in its order.
inline kernels::segments::V k_values(kernels::segments::V hh, kernels::segments::V ll, kernels::segments::V c) {
    namespace seg = kernels::segments;
    const seg::V range = hh - ll;
    const seg::V k = ((c - ll) * 100.0) / range;
    return seg::select(c != c, seg::splat(kNaN), seg::select(range == seg::splat(0.0), seg::splat(0.0), k));
}

// Lowest low and highest high of a sliding window, rescanned only when the kept position leaves.
// Rescans move on a strictly better value (the oldest of equal extremes stays); a new row takes
// over on an equal value. Extremes carry no rounding, so any tie rule gives the same values.
struct WindowRange {
    std::size_t lo_pos = 0, hi_pos = 0;
    double lo = kNaN, hi = kNaN;
    bool held = false;

    void update(std::span<const double> high, std::span<const double> low, std::size_t s, std::size_t e) {
        if (!held || lo_pos < s) {
            lo_pos = s;
            lo = low[s];
            for (std::size_t k = s + 1; k <= e; ++k)
                if (low[k] < lo) lo = low[lo_pos = k];
        } else if (low[e] <= lo) {
            lo = low[lo_pos = e];
        }
        if (!held || hi_pos < s) {
            hi_pos = s;
            hi = high[s];
            for (std::size_t k = s + 1; k <= e; ++k)
                if (high[k] > hi) hi = high[hi_pos = k];
        } else if (high[e] >= hi) {
            hi = high[hi_pos = e];
        }
        held = true;
    }
};

// A simple average of the last three values of a stream, summed as the rolling mean sums them: the
// window sum of its own rows, its blocks placed by the rows counted from the input's first row,
// numbered from `origin`.
struct MeanOfThree {
    double ring[3] = {0.0, 0.0, 0.0};
    std::size_t count = 0;
    kernels::running::Blocks blocks;

    explicit MeanOfThree(std::uint64_t origin = 0) : blocks(3, origin) {}

    // The mean once three values have entered, NaN before; `row` is the value's row of the input.
    double push(double v, std::size_t row) {
        ring[count % 3] = v;
        ++count;
        if (count < 3) return kNaN;
        // Row j of the window at the slot it was pushed to.
        const auto at = [&](std::size_t j) { return ring[(count - 1 - (row - j)) % 3]; };
        return kernels::running::window_mean_at(at, row, 3, blocks);
    }
};

bool same_lengths(std::span<const double> a, std::span<const double> b, std::span<const double> c) {
    return a.size() == b.size() && b.size() == c.size();
}

// default_d_rows through the general kernels: %K, then rolling means of three. Where every input is
// a number and every %D row finite, the row loop took the input and its sums met only finite values,
// so both give the same values; any other input goes to the row loop, which decides as before.
std::optional<std::vector<double>> default_d(std::span<const double> high, std::span<const double> low,
                                             std::span<const double> close, int smoothings, std::uint64_t origin) {
    using detail::default_d_rows;
    const std::size_t len = close.size();
    if (len < 64 || !same_lengths(high, low, close)) return default_d_rows(high, low, close, smoothings, origin);
    if (has_nan(high) || has_nan(low) || has_nan(close)) return std::nullopt;
    std::vector<double> d = kernels::rolling_mean(fast_k(high, low, close, 5), 3, origin);
    if (smoothings == 2) d = kernels::rolling_mean(d, 3, origin);
    const std::size_t from = smoothings == 2 ? 8 : 6;
    if (std::all_of(d.begin() + static_cast<std::ptrdiff_t>(from), d.end(), [](double v) { return std::isfinite(v); }))
        return d;
    return default_d_rows(high, low, close, smoothings, origin);
}

// %K over a stretch of RSI values by direct scans of windows of at most 8 rows, written to out[fastk - 1 ..];
// false, with nothing written, where a value is NaN. Four rows side by side, each lane the scalar's
// operations (std::max and std::min as selections in their order).
SARNEL_LANES_LOOP bool rsi_k_direct(std::span<const double> r, std::uint64_t fastk, double* out) {
    namespace seg = kernels::segments;
    if (has_nan(r)) return false;
    const std::size_t w = static_cast<std::size_t>(fastk), len = r.size();
    const double* p = r.data();
    std::size_t e = w - 1;
    for (; e + seg::kLanes <= len; e += seg::kLanes) {
        const seg::V c = seg::load(p + e);
        seg::V hi = c, lo = c;
        for (std::size_t k = e + 1 - w; k <= e; ++k) {
            const seg::V v = seg::load(p + k);
            hi = seg::select(hi < v, v, hi);
            lo = seg::select(v < lo, v, lo);
        }
        seg::store(out + e, k_values(hi, lo, c));
    }
    for (; e < len; ++e) {
        double hi = p[e], lo = p[e];
        for (std::size_t k = e + 1 - w; k <= e; ++k) {
            hi = std::max(hi, p[k]);
            lo = std::min(lo, p[k]);
        }
        out[e] = k_value(hi, lo, p[e]);
    }
    return true;
}

}  // namespace

namespace detail {

// %D of the default stochastics row by row: %K over 5 rows, then `smoothings` averages of three.
std::optional<std::vector<double>> default_d_rows(std::span<const double> high, std::span<const double> low,
                                                  std::span<const double> close, int smoothings, std::uint64_t origin) {
    const std::size_t len = close.size();
    if (len <= 4 || !same_lengths(high, low, close)) return std::nullopt;
    if (has_nan(high) || has_nan(low) || has_nan(close)) return std::nullopt;
    std::vector<double> out(len, kNaN);
    WindowRange range;
    MeanOfThree first(origin), second(origin);
    for (std::size_t e = 4; e < len; ++e) {
        range.update(high, low, e - 4, e);
        const double k = k_value(range.hi, range.lo, close[e]);
        if (std::isnan(k)) return std::nullopt;  // a NaN %K takes the rolling mean's NaN-aware path
        // A NaN mean would take the rolling mean's NaN-aware path: leave such input to it.
        const double slow = first.push(k, e);
        if (first.count < 3) continue;
        if (std::isnan(slow)) return std::nullopt;
        if (smoothings == 1) {
            out[e] = slow;
            continue;
        }
        const double d = second.push(slow, e);
        if (second.count < 3) continue;
        if (std::isnan(d)) return std::nullopt;
        out[e] = d;
    }
    return out;
}

SARNEL_LANES_LOOP std::optional<std::vector<double>> fast_k_blocks(std::span<const double> high,
                                                                  std::span<const double> low,
                                                                  std::span<const double> close, std::uint64_t window) {
    namespace seg = kernels::segments;
    const std::size_t len = close.size();
    if (window == 0 || window > len || !same_lengths(high, low, close)) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(window);
    // The extremes and %K a buffer of rows at a time: no column of extremes, each row written once.
    auto out = kernels::reserved(len);
    kernels::append_nan(out, w - 1);
    const double* c = close.data();
    const bool done = kernels::block::append_max_min_rows(
        high, low, w, out, [c](double* buf, std::size_t from, std::size_t count, const double* hh, const double* ll) {
            std::size_t j = 0;
            for (; j + seg::kLanes <= count; j += seg::kLanes)
                seg::store(buf + j, k_values(seg::load(hh + j), seg::load(ll + j), seg::load(c + from + j)));
            for (; j < count; ++j) buf[j] = k_value(hh[j], ll[j], c[from + j]);
        });
    if (!done) return std::nullopt;
    return out;
}

std::vector<double> fast_k_general(std::span<const double> high, std::span<const double> low,
                                   std::span<const double> close, std::uint64_t window) {
    const std::size_t rows = checked::common_len({high, low, close});
    std::vector<double> out(close.size(), kNaN);
    if (window == 0 || window > rows) return out;
    const auto hh = kernels::rolling_max(high.first(rows), window);
    const auto ll = kernels::rolling_min(low.first(rows), window);
    for (std::size_t i = window - 1; i < rows; ++i) out[i] = k_value(hh[i], ll[i], close[i]);
    return out;
}

std::optional<std::vector<double>> fast_k_small(std::span<const double> high, std::span<const double> low,
                                                std::span<const double> close, std::uint64_t window) {
    const std::size_t len = close.size();
    if (window < 1 || window > 16 || window > len || len > 4096 || !same_lengths(high, low, close)) {
        return std::nullopt;
    }
    if (has_nan(high) || has_nan(low) || has_nan(close)) return std::nullopt;
    std::vector<double> out(len, kNaN);
    WindowRange range;
    for (std::size_t e = window - 1; e < len; ++e) {
        range.update(high, low, e - (window - 1), e);
        out[e] = k_value(range.hi, range.lo, close[e]);
    }
    return out;
}

}  // namespace detail

std::vector<double> fast_k(std::span<const double> high, std::span<const double> low,
                           std::span<const double> close, std::uint64_t window) {
    if (auto small = detail::fast_k_small(high, low, close, window)) return std::move(*small);
    if (auto blocks = detail::fast_k_blocks(high, low, close, window)) return std::move(*blocks);
    return detail::fast_k_general(high, low, close, window);
}

std::vector<double> stochrsi_k(std::span<const double> x, std::uint64_t timeperiod, std::uint64_t fastk) {
    return detail::k_of_rsi(oscillators::rsi(x, timeperiod), fastk);
}

std::vector<double> detail::k_of_rsi(std::span<const double> r, std::uint64_t fastk) {
    const std::size_t len = r.size();
    const std::size_t c = kernels::first_valid(r);
    std::vector<double> out(len, kNaN);
    if (len - c < fastk) return out;
    const std::span<const double> part = r.subspan(c);
    if (fastk >= 1 && fastk <= 8 && rsi_k_direct(part, fastk, out.data() + c)) return out;
    const std::vector<double> k = fast_k(part, part, part, fastk);
    std::copy(k.begin(), k.end(), out.begin() + static_cast<std::ptrdiff_t>(c));
    return out;
}

std::optional<std::vector<double>> stoch_d_default(std::span<const double> high, std::span<const double> low,
                                                   std::span<const double> close, std::uint64_t origin) {
    return default_d(high, low, close, 2, origin);
}

std::optional<std::vector<double>> stochf_d_default(std::span<const double> high, std::span<const double> low,
                                                    std::span<const double> close, std::uint64_t origin) {
    return default_d(high, low, close, 1, origin);
}

std::optional<std::vector<double>> stochrsi_d_default(std::span<const double> x) {
    const std::size_t len = x.size();
    const std::vector<double> r = oscillators::rsi(x, 14);
    const std::size_t c = kernels::first_valid(r);
    std::vector<double> out(len, kNaN);
    if (len - c <= 6) return out;
    MeanOfThree d;
    for (std::size_t e = c + 4; e < len; ++e) {
        double hi = r[e], lo = r[e];
        for (std::size_t k = e - 4; k <= e; ++k) {
            if (std::isnan(r[k])) return std::nullopt;
            hi = std::max(hi, r[k]);
            lo = std::min(lo, r[k]);
        }
        out[e] = d.push(k_value(hi, lo, r[e]), e);
    }
    return out;
}

}  // namespace sarnel::stochastic

namespace sarnel::oscillators {

namespace {

// RSI values kept in the state: the windows of the first new row reach that far back, and the %D
// sum back to its last restart row and that row's window.
std::uint64_t kept_rows(std::uint64_t fastk, bool d_wanted, std::uint64_t fastd) {
    const std::uint64_t k = std::max<std::uint64_t>(fastk, 1) - 1;
    if (!d_wanted) return k;
    const std::uint64_t d = std::max<std::uint64_t>(fastd, 1);
    return sat_add(k, sat_sub(sat_add(kernels::restart_period(d), d), 2));
}

// Slots of the state after the RSI averages and the kept values: the %D sum's restart phase of the
// next row (its row number modulo the restart period), with d_wanted.
std::size_t state_len(std::uint64_t kept, bool d_wanted) { return static_cast<std::size_t>(kept) + (d_wanted ? 3 : 2); }

// The state after the rows of RSI line r, from the RSI's own state s after them.
std::optional<IndicatorState> state_after(IndicatorState s, std::span<const double> r, std::uint64_t k, bool d_wanted,
                                          std::uint64_t fastd) {
    const std::size_t len = r.size();
    // Until k RSI values follow the skipped missing rows, the kept rows are not all values yet: no
    // state, so the next read computes the rows again.
    const bool missing_for_good = rsi_missing_for_good(s[0], s[1]);
    if (!missing_for_good && std::any_of(r.end() - static_cast<std::ptrdiff_t>(k), r.end(),
                                         [](double v) { return std::isnan(v); }))
        return std::nullopt;
    IndicatorState state = std::move(s);
    state.insert(state.end(), r.end() - static_cast<std::ptrdiff_t>(k), r.end());
    if (d_wanted) {
        const std::uint64_t period = kernels::restart_period(std::max<std::uint64_t>(fastd, 1));
        state.push_back(static_cast<double>(len & (period - 1)));
    }
    return state;
}

}  // namespace

std::optional<IndicatorState> stochrsi_seed(std::span<const double> x, std::uint64_t timeperiod,
                                            std::uint64_t fastk, bool d_wanted, std::uint64_t fastd) {
    auto s = rsi_seed(x, timeperiod);
    if (!s) return std::nullopt;
    const std::uint64_t k = kept_rows(fastk, d_wanted, fastd);
    if (x.size() < sat_add(k, timeperiod)) return std::nullopt;
    return state_after(std::move(*s), rsi(x, timeperiod), k, d_wanted, fastd);
}

FirstPass stochrsi_k_first(std::span<const double> x, std::uint64_t timeperiod, std::uint64_t fastk,
                           std::uint64_t settled) {
    settled = std::min<std::uint64_t>(settled, x.size());
    FirstPass r = rsi_first(x, timeperiod, settled);
    FirstPass out{stochastic::detail::k_of_rsi(r.values, fastk), std::nullopt};
    const std::uint64_t k = kept_rows(fastk, false, 0);
    if (r.state && settled >= sat_add(k, timeperiod))
        out.state = state_after(std::move(*r.state), std::span<const double>(r.values).first(settled), k, false, 0);
    return out;
}

std::optional<Resumed> stochrsi_resume(std::span<const double> x, std::uint64_t timeperiod, std::uint64_t fastk,
                                       bool d_wanted, std::uint64_t fastd, std::size_t start,
                                       std::span<const double> state) {
    const std::uint64_t k = kept_rows(fastk, d_wanted, fastd);
    const std::size_t len = x.size();
    if (k > len || state.size() != state_len(k, d_wanted) || start < 1 || start > len || start < k) return std::nullopt;
    auto rr = rsi_resume(x, timeperiod, start, state.first(2));
    if (!rr) return std::nullopt;
    // The kept RSI values followed by the new ones: rows start - k .. len - 1.
    std::vector<double> b(state.begin() + 2, state.begin() + 2 + static_cast<std::ptrdiff_t>(k));
    b.insert(b.end(), rr->values.begin(), rr->values.end());
    // RSI averages missing for good (an input that starts with missing values, a missing or an
    // infinite price): every later RSI value is missing, and so is every %K and %D value built on it.
    const bool missing_for_good = rsi_missing_for_good(state[0], state[1]);
    std::vector<double> out;
    if (missing_for_good) out.assign(b.size(), kNaN);
    else if (std::any_of(b.begin(), b.end(), [](double v) { return std::isnan(v); })) out = stochastic::detail::k_of_rsi(b, fastk);
    else out = stochastic::fast_k(b, b, b, fastk);
    std::size_t skip = static_cast<std::size_t>(k);
    std::uint64_t phase = 0;
    if (missing_for_good && d_wanted) {
        const std::uint64_t mask = kernels::restart_period(std::max<std::uint64_t>(fastd, 1)) - 1;
        phase = (static_cast<std::uint64_t>(checked::f64_to_u64_sat(state.back())) + (len - start)) & mask;
    } else if (d_wanted) {
        // %D's sum restarts on rows counted as the batch counts them: NaN rows put in front move the
        // first kept row to its place in that count.
        const std::uint64_t mask = kernels::restart_period(std::max<std::uint64_t>(fastd, 1)) - 1;
        phase = static_cast<std::uint64_t>(checked::f64_to_u64_sat(state.back())) & mask;
        const std::size_t pad = static_cast<std::size_t>((phase - k) & mask);
        out.insert(out.begin(), pad, kNaN);
        out = kernels::rolling_mean(out, fastd);
        skip += pad;
        phase = (phase + (len - start)) & mask;
    }
    Resumed res;
    res.values.assign(out.begin() + static_cast<std::ptrdiff_t>(skip), out.end());
    res.state = std::move(rr->state);
    res.state.insert(res.state.end(), b.end() - static_cast<std::ptrdiff_t>(k), b.end());
    if (d_wanted) res.state.push_back(static_cast<double>(phase));
    return res;
}

}  // namespace sarnel::oscillators

namespace sarnel::stochastic {

namespace {

// Bars a %K row reads before its own.
std::uint64_t k_reach(std::uint64_t fastk) { return std::min<std::uint64_t>(sat_sub(fastk, 1), kMaxRowsKept); }

}  // namespace

namespace {

// The state's first part: the last bars a %K row reads, of the first `rows` rows.
IndicatorState kept_bars(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                         std::uint64_t fastk, std::size_t rows) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(k_reach(fastk), rows));
    IndicatorState bars;
    bars.reserve(3 * k);
    for (auto in : {high, low, close})
        bars.insert(bars.end(), in.begin() + static_cast<std::ptrdiff_t>(rows - k),
                    in.begin() + static_cast<std::ptrdiff_t>(rows));
    return bars;
}

}  // namespace

FirstPass smoothed_k_first(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                           std::uint64_t fastk, std::span<const exec::MaStage> stages, std::uint64_t settled) {
    const std::size_t len = close.size();
    FirstPass out{fast_k(high, low, close, fastk), std::nullopt};
    const bool fits = high.size() == len && low.size() == len && fastk <= kMaxRowsKept;
    settled = std::min<std::uint64_t>(settled, len);
    if (fits) {
        out.state.emplace();
        exec::append_part(*out.state, kept_bars(high, low, close, fastk, static_cast<std::size_t>(settled)));
    }
    // Each average reads the one before; the %K line itself recovers from a missing bar.
    bool missing = false;
    for (const exec::MaStage& st : stages) {
        FirstPass f = exec::ma_stage_first(out.values, st, settled, missing);
        out.values = std::move(f.values);
        missing = f.state && exec::ma_stage_missing(*f.state, st);
        if (out.state && f.state) {
            exec::append_part(*out.state, *f.state);
        } else {
            out.state.reset();
        }
    }
    if (!fits) out.state.reset();
    return out;
}

std::optional<IndicatorState> smoothed_k_seed(std::span<const double> high, std::span<const double> low,
                                              std::span<const double> close, std::uint64_t fastk,
                                              std::span<const exec::MaStage> stages) {
    const std::size_t len = close.size();
    if (high.size() != len || low.size() != len || fastk > kMaxRowsKept) return std::nullopt;
    IndicatorState out;
    exec::append_part(out, kept_bars(high, low, close, fastk, len));
    std::vector<double> line = fast_k(high, low, close, fastk);
    bool missing = false;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const auto part = exec::ma_stage_seed(line, stages[i], missing);
        if (!part) return std::nullopt;
        missing = exec::ma_stage_missing(*part, stages[i]);
        exec::append_part(out, *part);
        if (i + 1 < stages.size()) line = exec::ma_by_type(line, stages[i].n, stages[i].code);
    }
    return out;
}

std::optional<Resumed> smoothed_k_resume(std::span<const double> high, std::span<const double> low,
                                         std::span<const double> close, std::uint64_t fastk,
                                         std::span<const exec::MaStage> stages, std::size_t start,
                                         std::span<const double> state) {
    const std::size_t len = close.size();
    if (high.size() != len || low.size() != len || start > len || fastk > kMaxRowsKept) return std::nullopt;
    exec::PartReader parts(state);
    const auto bars = parts.next();
    if (!bars || bars->size() % 3 != 0 || bars->size() / 3 > k_reach(fastk)) return std::nullopt;
    const std::size_t k = bars->size() / 3, added = len - start;
    // The kept bars followed by the new ones.
    std::array<std::vector<double>, 3> b;
    const std::array<std::span<const double>, 3> in{high, low, close};
    for (std::size_t j = 0; j < 3; ++j) {
        b[j].reserve(k + added);
        b[j].assign(bars->begin() + static_cast<std::ptrdiff_t>(j * k), bars->begin() + static_cast<std::ptrdiff_t>((j + 1) * k));
        b[j].insert(b[j].end(), in[j].begin() + static_cast<std::ptrdiff_t>(start), in[j].end());
    }
    const std::vector<double> line = fast_k(b[0], b[1], b[2], fastk);
    Resumed out{std::vector<double>(line.end() - static_cast<std::ptrdiff_t>(added), line.end()), {}};
    IndicatorState kept;
    const std::size_t k2 = static_cast<std::size_t>(std::min<std::uint64_t>(k_reach(fastk), k + added));
    kept.reserve(3 * k2);
    for (const auto& v : b) kept.insert(kept.end(), v.end() - static_cast<std::ptrdiff_t>(k2), v.end());
    exec::append_part(out.state, kept);
    for (const exec::MaStage& st : stages) {
        const auto part = parts.next();
        if (!part) return std::nullopt;
        auto r = exec::ma_stage_resume(out.values, st, *part);
        if (!r) return std::nullopt;
        out.values = std::move(r->values);
        exec::append_part(out.state, r->state);
    }
    if (!parts.done()) return std::nullopt;
    return out;
}

std::optional<IndicatorState> stochrsi_d_seed(std::span<const double> x, std::uint64_t timeperiod,
                                              std::uint64_t fastk, exec::MaStage d) {
    const auto k = oscillators::stochrsi_seed(x, timeperiod, fastk, false, 0);
    if (!k) return std::nullopt;
    const auto part = exec::ma_stage_seed(stochrsi_k(x, timeperiod, fastk), d, oscillators::rsi_missing_for_good((*k)[0], (*k)[1]));
    if (!part) return std::nullopt;
    IndicatorState out;
    exec::append_part(out, *k);
    exec::append_part(out, *part);
    return out;
}

FirstPass stochrsi_d_first(std::span<const double> x, std::uint64_t timeperiod, std::uint64_t fastk, exec::MaStage d,
                          std::uint64_t settled) {
    settled = std::min<std::uint64_t>(settled, x.size());
    const FirstPass line = oscillators::stochrsi_k_first(x, timeperiod, fastk, settled);
    const auto& k = line.state;
    FirstPass out = exec::ma_stage_first(line.values, d, settled, k && oscillators::rsi_missing_for_good((*k)[0], (*k)[1]));
    if (!k || !out.state) {
        out.state.reset();
        return out;
    }
    IndicatorState state;
    exec::append_part(state, *k);
    exec::append_part(state, *out.state);
    out.state = std::move(state);
    return out;
}

std::optional<Resumed> stochrsi_d_resume(std::span<const double> x, std::uint64_t timeperiod, std::uint64_t fastk,
                                         exec::MaStage d, std::size_t start, std::span<const double> state) {
    exec::PartReader parts(state);
    const auto pk = parts.next(), pd = parts.next();
    if (!pk || !pd || !parts.done()) return std::nullopt;
    auto k = oscillators::stochrsi_resume(x, timeperiod, fastk, false, 0, start, *pk);
    if (!k) return std::nullopt;
    auto r = exec::ma_stage_resume(k->values, d, *pd);
    if (!r) return std::nullopt;
    Resumed out{std::move(r->values), {}};
    exec::append_part(out.state, k->state);
    exec::append_part(out.state, r->state);
    return out;
}

}  // namespace sarnel::stochastic
