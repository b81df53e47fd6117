// Volume-flow indicators of group A: force index, volume indexes, price-volume trend, Chaikin money
// flow and ease of movement.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "compute/divisor.h"
#include "compute/ema_rows.h"
#include "compute/indicators/checked.h"
#include "compute/indicators/continued.h"
#include "compute/indicators/group_a.h"
#include "compute/indicators/math_ops.h"
#include "compute/indicators/trend/ma.h"
#include "compute/kernels.h"
#include "compute/running_state.h"
#include "compute/running_sums.h"
#include "core/util/cpu.h"

namespace sarnel::group_a {

namespace {

using group_util::pad;
using Span = std::span<const double>;

// A resume may start at any row up to one past the last (nothing to do), row 0 included: the state
// carries the last close (and volume), so nothing before the first row is read; on a bounded frame
// that keeps no margin the first new row is row 0.
bool resumable(std::size_t start, std::size_t rows) { return start <= rows; }
// A peek needs a row before it and the row itself.
bool peekable(std::size_t i, std::size_t rows) { return i > 0 && i < rows; }

// ---- force index: state [ema, close] ----

double force(double close, double prev_close, double volume) noexcept { return (close - prev_close) * volume; }

// The force of row i + 1, made as it is read: row 0 has no close before it and no force, so the
// average reads the rows after it and places its values one row on.
struct ForceRows {
    const double* close;
    const double* volume;
    double operator[](std::size_t i) const noexcept { return force(close[i + 1], close[i], volume[i + 1]); }
};

// ---- volume indexes: state [index, close, volume] ----

bool volume_moved(double prev_volume, double volume, bool nvi) noexcept {
    return nvi ? volume < prev_volume : prev_volume < volume;
}

// The index after one bar, from the previous bar's close and volume.
double volume_index_step(double value, double close, double volume, double prev_close, double prev_volume,
                         bool nvi) noexcept {
    if (!volume_moved(prev_volume, volume, nvi)) return value;
    // An index that a NaN reached keeps that NaN (the choice between two NaNs made here, not left to the
    // order the compiler gives the operands, so every form carries the same bits).
    if (std::isnan(value)) [[unlikely]]
        return value;
    return value * ((close - prev_close) / prev_close + 1.0);
}

// The factor a bar puts on the index: the close's relative move plus one where the volume moved the
// index's way, 1.0 (which leaves a number as it is) where it did not; for one bar, or four side by side.
template <class T, class M>
T volume_index_factor(T close, T prev_close, M moved) noexcept {
    return kernels::lanes::select(moved, (close - prev_close) / prev_close + 1.0, kernels::lanes::constant<T>(1.0));
}

// The factors of rows b .. e - 1 into out[0 ..), four rows at a time where no close among them (nor the
// one before each) is NaN: which of two NaNs an operation passes on may differ between the lanes and one
// row. A NaN volume moves nothing either way.
void volume_index_factors(const double* close, const double* volume, bool nvi, std::size_t b, std::size_t e,
                          double* out) noexcept {
    namespace lanes = kernels::lanes;
    std::size_t i = b;
    for (; i + lanes::kLanes <= e; i += lanes::kLanes) {
        const lanes::F64x4 c = lanes::load(close + i), p = lanes::load(close + i - 1);
        const lanes::F64x4 v = lanes::load(volume + i), pv = lanes::load(volume + i - 1);
        const auto nan = (c != c) | (p != p);
        if ((nan[0] | nan[1]) | (nan[2] | nan[3])) {
            for (std::size_t k = i; k < i + lanes::kLanes; ++k)
                out[k - b] = volume_index_factor(close[k], close[k - 1], volume_moved(volume[k - 1], volume[k], nvi));
            continue;
        }
        lanes::store(out + (i - b), volume_index_factor(c, p, nvi ? v < pv : pv < v));
    }
    for (; i < e; ++i) out[i - b] = volume_index_factor(close[i], close[i - 1], volume_moved(volume[i - 1], volume[i], nvi));
}

// ---- price-volume trend: state [total, close] ----

template <class T>
T pvt_term(T close, T prev_close, T volume) noexcept {
    return (close - prev_close) / prev_close * volume;
}

// The total after one more bar; a total that a NaN reached keeps that NaN.
double pvt_step(double total, double close, double prev_close, double volume) noexcept {
    return checked::add_keeping_nan(total, pvt_term(close, prev_close, volume));
}

// ---- money flow: each bar's volume weighted by where its close lies in its range ----

// A bar without a range moves no money, though its volume still counts in the sums. The quotient is
// formed on every row and dropped there, so that four rows run as one.
template <class T>
T money_flow(T high, T low, T close, T volume) noexcept {
    const T range = high - low;
    const T moved = ((close - low) - (high - close)) / range * volume;
    return kernels::lanes::select(range > kernels::lanes::constant<T>(0.0), moved, kernels::lanes::constant<T>(0.0));
}

// The ease of movement of one bar (or four side by side): the move of its midpoint over its volume
// per unit of range, the volume in hundreds of millions. Where Fused (code built for the fused
// multiply-add) the division by 1e8 takes the fused quotient: the same bits, off the divider.
template <bool Fused, class T>
T ease_of_movement(T high, T low, T volume, T prev_high, T prev_low) noexcept {
    const T move = (high + low) * 0.5 - (prev_high + prev_low) * 0.5;
    return move / (kernels::divide_by<Fused>(volume, kernels::Divisor(1e8)) / (high - low));
}

}  // namespace

std::vector<double> raw_force(Span close, Span volume) {
    std::vector<double> out = nan_vector(close.size());
    const std::size_t rows = checked::common_len({close, volume});
    for (std::size_t i = 1; i < rows; ++i) out[i] = force(close[i], close[i - 1], volume[i]);
    return out;
}

std::vector<double> efi(Span close, Span volume, std::uint64_t n) {
    return efi_first(close, volume, n, close.size()).take_values();
}

SARNEL_HOT_LOOP FirstPass efi_first(Span close, Span volume, std::uint64_t n, std::size_t settled) {
    const std::size_t rows = checked::common_len({close, volume});
    const std::size_t upto = std::min(settled, rows);
    // The average reads each row's force as it makes it from the closes and the volume: no column of
    // forces is written and read again; its rows go into memory nothing filled first.
    FirstPass out = rows == close.size() && rows > 0
                        ? kernels::detail::ema_rows(ForceRows{close.data(), volume.data()}, rows - 1, n,
                                                    kernels::ema_alpha(n), upto > 0 ? upto - 1 : 0, 1, true)
                        : ma::ema_first(raw_force(close, volume), n, upto);
    // The seed form's: the force index's state with the last settled close, none over no rows.
    if (out.state && settled > 0 && rows > 0) out.state->push_back(close[upto - 1]);
    else out.state.reset();
    return out;
}

std::optional<IndicatorState> efi_seed(Span close, Span volume, std::uint64_t n) {
    const std::size_t rows = checked::common_len({close, volume});
    if (rows == 0) return std::nullopt;
    const auto e = ma::ema_seed(raw_force(close.first(rows), volume.first(rows)), n);
    if (!e) return std::nullopt;
    return IndicatorState{(*e)[0], close[rows - 1]};
}

SARNEL_HOT_LOOP std::optional<Resumed> efi_resume(Span close, Span volume, std::uint64_t n, std::size_t start,
                                                  Span state) {
    const std::size_t rows = checked::common_len({close, volume});
    if (state.size() != kEfiStateLen || !resumable(start, rows)) return std::nullopt;
    const double alpha = kernels::ema_alpha(n);
    double e = state[0], last = state[1];
    Resumed out{std::vector<double>(rows - start), {}};
    for (std::size_t a = start; a < rows; ++a) {
        e = kernels::ema_step(e, force(close[a], last, volume[a]), alpha);
        out.values[a - start] = e;
        last = close[a];
    }
    out.state = {e, last};
    return out;
}

std::optional<double> efi_peek(Span close, Span volume, std::uint64_t n, std::size_t i, Span state) {
    if (state.size() != kEfiStateLen || !peekable(i, checked::common_len({close, volume}))) return std::nullopt;
    return kernels::ema_step(state[0], force(close[i], state[1], volume[i]), kernels::ema_alpha(n));
}

std::vector<double> nvi_pvi(Span close, Span volume, bool nvi) {
    std::vector<double> out = nan_vector(close.size());
    const std::size_t rows = checked::common_len({close, volume});
    if (rows == 0) return out;
    double v = 1000.0;
    out[0] = v;
    for (std::size_t i = 1; i < rows; ++i) {
        v = volume_index_step(v, close[i], volume[i], close[i - 1], volume[i - 1], nvi);
        out[i] = v;
    }
    return out;
}

SARNEL_LANES_LOOP FirstPass nvi_pvi_first(Span close, Span volume, bool nvi, std::size_t settled) {
    const auto step = [&](double v, std::size_t i) {
        return volume_index_step(v, close[i], volume[i], close[i - 1], volume[i - 1], nvi);
    };
    // A block's factors are formed side by side, off the chain; the chain is then one product a row (a
    // factor of 1.0 where the step keeps the index). An index that turns NaN within a block takes the
    // block again by the step, which keeps that NaN from then on.
    const auto run = [&](double v, std::size_t begin, std::size_t end, double* o) {
        constexpr std::size_t kBlock = 256;
        double factor[kBlock];
        std::size_t b = begin;
        for (; b < end; b += kBlock) {
            const std::size_t e = std::min(end, b + kBlock);
            volume_index_factors(close.data(), volume.data(), nvi, b, e, factor);
            double t = v;
            for (std::size_t i = b; i < e; ++i) o[i] = t = t * factor[i - b];
            if (std::isnan(t)) break;
            v = t;
        }
        for (; b < end; ++b) {
            o[b] = v = step(v, b);
            if (std::isnan(v)) {
                std::fill(o + b + 1, o + end, v);
                break;
            }
        }
        return v;
    };
    return group_util::running_first_by(close.size(), checked::common_len({close, volume}), settled, 1000.0, run,
                                        [&](double v, std::size_t i) { return IndicatorState{v, close[i], volume[i]}; });
}

std::optional<IndicatorState> nvi_pvi_seed(Span close, Span volume, bool nvi) {
    const std::size_t rows = checked::common_len({close, volume});
    if (rows == 0) return std::nullopt;
    double v = 1000.0;
    for (std::size_t i = 1; i < rows; ++i)
        v = volume_index_step(v, close[i], volume[i], close[i - 1], volume[i - 1], nvi);
    return IndicatorState{v, close[rows - 1], volume[rows - 1]};
}

std::optional<Resumed> nvi_pvi_resume(Span close, Span volume, std::size_t start, Span state, bool nvi) {
    const std::size_t rows = checked::common_len({close, volume});
    if (state.size() != kNviPviStateLen || !resumable(start, rows)) return std::nullopt;
    double v = state[0], last_close = state[1], last_volume = state[2];
    Resumed out{std::vector<double>(rows - start), {}};
    for (std::size_t a = start; a < rows; ++a) {
        v = volume_index_step(v, close[a], volume[a], last_close, last_volume, nvi);
        out.values[a - start] = v;
        last_close = close[a];
        last_volume = volume[a];
    }
    out.state = {v, last_close, last_volume};
    return out;
}

namespace {
std::optional<double> volume_index_peek(Span close, Span volume, std::size_t i, Span state, bool nvi) {
    if (state.size() != kNviPviStateLen || !peekable(i, checked::common_len({close, volume}))) return std::nullopt;
    return volume_index_step(state[0], close[i], volume[i], state[1], state[2], nvi);
}
}  // namespace

std::optional<double> nvi_peek(Span close, Span volume, std::size_t i, Span state) {
    return volume_index_peek(close, volume, i, state, true);
}
std::optional<double> pvi_peek(Span close, Span volume, std::size_t i, Span state) {
    return volume_index_peek(close, volume, i, state, false);
}

std::vector<double> pvt(Span close, Span volume) {
    std::vector<double> out = nan_vector(close.size());
    const std::size_t rows = checked::common_len({close, volume});
    if (rows == 0) return out;
    double total = 0.0;
    out[0] = total;
    for (std::size_t i = 1; i < rows; ++i) {
        total = pvt_step(total, close[i], close[i - 1], volume[i]);
        out[i] = total;
    }
    return out;
}

// The terms of four rows at a time side by side (one division instruction for the four), then their
// four additions in row order, the total in a register. While the total is a number, total + term is
// what checked::add_keeping_nan gives (only a NaN total is kept over a NaN term), and once a NaN
// reaches the total the last of the four is NaN: such a block is added again row by row, each term
// made alone, as the rows after it are (which of two NaNs an operation passes on may differ between
// the lanes and one row, and between the operand orders the compiler may give an addition).
SARNEL_LANES_LOOP FirstPass pvt_first(Span close, Span volume, std::size_t settled) {
    namespace lanes = kernels::lanes;
    const double* c = close.data();
    const double* v = volume.data();
    const auto run = [&](double t, std::size_t begin, std::size_t end, double* o) {
        std::size_t i = begin;
        for (; i + 4 <= end && t == t; i += 4) {
            const lanes::F64x4 term = pvt_term(lanes::load(c + i), lanes::load(c + i - 1), lanes::load(v + i));
            double t0 = t + term[0], t1 = t0 + term[1], t2 = t1 + term[2], t3 = t2 + term[3];
            // Kept apart: packed for one store, the compiler would also add the last term in a vector,
            // past a shuffle, on the chain of every fourth row.
#if defined(__GNUC__) && defined(__x86_64__)
            asm("" : "+x"(t0), "+x"(t1), "+x"(t2), "+x"(t3));
#endif
            if (t3 != t3) [[unlikely]] {
                for (std::size_t k = i; k < i + 4; ++k)
                    o[k] = t = checked::add_keeping_nan(t, pvt_term(c[k], c[k - 1], v[k]));
                continue;
            }
            o[i] = t0;
            o[i + 1] = t1;
            o[i + 2] = t2;
            o[i + 3] = t = t3;
        }
        for (; i < end; ++i) o[i] = t = checked::add_keeping_nan(t, pvt_term(c[i], c[i - 1], v[i]));
        return t;
    };
    return group_util::running_first_by(close.size(), checked::common_len({close, volume}), settled, 0.0, run,
                                        [&](double total, std::size_t i) { return IndicatorState{total, close[i]}; });
}

std::optional<IndicatorState> pvt_seed(Span close, Span volume) {
    const std::size_t rows = checked::common_len({close, volume});
    if (rows == 0) return std::nullopt;
    double total = 0.0;
    for (std::size_t i = 1; i < rows; ++i) total = pvt_step(total, close[i], close[i - 1], volume[i]);
    return IndicatorState{total, close[rows - 1]};
}

std::optional<Resumed> pvt_resume(Span close, Span volume, std::size_t start, Span state) {
    const std::size_t rows = checked::common_len({close, volume});
    if (state.size() != kPvtStateLen || !resumable(start, rows)) return std::nullopt;
    double total = state[0], last = state[1];
    Resumed out{std::vector<double>(rows - start), {}};
    for (std::size_t a = start; a < rows; ++a) {
        total = pvt_step(total, close[a], last, volume[a]);
        out.values[a - start] = total;
        last = close[a];
    }
    out.state = {total, last};
    return out;
}

std::optional<double> pvt_peek(Span close, Span volume, std::size_t i, Span state) {
    if (state.size() != kPvtStateLen || !peekable(i, checked::common_len({close, volume}))) return std::nullopt;
    return pvt_step(state[0], close[i], state[1], volume[i]);
}

namespace {

// Rows b .. e - 1 of the money flow into out[0 ..), four rows at a time. Which of two NaNs an operation
// passes on may differ between the lanes and one row, so where some input was NaN the rows that read
// one are made again one at a time (a row without a NaN input gives the same bits either way).
void money_flows(Span high, Span low, Span close, Span volume, std::size_t b, std::size_t e, double* out) {
    namespace lanes = kernels::lanes;
    const double *h = high.data(), *l = low.data(), *c = close.data(), *v = volume.data();
    std::size_t i = b;
    lanes::Mask4 nan{};
    for (; i + 4 <= e; i += 4) {
        const lanes::F64x4 hi = lanes::load(h + i), lo = lanes::load(l + i);
        const lanes::F64x4 cl = lanes::load(c + i), vol = lanes::load(v + i);
        nan |= (hi != hi) | (lo != lo) | (cl != cl) | (vol != vol);
        lanes::store(out + (i - b), money_flow(hi, lo, cl, vol));
    }
    for (; i < e; ++i) out[i - b] = money_flow(h[i], l[i], c[i], v[i]);
    if (!kernels::segments::any(nan)) return;
    for (i = b; i < e; ++i)
        if (std::isnan(h[i]) || std::isnan(l[i]) || std::isnan(c[i]) || std::isnan(v[i]))
            out[i - b] = money_flow(h[i], l[i], c[i], v[i]);
}

// The money flows (series 0) and the volumes (series 1) as the window sums read them: the flows of a
// stretch of rows made together into a scratch before the sums read them. No column of flows.
struct FlowsAndVolumes {
    static constexpr std::size_t kSeries = 2;
    static constexpr bool kWrites = true;
    Span high, low, close, volume;

