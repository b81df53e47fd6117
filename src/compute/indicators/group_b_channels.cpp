// Supertrend, the Keltner channel bands and the Keltner channel width: overlays on the average true
// range.
#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compute/indicators/checked.h"
#include "compute/indicators/group_b.h"
#include "compute/indicators/trend/ma.h"
#include "compute/indicators/trend/volatility.h"
#include "compute/kernels.h"
#include "compute/segment_lanes.h"
#include "core/column/elementwise.h"

namespace sarnel::group_b {

namespace {

using Span = std::span<const double>;

bool resumable(std::size_t start, std::size_t rows) { return start > 0 && start <= rows; }
bool peekable(std::size_t i, std::size_t rows) { return i > 0 && i < rows; }

// ---- supertrend ----

// checked::min_ignoring_nan(b, a) and checked::max_ignoring_nan(b, a) for a number b: b unless a is
// the lesser (greater); a NaN a compares false and gives b. minsd/maxsd, which yield their second
// operand unless the first one wins, so the choice compiles without a branch.
inline double min_over_number(double a, double b) noexcept {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(a), _mm_set_sd(b)));
#else
    return a < b ? a : b;
#endif
}
inline double max_over_number(double a, double b) noexcept {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(a), _mm_set_sd(b)));
#else
    return a > b ? a : b;
#endif
}

// A bar's midpoint (high + low) * 0.5, for one bar or four side by side; of two NaNs the low's. Chosen
// here, not left to the order the compiler gives the addition's operands, so that every form carries
// the same one.
template <class T>
T midpoint(T high, T low) noexcept {
    namespace lanes = kernels::lanes;
    return lanes::select(lanes::is_nan(low), low, high + low) * lanes::constant<T>(0.5);
}

// The trailing bands and the trend after the last bar; `prev` is that bar's close.
struct Trend {
    double direction, upper, lower, prev;

    // Starts the bands at the first bar with an ATR slot, in a down trend.
    static Trend start(double high, double low, double close, double atr, double m) noexcept {
        const double mid = (high + low) * 0.5;
        const double f = m * atr;
        return {-1.0, mid + f, mid - f, close};
    }

    // One more bar: ratchet the bands, flip the trend when the close crosses the band it watches.
    void step(double high, double low, double close, double atr, double m) noexcept {
        ratchet(midpoint(high, low), atr, m);
        direction = up_after(direction != -1.0, close) ? 1.0 : -1.0;
        prev = close;
    }

    // The final bands after one more bar, from its midpoint and ATR; `prev` still the close before it.
    void ratchet(double mid, double atr, double m) noexcept {
        const double o = m * atr;
        const double bu = mid + o, bl = mid - o;
        // A NaN basic band leaves the final band as it was. Not std::fmin/fmax: the compiler may swap
        // their operands, and between two NaNs (or two zeros) the result then depends on the call site,
        // so the batch and the resumed rows would carry different ones.
        if (std::isnan(bu) | std::isnan(bl)) [[unlikely]] {
            upper = upper < prev ? bu : checked::min_ignoring_nan(bu, upper);
            lower = prev < lower ? bl : checked::max_ignoring_nan(bl, lower);
        } else {
            // The same choices as one instruction each: whether a bar's basic band tightens the final
            // one is a coin toss, which as a branch mispredicts on every other bar.
            upper = upper < prev ? bu : min_over_number(upper, bu);
            lower = prev < lower ? bl : max_over_number(lower, bl);
        }
    }

    // Whether the trend is up after a bar closing at `close`, the bands ratcheted, from whether it was
    // (a NaN close crosses nothing).
    bool up_after(bool up, double close) const noexcept { return up ? !(close < lower) : close > upper; }

    double value(bool want_direction) const noexcept {
        if (want_direction) return direction;
        return direction == 1.0 ? lower : upper;
    }
    // value() once the trend is +1 (up) or -1, as every step leaves it.
    double value(bool up, bool want_direction) const noexcept {
        if (want_direction) return up ? 1.0 : -1.0;
        return up ? lower : upper;
    }

    IndicatorState state(double atr) const { return {direction, upper, lower, prev, atr}; }
};

