#include "compute/indicators/trend/cascade.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "compute/kernels.h"
#include "compute/recurrence.h"
#include "compute/output.h"
#include "compute/restart.h"
#include "compute/segment_lanes.h"
#include "compute/segments.h"
#include "compute/window_faults.h"
#include "core/column/elementwise.h"
#include "core/error.h"

namespace sarnel::cascade {

namespace {

// One row through the chain: stage 1 takes the input, stage j the new value of stage j-1.
template <std::size_t K>
void advance(Stages<K>& e, double x, double alpha) noexcept {
    e[0] = kernels::ema_step(e[0], x, alpha);
    // Unrolled so the stages live in registers across rows instead of round-tripping through memory.
#pragma GCC unroll 8
    for (std::size_t j = 1; j < K; ++j) e[j] = kernels::ema_step(e[j], e[j - 1], alpha);
}

// The first row that can hold a value on input without gaps: f + k(n-1), saturating.
std::uint64_t first_value_row(std::span<const double> x, std::uint64_t k, std::uint64_t n) {
    std::size_t f = 0;
    while (f < x.size() && std::isnan(x[f])) ++f;
    return sat_add(f, sat_mul(k, n - 1));
}

// The state of a chain not seeded over x: missing for good, or none while it is still warming up.
template <std::size_t K>
std::optional<IndicatorState> missing_state(std::span<const double> x, std::uint64_t n, double alpha) {
    if (!kernels::chain_missing_for_good<K>(x, n, alpha)) return std::nullopt;
    return missing_for_good_state(K);
}

// A row's value from the stages: formula(stages), or formula(stages, row) for a formula that also
// reads another series at that row.
template <class Out, std::size_t K>
double row_value(const Out& formula, const Stages<K>& s, std::size_t i) noexcept {
    if constexpr (std::is_invocable_v<const Out&, const Stages<K>&, std::size_t>) return formula(s, i);
    else return formula(s);
}

// The start of a chain's first read into `o` (kernels::first_pass_rows of `res`): the stages after
// the row that seeds the last one, and the row after it, with NaN written before its value; nothing
// when the chain gives no value, every row then NaN and res.state the chain's state.
template <std::size_t K>
std::optional<std::size_t> chain_start(FirstPass& res, double* o, std::span<const double> x, std::uint64_t n,
                                       std::size_t settled, bool fresh, Stages<K>& e) {
    const auto all_missing = [&] {
        if (fresh) kernels::nan_head_tail(o, x.size(), x.size(), x.size());
        return std::nullopt;
    };
    if (n == 0) return all_missing();
    const double alpha = kernels::ema_alpha(n);
    const auto next = first_value_row(x, K, n) >= x.size() ? std::nullopt : warm_up<K>(x, n, alpha, e);
    if (!next) {
        res.state = missing_state<K>(x.first(std::min(settled, x.size())), n, alpha);
        return all_missing();
    }
    if (fresh) kernels::nan_head_tail(o, *next - 1, x.size(), x.size());
    return next;
}

// Where a chain's first read stands at its first value: the rows it writes, the stages after that
// value's row, the row after it and the chain's alpha.
template <std::size_t K>
struct ChainHead {
    double* o;
    Stages<K> e;
    std::size_t next;
    double alpha;
};

// A chain's first read up to its first value: its rows taken (kernels::first_pass_rows of `res`) and
// written up to and with that value; nothing when the chain gives no value (res then as chain_start
// leaves it).
template <class Out>
std::optional<ChainHead<Out::K>> chain_head(FirstPass& res, std::span<const double> x, std::uint64_t n,
                                            const Out& formula, std::size_t settled, bool fresh) {
    constexpr std::size_t K = Out::K;
    ChainHead<K> h{kernels::first_pass_rows(res, x.size(), fresh), {}, 0, 0.0};
    const auto next = chain_start<K>(res, h.o, x, n, settled, fresh, h.e);
    if (!next) return std::nullopt;
    h.next = *next;
    h.alpha = kernels::ema_alpha(n);
    h.o[h.next - 1] = row_value(formula, h.e, h.next - 1);
    return h;
}

// The values of every row and the stages after row `settled` - 1 (absent when the chain is not
// seeded by then; the missing state when it is missing for good by then). With `fresh`, the values
// are in FirstPass::fresh: memory nothing filled first, NaN written only before the first value (the
// runs write every row from there on).
template <class Out>
FirstPass chain_first(std::span<const double> x, std::uint64_t n, const Out& formula, std::size_t settled,
                      bool fresh = false) {
    constexpr std::size_t K = Out::K;
    FirstPass res;
    const auto head = chain_head(res, x, n, formula, settled, fresh);
    if (!head) return res;
    double* const o = head->o;
    const std::size_t next = head->next;
    const double alpha = head->alpha;
    const double* p = x.data();
    const auto ends = kernels::recurrence::run_split<Out::Segments>(
        next, settled, x.size(), head->e, kernels::recurrence::warmup_rows(1.0 - alpha),
        [p, alpha](Stages<K>& s, std::size_t i) { advance<K>(s, p[i], alpha); },
        [o, &formula](const Stages<K>& s, std::size_t i) { o[i] = row_value(formula, s, i); },
        [p](std::size_t i) {
            Stages<K> g;
            g.fill(kernels::recurrence::guess_from(p[i]));
            return g;
        });
    if (next <= settled) res.state = IndicatorState(ends[0].begin(), ends[0].end());
    return res;
}

// Two chains of one formula over the same values, periods na and nb, combined row by row in one pass:
// row i is combine(chain a's row, chain b's row), each row what chain_first gives it (NaN before the
// chain's first value). Nothing when either chain gives no value (the caller takes them apart). The
// state after row `settled` - 1: both chains' stages, a's then b's, when both are seeded by then.
// From the row both chains have a value, the two run as one recursion in the lanes of vectors, four
// segments to a vector in each of G groups, each lane the scalar steps' operations.
template <std::size_t G, class Out, class Combine>
std::optional<FirstPass> chain_pair_first(std::span<const double> x, std::uint64_t na, std::uint64_t nb,
                                          const Out& formula, Combine combine, std::size_t settled) {
    namespace lanes = kernels::lanes;
    constexpr std::size_t K = Out::K;
    using Both = std::array<double, 2 * K>;
    FirstPass scratch;
    Stages<K> ea{}, eb{};
    const auto next_a = chain_start<K>(scratch, nullptr, x, na, settled, false, ea);
    if (!next_a) return std::nullopt;
    const auto next_b = chain_start<K>(scratch, nullptr, x, nb, settled, false, eb);
    if (!next_b) return std::nullopt;
    const std::size_t len = x.size();
    // The first row both chains have a value on.
    const std::size_t h = std::max(*next_a, *next_b) - 1;
    const double alpha_a = kernels::ema_alpha(na), alpha_b = kernels::ema_alpha(nb);
    const double* p = x.data();
    FirstPass res;
    double* o = nullptr;
    res.fresh = ops::fresh_values<double>(len, o);
    // Rows before h: each chain's rows written apart, then combined as the two columns would be; the
    // chains then stand after row h.
    const auto head = [&](Stages<K>& e, std::size_t next, double alpha, double* dst) {
        std::fill(dst, dst + (next - 1), kNaN);
        if (next - 1 == h) return;
        dst[next - 1] = formula(e);
        for (std::size_t i = next; i < h; ++i) {
            advance<K>(e, p[i], alpha);
            dst[i] = formula(e);
        }
        advance<K>(e, p[h], alpha);
    };
    {
        std::vector<double> other(h);
        head(ea, *next_a, alpha_a, o);
        head(eb, *next_b, alpha_b, other.data());
        for (std::size_t i = 0; i < h; ++i) o[i] = combine(o[i], other[i]);
    }
    o[h] = combine(formula(ea), formula(eb));
    const auto split = [](const auto& s) {
        using T = std::remove_cvref_t<decltype(s[0])>;
        std::array<T, K> a, b;
        for (std::size_t j = 0; j < K; ++j) {
            a[j] = s[j];
            b[j] = s[K + j];
        }
        return std::pair{a, b};
    };
    Both both;
    for (std::size_t j = 0; j < K; ++j) {
        both[j] = ea[j];
        both[K + j] = eb[j];
    }
    const auto ends = lanes::run_fours_split<2 * K, G>(
        h + 1, settled, len, both, kernels::recurrence::warmup_rows(1.0 - std::min(alpha_a, alpha_b)), o,
        [p](std::size_t r) { return lanes::load(p + r); }, [p](std::size_t r) { return p[r]; },
        [va = lanes::splat(alpha_a), vb = lanes::splat(alpha_b)](lanes::LaneState<2 * K>& s, lanes::F64x4 v) {
            s[0] = lanes::fma(va, v - s[0], s[0]);
            s[K] = lanes::fma(vb, v - s[K], s[K]);
#pragma GCC unroll 8
            for (std::size_t j = 1; j < K; ++j) {
                s[j] = lanes::fma(va, s[j - 1] - s[j], s[j]);
                s[K + j] = lanes::fma(vb, s[K + j - 1] - s[K + j], s[K + j]);
            }
        },
        [&](const lanes::LaneState<2 * K>& s) {
            const auto [a, b] = split(s);
            return combine(formula(a), formula(b));
        },
        [p, alpha_a, alpha_b](Both& s, std::size_t i) {
            s[0] = kernels::ema_step(s[0], p[i], alpha_a);
            s[K] = kernels::ema_step(s[K], p[i], alpha_b);
#pragma GCC unroll 8
            for (std::size_t j = 1; j < K; ++j) {
                s[j] = kernels::ema_step(s[j], s[j - 1], alpha_a);
                s[K + j] = kernels::ema_step(s[K + j], s[K + j - 1], alpha_b);
            }
        },
        [&, o](const Both& s, std::size_t i) {
            const auto [a, b] = split(s);
            o[i] = combine(formula(a), formula(b));
        },
        [p](std::size_t i) {
            Both g;
            g.fill(kernels::recurrence::guess_from(p[i]));
            return g;
        });
    if (h < settled) res.state = IndicatorState(ends[0].begin(), ends[0].end());
    return res;
}

// As chain_first with the segments in the lanes of vectors, for a chain whose input and value are one
// column each: each step issued once for four segments, each lane's rows loaded and its values stored
// four at a time (lanes::run_fours). G groups of four segments. Every lane performs the scalar step's
// operations, so the values are those of the plain recursion.
template <std::size_t G, class Out>
FirstPass chain_first_fours(std::span<const double> x, std::uint64_t n, const Out& formula, std::size_t settled,
                            bool fresh) {
    namespace lanes = kernels::lanes;
    constexpr std::size_t K = Out::K;
    FirstPass res;
    const auto head = chain_head(res, x, n, formula, settled, fresh);
    if (!head) return res;
    double* const o = head->o;
    const std::size_t next = head->next;
    const double alpha = head->alpha;
    const double* p = x.data();
    const auto ends = lanes::run_fours_split<K, G>(
        next, settled, x.size(), head->e, kernels::recurrence::warmup_rows(1.0 - alpha), o,
        [p](std::size_t r) { return lanes::load(p + r); }, [p](std::size_t r) { return p[r]; },
        [va = lanes::splat(alpha)](lanes::LaneState<K>& s, lanes::F64x4 v) {
            s[0] = lanes::fma(va, v - s[0], s[0]);
#pragma GCC unroll 8
            for (std::size_t j = 1; j < K; ++j) s[j] = lanes::fma(va, s[j - 1] - s[j], s[j]);
        },
        [&formula](const lanes::LaneState<K>& s) { return formula(s); },
        [p, alpha](Stages<K>& s, std::size_t i) { advance<K>(s, p[i], alpha); },
        [o, &formula](const Stages<K>& s, std::size_t i) { o[i] = formula(s); },
        [p](std::size_t i) {
            Stages<K> g;
            g.fill(kernels::recurrence::guess_from(p[i]));
            return g;
        });
    if (next <= settled) res.state = IndicatorState(ends[0].begin(), ends[0].end());
    return res;
}

template <std::size_t K>
std::optional<IndicatorState> chain_seed(std::span<const double> x, std::uint64_t n) {
    if (n == 0) return std::nullopt;
    const double alpha = kernels::ema_alpha(n);
    Stages<K> e{};
    const auto next = first_value_row(x, K, n) >= x.size() ? std::nullopt : warm_up<K>(x, n, alpha, e);
    if (!next) return missing_state<K>(x, n, alpha);
    for (std::size_t i = *next; i < x.size(); ++i) advance<K>(e, x[i], alpha);
    return IndicatorState(e.begin(), e.end());
}

template <class Out>
std::optional<Resumed> chain_resume(std::span<const double> x, std::uint64_t n, std::uint64_t r,
                                    std::span<const double> state, const Out& formula) {
    constexpr std::size_t K = Out::K;
    if (r > x.size()) return std::nullopt;
    if (is_missing_for_good(state, K)) return Resumed{nan_vector(x.size() - r), IndicatorState(state.begin(), state.end())};
    if (state.size() != K) return std::nullopt;
    const double alpha = kernels::ema_alpha(n);
    Stages<K> e{};
    for (std::size_t j = 0; j < K; ++j) e[j] = state[j];
    Resumed res{std::vector<double>(x.size() - r), {}};
    for (std::size_t i = r; i < x.size(); ++i) {
        advance<K>(e, x[i], alpha);
        res.values[i - r] = formula(e);
    }
    res.state.assign(e.begin(), e.end());
    return res;
}

template <class Out>
std::optional<double> chain_peek(std::span<const double> x, std::uint64_t n, std::uint64_t r,
                                 std::span<const double> state, const Out& formula) {
    constexpr std::size_t K = Out::K;
    if (r >= x.size()) return std::nullopt;
    if (is_missing_for_good(state, K)) return kNaN;
    if (state.size() != K) return std::nullopt;
    Stages<K> e{};
    for (std::size_t j = 0; j < K; ++j) e[j] = state[j];
    advance<K>(e, x[r], kernels::ema_alpha(n));
    return formula(e);
}

}  // namespace

namespace {
// The chain's second stage alone: the EMA of the EMA.
struct SecondStage {
    static constexpr std::size_t K = 2;
    static constexpr std::size_t Segments = kernels::recurrence::kSegments;
    template <class T>
    T operator()(const std::array<T, 2>& e) const noexcept {
        return e[1];
    }
};
}  // namespace

SARNEL_HOT_LOOP FirstPass ema_of_ema_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled,
                                           bool fresh) {
    return chain_first(values, n, SecondStage{}, settled, fresh);
}

