#include "compute/indicators/momentum.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "compute/block_extremes.h"
#include "compute/indicators/checked.h"
#include "compute/indicators/transform.h"
#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/recurrence.h"
#include "compute/restart.h"
#include "compute/segment_lanes.h"
#include "compute/segments.h"
#include "compute/simd.h"
#include "core/column/elementwise.h"
#include "core/column/lanes.h"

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

// The latest row of each window's extreme by doubling, for windows of w rows over NaN-free rows:
// among equal values the later row wins, which makes the pick of (value, row) pairs associative
// and idempotent, so the pick of two overlapping spans that cover the window is the window's row.
// That is the row the candidate rescan keeps (Extreme with ge/le) on such rows.
struct LatestMax {
    static kernels::segments::M take_later(kernels::segments::V earlier, kernels::segments::V later) noexcept {
        return later >= earlier;
    }
    static bool take_later(double earlier, double later) noexcept { return later >= earlier; }
};
struct LatestMin {
    static kernels::segments::M take_later(kernels::segments::V earlier, kernels::segments::V later) noexcept {
        return later <= earlier;
    }
    static bool take_later(double earlier, double later) noexcept { return later <= earlier; }
};

// v[k], at[k] = pick((v[k], at[k]), (v[k + off], at[k + off])) for k < count, in place (each k reads
// only k and later).
template <class Cmp>
[[gnu::always_inline]] inline void pick_rows(double* v, double* at, std::size_t off, std::size_t count) noexcept {
    namespace seg = kernels::segments;
    std::size_t k = 0;
    for (; k + seg::kLanes <= count; k += seg::kLanes) {
        const seg::V a = seg::load(v + k), b = seg::load(v + k + off);
        const seg::M t = Cmp::take_later(a, b);
        seg::store(v + k, seg::select(t, b, a));
        seg::store(at + k, seg::select(t, seg::load(at + k + off), seg::load(at + k)));
    }
    for (; k < count; ++k) {
        const bool t = Cmp::take_later(v[k], v[k + off]);
        v[k] = t ? v[k + off] : v[k];
        at[k] = t ? at[k + off] : at[k];
    }
}

// The rows (counted from x) of the extremes of the windows of w >= 2 rows ending at rows 0 .. count - 1
// of `x + w - 1`, into at[0 .. count); v and at are scratch room for count + w - 1 values.
template <class Cmp>
[[gnu::always_inline]] inline void latest_extremes(const double* x, std::size_t w, std::size_t count, double* v,
                                                   double* at) noexcept {
    namespace seg = kernels::segments;
    const std::size_t c = count + w - 1;  // rows read
    // Spans of two rows straight from x.
    std::size_t k = 0;
    const seg::V step = {0.0, 1.0, 2.0, 3.0};
    for (; k + seg::kLanes <= c - 1; k += seg::kLanes) {
        const seg::V a = seg::load(x + k), b = seg::load(x + k + 1);
        const seg::M t = Cmp::take_later(a, b);
        const seg::V row = seg::splat(static_cast<double>(k)) + step;
        seg::store(v + k, seg::select(t, b, a));
        seg::store(at + k, seg::select(t, row + 1.0, row));
    }
    for (; k < c - 1; ++k) {
        const bool t = Cmp::take_later(x[k], x[k + 1]);
        v[k] = t ? x[k + 1] : x[k];
        at[k] = static_cast<double>(t ? k + 1 : k);
    }
    std::size_t s = 2;
    for (; 2 * s <= w; s *= 2) pick_rows<Cmp>(v, at, s, c - 2 * s + 1);
    if (s < w) pick_rows<Cmp>(v, at, w - s, count);
}

// Rows b .. e - 1 of the oscillator by the candidate rescan, into buf[0 .. e - b). Kept out of line:
// inlined into a lane-built kernel, its branches become selects whose chain runs several times slower.
[[gnu::noinline]] void aroonosc_rows(std::span<const double> high, std::span<const double> low, std::uint64_t n,
                                     double factor, AroonMax& hi, AroonMin& lo, std::size_t b, std::size_t e,
                                     double* buf) {
    for (std::size_t i = b; i < e; ++i) {
        hi.update(high, i - n, i);
        lo.update(low, i - n, i);
        const auto diff = static_cast<std::int64_t>(hi.c) - static_cast<std::int64_t>(lo.c);
        buf[i - b] = factor * static_cast<double>(diff);
    }
}

// Windows up to this many rows take the doubling; longer ones keep the candidate rescan, which
// moves less often as the window grows.
inline constexpr std::size_t kDoublingMaxWindow = 128;

// Rows b .. e - 1 of one Aroon line by the candidate rescan, into buf[0 .. e - b) (out of line, as
// aroonosc_rows).
template <class Ext>
[[gnu::noinline]] void aroon_rows(std::span<const double> x, std::uint64_t n, double factor, Ext& ext, std::size_t b,
                                  std::size_t e, double* buf) {
    const double nf = static_cast<double>(n);
    for (std::size_t i = b; i < e; ++i) {
        ext.update(x, i - n, i);
        buf[i - b] = factor * (nf - static_cast<double>(i - ext.c));
    }
}

