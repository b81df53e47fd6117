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

using block::extreme_block_rows;
using block::Greater;
using block::IsNaN;
using block::Less;

// The block method over the whole input (`len` rows of a reader); absent when the input holds a NaN.
template <class Cmp, class X>
std::optional<std::vector<double>> extreme_block(X x, std::size_t len, std::uint64_t n) {
    if (n == 0 || n > len) return nan_vector(len);
    const std::size_t w = static_cast<std::size_t>(n);
    const bool lanes = block::lanes_fit(w);
    std::vector<double> suffix(w);
    std::vector<double> suffix4(lanes ? segments::kLanes * w : 0);
    // The result grows block by block; the first block's rows before its window stay NaN.
    auto out = reserved(len);
    append_nan(out, w);
    bool nan_seen = false;
    for (std::size_t b = 0; b < len && !nan_seen;) {
        if (lanes && b >= w && len - b >= segments::kLanes * w) {
            out.resize(b + segments::kLanes * w);
            block::extreme_block_rows4<Cmp, IsNaN>(x, w, b, suffix4.data(), out.data() + b, nan_seen);
            b += segments::kLanes * w;
            continue;
        }
        out.resize(std::min(len, b + w));
        extreme_block_rows<Cmp, IsNaN>(x, len, w, b, suffix.data(), out.data() + b, nan_seen);
        b += w;
    }
    if (nan_seen) return std::nullopt;
    return out;
}

// Monotone queue of row indexes (room for n), values strictly ordered from front to back.
template <class Cmp>
std::vector<double> extreme_queue(StridedView x, std::uint64_t n) {
    const std::size_t len = x.size();
    std::vector<double> out = nan_vector(len);
    if (n == 0 || n > len) return out;
    const std::size_t w = static_cast<std::size_t>(n);
    // Room for n indexes, rounded up to a power of two so positions wrap with a mask.
    std::size_t room = 1;
    while (room < w) room <<= 1;
    const std::size_t mask = room - 1;
    std::vector<std::size_t> ring(room);
    std::size_t head = 0, tail = 0;  // front at ring[head & mask], back at ring[(tail - 1) & mask]
    for (std::size_t i = 0; i < len; ++i) {
        while (head != tail && ring[head & mask] + w <= i) ++head;
        const double v = x[i];
        if (!std::isnan(v)) {
            // Equal values go too, so the later one stays.
            while (head != tail && !Cmp::take_new(x[ring[(tail - 1) & mask]], v)) --tail;
            ring[tail & mask] = i;
            ++tail;
        }
        if (i + 1 >= w && head != tail) out[i] = x[ring[head & mask]];
    }
    return out;
}

// The doubling method over the whole input (`len` rows of a reader, 0 < n <= len); absent when the
// input holds a NaN.
template <class Cmp, class X>
std::optional<std::vector<double>> extreme_doubling(X x, std::size_t len, std::uint64_t n) {
    const std::size_t w = static_cast<std::size_t>(n);
    auto out = reserved(len);
    append_nan(out, w - 1);
    const bool done = block::doubling_stretches<Cmp>(x, len, w, [&out](std::size_t from, std::size_t e, const double* v) {
        out.insert(out.end(), v, v + (e - from));
    });
    if (!done) return std::nullopt;
    return out;
}

// The block or doubling method over `len` rows of a reader; absent when they cannot give the values
// (a NaN in the input, or in its first row, common in derived columns: the queue takes those).
template <class Cmp, class X>
std::optional<std::vector<double>> extreme_fast(X x, std::size_t len, std::uint64_t n) {
    if (len > 0 && std::isnan(x[0])) return std::nullopt;
    const bool short_window = n > 0 && n <= len && block::doubling_fits(static_cast<std::size_t>(n));
    return short_window ? extreme_doubling<Cmp>(x, len, n) : extreme_block<Cmp>(x, len, n);
}

template <class Cmp>
std::vector<double> rolling_extreme(StridedView x, std::uint64_t n) {
    if (x.contiguous()) {
        if (auto fast = extreme_fast<Cmp>(x.as_span().data(), x.size(), n)) return std::move(*fast);
    }
    return extreme_queue<Cmp>(x, n);
}

