#include "compute/indicators/statistic.h"

#include <cmath>
#include <cstddef>
#include <optional>
#include <type_traits>

#include "compute/indicators/checked.h"
#include "compute/flat_rows.h"
#include "compute/output.h"
#include "compute/restart.h"
#include "compute/segments.h"
#include "compute/simd.h"

namespace sarnel::statistic {

using kernels::finite;
using kernels::Restarts;

namespace {

// One-row return of v at row t >= 1, 0.0 after a price within 1e-14 of zero.
inline double one_row_return(std::span<const double> v, std::size_t t) {
    const double prev = v[t - 1];
    if (std::fabs(prev) < 1e-14) return 0.0;
    return (v[t] - prev) / prev;
}

}  // namespace

namespace {

// Rows [b, e) formed by `rows` a block of kOutBlock at a time, each block's end handed to `settle`
// as it is done, so that finished rows are taken up while they are still in cache.
template <class Rows, class Settle>
void in_blocks(std::size_t b, std::size_t e, Rows& rows, Settle& settle) {
    for (std::size_t c = b; c < e;) {
        const std::size_t d = c + std::min(kernels::kOutBlock, e - c);
        rows(c, d);
        settle(d);
        c = d;
    }
}

// The variance as it is (var).
struct AsVariance {
    void operator()(double*, std::size_t) const noexcept {}
};

// nbdev times the root of a positive variance, 0.0 for any other number, a NaN kept as it is, over
// o[0 .. count): two rows per instruction, each lane the scalar's operations.
struct Deviation {
    double nbdev;
    void operator()(double* o, std::size_t count) const noexcept {
        const simd::F64x2 zero = simd::splat(0.0), k = simd::splat(nbdev);
        std::size_t i = 0;
        for (; i + 1 < count; i += 2) {
            const simd::F64x2 v = simd::load(o + i);
            const simd::Mask2 positive = v > zero;
            const simd::F64x2 sd = simd::select(positive, k * simd::sqrt(simd::select(positive, v, zero)), zero);
            simd::store(o + i, simd::select(v != v, v, sd));
        }
        for (; i < count; ++i) {
            const double v = o[i];
            if (std::isnan(v)) continue;
            o[i] = v > 0.0 ? nbdev * std::sqrt(v) : 0.0;
        }
    }
};

// The rolling variance of `len` rows of a reader (typed_input.h), each stretch of rows then taken
// through finish(first, count) while it is in the nearest cache, so that the result is written
// once. The square roots of a deviation go in a pass of their own over such a stretch rather than
// beside the variance's divisions: the divider takes 128-bit roots between 256-bit divisions at half
// its speed. The rows before the first window stay NaN (finish keeps a NaN).
template <class X, class Finish>
std::vector<double> var_over(X x, std::size_t len, std::uint64_t n, std::uint64_t origin, kernels::segments::Path path,
                             Finish finish) {
    namespace seg = kernels::segments;
    if (n == 0 || n > len) return nan_vector(len);
    const double nf = static_cast<double>(n);
    const Restarts restarts(n, origin);
    // The sums hold rows t - n + 1 .. t - 1 when row t begins.
    double q0 = 0.0, s0 = 0.0;
    for (std::size_t t = 0; t + 1 < n; ++t) {
        q0 += x[t] * x[t];
        s0 += x[t];
    }
    // The variance of a row (or of four rows side by side) from its sums.
    auto value = [nf](auto q, auto s) {
        const auto a = q / nf;
        const auto b = s / nf;
        return a - b * b;
    };
    auto out = kernels::reserved(len);
    kernels::append_nan(out, n - 1);
    auto exact_rows = [&](std::size_t b, std::size_t e) {
        double* o = out.data();
        double q = q0, s = s0;
        for (std::size_t t = b; t < e; ++t) {
            // Sums a NaN or infinity passed through are formed afresh, finite again once it has left.
            if (t >= n && (restarts.at(t) || !finite(q + s))) {
                q = s = 0.0;
                for (std::size_t k = t - (n - 1); k < t; ++k) {
                    q += x[k] * x[k];
                    s += x[k];
                }
            }
            q += x[t] * x[t];
            s += x[t];
            o[t] = value(q, s);
            const double gone = x[t - (n - 1)];
            q -= gone * gone;
            s -= gone;
        }
        q0 = q, s0 = s;
    };
    // A window of one value repeated has no spread, which its sums miss by their rounding.
    kernels::FlatRows flat(x, len, static_cast<std::size_t>(n));
    auto finish_rows = [&](std::size_t b, std::size_t e) {
        flat.through(e);
        if (const std::uint8_t* f = flat.map()) {
            for (std::size_t t = b; t < e; ++t) out[t] = f[t] != 0 && !std::isnan(out[t]) ? 0.0 : out[t];
        }
        finish(out.data() + b, e - b);
    };
    // Rows are formed in order; they are finished a few blocks at a time, rows [finished, e).
    std::size_t finished = n - 1;
    auto settle = [&](std::size_t e) {
        if (e - finished < 2 * kernels::kOutBlock) return;
        finish_rows(finished, e);
        finished = e;
    };
    auto exact = [&](std::size_t b, std::size_t e) { in_blocks(b, e, exact_rows, settle); };
    const std::size_t p = restarts.mask + 1;
    // The rows of a group, from the window of its first row on, interleaved (segments.h).
    std::vector<double> rows4;
    auto lanes = [&](std::size_t row, double* o) {
        rows4.resize(seg::kLanes * (p + n));
        seg::interleave(x + (row + 1 - n), p, p + n - 1, rows4.data());
        auto at = [&](std::size_t t) { return seg::load(rows4.data() + seg::kLanes * (t - (row + 1 - n))); };
        seg::V q = seg::splat(0.0), s = seg::splat(0.0);
        for (std::size_t k = row - (n - 1); k < row; ++k) {
            const seg::V v = at(k);
            q += v * v;
            s += v;
        }
        seg::M bad{};
        for (std::size_t t = row; t < row + p; ++t) {
            const seg::V v = at(t);
            q += v * v;
            s += v;
            seg::scatter(o + t, p, value(q, s));
            const seg::V gone = at(t - (n - 1));
            q -= gone * gone;
            s -= gone;
            bad |= seg::non_finite(q + s);
        }
        if (seg::any(bad)) return false;
        settle(row + seg::kLanes * p);
        return true;
    };
    seg::run(out, n - 1, len, restarts, path, exact, lanes);
    finish_rows(finished, len);
    return out;
}

SARNEL_LANES_LOOP std::vector<double> var_by(std::span<const double> x, std::uint64_t n, std::uint64_t origin,
                                             kernels::segments::Path path) {
    return var_over(x.data(), x.size(), n, origin, path, AsVariance{});
}

}  // namespace

std::vector<double> var(std::span<const double> x, std::uint64_t n, std::uint64_t origin) {
    return var_by(x, n, origin, kernels::segments::Path::lanes);
}
std::vector<double> detail::var_rows(std::span<const double> x, std::uint64_t n, std::uint64_t origin) {
    return var_by(x, n, origin, kernels::segments::Path::rows);
}

SARNEL_LANES_LOOP std::vector<double> stddev(std::span<const double> x, std::uint64_t n, double nbdev,
                                             std::uint64_t origin) {
    return var_over(x.data(), x.size(), n, origin, kernels::segments::Path::lanes, Deviation{nbdev});
}

SARNEL_LANES_LOOP std::vector<double> var_stored(const kernels::InputSpan& x, std::uint64_t n, std::uint64_t origin) {
    return kernels::with_reader(x, [&](auto r, std::size_t len) {
        return var_over(r, len, n, origin, kernels::segments::Path::lanes, AsVariance{});
    });
}

SARNEL_LANES_LOOP std::vector<double> stddev_stored(const kernels::InputSpan& x, std::uint64_t n, double nbdev,
                                                    std::uint64_t origin) {
    return kernels::with_reader(x, [&](auto r, std::size_t len) {
        return var_over(r, len, n, origin, kernels::segments::Path::lanes, Deviation{nbdev});
    });
}

std::pair<std::vector<double>, std::vector<double>> least_squares(std::span<const double> y, std::uint64_t n,
                                                                  std::uint64_t origin) {
    const std::size_t len = y.size();
    std::vector<double> slope = nan_vector(len), intercept = nan_vector(len);
    if (n == 0 || n > len) return {std::move(slope), std::move(intercept)};

    const double nf = static_cast<double>(n);
    const double sx = (nf * static_cast<double>(n - 1)) * 0.5;
    // The sum of squared distances in 128 bits: n is at most the input length, so this cannot wrap.
    const unsigned __int128 n128 = n;
    const double sxx = static_cast<double>((n128 - 1) * n128 * (2 * n128 - 1) / 6);
    const double d = sx * sx - nf * sxx;

    const Restarts restarts(n, origin);
    double sxy = 0.0, sy = 0.0;
    // The sums over the window ending at row t, from 0.0 in row order.
    auto fresh = [&](std::size_t t) {
        sxy = sy = 0.0;
        const std::size_t w = t + 1 - n;
        for (std::size_t k = 0; k < n; ++k) {
            sxy += y[w + k] * static_cast<double>(n - 1 - k);
            sy += y[w + k];
        }
    };
    fresh(n - 1);
    for (std::size_t t = n - 1;; ++t) {
        const double m = (sxy * nf - sy * sx) / d;
        slope[t] = m;
        intercept[t] = (sy - sx * m) / nf;
        if (t + 1 >= len) break;
        const double o = y[t + 1 - n], e = y[t + 1];
        sxy = sxy + (sy - o * nf);
        sy = sy + (e - o);
        if (restarts.at(t + 1) || !finite(sxy + sy)) fresh(t + 1);
    }
    return {std::move(slope), std::move(intercept)};
}

namespace {

// Rows as line_by forms them, left as they are.
struct AsFormed {
    static constexpr bool kNone = true;
    void operator()(double*, std::size_t) const noexcept {}
};

// f(slope, intercept) of every row's least-squares line, in one pass over the sums of
// least_squares: the same operations row by row, or four restart segments side by side. f takes
// four rows at once where it can; otherwise it runs lane by lane. finish(first, count), when given,
// then takes every row from the first window's on (every row where no window fits), a few blocks at a
// time while they are in the nearest caches.
template <class F, class Finish = AsFormed>
SARNEL_LANES_LOOP std::vector<double> line_by(std::span<const double> y, std::uint64_t n, std::uint64_t origin, F f,
                                             kernels::segments::Path path, Finish finish = {}) {
    namespace seg = kernels::segments;
    const std::size_t len = y.size();
    if (n == 0 || n > len) {
        std::vector<double> out(len, f(kNaN, kNaN));
        if constexpr (!requires { Finish::kNone; }) finish(out.data(), len);
        return out;
    }
    const double nf = static_cast<double>(n);
    const double sx = (nf * static_cast<double>(n - 1)) * 0.5;
    // The sum of squared distances in 128 bits: n is at most the input length, so this cannot wrap.
    const unsigned __int128 n128 = n;
    const double sxx = static_cast<double>((n128 - 1) * n128 * (2 * n128 - 1) / 6);
    const double d = sx * sx - nf * sxx;
    auto value = [&](auto sxy, auto sy) {
        const auto m = (sxy * nf - sy * sx) / d;
        const auto b = (sy - sx * m) / nf;
        if constexpr (std::is_invocable_v<F, decltype(m), decltype(b)>) {
            return f(m, b);
        } else {
            return seg::V{f(m[0], b[0]), f(m[1], b[1]), f(m[2], b[2]), f(m[3], b[3])};
        }
    };
    const Restarts restarts(n, origin);
    struct Sums {
        double sxy, sy;
    };
    // The sums over the window ending at row t, from 0.0 in row order.
    auto fresh = [&](std::size_t t) {
        Sums z{0.0, 0.0};
        const std::size_t w = t + 1 - n;
        for (std::size_t k = 0; k < n; ++k) {
            z.sxy += y[w + k] * static_cast<double>(n - 1 - k);
            z.sy += y[w + k];
        }
        return z;
    };
    Sums carried = fresh(n - 1);
    auto out = kernels::reserved(len);
    kernels::append_nan(out, n - 1);
    out.push_back(value(carried.sxy, carried.sy));
    // Rows are formed in order; they are finished a few blocks at a time, rows [finished, e).
    std::size_t finished = n - 1;
    auto settle = [&](std::size_t e) {
        if constexpr (!requires { Finish::kNone; }) {
            if (e - finished < 2 * kernels::kOutBlock) return;
            finish(out.data() + finished, e - finished);
            finished = e;
        }
    };
    auto exact_rows = [&](std::size_t b, std::size_t e) {
        double* o = out.data();
        double sxy = carried.sxy, sy = carried.sy;
        for (std::size_t t = b; t < e; ++t) {
            const double gone = y[t - n], in = y[t];
            sxy = sxy + (sy - gone * nf);
            sy = sy + (in - gone);
            // Sums a NaN or infinity passed through are formed afresh, finite again once it has left.
            if (restarts.at(t) || !finite(sxy + sy)) {
                const Sums z = fresh(t);
                sxy = z.sxy, sy = z.sy;
            }
            o[t] = value(sxy, sy);
        }
        carried = {sxy, sy};
    };
    auto exact = [&](std::size_t b, std::size_t e) { in_blocks(b, e, exact_rows, settle); };
    const std::size_t p = restarts.mask + 1;
    // The rows of a group, from the window of its first row on, interleaved (segments.h).
    std::vector<double> rows4;
    auto lanes = [&](std::size_t row, double* o) {
        rows4.resize(seg::kLanes * (p + n));
        seg::interleave(y.data() + (row + 1 - n), p, p + n - 1, rows4.data());
        auto at = [&](std::size_t t) { return seg::load(rows4.data() + seg::kLanes * (t - (row + 1 - n))); };
        seg::V sxy = seg::splat(0.0), sy = seg::splat(0.0);
        for (std::size_t k = 0; k < n; ++k) {
            const seg::V v = at(row + 1 - n + k);
            sxy += v * static_cast<double>(n - 1 - k);
            sy += v;
        }
        seg::scatter(o + row, p, value(sxy, sy));
        seg::M bad{};
        for (std::size_t t = row + 1; t < row + p; ++t) {
            const seg::V gone = at(t - n), in = at(t);
            sxy = sxy + (sy - gone * nf);
            sy = sy + (in - gone);
            bad |= seg::non_finite(sxy + sy);
            seg::scatter(o + t, p, value(sxy, sy));
        }
        if (seg::any(bad)) return false;
        settle(row + seg::kLanes * p);
        return true;
    };
    seg::run(out, n, len, restarts, path, exact, lanes);
    if constexpr (!requires { Finish::kNone; }) finish(out.data() + finished, len - finished);
    return out;
}

auto linearreg_of(std::uint64_t n) {
    const double back = n == 0 ? 0.0 : static_cast<double>(n - 1);
    return [back](auto m, auto b) { return back * m + b; };
}
auto tsf_of(std::uint64_t n) {
    const double nf = static_cast<double>(n);
    return [nf](auto m, auto b) { return nf * m + b; };
}
double angle_of(double m, double) { return std::atan(m) * 57.29577951308232; }
// The angle of each slope in place: the slopes are formed four rows to a vector, and the library's
// arc tangent, a call per row, then runs over a block of them with nothing else live across it.
struct AngleOfSlopes {
    void operator()(double* o, std::size_t count) const noexcept {
        for (std::size_t i = 0; i < count; ++i) o[i] = angle_of(o[i], 0.0);
    }
};
constexpr auto slope_of = [](auto m, auto) { return m; };

}  // namespace

std::vector<double> linearreg(std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return line_by(y, n, origin, linearreg_of(n), kernels::segments::Path::lanes);
}

std::vector<double> linearreg_slope(std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return line_by(y, n, origin, [](auto m, auto) { return m; }, kernels::segments::Path::lanes);
}

std::vector<double> linearreg_intercept(std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return line_by(y, n, origin, [](auto, auto b) { return b; }, kernels::segments::Path::lanes);
}

std::vector<double> linearreg_angle(std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return line_by(y, n, origin, slope_of, kernels::segments::Path::lanes, AngleOfSlopes{});
}

std::vector<double> tsf(std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return line_by(y, n, origin, tsf_of(n), kernels::segments::Path::lanes);
}

std::vector<double> detail::linearreg_rows(std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return line_by(y, n, origin, linearreg_of(n), kernels::segments::Path::rows);
}
std::vector<double> detail::linearreg_angle_rows(std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return line_by(y, n, origin, slope_of, kernels::segments::Path::rows, AngleOfSlopes{});
}
std::vector<double> detail::tsf_rows(std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return line_by(y, n, origin, tsf_of(n), kernels::segments::Path::rows);
}

std::vector<double> beta(std::span<const double> x, std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    const std::size_t rows = checked::common_len({x, y});
    std::vector<double> out = nan_vector(x.size());
    if (n == 0 || rows < sat_add(n, 1)) return out;

    const double nf = static_cast<double>(n);
    std::vector<double> ring_x(n, 0.0), ring_y(n, 0.0);
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    // Row t sits in slot t mod n; the slots advance without a division per row.
    auto next = [n](std::size_t s) { return s + 1 == n ? 0 : s + 1; };
    std::size_t slot_in = 1 % n;
    auto enter = [&](std::size_t t) {
        const double rx = one_row_return(x, t), ry = one_row_return(y, t);
        ring_x[slot_in] = rx;
        ring_y[slot_in] = ry;
        slot_in = next(slot_in);
        sx += rx;
        sy += ry;
        sxy += rx * ry;
        sxx += rx * rx;
    };
    for (std::size_t t = 1; t < n; ++t) enter(t);
    const Restarts restarts(n, origin);
    std::size_t slot_out = 1 % n;  // row t - n + 1 for t = n
    for (std::size_t t = n; t < rows; ++t) {
        if (t > n && (restarts.at(t) || !finite(sx + sy + sxx + sxy))) {
            // The held returns of rows t - n + 1 .. t - 1, summed afresh in row order.
            sx = sy = sxx = sxy = 0.0;
            for (std::size_t k = 0, at = slot_out; k + 1 < n; ++k, at = next(at)) {
                const double rx = ring_x[at], ry = ring_y[at];
                sx += rx;
                sy += ry;
                sxy += rx * ry;
                sxx += rx * rx;
            }
        }
        enter(t);
        const double num = nf * sxy - sx * sy;
        const double den = nf * sxx - sx * sx;
        out[t] = std::fabs(den) < 1e-14 ? 0.0 : num / den;
        const double rx = ring_x[slot_out], ry = ring_y[slot_out];
        slot_out = next(slot_out);
        sx -= rx;
        sy -= ry;
        sxy -= rx * ry;
        sxx -= rx * rx;
    }
    return out;
}

namespace {

// Pearson's r of every row from its window's five sums while they stay finite, four restart segments
// side by side (segments.h) and the rows outside whole groups one at a time: the operations of
// correl_rows, so the same values. Absent once a sum meets a NaN or infinity: correl_rows then takes
// the input (which of two NaNs a result carries is its compiled code's, so that stays one code).
SARNEL_LANES_LOOP std::optional<std::vector<double>> correl_lanes(std::span<const double> x,
                                                                  std::span<const double> y, std::uint64_t n,
                                                                  std::uint64_t origin) {
    namespace seg = kernels::segments;
    const std::size_t rows = checked::common_len({x, y});
    if (n == 0 || n > rows) return nan_vector(x.size());
    const std::size_t w = static_cast<std::size_t>(n);
    const double inv = 1.0 / static_cast<double>(n);
    const Restarts restarts(n, origin);
    // The row's value from its sums (one row, or four side by side).
    auto value = [inv](auto sx, auto sy, auto sxx, auto syy, auto sxy) {
        const auto vx = sxx - inv * (sx * sx);
        const auto vy = syy - inv * (sy * sy);
        const auto p = vx * vy;
        if constexpr (std::is_same_v<decltype(p), const double>) {
            return p < 1e-14 ? 0.0 : (sxy - inv * (sx * sy)) / std::sqrt(p);
        } else {
            return seg::select(p < 1e-14, seg::splat(0.0), (sxy - inv * (sx * sy)) / seg::sqrt(p));
        }
    };
    struct Sums {
        double sx, sy, sxx, syy, sxy;
    };
    // The sums over the window ending at row t, from 0.0 in row order.
    auto fresh = [&](std::size_t t) {
        Sums z{0.0, 0.0, 0.0, 0.0, 0.0};
        for (std::size_t k = t + 1 - w; k <= t; ++k) {
            z.sx += x[k];
            z.sy += y[k];
            z.sxx += x[k] * x[k];
            z.syy += y[k] * y[k];
            z.sxy += x[k] * y[k];
        }
        return z;
    };
    auto non_finite_sums = [](const auto& sx, const auto& sy, const auto& sxx, const auto& syy, const auto& sxy) {
        return seg::non_finite(((sxy + sx) + (sy + sxx)) + syy);
    };
    bool met_non_finite = false;
    Sums carried = fresh(w - 1);
    met_non_finite = !finite(((carried.sxy + carried.sx) + (carried.sy + carried.sxx)) + carried.syy);
    auto out = kernels::reserved(x.size());
    kernels::append_nan(out, w - 1);
    out.push_back(value(carried.sx, carried.sy, carried.sxx, carried.syy, carried.sxy));
    auto exact = [&](std::size_t b, std::size_t e) {
        double* o = out.data();
        Sums z = carried;
        for (std::size_t t = b; t < e; ++t) {
            const std::size_t d = t - w;
            z.sxy = x[t] * y[t] + (z.sxy - x[d] * y[d]);
            z.sx = (z.sx - x[d]) + x[t];
            z.sy = (z.sy - y[d]) + y[t];
            z.sxx = (z.sxx - x[d] * x[d]) + x[t] * x[t];
            z.syy = (z.syy - y[d] * y[d]) + y[t] * y[t];
            if (restarts.at(t)) z = fresh(t);
            met_non_finite |= !finite(((z.sxy + z.sx) + (z.sy + z.sxx)) + z.syy);
            o[t] = value(z.sx, z.sy, z.sxx, z.syy, z.sxy);
        }
        carried = z;
    };
    const std::size_t p = restarts.mask + 1;
    auto lanes = [&](std::size_t r, double* o) {
        const double* xs = x.data();
        const double* ys = y.data();
        seg::V sx = seg::splat(0.0), sy = sx, sxx = sx, syy = sx, sxy = sx;
        for (std::size_t k = r + 1 - w; k <= r; ++k) {
            const seg::V a = seg::gather(xs + k, p), c = seg::gather(ys + k, p);
            sx += a;
            sy += c;
            sxx += a * a;
            syy += c * c;
            sxy += a * c;
        }
        seg::M bad = non_finite_sums(sx, sy, sxx, syy, sxy);
        seg::scatter(o + r, p, value(sx, sy, sxx, syy, sxy));
        for (std::size_t t = r + 1; t < r + p; ++t) {
            const seg::V a = seg::gather(xs + t, p), c = seg::gather(ys + t, p);
            const seg::V da = seg::gather(xs + (t - w), p), dc = seg::gather(ys + (t - w), p);
            sxy = a * c + (sxy - da * dc);
            sx = (sx - da) + a;
            sy = (sy - dc) + c;
            sxx = (sxx - da * da) + a * a;
            syy = (syy - dc * dc) + c * c;
            bad |= non_finite_sums(sx, sy, sxx, syy, sxy);
            seg::scatter(o + t, p, value(sx, sy, sxx, syy, sxy));
        }
        met_non_finite |= seg::any(bad);
        carried = {sx[3], sy[3], sxx[3], syy[3], sxy[3]};
        return true;
    };
    seg::run(out, w, rows, restarts, seg::Path::lanes, exact, lanes);
    if (met_non_finite) return std::nullopt;
    kernels::append_nan(out, x.size() - rows);
    return out;
}

}  // namespace

std::vector<double> correl(std::span<const double> x, std::span<const double> y, std::uint64_t n,
                           std::uint64_t origin) {
    if (auto fast = correl_lanes(x, y, n, origin)) return std::move(*fast);
    return detail::correl_rows(x, y, n, origin);
}

std::vector<double> detail::correl_rows(std::span<const double> x, std::span<const double> y, std::uint64_t n,
                                        std::uint64_t origin) {
    const std::size_t rows = checked::common_len({x, y});
    std::vector<double> out = nan_vector(x.size());
    if (n == 0 || n > rows) return out;

    const double inv = 1.0 / static_cast<double>(n);
    const Restarts restarts(n, origin);
    double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
    // The sums over the window ending at row t, from 0.0 in row order.
    auto fresh = [&](std::size_t t) {
        sx = sy = sxx = syy = sxy = 0.0;
        for (std::size_t k = t + 1 - n; k <= t; ++k) {
            sx += x[k];
            sy += y[k];
            sxx += x[k] * x[k];
            syy += y[k] * y[k];
            sxy += x[k] * y[k];
        }
    };
    fresh(n - 1);
    for (std::size_t t = n - 1;; ++t) {
        const double vx = sxx - inv * (sx * sx);
        const double vy = syy - inv * (sy * sy);
        const double p = vx * vy;
        if (p < 1e-14) {
            out[t] = 0.0;
        } else {
            out[t] = (sxy - inv * (sx * sy)) / std::sqrt(p);
        }
        if (t + 1 >= rows) break;
        const std::size_t o = t + 1 - n, e = t + 1;
        sxy = x[e] * y[e] + (sxy - x[o] * y[o]);
        sx = (sx - x[o]) + x[e];
        sy = (sy - y[o]) + y[e];
        sxx = (sxx - x[o] * x[o]) + x[e] * x[e];
        syy = (syy - y[o] * y[o]) + y[e] * y[e];
        if (restarts.at(e) || !finite(((sxy + sx) + (sy + sxx)) + syy)) fresh(e);
    }
    return out;
}

}  // namespace sarnel::statistic
