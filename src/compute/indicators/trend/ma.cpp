#include "compute/indicators/trend/ma.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "compute/indicators/group_util.h"
#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/restart.h"
#include "compute/segment_lanes.h"
#include "compute/segments.h"
#include "core/column/elementwise.h"

namespace sarnel::ma {

namespace {

// The recursion of one exponential average: alpha for the EMA, or Wilder's decay and weight.
struct EmaRule {
    double alpha;
    explicit EmaRule(std::uint64_t n) : alpha(kernels::ema_alpha(n)) {}
    double step(double e, double x) const noexcept { return kernels::ema_step(e, x, alpha); }
};
struct WilderRule {
    double decay, weight;
    explicit WilderRule(std::uint64_t n) : decay(kernels::wilder_decay(n)), weight(kernels::wilder_weight(n)) {}
    double step(double s, double x) const noexcept { return kernels::wilder_step(s, x, decay, weight); }
};

template <class Rule>
std::optional<IndicatorState> seed_of(std::span<const double> x, std::uint64_t n) {
    const auto seed = kernels::find_seed(x, n);
    if (!seed) return std::nullopt;
    const Rule rule(n);
    double v = seed->value;
    for (std::size_t i = seed->row + 1; i < x.size(); ++i) v = rule.step(v, x[i]);
    return IndicatorState{v};
}

template <class Rule>
std::optional<Resumed> resume_of(std::span<const double> x, std::uint64_t n, std::uint64_t s,
                                 std::span<const double> state) {
    if (state.size() != 1 || s > x.size()) return std::nullopt;
    const Rule rule(n);
    Resumed out{std::vector<double>(x.size() - s), IndicatorState{state[0]}};
    double v = state[0];
    for (std::size_t i = s; i < x.size(); ++i) {
        v = rule.step(v, x[i]);
        out.values[i - s] = v;
    }
    out.state[0] = v;
    return out;
}

template <class Rule>
std::optional<double> peek_of(std::span<const double> x, std::uint64_t n, std::uint64_t r,
                              std::span<const double> state) {
    if (state.size() != 1 || r >= x.size()) return std::nullopt;
    return Rule(n).step(state[0], x[r]);
}

}  // namespace

std::vector<double> ema(std::span<const double> values, std::uint64_t n) {
    return kernels::ema(values, n, kernels::ema_alpha(n));
}
FirstPass ema_first_stored(const kernels::InputSpan& values, std::uint64_t n, std::uint64_t settled, bool fresh) {
    return kernels::ema_first_stored(values, n, kernels::ema_alpha(n), settled, fresh);
}
FirstPass ema_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled) {
    return ema_first_stored(values, n, settled);
}
std::optional<IndicatorState> ema_seed(std::span<const double> values, std::uint64_t n) {
    return seed_of<EmaRule>(values, n);
}
std::optional<Resumed> ema_resume(std::span<const double> values, std::uint64_t n, std::uint64_t s,
                                  std::span<const double> state) {
    return resume_of<EmaRule>(values, n, s, state);
}
std::optional<double> ema_peek(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                               std::span<const double> state) {
    return peek_of<EmaRule>(values, n, r, state);
}

std::vector<double> smma(std::span<const double> values, std::uint64_t n) {
    return kernels::wilder_smooth(values, n, kernels::wilder_decay(n), kernels::wilder_weight(n));
}
FirstPass smma_first_stored(const kernels::InputSpan& values, std::uint64_t n, std::uint64_t settled) {
    return kernels::wilder_smooth_first_stored(values, n, kernels::wilder_decay(n), kernels::wilder_weight(n), settled);
}
FirstPass smma_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled) {
    return smma_first_stored(values, n, settled);
}
std::optional<IndicatorState> smma_seed(std::span<const double> values, std::uint64_t n) {
    return seed_of<WilderRule>(values, n);
}
std::optional<Resumed> smma_resume(std::span<const double> values, std::uint64_t n, std::uint64_t s,
                                   std::span<const double> state) {
    return resume_of<WilderRule>(values, n, s, state);
}
std::optional<double> smma_peek(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                std::span<const double> state) {
    return peek_of<WilderRule>(values, n, r, state);
}