using recurrence::guess_from;
using recurrence::kSegments;

}  // namespace

namespace {

using detail::seed_by;
using detail::settled_state;

}  // namespace

std::optional<Seed> find_seed(StridedView x, std::uint64_t n) noexcept { return seed_by(x, x.size(), n); }

SARNEL_LANES_LOOP std::vector<double> rolling_max(StridedView x, std::uint64_t n) {
    return rolling_extreme<Greater>(x, n);
}
SARNEL_LANES_LOOP std::vector<double> rolling_min(StridedView x, std::uint64_t n) { return rolling_extreme<Less>(x, n); }

namespace {

// (hh + ll) * 0.5 of the window extremes into rows [from, e) of o: a callback of max_min_rows.
struct MidrangeRows {
    double* o;
    void operator()(std::size_t from, std::size_t e, const double* hh, const double* ll) const {
        const std::size_t count = e - from;
        double* buf = o + from;
        std::size_t j = 0;
        for (; j + segments::kLanes <= count; j += segments::kLanes)
            segments::store(buf + j, (segments::load(hh + j) + segments::load(ll + j)) * 0.5);
        for (; j < count; ++j) buf[j] = (hh[j] + ll[j]) * 0.5;
    }
};

bool midrange_fits(std::span<const double> high, std::span<const double> low, std::uint64_t n) {
    return n > 0 && n <= high.size() && !std::isnan(high[0]) && !std::isnan(low[0]);
}

}  // namespace

SARNEL_LANES_LOOP Buffer<double> rolling_midrange_fresh(std::span<const double> high, std::span<const double> low,
                                                       std::uint64_t n, std::size_t out_len) {
    const std::size_t len = std::min({high.size(), low.size(), out_len});
    high = high.first(len);
    low = low.first(len);
    double* o = nullptr;
    Buffer<double> out = ops::fresh_values<double>(out_len, o);
    if (midrange_fits(high, low, n)) {
        // Every stretch straight into memory nothing wrote before: no clearing, and a large result
        // comes back from the allocator's kept blocks without page faults.
        const std::size_t w = static_cast<std::size_t>(n);
        if (block::max_min_rows(high, low, w, MidrangeRows{o})) {
            nan_head_tail(o, w - 1, len, out_len);
            return out;
        }
    }
    const auto h = rolling_max(high, n);
    const auto l = rolling_min(low, n);
    for (std::size_t i = 0; i < len; ++i) o[i] = (h[i] + l[i]) * 0.5;
    nan_head_tail(o, 0, len, out_len);
    return out;
}

std::vector<double> rolling_midrange(std::span<const double> high, std::span<const double> low, std::uint64_t n) {
    const Buffer<double> rows = rolling_midrange_fresh(high, low, n, std::min(high.size(), low.size()));
    return {rows.begin(), rows.end()};
}

SARNEL_LANES_LOOP std::optional<std::vector<double>> rolling_max_stored(const InputSpan& x, std::uint64_t n) {
    return with_reader(x, [&](auto r, std::size_t len) { return extreme_fast<Greater>(r, len, n); });
}
SARNEL_LANES_LOOP std::optional<std::vector<double>> rolling_min_stored(const InputSpan& x, std::uint64_t n) {
    return with_reader(x, [&](auto r, std::size_t len) { return extreme_fast<Less>(r, len, n); });
}