// One Aroon line: blocks whose windows read no NaN by doubling, the others by the rescan.
template <class Ext, class Cmp>
[[gnu::always_inline]] inline std::vector<double> aroon_line(std::span<const double> x, std::uint64_t n) {
    namespace seg = kernels::segments;
    const std::size_t len = x.size();
    if (n == 0 || n >= len) return nan_vector(len);
    const double factor = 100.0 / static_cast<double>(n);
    const double nf = static_cast<double>(n);
    const std::size_t w = static_cast<std::size_t>(n) + 1;
    const bool doubling = w <= kDoublingMaxWindow;
    std::vector<double> room(doubling ? 2 * (kernels::kOutBlock + w) : 0);
    double* v = room.data();
    double* at = v + (doubling ? kernels::kOutBlock + w : 0);
    Ext ext;
    auto out = kernels::reserved(len);
    kernels::append_nan(out, n);
    kernels::append_blocks(out, n, len, [&](double* buf, std::size_t b, std::size_t e) {
        const std::size_t first = b - n;
        if (doubling && !kernels::block::any_nan(x.data() + first, e - first)) {
            const std::size_t count = e - b;
            latest_extremes<Cmp>(x.data() + first, w, count, v, at);
            // Row b + k lies n + k rows after `first`, its extreme at[k] rows after it.
            const seg::V step = {0.0, 1.0, 2.0, 3.0};
            std::size_t k = 0;
            for (; k + seg::kLanes <= count; k += seg::kLanes) {
                const seg::V ago = (seg::splat(static_cast<double>(n + k)) + step) - seg::load(at + k);
                seg::store(buf + k, seg::splat(factor) * (seg::splat(nf) - ago));
            }
            for (; k < count; ++k) buf[k] = factor * (nf - (static_cast<double>(n + k) - at[k]));
            ext.held = false;  // as in aroonosc
            return;
        }
        aroon_rows(x, n, factor, ext, b, e, buf);
    });
    return out;
}

// Row i >= n compares x[i] with x[i - n]; n >= len leaves every row NaN. `f` takes one row's values
// or two rows' as pairs, so two rows share each division. x is a reader of `len` rows (typed_input.h).
// Every row is written once, into fresh memory; a float64 input goes as a column operation does
// (ops::lanes::write_f64), asking for its rows ahead and storing around the caches when the result is
// too large for them. With `Four` (f built for simd::F64x4 too), four rows share each instruction
// in a build for 256-bit registers (SARNEL_LANES_LOOP), at the speed of a copy while the rows are in
// the last-level cache.
template <bool Four = false, class X, class F>
Buffer<double> against_base(X x, std::size_t len, std::uint64_t n, F f) {
    double* o = nullptr;
    Buffer<double> out = ops::fresh_values<double>(len, o);
    const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(n, len));
    std::fill(o, o + head, kNaN);
    const std::size_t rows = len - head;
    if (rows == 0) return out;
    if constexpr (std::is_pointer_v<X>) {
        const double* v = x + head;
        const auto rows_at = [&](std::size_t i) {
            if constexpr (Four) {
                return f(simd::load4(v + i), simd::load4(x + i));
            } else {
                return f(simd::load(v + i), simd::load(x + i));
            }
        };
        ops::lanes::write_f64(
            o + head, rows, rows * 24, rows_at, [&](std::size_t i) { return f(v[i], x[i]); },
            [&](std::size_t i) { ops::lanes::prefetch_ahead(v + i, ops::lanes::kReadAhead); });
    } else {
        std::size_t i = head;
        // Other kinds widen four rows per conversion, then go two by two as float64 rows do.
        for (; i + 3 < len; i += 4) {
            const simd::F64x4 v = kernels::load_rows<simd::F64x4>(x + i);
            const simd::F64x4 base = kernels::load_rows<simd::F64x4>(x + (i - n));
            simd::store(o + i, f(simd::F64x2{v[0], v[1]}, simd::F64x2{base[0], base[1]}));
            simd::store(o + i + 2, f(simd::F64x2{v[2], v[3]}, simd::F64x2{base[2], base[3]}));
        }
        for (; i < len; ++i) o[i] = f(x[i], x[i - n]);
    }
    return out;
}
template <bool Four = false, class F>
Buffer<double> against_base(const kernels::InputSpan& x, std::uint64_t n, F f) {
    return kernels::with_reader(x, [&](auto r, std::size_t len) { return against_base<Four>(r, len, n, f); });
}

std::vector<double> values_of(const Buffer<double>& b) { return std::vector<double>(b.span().begin(), b.span().end()); }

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
    static kernels::segments::M test(kernels::segments::V v) noexcept {
        return ~(kernels::segments::abs(v) > 0.0);
    }
};

// Rate of change of the stage-3 value, 0.0 after a zero: for one row and for four lanes.
inline double trix_value(double e3_new, double e3_old) {
    if (e3_old == 0.0) return 0.0;
    return (e3_new / e3_old + (-1.0)) * 100.0;
}
inline kernels::lanes::F64x4 trix_value(kernels::lanes::F64x4 e3_new, kernels::lanes::F64x4 e3_old) {
    return kernels::lanes::select(e3_old == 0.0, kernels::lanes::splat(0.0), (e3_new / e3_old + (-1.0)) * 100.0);
}

}  // namespace

SARNEL_LANES_LOOP std::vector<double> aroon_up(std::span<const double> high, std::uint64_t n) {
    return aroon_line<AroonMax, LatestMax>(high, n);
}

SARNEL_LANES_LOOP std::vector<double> aroon_down(std::span<const double> low, std::uint64_t n) {
    return aroon_line<AroonMin, LatestMin>(low, n);
}

SARNEL_LANES_LOOP std::vector<double> aroonosc(std::span<const double> high, std::span<const double> low,
                                              std::uint64_t n) {
    const std::size_t rows = checked::common_len({high, low});
    if (n == 0 || n >= rows) return nan_vector(high.size());
    const double factor = 100.0 / static_cast<double>(n);
    AroonMax hi;
    AroonMin lo;
    auto out = kernels::reserved(high.size());
    kernels::append_nan(out, n);
    // A block whose windows read no NaN takes the doubling, one that reads a NaN the rescan.
    const std::size_t w = static_cast<std::size_t>(n) + 1;
    const bool doubling = w <= kDoublingMaxWindow;
    std::vector<double> room(doubling ? 4 * (kernels::kOutBlock + w) : 0);
    double* hv = room.data();
    double* hat = hv + (doubling ? kernels::kOutBlock + w : 0);
    double* lv = hat + (doubling ? kernels::kOutBlock + w : 0);
    double* lat = lv + (doubling ? kernels::kOutBlock + w : 0);
    kernels::append_blocks(out, n, rows, [&](double* buf, std::size_t b, std::size_t e) {
        const std::size_t first = b - n;  // the first row the windows read
        if (doubling && !kernels::block::any_nan(high.data() + first, e - first) &&
            !kernels::block::any_nan(low.data() + first, e - first)) {
            const std::size_t count = e - b;
            latest_extremes<LatestMax>(high.data() + first, w, count, hv, hat);
            latest_extremes<LatestMin>(low.data() + first, w, count, lv, lat);
            namespace seg = kernels::segments;
            // Rows counted from the same first row: their difference is the rows' difference.
            std::size_t k = 0;
            for (; k + seg::kLanes <= count; k += seg::kLanes)
                seg::store(buf + k, seg::splat(factor) * (seg::load(hat + k) - seg::load(lat + k)));
            for (; k < count; ++k) buf[k] = factor * (hat[k] - lat[k]);
            // The next row rescans: its window's oldest row was read here, so it is not NaN, and the
            // rescan finds the candidate the rows before would have left.
            hi.held = lo.held = false;
            return;
        }
        aroonosc_rows(high, low, n, factor, hi, lo, b, e, buf);
    });
    kernels::append_nan(out, high.size() - rows);
    return out;
}

