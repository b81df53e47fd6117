#include "compute/indicators/momentum.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "compute/block_extremes.h"
#include "compute/indicators/checked.h"
#include "compute/kernels.h"
#include "compute/recurrence.h"
#include "compute/restart.h"
#include "compute/simd.h"

namespace sarnel::momentum {

namespace {

inline bool ge(double a, double b) { return a >= b; }
inline bool le(double a, double b) { return a <= b; }
inline bool gt(double a, double b) { return a > b; }
inline bool lt(double a, double b) { return a < b; }

// A window extreme kept as a candidate row, rescanned only when the candidate leaves the window.
// `rescan_test` decides ties while rescanning, `new_test` when only the newest row is compared;
// a comparison with NaN fails, so a NaN replaces no candidate.
template <bool (*rescan_test)(double, double), bool (*new_test)(double, double)>
struct Extreme {
    std::size_t c = 0;
    double v = kNaN;
    bool held = false;

    // Window rows ws .. i.
    void update(std::span<const double> x, std::size_t ws, std::size_t i) {
        if (!held || c < ws) {
            held = true;
            c = ws;
            v = x[ws];
            for (std::size_t r = ws + 1; r <= i; ++r) {
                if (rescan_test(x[r], v)) {
                    c = r;
                    v = x[r];
                }
            }
        } else if (new_test(x[i], v)) {
            c = i;
            v = x[i];
        }
    }
};

using AroonMax = Extreme<ge, ge>;
using AroonMin = Extreme<le, le>;
using WillrMax = Extreme<gt, ge>;
using WillrMin = Extreme<lt, le>;

template <class Ext>
std::vector<double> aroon_line(std::span<const double> x, std::uint64_t n) {
    const std::size_t len = x.size();
    std::vector<double> out = nan_vector(len);
    if (n == 0 || n >= len) return out;
    const double factor = 100.0 / static_cast<double>(n);
    const double nf = static_cast<double>(n);
    Ext ext;
    for (std::size_t i = n; i < len; ++i) {
        ext.update(x, i - n, i);
        out[i] = factor * (nf - static_cast<double>(i - ext.c));
    }
    return out;
}

// Row i >= n compares x[i] with x[i - n]; n >= len leaves every row NaN. `f` takes one row's values
// or two rows' as pairs, so two rows share each division.
template <class F>
std::vector<double> against_base(std::span<const double> x, std::uint64_t n, F f) {
    const std::size_t len = x.size();
    std::vector<double> out = nan_vector(len);
    if (n >= len) return out;
    const double* p = x.data();
    double* o = out.data();
    std::size_t i = n;
    for (; i + 1 < len; i += 2) simd::store(o + i, f(simd::load(p + i), simd::load(p + (i - n))));
    if (i < len) o[i] = f(x[i], x[i - n]);
    return out;
}

// Williams %R of one row from the window's highest high and lowest low. When both factors are NaN the
// result is the NaN of (hh - close), as it has always been, whatever operand order the compiler picks.
inline double willr_value(double hh, double ll, double close) {
    const double range = hh - ll;
    if (range == 0.0) return 0.0;
    const double d = hh - close;
    const double v = (-100.0 / range) * d;
    return std::isnan(d) ? d : v;
}

// willr_value of two rows, lane by lane (the divisions dominate).
inline simd::F64x2 willr_value(simd::F64x2 hh, simd::F64x2 ll, simd::F64x2 close) {
    const simd::F64x2 range = hh - ll;
    const simd::F64x2 d = hh - close;
    const simd::F64x2 v = simd::select(d != d, d, (simd::splat(-100.0) / range) * d);
    return simd::select(range == simd::splat(0.0), simd::splat(0.0), v);
}

// Turns the block method away from NaN and from zeros of either sign. Without them the window extremes
// that the rescan keeps are the block method's values bit for bit: equal values differ in which row
// holds them, never in their bits, except +0.0 against -0.0.
struct NaNOrZero {
    static bool test(double v) noexcept { return !(std::fabs(v) > 0.0); }
};

// Rate of change of the stage-3 value, 0.0 after a zero.
inline double trix_value(double e3_new, double e3_old) {
    if (e3_old == 0.0) return 0.0;
    return (e3_new / e3_old + (-1.0)) * 100.0;
}

}  // namespace

std::vector<double> aroon_up(std::span<const double> high, std::uint64_t n) {
    return aroon_line<AroonMax>(high, n);
}

std::vector<double> aroon_down(std::span<const double> low, std::uint64_t n) {
    return aroon_line<AroonMin>(low, n);
}

std::vector<double> aroonosc(std::span<const double> high, std::span<const double> low, std::uint64_t n) {
    const std::size_t rows = checked::common_len({high, low});
    std::vector<double> out = nan_vector(high.size());
    if (n == 0 || n >= rows) return out;
    const double factor = 100.0 / static_cast<double>(n);
    AroonMax hi;
    AroonMin lo;
    for (std::size_t i = n; i < rows; ++i) {
        hi.update(high, i - n, i);
        lo.update(low, i - n, i);
        const auto diff = static_cast<std::int64_t>(hi.c) - static_cast<std::int64_t>(lo.c);
        out[i] = factor * static_cast<double>(diff);
    }
    return out;
}

std::vector<double> bop(std::span<const double> open, std::span<const double> high, std::span<const double> low,
                        std::span<const double> close) {
    const std::size_t rows = checked::common_len({open, high, low, close});
    std::vector<double> out = nan_vector(close.size());
    for (std::size_t r = 0; r < rows; ++r) {
        const double range = high[r] - low[r];
        out[r] = range < 1e-14 ? 0.0 : (close[r] - open[r]) / range;
    }
    return out;
}

std::vector<double> cci(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        std::uint64_t n) {
    const std::size_t rows = checked::common_len({high, low, close});
    std::vector<double> out = nan_vector(close.size());
    if (n == 0 || n > rows) return out;
    std::vector<double> tp(rows);
    for (std::size_t r = 0; r < rows; ++r) tp[r] = ((high[r] + low[r]) + close[r]) / 3.0;
    const double nf = static_cast<double>(n);
    const kernels::Restarts restarts(n);
    // The sum holds rows i - n + 1 .. i - 1 when row i begins.
    double s = 0.0;
    for (std::size_t r = 0; r + 1 < n; ++r) s += tp[r];
    for (std::size_t i = n - 1; i < rows; ++i) {
        const std::size_t w = i - (n - 1);
        // A sum a NaN or infinity passed through is formed afresh, finite again once it has left.
        if (i >= n && (restarts.at(i) || !kernels::finite(s))) {
            s = 0.0;
            for (std::size_t r = w; r < i; ++r) s += tp[r];
        }
        const double m = (tp[i] + s) / nf;
        double dev = 0.0;
        for (std::size_t r = w; r <= i; ++r) dev += std::fabs(tp[r] - m);
        const double diff = tp[i] - m;
        out[i] = (diff == 0.0 || dev == 0.0) ? 0.0 : diff / ((dev / nf) * 0.015);
        s = (tp[i] + s) - tp[w];
    }
    return out;
}

std::vector<double> imi(std::span<const double> open, std::span<const double> close, std::uint64_t n) {
    const std::size_t rows = checked::common_len({open, close});
    std::vector<double> out = nan_vector(close.size());
    if (n == 0 || n > rows) return out;
    auto up = [&](std::size_t r) { return close[r] > open[r] ? close[r] - open[r] : 0.0; };
    auto down = [&](std::size_t r) { return open[r] < close[r] ? 0.0 : open[r] - close[r]; };
    const kernels::Restarts restarts(n);
    // The sums hold rows i - n + 1 .. i - 1 when row i begins.
    double u = 0.0, d = 0.0;
    auto add = [&](std::size_t from, std::size_t to) {
        for (std::size_t r = from; r < to; ++r) {
            u += up(r);
            d += down(r);
        }
    };
    add(0, n - 1);
    for (std::size_t i = n - 1; i < rows; ++i) {
        if (i >= n && (restarts.at(i) || !kernels::finite(u + d))) {
            u = d = 0.0;
            add(i + 1 - n, i);
        }
        u += up(i);
        d += down(i);
        out[i] = u / (u + d) * 100.0;
        const std::size_t w = i - (n - 1);
        u -= up(w);
        d -= down(w);
    }
    return out;
}

std::vector<double> mfi(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        std::span<const double> volume, std::uint64_t n) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    std::vector<double> out = nan_vector(close.size());
    if (n == 0 || rows < sat_add(n, 1)) return out;
    auto tp = [&](std::size_t r) { return ((high[r] + low[r]) + close[r]) / 3.0; };
    std::vector<double> ring_pos(n, 0.0), ring_neg(n, 0.0);
    double p = 0.0, q = 0.0;  // positive and negative flow sums
    double prev_tp = tp(0);
    auto flows = [&](std::size_t r, double& pos, double& neg) {
        const double t = tp(r);
        const double mf = t * volume[r];
        pos = t > prev_tp ? mf : 0.0;
        neg = t < prev_tp ? mf : 0.0;
        prev_tp = t;
    };
    auto value = [&] { return p + q < 1.0 ? 0.0 : (p * 100.0) / (p + q); };
    // Slot of row r is r mod n, advanced without a division per row.
    std::size_t slot = 1 % n;
    auto next = [n](std::size_t s) { return s + 1 == n ? 0 : s + 1; };
    for (std::size_t r = 1; r <= n; ++r) {
        double pos, neg;
        flows(r, pos, neg);
        ring_pos[slot] = pos;
        ring_neg[slot] = neg;
        p += pos;
        q += neg;
        slot = next(slot);
    }
    out[n] = value();
    const kernels::Restarts restarts(n);
    for (std::size_t i = n + 1; i < rows; ++i) {
        double pos, neg;
        flows(i, pos, neg);
        p = (p - ring_pos[slot]) + pos;
        q = (q - ring_neg[slot]) + neg;
        ring_pos[slot] = pos;
        ring_neg[slot] = neg;
        slot = next(slot);
        if (restarts.at(i) || !kernels::finite(p + q)) {
            // The held flows in row order: the oldest sits at the next slot to write.
            p = q = 0.0;
            for (std::size_t k = 0, at = slot; k < n; ++k, at = next(at)) {
                p += ring_pos[at];
                q += ring_neg[at];
            }
        }
        out[i] = value();
    }
    return out;
}

