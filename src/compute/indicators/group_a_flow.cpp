// Volume-flow indicators of group A: force index, volume indexes, price-volume trend, Chaikin money
// flow and ease of movement.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "compute/divisor.h"
#include "compute/ema_rows.h"
#include "compute/indicators/checked.h"
#include "compute/indicators/group_a.h"
#include "compute/indicators/math_ops.h"
#include "compute/indicators/trend/ma.h"
#include "compute/kernels.h"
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

// The money flows (series 0) and the volumes (series 1) as the window sums read them: a row's flow
// made as the row-by-row loop reads it, a group of segments' flows made together into a scratch the
// size of the group before its segments read them. No column of flows.
struct FlowsAndVolumes {
    static constexpr bool kMade = true;
    Span high, low, close, volume;
    std::vector<double> scratch{};
    std::size_t base = 0;  // the row of scratch[0]

    double at(std::size_t k, std::size_t j) const noexcept {
        return k == 0 ? money_flow(high[j], low[j], close[j], volume[j]) : volume[j];
    }
    void interleave(std::size_t k, std::size_t j, std::size_t p, std::size_t count, double* dst) const noexcept {
        kernels::segments::interleave(k == 0 ? scratch.data() + (j - base) : volume.data() + j, p, count, dst);
    }
    void prepare(std::size_t row, std::size_t p, std::size_t n) {
        base = row - (n - 1);
        const std::size_t end = row + kernels::segments::kLanes * p;
        scratch.resize(end - base);
        money_flows(high, low, close, volume, base, end, scratch.data());
    }
};

}  // namespace

SARNEL_LANES_LOOP std::vector<double> cmf(Span high, Span low, Span close, Span volume, std::uint64_t n,
                                          std::uint64_t origin) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    // Both window sums run side by side in one pass that writes each row's ratio as its sums come.
    FlowsAndVolumes src{high.first(rows), low.first(rows), close.first(rows), volume.first(rows)};
    const auto ratio = [](const auto& s) { return s[0] / s[1]; };
    return pad(kernels::running::sums_over<2>(src, rows, n, origin, kernels::segments::Path::lanes, ratio, ratio),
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

// The ease of movement of rows 1 .. len - 1 made a stretch at a time into a buffer that slides
// forward, for a pass that reads each row at most a window and a group of segments behind the row
// it writes: the rows stay in cache, and no column of them is written and read again.
template <bool Fused>
class EaseRows {
public:
    EaseRows(const double* h, const double* l, const double* v, std::size_t len)
        : h_(h), l_(l), v_(v), len_(len), buf_(std::min(len, 2 * kAhead) + 1) {}

    // Row i alone, as the buffer would hold it (for rows before any stretch is made).
    double at(std::size_t i) const noexcept { return ease_of_movement<Fused>(h_[i], l_[i], v_[i], h_[i - 1], l_[i - 1]); }

    // Rows lo .. hi - 1 (1 <= lo <= hi <= len, lo never before an earlier call's): where row lo is.
    const double* ready(std::size_t lo, std::size_t hi) {
        if (lo >= end_) {
            base_ = end_ = lo;
        } else if (lo - base_ >= kAhead) {
            // The rows behind lo are read no more.
            std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(lo - base_),
                      buf_.begin() + static_cast<std::ptrdiff_t>(end_ - base_), buf_.begin());
            base_ = lo;
        }
        if (hi > end_) {
            const std::size_t to = std::min(len_, std::max(hi, end_ + kAhead));
            if (buf_.size() < to - base_) buf_.resize(to - base_);
            ease_rows<Fused>(h_, l_, v_, end_, to, buf_.data() + (end_ - base_));
            end_ = to;
        }
        return buf_.data() + (lo - base_);
    }

private:
    static constexpr std::size_t kAhead = 4096;  // rows made at a time: 32 KiB
    const double *h_, *l_, *v_;
    std::size_t len_;
    std::vector<double> buf_;
    std::size_t base_ = 1, end_ = 1;  // buf_ holds rows base_ .. end_ - 1 from its start
};

