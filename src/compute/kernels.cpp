#include "compute/kernels.h"
#include "compute/restart.h"

#include <algorithm>
#include <type_traits>

#include "compute/block_extremes.h"
#include "compute/divisor.h"
#include "compute/ema_rows.h"
#include "compute/flat_rows.h"
#include "compute/output.h"
#include "compute/recurrence.h"
#include "compute/segments.h"
#include "compute/simd.h"
#include "core/column/elementwise.h"
#include "core/util/cpu.h"

namespace sarnel::kernels {

namespace {

using detail::seed_by;

}  // namespace

std::optional<Seed> find_seed(StridedView x, std::uint64_t n) noexcept { return seed_by(x, x.size(), n); }

namespace detail {

namespace {

// The mean as it is written: finish(i, mean) for row i, finish(i, p, means) for rows i, i + p, i + 2p
// and i + 3p.
struct SameMean {
    double operator()(std::size_t, double m) const noexcept { return m; }
    segments::V operator()(std::size_t, std::size_t, segments::V m) const noexcept { return m; }
};

// Where mean_rows writes its rows: a vector grown as they are written (into the cache, not filled
// ahead), or memory nothing filled first (a vector zeroes the rows it grows by).
struct GrownRows {
    using Result = std::vector<double>;
    Result out;
    static Result all_nan(std::size_t len) { return nan_vector(len); }
    // Room for len rows, the first `head` NaN and row `head` to be written next.
    double* open(std::size_t len, std::size_t head) {
        out = reserved(len);
        append_nan(out, head);
        out.resize(head + 1);
        return out.data();
    }
    void grow(std::size_t e) { out.resize(e); }
};
struct FreshRows {
    using Result = Buffer<double>;
    Result out;
    static Result all_nan(std::size_t len) {
        double* o = nullptr;
        Result b = ops::fresh_values<double>(len, o);
        nan_head_tail(o, len, len, len);
        return b;
    }
    double* open(std::size_t len, std::size_t head) {
        double* o = nullptr;
        out = ops::fresh_values<double>(len, o);
        nan_head_tail(o, head, len, len);
        return o;
    }
    void grow(std::size_t) {}
};

// Between restarts every row adds its value and drops the one leaving; empty when a sum at a restart
// row or at the end is NaN or infinite (the general path then counts the NaN rows). The result has
// `lead` NaN rows before the `len` rows of x, a reader (typed_input.h), each row's mean as finish
// gives it.
template <class Rows = GrownRows, class X, class Finish = SameMean>
std::optional<typename Rows::Result> mean_rows(X x, std::size_t len, std::uint64_t n, segments::Path path,
                                               std::size_t lead, std::uint64_t origin, Finish finish = {}) {
    namespace seg = segments;
    if (n == 0 || n > len) return Rows::all_nan(lead + len);
    const std::size_t w = static_cast<std::size_t>(n);
    const double dn = static_cast<double>(n);
    const Restarts restarts(n, origin);
    std::size_t f = 0;
    while (f < len && std::isnan(x[f])) ++f;
    if (len - f < w) return Rows::all_nan(lead + len);
    const std::size_t first = f + w - 1;
    // The sum after the last row written.
    double carried = 0.0;
    for (std::size_t i = f; i <= first; ++i) carried += x[i];
    Rows rows;
    double* const start = rows.open(lead + len, lead + first);
    start[lead + first] = finish(first, carried / dn);
    bool finite_sums = true;
    auto exact = [&](std::size_t b, std::size_t e) {
        double* o = start + lead;
        double s = carried;
        for (std::size_t i = b; i < e; ++i) {
            if (restarts.at(i)) {
                // A non-finite value anywhere since the last restart shows in the running sum here.
                finite_sums = finite_sums && finite(s);
                s = 0.0;
                for (std::size_t k = i + 1 - w; k <= i; ++k) s += x[k];
            } else {
                s += x[i];
                s -= x[i - w];
            }
            o[i] = finish(i, s / dn);
        }
        carried = s;
    };
    const std::size_t p = restarts.mask + 1;
    auto lanes = [&](std::size_t r, double* o) {
        const seg::V dd = seg::splat(dn);
        seg::V s = seg::splat(0.0);
        for (std::size_t k = r + 1 - w; k <= r; ++k) s += seg::gather(x + k, p);
        seg::scatter(o + r, p, finish(r, p, s / dd));
        for (std::size_t i = r + 1; i < r + p; ++i) {
            s += seg::gather(x + i, p);
            s -= seg::gather(x + (i - w), p);
            seg::scatter(o + i, p, finish(i, p, s / dd));
        }
        // The sums each restart row of the group (and the one after it) would test.
        finite_sums = finite_sums && finite(carried) && finite(s[0]) && finite(s[1]) && finite(s[2]);
        carried = s[3];
        return true;
    };
    seg::run_grown([&](std::size_t e) { rows.grow(lead + e); }, first + 1, len, restarts, path, exact,
                   [&](std::size_t r) { return lanes(r, start + lead); });
    if (!finite_sums || !finite(carried)) return std::nullopt;
    return std::move(rows.out);
}

SARNEL_LANES_LOOP std::optional<std::vector<double>> rolling_mean_contiguous_by(std::span<const double> x,
                                                                              std::uint64_t n, segments::Path path,
                                                                              std::size_t lead, std::uint64_t origin) {
    return mean_rows(x.data(), x.size(), n, path, lead, origin);
}

}  // namespace

std::optional<std::vector<double>> rolling_mean_contiguous(std::span<const double> x, std::uint64_t n,
                                                           std::size_t lead, std::uint64_t origin) {
    return rolling_mean_contiguous_by(x, n, segments::Path::lanes, lead, origin);
}

namespace {

// x[i - shift] less the mean, from row shift on (NaN before), as it is written.
struct LessMean {
    const double* x;
    std::size_t shift;
    double operator()(std::size_t i, double m) const noexcept { return i >= shift ? x[i - shift] - m : kNaN; }
    // Rows the lanes write are past the first window's, so past shift.
    segments::V operator()(std::size_t i, std::size_t p, segments::V m) const noexcept {
        return segments::gather(x + (i - shift), p) - m;
    }
};

}  // namespace

// The contiguous mean's rows, each finished as it is written, then the rows before the first window
// (NaN means) from shift on.
SARNEL_LANES_LOOP std::optional<std::vector<double>> rolling_mean_shifted_less(std::span<const double> x,
                                                                             std::uint64_t n, std::size_t shift,
                                                                             std::uint64_t origin) {
    const std::size_t len = x.size();
    if (n == 0 || n > len || shift > n) return std::nullopt;
    auto out = mean_rows(x.data(), len, n, segments::Path::lanes, 0, origin, LessMean{x.data(), shift});
    if (!out) return out;
    std::size_t f = 0;
    while (f < len && std::isnan(x[f])) ++f;
    const std::size_t written = std::min(len, f + static_cast<std::size_t>(n) - 1);
    double* o = out->data();
    for (std::size_t i = 0; i < std::min(shift, len); ++i) o[i] = kNaN;
    for (std::size_t i = shift; i < written; ++i) o[i] = x[i - shift] - o[i];
    return out;
}

std::optional<std::vector<double>> rolling_mean_contiguous_rows(std::span<const double> x, std::uint64_t n,
                                                                std::uint64_t origin) {
    return rolling_mean_contiguous_by(x, n, segments::Path::rows, 0, origin);
}

std::vector<double> rolling_mean_general(StridedView x, std::uint64_t n, std::size_t lead, std::uint64_t origin) {
    const std::size_t len = x.size();
    std::vector<double> full = nan_vector(lead + len);
    double* out = full.data() + lead;
    if (n == 0 || n > len) return full;
    const std::size_t w = static_cast<std::size_t>(n);
    const double dn = static_cast<double>(n);
    const Restarts restarts(n, origin);
    double s = 0.0;
    std::size_t nans = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const double v = x[i];
        if (std::isnan(v)) ++nans; else s += v;
        if (i >= w) {
            const double old = x[i - w];
            if (std::isnan(old)) --nans; else s -= old;
        }
        if (i + 1 < w) continue;
        // A sum an infinity passed through is summed afresh; once it has left, that is finite again.
        if (restarts.at(i) || !finite(s)) {
            s = 0.0;
            for (std::size_t k = i + 1 - w; k <= i; ++k)
                if (!std::isnan(x[k])) s += x[k];
        }
        if (nans == 0) out[i] = s / dn;
    }
    return full;
}

namespace {

// The divisions by the count take the fused quotient where Fused (kernels built for the fused
// multiply-add): the same bits, off the divider, which the square root and the rows' own divisions
// keep busy.
template <bool Fused, class T>
inline void mean_var(T s, T q, const Divisor& dn, T& mean, T& var) noexcept {
    const T ss = s * s;
    if constexpr (Fused) {
        if (dn.fused && fits(s, ss)) {
            mean = quotient_in_range(s, dn);
            const T t = q - quotient_in_range(ss, dn);
            var = fits(t) ? quotient_in_range(t, dn) : t / dn.b;
            return;
        }
    }
    mean = s / dn.b;
    var = (q - ss / dn.b) / dn.b;
}

template <bool Fused>
void mean_std_row(double s, double q, const Divisor& dn, double& mean, double& sd) noexcept {
    double var;
    mean_var<Fused>(s, q, dn, mean, var);
    sd = var > 0.0 ? std::sqrt(var) : 0.0;
}

// Two rows of mean_std_row, lane by lane.
template <bool Fused>
void mean_std_pair(simd::F64x2 s, simd::F64x2 q, const Divisor& dn, simd::F64x2& mean, simd::F64x2& sd) noexcept {
    simd::F64x2 var;
    mean_var<Fused>(s, q, dn, mean, var);
    sd = simd::select(var > simd::splat(0.0), simd::sqrt(var), simd::splat(0.0));
}

// Four rows of mean_std_row, one per lane; the square roots as two pairs: 128-bit, and between
// 256-bit divisions the divider takes them at half its speed.
template <bool Fused>
void mean_std_four(segments::V s, segments::V q, const Divisor& dn, segments::V& mean, segments::V& sd) noexcept {
    if constexpr (Fused) {
        segments::V var;
        mean_var<Fused>(s, q, dn, mean, var);
        const simd::F64x2 v0 = simd::pair(var[0], var[1]), v1 = simd::pair(var[2], var[3]);
        const simd::F64x2 d0 = simd::select(v0 > simd::splat(0.0), simd::sqrt(v0), simd::splat(0.0));
        const simd::F64x2 d1 = simd::select(v1 > simd::splat(0.0), simd::sqrt(v1), simd::splat(0.0));
        sd = segments::V{d0[0], d0[1], d1[0], d1[1]};
    } else {
        simd::F64x2 m0, d0, m1, d1;
        mean_std_pair<Fused>(simd::pair(s[0], s[1]), simd::pair(q[0], q[1]), dn, m0, d0);
        mean_std_pair<Fused>(simd::pair(s[2], s[3]), simd::pair(q[2], q[3]), dn, m1, d1);
        mean = segments::V{m0[0], m0[1], m1[0], m1[1]};
        sd = segments::V{d0[0], d0[1], d1[0], d1[1]};
    }
}

// The sums the contiguous path carries from row to row, and whether each sum it would test (the
// last of every stretch between restarts, and the last row's) was finite.
struct CarriedSums {
    double s = 0.0, q = 0.0;
    bool finite = true;
};

// Rows [b, e) of the contiguous path: the sums carried from row b - 1 (c), formed afresh on restart
// rows; between restarts two rows at a time (row1 for a lone row) so the divisions and square roots
// of neighbouring rows share an instruction. Needs n - 1 <= b.
template <class X, class Row2, class Row1>
void mean_std_rows(X x, std::size_t w, const Restarts& restarts, std::size_t b, std::size_t e, CarriedSums& c,
                   Row2& row2, Row1& row1) {
    double s = c.s, q = c.q;
    const auto advance = [&](std::size_t r) {
        const double v = x[r];
        s += v;
        q += v * v;
        if (r >= w) {
            const double old = x[r - w];
            s -= old;
            q -= old * old;
        }
    };
    std::size_t i = b;
    while (i < e) {
        if (restarts.at(i)) {
            // A finite value whose square overflows leaves the sum of squares alone non-finite.
            c.finite = c.finite && finite(s) && finite(q);
            s = 0.0;
            q = 0.0;
            for (std::size_t k = i + 1 - w; k <= i; ++k) {
                const double v = x[k];
                s += v;
                q += v * v;
            }
            row1(i, s, q);
            ++i;
            continue;
        }
        const std::size_t stop = std::min(restarts.next(i), e);
        for (; i + 1 < stop; i += 2) {
            advance(i);
            const double s0 = s, q0 = q;
            advance(i + 1);
            row2(i, simd::pair(s0, s), simd::pair(q0, q));
        }
        if (i < stop) {
            advance(i);
            row1(i, s, q);
            ++i;
        }
    }
    c.s = s;
    c.q = q;
}

// The running sums of the contiguous path for rows n - 1 .. len - 1: rows before the first restart
// and after the last full group of four segments by mean_std_rows, the segments between side by
// side (segments.h), row4(i, p, s, q) taking rows i, i + p, i + 2p and i + 3p. grow(e) is called
// before rows up to e are handed over. False when a NaN or infinity met the sums (a square that
// overflowed included): the caller then resets its rows and takes the general path. Needs
// 0 < n <= len; x is a reader of `len` rows.
template <class X, class Grow, class Row2, class Row1, class Row4>
bool mean_std_sums_contiguous(X xs, std::size_t len, std::size_t w, std::uint64_t origin, Grow&& grow, Row2 row2,
                              Row1 row1, Row4 row4) {
    namespace seg = segments;
    const Restarts restarts(w, origin);
    CarriedSums c;
    for (std::size_t i = 0; i + 1 < w; ++i) {
        const double v = xs[i];
        c.s += v;
        c.q += v * v;
    }
    const std::size_t p = restarts.mask + 1;
    const auto exact = [&](std::size_t b, std::size_t e) { mean_std_rows(xs, w, restarts, b, e, c, row2, row1); };
    const auto lanes = [&](std::size_t r) {
        seg::V s = seg::splat(0.0), q = seg::splat(0.0);
        for (std::size_t k = r + 1 - w; k <= r; ++k) {
            const seg::V v = seg::gather(xs + k, p);
            s += v;
            q += v * v;
        }
        row4(r, p, s, q);
        for (std::size_t i = r + 1; i < r + p; ++i) {
            const seg::V v = seg::gather(xs + i, p);
            s += v;
            q += v * v;
            const seg::V old = seg::gather(xs + (i - w), p);
            s -= old;
            q -= old * old;
            row4(i, p, s, q);
        }
        // The sums the restart rows of the group (and the one after it) would test.
        c.finite = c.finite && finite(c.s) && finite(c.q) && finite(s[0]) && finite(s[1]) && finite(s[2]) &&
                   finite(q[0]) && finite(q[1]) && finite(q[2]);
        c.s = s[3];
        c.q = q[3];
        return true;
    };
    seg::run_grown(grow, w - 1, len, restarts, seg::Path::lanes, exact, lanes);
    return c.finite && finite(c.s) && finite(c.q);
}

// The standard deviation of a row (of two rows, of four rows p apart) whose window is one value
// repeated is zero, which the sums miss by their rounding; `flat` is FlatRows' map (null when no
// window is flat).
inline double spread_at(double sd, const std::uint8_t* flat, std::size_t i) noexcept {
    return flat != nullptr && flat[i] != 0 ? 0.0 : sd;
}
inline simd::F64x2 spread_at(simd::F64x2 sd, const std::uint8_t* flat, std::size_t i) noexcept {
    if (flat == nullptr) return sd;
    return simd::F64x2{spread_at(sd[0], flat, i), spread_at(sd[1], flat, i + 1)};
}
inline segments::V spread_at(segments::V sd, const std::uint8_t* flat, std::size_t i, std::size_t p) noexcept {
    if (flat == nullptr) return sd;
    return segments::V{spread_at(sd[0], flat, i), spread_at(sd[1], flat, i + p), spread_at(sd[2], flat, i + 2 * p),
                       spread_at(sd[3], flat, i + 3 * p)};
}

// The general path: the same sums with a count of NaN rows in the window; rows whose window holds
// no NaN are handed to row1 with whether their window is flat (FlatRows). Sums an infinity passed
// through are formed afresh on every row, so they are finite again on the first row without it.
template <class Row1>
void mean_std_sums_general(StridedView x, std::size_t w, std::uint64_t origin, Row1 row1) {
    const std::size_t len = x.size();
    const Restarts restarts(w, origin);
    FlatRows flat_rows(x, len, w);
    flat_rows.through(len);
    const std::uint8_t* flat = flat_rows.map();
    double s = 0.0, q = 0.0;
    std::size_t nans = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const double v = x[i];
        if (std::isnan(v)) {
            ++nans;
        } else {
            s += v;
            q += v * v;
        }
        if (i >= w) {
            const double old = x[i - w];
            if (std::isnan(old)) {
                --nans;
            } else {
                s -= old;
                q -= old * old;
            }
        }
        if (i + 1 < w) continue;
        if (restarts.at(i) || !finite(s) || !finite(q)) {
            s = 0.0;
            q = 0.0;
            for (std::size_t k = i + 1 - w; k <= i; ++k) {
                const double u = x[k];
                if (std::isnan(u)) continue;
                s += u;
                q += u * u;
            }
        }
        if (nans == 0) row1(i, s, q, flat != nullptr && flat[i] != 0);
    }
}

// mean + k * sd or mean - k * sd, the product rounded on its own.
inline double band_of(double mean, double sd, double k, bool upper) noexcept {
    const double d = sd * k;
    return upper ? mean + d : mean - d;
}
inline simd::F64x2 band_of(simd::F64x2 mean, simd::F64x2 sd, double k, bool upper) noexcept {
    const simd::F64x2 d = sd * simd::splat(k);
    return upper ? mean + d : mean - d;
}
inline segments::V band_of(segments::V mean, segments::V sd, double k, bool upper) noexcept {
    const segments::V d = sd * segments::splat(k);
    return upper ? mean + d : mean - d;
}

// The results of the contiguous path, each reserved for the input's length: f(mean, sd) gives the K
// values of a row, of two rows (simd::F64x2) or of four (segments::V), with the same operations in
// each lane. Rows before the first window are NaN. False as mean_std_sums_contiguous. x is a reader
// of `len` rows.
template <std::size_t K, bool Fused = false, class X, class F>
bool mean_std_into(X x, std::size_t len, std::size_t w, std::uint64_t origin,
                   const std::array<std::vector<double>*, K>& outs, F f) {
    const Divisor dn(static_cast<double>(w));
    std::array<double*, K> o;
    for (std::size_t j = 0; j < K; ++j) {
        append_nan(*outs[j], w - 1);
        o[j] = outs[j]->data();
    }
    // Marked as the rows are handed over, while they are in the nearest caches.
    FlatRows flat(x, len, w);
    return mean_std_sums_contiguous(
        x, len, w, origin,
        [&](std::size_t e) {
            for (auto* out : outs) out->resize(e);
            flat.through(e);
        },
        [&](std::size_t i, simd::F64x2 s, simd::F64x2 q) {
            simd::F64x2 m, d;
            mean_std_pair<Fused>(s, q, dn, m, d);
            const auto v = f(m, spread_at(d, flat.map(), i));
            for (std::size_t j = 0; j < K; ++j) simd::store(o[j] + i, v[j]);
        },
        [&](std::size_t i, double s, double q) {
            double m, d;
            mean_std_row<Fused>(s, q, dn, m, d);
            const auto v = f(m, spread_at(d, flat.map(), i));
            for (std::size_t j = 0; j < K; ++j) o[j][i] = v[j];
        },
        [&](std::size_t i, std::size_t p, segments::V s, segments::V q) {
            segments::V m, d;
            mean_std_four<Fused>(s, q, dn, m, d);
            const auto v = f(m, spread_at(d, flat.map(), i, p));
            for (std::size_t j = 0; j < K; ++j) segments::scatter(o[j] + i, p, v[j]);
        });
}

}  // namespace