namespace {

// A weighted average over a reader X (typed_input.h), run a stretch of rows at a time: row a of its
// input is in[a - in_at] and its value goes to o[a - out_at], so that the Hull average can run its
// three averages a block at a time, the differences in a scratch that holds a block and the few rows
// before it. Rows are numbered as in the whole input: restart rows count from the input's first row,
// not from the first valid one.
template <class X>
struct WmaRows {
    X in;
    std::size_t in_at = 0;
    std::size_t f = 0;  // the first valid row of its input
    std::size_t w;
    double dn, d;
    kernels::Restarts restarts;
    double t = 0.0, s = 0.0;   // the sums after the last row written row by row
    std::vector<double> held;  // a group's averages, for the Hull difference

    WmaRows(X x, std::uint64_t n, std::uint64_t origin)
        : in(x), w(static_cast<std::size_t>(n)), dn(static_cast<double>(n)),
          d(static_cast<double>(static_cast<unsigned __int128>(n) * (n + 1) / 2)), restarts(n, origin) {}

    std::size_t period() const noexcept { return restarts.mask + 1; }

    // Both sums over the window ending at row a, from 0.0 in row order.
    void fresh(std::size_t a) noexcept {
        const std::size_t from = a + 1 - w - in_at;
        double zt = 0.0, zs = 0.0;
        for (std::size_t k = 0; k < w; ++k) {
            zt += in[from + k];
            zs += in[from + k] * static_cast<double>(k + 1);
        }
        t = zt, s = zs;
    }

    // With `Hull`, o holds the shorter average's rows and each becomes twice itself less this one's.
    template <bool Hull>
    static void put(double& o, double v) noexcept {
        if constexpr (Hull) o = 2.0 * o - v;
        else o = v;
    }

    // Row `first`, the first with a value: its sums formed afresh.
    template <bool Hull>
    void start(double* o, std::size_t out_at, std::size_t first) noexcept {
        fresh(first);
        put<Hull>(o[first - out_at], s / d);
    }

    template <bool Hull>
    void exact(double* o, std::size_t out_at, std::size_t b, std::size_t e) noexcept {
        double tt = t, ss = s;
        for (std::size_t row = b; row < e; ++row) {
            const std::size_t r = row - in_at;
            ss = ss + (in[r] * dn - tt);
            tt = tt + (in[r] - in[r - w]);
            // Sums a NaN or infinity passed through are formed afresh, finite again once it has left.
            if (restarts.at(row) || !kernels::finite(ss + tt)) {
                fresh(row);
                tt = t, ss = s;
            }
            put<Hull>(o[row - out_at], ss / d);
        }
        t = tt, s = ss;
    }

    // Four segments from restart row `row`, side by side in the lanes of vectors; false when a lane
    // met a non-finite sum (the group then runs row by row). The Hull difference takes the group's
    // rows only once every lane kept finite sums: a group run again row by row must find the shorter
    // average's rows as they were.
    template <bool Hull>
    bool lanes(double* o, std::size_t out_at, std::size_t row) noexcept {
        namespace seg = kernels::segments;
        const std::size_t p = period();
        const X xr = in + (row - in_at);
        seg::V vt = seg::splat(0.0), vs = seg::splat(0.0);
        for (std::size_t k = 0; k < w; ++k) {
            const seg::V v = seg::gather(xr + k + 1 - w, p);
            vt += v;
            vs += v * static_cast<double>(k + 1);
        }
        const seg::V dd = seg::splat(d), dnn = seg::splat(dn);
        double* or_ = o + (row - out_at);
        double* dst = Hull ? held.data() : or_;
        seg::scatter(dst, p, vs / dd);
        seg::M bad{};
        for (std::size_t k = 1; k < p; ++k) {
            const seg::V v = seg::gather(xr + k, p);
            vs = vs + (v * dnn - vt);
            vt = vt + (v - seg::gather(xr + k - w, p));
            bad |= seg::non_finite(vs + vt);
            seg::scatter(dst + k, p, vs / dd);
        }
        if (seg::any(bad)) return false;
        if constexpr (Hull) {
            for (std::size_t i = 0; i < held.size(); i += seg::kLanes)
                seg::store(or_ + i, 2.0 * seg::load(or_ + i) - seg::load(held.data() + i));
        }
        return true;
    }