    const double* rows(std::size_t m, std::size_t from, std::size_t count, double* scratch) const noexcept {
        if (m == 1) return volume.data() + from;
        money_flows(high, low, close, volume, from, from + count, scratch);
        return scratch;
    }
};

}  // namespace

SARNEL_LANES_LOOP std::vector<double> cmf(Span high, Span low, Span close, Span volume, std::uint64_t n,
                                          std::uint64_t origin) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    // Both window sums run side by side in one pass that writes each row's ratio as its sums come.
    FlowsAndVolumes src{high.first(rows), low.first(rows), close.first(rows), volume.first(rows)};
    const auto ratio = [](const auto& s) { return s[0] / s[1]; };
    return pad(kernels::running::sums_over<2>(src, rows, n, origin, ratio, ratio),
               close.size());
}

namespace {

// Rows b .. e - 1 (b >= 1) of the ease of movement into out[0 ..), four rows at a time where none of
// their inputs (nor the high and low before each) is NaN: which of two NaNs an operation passes on
// may differ between the lanes and one row.
template <bool Fused>
void ease_rows(const double* h, const double* l, const double* v, std::size_t b, std::size_t e, double* out) noexcept {
    namespace lanes = kernels::lanes;
    std::size_t i = b;
    for (; i + lanes::kLanes <= e; i += lanes::kLanes) {
        const lanes::F64x4 hi = lanes::load(h + i), lo = lanes::load(l + i), vol = lanes::load(v + i);
        const lanes::F64x4 ph = lanes::load(h + i - 1), pl = lanes::load(l + i - 1);
        const auto nan = (hi != hi) | (lo != lo) | (vol != vol) | (ph != ph) | (pl != pl);
        if ((nan[0] | nan[1]) | (nan[2] | nan[3])) {
            for (std::size_t k = i; k < i + lanes::kLanes; ++k)
                out[k - b] = ease_of_movement<Fused>(h[k], l[k], v[k], h[k - 1], l[k - 1]);
            continue;
        }
        lanes::store(out + (i - b), ease_of_movement<Fused>(hi, lo, vol, ph, pl));
    }
    for (; i < e; ++i) out[i - b] = ease_of_movement<Fused>(h[i], l[i], v[i], h[i - 1], l[i - 1]);
}

// The ease of movement of the rows a window-sum pass reads, made a stretch at a time into its scratch
// (row 0, which has no bar before it, NaN): no column of them is written and read again.
template <bool Fused>
struct EaseRows {
    static constexpr std::size_t kSeries = 1;
    static constexpr bool kWrites = true;
    const double *h, *l, *v;
    const double* rows(std::size_t, std::size_t from, std::size_t count, double* scratch) const noexcept {
        std::size_t b = from;
        if (b == 0 && count > 0) scratch[b++] = kNaN;
        ease_rows<Fused>(h, l, v, b, from + count, scratch + (b - from));
        return scratch;
    }
};

// The simple moving average over n rows of the ease of movement: kernels::rolling_mean's over the
// column of those rows (each window's sum over its own rows, divided by n), each row's mean written as
// its sum comes.
template <bool Fused>
std::vector<double> ease_of_movement_mean(Span high, Span low, Span volume, std::uint64_t n, std::uint64_t origin) {
    const std::size_t rows = checked::common_len({high, low, volume});
    if (n == 0 || n > rows) return nan_vector(high.size());
    const std::size_t w = static_cast<std::size_t>(n);
    EaseRows<Fused> src{high.data(), low.data(), volume.data()};
    kernels::running::GrownColumns<1> out(rows, w - 1);
    kernels::running::block_sums(src, rows, w, origin, kernels::running::MomentTerms<false>{},
                                 kernels::running::MeanOf{static_cast<double>(n)}, out);
    out.grow(rows);
    return pad(std::move(out.v[0]), high.size());
}

SARNEL_LANES_LOOP std::vector<double> emv_plain(Span high, Span low, Span volume, std::uint64_t n,
                                                std::uint64_t origin) {
    return ease_of_movement_mean<false>(high, low, volume, n, origin);
}

#ifdef SARNEL_FUSED_LOOP
SARNEL_FUSED_LOOP std::vector<double> emv_fused(Span high, Span low, Span volume, std::uint64_t n,
                                                std::uint64_t origin) {
    return ease_of_movement_mean<true>(high, low, volume, n, origin);
}
#endif

}  // namespace

