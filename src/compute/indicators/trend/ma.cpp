/*
 * Computes moving averages over columns of doubles: exponential and Wilder recursions, weighted
 * and Hull averages, a bell-weighted one, a fixed four-row one, a volume-weighted one and the mean
 * of four rolling means. The recursions share three templates, one to form the state (a single
 * double), one to carry it over further rows and one to look a row ahead. The Hull average runs
 * three weighted averages in step through one scratch buffer, the third reading what the first two
 * leave there. Both volume-weighted and four-mean results can also be continued from a state span
 * that is updated in place, with the same arithmetic as the whole-column forms. The windowed
 * averages write NaN where a row has no value yet.
 */
#include "compute/indicators/trend/ma.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "compute/indicators/continued.h"
#include "compute/indicators/group_util.h"
#include "compute/indicators/trend/wma_rows.h"
#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/restart.h"
#include "compute/running_state.h"
#include "compute/running_sums.h"
#include "compute/segment_lanes.h"
#include "compute/segments.h"
#include "core/column/elementwise.h"

namespace sarnel::ma {

namespace {

// The recursion of one exponential average: alpha for the EMA, or Wilder's decay and weight.
struct EmaRule {
    double alpha;
    explicit EmaRule(std::uint64_t n) : alpha(kernels::ema_alpha(n)) {}
    // e is the average after the row before, x the new row's input, and the result is the average
    // after that row. The templates below need just this method and a constructor from n, so a
    // further recursion can use them by offering both.
    double step(double e, double x) const noexcept { return kernels::ema_step(e, x, alpha); }
};
// The two constants are worked out once from n, so a pass over many rows does not derive them
// again at each step.
struct WilderRule {
    double decay, weight;
    explicit WilderRule(std::uint64_t n) : decay(kernels::wilder_decay(n)), weight(kernels::wilder_weight(n)) {}
    double step(double s, double x) const noexcept { return kernels::wilder_step(s, x, decay, weight); }
};

// State after the last row of x, or absent when x holds no seed for n. The seed's value already
// covers the rows up to seed->row, so stepping starts at the row after it; counting that row twice
// would shift every later value. When the seed lies on the last row the loop does nothing and the
// seed itself is the state.
template <class Rule>
std::optional<IndicatorState> seed_of(std::span<const double> x, std::uint64_t n) {
    const auto seed = kernels::find_seed(x, n);
    if (!seed) return std::nullopt;
    const Rule rule(n);
    double v = seed->value;
    for (std::size_t i = seed->row + 1; i < x.size(); ++i) v = rule.step(v, x[i]);
    return IndicatorState{v};
}

// Values of rows s to the end, given the state after row s - 1. x is the whole input, not its new
// part: with 10 rows and s = 8, rows 8 and 9 are stepped and land in values[0] and values[1]. With
// s = 10 the values are empty and the state comes back unchanged. A state that is not exactly one
// double, or an s past the end, gives no result.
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

// The value row r would have, from the state after row r - 1: one step, with the caller's state
// left as it was. Unlike resume_of, r must be an existing row, so r equal to the row count is
// refused.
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
// The span converts to an InputSpan holding doubles, so this form and the stored one run the same
// kernel.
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

using detail::WmaRows;

// The weighted average of `len` rows of a reader (typed_input.h).
template <class X>
std::vector<double> wma_over(X values, std::size_t len, std::uint64_t n, std::uint64_t origin,
                             kernels::segments::Path path, bool fresh_in_gaps = false) {
    // Tested before the search for the first valid row; the second test then asks for n rows
    // counted from that row, since leading NaN rows cannot fill a window.
    if (n == 0 || n > len) return nan_vector(len);
    const std::size_t f = group_util::first_valid(values, len);
    if (len - f < n) return nan_vector(len);
    WmaRows<X> avg(values, n, origin);
    avg.f = f;
    avg.fresh_in_gaps = fresh_in_gaps;
    // The row that completes the first window: with f = 2 and a width of 3 the window is rows 2 to
    // 4, so first is 4 and rows 0 to 3 are NaN.
    const std::size_t first = f + avg.w - 1;
    std::vector<double> out = kernels::reserved(len);
    kernels::append_nan(out, first);
    // Makes the slot of row `first`, which start then fills; run goes on from the row after it.
    out.push_back(0.0);
    avg.template start<false>(out.data(), 0, first);
    // run keeps the pointer taken here while the callback lengthens the vector, so the capacity
    // reserved for len rows has to cover each resize: a reallocation would leave it writing to
    // freed memory.
    avg.template run<false>(out.data(), 0, first + 1, len, path, [&out](std::size_t e) { out.resize(e); });
    return out;
}

// The one way into wma_over for the functions below, which differ in the path and the gap flag
// they pass. The generic lambda is compiled once per reader type, so the inner loops work on a
// concrete type.
SARNEL_LANES_LOOP std::vector<double> wma_by(const kernels::InputSpan& values, std::uint64_t n, std::uint64_t origin,
                                            kernels::segments::Path path, bool fresh_in_gaps = false) {
    return kernels::with_reader(values,
                                [&](auto x, std::size_t len) { return wma_over(x, len, n, origin, path, fresh_in_gaps); });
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
std::vector<double> detail::wma_fresh_in_gaps(std::span<const double> values, std::uint64_t n, std::uint64_t origin) {
    return wma_by(values, n, origin, kernels::segments::Path::lanes, true);
}

namespace {

// Rows per block of the Hull average's one pass: the block's input, its differences and its values
// stay in the first-level cache together.
constexpr std::size_t kHullBlock = 1024;

// The Hull average of n >= 2 rows, written into o[0 .. len) a block at a time, grow(e) called
// before rows up to e are written: bit for bit the three weighted averages composed (the shorter one
// twice less the longer one, then the average of those differences), with no column of differences.
template <class Grow>
void hull_blocks(std::span<const double> values, std::uint64_t n, std::uint64_t origin, double* o, Grow&& grow,
                 bool fresh_in_gaps = false) {
    namespace seg = kernels::segments;
    const std::size_t len = values.size();
    const std::size_t f = group_util::first_valid(values.data(), len);
    const auto nan_rows = [&](std::size_t b, std::size_t e) { std::fill(o + b, o + e, kNaN); };
    if (len - f < n) {
        // The longer average has no value: neither has the difference.
        grow(len);
        return nan_rows(0, len);
    }
    // The last average's width is the square root of n rounded to the nearest integer: n = 10
    // gives 3, n = 7 (root about 2.65) gives 3, and n = 2 gives 1, so it is at least 1 here.
    const auto q = static_cast<std::uint64_t>(std::round(std::sqrt(static_cast<double>(n))));
    using Stage = WmaRows<const double*>;
    // n >> 1 rounds down, so n = 9 pairs widths 4 and 9; n = 2 gives 1, the smallest usable width,
    // which is why n = 1 is dealt with by the callers. c has no input yet: it reads the scratch
    // rows, set once its first row is known.
    Stage a(values.data(), n >> 1, origin), b(values.data(), n, origin), c(nullptr, q, origin);
    a.f = b.f = f;
    a.fresh_in_gaps = b.fresh_in_gaps = c.fresh_in_gaps = fresh_in_gaps;
    b.held.resize(seg::kLanes * b.period());
    const auto lanes = seg::Path::lanes;
    const auto no_growth = [](std::size_t) {};
    const std::size_t a_first = f + a.w - 1, b_first = f + b.w - 1;
    // Blocks start on restart rows of every period (all powers of two, the longest the longer
    // average's), so that each average runs whole groups of segments inside a block.
    const std::size_t group = seg::kLanes * b.period();
    // A whole number of groups near kHullBlock rows, and at least one: a group of 256 gives four
    // to a block, while a group of 4096 gives a block of 4096.
    const std::size_t block = group * std::max<std::size_t>(1, kHullBlock / group);
    const kernels::Restarts bounds(group, origin);
    // The last average reads up to its window (and a segment's four rows) before a block's first row.
    const std::size_t keep = std::max<std::size_t>(c.w, seg::kLanes);
    // Room for one block and the rows kept before it. A block never spans more than `block` rows,
    // as the bound used for `hi` lies at most one group past lo.
    std::vector<double> scratch(std::min(block, len) + keep);
    double* sc = scratch.data();
    std::size_t sc_at = 0;      // scratch[i] holds row sc_at + i
    std::size_t c_first = len;  // the first row the last average gives a value, once known
    bool c_known = false;
    std::size_t done = 0;  // rows of the result written
    // One turn per block, in a fixed order: a writes its averages to the scratch rows, b turns
    // them in place into differences, then c reads those and writes the result. Changing the order
    // would feed c plain averages.
    for (std::size_t lo = a_first; lo < len;) {
        // The first block may be short, so that later ones start on a restart row. With restart
        // rows at multiples of 256 and a block of 1024, lo = 10 gives 256 + 768 = 1024, and lo =
        // 1024 then gives 1280 + 768 = 2048.
        const std::size_t hi = std::min(len, bounds.next(lo + 1) + (block - group));
        // Slides the window of scratch rows so that the last `keep` rows before lo sit at its
        // front. The two ranges can overlap, hence memmove. While lo is still below sc_at + keep
        // nothing moves, and the rows up to hi fit all the same.
        if (lo >= sc_at + keep) {
            // The rows before the first block are never read.
            if (lo != a_first) std::memmove(sc, sc + (lo - keep - sc_at), keep * sizeof(double));
            sc_at = lo - keep;
        }
        // start gives the first row its value and sets up the stage, so run takes over one row
        // later; in later blocks the stage continues at lo from where it stopped.
        if (lo == a_first) {
            a.start<false>(sc, sc_at, a_first);
            a.run<false>(sc, sc_at, lo + 1, hi, lanes, no_growth);
        } else {
            a.run<false>(sc, sc_at, lo, hi, lanes, no_growth);
        }
        // Scratch rows before b_first keep a's plain averages, as b has no value to combine with
        // them. c must not read those, which holds because its first input row is searched from
        // b_first on.
        if (b_first < hi) {
            const std::size_t from = std::max(lo, b_first);
            if (from == b_first) b.start<true>(sc, sc_at, b_first);
            b.run<true>(sc, sc_at, from == b_first ? from + 1 : from, hi, lanes, no_growth);
            // The search is repeated block by block until a difference that is a number turns up;
            // a whole block of NaN leaves c_first at len, and the block's results are then written
            // as NaN.
            if (!c_known) {
                // The last average's input starts at the first difference that is not NaN.
                std::size_t r = from;
                while (r < hi && std::isnan(sc[r - sc_at])) ++r;
                if (r < hi) {
                    c_known = true;
                    // Too few differences remain for one window of c, so no row can have a value.
                    // Leaving the loop here skips this block's output, and the fill after the loop
                    // writes NaN from `done` on.
                    if (len - r < c.w) break;
                    c.f = r;
                    // For n = 10 and no NaN in the input, b's first row is 9 and c's width is 3,
                    // so the first result is at row 9 + 3 - 1 = 11.
                    c_first = r + c.w - 1;
                    c.in = sc;
                }
            }
        }
        grow(hi);
        if (c_first < hi) {
            // The scratch rows may have slid since the last block, so c is told anew which row its
            // input pointer stands for; the pointer itself stays good because scratch is never
            // resized.
            c.in_at = sc_at;
            std::size_t from = std::max(lo, c_first);
            // Happens once, in the block that holds c_first. The NaN fill begins at `done`, not
            // lo, because in the first block the rows before a_first are still unwritten.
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

namespace {

// The vector is lengthened through the callback while hull_blocks holds its data pointer, so it
// relies on the reserved capacity. A width of 1 returns the input as it is, since half of it would
// be an empty window.
SARNEL_LANES_LOOP std::vector<double> hma_by(std::span<const double> values, std::uint64_t n, std::uint64_t origin,
                                            bool fresh_in_gaps) {
    const std::size_t len = values.size();
    if (n == 0 || n > len) return nan_vector(len);
    if (n == 1) return {values.begin(), values.end()};
    std::vector<double> out = kernels::reserved(len);
    hull_blocks(values, n, origin, out.data(), [&out](std::size_t e) { out.resize(e); }, fresh_in_gaps);
    return out;
}

}  // namespace

std::vector<double> hma(std::span<const double> values, std::uint64_t n, std::uint64_t origin) {
    return hma_by(values, n, origin, false);
}
std::vector<double> detail::hma_fresh_in_gaps(std::span<const double> values, std::uint64_t n, std::uint64_t origin) {
    return hma_by(values, n, origin, true);
}

// The same results as hma in a buffer that has its full length from the start, so the grow
// callback has nothing to do.
SARNEL_LANES_LOOP Buffer<double> hma_fresh(std::span<const double> values, std::uint64_t n, std::uint64_t origin) {
    const std::size_t len = values.size();
    double* o = nullptr;
    Buffer<double> out = ops::fresh_values<double>(len, o);
    if (n == 0 || n > len) std::fill(o, o + len, kNaN);
    else if (n == 1) std::copy(values.begin(), values.end(), o);
    else hull_blocks(values, n, origin, o, [](std::size_t) {});
    return out;
}

// Weighted mean whose weights follow a bell curve over the window. offset places the peak between
// the oldest row (0) and the newest (1), and a larger sigma narrows the bell. With n = 9, offset =
// 0.85 and sigma = 6 the peak m is 6.8, s is 1.5 and d is 4.5, so before scaling the newest row (i
// = 8, k = 1.2) weighs exp(-1.44 / 4.5), about 0.73.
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
    // Scales the weights to a sum of 1, up to rounding, so that a row's weighted sum is already
    // its mean.
    for (auto& v : weight) v /= total;
    // One row's sum, oldest row first, to match weight[0]. It needs r >= w - 1, or the window
    // would begin before the input.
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
        // Widths step down from four vectors to one vector to single rows. Each row's sum reads
        // just its own window, so the change of width can fall on any row: 23 rows go as 16, 4 and
        // 3 single ones.
        for (; r + 4 * seg::kLanes <= e; r += 4 * seg::kLanes) block.template operator()<4>(r, o);
        for (; r + seg::kLanes <= e; r += seg::kLanes) block.template operator()<1>(r, o);
        for (; r < e; ++r) o[r] = row(r);
    });
}

// Weights 1, 2, 2, 1 over 6: rows 1, 2, 3, 4 give (1 + 4 + 6 + 4) / 6 = 2.5. The first three rows
// are NaN, and so is a whole input shorter than four rows. The grouping of the divisions and
// additions fixes the rounding, so regrouping them can change last digits.
std::vector<double> swma(std::span<const double> x) {
    std::vector<double> out = nan_vector(x.size());
    for (std::size_t r = 3; r < x.size(); ++r)
        out[r] = ((x[r - 3] / 6.0 + (2.0 * x[r - 2]) / 6.0) + (2.0 * x[r - 1]) / 6.0) + x[r] / 6.0;
    return out;
}

namespace {

// vwma's terms: the price times the volume, and the volume.
struct PriceVolume {
    static constexpr std::size_t M = 2, K = 2;
    template <class T>
    kernels::running::Vals<T, 2> reference(const kernels::running::Vals<T, 2>& first) const noexcept {
        // Handed back unchanged to meet the interface; neither add nor VolumeWeighted reads it.
        return first;
    }
    template <class T>
    void add(kernels::running::Vals<T, 2>& acc, const kernels::running::Vals<T, 2>& pv,
             const kernels::running::Vals<T, 2>&, T) const noexcept {
        // acc[0] gathers price times volume and acc[1] the volume: prices 10 and 12 with volumes 1
        // and 3 give 46 and 4, whose quotient is 11.5.
        acc[0] = acc[0] + pv[1] * pv[0];
        acc[1] = acc[1] + pv[1];
    }
};

// N / V of a window's sums, NaN where V is zero: four rows to an instruction, each lane the same
// correctly rounded quotient as one row's.
struct VolumeWeighted {
    static constexpr std::size_t kOut = 1;
    template <class T>
    kernels::running::Vals<T, 1> operator()(const kernels::running::Vals<T, 2>& s,
                                            const kernels::running::Vals<T, 2>&, double, std::size_t,
                                            std::size_t) const noexcept {
        namespace seg = kernels::segments;
        if constexpr (std::is_same_v<T, double>) {
            return {s[1] != 0.0 ? s[0] / s[1] : kNaN};
        } else {
            // The division runs in all lanes, and select then replaces the quotient where the
            // volume sum is zero. A NaN volume sum compares unequal to zero, so it takes the
            // quotient, which is NaN too.
            return {seg::select(s[1] != 0.0, s[0] / s[1], seg::splat(kNaN))};
        }
    }
};

// vwma's rows into o[0 .. price.size()), every row written once: each window's sums over its own rows
// (compute/running_sums.h), so a window of zero volume is NaN whatever came before it.
SARNEL_LANES_LOOP void vwma_rows(std::span<const double> price, std::span<const double> volume, std::uint64_t n,
                                 std::uint64_t origin, double* o) {
    const std::size_t total = price.size();
    // Rows need both inputs, but the output is as long as the prices. With 10 prices, 8 volumes
    // and n = 3, rows 0, 1, 8 and 9 are NaN and rows 2 to 7 get values.
    const std::size_t len = std::min(price.size(), volume.size());
    if (n == 0 || n > len) {
        kernels::nan_head_tail(o, total, total, total);
        return;
    }
    const std::size_t w = static_cast<std::size_t>(n);
    kernels::nan_head_tail(o, w - 1, len, total);
    kernels::running::Readers<2, const double*> src{{price.data(), volume.data()}};
    // Adapter for block_sums: the destination already has its full length, so grow does nothing,
    // and with a single output column col can ignore its index.
    struct Out {
        double* o;
        void grow(std::size_t) {}
        double* col(std::size_t) { return o; }
    } out{o};
    kernels::running::block_sums(src, len, w, origin, PriceVolume{}, VolumeWeighted{}, out);
}

}  // namespace

std::vector<double> vwma(std::span<const double> price, std::span<const double> volume, std::uint64_t n,
                         std::uint64_t origin) {
    std::vector<double> out = kernels::reserved(price.size());
    out.resize(price.size());
    vwma_rows(price, volume, n, origin, out.data());
    return out;
}

Buffer<double> vwma_fresh(std::span<const double> price, std::span<const double> volume, std::uint64_t n,
                          std::uint64_t origin) {
    double* o = nullptr;
    Buffer<double> out = ops::fresh_values<double>(price.size(), o);
    vwma_rows(price, volume, n, origin, o);
    return out;
}

// A row is NaN as soon as one of its four means is, so the longest period decides where values
// begin. The additions run left to right, the same order as in bbi_of, which keeps the rounding of
// the two alike.
std::vector<double> bbi(std::span<const double> values, std::uint64_t p1, std::uint64_t p2, std::uint64_t p3,
                        std::uint64_t p4, std::uint64_t origin) {
    const auto s1 = kernels::rolling_mean(values, p1, origin), s2 = kernels::rolling_mean(values, p2, origin);
    const auto s3 = kernels::rolling_mean(values, p3, origin), s4 = kernels::rolling_mean(values, p4, origin);
    std::vector<double> out(values.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (((s1[i] + s2[i]) + s3[i]) + s4[i]) * 0.25;
    return out;
}

}  // namespace sarnel::ma

// ---- continued one row at a time (compute/running_state.h) ------------------------------------------

namespace sarnel::ma {

namespace running = kernels::running;

// Passing the same term and quotient rules as vwma_rows keeps continued rows on the same
// arithmetic. s is writable and moves on with the rows; vwma_peek takes it const.
void vwma_continue(std::span<double> s, const running::ContinuedRows& rows) {
    running::continue_line(s, PriceVolume{}, VolumeWeighted{}, rows);
}
std::optional<double> vwma_peek(std::span<const double> s, const running::ContinuedRow& row) {
    return running::peek_line(s, PriceVolume{}, VolumeWeighted{}, row);
}

namespace {

using BbiPeriods = std::array<std::uint64_t, 4>;

// The four averages' values of the rows into their own columns, then combined as bbi combines them.
template <class Each>
void bbi_of(std::span<double> out, Each&& each) {
    std::array<std::vector<double>, 4> m;
    // Calls run in the order of the periods. Both callers ignore the index and walk along the
    // state by a running offset, so they depend on this order.
    for (std::size_t i = 0; i < 4; ++i) m[i] = each(i);
    for (std::size_t r = 0; r < out.size(); ++r) out[r] = (((m[0][r] + m[1][r]) + m[2][r]) + m[3][r]) * 0.25;
}

}  // namespace

// Lays out four passes one after another, one per period in the order of p; bbi_fits has to
// describe the identical layout.
std::vector<double> bbi_state(const BbiPeriods& p, std::uint64_t next_row) {
    const auto w = [&p](std::size_t i) { return static_cast<std::size_t>(p[i]); };
    return running::line_state(0, {{w(0), 1, 1}, {w(1), 1, 1}, {w(2), 1, 1}, {w(3), 1, 1}}, next_row);
}
// Whether every period can be continued and s has the layout bbi_state makes. bbi_continue and
// bbi_peek do not receive the periods and make no such check themselves, so it belongs before
// them.
bool bbi_fits(std::span<const double> s, const BbiPeriods& p) {
    const auto w = [&p](std::size_t i) { return static_cast<std::size_t>(p[i]); };
    return std::all_of(p.begin(), p.end(), running::continued_window) &&
           running::continued_passes(s, 0, {{w(0), 1, 1}, {w(1), 1, 1}, {w(2), 1, 1}, {w(3), 1, 1}});
}
void bbi_continue(std::span<double> s, const running::ContinuedRows& rows) {
    std::size_t at = 0;
    std::vector<double> out(rows.count);
    bbi_of(out, [&](std::size_t) {
        const std::span<double> pass = running::continued_pass(s, at);
        // The next pass begins where this one ends.
        at += pass.size();
        std::vector<double> v(rows.count);
        kernels::rolling_mean_continue(pass, {rows.in, rows.count, v.data()});
        return v;
    });
    // A null rows.out still advances the four passes; just the combined values are dropped.
    if (rows.out) std::copy(out.begin(), out.end(), rows.out);
}
std::optional<double> bbi_peek(std::span<const double> s, const running::ContinuedRow& row) {
    std::size_t at = 0;
    double out = 0.0;
    bbi_of(std::span(&out, 1), [&](std::size_t) {
        const std::span<const double> pass = running::continued_pass(s, at);
        at += pass.size();
        // A mean without a value becomes NaN and carries through the sum, so the result is then a
        // present NaN, not an absent one.
        return std::vector<double>{kernels::rolling_mean_peek(pass, row).value_or(kNaN)};
    });
    return out;
}

}  // namespace sarnel::ma
