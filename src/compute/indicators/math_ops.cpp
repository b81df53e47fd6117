#include "compute/indicators/math_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "compute/block_extremes.h"
#include "compute/indicators/checked.h"
#include "compute/indicators/continued.h"
#include "compute/output.h"
#include "compute/restart.h"
#include "compute/running_state.h"
#include "compute/running_sums.h"
#include "compute/segments.h"

namespace sarnel::math_ops {

namespace {

// The rolling sum of `len` rows of a reader.
template <class X>
std::vector<double> sum_over(X x, std::size_t len, std::uint64_t n, std::uint64_t origin, kernels::segments::Path path) {
    const auto one = [](const auto& s) { return s[0]; };
    kernels::running::Readers<1, X> src{{x}};
    return kernels::running::sums_over<1>(src, len, n, origin, one, one, path);
}

// The ratio of the rolling sums of x and y over their first `len` rows.
SARNEL_LANES_LOOP std::vector<double> sum_ratio_by(std::span<const double> x, std::span<const double> y,
                                                  std::size_t len, std::uint64_t n, std::uint64_t origin,
                                                  kernels::segments::Path path) {
    const auto ratio = [](const auto& s) { return s[0] / s[1]; };
    kernels::running::Readers<2, const double*> src{{x.data(), y.data()}};
    return kernels::running::sums_over<2>(src, len, n, origin, ratio, ratio, path);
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

// Windows up to this many rows take the stretches below; longer ones keep the tracker alone, whose
// rescans come rarer as the window grows while the doubling takes a pass more per doubled length.
inline constexpr std::size_t kStretchMaxWindow = 128;
// Rows of a stretch: its scratch stays in the first-level cache.
inline constexpr std::size_t kStretchRows = 1024;

inline kernels::lanes::Mask4 load_rows(const std::int64_t* p) noexcept {
    kernels::lanes::Mask4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store_rows(std::int64_t* p, kernels::lanes::Mask4 v) noexcept { std::memcpy(p, &v, sizeof v); }

// v[k], at[k] = the extreme of (v[k], at[k]) and (v[k + off], at[k + off]) for k < count, in place (each
// k reads only k and later); of equal values the first span's row stays.
template <class Cmp>
[[gnu::always_inline]] inline void earliest_pass(double* v, std::int64_t* at, std::size_t off,
                                                 std::size_t count) noexcept {
    namespace ln = kernels::lanes;
    std::size_t k = 0;
    for (; k + ln::kLanes <= count; k += ln::kLanes) {
        const ln::F64x4 a = ln::load(v + k), b = ln::load(v + k + off);
        const ln::Mask4 t = Cmp::beats(b, a);
        ln::store(v + k, t ? b : a);
        store_rows(at + k, t ? load_rows(at + k + off) : load_rows(at + k));
    }
    for (; k < count; ++k) {
        const bool t = Cmp::beats(v[k + off], v[k]);
        v[k] = t ? v[k + off] : v[k];
        at[k] = t ? at[k + off] : at[k];
    }
}

// at[k] += first, and eq[k] = row + k where xr[k] equals the extreme v[k], else -1, for k < count.
inline void takes_rows(const double* xr, const double* v, std::int64_t* at, std::size_t count, std::int64_t first,
                       std::int64_t row, std::int64_t* eq) noexcept {
    namespace ln = kernels::lanes;
    const ln::Mask4 step = {0, 1, 2, 3};
    const ln::Mask4 none = {-1, -1, -1, -1};
    std::size_t k = 0;
    for (; k + ln::kLanes <= count; k += ln::kLanes) {
        const ln::Mask4 t = ln::load(xr + k) == ln::load(v + k);
        store_rows(eq + k, t ? step + (row + static_cast<std::int64_t>(k)) : none);
        store_rows(at + k, load_rows(at + k) + first);
    }
    for (; k < count; ++k) {
        eq[k] = xr[k] == v[k] ? row + static_cast<std::int64_t>(k) : -1;
        at[k] += first;
    }
}

// The last pass of the doubling (earliest_pass) with takes_rows in it: the window's extreme goes
// straight into the test of the row's own value, and only the rows are stored.
template <class Cmp>
[[gnu::always_inline]] inline void earliest_last(const double* v, std::int64_t* at, std::size_t off, std::size_t count,
                                                 const double* xr, std::int64_t first, std::int64_t row,
                                                 std::int64_t* eq) noexcept {
    namespace ln = kernels::lanes;
    const ln::Mask4 step = {0, 1, 2, 3};
    const ln::Mask4 none = {-1, -1, -1, -1};
    std::size_t k = 0;
    for (; k + ln::kLanes <= count; k += ln::kLanes) {
        const ln::F64x4 a = ln::load(v + k), b = ln::load(v + k + off);
        const ln::Mask4 t = Cmp::beats(b, a);
        store_rows(at + k, (t ? load_rows(at + k + off) : load_rows(at + k)) + first);
        const ln::Mask4 own = ln::load(xr + k) == (t ? b : a);
        store_rows(eq + k, own ? step + (row + static_cast<std::int64_t>(k)) : none);
    }
    for (; k < count; ++k) {
        const bool t = Cmp::beats(v[k + off], v[k]);
        const double m = t ? v[k + off] : v[k];
        at[k] = (t ? at[k + off] : at[k]) + first;
        eq[k] = xr[k] == m ? row + static_cast<std::int64_t>(k) : -1;
    }
}

// What the row chain reads for the windows of w rows ending at rows row .. row + count - 1, over
// x[0 .. count + w - 1) (x[0] being row `first` = row + 1 - w): at[k] the first row holding the extreme
// of row row + k's window, eq[k] that row itself where its value is the extreme, else -1 (below every
// tracked row); v is scratch, each of the three with room for count + w - 1 values. False, with nothing
// meaningful written, where a row the windows read is NaN (the first pass reads every row once).
//
// The extremes by doubling: the extreme of 2S rows is that of its two halves, the window's that of two
// overlapping spans of the largest power of two S <= w. Each pick keeps the earlier span's row on equal
// values, and the earlier span's first row of the extreme comes before any the later span alone holds,
// so the row is the window's first: the one a scan taking a later value only when strictly beyond
// settles on (a -0.0 and a 0.0 being equal).
template <class Cmp>
[[gnu::always_inline]] inline bool chain_rows(const double* x, std::size_t w, std::size_t count, std::int64_t first,
                                              double* v, std::int64_t* at, std::int64_t* eq) noexcept {
    namespace ln = kernels::lanes;
    const std::size_t c = count + w - 1;  // rows read
    const std::int64_t row = first + static_cast<std::int64_t>(w - 1);
    if (w == 1) {
        if (kernels::block::any_nan(x, c)) return false;
        for (std::size_t k = 0; k < c; ++k) at[k] = eq[k] = first + static_cast<std::int64_t>(k);
        return true;
    }
    // Spans of two rows straight from x.
    const ln::Mask4 step = {0, 1, 2, 3};
    ln::Mask4 nan = {0, 0, 0, 0};
    std::size_t k = 0;
    for (; k + ln::kLanes <= c - 1; k += ln::kLanes) {
        const ln::F64x4 a = ln::load(x + k), b = ln::load(x + k + 1);
        nan |= (a != a) | (b != b);
        const ln::Mask4 t = Cmp::beats(b, a);
        const ln::Mask4 r = step + static_cast<std::int64_t>(k);
        ln::store(v + k, t ? b : a);
        store_rows(at + k, t ? r + 1 : r);
    }
    bool bad = ((nan[0] | nan[1]) | (nan[2] | nan[3])) != 0;
    for (; k < c - 1; ++k) {
        bad |= std::isnan(x[k]) || std::isnan(x[k + 1]);
        const bool t = Cmp::beats(x[k + 1], x[k]);
        v[k] = t ? x[k + 1] : x[k];
        at[k] = static_cast<std::int64_t>(t ? k + 1 : k);
    }
    if (bad) return false;
    const double* xr = x + (w - 1);
    if (w == 2) {
        takes_rows(xr, v, at, count, first, row, eq);
        return true;
    }
    // The passes after the first: spans of 4, 8, .. rows, then the window; the last one gives the rows.
    std::array<std::size_t, 64> offs{};
    std::size_t passes = 0, s = 2;
    for (; 2 * s <= w; s *= 2) offs[passes++] = s;
    if (s < w) offs[passes++] = w - s;
    for (std::size_t i = 0; i + 1 < passes; ++i) {
        const std::size_t off = offs[i];
        earliest_pass<Cmp>(v, at, off, c - 2 * off + 1);
    }
    earliest_last<Cmp>(v, at, offs[passes - 1], count, xr, first, row, eq);
    return true;
}

// Whether the tracked row of every row k < count is the rescan's row at[k], given the tracked row
// at[-1] before them: then each row's step from the row before, at[k - 1], gives at[k] (a rescan when
// at[k - 1] is the row leaving, row tn + k; else the row itself where eq[k] has it, else at[k - 1]
// kept), which four rows at a time check without the chain from row to row. It holds wherever no
// window holds its extreme twice, which is most windows of values in no order. Writes the rows into
// o as it checks, meaningless when it fails.
inline bool rescan_rows_hold(const std::int64_t* at, const std::int64_t* eq, std::size_t count, std::int64_t tn,
                             double* o) noexcept {
    namespace ln = kernels::lanes;
    const ln::Mask4 step = {0, 1, 2, 3};
    // Rows below 2^52 as doubles: their bits under those of 2^52, less 2^52, exactly.
    const ln::Mask4 two52_bits = {0x4330000000000000, 0x4330000000000000, 0x4330000000000000, 0x4330000000000000};
    const ln::F64x4 two52 = ln::splat(4503599627370496.0);
    ln::Mask4 bad = {0, 0, 0, 0};
    std::size_t k = 0;
    for (; k + ln::kLanes <= count; k += ln::kLanes) {
        const ln::Mask4 now = load_rows(at + k), before = load_rows(at + k - 1), own = load_rows(eq + k);
        const ln::Mask4 rescan = before == step + (tn + static_cast<std::int64_t>(k));
        bad |= ~(rescan | (own >= 0 ? now == own : now == before));
        ln::F64x4 d;
        const ln::Mask4 bits = now | two52_bits;
        std::memcpy(&d, &bits, sizeof d);
        ln::store(o + k, d - two52);
    }
    bool fails = ((bad[0] | bad[1]) | (bad[2] | bad[3])) != 0;
    for (; k < count; ++k) {
        const std::int64_t want = at[k - 1] == tn + static_cast<std::int64_t>(k) ? at[k] : eq[k] >= 0 ? eq[k] : at[k - 1];
        fails |= want != at[k];
        o[k] = static_cast<double>(at[k]);
    }
    return !fails;
}

// Where a pass writes its rows: into memory of its own (o, every row), or a buffer per stretch
// appended to a vector.
struct IntoRows {
    double* o;
    double* rows(std::size_t b, std::size_t) const noexcept { return o + b; }
    void done(std::size_t, std::size_t, const double*) const noexcept {}
};
struct Appended {
    std::vector<double>& out;
    double* buf;
    double* rows(std::size_t, std::size_t) const noexcept { return buf; }
    void done(std::size_t b, std::size_t e, const double* r) const { out.insert(out.end(), r, r + (e - b)); }
};

// Rows n - 1 .. len - 1 (n <= len) of the tracker's rows, the tracker's steps kept exactly. Where a
// stretch's windows read no NaN, the tracker's row needs only each window's extreme and the first row
// holding it: a row whose value equals the extreme takes over (the tracked value is the extreme of the
// rows before it in the window, so `takes` passes exactly then), and the tracked row leaving the window
// (it is then the row just before it) gives way to the rescan's row, the window's first holding the
// extreme. The extremes come by doubling, a few passes of whole vectors; where no window's extreme
// stands on two rows the tracked rows are the rescans' rows, checked four at a time, and elsewhere
// the row chain is one compare and two selects a row, where the tracker mispredicted its branches on
// rows in no order. A stretch that reads a NaN runs the tracker itself.
template <class Cmp, class Out>
void index_rows(std::span<const double> x, std::uint64_t n, const Out& out) {
    const std::size_t len = x.size();
    const std::size_t w = static_cast<std::size_t>(n);
    Tracker<Cmp> tr;
    if (w > kStretchMaxWindow) {
        for (std::size_t b = w - 1; b < len; b += kStretchRows) {
            const std::size_t e = std::min(len, b + kStretchRows);
            double* o = out.rows(b, e);
            for (std::size_t t = b; t < e; ++t) {
                if (t + 1 == w) tr.rescan(x, 0, w - 1);
                else tr.advance(x, n, t);
                o[t - b] = static_cast<double>(tr.p);
            }
            out.done(b, e, o);
        }
        return;
    }
    std::vector<double> vroom(kStretchRows + w);
    // at[-1] holds the tracked row before the stretch.
    std::vector<std::int64_t> aroom(2 * kStretchRows + w + 1);
    double* v = vroom.data();
    std::int64_t* at = aroom.data() + 1;
    std::int64_t* eq = at + kStretchRows + w;
    const auto sn = static_cast<std::int64_t>(n);
    // The tracked row after the row before the stretch; before the first window, the row that makes
    // the first window rescan.
    std::int64_t p = -1;
    for (std::size_t b = w - 1; b < len; b += kStretchRows) {
        const std::size_t e = std::min(len, b + kStretchRows);
        const std::size_t first = b + 1 - w;  // the first row the stretch's windows read
        double* o = out.rows(b, e);
        const std::size_t count = e - b;
        if (chain_rows<Cmp>(x.data() + first, w, count, static_cast<std::int64_t>(first), v, at, eq)) {
            at[-1] = p;
            if (rescan_rows_hold(at, eq, count, static_cast<std::int64_t>(b) - sn, o)) {
                p = at[count - 1];
                out.done(b, e, o);
                continue;
            }
            for (std::size_t k = 0; k < count; ++k) {
                const auto t = static_cast<std::int64_t>(b + k);
                // The test of eq[k] does not wait on p: one select after the compare with p. The
                // rescans come in no order: selects, not branches.
                const std::int64_t rescan = at[k], keep = eq[k] >= 0 ? eq[k] : p;
                p = __builtin_expect_with_probability(p == t - sn, true, 0.5) ? rescan : keep;
                o[k] = static_cast<double>(p);
            }
        } else {
            if (p >= 0) {
                tr.p = static_cast<std::size_t>(p);
                tr.c = x[tr.p];
            }
            for (std::size_t t = b; t < e; ++t) {
                if (t + 1 == w) tr.rescan(x, 0, w - 1);
                else tr.advance(x, n, t);
                o[t - b] = static_cast<double>(tr.p);
            }
            p = static_cast<std::int64_t>(tr.p);
        }
        out.done(b, e, o);
    }
}

// The values of every row, into memory nothing filled first, and the tracker after row settled - 1
// (the seed over the first `settled` rows), absent when those rows hold no full window.
template <class Cmp>
FirstPass index_first(std::span<const double> x, std::uint64_t n, std::uint64_t settled) {
    const std::size_t len = x.size();
    if (n == 0 || n > len) return FirstPass{nan_vector(len), std::nullopt};
    FirstPass res;
    double* o = kernels::first_pass_rows(res, len, true);
    std::fill(o, o + (n - 1), kNaN);
    index_rows<Cmp>(x, n, IntoRows{o});
    const std::size_t seeded = static_cast<std::size_t>(std::min<std::uint64_t>(settled, len));
    // The tracked row is the value of its row; the tracked value is always that row's.
    if (seeded >= n) {
        const double at = o[seeded - 1];
        res.state = IndicatorState{at, x[static_cast<std::size_t>(at)]};
    }
    return res;
}

// The values alone, as a vector.
template <class Cmp>
std::vector<double> index_values(std::span<const double> x, std::uint64_t n) {
    const std::size_t len = x.size();
    if (n == 0 || n > len) return nan_vector(len);
    auto out = kernels::reserved(len);
    kernels::append_nan(out, n - 1);
    std::vector<double> buf(kStretchRows);
    index_rows<Cmp>(x, n, Appended{out, buf.data()});
    return out;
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
    return index_values<Greater>(x, n);
}
SARNEL_LANES_LOOP std::vector<double> minindex(std::span<const double> x, std::uint64_t n) {
    return index_values<Less>(x, n);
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

// ---- continued one row at a time (compute/running_state.h) ------------------------------------------

namespace sarnel::math_ops {

namespace {

// The finish of sum_over's window sums: the sum itself.
auto sum_finish() {
    const auto one = [](const auto& s) { return s[0]; };
    return kernels::running::EachRow<1, decltype(one)>{one};
}

}  // namespace

void sum_continue(std::span<double> s, const kernels::running::ContinuedRows& rows) {
    kernels::running::continue_line(s, kernels::running::PlainTerms<1>{}, sum_finish(), rows);
}
std::optional<double> sum_peek(std::span<const double> s, const kernels::running::ContinuedRow& row) {
    return kernels::running::peek_line(s, kernels::running::PlainTerms<1>{}, sum_finish(), row);
}

}  // namespace sarnel::math_ops