SARNEL_LANES_LOOP std::optional<MeanStd> rolling_mean_std_contiguous(std::span<const double> x, std::uint64_t n,
                                                                    std::uint64_t origin) {
    const std::size_t len = x.size();
    if (n == 0 || n > len) return MeanStd{nan_vector(len), nan_vector(len)};
    MeanStd r{reserved(len), reserved(len)};
    const bool finite = mean_std_into<2>(x.data(), len, static_cast<std::size_t>(n), origin, {&r.mean, &r.std},
                                         [](auto m, auto d) { return std::array{m, d}; });
    if (!finite) return std::nullopt;
    return r;
}

MeanStd rolling_mean_std_general(StridedView x, std::uint64_t n, std::uint64_t origin) {
    const std::size_t len = x.size();
    MeanStd r{nan_vector(len), nan_vector(len)};
    if (n == 0 || n > len) return r;
    const Divisor dn(static_cast<double>(n));
    mean_std_sums_general(x, static_cast<std::size_t>(n), origin, [&](std::size_t i, double s, double q, bool flat) {
        mean_std_row<false>(s, q, dn, r.mean[i], r.std[i]);
        r.std[i] = flat ? 0.0 : r.std[i];
    });
    return r;
}

}  // namespace detail

std::vector<double> rolling_mean(StridedView x, std::uint64_t n, std::uint64_t origin) {
    if (x.contiguous())
        if (auto fast = detail::rolling_mean_contiguous(x.as_span(), n, 0, origin)) return std::move(*fast);
    return detail::rolling_mean_general(x, n, 0, origin);
}