// Rows per block of supertrend's first pass: its two buffers stay in the first-level cache.
inline constexpr std::size_t kBandBlock = 128;

// ---- Keltner ----

double band_sign(double m, bool upper) noexcept { return upper ? m : -m; }

}  // namespace

// The batch values and the seed are the first pass's, so that all three forms are the same compiled
// operations (which of two NaNs comes out depends on how they were compiled).
std::vector<double> supertrend(Span high, Span low, Span close, std::uint64_t p, double m, bool direction) {
    return supertrend_first(high, low, close, p, m, direction, 0).take_values();
}

std::optional<IndicatorState> supertrend_seed(Span high, Span low, Span close, std::uint64_t p, double m) {
    const std::size_t rows = checked::common_len({high, low, close});
    return supertrend_first(high, low, close, p, m, false, rows).state;
}

// One pass over the bars: the true range, its Wilder average (the seed rule and the fused
// multiply-add step of the ATR's own pass) and the bands, each row written once into fresh memory.
SARNEL_LANES_LOOP FirstPass supertrend_first(Span high, Span low, Span close, std::uint64_t p, double m,
                                             bool direction, std::size_t settled) {
    FirstPass out;
    const std::size_t len = high.size(), rows = checked::common_len({high, low, close});
    if (p == 0 || p >= rows) {
        out.values = nan_vector(len);
        return out;
    }
    const double *h = high.data(), *l = low.data(), *c = close.data();
    // The ATR seeds at the row where the n-th valid true range falls (rows when it never does), on
    // their mean; row p at the earliest.
    double sum = 0.0;
    std::uint64_t count = 0;
    std::size_t seed = 1;
    for (; seed < rows; ++seed) {
        const double tr = volatility::true_range(h[seed], l[seed], c[seed - 1]);
        if (std::isnan(tr)) continue;
        sum += tr;
        if (++count == p) break;
    }
    double* o = nullptr;
    out.fresh = ops::fresh_f64(len, o);
    const std::size_t first = static_cast<std::size_t>(p), upto = std::min(settled, rows);
    std::fill(o, o + first, kNaN);
    std::fill(o + rows, o + len, kNaN);
    double a = seed == first ? sum / static_cast<double>(p) : kNaN;  // the ATR at the current row
    Trend t = Trend::start(h[first], l[first], c[first], a, m);
    o[first] = t.value(direction);
    Trend last = t;
    double last_a = a;
    // Rows [from, to) by run(b, e), which steps t over rows b .. e-1 and leaves a at row e-1's ATR; the
    // trend after row upto - 1 kept.
    const auto bars = [&](std::size_t from, std::size_t to, auto&& run) {
        if (from >= to) return;
        const std::size_t cut = std::clamp(upto, from, to);
        run(from, cut);
        if (cut == upto) last = t, last_a = a;
        run(cut, to);
    };
    // Rows with the ATR of each from next_atr(row).
    const auto each = [&](auto next_atr) {
        return [&, next_atr](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) {
                a = next_atr(i);
                t.step(h[i], l[i], c[i], a, m);
                o[i] = t.value(direction);
            }
        };
    };
    bars(first + 1, std::min(seed, rows), each([](std::size_t) { return kNaN; }));
    if (seed < rows) {
        const double mean = sum / static_cast<double>(p);
        if (seed > first) bars(seed, seed + 1, each([mean](std::size_t) { return mean; }));
        const double decay = kernels::wilder_decay(p), weight = kernels::wilder_weight(p);
        double s = mean;
        // The rows' weighted true ranges and midpoints are independent of each other: formed four rows
        // to an instruction into a block that stays in cache, ahead of the average's chain and the bands.
        bars(seed + 1, rows, [&](std::size_t b, std::size_t e) {
            namespace lanes = kernels::lanes;
            alignas(32) double wtr[kBandBlock], mids[kBandBlock];
            const lanes::F64x4 floor = volatility::true_range_floor(), w4 = lanes::splat(weight);
            for (std::size_t cb = b; cb < e; cb += kBandBlock) {
                const std::size_t n = std::min(kBandBlock, e - cb);
                const double *hb = h + cb, *lb = l + cb, *cb_prev = c + cb - 1;
                std::size_t k = 0;
                for (; k + 4 <= n; k += 4) {
                    const lanes::F64x4 hh = lanes::load(hb + k), ll = lanes::load(lb + k);
                    lanes::store(wtr + k, w4 * volatility::true_range(hh, ll, lanes::load(cb_prev + k), floor));
                    lanes::store(mids + k, midpoint(hh, ll));
                }
                for (; k < n; ++k) {
                    wtr[k] = weight * volatility::true_range(hb[k], lb[k], cb_prev[k]);
                    mids[k] = midpoint(hb[k], lb[k]);
                }
                // Trend::step with the trend as a flag, the trend's values in registers.
                Trend u = t;
                bool up = u.direction != -1.0;
                for (k = 0; k < n; ++k) {
                    s = std::fma(decay, s, wtr[k]);  // kernels::wilder_step, its product formed above
                    u.ratchet(mids[k], s, m);
                    up = u.up_after(up, c[cb + k]);
                    u.prev = c[cb + k];
                    o[cb + k] = u.value(up, direction);
                }
                u.direction = up ? 1.0 : -1.0;
                t = u;
            }
            a = s;
        });
    }
    if (first < upto && seed < upto) out.state = last.state(last_a);
    return out;
}

