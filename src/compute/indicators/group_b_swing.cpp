// The accumulative swing index and the Williams accumulation/distribution line: running sums of one
// term per bar, so their whole history condenses into the sum and the last bar's prices.
#include <array>
#include <cmath>

#include "compute/indicators/checked.h"
#include "compute/indicators/group_b.h"
#include "compute/output.h"

namespace sarnel::group_b {

namespace {

using Span = std::span<const double>;

// A resume reads its previous close (and open) from the state, never from the row before its first,
// so it may start at row 0: on a bounded frame that keeps no margin the first new row is row 0.
bool resumable(std::size_t start, std::size_t rows) { return start <= rows; }
bool peekable(std::size_t i, std::size_t rows) { return i > 0 && i < rows; }

// std::fmin and std::fmax, a library call each, taken only where an operand is NaN: for two numbers
// they are the lesser (greater) one, and the first operand when the two compare equal (+0 and -0).
inline double fmin_of(double x, double y) noexcept {
    if (std::isnan(x) || std::isnan(y)) [[unlikely]]
        return std::fmin(x, y);
    return y < x ? y : x;
}
inline double fmax_of(double x, double y) noexcept {
    if (std::isnan(x) || std::isnan(y)) [[unlikely]]
        return std::fmax(x, y);
    return y > x ? y : x;
}

// Wilder's swing index of one bar against the previous close and open, with limit move t. A bar
// without a range (R = 0: high, low and the previous open all at the previous close) swings nothing:
// it adds 0, where the quotients would give 0/0 and end the running sum for good. A NaN or infinite
// open or close still enters the sum; other zero divisors are not guarded (the IEEE result enters the
// sum). Both candidates of the largest distance are formed and one is chosen. For one bar (double,
// `larger` std::fmax) or four side by side (F64x4, over inputs without NaN, where fmax is the larger
// distance or the first of two equal ones).
template <class T, class Larger>
T swing_of(T open, T high, T low, T close, T prev_close, T prev_open, double t, Larger larger) noexcept {
    namespace lanes = kernels::lanes;
    const T a = lanes::abs(high - prev_close);
    const T b = lanes::abs(low - prev_close);
    const T cr = lanes::abs(high - low);
    const T d = lanes::abs(prev_close - prev_open);
    // Comparisons with NaN fail, so NaN distances fall through to the bar's own range.
    const auto a_largest = (a >= b) & (a >= cr), b_largest = (b >= a) & (b >= cr);
    const T r0 = lanes::select(a_largest, a - 0.5 * b, lanes::select(b_largest, b - 0.5 * a, cr));
    const T r = 0.25 * d + r0;
    const T n = ((close - prev_close) + 0.5 * (close - open)) + 0.25 * (prev_close - prev_open);
    const T k = larger(a, b);
    const T si = (k / t) * (50.0 * (n / r));
    return lanes::select((r == 0.0) & (n - n == 0.0), lanes::constant<T>(0.0), si);
}

double swing_index(double open, double high, double low, double close, double prev_close, double prev_open,
                   double t) noexcept {
    return swing_of(open, high, low, close, prev_close, prev_open, t, fmax_of);
}

// The A/D term of one bar: the close's distance from the true low on an up bar, from the true high on a
// down bar; fmin/fmax pass over a NaN low or high. Both are formed and one is chosen. For one bar, or
// four side by side over inputs without NaN (where fmin and fmax are the lesser and the greater, the
// first of two equal ones).
template <class T, class Lesser, class Greater>
T wad_of(T high, T low, T close, T prev_close, Lesser lesser, Greater greater) noexcept {
    namespace lanes = kernels::lanes;
    const T up = close - lesser(prev_close, low), down = close - greater(prev_close, high);
    return lanes::select(close > prev_close, up, lanes::select(close < prev_close, down, lanes::constant<T>(0.0)));
}

double wad_term(double high, double low, double close, double prev_close) noexcept {
    return wad_of(high, low, close, prev_close, fmin_of, fmax_of);
}

using kernels::lanes::F64x4;
F64x4 lesser4(F64x4 x, F64x4 y) noexcept { return y < x ? y : x; }
F64x4 greater4(F64x4 x, F64x4 y) noexcept { return y > x ? y : x; }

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

// Rows [begin, end) of the swing index's running sum from `total` into o, returning the total after
// them. A block's terms first, four rows to an instruction (the divisions of four rows in one
// instruction each); where the block read a NaN, again row by row (which of two NaNs an operation
// passes on may differ between the lanes and one row). Then the block's sums, in row order.
double asi_rows(const Ohlc& b, double t, double total, std::size_t begin, std::size_t end, double* o) noexcept {
    namespace lanes = kernels::lanes;
    alignas(32) double terms[kernels::kOutBlock];
    const double *op = b.open.data(), *hp = b.high.data(), *lp = b.low.data(), *cp = b.close.data();
    for (std::size_t first = begin; first < end; first += kernels::kOutBlock) {
        const std::size_t n = std::min(kernels::kOutBlock, end - first);
        lanes::Mask4 nan{};
        std::size_t k = 0;
        for (; k + 4 <= n; k += 4) {
            const std::size_t i = first + k;
            const F64x4 o4 = lanes::load(op + i), h4 = lanes::load(hp + i), l4 = lanes::load(lp + i),
                        c4 = lanes::load(cp + i), pc = lanes::load(cp + i - 1), po = lanes::load(op + i - 1);
            nan |= ((o4 != o4) | (h4 != h4)) | ((l4 != l4) | (c4 != c4)) | ((pc != pc) | (po != po));
            lanes::store(terms + k, swing_of(o4, h4, l4, c4, pc, po, t, greater4));
        }
        if ((nan[0] | nan[1]) | (nan[2] | nan[3])) k = 0;
        for (; k < n; ++k) terms[k] = b.si(first + k, cp[first + k - 1], op[first + k - 1], t);
        for (k = 0; k < n; ++k) o[first + k] = total = checked::add_keeping_nan(total, terms[k]);
    }
    return total;
}

// Rows of wad_rows' blocks: a block that read a NaN, or whose sum turned NaN, is formed again.
inline constexpr std::size_t kWadBlock = 64;

// Rows [begin, end) of the A/D line's running sum from `total` into o (begin >= 1), returning the
// total after them: the sum row by row in a register, the terms four rows to an instruction. While
// the sum is a number a plain addition is add_keeping_nan. A block whose rows (or the close before
// them) hold a NaN, or whose sum turns NaN, is formed again row by row with the one-row terms
// (which of two NaNs an operation passes on may differ between the lanes and one row).
double wad_rows(const double* hp, const double* lp, const double* cp, double total, std::size_t begin,
                std::size_t end, double* o) noexcept {
    namespace lanes = kernels::lanes;
    const auto one_by_one = [&](double t, std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            o[i] = t = checked::add_keeping_nan(t, wad_term(hp[i], lp[i], cp[i], cp[i - 1]));
        }
        return t;
    };
    std::size_t r = begin;
    while (end - r >= kWadBlock && !std::isnan(total)) {
        const double from = total;
        const std::size_t e = r + kWadBlock;
        lanes::Mask4 nan{};
        nan[0] = std::isnan(cp[r - 1]) ? -1 : 0;
        for (std::size_t i = r; i < e; i += lanes::kLanes) {
            const F64x4 h = lanes::load(hp + i), l = lanes::load(lp + i), c = lanes::load(cp + i),
                        pc = lanes::load(cp + i - 1);
            nan |= (h != h) | (l != l) | (c != c);
            const F64x4 t = wad_of(h, l, c, pc, lesser4, greater4);
            o[i] = total = total + t[0];
            o[i + 1] = total = total + t[1];
            o[i + 2] = total = total + t[2];
            o[i + 3] = total = total + t[3];
        }
        if (((nan[0] | nan[1]) | (nan[2] | nan[3])) || std::isnan(total)) [[unlikely]] {
            total = one_by_one(from, r, e);
        }
        r = e;
    }
    return one_by_one(total, r, end);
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

SARNEL_LANES_LOOP FirstPass asi_first(Span open, Span high, Span low, Span close, double t, std::size_t settled) {
    const Ohlc b = ohlc(open, high, low, close);
    return group_util::running_first_by(
        close.size(), b.rows, settled, 0.0,
        [&](double total, std::size_t begin, std::size_t end, double* o) {
            return asi_rows(b, t, total, begin, end, o);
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

SARNEL_LANES_LOOP FirstPass wad_first(Span high, Span low, Span close, std::size_t settled) {
    return group_util::running_first_by(
        close.size(), checked::common_len({high, low, close}), settled, 0.0,
        [&](double total, std::size_t begin, std::size_t end, double* o) {
            return wad_rows(high.data(), low.data(), close.data(), total, begin, end, o);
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
