#include "compute/indicators/statistic.h"

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "compute/indicators/checked.h"
#include "compute/indicators/continued.h"
#include "compute/output.h"
#include "compute/running_state.h"
#include "compute/running_sums.h"
#include "compute/segments.h"
#include "compute/simd.h"
#include "core/util/cpu.h"

namespace sarnel::statistic {

namespace {

namespace seg = kernels::segments;
using kernels::running::Vals;

// One-row return of v at row t >= 1, 0.0 after a price within 1e-14 of zero.
inline double one_row_return(std::span<const double> v, std::size_t t) {
    const double prev = v[t - 1];
    if (std::fabs(prev) < 1e-14) return 0.0;
    return (v[t] - prev) / prev;
}

// x < 0 ? a : b and a constant, for one row or four (a selection, not arithmetic).
template <class T>
inline T choose(bool c, T a, T b) noexcept {
    return c ? a : b;
}
inline seg::V choose(seg::M c, seg::V a, seg::V b) noexcept { return seg::select(c, a, b); }
template <class T>
inline T splat(double v) noexcept {
    if constexpr (std::is_same_v<T, double>) {
        return v;
    } else {
        return seg::splat(v);
    }
}

// J columns of `len` rows, the rows before the first window NaN, grown as block_sums writes them; each
// stretch's rows, once written, taken through post(first, count) while they are in the nearest
// caches.
template <std::size_t J, class Post>
struct Columns {
    std::array<std::vector<double>, J> v;
    Post post;
    std::size_t done = 0;
    Columns(std::size_t len, std::size_t head, Post p) : post(p), done(head) {
        for (auto& c : v) {
            c = kernels::reserved(len);
            kernels::append_nan(c, head);
        }
    }
    void grow(std::size_t e) {
        settle();
        for (auto& c : v)
            if (c.size() < e) c.resize(e);
    }
    double* col(std::size_t j) { return v[j].data(); }
    // The rows written so far.
    void settle() {
        const std::size_t e = v[0].size();
        if (e > done) {
            for (auto& c : v) post(c.data() + done, e - done);
            done = e;
        }
    }
};

// Rows as they are formed.
struct AsFormed {
    void operator()(double*, std::size_t) const noexcept {}
};

// The rolling variance from the sums of the deviations from each block's reference and of their
// squares (running_sums.h); with `deviation`, nbdev times the root of a positive variance, 0.0 for any
// other number, a NaN kept as it is. The division takes the fused quotient where Fused (code built for
// the fused multiply-add): the same bits, off the divider, which the square root keeps busy.
template <bool Fused>
struct VarianceOf {
    static constexpr std::size_t kOut = 1;
    kernels::running::Spread spread;
    bool deviation = false;
    double nbdev = 1.0;
    template <class T>
    Vals<T, 1> operator()(const Vals<T, 2>& s, const Vals<T, 1>&, double, std::size_t, std::size_t) const noexcept {
        const T v = spread.variance<Fused>(s[0], s[1]);
        if (!deviation) return {v};
        const T zero = splat<T>(0.0);
        const auto positive = v > zero;
        const T sd = choose(positive, nbdev * kernels::running::sqrt4<Fused>(choose(positive, v, zero)), zero);
        return {choose(v != v, v, sd)};
    }
};

// The variance (or deviation) of a column read as it is stored (typed_input.h).
template <bool Fused>
std::vector<double> var_column(const kernels::InputSpan& x, std::uint64_t n, std::uint64_t origin, seg::Path path,
                               bool deviation, double nbdev) {
    return kernels::with_reader(x, [&](auto r, std::size_t len) {
        if (n == 0 || n > len) return nan_vector(len);
        const std::size_t w = static_cast<std::size_t>(n);
        kernels::running::Readers<1, decltype(r)> src{{r}};
        Columns<1, AsFormed> out(len, w - 1, {});
        const VarianceOf<Fused> f{kernels::running::Spread(n), deviation, nbdev};
        kernels::running::block_sums(src, len, w, origin, kernels::running::MomentTerms<true>{}, f, out, path);
        out.grow(len);
        return std::move(out.v[0]);
    });
}

SARNEL_LANES_LOOP std::vector<double> var_plain(const kernels::InputSpan& x, std::uint64_t n, std::uint64_t origin,
                                                seg::Path path, bool deviation, double nbdev) {
    return var_column<false>(x, n, origin, path, deviation, nbdev);
}
#ifdef SARNEL_FUSED_LOOP
SARNEL_FUSED_LOOP std::vector<double> var_fused(const kernels::InputSpan& x, std::uint64_t n, std::uint64_t origin,
                                                seg::Path path, bool deviation, double nbdev) {
    return var_column<true>(x, n, origin, path, deviation, nbdev);
}
#endif

// The fused quotient where a square root shares the divider with the division; the plain division, which
// costs fewer instructions, where it has the divider to itself.
std::vector<double> var_any(const kernels::InputSpan& x, std::uint64_t n, std::uint64_t origin, seg::Path path,
                            bool deviation = false, double nbdev = 1.0) {
#ifdef SARNEL_FUSED_LOOP
    if (deviation && util::has_avx2_fma()) return var_fused(x, n, origin, path, deviation, nbdev);
#endif
    return var_plain(x, n, origin, path, deviation, nbdev);
}

}  // namespace

std::vector<double> var(std::span<const double> x, std::uint64_t n, std::uint64_t origin) {
    return var_any(x, n, origin, seg::Path::lanes);
}
std::vector<double> detail::var_rows(std::span<const double> x, std::uint64_t n, std::uint64_t origin) {
    return var_any(x, n, origin, seg::Path::rows);
}

std::vector<double> stddev(std::span<const double> x, std::uint64_t n, double nbdev, std::uint64_t origin) {
    return var_any(x, n, origin, seg::Path::lanes, true, nbdev);
}

std::vector<double> var_stored(const kernels::InputSpan& x, std::uint64_t n, std::uint64_t origin) {
    return var_any(x, n, origin, seg::Path::lanes);
}

std::vector<double> stddev_stored(const kernels::InputSpan& x, std::uint64_t n, double nbdev, std::uint64_t origin) {
    return var_any(x, n, origin, seg::Path::lanes, true, nbdev);
}

namespace {

// The least-squares line's terms about the block's first row K: d = y - K, and d times the row's
// distance back from the block's first row (the offset, negative inside the block). A window that ends
// k rows into the block then has sum((t - j) d_j) = k S1 + S2 over its rows j, t its last row.
struct LineTerms {
    static constexpr std::size_t M = 1, K = 2;
    template <class T>
    Vals<T, 1> reference(const Vals<T, 1>& first) const noexcept {
        return {kernels::running::reference_of(first[0])};
    }
    template <class T>
    void add(Vals<T, 2>& acc, const Vals<T, 1>& y, const Vals<T, 1>& ref, T offset) const noexcept {
        const T d = y[0] - ref[0];
        acc[0] = acc[0] + d;
        acc[1] = acc[1] + offset * d;
    }
};

// The line's constants: the x coordinate of a row is its distance back from the window's last row; the
// slope's divisor is -(Sx^2 - n Sxx), positive from n = 2 on (0 for n = 1, where every slope is NaN).
struct LineConstants {
    double nf, sx;
    kernels::Divisor dn, nd;
    explicit LineConstants(std::uint64_t n)
        : nf(static_cast<double>(n)), sx((nf * static_cast<double>(n - 1)) * 0.5), dn(nf), nd(1.0) {
        // The sum of squared distances in 128 bits: n is at most the input length, so this cannot wrap.
        const unsigned __int128 n128 = n;
        const double sxx = static_cast<double>((n128 - 1) * n128 * (2 * n128 - 1) / 6);
        nd = kernels::Divisor(nf * sxx - sx * sx);
    }
};

// f(slope, intercept) of every row's line (J values: f gives an array), slope the rise per row and
// intercept the fitted value at the window's first row, from the sums of the deviations d from the
// block's reference K and of d times the rows' offsets (LineTerms): sum((t - j) d_j) = k S1 + S2 for
// the row k rows into its block. Slope (S1 Sx - n sum((t - j) d_j)) / (n Sxx - Sx^2), intercept
// K + (S1 - Sx slope) / n. The divisions take the fused quotient where Fused (code built for the fused
// multiply-add): the same bits.
template <std::size_t J, bool Fused, class F>
struct LineOf {
    static constexpr std::size_t kOut = J;
    LineConstants c;
    F f;
    template <class T>
    Vals<T, J> operator()(const Vals<T, 2>& s, const Vals<T, 1>& ref, double k, std::size_t, std::size_t) const noexcept {
        const T sxd = k * s[0] + s[1];
        const T m = kernels::divide_by<Fused>(s[0] * c.sx - sxd * c.nf, c.nd);
        const T b = ref[0] + kernels::divide_by<Fused>(s[0] - c.sx * m, c.dn);
        return f(m, b);
    }
};

template <bool Fused, std::size_t J, class F, class Post>
std::array<std::vector<double>, J> line_rows(std::span<const double> y, std::uint64_t n, std::uint64_t origin, F f,
                                             seg::Path path, Post post) {
    const std::size_t len = y.size();
    if (n == 0 || n > len) {
        std::array<std::vector<double>, J> out;
        for (auto& c : out) c = nan_vector(len);
        return out;
    }
    const std::size_t w = static_cast<std::size_t>(n);
    kernels::running::Readers<1, const double*> src{{y.data()}};
    Columns<J, Post> out(len, w - 1, post);
    kernels::running::block_sums(src, len, w, origin, LineTerms{}, LineOf<J, Fused, F>{LineConstants(n), f}, out,
                                 path);
    out.grow(len);
    out.settle();
    return std::move(out.v);
}

// The divisor is a count or a constant here, and the divider has nothing else to do: the plain
// division, which costs fewer instructions than the fused quotient.
template <std::size_t J, class F, class Post = AsFormed>
SARNEL_LANES_LOOP std::array<std::vector<double>, J> line_by(std::span<const double> y, std::uint64_t n,
                                                             std::uint64_t origin, F f, seg::Path path, Post post = {}) {
    return line_rows<false, J>(y, n, origin, f, path, post);
}

template <class F, class Post = AsFormed>
std::vector<double> line_one(std::span<const double> y, std::uint64_t n, std::uint64_t origin, F f, seg::Path path,
                             Post post = {}) {
    const auto one = [f](auto m, auto b) { return std::array{f(m, b)}; };
    return std::move(line_by<1>(y, n, origin, one, path, post)[0]);
}

auto linearreg_of(std::uint64_t n) {
    const double back = n == 0 ? 0.0 : static_cast<double>(n - 1);
    return [back](auto m, auto b) { return back * m + b; };
}
auto tsf_of(std::uint64_t n) {
    const double nf = static_cast<double>(n);
    return [nf](auto m, auto b) { return nf * m + b; };
}
// The angle of each slope in place, once a stretch of slopes is formed: the library's arc tangent, a
// call per row, then runs over them with nothing else live across the calls.
struct AngleOfSlopes {
    void operator()(double* o, std::size_t count) const noexcept {
        for (std::size_t i = 0; i < count; ++i) o[i] = std::atan(o[i]) * 57.29577951308232;
    }
};
constexpr auto slope_of = [](auto m, auto) { return m; };

}  // namespace

std::pair<std::vector<double>, std::vector<double>> least_squares(std::span<const double> y, std::uint64_t n,
                                                                  std::uint64_t origin) {
    auto both = line_by<2>(y, n, origin, [](auto m, auto b) { return std::array{m, b}; }, seg::Path::rows);
    return {std::move(both[0]), std::move(both[1])};
}

std::vector<double> linearreg(std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return line_one(y, n, origin, linearreg_of(n), seg::Path::lanes);
}

std::vector<double> linearreg_slope(std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return line_one(y, n, origin, slope_of, seg::Path::lanes);
}

std::vector<double> linearreg_intercept(std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return line_one(y, n, origin, [](auto, auto b) { return b; }, seg::Path::lanes);
}

std::vector<double> linearreg_angle(std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return line_one(y, n, origin, slope_of, seg::Path::lanes, AngleOfSlopes{});
}

std::vector<double> tsf(std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return line_one(y, n, origin, tsf_of(n), seg::Path::lanes);
}

std::vector<double> detail::linearreg_rows(std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return line_one(y, n, origin, linearreg_of(n), seg::Path::rows);
}
std::vector<double> detail::linearreg_angle_rows(std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return line_one(y, n, origin, slope_of, seg::Path::rows, AngleOfSlopes{});
}
std::vector<double> detail::tsf_rows(std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return line_one(y, n, origin, tsf_of(n), seg::Path::rows);
}

namespace {

// The one-row returns of x and y from row 1 on, made a stretch at a time: row i of the pass is the
// returns of row i + 1.
struct Returns {
    static constexpr std::size_t kSeries = 2;
    static constexpr bool kWrites = true;
    std::span<const double> x, y;
    const double* rows(std::size_t m, std::size_t from, std::size_t count, double* scratch) const noexcept {
        const std::span<const double> v = m == 0 ? x : y;
        for (std::size_t i = 0; i < count; ++i) scratch[i] = one_row_return(v, from + i + 1);
        return scratch;
    }
};

// Sums of two series' deviations from the block's first row: dx, dy, dx^2, dx dy, and dy^2 where
// `squares_y` (correl's five, beta's four).
template <bool SquaresY>
struct PairTerms {
    static constexpr std::size_t M = 2, K = SquaresY ? 5 : 4;
    template <class T>
    Vals<T, 2> reference(const Vals<T, 2>& first) const noexcept {
        return {kernels::running::reference_of(first[0]), kernels::running::reference_of(first[1])};
    }
    template <class T>
    void add(Vals<T, K>& acc, const Vals<T, 2>& v, const Vals<T, 2>& ref, T) const noexcept {
        const T dx = v[0] - ref[0];
        const T dy = v[1] - ref[1];
        acc[0] = acc[0] + dx;
        acc[1] = acc[1] + dy;
        acc[2] = acc[2] + dx * dx;
        acc[3] = acc[3] + dx * dy;
        if constexpr (SquaresY) acc[4] = acc[4] + dy * dy;
    }
};

// Beta from its window's sums: (n Sxy - Sx Sy) / (n Sxx - Sx^2), 0.0 where the denominator is within
// 1e-14 of zero.
struct BetaOf {
    static constexpr std::size_t kOut = 1;
    double nf;
    template <class T>
    Vals<T, 1> operator()(const Vals<T, 4>& s, const Vals<T, 2>&, double, std::size_t, std::size_t) const noexcept {
        const T num = nf * s[3] - s[0] * s[1];
        const T den = nf * s[2] - s[0] * s[0];
        if constexpr (std::is_same_v<T, double>) {
            return {std::fabs(den) < 1e-14 ? 0.0 : num / den};
        } else {
            return {seg::select(seg::abs(den) < 1e-14, seg::splat(0.0), num / den)};
        }
    }
};

// Pearson's r from its window's sums, 0.0 where the product of the two spreads is below 1e-14, held in
// [-1, 1] (rounding can carry a perfect correlation past it); NaN stays NaN.
struct CorrelOf {
    static constexpr std::size_t kOut = 1;
    double inv;
    template <class T>
    Vals<T, 1> operator()(const Vals<T, 5>& s, const Vals<T, 2>&, double, std::size_t, std::size_t) const noexcept {
        const T vx = s[2] - inv * (s[0] * s[0]);
        const T vy = s[4] - inv * (s[1] * s[1]);
        const T p = vx * vy;
        const T one = splat<T>(1.0), minus_one = splat<T>(-1.0);
        const T r = (s[3] - inv * (s[0] * s[1])) / kernels::running::sqrt4<false>(p);
        const T held = choose(r > one, one, choose(r < minus_one, minus_one, r));
        return {choose(p < splat<T>(1e-14), splat<T>(0.0), held)};
    }
};

template <class Terms, class Finish, class Source>
std::vector<double> pair_rows(Source src, std::size_t rows, std::size_t out_len, std::size_t shift,
                              std::uint64_t n, std::uint64_t origin, const Finish& f, seg::Path path) {
    const std::size_t w = static_cast<std::size_t>(n);
    struct Out {
        std::vector<double> v;
        std::size_t shift;
        void grow(std::size_t e) {
            if (v.size() < shift + e) v.resize(shift + e);
        }
        double* col(std::size_t) { return v.data() + shift; }
    } out{kernels::reserved(out_len), shift};
    kernels::append_nan(out.v, shift + w - 1);
    kernels::running::block_sums(src, rows, w, origin, Terms{}, f, out, path);
    out.grow(rows);
    kernels::append_nan(out.v, out_len - out.v.size());
    return std::move(out.v);
}

SARNEL_LANES_LOOP std::vector<double> beta_by(std::span<const double> x, std::span<const double> y, std::uint64_t n,
                                              std::uint64_t origin, seg::Path path) {
    const std::size_t rows = checked::common_len({x, y});
    if (n == 0 || rows < sat_add(n, 1)) return nan_vector(x.size());
    // The window of row t holds the returns of rows t - n + 1 .. t: a pass over the returns from row 1,
    // its rows numbered from the origin's next.
    return pair_rows<PairTerms<false>>(Returns{x.first(rows), y.first(rows)}, rows - 1, x.size(), 1, n, origin + 1,
                                       BetaOf{static_cast<double>(n)}, path);
}

SARNEL_LANES_LOOP std::vector<double> correl_by(std::span<const double> x, std::span<const double> y, std::uint64_t n,
                                                std::uint64_t origin, seg::Path path) {
    const std::size_t rows = checked::common_len({x, y});
    if (n == 0 || n > rows) return nan_vector(x.size());
    kernels::running::Readers<2, const double*> src{{x.data(), y.data()}};
    return pair_rows<PairTerms<true>>(src, rows, x.size(), 0, n, origin, CorrelOf{1.0 / static_cast<double>(n)}, path);
}

}  // namespace

std::vector<double> beta(std::span<const double> x, std::span<const double> y, std::uint64_t n, std::uint64_t origin) {
    return beta_by(x, y, n, origin, seg::Path::lanes);
}

std::vector<double> correl(std::span<const double> x, std::span<const double> y, std::uint64_t n,
                           std::uint64_t origin) {
    return correl_by(x, y, n, origin, seg::Path::lanes);
}

std::vector<double> detail::correl_rows(std::span<const double> x, std::span<const double> y, std::uint64_t n,
                                        std::uint64_t origin) {
    return correl_by(x, y, n, origin, seg::Path::rows);
}

}  // namespace sarnel::statistic