    // Segments of four rows (windows of W = 3 or 4 rows): the same steps as `lanes`, each segment's
    // rows read and written as four consecutive rows turned into lanes (four loads and a transpose
    // instead of a load per lane), so that a row's division is shared by four rows here too. The
    // window's length is a constant there, so that every vector stays in a register.
    template <std::size_t W>
    bool lanes4(double* o, std::size_t out_at, std::size_t row) noexcept {
        namespace seg = kernels::segments;
        // The rows of the first window before the input's first valid row: row by row.
        if (row - f < seg::kLanes) return false;
        // Four rows before the segments' first; c[j + 4] holds row j of each segment, j from -4 to 3.
        const X xb = in + (row - seg::kLanes - in_at);
        seg::V c[2 * seg::kLanes];
#pragma GCC unroll 8
        for (std::size_t k = 0; k < 2 * seg::kLanes; ++k)
            c[k] = seg::load(xb + (seg::kLanes * (k % seg::kLanes) + k / seg::kLanes * seg::kLanes));
        kernels::lanes::transpose(c[0], c[1], c[2], c[3]);
        kernels::lanes::transpose(c[4], c[5], c[6], c[7]);
        seg::V vt = seg::splat(0.0), vs = seg::splat(0.0);
#pragma GCC unroll 4
        for (std::size_t k = 0; k < W; ++k) {
            const seg::V v = c[seg::kLanes + k + 1 - W];
            vt += v;
            vs += v * static_cast<double>(k + 1);
        }
        const seg::V dd = seg::splat(d), dnn = seg::splat(dn);
        seg::V q[seg::kLanes];
        q[0] = vs / dd;
        seg::M bad{};
#pragma GCC unroll 4
        for (std::size_t k = 1; k < seg::kLanes; ++k) {
            const seg::V v = c[seg::kLanes + k];
            vs = vs + (v * dnn - vt);
            vt = vt + (v - c[seg::kLanes + k - W]);
            bad |= seg::non_finite(vs + vt);
            q[k] = vs / dd;
        }
        if (seg::any(bad)) return false;
        kernels::lanes::transpose(q[0], q[1], q[2], q[3]);
        double* or_ = o + (row - out_at);
#pragma GCC unroll 4
        for (std::size_t k = 0; k < seg::kLanes; ++k) seg::store(or_ + seg::kLanes * k, q[k]);
        return true;
    }

