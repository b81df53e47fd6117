#include "compute/kernels.h"
#include "compute/restart.h"

#include <algorithm>
#include <type_traits>

#include "compute/block_extremes.h"
#include "compute/divisor.h"
#include "compute/ema_rows.h"
#include "compute/indicators/continued.h"
#include "compute/output.h"
#include "compute/recurrence.h"
#include "compute/running_sums.h"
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

// A strided view's rows for the window sums, copied a stretch at a time.
struct StridedRows {
    static constexpr std::size_t kSeries = 1;
    static constexpr bool kWrites = true;
    StridedView x;
    const double* rows(std::size_t, std::size_t from, std::size_t count, double* scratch) const noexcept {
        for (std::size_t i = 0; i < count; ++i) scratch[i] = x[from + i];
        return scratch;
    }
};

template <class X>
running::Readers<1, X> rows_of(X x) noexcept {
    return {{x}};
}

// The mean as it is written: finish(t, mean) for row t, finish(t, p, means) for rows t, t + p, t + 2p
// and t + 3p.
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
    // Room for len rows, the first `head` NaN.
    double* open(std::size_t len, std::size_t head) {
        out = reserved(len);
        append_nan(out, head);
        return out.data();
    }
    void grow(std::size_t e) {
        if (out.size() < e) out.resize(e);
    }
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

// Each row's mean from its window sum, as finish writes it.
template <class Finish>
struct Means {
    static constexpr std::size_t kOut = 1;
    double dn;
    Finish finish;
    template <class T>
    running::Vals<T, 1> operator()(const running::Vals<T, 1>& s, const running::Vals<T, 1>& ref, double,
                                   std::size_t t, std::size_t p) const noexcept {
        const T mean = ref[0] + s[0] / dn;
        if constexpr (std::is_same_v<T, double>) {
            return {finish(t, mean)};
        } else {
            return {finish(t, p, mean)};
        }
    }
};

// Each row's mean from its window's own rows (running_sums.h): the block's reference plus the sum of
// the rows' deviations from it divided by n; NaN where the window holds a NaN, as the sum is. The result has `lead` NaN rows before the `len` rows of src, each row's mean as
// finish gives it.
template <class Rows = GrownRows, class Source, class Finish = SameMean>
typename Rows::Result mean_rows(Source src, std::size_t len, std::uint64_t n, std::size_t lead, std::uint64_t origin,
                                Finish finish = {}, segments::Path path = segments::Path::lanes) {
    if (n == 0 || n > len) return Rows::all_nan(lead + len);
    const std::size_t w = static_cast<std::size_t>(n);
    struct Out {
        Rows rows;
        double* o = nullptr;
        std::size_t lead = 0;
        void grow(std::size_t e) { rows.grow(lead + e); }
        double* col(std::size_t) { return o; }
    } out;
    out.lead = lead;
    out.o = out.rows.open(lead + len, lead + w - 1) + lead;
    running::block_sums(src, len, w, origin, running::MomentTerms<false>{}, Means<Finish>{static_cast<double>(n), finish}, out,
                        path);
    out.rows.grow(lead + len);
    return std::move(out.rows.out);
}
SARNEL_LANES_LOOP std::vector<double> rolling_mean_span(std::span<const double> x, std::uint64_t n, std::size_t lead,
                                                        std::uint64_t origin) {
    return mean_rows(rows_of(x.data()), x.size(), n, lead, origin);
}

}  // namespace

std::optional<std::vector<double>> rolling_mean_contiguous(std::span<const double> x, std::uint64_t n,
                                                           std::size_t lead, std::uint64_t origin) {
    return rolling_mean_span(x, n, lead, origin);
}

namespace {

// x[i - shift] less the mean, from row shift on (NaN before), as it is written.
struct LessMean {
    const double* x;
    std::size_t shift;
    double operator()(std::size_t i, double m) const noexcept { return i >= shift ? x[i - shift] - m : kNaN; }
    segments::V operator()(std::size_t t, std::size_t p, segments::V m) const noexcept {
        if (t >= shift) return segments::gather(x + (t - shift), p) - m;
        segments::V v;
        for (std::size_t k = 0; k < segments::kLanes; ++k) v[k] = (*this)(t + k * p, m[k]);
        return v;
    }
};

}  // namespace