std::vector<double> bop(std::span<const double> open, std::span<const double> high, std::span<const double> low,
                        std::span<const double> close) {
    return kernels::of_one_kind(bop_stored(open, high, low, close));
}

SARNEL_LANES_LOOP std::optional<std::vector<double>> bop_stored(const kernels::InputSpan& open,
                                                                const kernels::InputSpan& high,
                                                                const kernels::InputSpan& low,
                                                                const kernels::InputSpan& close) {
    const std::size_t len = kernels::input_len(close);
    const std::size_t rows = kernels::common_input_len(open, high, low, close);
    return kernels::with_same_readers(
        [&](auto o, auto h, auto l, auto c) { return kernels::row_wise(len, rows, bop_of, o, h, l, c); }, open, high,
        low, close);
}

SARNEL_LANES_LOOP std::optional<Buffer<double>> bop_fresh(const kernels::InputSpan& open, const kernels::InputSpan& high,
                                                          const kernels::InputSpan& low,
                                                          const kernels::InputSpan& close) {
    const std::size_t len = kernels::input_len(close);
    const std::size_t rows = kernels::common_input_len(open, high, low, close);
    return kernels::with_same_readers(
        [&](auto o, auto h, auto l, auto c) { return kernels::row_wise_fresh(len, rows, bop_of, o, h, l, c); }, open,
        high, low, close);
}

namespace {

// cci over the typical prices t[0 .. rows) (0 < n <= rows), in a result of len >= rows rows.
SARNEL_LANES_LOOP std::vector<double> cci_of_typical(const double* t, std::size_t rows, std::size_t len,
                                                     std::uint64_t n, std::uint64_t origin) {
    namespace seg = kernels::segments;
    const double nf = static_cast<double>(n);
    const kernels::Restarts restarts(n, origin);
    // The sum holds rows i - n + 1 .. i - 1 when row i begins.
    double s = 0.0;
    for (std::size_t r = 0; r + 1 < n; ++r) s += t[r];
    auto value = [nf](auto diff, auto dev) {
        using T = decltype(diff);
        return (diff == 0.0) | (dev == 0.0) ? T{} : diff / ((dev / nf) * 0.015);
    };
    auto out = kernels::reserved(len);
    kernels::append_nan(out, n - 1);
    // A window of one price has no deviation, but the running sum carries the rounding of the prices
    // that have left, so its mean can miss that price by a rounding: such a window's value is 0
    // outright. Only a row whose deviation is within roundings of nothing is scanned for it.
    const auto flat = [&](std::size_t i, double m, double dev) {
        if (!(dev <= nf * std::fabs(m) * 0x1p-40)) return false;
        for (std::size_t r = i - (n - 1); r < i; ++r) {
            if (t[r] != t[i]) return false;
        }
        return kernels::finite(t[i]);
    };
    // Per block: the window means row by row (the running sum), then the mean deviations of sixteen
    // rows side by side: row i + j adds |t[i + j - n + 1 + k] - m| at step k, in the order of its own
    // loop, so lane j reads four neighbouring rows with one load.
    double mean[kernels::kOutBlock];
    double devs[kernels::kOutBlock];
    kernels::append_blocks(out, n - 1, rows, [&](double* buf, std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            const std::size_t w = i - (n - 1);
            // A sum a NaN or infinity passed through is formed afresh, finite again once it has left.
            if (i >= n && (restarts.at(i) || !kernels::finite(s))) {
                s = 0.0;
                for (std::size_t r = w; r < i; ++r) s += t[r];
            }
            mean[i - b] = (t[i] + s) / nf;
            s = (t[i] + s) - t[w];
        }
        constexpr std::size_t kVectors = 4, kRows = kVectors * seg::kLanes;
        std::size_t i = b;
        for (; i + kRows <= e; i += kRows) {
            seg::V dev[kVectors], m[kVectors];
            for (std::size_t g = 0; g < kVectors; ++g) {
                dev[g] = seg::splat(0.0);
                m[g] = seg::load(mean + (i - b + g * seg::kLanes));
            }
            const double* from = t + (i - (n - 1));
            for (std::size_t k = 0; k < n; ++k)
                for (std::size_t g = 0; g < kVectors; ++g)
                    dev[g] += seg::abs(seg::load(from + (k + g * seg::kLanes)) - m[g]);
            for (std::size_t g = 0; g < kVectors; ++g) {
                const std::size_t at = i + g * seg::kLanes;
                seg::store(buf + (at - b), value(seg::load(t + at) - m[g], dev[g]));
                seg::store(devs + (at - b), dev[g]);
            }
        }
        for (; i < e; ++i) {
            const double m = mean[i - b];
            double dev = 0.0;
            for (std::size_t r = i - (n - 1); r <= i; ++r) dev += std::fabs(t[r] - m);
            buf[i - b] = value(t[i] - m, dev);
            devs[i - b] = dev;
        }
        for (std::size_t k = 0; k < e - b; ++k) {
            if (flat(b + k, mean[k], devs[k])) buf[k] = 0.0;
        }
    });
    kernels::append_nan(out, len - rows);
    return out;
}

}  // namespace

std::vector<double> cci(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        std::uint64_t n, std::uint64_t origin) {
    return kernels::of_one_kind(cci_stored(high, low, close, n, origin));
}