std::vector<double> mom(std::span<const double> x, std::uint64_t n) {
    return against_base(x, n, [](auto v, auto b) { return v - b; });
}

std::vector<double> roc(std::span<const double> x, std::uint64_t n) {
    return against_base(x, n, [](auto v, auto b) { return simd::zero_where(b == 0.0, (v / b - 1.0) * 100.0); });
}

std::vector<double> rocp(std::span<const double> x, std::uint64_t n) {
    return against_base(x, n, [](auto v, auto b) { return simd::zero_where(b == 0.0, v / b - 1.0); });
}

std::vector<double> rocr(std::span<const double> x, std::uint64_t n) {
    return against_base(x, n, [](auto v, auto b) { return simd::zero_where(b == 0.0, v / b); });
}

std::vector<double> rocr100(std::span<const double> x, std::uint64_t n) {
    return against_base(x, n, [](auto v, auto b) { return simd::zero_where(b == 0.0, (v / b) * 100.0); });
}

std::vector<double> trix(std::span<const double> x, std::uint64_t n) { return trix_first(x, n, x.size()).values; }

SARNEL_HOT_LOOP FirstPass trix_first(std::span<const double> x, std::uint64_t n, std::size_t settled) {
    const std::size_t len = x.size();
    FirstPass res{nan_vector(len), std::nullopt};
    if (n == 0 || len == 0) return res;
    const double alpha = kernels::ema_alpha(n);
    // No stage steps before it is seeded: the seeding checks run until stage 3 has its seed, and
    // every row up to then stays NaN. The rows after it advance all three stages unconditionally.
    kernels::EmaStage s1, s2, s3;
    std::size_t r = 0;
    for (; r < len; ++r) {
        s3.push(s2.push(s1.push(x[r], n, alpha), n, alpha), n, alpha);
        if (s3.seeded) break;
    }
    if (r >= len) return res;
    // The three stages and stage 3 of the row before, as one recursion (long inputs in segments
    // side by side, every value the plain recursion's).
    using Stages = std::array<double, 4>;
    double* o = res.values.data();
    const double* p = x.data();
    const auto ends = kernels::recurrence::run_split<kernels::recurrence::kSegments>(
        r + 1, settled, len, Stages{s1.value, s2.value, s3.value, s3.value}, kernels::recurrence::warmup_rows(1.0 - alpha),
        [p, alpha](Stages& e, std::size_t i) {
            e[3] = e[2];
            e[0] = kernels::ema_step(e[0], p[i], alpha);
            e[1] = kernels::ema_step(e[1], e[0], alpha);
            e[2] = kernels::ema_step(e[2], e[1], alpha);
        },
        [o](const Stages& e, std::size_t i) { o[i] = trix_value(e[2], e[3]); },
        [p](std::size_t i) {
            const double g = kernels::recurrence::guess_from(p[i]);
            return Stages{g, g, g, g};
        });
    // The state holds the three stages (the row before's stage 3 is only the output's).
    if (r < settled) res.state = IndicatorState{ends[0][0], ends[0][1], ends[0][2]};
    return res;
}

