// Supertrend, the Keltner channel bands and the Keltner channel width: overlays on the average true
// range.
#include <cmath>

#include "compute/indicators/checked.h"
#include "compute/indicators/group_b.h"
#include "compute/indicators/trend/ma.h"
#include "compute/indicators/trend/volatility.h"
#include "compute/kernels.h"

namespace sarnel::group_b {

namespace {

using Span = std::span<const double>;

bool resumable(std::size_t start, std::size_t rows) { return start > 0 && start <= rows; }
bool peekable(std::size_t i, std::size_t rows) { return i > 0 && i < rows; }

// ---- supertrend ----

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
        const double mid = (high + low) * 0.5;
        const double o = m * atr;
        const double bu = mid + o, bl = mid - o;
        // A NaN basic band leaves the final band as it was. Not std::fmin/fmax: the compiler may swap
        // their operands, and between two NaNs (or two zeros) the result then depends on the call site,
        // so the batch and the resumed rows would carry different ones.
        upper = upper < prev ? bu : checked::min_ignoring_nan(bu, upper);
        lower = prev < lower ? bl : checked::max_ignoring_nan(bl, lower);
        if (direction == -1.0) {
            direction = close > upper ? 1.0 : -1.0;
        } else {
            direction = close < lower ? -1.0 : 1.0;
        }
        prev = close;
    }

    double value(bool want_direction) const noexcept {
        if (want_direction) return direction;
        return direction == 1.0 ? lower : upper;
    }

    IndicatorState state(double atr) const { return {direction, upper, lower, prev, atr}; }
};

// Runs the batch recursion over rows p .. rows-1 with the ATR column, calling emit(row, trend) after
// each bar. False when there is no row p.
template <class Emit>
bool run_supertrend(Span high, Span low, Span close, std::size_t rows, std::uint64_t p, double m, Emit&& emit) {
    if (p == 0 || p >= rows) return false;
    const auto atr = volatility::atr(high.first(rows), low.first(rows), close.first(rows), p);
    const std::size_t first = static_cast<std::size_t>(p);
    Trend t = Trend::start(high[first], low[first], close[first], atr[first], m);
    emit(first, t);
    for (std::size_t i = first + 1; i < rows; ++i) {
        t.step(high[i], low[i], close[i], atr[i], m);
        emit(i, t);
    }
    return true;
}

// ---- Keltner ----

double band_sign(double m, bool upper) noexcept { return upper ? m : -m; }

}  // namespace

std::vector<double> supertrend(Span high, Span low, Span close, std::uint64_t p, double m, bool direction) {
    std::vector<double> out = nan_vector(high.size());
    const std::size_t rows = checked::common_len({high, low, close});
    run_supertrend(high, low, close, rows, p, m, [&](std::size_t i, const Trend& t) { out[i] = t.value(direction); });
    return out;
}

std::optional<IndicatorState> supertrend_seed(Span high, Span low, Span close, std::uint64_t p, double m) {
    const std::size_t rows = checked::common_len({high, low, close});
    const auto atr = volatility::atr_seed(high.first(rows), low.first(rows), close.first(rows), p);
    if (!atr) return std::nullopt;
    Trend last{};
    if (!run_supertrend(high, low, close, rows, p, m, [&](std::size_t, const Trend& t) { last = t; }))
        return std::nullopt;
    return last.state((*atr)[0]);
}

FirstPass supertrend_first(Span high, Span low, Span close, std::uint64_t p, double m, bool direction,
                           std::size_t settled) {
    FirstPass out{nan_vector(high.size()), std::nullopt};
    const std::size_t rows = checked::common_len({high, low, close});
    if (p == 0 || p >= rows) return out;
    // The average true range once, for the values and, from the same pass, the seed's over the
    // settled rows; the bands' recursion keeps its trend where the settled rows end.
    const FirstPass atr = volatility::atr_first(high.first(rows), low.first(rows), close.first(rows), p, settled);
    const Span a = atr.rows();
    const std::size_t first = static_cast<std::size_t>(p), upto = std::min(settled, rows);
    Trend t = Trend::start(high[first], low[first], close[first], a[first], m);
    out.values[first] = t.value(direction);
    Trend last = t;
    for (std::size_t i = first + 1; i < rows; ++i) {
        t.step(high[i], low[i], close[i], a[i], m);
        out.values[i] = t.value(direction);
        if (i + 1 == upto) last = t;
    }
    if (first < upto && atr.state) out.state = last.state((*atr.state)[0]);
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