std::optional<std::vector<double>> cci_stored(const kernels::InputSpan& high, const kernels::InputSpan& low,
                                              const kernels::InputSpan& close, std::uint64_t n,
                                              std::uint64_t origin) {
    const std::size_t len = kernels::input_len(close);
    const std::size_t rows = kernels::common_input_len(high, low, close);
    if (n == 0 || n > rows) return nan_vector(len);
    // The typical prices of rows past `rows` are NaN and never read.
    const auto tp = transform::typprice_stored(high, low, close);
    if (!tp) return std::nullopt;
    return cci_of_typical(tp->data(), rows, len, n, origin);
}

namespace {

SARNEL_LANES_LOOP std::vector<double> imi_by(std::span<const double> open, std::span<const double> close,
                                            std::uint64_t n, std::uint64_t origin, kernels::segments::Path path) {
    namespace seg = kernels::segments;
    const std::size_t rows = checked::common_len({open, close});
    if (n == 0 || n > rows) return nan_vector(close.size());
    // The gain and loss of one row (or of four rows side by side), chosen without a branch.
    auto up = [](auto c, auto o) { return c > o ? c - o : decltype(c){}; };
    auto down = [](auto c, auto o) { return o < c ? decltype(c){} : o - c; };
    const double* cl = close.data();
    const double* op = open.data();
    const kernels::Restarts restarts(n, origin);
    // The sums hold rows i - n + 1 .. i - 1 when row i begins.
    double u0 = 0.0, d0 = 0.0;
    for (std::size_t r = 0; r + 1 < n; ++r) {
        u0 += up(cl[r], op[r]);
        d0 += down(cl[r], op[r]);
    }
    auto out = kernels::reserved(close.size());
    kernels::append_nan(out, n - 1);
    auto exact = [&](std::size_t b, std::size_t e) {
        double* o = out.data();
        double u = u0, d = d0;
        for (std::size_t i = b; i < e; ++i) {
            // Sums a NaN or infinity passed through are formed afresh, finite again once it has left.
            if (i >= n && (restarts.at(i) || !kernels::finite(u + d))) {
                u = d = 0.0;
                for (std::size_t r = i + 1 - n; r < i; ++r) {
                    u += up(cl[r], op[r]);
                    d += down(cl[r], op[r]);
                }
            }
            u += up(cl[i], op[i]);
            d += down(cl[i], op[i]);
            o[i] = u / (u + d) * 100.0;
            const std::size_t w = i - (n - 1);
            u -= up(cl[w], op[w]);
            d -= down(cl[w], op[w]);
        }
        u0 = u, d0 = d;
    };
    const std::size_t p = restarts.mask + 1;
    auto lanes = [&](std::size_t row, double* o) {
        seg::V u = seg::splat(0.0), d = seg::splat(0.0);
        for (std::size_t r = row + 1 - n; r < row; ++r) {
            const seg::V c = seg::gather(cl + r, p), v = seg::gather(op + r, p);
            u += up(c, v);
            d += down(c, v);
        }
        seg::M bad{};
        for (std::size_t i = row; i < row + p; ++i) {
            seg::V c = seg::gather(cl + i, p), v = seg::gather(op + i, p);
            u += up(c, v);
            d += down(c, v);
            seg::scatter(o + i, p, u / (u + d) * 100.0);
            c = seg::gather(cl + (i + 1 - n), p), v = seg::gather(op + (i + 1 - n), p);
            u -= up(c, v);
            d -= down(c, v);
            // What the next row would test before using the sums.
            bad |= seg::non_finite(u + d);
        }
        return !seg::any(bad);
    };
    seg::run(out, n - 1, rows, restarts, path, exact, lanes);
    kernels::append_nan(out, close.size() - rows);
    return out;
}

}  // namespace

std::vector<double> imi(std::span<const double> open, std::span<const double> close, std::uint64_t n,
                        std::uint64_t origin) {
    return imi_by(open, close, n, origin, kernels::segments::Path::lanes);
}
std::vector<double> detail::imi_rows(std::span<const double> open, std::span<const double> close, std::uint64_t n,
                                     std::uint64_t origin) {
    return imi_by(open, close, n, origin, kernels::segments::Path::rows);
}