// ---- continued one row at a time (compute/running_state.h) ------------------------------------------
// Each line's rows summed as block_sums sums them, and handed to the finish its batch form uses.

namespace sarnel::statistic {

namespace {

namespace running = kernels::running;
using running::ContinuedRow;
using running::ContinuedRows;

// The window of the state's pass that starts at `at`.
std::uint64_t window_at(std::span<const double> s, std::size_t at = 0) {
    return static_cast<std::uint64_t>(s[at + running::continued::kWindow]);
}

VarianceOf<false> variance_of(std::span<const double> s, bool deviation, double nbdev) {
    return {running::Spread(window_at(s)), deviation, nbdev};
}

// The value of a line from its slope and intercept, as each batch form finishes it.
struct LineValueOf {
    LineValue what;
    std::uint64_t n;
    std::array<double, 1> operator()(double m, double b) const {
        double v = b;
        switch (what) {
            case LineValue::linearreg: v = linearreg_of(n)(m, b); break;
            case LineValue::tsf: v = tsf_of(n)(m, b); break;
            case LineValue::slope: v = slope_of(m, b); break;
            case LineValue::angle:
                v = slope_of(m, b);
                AngleOfSlopes{}(&v, 1);
                break;
            case LineValue::intercept: break;
        }
        return {v};
    }
};

LineOf<1, false, LineValueOf> line_value_of(std::span<const double> s, LineValue what) {
    const std::uint64_t n = window_at(s);
    return {LineConstants(n), LineValueOf{what, n}};
}

CorrelOf correl_of(std::span<const double> s) { return {1.0 / static_cast<double>(window_at(s))}; }

// beta's state: [whether the previous row is held, its x, its y], then the pass over the returns.
constexpr std::size_t kBetaHeld = 3;

// The returns of row (x, y) after the previous row held in the state.
std::array<double, 2> returns_after(std::span<const double> s, double x, double y) {
    const double px[] = {s[1], x}, py[] = {s[2], y};
    return {one_row_return(px, 1), one_row_return(py, 1)};
}

}  // namespace

void var_continue(std::span<double> s, const ContinuedRows& rows, bool deviation, double nbdev) {
    running::continue_line(s, running::MomentTerms<true>{}, variance_of(s, deviation, nbdev), rows);
}
std::optional<double> var_peek(std::span<const double> s, const ContinuedRow& row, bool deviation, double nbdev) {
    return running::peek_line(s, running::MomentTerms<true>{}, variance_of(s, deviation, nbdev), row);
}

void line_continue(std::span<double> s, const ContinuedRows& rows, LineValue what) {
    running::continue_line(s, LineTerms{}, line_value_of(s, what), rows);
}
std::optional<double> line_peek(std::span<const double> s, const ContinuedRow& row, LineValue what) {
    return running::peek_line(s, LineTerms{}, line_value_of(s, what), row);
}

void correl_continue(std::span<double> s, const ContinuedRows& rows) {
    running::continue_line(s, PairTerms<true>{}, correl_of(s), rows);
}
std::optional<double> correl_peek(std::span<const double> s, const ContinuedRow& row) {
    return running::peek_line(s, PairTerms<true>{}, correl_of(s), row);
}

// The returns' pass numbers its rows from the row after the first one, whose return it is: the pass
// of the row before `next_row` (the first row given) starts at the row after it.
std::vector<double> beta_state(std::uint64_t n, std::uint64_t next_row) {
    std::vector<double> s(kBetaHeld, 0.0);
    const auto pass = running::continued_state(static_cast<std::size_t>(n), 2, 4, next_row + 1);
    s.insert(s.end(), pass.begin(), pass.end());
    return s;
}
bool beta_fits(std::span<const double> s, std::uint64_t n) {
    return running::continued_window(n) && (s.size() >= 1 && (s[0] == 0.0 || s[0] == 1.0)) &&
           running::continued_passes(s, kBetaHeld, {{static_cast<std::size_t>(n), 2, 4}});
}
void beta_continue(std::span<double> s, const ContinuedRows& rows) {
    const std::span<double> pass = s.subspan(kBetaHeld);
    const BetaOf finish{static_cast<double>(window_at(pass))};
    running::Continued<PairTerms<false>> run(pass, PairTerms<false>{});
    running::Vals<double, 1> v;
    for (std::size_t i = 0; i < rows.count; ++i) {
        const double x = rows.in[0][i], y = rows.in[1][i];
        bool whole = false;
        if (s[0] == 1.0) {
            const auto r = returns_after(s, x, y);
            whole = run.push({r[0], r[1]}, finish, rows.out ? &v : nullptr);
        }
        s[0] = 1.0;
        s[1] = x;
        s[2] = y;
        if (rows.out) rows.out[i] = whole ? v[0] : kNaN;
    }
}
std::optional<double> beta_peek(std::span<const double> s, const ContinuedRow& row) {
    if (s[0] != 1.0) return std::nullopt;
    const std::span<const double> pass = s.subspan(kBetaHeld);
    const auto r = returns_after(s, row[0], row[1]);
    return running::peek_line(pass, PairTerms<false>{}, BetaOf{static_cast<double>(window_at(pass))},
                              {r[0], r[1], 0.0, 0.0});
}

}  // namespace sarnel::statistic