// The simple moving average over n rows of the ease of movement, with the additions, restarts and
// divisions of kernels::rolling_mean's contiguous pass over the column of those rows (its leading NaN
// rows skipped, each sum formed afresh from 0.0 on a restart row, otherwise the entering row added
// and the leaving one subtracted, four segments side by side): the same bits, each row's mean
// written as its sum comes. Empty where that pass declines the column (a sum met a NaN or an
// infinity: the general pass counts the NaN rows), found at the first such sum.
template <bool Fused>
std::optional<std::vector<double>> ease_means(const double* h, const double* l, const double* v, std::size_t len,
                                              std::uint64_t n, std::uint64_t origin) {
    namespace seg = kernels::segments;
    using kernels::finite;
    if (n == 0 || n > len) return nan_vector(len);
    const std::size_t w = static_cast<std::size_t>(n);
    const kernels::Divisor dn(static_cast<double>(n));
    const kernels::Restarts restarts(n, origin);
    EaseRows<Fused> src(h, l, v, len);
    std::size_t f = 1;  // the first bar has none before it
    while (f < len && std::isnan(src.at(f))) ++f;
    if (len - f < w) return nan_vector(len);
    const std::size_t first = f + w - 1;
    // The sum after the last row written.
    double carried = 0.0;
    {
        const double* x = src.ready(f, first + 1);
        for (std::size_t i = f; i <= first; ++i) carried += x[i - f];
    }
    auto out = kernels::reserved(len);
    kernels::append_nan(out, first);
    out.push_back(kernels::divide_by<Fused>(carried, dn));
    bool finite_sums = true;
    auto exact = [&](std::size_t b, std::size_t e) {
        constexpr std::size_t kStretch = 4096;
        double* o = out.data();
        double s = carried;
        for (std::size_t sb = b; sb < e && finite_sums; sb += kStretch) {
            const std::size_t se = std::min(e, sb + kStretch), base = sb - w;
            const double* x = src.ready(base, se);
            for (std::size_t i = sb; i < se; ++i) {
                if (restarts.at(i)) {
                    // A non-finite value anywhere since the last restart shows in the running sum here.
                    if (!finite(s)) {
                        finite_sums = false;
                        return;
                    }
                    s = 0.0;
                    for (std::size_t k = i + 1 - w; k <= i; ++k) s += x[k - base];
                } else {
                    s += x[i - base];
                    s -= x[i - w - base];
                }
                o[i] = kernels::divide_by<Fused>(s, dn);
            }
        }
        carried = s;
    };
    const std::size_t p = restarts.mask + 1;
    auto lanes = [&](std::size_t r, double* o) {
        if (!finite_sums) return true;
        const std::size_t base = r + 1 - w;
        const double* x = src.ready(base, r + seg::kLanes * p);
        seg::V s = seg::splat(0.0);
        for (std::size_t k = r + 1 - w; k <= r; ++k) s += seg::gather(x + (k - base), p);
        seg::scatter(o + r, p, kernels::divide_by<Fused>(s, dn));
        for (std::size_t i = r + 1; i < r + p; ++i) {
            s += seg::gather(x + (i - base), p);
            s -= seg::gather(x + (i - w - base), p);
            seg::scatter(o + i, p, kernels::divide_by<Fused>(s, dn));
        }
        // The sums each restart row of the group (and the one after it) would test.
        finite_sums = finite_sums && finite(carried) && finite(s[0]) && finite(s[1]) && finite(s[2]);
        carried = s[3];
        return true;
    };
    // Once a sum is found non-finite nothing more is written: the result is dropped.
    seg::run_grown([&](std::size_t e) { if (finite_sums) out.resize(e); }, first + 1, len, restarts,
                   seg::Path::lanes, exact, [&](std::size_t r) { return lanes(r, out.data()); });
    if (!finite_sums || !finite(carried)) return std::nullopt;
    return out;
}

template <bool Fused>
std::vector<double> ease_of_movement_mean(Span high, Span low, Span volume, std::uint64_t n, std::uint64_t origin) {
    const std::size_t rows = checked::common_len({high, low, volume});
    const double *h = high.data(), *l = low.data(), *v = volume.data();
    if (auto means = ease_means<Fused>(h, l, v, rows, n, origin)) return pad(std::move(*means), high.size());
    // A sum met a NaN or an infinity: the column of every row's value, written once into memory
    // nothing filled first, and the mean that counts its NaN rows (the contiguous pass declines the
    // column exactly where ease_means does).
    const std::vector<double> raw = in_chunks(rows, [&](std::size_t b, std::size_t e, double* o) {
        if (b == 0) o[b++] = kNaN;
        ease_rows<Fused>(h, l, v, b, e, o + b);
    });
    return pad(kernels::detail::rolling_mean_general(raw, n, 0, origin), high.size());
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