SARNEL_HOT_LOOP std::optional<Resumed> trix_resume(std::span<const double> x, std::uint64_t n, std::size_t start,
                                                   std::span<const double> state) {
    if (state.size() != kTrixStateLen) return std::nullopt;
    const double alpha = kernels::ema_alpha(n);
    double e1 = state[0], e2 = state[1], e3 = state[2];
    std::vector<double> values;
    values.reserve(start < x.size() ? x.size() - start : 0);
    for (std::size_t r = start; r < x.size(); ++r) {
        e1 = kernels::ema_step(e1, x[r], alpha);
        e2 = kernels::ema_step(e2, e1, alpha);
        const double e3_new = kernels::ema_step(e3, e2, alpha);
        values.push_back(trix_value(e3_new, e3));
        e3 = e3_new;
    }
    return Resumed{std::move(values), {e1, e2, e3}};
}

std::optional<double> trix_peek(std::span<const double> x, std::uint64_t n, std::size_t row,
                                std::span<const double> state) {
    if (row >= x.size() || state.size() != kTrixStateLen) return std::nullopt;
    const double alpha = kernels::ema_alpha(n);
    const double e1 = kernels::ema_step(state[0], x[row], alpha);
    const double e2 = kernels::ema_step(state[1], e1, alpha);
    const double e3 = kernels::ema_step(state[2], e2, alpha);
    return trix_value(e3, state[2]);
}