    // Rows b .. e-1 after row b-1 was written (segments::run_grown: groups of four segments side by
    // side where the period leaves enough rows per segment, the rest row by row; segments of four
    // rows for windows of three or four, whose sums restart every four rows).
    template <bool Hull, class Grow>
    void run(double* o, std::size_t out_at, std::size_t b, std::size_t e, kernels::segments::Path path,
             Grow&& grow) noexcept {
        namespace seg = kernels::segments;
        const bool four = !Hull && period() == seg::kLanes;
        seg::run_grown(
            grow, b, e, restarts, path, [&](std::size_t b2, std::size_t e2) { exact<Hull>(o, out_at, b2, e2); },
            [&](std::size_t r) {
                return !four ? lanes<Hull>(o, out_at, r) : w == 4 ? lanes4<4>(o, out_at, r) : lanes4<3>(o, out_at, r);
            },
            four ? seg::kLanes : 8);
    }
};

// The weighted average of `len` rows of a reader (typed_input.h).
template <class X>
std::vector<double> wma_over(X values, std::size_t len, std::uint64_t n, std::uint64_t origin,
                             kernels::segments::Path path) {
    if (n == 0 || n > len) return nan_vector(len);
    const std::size_t f = group_util::first_valid(values, len);
    if (len - f < n) return nan_vector(len);
    WmaRows<X> avg(values, n, origin);
    avg.f = f;
    const std::size_t first = f + avg.w - 1;
    std::vector<double> out = kernels::reserved(len);
    kernels::append_nan(out, first);
    out.push_back(0.0);
    avg.template start<false>(out.data(), 0, first);
    avg.template run<false>(out.data(), 0, first + 1, len, path, [&out](std::size_t e) { out.resize(e); });
    return out;
}

SARNEL_LANES_LOOP std::vector<double> wma_by(const kernels::InputSpan& values, std::uint64_t n, std::uint64_t origin,
                                            kernels::segments::Path path) {
    return kernels::with_reader(values, [&](auto x, std::size_t len) { return wma_over(x, len, n, origin, path); });
}

}  // namespace

std::vector<double> wma_stored(const kernels::InputSpan& values, std::uint64_t n, std::uint64_t origin) {
    return wma_by(values, n, origin, kernels::segments::Path::lanes);
}

std::vector<double> wma(std::span<const double> values, std::uint64_t n, std::uint64_t origin) {
    return wma_stored(values, n, origin);
}
std::vector<double> detail::wma_rows(std::span<const double> values, std::uint64_t n, std::uint64_t origin) {
    return wma_by(values, n, origin, kernels::segments::Path::rows);
}

namespace {

// Rows per block of the Hull average's one pass: the block's input, its differences and its values
// stay in the first-level cache together.
constexpr std::size_t kHullBlock = 1024;

// The Hull average of n >= 2 rows, written into o[0 .. len) a block at a time, grow(e) called
// before rows up to e are written: bit for bit the three weighted averages composed (the shorter one
// twice less the longer one, then the average of those differences), with no column of differences.
template <class Grow>
void hull_blocks(std::span<const double> values, std::uint64_t n, std::uint64_t origin, double* o, Grow&& grow) {
    namespace seg = kernels::segments;
    const std::size_t len = values.size();
    const std::size_t f = group_util::first_valid(values.data(), len);
    const auto nan_rows = [&](std::size_t b, std::size_t e) { std::fill(o + b, o + e, kNaN); };
    if (len - f < n) {
        // The longer average has no value: neither has the difference.
        grow(len);
        return nan_rows(0, len);
    }
    const auto q = static_cast<std::uint64_t>(std::round(std::sqrt(static_cast<double>(n))));
    using Stage = WmaRows<const double*>;
    Stage a(values.data(), n >> 1, origin), b(values.data(), n, origin), c(nullptr, q, origin);
    a.f = b.f = f;
    b.held.resize(seg::kLanes * b.period());
    const auto lanes = seg::Path::lanes;
    const auto no_growth = [](std::size_t) {};
    const std::size_t a_first = f + a.w - 1, b_first = f + b.w - 1;
    // Blocks start on restart rows of every period (all powers of two, the longest the longer
    // average's), so that each average runs whole groups of segments inside a block.
    const std::size_t group = seg::kLanes * b.period();
    const std::size_t block = group * std::max<std::size_t>(1, kHullBlock / group);
    const kernels::Restarts bounds(group, origin);
    // The last average reads up to its window (and a segment's four rows) before a block's first row.
    const std::size_t keep = std::max<std::size_t>(c.w, seg::kLanes);
    std::vector<double> scratch(std::min(block, len) + keep);
    double* sc = scratch.data();
    std::size_t sc_at = 0;      // scratch[i] holds row sc_at + i
    std::size_t c_first = len;  // the first row the last average gives a value, once known
    bool c_known = false;
    std::size_t done = 0;  // rows of the result written
    for (std::size_t lo = a_first; lo < len;) {
        const std::size_t hi = std::min(len, bounds.next(lo + 1) + (block - group));
        if (lo >= sc_at + keep) {
            // The rows before the first block are never read.
            if (lo != a_first) std::memmove(sc, sc + (lo - keep - sc_at), keep * sizeof(double));
            sc_at = lo - keep;
        }
        if (lo == a_first) {
            a.start<false>(sc, sc_at, a_first);
            a.run<false>(sc, sc_at, lo + 1, hi, lanes, no_growth);
        } else {
            a.run<false>(sc, sc_at, lo, hi, lanes, no_growth);
        }
        if (b_first < hi) {
            const std::size_t from = std::max(lo, b_first);
            if (from == b_first) b.start<true>(sc, sc_at, b_first);
            b.run<true>(sc, sc_at, from == b_first ? from + 1 : from, hi, lanes, no_growth);
            if (!c_known) {
                // The last average's input starts at the first difference that is not NaN.
                std::size_t r = from;
                while (r < hi && std::isnan(sc[r - sc_at])) ++r;
                if (r < hi) {
                    c_known = true;
                    if (len - r < c.w) break;
                    c.f = r;
                    c_first = r + c.w - 1;
                    c.in = sc;
                }
            }
        }
        grow(hi);
        if (c_first < hi) {
            c.in_at = sc_at;
            std::size_t from = std::max(lo, c_first);
            if (from == c_first) {
                nan_rows(done, c_first);
                c.start<false>(o, 0, c_first);
                ++from;
            }
            c.run<false>(o, 0, from, hi, lanes, no_growth);
        } else {
            nan_rows(done, hi);
        }
        done = hi;
        lo = hi;
    }
    if (done < len) {
        grow(len);
        nan_rows(done, len);
    }
}

}  // namespace