// The mean's rows, each finished as it is written, then the rows before the first window (NaN means)
// from shift on.
SARNEL_LANES_LOOP std::optional<std::vector<double>> rolling_mean_shifted_less(std::span<const double> x,
                                                                             std::uint64_t n, std::size_t shift,
                                                                             std::uint64_t origin) {
    const std::size_t len = x.size();
    if (n == 0 || n > len || shift > n) return std::nullopt;
    auto out = mean_rows(rows_of(x.data()), len, n, 0, origin, LessMean{x.data(), shift});
    const std::size_t written = std::min(len, static_cast<std::size_t>(n) - 1);
    double* o = out.data();
    for (std::size_t i = 0; i < std::min(shift, len); ++i) o[i] = kNaN;
    for (std::size_t i = shift; i < written; ++i) o[i] = x[i - shift] - o[i];
    return out;
}

std::vector<double> rolling_mean_general(StridedView x, std::uint64_t n, std::size_t lead, std::uint64_t origin) {
    return mean_rows(StridedRows{x}, x.size(), n, lead, origin);
}

std::optional<std::vector<double>> rolling_mean_contiguous_rows(std::span<const double> x, std::uint64_t n,
                                                                std::uint64_t origin) {
    return mean_rows(rows_of(x.data()), x.size(), n, 0, origin, SameMean{}, segments::Path::rows);
}

namespace {

// The mean and the standard deviation of a row (of four rows) from its window's sums about the block's
// reference K: s1 of the rows' deviations from it, s2 of their squares. The mean is K + s1 / n, the
// variance the var command's (running::Spread); a NaN or negative variance gives a deviation of 0 (an
// infinity in the window), a window holding a NaN (a NaN mean) NaN for both. The divisions take the
// fused quotient where Fused (code built for the fused multiply-add): the same bits, off the divider,
// which the square root keeps busy.
template <bool Fused, class T>
inline void mean_std_of(T ref, T s1, T s2, const Divisor& dn, const running::Spread& spread, T& mean,
                        T& sd) noexcept {
    const T var = spread.variance<Fused>(s1, s2);
    mean = ref + divide_by<Fused>(s1, dn);
    if constexpr (std::is_same_v<T, double>) {
        sd = std::isnan(mean) ? mean : var > 0.0 ? std::sqrt(var) : 0.0;
    } else {
        namespace seg = segments;
        sd = seg::select(mean != mean, mean, seg::select(var > seg::splat(0.0), running::sqrt4<Fused>(var), seg::splat(0.0)));
    }
}

// mean + k * sd or mean - k * sd, the product rounded on its own.
template <class T>
inline T band_of(T mean, T sd, double k, bool upper) noexcept {
    const T d = sd * k;
    return upper ? mean + d : mean - d;
}

// A row's J values f(mean, sd) from its window's sums (of four rows, vectors: the same operations in
// each lane).
template <std::size_t J, bool Fused, class F>
struct MeanStdFinish {
    static constexpr std::size_t kOut = J;
    Divisor dn;
    running::Spread spread;
    F f;
    template <class T>
    running::Vals<T, J> operator()(const running::Vals<T, 2>& s, const running::Vals<T, 1>& ref, double,
                                   std::size_t, std::size_t) const noexcept {
        T m, d;
        mean_std_of<Fused>(ref[0], s[0], s[1], dn, spread, m, d);
        return f(m, d);
    }
};

// The results of the mean and deviation, each reserved for the input's length: f(mean, sd) gives the
// J values of a row. Rows before the first window are NaN.
template <std::size_t J, bool Fused = false, class Source, class F>
void mean_std_into(Source src, std::size_t len, std::size_t w, std::uint64_t origin,
                   const std::array<std::vector<double>*, J>& outs, F f) {
    struct Out {
        std::array<std::vector<double>*, J> v;
        void grow(std::size_t e) {
            for (auto* c : v)
                if (c->size() < e) c->resize(e);
        }
        double* col(std::size_t j) { return v[j]->data(); }
    } out{outs};
    for (auto* c : outs) append_nan(*c, w - 1);
    running::block_sums(src, len, w, origin, running::MomentTerms<true>{},
                        MeanStdFinish<J, Fused, F>{Divisor(static_cast<double>(w)), running::Spread(w), f}, out);
    out.grow(len);
}

template <class Source>
MeanStd mean_std_by(Source src, std::size_t len, std::uint64_t n, std::uint64_t origin) {
    if (n == 0 || n > len) return MeanStd{nan_vector(len), nan_vector(len)};
    MeanStd r{reserved(len), reserved(len)};
    mean_std_into<2>(src, len, static_cast<std::size_t>(n), origin, {&r.mean, &r.std},
                     [](auto m, auto d) { return std::array{m, d}; });
    return r;
}

}  // namespace

