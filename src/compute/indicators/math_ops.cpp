#include "compute/indicators/math_ops.h"

#include <algorithm>
#include <array>

#include "compute/indicators/checked.h"
#include "compute/output.h"
#include "compute/restart.h"
#include "compute/running_sums.h"
#include "compute/segments.h"

namespace sarnel::math_ops {

namespace {

// The rolling sum of `len` rows of a reader.
template <class X>
std::vector<double> sum_over(X x, std::size_t len, std::uint64_t n, std::uint64_t origin, kernels::segments::Path path) {
    const auto one = [](const auto& s) { return s[0]; };
    kernels::running::Readers<1, X> src{{x}};
    return kernels::running::sums_over<1>(src, len, n, origin, path, one, one);
}

// The ratio of the rolling sums of x and y over their first `len` rows.
SARNEL_LANES_LOOP std::vector<double> sum_ratio_by(std::span<const double> x, std::span<const double> y,
                                                  std::size_t len, std::uint64_t n, std::uint64_t origin,
                                                  kernels::segments::Path path) {
    const auto ratio = [](const auto& s) { return s[0] / s[1]; };
    kernels::running::Readers<2, const double*> src{{x.data(), y.data()}};
    return kernels::running::sums_over<2>(src, len, n, origin, path, ratio, ratio);
}

SARNEL_LANES_LOOP std::vector<double> sum_by(const kernels::InputSpan& x, std::uint64_t n, std::uint64_t origin,
                                            kernels::segments::Path path) {
    return kernels::with_reader(x, [&](auto r, std::size_t len) { return sum_over(r, len, n, origin, path); });
}

}  // namespace

std::vector<double> sum_stored(const kernels::InputSpan& x, std::uint64_t n, std::uint64_t origin) {
    return sum_by(x, n, origin, kernels::segments::Path::lanes);
}

std::vector<double> sum(std::span<const double> x, std::uint64_t n, std::uint64_t origin) {
    return sum_stored(x, n, origin);
}
std::vector<double> detail::sum_rows(std::span<const double> x, std::uint64_t n, std::uint64_t origin) {
    return sum_by(x, n, origin, kernels::segments::Path::rows);
}

std::vector<double> sum_ratio(std::span<const double> x, std::span<const double> y, std::uint64_t n,
                              std::uint64_t origin) {
    return sum_ratio_by(x, y, std::min(x.size(), y.size()), n, origin, kernels::segments::Path::lanes);
}
std::vector<double> detail::sum_ratio_rows(std::span<const double> x, std::span<const double> y, std::uint64_t n,
                                           std::uint64_t origin) {
    return sum_ratio_by(x, y, std::min(x.size(), y.size()), n, origin, kernels::segments::Path::rows);
}

namespace {

// The tracked extreme of the window ending at the current row. `Beats` is the strict test used
// while rescanning (the earliest of equal extremes wins), `Takes` the test a new row must pass
// to take over (an equal value takes over: the newest wins).
struct Greater {
    static bool beats(double v, double c) { return v > c; }
    static bool takes(double v, double c) { return v >= c; }
    static kernels::lanes::Mask4 beats(kernels::lanes::F64x4 v, kernels::lanes::F64x4 c) { return v > c; }
};
struct Less {
    static bool beats(double v, double c) { return v < c; }
    static bool takes(double v, double c) { return v <= c; }
    static kernels::lanes::Mask4 beats(kernels::lanes::F64x4 v, kernels::lanes::F64x4 c) { return v < c; }
};

// The first of the earliest extremes of x[w .. t] (t >= w + 3) where none of them is NaN: the
// extreme four lanes at a time, then the first row equal to it. That is the row the scan one value
// at a time settles on (each later value taking over only when strictly beyond, so the first of
// equal ones stays, a -0.0 and a 0.0 being equal), without its branch on every value, which a
// window's values in no order keep mispredicting. Absent where the window holds a NaN.
template <class Cmp>
std::optional<std::size_t> first_extreme(const double* x, std::size_t w, std::size_t t) {
    namespace ln = kernels::lanes;
    const double* a = x + w;
    const std::size_t len = t - w + 1;
    ln::F64x4 e = ln::load(a);
    ln::Mask4 nan = e != e;
    for (std::size_t k = 4; k < len; k += 4) {
        // The last four overlap the ones before, which changes no extreme.
        const ln::F64x4 v = ln::load(a + std::min(k, len - 4));
        e = Cmp::beats(v, e) ? v : e;
        nan |= v != v;
    }
    if (((nan[0] | nan[1]) | (nan[2] | nan[3])) != 0) return std::nullopt;
    double m = e[0];
    for (std::size_t l = 1; l < 4; ++l) m = Cmp::beats(e[l], m) ? e[l] : m;
    const ln::F64x4 mm = ln::splat(m);
    for (std::size_t k = 0;; k += 4) {
        const std::size_t at = std::min(k, len - 4);
        const ln::Mask4 eq = ln::load(a + at) == mm;
        if (((eq[0] | eq[1]) | (eq[2] | eq[3])) == 0) continue;
        for (std::size_t l = 0; l < 4; ++l)
            if (eq[l] != 0) return w + at + l;
    }
}

template <class Cmp>
struct Tracker {
    std::size_t p = 0;  // position in x
    double c = kNaN;

    void rescan(std::span<const double> x, std::size_t w, std::size_t t) {
        if (t >= w + 3)
            if (const auto at = first_extreme<Cmp>(x.data(), w, t)) {
                p = *at;
                c = x[p];
                return;
            }
        c = x[w];
        p = w;
        for (std::size_t k = w + 1; k <= t; ++k) {
            if (Cmp::beats(x[k], c)) {
                c = x[k];
                p = k;
            }
        }
    }