namespace {

// The MFI's sums of flows row by row from a ring of the last n flows, for periods past those
// mfi_rows runs in stretches (their flows would be formed again for every stretch): rows n .. rows - 1.
template <class P, class Q>
void mfi_ring_rows(P high, P low, P close, Q volume, std::size_t rows, std::uint64_t n, std::uint64_t origin,
                   double* out) {
    // The prices are read before the formula runs, in the order that decides which of two NaNs a sum
    // passes on.
    auto tp = [&](std::size_t r) {
        const double h = high[r], l = low[r], c = close[r];
        return transform::typical_price(h, l, c);
    };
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
    const kernels::Restarts restarts(n, origin);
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
}

// The bytes a reader's row is stored in.
inline constexpr std::uintptr_t row_bytes(const double*) noexcept { return sizeof(double); }
template <class T>
inline constexpr std::uintptr_t row_bytes(kernels::Widened<T>) noexcept {
    return sizeof(T);
}

// Periods up to this run in stretches of rows (mfi_rows); longer ones from a ring (mfi_ring_rows).
constexpr std::uint64_t kMfiStretchedUpTo = 1024;

// The MFI of `rows` rows as a result of `len`, over any readers: P the prices', Q the volume's. Each
// row is written once, into memory nothing filled first: NaN before the first value and past `rows`.
// A stretch of rows at a time, its flows formed first four rows to a vector (the typical prices,
// then each row's flow against the row before), then the sums over them: row by row, with the
// operations of the ring's loop, or four restart segments side by side (segments.h) where the period
// leaves enough rows to a segment.
template <class P, class Q>
Buffer<double> mfi_rows(P high, P low, P close, Q volume, std::size_t rows, std::size_t len, std::uint64_t n,
                        std::uint64_t origin, kernels::segments::Path path) {
    double* out = nullptr;
    Buffer<double> result = ops::fresh_values<double>(len, out);
    if (n == 0 || rows < sat_add(n, 1)) {
        std::fill(out, out + len, kNaN);
        return result;
    }
    kernels::nan_head_tail(out, n, rows, len);
    if (n > kMfiStretchedUpTo) {
        mfi_ring_rows(high, low, close, volume, rows, n, origin, out);
        return result;
    }
    namespace seg = kernels::segments;
    using V = seg::V;
    const auto w = static_cast<std::size_t>(n);
    const kernels::Restarts restarts(n, origin);
    const std::size_t period = restarts.mask + 1;
    const std::size_t group = seg::kLanes * period;
    const bool side_by_side = path == seg::Path::lanes && period >= 8;
    const std::size_t stretch = side_by_side ? group * std::max<std::size_t>(1, 256 / group) : 256;
    // The typical prices of rows base - 1 .. and the flows of rows base .., for a stretch and the w
    // rows before it.
    std::vector<double> tps(stretch + w + 1), pos(stretch + w), neg(stretch + w);
    std::size_t base = 1;
    const std::uintptr_t ahead = stretch;
    auto flows = [&](std::size_t a, std::size_t e) {
        base = a;
        const std::size_t m = e - a + 1;
        std::size_t k = 0;
        for (; k + seg::kLanes <= m; k += seg::kLanes) {
            const std::size_t r = a - 1 + k;
            // The next stretch's lines asked for now, so that they come while this one's sums run.
            if (k % 8 == 0) {
                ops::lanes::prefetch_ahead(kernels::address_of(high + r), ahead * row_bytes(high));
                ops::lanes::prefetch_ahead(kernels::address_of(low + r), ahead * row_bytes(low));
                ops::lanes::prefetch_ahead(kernels::address_of(close + r), ahead * row_bytes(close));
                ops::lanes::prefetch_ahead(kernels::address_of(volume + r), ahead * row_bytes(volume));
            }
            seg::store(tps.data() + k, transform::typical_price(kernels::lanes::load(high + r),
                                                                kernels::lanes::load(low + r),
                                                                kernels::lanes::load(close + r)));
        }
        for (; k < m; ++k) {
            const std::size_t r = a - 1 + k;
            const double h = high[r], l = low[r], c = close[r];
            tps[k] = transform::typical_price(h, l, c);
        }
        for (k = 0; k + seg::kLanes <= e - a; k += seg::kLanes) {
            const V t = seg::load(tps.data() + k + 1), prev = seg::load(tps.data() + k);
            const V mf = t * kernels::lanes::load(volume + (a + k));
            seg::store(pos.data() + k, kernels::lanes::keep_or_zero(t > prev, mf));
            seg::store(neg.data() + k, kernels::lanes::keep_or_zero(t < prev, mf));
        }
        for (; k < e - a; ++k) {
            const double t = tps[k + 1], prev = tps[k];
            const double mf = t * volume[a + k];
            pos[k] = t > prev ? mf : 0.0;
            neg[k] = t < prev ? mf : 0.0;
        }
    };
    auto value = [](auto p, auto q) {
        const auto sum = p + q;
        if constexpr (std::is_same_v<decltype(sum), const double>) {
            return sum < 1.0 ? 0.0 : (p * 100.0) / sum;
        } else {
            return seg::select(sum < 1.0, seg::splat(0.0), (p * 100.0) / sum);
        }
    };
    // Row n's sums, from the flows of rows 1 .. n in row order.
    flows(1, w + 1);
    double p = 0.0, q = 0.0;  // positive and negative flow sums
    for (std::size_t k = 0; k < w; ++k) {
        p += pos[k];
        q += neg[k];
    }
    out[w] = value(p, q);
    // Rows [b, e), their flows and the w rows' before them held from row base on.
    auto exact = [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            const std::size_t now = i - base, gone = i - w - base;
            p = (p - pos[gone]) + pos[now];
            q = (q - neg[gone]) + neg[now];
            if (restarts.at(i) || !kernels::finite(p + q)) {
                p = q = 0.0;
                for (std::size_t k = gone + 1; k <= now; ++k) {
                    p += pos[k];
                    q += neg[k];
                }
            }
            out[i] = value(p, q);
        }
    };
    // The four segments that start at restart rows g, g + period, ...: each lane's sums formed afresh
    // on its first row, then carried; false when a lane's sums met a NaN or infinity (the rows then go
    // row by row).
    std::vector<double> in_pos(seg::kLanes * (period + w - 1)), in_neg(seg::kLanes * (period + w - 1));
    std::vector<double> values(seg::kLanes * period);
    auto lanes = [&](std::size_t g) {
        seg::interleave(pos.data() + (g + 1 - w - base), period, period + w - 1, in_pos.data());
        seg::interleave(neg.data() + (g + 1 - w - base), period, period + w - 1, in_neg.data());
        auto at = [](const std::vector<double>& v, std::size_t d) { return seg::load(v.data() + seg::kLanes * d); };
        V sp = seg::splat(0.0), sq = seg::splat(0.0);
        for (std::size_t d = 0; d < w; ++d) {
            sp = sp + at(in_pos, d);
            sq = sq + at(in_neg, d);
        }
        seg::store(values.data(), value(sp, sq));
        seg::M bad{};
        for (std::size_t d = 1; d < period; ++d) {
            sp = (sp - at(in_pos, d - 1)) + at(in_pos, d + w - 1);
            sq = (sq - at(in_neg, d - 1)) + at(in_neg, d + w - 1);
            bad |= seg::non_finite(sp + sq);
            seg::store(values.data() + seg::kLanes * d, value(sp, sq));
        }
        if (seg::any(bad)) return false;
        seg::deinterleave(values.data(), period, out + g, period);
        return true;
    };
    // The rows before the first restart row the segments start from, then whole stretches of groups.
    const std::size_t first = side_by_side ? std::min(rows, restarts.next(w + 1)) : w + 1;
    for (std::size_t c0 = w + 1; c0 < first;) {
        const std::size_t c1 = std::min(first, c0 + stretch);
        flows(c0 - w, c1);
        exact(c0, c1);
        c0 = c1;
    }
    for (std::size_t c0 = first; c0 < rows;) {
        const std::size_t c1 = std::min(rows, c0 + stretch);
        flows(c0 - w, c1);
        std::size_t g = c0;
        if (side_by_side) {
            for (; c1 - g >= group; g += group) {
                if (!lanes(g)) exact(g, g + group);
            }
        }
        exact(g, c1);
        c0 = c1;
    }
    return result;
}

}  // namespace