SARNEL_LANES_LOOP std::optional<std::vector<double>> rolling_mean_stored(const InputSpan& x, std::uint64_t n,
                                                                        std::uint64_t origin) {
    return with_reader(x, [&](auto r, std::size_t len) {
        return detail::mean_rows(r, len, n, segments::Path::lanes, 0, origin);
    });
}

SARNEL_LANES_LOOP std::optional<Buffer<double>> rolling_mean_fresh(const InputSpan& x, std::uint64_t n,
                                                                   std::uint64_t origin) {
    return with_reader(x, [&](auto r, std::size_t len) {
        return detail::mean_rows<detail::FreshRows>(r, len, n, segments::Path::lanes, 0, origin);
    });
}

std::vector<double> rolling_mean_after(std::size_t lead, std::span<const double> x, std::uint64_t n,
                                       std::uint64_t origin) {
    if (auto fast = detail::rolling_mean_contiguous(x, n, lead, origin)) return std::move(*fast);
    return detail::rolling_mean_general(x, n, lead, origin);
}

MeanStd rolling_mean_std(StridedView x, std::uint64_t n, std::uint64_t origin) {
    if (x.contiguous())
        if (auto fast = detail::rolling_mean_std_contiguous(x.as_span(), n, origin)) return std::move(*fast);
    return detail::rolling_mean_std_general(x, n, origin);
}