SARNEL_LANES_LOOP std::optional<MeanStd> rolling_mean_std_contiguous(std::span<const double> x, std::uint64_t n,
                                                                    std::uint64_t origin) {
    return mean_std_by(rows_of(x.data()), x.size(), n, origin);
}

MeanStd rolling_mean_std_general(StridedView x, std::uint64_t n, std::uint64_t origin) {
    return mean_std_by(StridedRows{x}, x.size(), n, origin);
}

}  // namespace detail

std::vector<double> rolling_mean_carried(std::span<const double> x, std::uint64_t n, std::uint64_t origin) {
    const std::size_t len = x.size();
    std::vector<double> out = nan_vector(len);
    if (n == 0 || n > len) return out;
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
    return out;
}

std::vector<double> rolling_mean(StridedView x, std::uint64_t n, std::uint64_t origin) {
    if (x.contiguous()) return detail::rolling_mean_span(x.as_span(), n, 0, origin);
    return detail::rolling_mean_general(x, n, 0, origin);
}

SARNEL_LANES_LOOP std::optional<std::vector<double>> rolling_mean_stored(const InputSpan& x, std::uint64_t n,
                                                                        std::uint64_t origin) {
    return with_reader(x, [&](auto r, std::size_t len) { return detail::mean_rows(detail::rows_of(r), len, n, 0, origin); });
}

SARNEL_LANES_LOOP std::optional<Buffer<double>> rolling_mean_fresh(const InputSpan& x, std::uint64_t n,
                                                                   std::uint64_t origin) {
    return with_reader(x, [&](auto r, std::size_t len) {
        return detail::mean_rows<detail::FreshRows>(detail::rows_of(r), len, n, 0, origin);
    });
}

std::vector<double> rolling_mean_after(std::size_t lead, std::span<const double> x, std::uint64_t n,
                                       std::uint64_t origin) {
    return detail::rolling_mean_span(x, n, lead, origin);
}

MeanStd rolling_mean_std(StridedView x, std::uint64_t n, std::uint64_t origin) {
    if (x.contiguous()) return *detail::rolling_mean_std_contiguous(x.as_span(), n, origin);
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

// rolling_band's one pass over `len` rows of a reader (k a number, 0 < n <= len).
template <bool Fused, class X>
std::vector<double> band_rows(X x, std::size_t len, std::uint64_t n, double k, bool upper, std::uint64_t origin) {
    std::vector<double> out = reserved(len);
    detail::mean_std_into<1, Fused>(detail::rows_of(x), len, static_cast<std::size_t>(n), origin, {&out},
                                    [&](auto m, auto d) { return std::array{detail::band_of(m, d, k, upper)}; });
    return out;
}

template <bool Fused>
std::vector<double> width_rows(std::span<const double> x, std::uint64_t n, std::uint64_t origin) {
    const std::size_t len = x.size();
    std::vector<double> out = reserved(len);
    detail::mean_std_into<1, Fused>(detail::rows_of(x.data()), len, static_cast<std::size_t>(n), origin, {&out},
                                    [](auto m, auto d) { return std::array{(4.0 * d) / m}; });
    return out;
}

template <bool Fused>
Bollinger bands_rows(std::span<const double> x, std::uint64_t n, double k, std::uint64_t origin) {
    const std::size_t len = x.size();
    Bollinger r{reserved(len), reserved(len), reserved(len)};
    detail::mean_std_into<3, Fused>(detail::rows_of(x.data()), len, static_cast<std::size_t>(n), origin,
                                    {&r.upper, &r.middle, &r.lower}, [&](auto m, auto d) {
                                        return std::array{detail::band_of(m, d, k, true), m,
                                                          detail::band_of(m, d, k, false)};
                                    });
    return r;
}

SARNEL_LANES_LOOP std::vector<double> band_plain(const InputSpan& x, std::uint64_t n, double k, bool upper,
                                                 std::uint64_t origin) {
    return with_reader(x, [&](auto r, std::size_t len) { return band_rows<false>(r, len, n, k, upper, origin); });
}
SARNEL_LANES_LOOP std::vector<double> width_plain(std::span<const double> x, std::uint64_t n, std::uint64_t origin) {
    return width_rows<false>(x, n, origin);
}
SARNEL_LANES_LOOP Bollinger bands_plain(std::span<const double> x, std::uint64_t n, double k, std::uint64_t origin) {
    return bands_rows<false>(x, n, k, origin);
}
#ifdef SARNEL_FUSED_LOOP
SARNEL_FUSED_LOOP std::vector<double> band_fused(const InputSpan& x, std::uint64_t n, double k, bool upper,
                                                 std::uint64_t origin) {
    return with_reader(x, [&](auto r, std::size_t len) { return band_rows<true>(r, len, n, k, upper, origin); });
}
SARNEL_FUSED_LOOP std::vector<double> width_fused(std::span<const double> x, std::uint64_t n, std::uint64_t origin) {
    return width_rows<true>(x, n, origin);
}
SARNEL_FUSED_LOOP Bollinger bands_fused(std::span<const double> x, std::uint64_t n, double k, std::uint64_t origin) {
    return bands_rows<true>(x, n, k, origin);
}
#endif

// The band over a column read as it is stored (k a number, 0 < n <= its length), the divisions by the
// count off the divider where the processor has the fused multiply-add.
std::vector<double> band_of_column(const InputSpan& x, std::uint64_t n, double k, bool upper, std::uint64_t origin) {
#ifdef SARNEL_FUSED_LOOP
    if (util::has_avx2_fma()) return band_fused(x, n, k, upper, origin);
#endif
    return band_plain(x, n, k, upper, origin);
}

}  // namespace

