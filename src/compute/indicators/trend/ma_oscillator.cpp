#include "compute/indicators/trend/ma_oscillator.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "compute/indicators/continued.h"
#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/kama.h"
#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/restart.h"
#include "compute/running_state.h"
#include "compute/running_sums.h"
#include "compute/segments.h"

namespace sarnel::exec {

namespace {

using Span = std::span<const double>;
namespace seg = kernels::segments;

// The slow average combined with the fast one written before it on each row: combine(fast, slow).
template <class Combine>
struct WithFast {
    static constexpr std::size_t kOut = 1;
    const double* fast;
    double dn;
    Combine combine;
    template <class T>
    kernels::running::Vals<T, 1> operator()(const kernels::running::Vals<T, 1>& s, const kernels::running::Vals<T, 1>& ref,
                                            double, std::size_t t, std::size_t p) const noexcept {
        const T slow = ref[0] + s[0] / dn;
        if constexpr (std::is_same_v<T, double>) {
            return {combine(fast[t], slow)};
        } else {
            return {combine(seg::gather(fast + t, p), slow)};
        }
    }
};

// The simple averages of windows of a and b rows combined row by row, each the one kernels::rolling_mean
// gives (each window's own rows): the fast one written into memory nothing filled first, then each
// row's slow one combined with it there. Rows before both averages exist are NaN, as the combination
// of a NaN average gives them there. Nothing for a window longer than the rows: the caller computes
// the two averages apart.
template <class Combine>
std::optional<Buffer<double>> mean_pair(Span values, std::uint64_t a, std::uint64_t b, Combine combine,
                                        seg::Path path, std::uint64_t origin) {
    const std::size_t len = values.size();
    if (a == 0 || b == 0 || a > len || b > len) return std::nullopt;
    double* o = nullptr;
    Buffer<double> out = ops::fresh_values<double>(len, o);
    kernels::running::Readers<1, const double*> src{{values.data()}};
    struct Out {
        double* o;
        void grow(std::size_t) {}
        double* col(std::size_t) { return o; }
    } rows{o};
    const auto wa = static_cast<std::size_t>(a), wb = static_cast<std::size_t>(b);
    kernels::nan_head_tail(o, wa - 1, len, len);
    kernels::running::block_sums(src, len, wa, origin, kernels::running::MomentTerms<false>{},
                                 kernels::running::MeanOf{static_cast<double>(a)}, rows, path);
    // The rows before the slow average's first window: its NaN.
    for (std::size_t t = 0; t + 1 < wb; ++t) o[t] = combine(o[t], kNaN);
    kernels::running::block_sums(src, len, wb, origin, kernels::running::MomentTerms<false>{},
                                 WithFast<Combine>{o, static_cast<double>(b), combine}, rows, path);
    return out;
}

SARNEL_LANES_LOOP std::optional<Buffer<double>> mean_pair_by(Span values, std::uint64_t a, std::uint64_t b,
                                                             kernels::Difference combine, seg::Path path,
                                                             std::uint64_t origin) {
    return mean_pair(values, a, b, combine, path, origin);
}
SARNEL_LANES_LOOP std::optional<Buffer<double>> mean_pair_by(Span values, std::uint64_t a, std::uint64_t b,
                                                             kernels::Percent combine, seg::Path path,
                                                             std::uint64_t origin) {
    return mean_pair(values, a, b, combine, path, origin);
}

// out[i] = combine(out[i], slow[i]) over out's rows (slow as long or longer).
template <class Combine>
void combine_into(std::span<double> out, Span slow, Combine combine) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = combine(out[i], slow[i]);
}

// Two averages' states as one: the fast one's length, then both.
IndicatorState pair_state(const IndicatorState& fast, const IndicatorState& slow) {
    IndicatorState out{static_cast<double>(fast.size())};
    out.insert(out.end(), fast.begin(), fast.end());
    out.insert(out.end(), slow.begin(), slow.end());
    return out;
}

// Two averages computed apart, the fast one's vector becoming the result.
template <class Combine>
FirstPass apart(Span values, std::uint64_t fast, std::uint64_t slow, MaType code, Combine combine,
                std::uint64_t settled, std::uint64_t origin) {
    if (!ma_type_recursive(code)) {
        std::vector<double> out = ma_by_type(values, fast, code, origin);
        combine_into(std::span(out), ma_by_type(values, slow, code, origin), combine);
        return {std::move(out), std::nullopt};
    }
    FirstPass a = ma_type_first(values, fast, code, settled);
    if (code == 7) {
        // The adaptive average takes no period: the slow average is the fast one, value for value and
        // state for state, so it is computed once.
        FirstPass out{std::move(a).take_values(), std::nullopt};
        for (double& v : out.values) v = combine(v, v);
        if (a.state) out.state = pair_state(*a.state, *a.state);
        return out;
    }
    const FirstPass b = ma_type_first(values, slow, code, settled);
    FirstPass out{std::move(a).take_values(), std::nullopt};
    combine_into(std::span(out.values), b.rows(), combine);
    if (a.state && b.state) out.state = pair_state(*a.state, *b.state);
    return out;
}

template <class Combine>
FirstPass oscillator(Span values, std::uint64_t fast, std::uint64_t slow, MaType code, Combine combine,
                     bool percent, std::uint64_t settled, std::uint64_t origin) {
    settled = std::min<std::uint64_t>(settled, values.size());
    if (code == 0) {
        if (auto one = mean_pair_by(values, fast, slow, combine, seg::Path::lanes, origin)) {
            FirstPass out;
            out.fresh = std::move(*one);
            return out;
        }
    } else if (code == 1) {
        FirstPass one = kernels::ema_pair_first(values, fast, slow, percent, settled);
        // Each average's state is one value.
        if (one.state) one.state->insert(one.state->begin(), 1.0);
        return one;
    } else if (code == 3 || code == 4) {
        auto pair = code == 3 ? cascade::dema_pair_first(values, fast, slow, percent, settled)
                              : cascade::tema_pair_first(values, fast, slow, percent, settled);
        if (pair) {
            // Each average's state is its stages.
            if (pair->state) pair->state->insert(pair->state->begin(), code == 3 ? 2.0 : 3.0);
            return std::move(*pair);
        }
    } else if (code == 5) {
        return cascade::trima_pair_first(values, fast, slow, percent, origin);
    } else if (code == 6) {
        if (auto pair = kama::kama_pair_first(values, fast, slow, percent, settled)) return std::move(*pair);
    }
    return apart(values, fast, slow, code, combine, settled, origin);
}

}  // namespace