    // Row t of a window of n rows (t >= n - 1).
    void advance(std::span<const double> x, std::uint64_t n, std::size_t t) {
        const std::size_t w = t - (n - 1);
        if (p < w) {
            rescan(x, w, t);
        } else if (Cmp::takes(x[t], c)) {
            c = x[t];
            p = t;
        }
    }
};

template <class Cmp>
std::optional<Tracker<Cmp>> run_batch(std::span<const double> x, std::uint64_t n) {
    const std::size_t len = x.size();
    if (n == 0 || n > len) return std::nullopt;
    Tracker<Cmp> tr;
    tr.rescan(x, 0, n - 1);
    for (std::size_t t = n; t < len; ++t) tr.advance(x, n, t);
    return tr;
}

// The values of every row and, from the same pass, the tracker after row settled - 1 (the seed over
// the first `settled` rows), absent when those rows hold no full window.
template <class Cmp>
FirstPass index_first(std::span<const double> x, std::uint64_t n, std::uint64_t settled) {
    const std::size_t len = x.size();
    if (n == 0 || n > len) return FirstPass{nan_vector(len), std::nullopt};
    FirstPass res{kernels::reserved(len), std::nullopt};
    kernels::append_nan(res.values, n - 1);
    Tracker<Cmp> tr;
    tr.rescan(x, 0, n - 1);
    const std::size_t seeded = static_cast<std::size_t>(std::min<std::uint64_t>(settled, len));
    if (seeded == n) res.state = IndicatorState{static_cast<double>(tr.p), tr.c};
    auto advance = [&](double* buf, std::size_t b, std::size_t from, std::size_t to) {
        for (std::size_t t = from; t < to; ++t) {
            tr.advance(x, n, t);
            buf[t - b] = static_cast<double>(tr.p);
        }
    };
    kernels::append_blocks(res.values, n - 1, len, [&](double* buf, std::size_t b, std::size_t e) {
        std::size_t t = b;
        if (t + 1 == n) buf[t++ - b] = static_cast<double>(tr.p);
        // The block is split after the last settled row, where the state is taken.
        const std::size_t cut = std::clamp(seeded, t, e);
        advance(buf, b, t, cut);
        if (seeded > n && cut == seeded && b < seeded) res.state = IndicatorState{static_cast<double>(tr.p), tr.c};
        advance(buf, b, cut, e);
    });
    return res;
}

template <class Cmp>
std::optional<std::vector<double>> index_seed(std::span<const double> x, std::uint64_t n) {
    auto tr = run_batch<Cmp>(x, n);
    if (!tr) return std::nullopt;
    return std::vector<double>{static_cast<double>(tr->p), tr->c};
}

template <class Cmp>
std::optional<Resumed> index_resume(std::span<const double> x, std::uint64_t n, std::size_t start,
                                    std::uint64_t row_origin, std::span<const double> state) {
    const std::size_t len = x.size();
    if (n == 0 || start > len || start < n - 1 || state.size() != kIndexStateLen) return std::nullopt;
    Tracker<Cmp> tr;
    const std::uint64_t saved = checked::f64_to_u64_sat(state[0]);
    // A saved index before the first row given has left the window of row `start`, which the rows
    // given hold: the batch rescans that window there.
    const bool left = saved < row_origin;
    tr.p = static_cast<std::size_t>(left ? 0 : saved - row_origin);
    tr.c = state[1];
    std::vector<double> values;
    values.reserve(len - start);
    for (std::size_t t = start; t < len; ++t) {
        if (left && t == start) tr.rescan(x, t - (n - 1), t);
        else tr.advance(x, n, t);
        values.push_back(static_cast<double>(sat_add(row_origin, tr.p)));
    }
    return Resumed{std::move(values), {static_cast<double>(sat_add(row_origin, tr.p)), tr.c}};
}

}  // namespace

SARNEL_LANES_LOOP std::vector<double> maxindex(std::span<const double> x, std::uint64_t n) {
    return index_first<Greater>(x, n, 0).values;
}
SARNEL_LANES_LOOP std::vector<double> minindex(std::span<const double> x, std::uint64_t n) {
    return index_first<Less>(x, n, 0).values;
}
SARNEL_LANES_LOOP FirstPass maxindex_first(std::span<const double> x, std::uint64_t n, std::uint64_t settled) {
    return index_first<Greater>(x, n, settled);
}
SARNEL_LANES_LOOP FirstPass minindex_first(std::span<const double> x, std::uint64_t n, std::uint64_t settled) {
    return index_first<Less>(x, n, settled);
}

std::optional<std::vector<double>> maxindex_seed(std::span<const double> x, std::uint64_t n) {
    return index_seed<Greater>(x, n);
}
std::optional<std::vector<double>> minindex_seed(std::span<const double> x, std::uint64_t n) {
    return index_seed<Less>(x, n);
}

std::optional<Resumed> maxindex_resume(std::span<const double> x, std::uint64_t n, std::size_t start,
                                       std::uint64_t row_origin, std::span<const double> state) {
    return index_resume<Greater>(x, n, start, row_origin, state);
}
std::optional<Resumed> minindex_resume(std::span<const double> x, std::uint64_t n, std::size_t start,
                                       std::uint64_t row_origin, std::span<const double> state) {
    return index_resume<Less>(x, n, start, row_origin, state);
}

}  // namespace sarnel::math_ops
