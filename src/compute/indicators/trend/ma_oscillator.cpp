#include "compute/indicators/trend/ma_oscillator.h"

#include <algorithm>
#include <cmath>

#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/kama.h"
#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/restart.h"
#include "compute/segments.h"

namespace sarnel::exec {

namespace {

using Span = std::span<const double>;
namespace seg = kernels::segments;

// The simple averages of windows of a and b rows combined row by row in one pass. Each average is the
// one kernels::rolling_mean's contiguous path gives: its running sum over the same rows in the same
// order, from the first valid row on, formed afresh on its own restart rows (compute/restart.h).
// Segments of the longer restart period go side by side; the shorter period divides it, so its
// restarts fall at the same offsets in every segment. Rows before both averages exist are NaN, as
// the combination of a NaN average gives them there. Nothing when a sum meets a NaN or an infinity,
// or a window is longer than the rows after the leading NaNs: the rolling mean then takes its general
// path, and the caller computes the two averages apart. Each row is written once, into memory nothing
// filled first.
template <class Combine>
std::optional<Buffer<double>> mean_pair(Span values, std::uint64_t a, std::uint64_t b, Combine combine,
                                             seg::Path path, std::uint64_t origin) {
    const std::size_t len = values.size();
    if (a == 0 || b == 0 || a > len || b > len) return std::nullopt;
    const double* x = values.data();
    std::size_t f = 0;
    while (f < len && std::isnan(x[f])) ++f;
    const std::size_t wa = static_cast<std::size_t>(a), wb = static_cast<std::size_t>(b);
    if (len - f < std::max(wa, wb)) return std::nullopt;
    const double da = static_cast<double>(a), db = static_cast<double>(b);
    const kernels::Restarts ra(a, origin), rb(b, origin);
    const auto step = [x](double& s, std::size_t w, const kernels::Restarts& r, std::size_t i) {
        if (r.at(i)) {
            s = 0.0;
            for (std::size_t k = i + 1 - w; k <= i; ++k) s += x[k];
        } else {
            s += x[i];
            s -= x[i - w];
        }
    };
    // Once a sum is NaN or infinite it stays so up to the next restart row, where the rolling mean
    // tests it: testing every sum finds the same inputs.
    bool finite = true;
    const auto sum_of = [&](std::size_t w, const kernels::Restarts& r, std::size_t upto) {
        double s = 0.0;
        for (std::size_t i = f; i < f + w; ++i) s += x[i];
        finite = finite && kernels::finite(s);
        for (std::size_t i = f + w; i <= upto; ++i) {
            step(s, w, r, i);
            finite = finite && kernels::finite(s);
        }
        return s;
    };
    const std::size_t first = f + std::max(wa, wb) - 1;
    double sa = sum_of(wa, ra, first), sb = sum_of(wb, rb, first);
    double* o = nullptr;
    Buffer<double> out = ops::fresh_values<double>(len, o);
    kernels::nan_head_tail(o, first, len, len);
    o[first] = combine(sa / da, sb / db);
    auto exact = [&](std::size_t begin, std::size_t end) {
        double u = sa, v = sb;
        bool ok = true;
        for (std::size_t i = begin; i < end; ++i) {
            step(u, wa, ra, i);
            step(v, wb, rb, i);
            ok &= kernels::finite(u) & kernels::finite(v);
            o[i] = combine(u / da, v / db);
        }
        finite = finite && ok;
        sa = u;
        sb = v;
    };
    const kernels::Restarts& longer = ra.mask >= rb.mask ? ra : rb;
    const std::size_t p = longer.mask + 1;
    // Lane k is at row i + k p: a restart row of either average exactly when row i is.
    const auto step4 = [x, p](seg::V& s, std::size_t w, const kernels::Restarts& r, std::size_t i) {
        if (r.at(i)) {
            s = seg::splat(0.0);
            for (std::size_t k = i + 1 - w; k <= i; ++k) s += seg::gather(x + k, p);
        } else {
            s += seg::gather(x + i, p);
            s -= seg::gather(x + (i - w), p);
        }
    };
    auto lanes = [&](std::size_t r) {
        const seg::V dva = seg::splat(da), dvb = seg::splat(db);
        seg::V u = seg::splat(0.0), v = seg::splat(0.0);
        seg::M bad{};
        for (std::size_t i = r; i < r + p; ++i) {
            step4(u, wa, ra, i);
            step4(v, wb, rb, i);
            bad |= seg::non_finite(u) | seg::non_finite(v);
            seg::scatter(o + i, p, combine(u / dva, v / dvb));
        }
        finite = finite && !seg::any(bad);
        sa = u[3];
        sb = v[3];
        return true;
    };
    seg::run_grown([](std::size_t) {}, first + 1, len, longer, path, exact, lanes);
    if (!finite) return std::nullopt;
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