namespace detail {

std::vector<double> willr_rescan(std::span<const double> high, std::span<const double> low,
                                 std::span<const double> close, std::uint64_t n) {
    const std::size_t rows = checked::common_len({high, low, close});
    std::vector<double> out = nan_vector(close.size());
    if (n == 0 || n > rows) return out;
    WillrMax hi;
    WillrMin lo;
    for (std::size_t i = n - 1; i < rows; ++i) {
        const std::size_t w = i - (n - 1);
        hi.update(high, w, i);
        lo.update(low, w, i);
        out[i] = willr_value(hi.v, lo.v, close[i]);
    }
    return out;
}

std::optional<std::vector<double>> willr_blocks(std::span<const double> high, std::span<const double> low,
                                                std::span<const double> close, std::uint64_t n) {
    const std::size_t rows = checked::common_len({high, low, close});
    if (n == 0 || n > rows) return std::nullopt;
    high = high.first(rows);
    low = low.first(rows);
    std::vector<double> out = nan_vector(close.size());
    double* o = out.data();
    const bool done = kernels::block::max_min_blocks<NaNOrZero>(
        high, low, static_cast<std::size_t>(n),
        [o, close](std::size_t b, std::size_t from, std::size_t e, const double* hh, const double* ll) {
            std::size_t j = from;
            for (; j + 1 < e; j += 2)
                simd::store(o + j,
                            willr_value(simd::load(hh + (j - b)), simd::load(ll + (j - b)), simd::load(&close[j])));
            if (j < e) o[j] = willr_value(hh[j - b], ll[j - b], close[j]);
        });
    if (!done) return std::nullopt;
    return out;
}

}  // namespace detail

