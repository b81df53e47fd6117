#include "compute/indicators/kdj.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "compute/block_extremes.h"
#include "compute/indicators/checked.h"
#include "compute/indicators/oscillators_range.h"
#include "compute/segment_lanes.h"
#include "core/column/elementwise.h"

namespace sarnel::kdj {

namespace {

struct Weights {
    double w1, d1, w2, d2;
};

Weights weights(std::uint64_t m1, std::uint64_t m2) {
    const double w1 = 1.0 / static_cast<double>(m1);
    const double w2 = 1.0 / static_cast<double>(m2);
    return {w1, 1.0 - w1, w2, 1.0 - w2};
}

// a + b, where both are NaN the first: the NaN a line keeps once it holds one, as the batch pass
// gives it (which of two NaNs an addition returns otherwise follows the form the compiler picks).
// The NaN test is a branch, not a select: a NaN sum is rare, and a select would add its latency to
// every row of the recursion's chain.
inline double first_nan_sum(double a, double b) noexcept {
    const double r = a + b;
    if (__builtin_expect(r != r, 0)) return a != a ? a : r;
    return r;
}

}  // namespace

std::vector<double> rsv(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        std::uint64_t n) {
    return oscillators::rsv(high, low, close, n);
}

std::vector<double> kdj_k(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                          std::uint64_t n, std::uint64_t m1, double init) {
    return kdj_first(high, low, close, n, m1, 3, init, 0, 0).take_values();
}

std::vector<double> kdj_d(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                          std::uint64_t n, std::uint64_t m1, std::uint64_t m2, double init) {
    return kdj_first(high, low, close, n, m1, m2, init, 1, 0).take_values();
}

std::vector<double> kdj_j(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                          std::uint64_t n, std::uint64_t m1, std::uint64_t m2, double init) {
    return kdj_first(high, low, close, n, m1, m2, init, 2, 0).take_values();
}

namespace {

struct Lines {
    double k, d;
};

// Rows b .. e - 1 of the K line (Sel 0), D line (1) or J line (2) into o[b .. e), from the lines after
// row b - 1; rsv(i) gives row i's RSV. The lines are locals of a function of their own, so they stay in
// registers across the stores: inlined into the extremes' pass, the compiler kept them in memory, a
// store and a load more on every row's chain.
template <int Sel, class Rsv>
[[gnu::noinline]] Lines line_rows(Lines at, const Weights& w, std::size_t b, std::size_t e, Rsv&& rsv, double* o) {
    double k = at.k, d = at.d;
    for (std::size_t i = b; i < e; ++i) {
        k = first_nan_sum(w.d1 * k, w.w1 * rsv(i));
        if constexpr (Sel != 0) d = first_nan_sum(w.d2 * d, w.w2 * k);
        if constexpr (Sel == 0) {
            o[i] = k;
        } else if constexpr (Sel == 1) {
            o[i] = d;
        } else {
            o[i] = (3.0 * k) - (2.0 * d);
        }
    }
    return {k, d};
}

// line_rows over rows b .. e - 1, the state taken after row settled - 1 if it is among them.
template <int Sel, class Rsv>
inline Lines lines_through(Lines at, const Weights& w, std::size_t b, std::size_t e, Rsv&& rsv, double* o,
                           std::size_t settled, std::optional<IndicatorState>& state) {
    if (settled > b && settled <= e) {
        at = line_rows<Sel>(at, w, b, settled, rsv, o);
        state = Sel == 0 ? IndicatorState{at.k} : IndicatorState{at.k, at.d};
        b = settled;
    }
    return line_rows<Sel>(at, w, b, e, rsv, o);
}

// The lines (and the state after row settled - 1) by the general path: the RSV as a whole array,
// then the lines over it.
FirstPass kdj_arrays(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                     std::uint64_t n, const Weights& w, double init, std::uint64_t selector, std::size_t settled) {
    const std::vector<double> r = rsv(high, low, close, n);
    FirstPass out;
    out.values.resize(r.size());
    settled = std::min(settled, r.size());
    const auto of = [&r](std::size_t i) { return r[i]; };
    const Lines start{init, init};
    double* o = out.values.data();
    if (selector == 0) {
        lines_through<0>(start, w, 0, r.size(), of, o, settled, out.state);
    } else if (selector == 1) {
        lines_through<1>(start, w, 0, r.size(), of, o, settled, out.state);
    } else {
        lines_through<2>(start, w, 0, r.size(), of, o, settled, out.state);
    }
    return out;
}

// The lines in one pass over rows where no high or low is NaN (0 < w <= len, every input len rows):
// the window extremes come a stretch at a time, and each row's RSV and lines are formed as they come
// and written once into `o`, memory nothing filled first. No array of extremes, RSV or K is written
// and read again. False when a high or low is NaN (the extremes' fast methods have no NaN rule);
// `o` is then partly written and meaningless.
template <int Sel>
inline bool one_pass(const double* high, const double* low, const double* close, std::size_t len, std::size_t w,
                     const Weights& wt, double init, std::size_t settled, double* o,
                     std::optional<IndicatorState>& state) {
    Lines at{init, init};
    auto run = [&](std::size_t b, std::size_t e, auto&& rsv) {
        at = lines_through<Sel>(at, wt, b, e, rsv, o, settled, state);
    };
    // The rows before the first window: their extremes are NaN, so the range test leaves RSV 0.
    run(0, w - 1, [](std::size_t) { return 0.0; });
    return kernels::block::max_min_rows(
        std::span<const double>(high, len), std::span<const double>(low, len), w,
        [&](std::size_t from, std::size_t e, const double* hh, const double* ll) {
            run(from, e, [&](std::size_t i) {
                const double l = ll[i - from];
                const double range = hh[i - from] - l;
                return std::fabs(range) > 1e-10 ? ((close[i] - l) / range) * 100.0 : 0.0;
            });
        });
}

SARNEL_LANES_LOOP FirstPass kdj_stretched(std::span<const double> high, std::span<const double> low,
                                          std::span<const double> close, std::uint64_t n, const Weights& w,
                                          double init, std::uint64_t selector, std::size_t settled, bool& done) {
    const std::size_t len = close.size();
    FirstPass out;
    double* o = nullptr;
    out.fresh = ops::fresh_values<double>(len, o);
    settled = std::min(settled, len);
    const auto ww = static_cast<std::size_t>(n);
    const double *h = high.data(), *l = low.data(), *c = close.data();
    if (selector == 0) {
        done = one_pass<0>(h, l, c, len, ww, w, init, settled, o, out.state);
    } else if (selector == 1) {
        done = one_pass<1>(h, l, c, len, ww, w, init, settled, o, out.state);
    } else {
        done = one_pass<2>(h, l, c, len, ww, w, init, settled, o, out.state);
    }
    return out;
}

}  // namespace

FirstPass kdj_first(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                    std::uint64_t n, std::uint64_t m1, std::uint64_t m2, double init, std::uint64_t selector,
                    std::size_t settled) {
    const Weights w = weights(m1, m2);
    const std::size_t len = close.size();
    if (n > 0 && n <= len && high.size() == len && low.size() == len && selector <= 2 && !std::isnan(high[0]) &&
        !std::isnan(low[0])) {
        bool done = false;
        FirstPass one = kdj_stretched(high, low, close, n, w, init, selector, settled, done);
        if (done) return one;
    }
    return kdj_arrays(high, low, close, n, w, init, selector, settled);
}

std::optional<IndicatorState> kdj_seed(std::span<const double> high, std::span<const double> low,
                                       std::span<const double> close, std::uint64_t n, std::uint64_t m1,
                                       std::uint64_t m2, double init, bool d_wanted) {
    if (close.empty()) return std::nullopt;
    // The state after every row the lines have.
    return kdj_first(high, low, close, n, m1, m2, init, d_wanted ? 1 : 0, std::numeric_limits<std::size_t>::max())
        .state;
}

std::optional<Resumed> kdj_resume(std::span<const double> high, std::span<const double> low,
                                  std::span<const double> close, std::uint64_t n, std::uint64_t m1,
                                  std::uint64_t m2, std::uint64_t selector, std::size_t start,
                                  std::span<const double> state) {
    const std::size_t len = checked::common_len({high, low, close});
    if (n == 0 || start == 0 || start > len || selector > 2) return std::nullopt;
    if (start < n - 1) return std::nullopt;  // the first new row needs a complete window
    const bool with_d = selector != 0;
    if (state.size() != (with_d ? 2u : 1u)) return std::nullopt;

    // RSV of rows start .. len - 1, each over its complete window.
    const std::size_t f = start - (n - 1);
    const auto part = rsv(high.subspan(f, len - f), low.subspan(f, len - f), close.subspan(f, len - f), n);
    const Weights w = weights(m1, m2);
    double k = state[0], d = with_d ? state[1] : 0.0;
    std::vector<double> values;
    values.reserve(len - start);
    for (std::size_t i = n - 1; i < part.size(); ++i) {
        k = first_nan_sum(w.d1 * k, w.w1 * part[i]);
        if (with_d) d = first_nan_sum(w.d2 * d, w.w2 * k);
        values.push_back(selector == 0 ? k : selector == 1 ? d : (3.0 * k) - (d + d));
    }
    return Resumed{std::move(values), with_d ? IndicatorState{k, d} : IndicatorState{k}};
}

}  // namespace sarnel::kdj