FirstPass ma_oscillator(std::span<const double> values, std::uint64_t fast, std::uint64_t slow, MaType code,
                        bool percent, std::uint64_t settled, std::uint64_t origin) {
    if (code >= kMaTypeCount) return {ma_by_type(values, fast, code), std::nullopt};  // refused there
    return percent ? oscillator(values, fast, slow, code, kernels::Percent{}, true, settled, origin)
                   : oscillator(values, fast, slow, code, kernels::Difference{}, false, settled, origin);
}

std::optional<std::vector<double>> detail::mean_pair_rows(std::span<const double> values, std::uint64_t fast,
                                                          std::uint64_t slow, bool percent, std::uint64_t origin) {
    auto rows = percent ? mean_pair_by(values, fast, slow, kernels::Percent{}, seg::Path::rows, origin)
                        : mean_pair_by(values, fast, slow, kernels::Difference{}, seg::Path::rows, origin);
    if (!rows) return std::nullopt;
    return std::vector<double>(rows->span().begin(), rows->span().end());
}

}  // namespace sarnel::exec

// ---- continued one row at a time (compute/running_state.h) ------------------------------------------

namespace sarnel::exec {

namespace {

namespace running = kernels::running;

std::vector<running::ContinuedShape> mean_pair_shapes(std::uint64_t fast, std::uint64_t slow, std::uint64_t again) {
    std::vector<running::ContinuedShape> out{{static_cast<std::size_t>(fast), 1, 1}, {static_cast<std::size_t>(slow), 1, 1}};
    if (again != 0) out.push_back({static_cast<std::size_t>(again), 1, 1});
    return out;
}

// Row x of the pair: the two averages combined; then, where a third pass is held, that combination's
// own average (dma's ama, macdext's signal), kernels::rolling_mean's, or with `histogram` the line less
// it. Added to the state, or peeked where it is read only (D const).
template <class D, class Combine>
double pair_row(std::span<D> s, double x, Combine combine, bool histogram) {
    constexpr bool peek = std::is_const_v<D>;
    std::size_t at = 0;
    const auto pass = [&] {
        const std::span<D> one = running::continued_pass(s, at);
        at += one.size();
        return one;
    };
    const auto mean = [&](double v) {
        const std::span<D> one = pass();
        const running::MeanOf of{one[running::continued::kWindow]};
        if constexpr (peek) {
            return running::peek_row(one, running::MomentTerms<false>{}, of, {v});
        } else {
            return running::push_row(one, running::MomentTerms<false>{}, of, {v});
        }
    };
    const double fast = mean(x);
    const double slow = mean(x);
    const double line = combine(fast, slow);
    if (at == s.size()) return line;
    const std::span<D> again = pass();
    double average = kNaN;
    if constexpr (peek) {
        average = kernels::rolling_mean_peek(again, {line}).value_or(kNaN);
    } else {
        kernels::rolling_mean_continue(again, {{std::span(&line, 1)}, 1, &average});
    }
    return histogram ? line - average : average;
}

template <class D>
double pair_row_by(std::span<D> s, double x, bool percent, bool histogram) {
    return percent ? pair_row(s, x, kernels::Percent{}, histogram) : pair_row(s, x, kernels::Difference{}, histogram);
}

}  // namespace

std::vector<double> mean_pair_state(std::uint64_t fast, std::uint64_t slow, std::uint64_t again,
                                    std::uint64_t next_row) {
    std::vector<double> s;
    for (const auto& p : mean_pair_shapes(fast, slow, again)) {
        const auto one = running::continued_state(p.w, p.m, p.k, next_row);
        s.insert(s.end(), one.begin(), one.end());
    }
    return s;
}
bool mean_pair_fits(std::span<const double> s, std::uint64_t fast, std::uint64_t slow, std::uint64_t again) {
    if (!running::continued_window(fast) || !running::continued_window(slow) ||
        (again != 0 && !running::continued_window(again)))
        return false;
    const auto shapes = mean_pair_shapes(fast, slow, again);
    if (shapes.size() == 2) return running::continued_passes(s, 0, {shapes[0], shapes[1]});
    return running::continued_passes(s, 0, {shapes[0], shapes[1], shapes[2]});
}
void mean_pair_continue(std::span<double> s, const running::ContinuedRows& rows, bool percent, bool histogram) {
    for (std::size_t i = 0; i < rows.count; ++i) {
        const double v = pair_row_by(s, rows.in[0][i], percent, histogram);
        if (rows.out) rows.out[i] = v;
    }
}
std::optional<double> mean_pair_peek(std::span<const double> s, const running::ContinuedRow& row, bool percent,
                                     bool histogram) {
    return pair_row_by(s, row[0], percent, histogram);
}

}  // namespace sarnel::exec