namespace {
// The second stage over half of another series' row, in percent.
struct SecondStageOverHalf {
    static constexpr std::size_t K = 2;
    static constexpr std::size_t Segments = kernels::recurrence::kSegments;
    const double* den;
    double operator()(const std::array<double, 2>& e, std::size_t i) const noexcept {
        return e[1] / (0.5 * den[i]) * 100.0;
    }
};
}  // namespace

SARNEL_HOT_LOOP FirstPass ema_of_ema_over_half_first(std::span<const double> values, std::span<const double> den,
                                                     std::uint64_t n, std::uint64_t settled) {
    if (den.size() < values.size()) internal_error("ema_of_ema_over_half_first: a divisor shorter than the values");
    return chain_first(values, n, SecondStageOverHalf{den.data()}, settled, true);
}

// Two stages: two groups of four segments hide the step's latency.
SARNEL_LANES_LOOP FirstPass dema_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled,
                                       bool fresh) {
    return chain_first_fours<2>(values, n, Dema{}, settled, fresh);
}
SARNEL_LANES_LOOP std::optional<FirstPass> dema_pair_first(std::span<const double> values, std::uint64_t fast,
                                                         std::uint64_t slow, bool percent, std::uint64_t settled) {
    settled = std::min<std::uint64_t>(settled, values.size());
    if (percent) return chain_pair_first<2>(values, fast, slow, Dema{}, kernels::Percent{}, settled);
    return chain_pair_first<2>(values, fast, slow, Dema{}, kernels::Difference{}, settled);
}
// Six stages side by side fill the registers: one group of four segments.
SARNEL_LANES_LOOP std::optional<FirstPass> tema_pair_first(std::span<const double> values, std::uint64_t fast,
                                                         std::uint64_t slow, bool percent, std::uint64_t settled) {
    settled = std::min<std::uint64_t>(settled, values.size());
    if (percent) return chain_pair_first<1>(values, fast, slow, Tema{}, kernels::Percent{}, settled);
    return chain_pair_first<1>(values, fast, slow, Tema{}, kernels::Difference{}, settled);
}
// One group of four segments: its three stages, a step's four rows in and four values out fill the
// registers; the step's chain of three dependent updates is long enough to keep the units busy.
SARNEL_LANES_LOOP FirstPass tema_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled,
                                       bool fresh) {
    return chain_first_fours<1>(values, n, Tema{}, settled, fresh);
}
// Six stages and their sum, a step's four rows in and four values out fill the registers: one group.
SARNEL_LANES_LOOP FirstPass t3_first(std::span<const double> values, std::uint64_t n, double v, std::uint64_t settled,
                                     bool fresh) {
    return chain_first_fours<1>(values, n, T3(v), settled, fresh);
}
std::vector<double> dema(std::span<const double> values, std::uint64_t n) {
    return dema_first(values, n, values.size()).values;
}
std::vector<double> tema(std::span<const double> values, std::uint64_t n) {
    return tema_first(values, n, values.size()).values;
}
std::vector<double> t3(std::span<const double> values, std::uint64_t n, double v) {
    return t3_first(values, n, v, values.size()).values;
}

