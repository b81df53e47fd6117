// The accumulative swing index and the Williams accumulation/distribution line: running sums of one
// term per bar, so their whole history condenses into the sum and the last bar's prices.
#include <cmath>

#include "compute/indicators/checked.h"
#include "compute/indicators/group_b.h"

namespace sarnel::group_b {

namespace {

using Span = std::span<const double>;

// A resume reads its previous close (and open) from the state, never from the row before its first,
// so it may start at row 0: on a bounded frame that keeps no margin the first new row is row 0.
bool resumable(std::size_t start, std::size_t rows) { return start <= rows; }
bool peekable(std::size_t i, std::size_t rows) { return i > 0 && i < rows; }

// Wilder's swing index of one bar against the previous close and open, with limit move t. Zero
// divisors are not guarded: the IEEE result enters the sum.
double swing_index(double open, double high, double low, double close, double prev_close, double prev_open,
                   double t) noexcept {
    const double a = std::abs(high - prev_close);
    const double b = std::abs(low - prev_close);
    const double cr = std::abs(high - low);
    const double d = std::abs(prev_close - prev_open);
    // Comparisons with NaN fail, so NaN distances fall through to the bar's own range.
    double r0;
    if (a >= b && a >= cr) r0 = a - 0.5 * b;
    else if (b >= a && b >= cr) r0 = b - 0.5 * a;
    else r0 = cr;
    const double r = 0.25 * d + r0;
    const double n = ((close - prev_close) + 0.5 * (close - open)) + 0.25 * (prev_close - prev_open);
    const double k = std::fmax(a, b);
    return (k / t) * (50.0 * (n / r));
}

// The A/D term of one bar: the close's distance from the true low on an up bar, from the true high on a
// down bar; fmin/fmax pass over a NaN low or high.
double wad_term(double high, double low, double close, double prev_close) noexcept {
    if (close > prev_close) return close - std::fmin(prev_close, low);
    if (close < prev_close) return close - std::fmax(prev_close, high);
    return 0.0;
}

struct Ohlc {
    Span open, high, low, close;
    std::size_t rows;
    double si(std::size_t i, double prev_close, double prev_open, double t) const noexcept {
        return swing_index(open[i], high[i], low[i], close[i], prev_close, prev_open, t);
    }
};

Ohlc ohlc(Span open, Span high, Span low, Span close) {
    return {open, high, low, close, checked::common_len({open, high, low, close})};
}

}  // namespace

std::vector<double> asi(Span open, Span high, Span low, Span close, double t) {
    const Ohlc b = ohlc(open, high, low, close);
    std::vector<double> out = nan_vector(close.size());
    if (b.rows == 0) return out;
    double sum = 0.0;
    out[0] = sum;
    for (std::size_t i = 1; i < b.rows; ++i) {
        sum = checked::add_keeping_nan(sum, b.si(i, close[i - 1], open[i - 1], t));
        out[i] = sum;
    }
    return out;
}

FirstPass asi_first(Span open, Span high, Span low, Span close, double t, std::size_t settled) {
    const Ohlc b = ohlc(open, high, low, close);
    return group_util::running_first(
        close.size(), b.rows, settled, 0.0,
        [&](double sum, std::size_t i) {
            return checked::add_keeping_nan(sum, b.si(i, close[i - 1], open[i - 1], t));
        },
        [&](double sum, std::size_t i) { return IndicatorState{sum, close[i], open[i]}; });
}

std::optional<IndicatorState> asi_seed(Span open, Span high, Span low, Span close, double t) {
    const Ohlc b = ohlc(open, high, low, close);
    if (b.rows == 0) return std::nullopt;
    double sum = 0.0;
    for (std::size_t i = 1; i < b.rows; ++i) sum = checked::add_keeping_nan(sum, b.si(i, close[i - 1], open[i - 1], t));
    return IndicatorState{sum, close[b.rows - 1], open[b.rows - 1]};
}

std::optional<Resumed> asi_resume(Span open, Span high, Span low, Span close, double t, std::size_t r,
                                  Span state) {
    const Ohlc b = ohlc(open, high, low, close);
    if (state.size() != kAsiStateLen || !resumable(r, b.rows)) return std::nullopt;
    double sum = state[0], prev_close = state[1], prev_open = state[2];
    Resumed out{std::vector<double>(b.rows - r), {}};
    for (std::size_t i = r; i < b.rows; ++i) {
        sum = checked::add_keeping_nan(sum, b.si(i, prev_close, prev_open, t));
        out.values[i - r] = sum;
        prev_close = close[i];
        prev_open = open[i];
    }
    out.state = {sum, prev_close, prev_open};
    return out;
}

std::vector<double> wad(Span high, Span low, Span close) {
    const std::size_t rows = checked::common_len({high, low, close});
    std::vector<double> out = nan_vector(close.size());
    if (rows == 0) return out;
    double sum = 0.0;
    out[0] = sum;
    for (std::size_t i = 1; i < rows; ++i) {
        sum = checked::add_keeping_nan(sum, wad_term(high[i], low[i], close[i], close[i - 1]));
        out[i] = sum;
    }
    return out;
}

FirstPass wad_first(Span high, Span low, Span close, std::size_t settled) {
    return group_util::running_first(
        close.size(), checked::common_len({high, low, close}), settled, 0.0,
        [&](double sum, std::size_t i) {
            return checked::add_keeping_nan(sum, wad_term(high[i], low[i], close[i], close[i - 1]));
        },
        [&](double sum, std::size_t i) { return IndicatorState{sum, close[i]}; });
}

std::optional<IndicatorState> wad_seed(Span high, Span low, Span close) {
    const std::size_t rows = checked::common_len({high, low, close});
    if (rows == 0) return std::nullopt;
    double sum = 0.0;
    for (std::size_t i = 1; i < rows; ++i)
        sum = checked::add_keeping_nan(sum, wad_term(high[i], low[i], close[i], close[i - 1]));
    return IndicatorState{sum, close[rows - 1]};
}

std::optional<Resumed> wad_resume(Span high, Span low, Span close, std::size_t r, Span state) {
    const std::size_t rows = checked::common_len({high, low, close});
    if (state.size() != kWadStateLen || !resumable(r, rows)) return std::nullopt;
    double sum = state[0], prev = state[1];
    Resumed out{std::vector<double>(rows - r), {}};
    for (std::size_t i = r; i < rows; ++i) {
        sum = checked::add_keeping_nan(sum, wad_term(high[i], low[i], close[i], prev));
        out.values[i - r] = sum;
        prev = close[i];
    }
    out.state = {sum, prev};
    return out;
}

std::optional<double> wad_peek(Span high, Span low, Span close, std::size_t i, Span state) {
    if (state.size() != kWadStateLen || !peekable(i, checked::common_len({high, low, close}))) return std::nullopt;
    return checked::add_keeping_nan(state[0], wad_term(high[i], low[i], close[i], state[1]));
}

}  // namespace sarnel::group_b