SARNEL_LANES_LOOP std::vector<double> hma(std::span<const double> values, std::uint64_t n, std::uint64_t origin) {
    const std::size_t len = values.size();
    if (n == 0 || n > len) return nan_vector(len);
    if (n == 1) return {values.begin(), values.end()};
    std::vector<double> out = kernels::reserved(len);
    hull_blocks(values, n, origin, out.data(), [&out](std::size_t e) { out.resize(e); });
    return out;
}

SARNEL_LANES_LOOP Buffer<double> hma_fresh(std::span<const double> values, std::uint64_t n, std::uint64_t origin) {
    const std::size_t len = values.size();
    double* o = nullptr;
    Buffer<double> out = ops::fresh_values<double>(len, o);
    if (n == 0 || n > len) std::fill(o, o + len, kNaN);
    else if (n == 1) std::copy(values.begin(), values.end(), o);
    else hull_blocks(values, n, origin, o, [](std::size_t) {});
    return out;
}

SARNEL_LANES_LOOP std::vector<double> alma(std::span<const double> values, std::uint64_t n, double offset,
                                           double sigma) {
    const std::size_t len = values.size();
    if (n == 0 || n > len) return nan_vector(len);
    const std::size_t w = static_cast<std::size_t>(n);
    const double m = offset * static_cast<double>(n - 1);
    const double s = static_cast<double>(n) / sigma;
    const double d = s * (s + s);
    std::vector<double> weight(w);
    double total = 0.0;
    for (std::size_t i = 0; i < w; ++i) {
        const double k = static_cast<double>(i) - m;
        weight[i] = std::exp((k * -k) / d);
        total += weight[i];
    }
    for (auto& v : weight) v /= total;
    const auto row = [&](std::size_t r) {
        const double* x = values.data() + (r + 1 - w);
        double acc = 0.0;
        for (std::size_t i = 0; i < w; ++i) acc += weight[i] * x[i];
        return acc;
    };
    // Rows side by side, each lane its own window's sum in row order (lane k reads x[i + k], the next
    // row's window one row on): sixteen rows as four vectors, so that four chains of additions are in
    // flight, then four rows, then one. A lane whose sum is NaN met a NaN, whose payload the lanes may
    // pass on otherwise than one row: its row is summed again alone.
    namespace seg = kernels::segments;
    const auto block = [&]<std::size_t Vectors>(std::size_t r, double* o) {
        const double* x = values.data() + (r + 1 - w);
        seg::V acc[Vectors];
        for (auto& a : acc) a = seg::splat(0.0);
        for (std::size_t i = 0; i < w; ++i) {
            const seg::V wi = seg::splat(weight[i]);
#pragma GCC unroll 4
            for (std::size_t v = 0; v < Vectors; ++v) acc[v] += wi * seg::load(x + i + seg::kLanes * v);
        }
        for (std::size_t v = 0; v < Vectors; ++v) {
            seg::store(o + r + seg::kLanes * v, acc[v]);
            if (seg::any(acc[v] != acc[v]))
                for (std::size_t k = 0; k < seg::kLanes; ++k)
                    if (std::isnan(acc[v][k])) o[r + seg::kLanes * v + k] = row(r + seg::kLanes * v + k);
        }
    };
    return in_chunks(len, [&](std::size_t b, std::size_t e, double* o) {
        std::size_t r = std::max(b, w - 1);
        std::fill(o + b, o + r, kNaN);
        for (; r + 4 * seg::kLanes <= e; r += 4 * seg::kLanes) block.template operator()<4>(r, o);
        for (; r + seg::kLanes <= e; r += seg::kLanes) block.template operator()<1>(r, o);
        for (; r < e; ++r) o[r] = row(r);
    });
}