std::optional<Resumed> supertrend_resume(Span high, Span low, Span close, std::uint64_t p, double m, bool direction,
                                         std::size_t r, Span state) {
    const std::size_t rows = checked::common_len({high, low, close});
    if (p == 0 || state.size() != kSupertrendStateLen || !resumable(r, rows)) return std::nullopt;
    const Span h = high.first(rows), l = low.first(rows), c = close.first(rows);
    auto atr = volatility::atr_resume(h, l, c, p, r, state.subspan(4, 1));
    if (!atr) return std::nullopt;
    Trend t{state[0], state[1], state[2], state[3]};
    Resumed out{std::vector<double>(rows - r), {}};
    for (std::size_t i = r; i < rows; ++i) {
        t.step(h[i], l[i], c[i], atr->values[i - r], m);
        out.values[i - r] = t.value(direction);
    }
    out.state = t.state(atr->state[0]);
    return out;
}

std::optional<double> supertrend_peek(Span high, Span low, Span close, std::uint64_t p, double m, bool direction,
                                      std::size_t i, Span state) {
    const std::size_t rows = checked::common_len({high, low, close});
    if (p == 0 || state.size() != kSupertrendStateLen || !peekable(i, rows)) return std::nullopt;
    const auto atr = volatility::atr_peek(high.first(rows), low.first(rows), close.first(rows), p, i,
                                          state.subspan(4, 1));
    if (!atr) return std::nullopt;
    Trend t{state[0], state[1], state[2], state[3]};
    t.step(high[i], low[i], close[i], *atr, m);
    return t.value(direction);
}

std::vector<double> keltner_band(Span close, Span high, Span low, std::uint64_t e, std::uint64_t a, double m,
                                 bool upper) {
    // The first pass's arithmetic, so that a band evaluated and one read for the first time are the
    // same compiled operations: where two NaNs meet, which comes out depends on how they were compiled.
    return keltner_first(close, high, low, e, a, m, upper, 0).values;
}

std::optional<IndicatorState> keltner_seed(Span close, Span high, Span low, std::uint64_t e, std::uint64_t a) {
    const std::size_t rows = checked::common_len({close, high, low});
    const auto ema = ma::ema_seed(close.first(rows), e);
    const auto atr = volatility::atr_seed(high.first(rows), low.first(rows), close.first(rows), a);
    if (!ema || !atr) return std::nullopt;
    return IndicatorState{(*ema)[0], (*atr)[0]};
}

namespace {

// The EMA of close and the ATR, each in its one pass with its state after row settled - 1, combined
// row by row in the EMA's column: the values and the state keltner_seed gives over the settled rows
// (absent unless both are seeded by then).
template <class Combine>
FirstPass ema_atr_first(Span close, Span high, Span low, std::uint64_t e, std::uint64_t a, std::size_t settled,
                        Combine&& combine) {
    const std::size_t rows = checked::common_len({close, high, low});
    const Span c = close.first(rows);
    FirstPass out = ma::ema_first(c, e, settled);
    const FirstPass atr = volatility::atr_first(high.first(rows), low.first(rows), c, a, settled);
    const std::span<const double> t = atr.rows();
    for (std::size_t i = 0; i < rows; ++i) out.values[i] = combine(out.values[i], t[i]);
    if (out.state && atr.state) out.state->push_back((*atr.state)[0]);
    else out.state.reset();
    out.values = group_util::pad(std::move(out.values), close.size());
    return out;
}

}  // namespace