std::vector<double> mfi(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        std::span<const double> volume, std::uint64_t n, std::uint64_t origin) {
    return kernels::of_one_kind(mfi_stored(high, low, close, volume, n, origin));
}

std::optional<std::vector<double>> mfi_stored(const kernels::InputSpan& high, const kernels::InputSpan& low,
                                              const kernels::InputSpan& close, const kernels::InputSpan& volume,
                                              std::uint64_t n, std::uint64_t origin) {
    auto rows = mfi_fresh(high, low, close, volume, n, origin);
    if (!rows) return std::nullopt;
    return values_of(*rows);
}

SARNEL_LANES_LOOP std::optional<Buffer<double>> mfi_fresh(const kernels::InputSpan& high,
                                                          const kernels::InputSpan& low,
                                                          const kernels::InputSpan& close,
                                                          const kernels::InputSpan& volume, std::uint64_t n,
                                                          std::uint64_t origin) {
    const std::size_t len = kernels::input_len(close);
    const std::size_t rows = kernels::common_input_len(high, low, close, volume);
    return kernels::with_price_volume_readers(
        [&](auto h, auto l, auto c, auto v) {
            return mfi_rows(h, l, c, v, rows, len, n, origin, kernels::segments::Path::lanes);
        },
        high, low, close, volume);
}

std::vector<double> detail::mfi_ring(std::span<const double> high, std::span<const double> low,
                                     std::span<const double> close, std::span<const double> volume,
                                     std::uint64_t n, std::uint64_t origin) {
    const std::size_t len = close.size();
    const std::size_t rows = checked::common_len({high, low, close, volume});
    std::vector<double> out(len, kNaN);
    if (n == 0 || rows < sat_add(n, 1)) return out;
    mfi_ring_rows(high.data(), low.data(), close.data(), volume.data(), rows, n, origin, out.data());
    return out;
}

SARNEL_LANES_LOOP Buffer<double> mom_stored(const kernels::InputSpan& x, std::uint64_t n) {
    return against_base<true>(x, n, mom_of);
}
SARNEL_LANES_LOOP Buffer<double> roc_stored(const kernels::InputSpan& x, std::uint64_t n) {
    return against_base(x, n, roc_of);
}
SARNEL_LANES_LOOP Buffer<double> rocp_stored(const kernels::InputSpan& x, std::uint64_t n) {
    return against_base(x, n, rocp_of);
}
SARNEL_LANES_LOOP Buffer<double> rocr_stored(const kernels::InputSpan& x, std::uint64_t n) {
    return against_base(x, n, rocr_of);
}
SARNEL_LANES_LOOP Buffer<double> rocr100_stored(const kernels::InputSpan& x, std::uint64_t n) {
    return against_base(x, n, rocr100_of);
}

std::vector<double> mom(std::span<const double> x, std::uint64_t n) { return values_of(mom_stored(x, n)); }
std::vector<double> roc(std::span<const double> x, std::uint64_t n) { return values_of(roc_stored(x, n)); }
std::vector<double> rocp(std::span<const double> x, std::uint64_t n) { return values_of(rocp_stored(x, n)); }
std::vector<double> rocr(std::span<const double> x, std::uint64_t n) { return values_of(rocr_stored(x, n)); }
std::vector<double> rocr100(std::span<const double> x, std::uint64_t n) { return values_of(rocr100_stored(x, n)); }

std::vector<double> trix(std::span<const double> x, std::uint64_t n) { return trix_first(x, n, x.size()).values; }