std::vector<double> rolling_band(std::span<const double> x, std::uint64_t n, double k, bool upper,
                                 std::uint64_t origin) {
    const std::size_t len = x.size();
    if (std::isnan(k)) return rolling_band_by_arrays(x, n, k, upper, origin);
    if (n == 0 || n > len) return nan_vector(len);
    return band_of_column(x, n, k, upper, origin);
}

std::optional<std::vector<double>> rolling_band_stored(const InputSpan& x, std::uint64_t n, double k, bool upper,
                                                       std::uint64_t origin) {
    const std::size_t len = input_len(x);
    if (std::isnan(k)) return std::nullopt;
    if (n == 0 || n > len) return nan_vector(len);
    return band_of_column(x, n, k, upper, origin);
}

std::optional<std::vector<double>> rolling_width_contiguous(std::span<const double> x, std::uint64_t n,
                                                            std::uint64_t origin) {
    if (n == 0 || n > x.size()) return std::nullopt;
#ifdef SARNEL_FUSED_LOOP
    if (util::has_avx2_fma()) return width_fused(x, n, origin);
#endif
    return width_plain(x, n, origin);
}

std::optional<Bollinger> rolling_bands_contiguous(std::span<const double> x, std::uint64_t n, double k,
                                                 std::uint64_t origin) {
    if (std::isnan(k) || n == 0 || n > x.size()) return std::nullopt;
#ifdef SARNEL_FUSED_LOOP
    if (util::has_avx2_fma()) return bands_fused(x, n, k, origin);
#endif
    return bands_plain(x, n, k, origin);
}

}  // namespace sarnel::kernels

// ---- continued one row at a time (compute/running_state.h) ------------------------------------------
// The mean and the bands' rows summed as block_sums sums them, and handed to the finishes above.

namespace sarnel::kernels {

namespace {

std::size_t window_of(std::span<const double> s) { return static_cast<std::size_t>(s[running::continued::kWindow]); }

detail::Means<detail::SameMean> mean_of(std::span<const double> s) {
    return {static_cast<double>(window_of(s)), detail::SameMean{}};
}

// A band, or the width of the bands of two, from the mean and the deviation.
struct BandOf {
    BandValue what;
    double k;
    std::array<double, 1> operator()(double m, double d) const noexcept {
        if (what == BandValue::width) return {(4.0 * d) / m};
        return {detail::band_of(m, d, k, what == BandValue::upper)};
    }
};

detail::MeanStdFinish<1, false, BandOf> band_finish(std::span<const double> s, BandValue what, double k) {
    const std::size_t w = window_of(s);
    return {Divisor(static_cast<double>(w)), running::Spread(w), BandOf{what, k}};
}

}  // namespace

void rolling_mean_continue(std::span<double> s, const running::ContinuedRows& rows) {
    running::continue_line(s, running::MomentTerms<false>{}, mean_of(s), rows);
}
std::optional<double> rolling_mean_peek(std::span<const double> s, const running::ContinuedRow& row) {
    return running::peek_line(s, running::MomentTerms<false>{}, mean_of(s), row);
}

void band_continue(std::span<double> s, const running::ContinuedRows& rows, BandValue what, double k) {
    running::continue_line(s, running::MomentTerms<true>{}, band_finish(s, what, k), rows);
}
std::optional<double> band_peek(std::span<const double> s, const running::ContinuedRow& row, BandValue what,
                                double k) {
    return running::peek_line(s, running::MomentTerms<true>{}, band_finish(s, what, k), row);
}

}  // namespace sarnel::kernels