std::optional<IndicatorState> dema_seed(std::span<const double> values, std::uint64_t n) {
    return chain_seed<2>(values, n);
}
std::optional<IndicatorState> tema_seed(std::span<const double> values, std::uint64_t n) {
    const auto st = kernels::triple_ema_state(values, n);
    if (!st) return n == 0 ? std::nullopt : missing_state<3>(values, n, kernels::ema_alpha(n));
    return IndicatorState(st->begin(), st->end());
}
std::optional<IndicatorState> t3_seed(std::span<const double> values, std::uint64_t n) {
    return chain_seed<6>(values, n);
}

std::optional<Resumed> dema_resume(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                   std::span<const double> state) {
    return chain_resume(values, n, r, state, Dema{});
}
std::optional<Resumed> tema_resume(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                   std::span<const double> state) {
    return chain_resume(values, n, r, state, Tema{});
}
std::optional<Resumed> t3_resume(std::span<const double> values, std::uint64_t n, double v, std::uint64_t r,
                                 std::span<const double> state) {
    return chain_resume(values, n, r, state, T3(v));
}

std::optional<double> dema_peek(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                std::span<const double> state) {
    return chain_peek(values, n, r, state, Dema{});
}
std::optional<double> tema_peek(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                std::span<const double> state) {
    return chain_peek(values, n, r, state, Tema{});
}
std::optional<double> t3_peek(std::span<const double> values, std::uint64_t n, double v, std::uint64_t r,
                              std::span<const double> state) {
    return chain_peek(values, n, r, state, T3(v));
}