std::vector<double> willr(std::span<const double> high, std::span<const double> low,
                          std::span<const double> close, std::uint64_t n) {
    if (auto fast = detail::willr_blocks(high, low, close, n)) return std::move(*fast);
    return detail::willr_rescan(high, low, close, n);
}

std::vector<double> ultosc(std::span<const double> high, std::span<const double> low,
                           std::span<const double> close, std::uint64_t p1, std::uint64_t p2, std::uint64_t p3) {
    const std::size_t rows = checked::common_len({high, low, close});
    std::vector<double> out = nan_vector(close.size());
    const std::uint64_t m = std::max({p1, p2, p3});
    if (p1 == 0 || p2 == 0 || p3 == 0 || m >= rows) return out;

    std::vector<double> ring_bp(m, 0.0), ring_tr(m, 0.0);
    // Buying pressure and true range of row r >= 1; the minimum and maximum ignore a NaN operand.
    auto pressure = [&](std::size_t r, double& bp, double& tr) {
        const double pc = close[r - 1];
        bp = close[r] - checked::min_ignoring_nan(low[r], pc);
        tr = checked::max_ignoring_nan(checked::max_ignoring_nan(high[r] - low[r], std::fabs(pc - high[r])),
                                       std::fabs(pc - low[r]));
    };
    // The six sums live in locals so the per-row chain stays in registers.
    double b1 = 0.0, b2 = 0.0, b3 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
    for (std::size_t r = 1; r < m; ++r) {
        double bp, tr;
        pressure(r, bp, tr);
        ring_bp[r] = bp;  // slot r mod m, r < m
        ring_tr[r] = tr;
        if (r > m - p1) b1 += bp, t1 += tr;
        if (r > m - p2) b2 += bp, t2 += tr;
        if (r > m - p3) b3 += bp, t3 += tr;
    }
    // Ring slots advance with the rows (slot = row mod m) without a division per row: `in` for the
    // entering row, one per period for the row i - p + 1 that leaves after row i.
    auto next = [m](std::size_t s) { return s + 1 == m ? 0 : s + 1; };
    std::size_t in = 0;
    std::size_t out1 = (m - p1 + 1) % m, out2 = (m - p2 + 1) % m, out3 = (m - p3 + 1) % m;
    // All six sums restart together, on the rows of the longest period.
    const kernels::Restarts restarts(m);
    // The sums of one period afresh, in row order, over the rows i - p + 1 .. i - 1 they hold when row
    // i begins (row r sits in slot r mod m).
    auto fresh = [&](std::size_t i, std::uint64_t p, double& b, double& t) {
        b = t = 0.0;
        for (std::size_t r = i + 1 - p, at = r % m; r < i; ++r, at = next(at)) {
            b += ring_bp[at];
            t += ring_tr[at];
        }
    };
    for (std::size_t i = m; i < rows; ++i) {
        // Sums a NaN or infinity passed through are formed afresh, finite again once it has left.
        if (i > m && (restarts.at(i) || !kernels::finite(((b1 + t1) + (b2 + t2)) + (b3 + t3)))) {
            fresh(i, p1, b1, t1);
            fresh(i, p2, b2, t2);
            fresh(i, p3, b3, t3);
        }
        double bp, tr;
        pressure(i, bp, tr);
        ring_bp[in] = bp;
        ring_tr[in] = tr;
        in = next(in);
        b1 += bp, t1 += tr;
        b2 += bp, t2 += tr;
        b3 += bp, t3 += tr;
        double total = std::fabs(t1) >= 1e-14 ? 4.0 * (b1 / t1) : 0.0;
        if (std::fabs(t2) >= 1e-14) total = total + 2.0 * (b2 / t2);
        if (std::fabs(t3) >= 1e-14) total = (b3 / t3) + total;
        out[i] = total / 7.0 * 100.0;
        b1 -= ring_bp[out1], t1 -= ring_tr[out1], out1 = next(out1);
        b2 -= ring_bp[out2], t2 -= ring_tr[out2], out2 = next(out2);
        b3 -= ring_bp[out3], t3 -= ring_tr[out3], out3 = next(out3);
    }
    return out;
}

}  // namespace sarnel::momentum