SARNEL_LANES_LOOP FirstPass trix_first(std::span<const double> x, std::uint64_t n, std::size_t settled, bool fresh) {
    const std::size_t len = x.size();
    FirstPass res;
    double* o = kernels::first_pass_rows(res, len, fresh);
    const auto all_missing = [&] {
        if (fresh) kernels::nan_head_tail(o, len, len, len);
        return std::move(res);
    };
    if (n == 0 || len == 0) return all_missing();
    const double alpha = kernels::ema_alpha(n);
    // No stage steps before it is seeded: the seeding checks run until stage 3 has its seed, and
    // every row up to then stays NaN. The rows after it advance all three stages unconditionally.
    kernels::EmaStage s1, s2, s3;
    std::size_t r = 0;
    for (; r < len; ++r) {
        s3.push(s2.push(s1.push(x[r], n, alpha), n, alpha), n, alpha);
        if (s3.seeded) break;
    }
    if (r >= len) {
        // Never seeded: a chain missing for good stays so (every row NaN, as here).
        if (kernels::chain_missing_for_good<3>(x.first(std::min(settled, len)), n, alpha))
            res.state = missing_for_good_state(kTrixStateLen);
        return all_missing();
    }
    // Row r (stage 3's seed) has no row before to compare with.
    if (fresh) kernels::nan_head_tail(o, r + 1, len, len);
    // The three stages and stage 3 of the row before, as one recursion (long inputs in segments side
    // by side in the lanes of vectors, each lane's rows loaded and its values stored four at a time,
    // every value the plain recursion's).
    namespace lanes = kernels::lanes;
    using Stages = std::array<double, 4>;
    const double* p = x.data();
    const auto ends = lanes::run_fours_split<4, 2>(
        r + 1, settled, len, Stages{s1.value, s2.value, s3.value, s3.value}, kernels::recurrence::warmup_rows(1.0 - alpha),
        o, [p](std::size_t i) { return lanes::load(p + i); }, [p](std::size_t i) { return p[i]; },
        [va = lanes::splat(alpha)](lanes::LaneState<4>& e, lanes::F64x4 v) {
            e[3] = e[2];
            e[0] = lanes::fma(va, v - e[0], e[0]);
            e[1] = lanes::fma(va, e[0] - e[1], e[1]);
            e[2] = lanes::fma(va, e[1] - e[2], e[2]);
        },
        [](const lanes::LaneState<4>& e) { return trix_value(e[2], e[3]); },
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
    if (is_missing_for_good(state, kTrixStateLen))
        return Resumed{nan_vector(start < x.size() ? x.size() - start : 0), IndicatorState(state.begin(), state.end())};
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
    if (row >= x.size()) return std::nullopt;
    if (is_missing_for_good(state, kTrixStateLen)) return kNaN;
    if (state.size() != kTrixStateLen) return std::nullopt;
    const double alpha = kernels::ema_alpha(n);
    const double e1 = kernels::ema_step(state[0], x[row], alpha);
    const double e2 = kernels::ema_step(state[1], e1, alpha);
    const double e3 = kernels::ema_step(state[2], e2, alpha);
    return trix_value(e3, state[2]);
}

namespace {

// willr_blocks over `rows` rows of three readers (typed_input.h), in a result of len >= rows rows.
template <class H, class L, class C>
std::optional<std::vector<double>> willr_blocks_over(H high, L low, C close, std::size_t rows, std::size_t len,
                                                     std::uint64_t n) {
    if (n == 0 || n > rows) return std::nullopt;
    // The result grows block by block (room for every row is reserved, so it never moves).
    auto out = kernels::reserved(len);
    kernels::append_nan(out, static_cast<std::size_t>(n - 1));
    double* o = out.data();
    const bool done = kernels::block::max_min_blocks<NaNOrZero>(
        high, low, rows, static_cast<std::size_t>(n),
        [o, close, &out](std::size_t b, std::size_t from, std::size_t e, const double* hh, const double* ll) {
            out.resize(e);
            std::size_t j = from;
            for (; j + 1 < e; j += 2)
                simd::store(o + j, willr_value(simd::load(hh + (j - b)), simd::load(ll + (j - b)),
                                               kernels::load_rows<simd::F64x2>(close + j)));
            if (j < e) o[j] = willr_value(hh[j - b], ll[j - b], close[j]);
        });
    if (!done) return std::nullopt;
    kernels::append_nan(out, len - rows);
    return out;
}

}  // namespace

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

SARNEL_LANES_LOOP std::optional<std::vector<double>> willr_blocks(std::span<const double> high,
                                                                 std::span<const double> low,
                                                                 std::span<const double> close, std::uint64_t n) {
    return willr_blocks_over(high.data(), low.data(), close.data(), checked::common_len({high, low, close}),
                             close.size(), n);
}

}  // namespace detail

// Over float64 the block method keeps a build of its own (willr_blocks): built inside willr_stored beside
// the other kinds, its short windows ran a few percent slower.
std::vector<double> willr(std::span<const double> high, std::span<const double> low,
                          std::span<const double> close, std::uint64_t n) {
    if (auto fast = detail::willr_blocks(high, low, close, n)) return std::move(*fast);
    return detail::willr_rescan(high, low, close, n);
}

SARNEL_LANES_LOOP std::optional<std::vector<double>> willr_stored(const kernels::InputSpan& high,
                                                                 const kernels::InputSpan& low,
                                                                 const kernels::InputSpan& close, std::uint64_t n) {
    const std::size_t len = kernels::input_len(close);
    const std::size_t rows = kernels::common_input_len(high, low, close);
    if (n == 0 || n > rows) return nan_vector(len);
    auto fast = kernels::with_same_readers(
        [&](auto h, auto l, auto c) { return willr_blocks_over(h, l, c, rows, len, n); }, high, low, close);
    if (!fast) return std::nullopt;
    return std::move(*fast);
}