std::vector<double> emv(Span high, Span low, Span volume, std::uint64_t n, std::uint64_t origin) {
#ifdef SARNEL_FUSED_LOOP
    if (util::has_avx2_fma()) return emv_fused(high, low, volume, n, origin);
#endif
    return emv_plain(high, low, volume, n, origin);
}

}  // namespace sarnel::group_a

// ---- continued one row at a time (compute/running_state.h) ------------------------------------------

namespace sarnel::group_a {

namespace {

namespace running = kernels::running;

// cmf's window sums and their ratio, as sums_over forms them.
struct FlowRatio {
    static constexpr std::size_t kOut = 1;
    running::Vals<double, 1> operator()(const running::Vals<double, 2>& s, const running::Vals<double, 2>&, double,
                                        std::size_t, std::size_t) const noexcept {
        return {s[0] / s[1]};
    }
};

// A row's money flow (series 0) and volume (series 1).
running::Vals<double, 2> flow_of(double high, double low, double close, double volume) {
    return {money_flow(high, low, close, volume), volume};
}

// emv's state: [whether the previous row is held, its high, its low], then the pass over the ease of
// movement (row 0, which has no bar before it, NaN).
constexpr std::size_t kEaseHeld = 3;

double ease_after(std::span<const double> s, double high, double low, double volume) {
    if (s[0] != 1.0) return kNaN;
    return ease_of_movement<false>(high, low, volume, s[1], s[2]);
}

}  // namespace

void cmf_continue(std::span<double> s, const running::ContinuedRows& rows) {
    for (std::size_t i = 0; i < rows.count; ++i) {
        const double v = running::push_row(s, running::PlainTerms<2>{}, FlowRatio{},
                                           flow_of(rows.in[0][i], rows.in[1][i], rows.in[2][i], rows.in[3][i]));
        if (rows.out) rows.out[i] = v;
    }
}
std::optional<double> cmf_peek(std::span<const double> s, const running::ContinuedRow& row) {
    return running::peek_row(s, running::PlainTerms<2>{}, FlowRatio{}, flow_of(row[0], row[1], row[2], row[3]));
}

std::vector<double> emv_state(std::uint64_t n, std::uint64_t next_row) {
    return running::line_state(kEaseHeld, {{static_cast<std::size_t>(n), 1, 1}}, next_row);
}
bool emv_fits(std::span<const double> s, std::uint64_t n) {
    return running::continued_window(n) && !s.empty() && (s[0] == 0.0 || s[0] == 1.0) &&
           running::continued_passes(s, kEaseHeld, {{static_cast<std::size_t>(n), 1, 1}});
}
void emv_continue(std::span<double> s, const running::ContinuedRows& rows) {
    const std::span<double> pass = s.subspan(kEaseHeld);
    const running::MeanOf mean{static_cast<double>(pass[running::continued::kWindow])};
    for (std::size_t i = 0; i < rows.count; ++i) {
        const double h = rows.in[0][i], l = rows.in[1][i];
        const double v = running::push_row(pass, running::MomentTerms<false>{}, mean, {ease_after(s, h, l, rows.in[2][i])});
        s[0] = 1.0;
        s[1] = h;
        s[2] = l;
        if (rows.out) rows.out[i] = v;
    }
}
std::optional<double> emv_peek(std::span<const double> s, const running::ContinuedRow& row) {
    const std::span<const double> pass = s.subspan(kEaseHeld);
    const running::MeanOf mean{static_cast<double>(pass[running::continued::kWindow])};
    return running::peek_row(pass, running::MomentTerms<false>{}, mean, {ease_after(s, row[0], row[1], row[2])});
}

}  // namespace sarnel::group_a