namespace detail {
SARNEL_LANES_LOOP std::vector<double> rolling_max_block(std::span<const double> x, std::uint64_t n) {
    return extreme_block<Greater>(x.data(), x.size(), n).value_or(nan_vector(x.size()));
}
std::vector<double> rolling_max_queue(StridedView x, std::uint64_t n) { return extreme_queue<Greater>(x, n); }
SARNEL_LANES_LOOP std::vector<double> rolling_min_block(std::span<const double> x, std::uint64_t n) {
    return extreme_block<Less>(x.data(), x.size(), n).value_or(nan_vector(x.size()));
}
std::vector<double> rolling_min_queue(StridedView x, std::uint64_t n) { return extreme_queue<Less>(x, n); }
SARNEL_LANES_LOOP std::vector<double> rolling_max_doubling(std::span<const double> x, std::uint64_t n) {
    if (n == 0 || n > x.size()) return nan_vector(x.size());
    return extreme_doubling<Greater>(x.data(), x.size(), n).value_or(nan_vector(x.size()));
}
SARNEL_LANES_LOOP std::vector<double> rolling_min_doubling(std::span<const double> x, std::uint64_t n) {
    if (n == 0 || n > x.size()) return nan_vector(x.size());
    return extreme_doubling<Less>(x.data(), x.size(), n).value_or(nan_vector(x.size()));
}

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

std::vector<double> wilder_smooth(StridedView x, std::uint64_t n, double decay, double weight) {
    return wilder_smooth_first(x, n, decay, weight, x.size()).values;
}

namespace {

// wilder_smooth_first over `len` rows of any reader: a float64 pointer, a strided view, a widened column.
// With `fresh`, in FirstPass::fresh: memory nothing filled first, only the rows before the seed set to
// NaN (the segments write the rest out of order, each row at least once).
template <class X>
FirstPass wilder_rows(X x, std::size_t len, std::uint64_t n, double decay, double weight, std::size_t settled,
                      bool fresh) {
    FirstPass out;
    double* o = first_pass_rows(out, len, fresh);
    const auto seed = seed_by(x, len, n);
    if (fresh) nan_head_tail(o, seed ? seed->row : len, len, len);
    if (!seed) return out;
    o[seed->row] = seed->value;
    using One = std::array<double, 1>;
    const auto advance = [x, decay, weight](One& s, std::size_t i) { s[0] = wilder_step(s[0], x[i], decay, weight); };
    const auto emit = [o](const One& s, std::size_t i) { o[i] = s[0]; };
    const auto guess = [x](std::size_t i) { return One{guess_from(x[i])}; };
    const std::size_t warmup = recurrence::warmup_rows(decay);
    const auto ends = [&] {
        if constexpr (std::is_same_v<X, StridedView>) {
            return recurrence::run_split<kSegments>(seed->row + 1, settled, len, One{seed->value}, warmup, advance,
                                                    emit, guess);
        } else {
            // Four segments to a vector: each lane's rows loaded four at a time and its values stored
            // the same way, the step (wilder_step's product, then its fused multiply-add) issued once
            // for the four.
            const lanes::F64x4 vd = lanes::splat(decay), vw = lanes::splat(weight);
            const auto fours = [&]<std::size_t G = lanes::kGroups>(std::size_t w, const auto& start) {
                return lanes::run_fours_split<1, G>(
                    seed->row + 1, settled, len, One{seed->value}, w, o,
                    [x](std::size_t r) { return lanes::load(x + r); }, [x](std::size_t r) { return x[r]; },
                    [vd, vw](lanes::LaneState<1>& s, lanes::F64x4 v) { s[0] = lanes::fma(vd, s[0], vw * v); },
                    [](const lanes::LaneState<1>& s) { return s[0]; }, advance, emit, start);
            };
            const std::size_t first = seed->row + 1;
            if (recurrence::segment_starts<kSegments>(first, len, warmup)) return fours(warmup, guess);
            // A long period on a short frame, whose warm-ups from any state do not fit its segments:
            // warm-ups of a fifth of the rows from the smoothing followed roughly over the rows before
            // them (as RSI's), the seed where they reach it.
            const recurrence::Rough rough(decay, weight);
            const std::size_t reach = recurrence::warmup_rows(decay, 36.0);
            const std::size_t near_warmup = recurrence::warmup_rows(decay, 12.0);
            const auto near = [&, x](std::size_t from) {
                const std::size_t a = from - first > reach ? from - reach : first;
                const double s = rough.advance([x](std::size_t r) { return x[r]; },
                                               [x](std::size_t r) { return lanes::load(x + r); }, a, from,
                                               a == first ? seed->value : 0.0);
                // A NaN on the way stays in the recursion for good; an infinity may be the roughness's.
                return std::isinf(s) ? guess(from) : One{s};
            };
            // Where eight such segments do not fit either, four do on frames twice as short: one
            // vector's chain of steps instead of a row's.
            if (!recurrence::segment_starts<kSegments>(first, len, near_warmup) &&
                recurrence::segment_starts<lanes::kLanes>(first, len, near_warmup))
                return fours.template operator()<1>(near_warmup, near);
            return fours(near_warmup, near);
        }
    }();
    out.state = settled_state(*seed, settled, ends[0][0]);
    return out;
}

}  // namespace

SARNEL_LANES_LOOP
FirstPass wilder_smooth_first(StridedView x, std::uint64_t n, double decay, double weight, std::size_t settled) {
    if (x.contiguous()) return wilder_rows(x.data(), x.size(), n, decay, weight, settled, false);
    return wilder_rows(x, x.size(), n, decay, weight, settled, false);
}

SARNEL_LANES_LOOP
FirstPass wilder_smooth_first_stored(const InputSpan& x, std::uint64_t n, double decay, double weight,
                                     std::size_t settled) {
    return with_reader(
        x, [&](auto v, std::size_t len) { return wilder_rows(v, len, n, decay, weight, settled, true); });
}

std::vector<double> ema(StridedView x, std::uint64_t n, double alpha) { return ema_first(x, n, alpha, x.size()).values; }

namespace {

using detail::ema_rows;

}  // namespace

SARNEL_HOT_LOOP
FirstPass ema_first(StridedView x, std::uint64_t n, double alpha, std::size_t settled, std::size_t lead,
                    bool fresh) {
    if (x.contiguous()) return ema_rows(x.data(), x.size(), n, alpha, settled, lead, fresh);
    return ema_rows(x, x.size(), n, alpha, settled, lead, fresh);
}

SARNEL_HOT_LOOP
FirstPass ema_first_stored(const InputSpan& x, std::uint64_t n, double alpha, std::size_t settled, bool fresh) {
    return with_reader(x, [&](auto v, std::size_t len) { return ema_rows(v, len, n, alpha, settled, 0, fresh); });
}

std::vector<double> macd_line(std::span<const double> x, std::uint64_t a, std::uint64_t b) {
    return macd_line_first(x, a, b, x.size()).values;
}

namespace {

// The EMAs of periods a and b side by side, row i of `o` combine(EMA(a), EMA(b)) of that row. Rows
// before the later seed: NaN (`head` false, the MACD line), or the two averages as they stand there,
// NaN before each one's seed (`head` true). The state: both averages after row `settled` - 1, when
// both are seeded by then.
template <class Combine>
std::optional<IndicatorState> ema_pair_rows(std::span<const double> x, std::uint64_t a, std::uint64_t b,
                                            std::size_t settled, bool head, Combine combine, double* o) {
    const std::size_t len = x.size();
    const auto fast = find_seed(x, a);
    const auto slow = find_seed(x, b);
    const double alpha_a = ema_alpha(a), alpha_b = ema_alpha(b);
    const double* p = x.data();
    // The row both averages stand at, or the end.
    const std::size_t start = fast && slow ? std::max(fast->row, slow->row) : len;
    double f = kNaN, s = kNaN;
    for (std::size_t i = 0; i < len && i <= start; ++i) {
        if (fast && i >= fast->row) f = i == fast->row ? fast->value : ema_step(f, p[i], alpha_a);
        if (slow && i >= slow->row) s = i == slow->row ? slow->value : ema_step(s, p[i], alpha_b);
        o[i] = head || i == start ? combine(f, s) : kNaN;
    }
    if (start >= len) return std::nullopt;
    using Pair = std::array<double, 2>;
    const auto advance = [=](Pair& e, std::size_t i) {
        e[0] = ema_step(e[0], p[i], alpha_a);
        e[1] = ema_step(e[1], p[i], alpha_b);
    };
    const auto emit = [o, combine](const Pair& e, std::size_t i) { o[i] = combine(e[0], e[1]); };
    const auto guess = [p](std::size_t i) { return Pair{guess_from(p[i]), guess_from(p[i])}; };
    const std::size_t warmup = recurrence::warmup_rows(1.0 - std::min(alpha_a, alpha_b));
    const auto ends = [&] {
        if constexpr (!std::is_same_v<Combine, Percent>) {
            // Four segments to a vector: each lane's rows loaded four at a time and its values stored
            // the same way, both steps and the difference issued once for the four.
            const lanes::F64x4 va = lanes::splat(alpha_a), vb = lanes::splat(alpha_b);
            return lanes::run_fours_split<2>(
                start + 1, settled, len, Pair{f, s}, warmup, o, [p](std::size_t r) { return lanes::load(p + r); },
                [p](std::size_t r) { return p[r]; },
                [va, vb](lanes::LaneState<2>& e, lanes::F64x4 v) {
                    e[0] = lanes::fma(va, v - e[0], e[0]);
                    e[1] = lanes::fma(vb, v - e[1], e[1]);
                },
                [combine](const lanes::LaneState<2>& e) { return combine(e[0], e[1]); }, advance, emit, guess);
        } else {
            // A row's division takes longer than its two steps: four segments side by side in the
            // lanes of vectors, both steps and the combination issued once for the four, keep the
            // divider busy with half the warm-up rows of eight.
            return lanes::run_split<2, 1>(
                start + 1, settled, len, Pair{f, s}, warmup,
                [=](lanes::LaneState<2>& e, const lanes::Rows& r) {
                    const lanes::F64x4 v = lanes::gather(p, r);
                    e[0] = lanes::fma(lanes::splat(alpha_a), v - e[0], e[0]);
                    e[1] = lanes::fma(lanes::splat(alpha_b), v - e[1], e[1]);
                },
                [o, combine](const lanes::LaneState<2>& e, const lanes::Rows& r) {
                    lanes::scatter(o, r, combine(e[0], e[1]));
                },
                advance, emit, guess);
        }
    }();
    if (start >= settled) return std::nullopt;
    return IndicatorState{ends[0][0], ends[0][1]};
}

}  // namespace

SARNEL_LANES_LOOP
FirstPass macd_line_first(std::span<const double> x, std::uint64_t a, std::uint64_t b, std::size_t settled,
                          bool fresh) {
    FirstPass out;
    // Every row is written.
    double* o = first_pass_rows(out, x.size(), fresh);
    out.state = ema_pair_rows(x, a, b, settled, false, Difference{}, o);
    return out;
}

SARNEL_LANES_LOOP
FirstPass ema_pair_first(std::span<const double> x, std::uint64_t a, std::uint64_t b, bool percent,
                         std::size_t settled) {
    FirstPass out;
    double* o = nullptr;
    out.fresh = ops::fresh_values<double>(x.size(), o);
    out.state = percent ? ema_pair_rows(x, a, b, settled, true, Percent{}, o)
                        : ema_pair_rows(x, a, b, settled, true, Difference{}, o);
    return out;
}

SARNEL_HOT_LOOP
std::optional<std::array<double, 3>> triple_ema_state(std::span<const double> x, std::uint64_t n) {
    if (n == 0 || x.size() < sat_sub(sat_mul(3, n), 2)) return std::nullopt;
    const double alpha = ema_alpha(n);
    EmaStage s1, s2, s3;
    std::size_t i = 0;
    // Seeding checks run until every stage is seeded; a stage is never stepped before its seed.
    for (; i < x.size() && !s3.seeded; ++i) s3.push(s2.push(s1.push(x[i], n, alpha), n, alpha), n, alpha);
    if (!s3.seeded) return std::nullopt;
    double e1 = s1.value, e2 = s2.value, e3 = s3.value;
    for (; i < x.size(); ++i) {
        e1 = ema_step(e1, x[i], alpha);
        e2 = ema_step(e2, e1, alpha);
        e3 = ema_step(e3, e2, alpha);
    }
    return std::array<double, 3>{e1, e2, e3};
}

}  // namespace sarnel::kernels