FirstPass keltner_first(Span close, Span high, Span low, std::uint64_t e, std::uint64_t a, double m, bool upper,
                        std::size_t settled) {
    const double s = band_sign(m, upper);
    return ema_atr_first(close, high, low, e, a, settled, [s](double ema, double atr) { return s * atr + ema; });
}

namespace {

// The EMA and the ATR of rows r .. rows - 1 from the Keltner state, and the result to fill from them
// (its values sized, its state the one after the last row).
struct EmaAtr {
    Resumed ema, atr, out;
};
std::optional<EmaAtr> resume_ema_atr(Span close, Span high, Span low, std::uint64_t e, std::uint64_t a, std::size_t r,
                                     Span state) {
    const std::size_t rows = checked::common_len({close, high, low});
    if (e == 0 || a == 0 || state.size() != kKeltnerStateLen || !resumable(r, rows)) return std::nullopt;
    const Span c = close.first(rows);
    auto ema = ma::ema_resume(c, e, r, state.first(1));
    auto atr = volatility::atr_resume(high.first(rows), low.first(rows), c, a, r, state.subspan(1, 1));
    if (!ema || !atr) return std::nullopt;
    Resumed out{std::vector<double>(rows - r), {ema->state[0], atr->state[0]}};
    return EmaAtr{std::move(*ema), std::move(*atr), std::move(out)};
}

}  // namespace

std::optional<Resumed> keltner_resume(Span close, Span high, Span low, std::uint64_t e, std::uint64_t a, double m,
                                      bool upper, std::size_t r, Span state) {
    auto t = resume_ema_atr(close, high, low, e, a, r, state);
    if (!t) return std::nullopt;
    const double s = band_sign(m, upper);
    for (std::size_t i = 0; i < t->out.values.size(); ++i) t->out.values[i] = s * t->atr.values[i] + t->ema.values[i];
    return std::move(t->out);
}

std::optional<double> keltner_peek(Span close, Span high, Span low, std::uint64_t e, std::uint64_t a, double m,
                                   bool upper, std::size_t i, Span state) {
    const std::size_t rows = checked::common_len({close, high, low});
    if (e == 0 || a == 0 || state.size() != kKeltnerStateLen || !peekable(i, rows)) return std::nullopt;
    const double ema = kernels::ema_step(state[0], close[i], kernels::ema_alpha(e));
    const auto atr = volatility::atr_peek(high.first(rows), low.first(rows), close.first(rows), a, i,
                                          state.subspan(1, 1));
    if (!atr) return std::nullopt;
    return ema + band_sign(m, upper) * *atr;
}

namespace {
inline double width(double ema, double atr, double m) { return ema == 0.0 ? kNaN : (m + m) * atr / ema; }
}  // namespace

std::vector<double> kcw(Span close, Span high, Span low, std::uint64_t e, std::uint64_t a, double m) {
    return kcw_first(close, high, low, e, a, m, 0).values;
}

FirstPass kcw_first(Span close, Span high, Span low, std::uint64_t e, std::uint64_t a, double m, std::size_t settled) {
    return ema_atr_first(close, high, low, e, a, settled, [m](double ema, double atr) { return width(ema, atr, m); });
}

std::optional<Resumed> kcw_resume(Span close, Span high, Span low, std::uint64_t e, std::uint64_t a, double m,
                                  std::size_t r, Span state) {
    auto t = resume_ema_atr(close, high, low, e, a, r, state);
    if (!t) return std::nullopt;
    for (std::size_t i = 0; i < t->out.values.size(); ++i) t->out.values[i] = width(t->ema.values[i], t->atr.values[i], m);
    return std::move(t->out);
}

}  // namespace sarnel::group_b