namespace {
// The band from the two arrays of rolling_mean_std; kept for a NaN k, where the NaN that the
// product and the sum pass on depends on which operand the compiler puts first.
std::vector<double> rolling_band_by_arrays(std::span<const double> x, std::uint64_t n, double k, bool upper,
                                           std::uint64_t origin) {
    auto ms = rolling_mean_std(x, n, origin);
    for (std::size_t i = 0; i < ms.mean.size(); ++i) ms.mean[i] = detail::band_of(ms.mean[i], ms.std[i], k, upper);
    return std::move(ms.mean);
}
}  // namespace

namespace {
// rolling_band's one pass over `len` rows of a reader (k a number, 0 < n <= len); absent when a NaN
// or an infinity met the sums.
template <class X>
std::optional<std::vector<double>> band_rows(X x, std::size_t len, std::uint64_t n, double k, bool upper,
                                             std::uint64_t origin) {
    std::vector<double> out = reserved(len);
    if (!detail::mean_std_into<1>(x, len, static_cast<std::size_t>(n), origin, {&out},
                                  [&](auto m, auto d) { return std::array{detail::band_of(m, d, k, upper)}; }))
        return std::nullopt;
    return out;
}
}  // namespace

SARNEL_LANES_LOOP std::vector<double> rolling_band(std::span<const double> x, std::uint64_t n, double k, bool upper,
                                                   std::uint64_t origin) {
    const std::size_t len = x.size();
    if (std::isnan(k)) return rolling_band_by_arrays(x, n, k, upper, origin);
    if (n == 0 || n > len) return nan_vector(len);
    const std::size_t w = static_cast<std::size_t>(n);
    if (auto fast = band_rows(x.data(), len, n, k, upper, origin)) return std::move(*fast);
    std::vector<double> out = nan_vector(len);
    const Divisor dn(static_cast<double>(n));
    double* o = out.data();
    detail::mean_std_sums_general(x, w, origin, [&](std::size_t i, double s, double q, bool flat) {
        double m, d;
        detail::mean_std_row<false>(s, q, dn, m, d);
        o[i] = detail::band_of(m, flat ? 0.0 : d, k, upper);
    });
    return out;
}

