#include "compute/indicators/trend/volatility.h"

#include <algorithm>

#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/recurrence.h"

namespace sarnel::volatility {

namespace {

// Rows all three inputs hold (they have one length whenever callers keep their promise).
std::size_t common_len(std::span<const double> h, std::span<const double> l, std::span<const double> c) {
    return std::min({h.size(), l.size(), c.size()});
}

double tr_at(std::span<const double> h, std::span<const double> l, std::span<const double> c, std::size_t i) {
    return true_range(h[i], l[i], c[i - 1]);
}

double natr_of(double atr, double close) noexcept { return (atr / close) * 100.0; }

// Runs the seed rule over the true ranges, then the Wilder step; calls seeded(i) with the seed's row,
// then at(i, atr) for every row from the seed on (a long run goes as segments side by side, so rows
// may come in any order). Returns the
// ATR after row settled - 1 when the seed lies among the first `settled` rows (what atr_seed gives
// over them); nothing otherwise, and nothing at all when fewer than n true ranges are valid.
template <class Seeded, class At>
std::optional<double> run_atr(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                              std::uint64_t n, std::size_t settled, Seeded&& seeded, At&& at) {
    if (n == 0) return std::nullopt;
    const std::size_t len = common_len(h, l, c);
    const double decay = kernels::wilder_decay(n), weight = kernels::wilder_weight(n);
    double sum = 0.0;
    std::uint64_t count = 0;
    std::size_t i = 1;
    for (; i < len; ++i) {
        const double t = tr_at(h, l, c, i);
        if (std::isnan(t)) continue;
        sum += t;
        if (++count == n) break;
    }
    if (count < n) return std::nullopt;
    const double s = sum / static_cast<double>(n);
    seeded(i);
    at(i, s);
    const auto [mid, last] = kernels::recurrence::run_split<kernels::recurrence::kSegments>(
        i + 1, std::min(settled, len), len, s, kernels::recurrence::warmup_rows(decay),
        [&](double& v, std::size_t r) { v = kernels::wilder_step(v, tr_at(h, l, c, r), decay, weight); },
        [&](double v, std::size_t r) { at(r, v); },
        [&](std::size_t r) { return kernels::recurrence::guess_from(tr_at(h, l, c, r)); });
    if (i >= settled) return std::nullopt;
    return mid;
}

template <class Value>
FirstPass atr_values(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                     std::uint64_t n, std::uint64_t settled, Value value) {
    // Zeroed at once (the fastest fill there is), then every row the run does not write set to NaN: the
    // rows before the seed and past the common length.
    FirstPass res{kernels::reserved(h.size()), std::nullopt};
    res.values.resize(h.size());
    double* o = res.values.data();
    std::size_t seed = h.size();
    const std::size_t upto = static_cast<std::size_t>(std::min<std::uint64_t>(settled, h.size()));
    if (const auto atr = run_atr(
            h, l, c, n, upto, [&seed](std::size_t i) { seed = i; },
            [o, &value, c](std::size_t i, double s) { o[i] = value(s, c[i]); }))
        res.state = IndicatorState{*atr};
    std::fill(o, o + seed, kNaN);
    if (seed < h.size()) std::fill(o + std::max(seed, common_len(h, l, c)), o + h.size(), kNaN);
    return res;
}

template <class Map>
std::optional<Resumed> resume_with(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                                   std::uint64_t n, std::uint64_t r, std::span<const double> state, Map&& map) {
    if (r == 0 || state.size() != 1) return std::nullopt;
    const std::size_t len = common_len(h, l, c);
    if (r >= len) return Resumed{{}, IndicatorState{state[0]}};
    const double decay = kernels::wilder_decay(n), weight = kernels::wilder_weight(n);
    double s = state[0];
    Resumed res{std::vector<double>(len - r), {}};
    for (std::size_t i = r; i < len; ++i) {
        s = kernels::wilder_step(s, tr_at(h, l, c, i), decay, weight);
        res.values[i - r] = map(s, i);
    }
    res.state = {s};
    return res;
}

}  // namespace

SARNEL_LANES_LOOP std::vector<double> tr(std::span<const double> h, std::span<const double> l,
                                          std::span<const double> c) {
    const std::size_t len = common_len(h, l, c);
    const double *hp = h.data(), *lp = l.data(), *cp = c.data();
    // Rows are independent: four at a time from consecutive loads, written once in order.
    return in_chunks(h.size(), [=](std::size_t first, std::size_t end, double* out) {
        std::size_t r = first;
        if (r == 0) out[r++] = kNaN;
        const std::size_t last = std::max(r, std::min(end, len));
        namespace lanes = kernels::lanes;
        for (; r + lanes::kLanes <= last; r += lanes::kLanes)
            lanes::store(out + r, true_range(lanes::load(hp + r), lanes::load(lp + r), lanes::load(cp + r - 1)));
        for (; r < last; ++r) out[r] = true_range(hp[r], lp[r], cp[r - 1]);
        for (; r < end; ++r) out[r] = kNaN;
    });
}

std::vector<double> atr(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                        std::uint64_t n) {
    return atr_first(h, l, c, n, h.size()).values;
}

SARNEL_HOT_LOOP FirstPass atr_first(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                                    std::uint64_t n, std::uint64_t settled) {
    return atr_values(h, l, c, n, settled, [](double s, double) { return s; });
}

std::vector<double> natr(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                         std::uint64_t n) {
    return natr_first(h, l, c, n, h.size()).values;
}

SARNEL_HOT_LOOP FirstPass natr_first(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                                     std::uint64_t n, std::uint64_t settled) {
    return atr_values(h, l, c, n, settled, [](double s, double close) { return natr_of(s, close); });
}

SARNEL_HOT_LOOP std::optional<IndicatorState> atr_seed(std::span<const double> h, std::span<const double> l,
                                                       std::span<const double> c, std::uint64_t n) {
    const auto last = run_atr(h, l, c, n, common_len(h, l, c), [](std::size_t) {}, [](std::size_t, double) {});
    if (!last) return std::nullopt;
    return IndicatorState{*last};
}

std::optional<Resumed> atr_resume(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                                  std::uint64_t n, std::uint64_t r, std::span<const double> state) {
    return resume_with(h, l, c, n, r, state, [](double s, std::size_t) { return s; });
}

std::optional<Resumed> natr_resume(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                                   std::uint64_t n, std::uint64_t r, std::span<const double> state) {
    return resume_with(h, l, c, n, r, state, [&](double s, std::size_t i) { return natr_of(s, c[i]); });
}

std::optional<double> atr_peek(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                               std::uint64_t n, std::uint64_t r, std::span<const double> state) {
    if (r == 0 || r >= common_len(h, l, c) || state.size() != 1) return std::nullopt;
    return kernels::wilder_step(state[0], tr_at(h, l, c, r), kernels::wilder_decay(n), kernels::wilder_weight(n));
}

std::optional<double> natr_peek(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                                std::uint64_t n, std::uint64_t r, std::span<const double> state) {
    const auto a = atr_peek(h, l, c, n, r, state);
    if (!a) return std::nullopt;
    return natr_of(*a, c[r]);
}

}  // namespace sarnel::volatility