namespace {

// How trima_into puts its rows: as they are, or combined into the rows already in o (another
// average's), o[a] = combine(o[a], row a) (the rows without a value combined with NaN). Rows the
// segments wrote are written again row by row when a segment meets a non-finite sum: combined rows
// are held until their segments are known finite (kDirect false), so no row is combined twice.
struct PutRows {
    static constexpr bool kDirect = true;
    void nan(double* o, std::size_t b, std::size_t e) const noexcept { std::fill(o + b, o + e, kNaN); }
    void one(double* o, std::size_t a, double v) const noexcept { o[a] = v; }
    void four(double* o, std::size_t stride, kernels::segments::V v) const noexcept {
        kernels::segments::scatter(o, stride, v);
    }
};
template <class Combine>
struct CombineRows {
    static constexpr bool kDirect = false;
    Combine combine;
    void nan(double* o, std::size_t b, std::size_t e) const noexcept {
        for (std::size_t a = b; a < e; ++a) o[a] = combine(o[a], kNaN);
    }
    void one(double* o, std::size_t a, double v) const noexcept { o[a] = combine(o[a], v); }
    void four(double* o, std::size_t stride, kernels::segments::V v) const noexcept {
        namespace seg = kernels::segments;
        seg::scatter(o, stride, combine(seg::gather(o, stride), v));
    }
};

// Two running sums, each with its own restart rows: the means of m rows, then the mean of h + 1 of
// those means. Each stage runs four restart segments side by side (segments.h), a stretch of rows at
// a time: the means of a stretch (and the h + 1 before it) live in a small buffer the second stage
// reads, so no column of means is ever allocated. The rows go to o[0 .. len), grow(e) called before
// rows up to e are written; put (PutRows, CombineRows) writes them.
// With `fresh_in_gaps`, every sum over a window that holds a NaN or an infinity is formed afresh
// (O(n) a row): the reference that the sums taken from the window's faults equal.
template <class Grow, class Put = PutRows>
void trima_into(std::span<const double> values, std::uint64_t n, std::uint64_t origin, kernels::segments::Path path,
                double* o, Grow&& grow, Put put = {}, bool fresh_in_gaps = false) {
    namespace seg = kernels::segments;
    const std::size_t len = values.size();
    const auto all_nan = [&] {
        grow(len);
        put.nan(o, 0, len);
    };
    if (n == 0 || n > len) return all_nan();
    std::size_t f = 0;
    while (f < len && std::isnan(values[f])) ++f;
    if (len - f < n) return all_nan();
    const std::size_t h = static_cast<std::size_t>(n >> 1);
    const std::size_t m = static_cast<std::size_t>(n) - h;
    const double dm = static_cast<double>(m), dh = static_cast<double>(h + 1);
    // Rows are absolute (restart rows count from the input's first row); x[a] is row a.
    const double* x = values.data();
    const kernels::Restarts restart_s(m, origin), restart_t(h + 1, origin);
    const std::size_t ps = restart_s.mask + 1, pt = restart_t.mask + 1;
    // Stretches of whole groups of the longer period (or of the rest of the input).
    const std::size_t pmax = std::max(ps, pt);
    const std::size_t stretch =
        pmax > len ? len : pmax * std::max<std::size_t>(2 * seg::kLanes, 8192 / pmax);
    // mb[a - lo] holds the mean of row a, for rows lo .. lo + h + stretch; each is written before it is
    // read.
    const auto buffer = std::make_unique_for_overwrite<double[]>(h + 1 + std::min(stretch, len));
    double* mb = buffer.get();
    std::size_t lo = f + m - 1;

    // The means: the first from the sum of the first m rows, the rest running.
    double s = 0.0;
    for (std::size_t a = f; a < f + m; ++a) s += x[a];
    mb[0] = s / dm;
    // A sum a NaN or infinity passed through is formed afresh, finite again once it has left; while
    // it is in the window, the fresh sum is that of the window's NaNs and infinities (window_faults.h).
    kernels::WindowFaults faults_s(m, dm), faults_t(h + 1, dh);
    const auto x_at = [x](std::size_t a) { return x[a]; };
    const auto mean_at = [&mb, &lo](std::size_t a) { return mb[a - lo]; };
    auto mean_rows = [&](std::size_t b, std::size_t e) {
        double sum = s;
        for (std::size_t a = b; a < e; ++a) {
            sum += x[a];
            sum -= x[a - m];
            const bool bad = !kernels::finite(sum);
            if (bad && !fresh_in_gaps && faults_s.slide(x_at, a) && faults_s.fits()) {
                sum = faults_s.sum(x_at);
            } else if (bad || restart_s.at(a)) {
                sum = 0.0;
                for (std::size_t k = a + 1 - m; k <= a; ++k) sum += x[k];
            }
            mb[a - lo] = sum / dm;
        }
        s = sum;
    };
    auto mean_lanes = [&](std::size_t r) {
        seg::V sum = seg::splat(0.0);
        for (std::size_t k = r + 1 - m; k <= r; ++k) sum += seg::gather(x + k, ps);
        double* o = mb + (r - lo);
        seg::scatter(o, ps, sum / dm);
        seg::M bad{};
        for (std::size_t a = r + 1; a < r + ps; ++a) {
            sum += seg::gather(x + a, ps);
            sum -= seg::gather(x + (a - m), ps);
            bad |= seg::non_finite(sum);
            seg::scatter(o + (a - r), ps, sum / dm);
        }
        return !seg::any(bad);
    };
    const std::size_t first = f + m - 1 + h;
    auto no_growth = [](std::size_t) {};
    seg::run_grown(no_growth, f + m, first + 1, restart_s, seg::Path::rows, mean_rows, mean_lanes);

    // The mean of the h + 1 means ending at each row from `first` on.
    double t = 0.0;
    for (std::size_t a = f + m - 1; a <= first; ++a) t += mb[a - lo];
    grow(first + 1);
    put.nan(o, 0, first);
    put.one(o, first, t / dh);
    auto trend_rows = [&](std::size_t b, std::size_t e) {
        double sum = t;
        for (std::size_t a = b; a < e; ++a) {
            sum += mb[a - lo];
            sum -= mb[a - h - 1 - lo];
            const bool bad = !kernels::finite(sum);
            if (bad && !fresh_in_gaps && faults_t.slide(mean_at, a) && faults_t.fits()) {
                sum = faults_t.sum(mean_at);
            } else if (bad || restart_t.at(a)) {
                sum = 0.0;
                for (std::size_t k = a - h; k <= a; ++k) sum += mb[k - lo];
            }
            put.one(o, a, sum / dh);
        }
        t = sum;
    };
    // The rows of four segments, a row of all four per element, while they are held (Put::kDirect false).
    std::unique_ptr<double[]> held;
    auto trend_lanes = [&](std::size_t r) {
        const double* mr = mb + (r - lo);
        seg::V sum = seg::splat(0.0);
        for (std::size_t k = 0; k <= h; ++k) sum += seg::gather(mr - h + k, pt);
        double* orow = o + r;
        if constexpr (!Put::kDirect) {
            if (!held) held = std::make_unique_for_overwrite<double[]>(seg::kLanes * pt);
        }
        const auto emit = [&](std::size_t a, seg::V v) {
            if constexpr (Put::kDirect) put.four(orow + a, pt, v);
            else seg::store(held.get() + seg::kLanes * a, v);
        };
        emit(0, sum / dh);
        seg::M bad{};
        for (std::size_t a = 1; a < pt; ++a) {
            sum += seg::gather(mr + a, pt);
            sum -= seg::gather(mr + a - h - 1, pt);
            bad |= seg::non_finite(sum);
            emit(a, sum / dh);
        }
        if (seg::any(bad)) return false;
        if constexpr (!Put::kDirect) {
            for (std::size_t a = 0; a < pt; ++a) put.four(orow + a, pt, seg::load(held.get() + seg::kLanes * a));
        }
        return true;
    };
    for (std::size_t c0 = first + 1; c0 < len;) {
        const std::size_t c1 = std::min(len, c0 + stretch);
        // The buffer starts h + 1 rows before the stretch: the first stage fills it, the second reads it.
        if (c0 - h - 1 > lo) {
            std::copy(mb + (c0 - h - 1 - lo), mb + (c0 - lo), mb);
            lo = c0 - h - 1;
        }
        seg::run_grown(no_growth, c0, c1, restart_s, path, mean_rows, mean_lanes);
        seg::run_grown(grow, c0, c1, restart_t, path, trend_rows, trend_lanes);
        c0 = c1;
    }
}

SARNEL_LANES_LOOP std::vector<double> trima_by(std::span<const double> values, std::uint64_t n, std::uint64_t origin,
                                              kernels::segments::Path path, bool fresh_in_gaps = false) {
    std::vector<double> out = kernels::reserved(values.size());
    trima_into(values, n, origin, path, out.data(), [&out](std::size_t e) { out.resize(e); }, PutRows{}, fresh_in_gaps);
    return out;
}

}  // namespace