std::vector<double> swma(std::span<const double> x) {
    std::vector<double> out = nan_vector(x.size());
    for (std::size_t r = 3; r < x.size(); ++r)
        out[r] = ((x[r - 3] / 6.0 + (2.0 * x[r - 2]) / 6.0) + (2.0 * x[r - 1]) / 6.0) + x[r] / 6.0;
    return out;
}

std::vector<double> vwma(std::span<const double> price, std::span<const double> volume, std::uint64_t n,
                         std::uint64_t origin) {
    const std::size_t len = std::min(price.size(), volume.size());
    std::vector<double> out = nan_vector(price.size());
    if (n == 0 || n > len) return out;
    const std::size_t w = static_cast<std::size_t>(n);
    const kernels::Restarts restarts(n, origin);
    double num = 0.0, den = 0.0;
    for (std::size_t r = 0; r < len; ++r) {
        num += volume[r] * price[r];
        den += volume[r];
        if (r >= w) {
            num -= volume[r - w] * price[r - w];
            den -= volume[r - w];
            // Sums a NaN or infinity passed through are formed afresh, finite again once it has left.
            if (restarts.at(r) || !kernels::finite(num + den)) {
                num = den = 0.0;
                for (std::size_t k = r + 1 - w; k <= r; ++k) {
                    num += volume[k] * price[k];
                    den += volume[k];
                }
            }
        }
        if (r + 1 >= w) out[r] = den != 0.0 ? num / den : kNaN;
    }
    return out;
}

std::vector<double> bbi(std::span<const double> values, std::uint64_t p1, std::uint64_t p2, std::uint64_t p3,
                        std::uint64_t p4, std::uint64_t origin) {
    const auto s1 = kernels::rolling_mean(values, p1, origin), s2 = kernels::rolling_mean(values, p2, origin);
    const auto s3 = kernels::rolling_mean(values, p3, origin), s4 = kernels::rolling_mean(values, p4, origin);
    std::vector<double> out(values.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (((s1[i] + s2[i]) + s3[i]) + s4[i]) * 0.25;
    return out;
}

}  // namespace sarnel::ma