namespace {

SARNEL_LANES_LOOP std::vector<double> ultosc_by(std::span<const double> high, std::span<const double> low,
                                               std::span<const double> close, std::uint64_t p1, std::uint64_t p2,
                                               std::uint64_t p3, std::uint64_t origin, kernels::segments::Path path) {
    namespace seg = kernels::segments;
    const std::size_t rows = checked::common_len({high, low, close});
    const std::uint64_t m = std::max({p1, p2, p3});
    if (p1 == 0 || p2 == 0 || p3 == 0 || m >= rows) return nan_vector(close.size());

    // Buying pressure and true range of row r >= 1; the minimum and maximum ignore a NaN operand.
    // (Of one row, or of four rows side by side: the selections compile without a branch.)
    auto pressure = [](auto h, auto l, auto c, auto pc, auto& bp, auto& tr) {
        auto max_ignoring_nan = [](auto a, auto b) { return (a >= b) | (b != b) ? a : b; };
        auto min_ignoring_nan = [](auto a, auto b) { return (a <= b) | (b != b) ? a : b; };
        bp = c - min_ignoring_nan(l, pc);
        tr = max_ignoring_nan(max_ignoring_nan(h - l, seg::abs(pc - h)), seg::abs(pc - l));
    };
    // The pressures of a stretch of rows, each formed once: rows lo .. hi-1 at bp[r - lo], tr[r - lo].
    const std::size_t p = kernels::Restarts(m).mask + 1;
    const std::size_t span = std::max<std::size_t>(seg::kLanes * p, 512) + m;
    std::vector<double> bp(span), tr(span);
    std::vector<double> interleaved(2 * seg::kLanes * (p + m));
    double* bq4 = interleaved.data();
    double* tq4 = bq4 + seg::kLanes * (p + m);
    std::size_t lo = 0;
    auto fill = [&, hi = high.data(), lw = low.data(), cl = close.data()](std::size_t from, std::size_t to) {
        lo = from;
        double* b = bp.data();
        double* t = tr.data();
        std::size_t r = from;
        for (; r + seg::kLanes <= to; r += seg::kLanes) {
            seg::V vb, vt;
            pressure(seg::load(hi + r), seg::load(lw + r), seg::load(cl + r), seg::load(cl + r - 1), vb, vt);
            seg::store(b + (r - from), vb);
            seg::store(t + (r - from), vt);
        }
        for (; r < to; ++r) pressure(hi[r], lw[r], cl[r], cl[r - 1], b[r - from], t[r - from]);
    };
    // The six sums of the rows i - p + 1 .. i - 1 (for each period p) when row i begins.
    struct Sums {
        double b1 = 0.0, b2 = 0.0, b3 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
    };
    Sums carried;
    fill(1, m);
    for (std::size_t r = 1; r < m; ++r) {
        if (r > m - p1) carried.b1 += bp[r - lo], carried.t1 += tr[r - lo];
        if (r > m - p2) carried.b2 += bp[r - lo], carried.t2 += tr[r - lo];
        if (r > m - p3) carried.b3 += bp[r - lo], carried.t3 += tr[r - lo];
    }
    // The value of a row (or of four rows side by side) from its sums.
    auto value = [](auto b1, auto t1, auto b2, auto t2, auto b3, auto t3) {
        using T = decltype(b1);
        const T zero{};
        auto usable = [](T t) { return (t < T{} ? -t : t) >= 1e-14; };
        T total = usable(t1) ? 4.0 * (b1 / t1) : zero;
        total = usable(t2) ? total + 2.0 * (b2 / t2) : total;
        total = usable(t3) ? (b3 / t3) + total : total;
        return total / 7.0 * 100.0;
    };
    const kernels::Restarts restarts(m, origin);
    auto out = kernels::reserved(close.size());
    kernels::append_nan(out, m);
    // Rows b .. e-1 one at a time, in stretches whose pressures fit the buffers.
    auto exact = [&](std::size_t b, std::size_t e) {
        double* o = out.data();
        Sums z = carried;
        for (std::size_t c = b; c < e;) {
            const std::size_t ce = std::min(e, c + (span - m));
            fill(c + 1 - m, ce);
            auto fresh = [&](std::size_t i, std::uint64_t q, double& bs, double& ts) {
                bs = ts = 0.0;
                for (std::size_t r = i + 1 - q; r < i; ++r) bs += bp[r - lo], ts += tr[r - lo];
            };
            for (std::size_t i = c; i < ce; ++i) {
                // Sums a NaN or infinity passed through are formed afresh, finite again once it has left.
                if (i > m && (restarts.at(i) || !kernels::finite(((z.b1 + z.t1) + (z.b2 + z.t2)) + (z.b3 + z.t3)))) {
                    fresh(i, p1, z.b1, z.t1);
                    fresh(i, p2, z.b2, z.t2);
                    fresh(i, p3, z.b3, z.t3);
                }
                const double bi = bp[i - lo], ti = tr[i - lo];
                z.b1 += bi, z.t1 += ti;
                z.b2 += bi, z.t2 += ti;
                z.b3 += bi, z.t3 += ti;
                o[i] = value(z.b1, z.t1, z.b2, z.t2, z.b3, z.t3);
                z.b1 -= bp[i + 1 - p1 - lo], z.t1 -= tr[i + 1 - p1 - lo];
                z.b2 -= bp[i + 1 - p2 - lo], z.t2 -= tr[i + 1 - p2 - lo];
                z.b3 -= bp[i + 1 - p3 - lo], z.t3 -= tr[i + 1 - p3 - lo];
            }
            c = ce;
        }
        carried = z;
    };
    auto lanes = [&](std::size_t row, double* o) {
        fill(row + 1 - m, row + seg::kLanes * p);
        // The pressures again, the four segments' rows interleaved: offset d (row row + d - (m - 1)
        // of lane 0, p rows on per lane) sits at 4d .. 4d + 3, so every later read is one load.
        const std::size_t offsets = p + m - 1;
        for (std::size_t d = 0; d < offsets; ++d) {
            seg::store(bq4 + seg::kLanes * d, seg::gather(bp.data() + d, p));
            seg::store(tq4 + seg::kLanes * d, seg::gather(tr.data() + d, p));
        }
        auto at_b = [&](std::size_t d) { return seg::load(bq4 + seg::kLanes * d); };
        auto at_t = [&](std::size_t d) { return seg::load(tq4 + seg::kLanes * d); };
        auto fresh = [&](std::uint64_t q, seg::V& bs, seg::V& ts) {
            bs = ts = seg::splat(0.0);
            for (std::size_t d = m - q; d < m - 1; ++d) bs += at_b(d), ts += at_t(d);
        };
        seg::V b1, t1, b2, t2, b3, t3;
        fresh(p1, b1, t1);
        fresh(p2, b2, t2);
        fresh(p3, b3, t3);
        seg::M bad{};
        for (std::size_t k = 0; k < p; ++k) {
            const seg::V bi = at_b(k + m - 1), ti = at_t(k + m - 1);
            b1 += bi, t1 += ti;
            b2 += bi, t2 += ti;
            b3 += bi, t3 += ti;
            seg::scatter(o + (row + k), p, value(b1, t1, b2, t2, b3, t3));
            // The rows leaving after row + k.
            b1 -= at_b(k + m - p1), t1 -= at_t(k + m - p1);
            b2 -= at_b(k + m - p2), t2 -= at_t(k + m - p2);
            b3 -= at_b(k + m - p3), t3 -= at_t(k + m - p3);
            // What the next row would test before using the sums.
            bad |= seg::non_finite(((b1 + t1) + (b2 + t2)) + (b3 + t3));
        }
        return !seg::any(bad);
    };
    seg::run(out, m, rows, restarts, path, exact, lanes);
    kernels::append_nan(out, close.size() - rows);
    return out;
}

}  // namespace

std::vector<double> ultosc(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                           std::uint64_t p1, std::uint64_t p2, std::uint64_t p3, std::uint64_t origin) {
    return ultosc_by(high, low, close, p1, p2, p3, origin, kernels::segments::Path::lanes);
}
std::vector<double> detail::ultosc_rows(std::span<const double> high, std::span<const double> low,
                                        std::span<const double> close, std::uint64_t p1, std::uint64_t p2,
                                        std::uint64_t p3, std::uint64_t origin) {
    return ultosc_by(high, low, close, p1, p2, p3, origin, kernels::segments::Path::rows);
}

}  // namespace sarnel::momentum