std::vector<double> trima(std::span<const double> values, std::uint64_t n, std::uint64_t origin) {
    return trima_by(values, n, origin, kernels::segments::Path::lanes);
}
SARNEL_LANES_LOOP Buffer<double> trima_fresh(std::span<const double> values, std::uint64_t n, std::uint64_t origin) {
    double* o = nullptr;
    Buffer<double> out = ops::fresh_values<double>(values.size(), o);
    trima_into(values, n, origin, kernels::segments::Path::lanes, o, [](std::size_t) {});
    return out;
}
// A reused block (trima_fresh) needs no fill and no page faults, but past the second-level cache each
// of its lines is read back from memory before it is written; freshly mapped pages come zeroed by the
// system and still in the cache: at 10^6 rows they are the faster of the two.
FirstPass trima_first(std::span<const double> values, std::uint64_t n, std::uint64_t origin) {
    FirstPass out;
    if (values.size() <= kTrimaFreshRows) out.fresh = trima_fresh(values, n, origin);
    else out.values = trima(values, n, origin);
    return out;
}
// The fast average's rows are the result; the slow one's go straight into them, so neither a column of
// it nor a pass combining two columns is made.
SARNEL_LANES_LOOP FirstPass trima_pair_first(std::span<const double> values, std::uint64_t fast, std::uint64_t slow,
                                            bool percent, std::uint64_t origin) {
    namespace seg = kernels::segments;
    const std::size_t len = values.size();
    FirstPass out;
    double* o = nullptr;
    if (len <= kTrimaFreshRows) {
        out.fresh = ops::fresh_values<double>(len, o);
        trima_into(values, fast, origin, seg::Path::lanes, o, [](std::size_t) {});
    } else {
        out.values = kernels::reserved(len);
        o = out.values.data();
        trima_into(values, fast, origin, seg::Path::lanes, o, [&out](std::size_t e) { out.values.resize(e); });
    }
    const auto no_growth = [](std::size_t) {};
    if (percent)
        trima_into(values, slow, origin, seg::Path::lanes, o, no_growth, CombineRows<kernels::Percent>{});
    else
        trima_into(values, slow, origin, seg::Path::lanes, o, no_growth, CombineRows<kernels::Difference>{});
    return out;
}
std::vector<double> detail::trima_rows(std::span<const double> values, std::uint64_t n, std::uint64_t origin) {
    return trima_by(values, n, origin, kernels::segments::Path::rows);
}
std::vector<double> detail::trima_fresh_in_gaps(std::span<const double> values, std::uint64_t n, std::uint64_t origin) {
    return trima_by(values, n, origin, kernels::segments::Path::lanes, true);
}

}  // namespace sarnel::cascade