SARNEL_LANES_LOOP std::optional<std::vector<double>> rolling_band_stored(const InputSpan& x, std::uint64_t n, double k,
                                                                        bool upper, std::uint64_t origin) {
    const std::size_t len = input_len(x);
    if (std::isnan(k)) return std::nullopt;
    if (n == 0 || n > len) return nan_vector(len);
    return with_reader(x, [&](auto r, std::size_t) { return band_rows(r, len, n, k, upper, origin); });
}

namespace {

// Four lanes' square roots: one 256-bit instruction where the code is built for AVX (Fused), whose
// square root unit takes it at the cost of a 128-bit one on processors with a 256-bit divider; two
// 128-bit ones elsewhere.
#ifdef SARNEL_FUSED_LOOP
[[gnu::target("avx")]] inline __m256d sqrt256(__m256d v) noexcept { return _mm256_sqrt_pd(v); }
#endif

template <bool Fused>
inline segments::V sqrt4(segments::V v) noexcept {
#ifdef SARNEL_FUSED_LOOP
    if constexpr (Fused) return std::bit_cast<segments::V>(sqrt256(std::bit_cast<__m256d>(v)));
#endif
    return segments::sqrt(v);
}

// The width (4 sd) / mean of four consecutive rows from their means and the sums of squares less
// the squared sum over the count (t), each lane mean_std_row's operations (the variance t over the
// count) and the division of the scalar rows.
template <bool Fused>
inline segments::V width_of_four(segments::V m, segments::V t, const Divisor& dn, const std::uint8_t* flat,
                                 std::size_t i) noexcept {
    const segments::V var = divide_by<Fused>(t, dn);
    segments::V d = segments::select(var > segments::splat(0.0), sqrt4<Fused>(var), segments::splat(0.0));
    if (flat != nullptr)
        for (std::size_t k = 0; k < segments::kLanes; ++k) d[k] = flat[i + k] != 0 ? 0.0 : d[k];
    return (4.0 * d) / m;
}

// bbw's one pass. The running sums of four segments side by side hand over a row of each segment at
// a time, their chain waiting on its additions while the divider is idle: there the row's mean and
// the squared sum's quotient by the count are taken (divisions, the fused quotient's bits). The
// rest of a row's width, a quotient, a square root and a division, is a chain longer than the
// processor looks ahead, so the means and t = q - s^2 / n of a stretch of each segment are kept, and
// the stretch's widths formed afterwards over consecutive rows, four to a vector: many rows' square
// roots and divisions in flight.
template <bool Fused>
std::optional<std::vector<double>> width_rows(std::span<const double> x, std::uint64_t n, std::uint64_t origin) {
    namespace seg = segments;
    const std::size_t len = x.size();
    if (n == 0 || n > len) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(n);
    std::vector<double> out = reserved(len);
    append_nan(out, w - 1);
    double* o = out.data();
    const Divisor dn(static_cast<double>(w));
    FlatRows flat(x.data(), len, w);
    const auto width = [](auto m, auto d) { return (4.0 * d) / m; };
    constexpr std::size_t L = seg::kLanes;
    // Rows of a segment kept at a time: the lanes' periods are powers of two from 8 on, so a
    // multiple of it, and of four.
    constexpr std::size_t kStretch = 64;
    alignas(32) double kept_mean[L * kStretch];
    alignas(32) double kept_t[L * kStretch];
    std::size_t group = 0, group_end = 0;
    const bool finite = detail::mean_std_sums_contiguous(
        x.data(), len, w, origin,
        [&](std::size_t e) {
            out.resize(e);
            flat.through(e);
        },
        [&](std::size_t i, simd::F64x2 s, simd::F64x2 q) {
            simd::F64x2 m, d;
            detail::mean_std_pair<Fused>(s, q, dn, m, d);
            simd::store(o + i, width(m, detail::spread_at(d, flat.map(), i)));
        },
        [&](std::size_t i, double s, double q) {
            double m, d;
            detail::mean_std_row<Fused>(s, q, dn, m, d);
            o[i] = width(m, detail::spread_at(d, flat.map(), i));
        },
        [&](std::size_t i, std::size_t p, seg::V s, seg::V q) {
            if (i >= group_end) {
                group = i;
                group_end = i + p;
            }
            const std::size_t stretch = std::min(p, kStretch);
            const std::size_t k = i - group, slot = k & (stretch - 1);
            // The mean and the squared sum's quotient by the divider, idle while the sums run (the
            // fused quotient has the same bits).
            seg::scatter(kept_mean + slot, stretch, s / dn.b);
            seg::scatter(kept_t + slot, stretch, q - (s * s) / dn.b);
            if (slot + 1 != stretch) return;
            // The stretch is complete: rows group + j p + (k + 1 - stretch) on, of each segment j.
            const std::uint8_t* map = flat.map();
            for (std::size_t j = 0; j < L; ++j) {
                const std::size_t row = group + j * p + (k + 1 - stretch);
                const double* km = kept_mean + j * stretch;
                const double* kt = kept_t + j * stretch;
                for (std::size_t t = 0; t < stretch; t += L)
                    seg::store(o + row + t, width_of_four<Fused>(seg::load(km + t), seg::load(kt + t), dn, map, row + t));
            }
        });
    if (!finite) return std::nullopt;
    return out;
}

SARNEL_LANES_LOOP std::optional<std::vector<double>> width_rows_plain(std::span<const double> x, std::uint64_t n,
                                                                     std::uint64_t origin) {
    return width_rows<false>(x, n, origin);
}

#ifdef SARNEL_FUSED_LOOP
SARNEL_FUSED_LOOP std::optional<std::vector<double>> width_rows_fused(std::span<const double> x, std::uint64_t n,
                                                                     std::uint64_t origin) {
    return width_rows<true>(x, n, origin);
}
#endif

}  // namespace

std::optional<std::vector<double>> rolling_width_contiguous(std::span<const double> x, std::uint64_t n,
                                                            std::uint64_t origin) {
#ifdef SARNEL_FUSED_LOOP
    if (util::has_avx2_fma()) return width_rows_fused(x, n, origin);
#endif
    return width_rows_plain(x, n, origin);
}

SARNEL_LANES_LOOP std::optional<Bollinger> rolling_bands_contiguous(std::span<const double> x, std::uint64_t n, double k,
                                                                   std::uint64_t origin) {
    const std::size_t len = x.size();
    if (std::isnan(k) || n == 0 || n > len) return std::nullopt;
    Bollinger r{reserved(len), reserved(len), reserved(len)};
    const bool finite = detail::mean_std_into<3>(x.data(), len, static_cast<std::size_t>(n), origin,
                                                 {&r.upper, &r.middle, &r.lower},
                                                 [&](auto m, auto d) {
                                                     return std::array{detail::band_of(m, d, k, true), m,
                                                                       detail::band_of(m, d, k, false)};
                                                 });
    if (!finite) return std::nullopt;
    return r;
}

}  // namespace sarnel::kernels
