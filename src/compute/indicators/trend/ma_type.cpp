#include "compute/indicators/trend/ma_type.h"
#include "compute/indicators/trend/ma_type_parts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "compute/indicators/group_util.h"
#include "compute/indicators/hilbert/hilbert.h"
#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/kama.h"
#include "compute/indicators/trend/macd.h"
#include "compute/indicators/trend/ma.h"
#include "compute/indicators/trend/ma_oscillator.h"
#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/restart.h"
#include "compute/running_sums.h"
#include "compute/segments.h"
#include "compute/state.h"
#include "core/column/elementwise.h"
#include "core/error.h"
#include "core/util/cpu.h"
#include "core/util/int_math.h"

namespace sarnel::exec {

namespace {

using Span = std::span<const double>;
using Average = std::vector<double> (*)(Span, std::uint64_t n, std::uint64_t origin);

constexpr double kMamaFast = 0.5, kMamaSlow = 0.05;

// MAMA from the first valid row on, as the other types start there: over a derived series (a %K
// line, an average) its leading NaN rows would otherwise stop the cycle engine for good.
std::vector<double> mama_from_first_valid(Span x) {
    const std::size_t f = group_util::first_valid(x);
    if (f == 0) return hilbert::mama(x, kMamaFast, kMamaSlow, 0);
    std::vector<double> out(x.size(), kNaN);
    if (f == x.size()) return out;
    const std::vector<double> m = hilbert::mama(x.subspan(f), kMamaFast, kMamaSlow, 0);
    std::copy(m.begin(), m.end(), out.begin() + static_cast<std::ptrdiff_t>(f));
    return out;
}

// The same with the state after row settled - 1 (ma_type_seed's), from one pass.
FirstPass mama_first_from_first_valid(Span x, std::uint64_t settled) {
    const std::size_t f = group_util::first_valid(x);
    if (f == x.size()) return {std::vector<double>(x.size(), kNaN), std::nullopt};
    FirstPass m = hilbert::mama_first(x.subspan(f), kMamaFast, kMamaSlow, 0, sat_sub(settled, f));
    if (settled <= f) m.state.reset();
    if (m.state) m.state->push_back(static_cast<double>(f));
    if (f == 0) return m;
    std::vector<double> out(x.size(), kNaN);
    std::copy(m.values.begin(), m.values.end(), out.begin() + static_cast<std::ptrdiff_t>(f));
    return {std::move(out), std::move(m.state)};
}

constexpr std::array<Average, kMaTypeCount> kAverages = {
    [](Span x, std::uint64_t n, std::uint64_t origin) { return kernels::rolling_mean(x, n, origin); },
    [](Span x, std::uint64_t n, std::uint64_t) { return kernels::ema(x, n, kernels::ema_alpha(n)); },
    [](Span x, std::uint64_t n, std::uint64_t origin) { return ma::wma(x, n, origin); },
    [](Span x, std::uint64_t n, std::uint64_t) { return cascade::dema(x, n); },
    [](Span x, std::uint64_t n, std::uint64_t) { return cascade::tema(x, n); },
    [](Span x, std::uint64_t n, std::uint64_t origin) { return cascade::trima(x, n, origin); },
    [](Span x, std::uint64_t n, std::uint64_t) { return kama::kama(x, n); },
    [](Span x, std::uint64_t, std::uint64_t) { return mama_from_first_valid(x); },
    [](Span x, std::uint64_t n, std::uint64_t) { return cascade::t3(x, n, 0.7); },
};

// The types whose kernels read a column as stored (integer, float32 or bool values converted as they
// are read); the others run over its float64 image. Nothing from a kernel that cannot promise the
// image's bits in one pass.
using StoredAverage = std::optional<std::vector<double>> (*)(const kernels::InputSpan&, std::uint64_t n,
                                                             std::uint64_t origin);
constexpr std::array<StoredAverage, kMaTypeCount> kStoredAverages = {
    [](const kernels::InputSpan& x, std::uint64_t n, std::uint64_t origin) {
        return kernels::rolling_mean_stored(x, n, origin);
    },
    nullptr,
    [](const kernels::InputSpan& x, std::uint64_t n, std::uint64_t origin) {
        return std::optional(ma::wma_stored(x, n, origin));
    },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Lookback as (multiple of n - 1, constant): code 6 is n, code 7 is 32 whatever n.
struct Lookback {
    std::uint64_t per_period;
    std::uint64_t constant;
    bool plain_n;
};
constexpr std::array<Lookback, kMaTypeCount> kLookbacks = {{
    {1, 0, false}, {1, 0, false}, {1, 0, false}, {2, 0, false}, {3, 0, false},
    {1, 0, false}, {0, 0, true},  {0, 32, false}, {6, 0, false},
}};

[[noreturn]] void unreachable(MaType code) {
    internal_error("internal error: entered unreachable code: matype " + std::to_string(code) +
                   " is rejected by the spec bound");
}

// A count stored in a state: a whole number in 0 .. limit.
std::optional<std::uint64_t> count_of(double v, std::uint64_t limit) {
    if (!(v >= 0.0) || v > static_cast<double>(limit) || v != std::floor(v)) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

}  // namespace

std::vector<double> ma_by_type(std::span<const double> values, std::uint64_t n, MaType code, std::uint64_t origin) {
    if (code >= kMaTypeCount) unreachable(code);
    return kAverages[code](values, n, origin);
}

std::optional<std::vector<double>> ma_by_type_stored(const kernels::InputSpan& values, std::uint64_t n,
                                                     MaType code, std::uint64_t origin) {
    if (code >= kMaTypeCount) unreachable(code);
    if (!kStoredAverages[code]) return std::nullopt;
    return kStoredAverages[code](values, n, origin);
}

std::uint64_t ma_type_lookback(std::uint64_t n, MaType code) {
    if (code >= kMaTypeCount) unreachable(code);
    const auto& l = kLookbacks[code];
    if (l.plain_n) return n;
    return sat_add(sat_mul(l.per_period, sat_sub(n, 1)), l.constant);
}

bool ma_type_recursive(MaType code) { return code == 1 || code == 3 || code == 4 || (code >= 6 && code <= 8); }

// MAMA's state ends with its first valid row, from which the cycle engine counts rows.
std::optional<IndicatorState> ma_type_seed(std::span<const double> x, std::uint64_t n, MaType code) {
    switch (code) {
        case 1: return ma::ema_seed(x, n);
        case 3: return cascade::dema_seed(x, n);
        case 4: return cascade::tema_seed(x, n);
        case 6: return kama::kama_seed(x, n);
        case 7: {
            const std::size_t f = group_util::first_valid(x);
            if (f == x.size()) return std::nullopt;
            auto s = hilbert::mama_seed(x.subspan(f), kMamaFast, kMamaSlow);
            if (s) s->push_back(static_cast<double>(f));
            return s;
        }
        case 8: return cascade::t3_seed(x, n);
        default: return std::nullopt;
    }
}

std::optional<Resumed> ma_type_resume(std::span<const double> x, std::uint64_t n, MaType code, std::uint64_t start,
                                      std::uint64_t row_origin, std::span<const double> state) {
    switch (code) {
        case 1: return ma::ema_resume(x, n, start, state);
        case 3: return cascade::dema_resume(x, n, start, state);
        case 4: return cascade::tema_resume(x, n, start, state);
        case 6: return kama::kama_resume(x, n, start, state);
        case 7: {
            if (state.size() != hilbert::kMamaLayout + 1 || start > x.size()) return std::nullopt;
            const auto f = count_of(state.back(), kMaxRows);
            if (!f) return std::nullopt;
            // Row i of x is row row_origin + i - f of the series the engine ran over.
            std::size_t skip = 0;
            std::uint64_t origin = 0;
            if (row_origin >= *f) {
                origin = row_origin - *f;
            } else {
                if (*f - row_origin > start) return std::nullopt;
                skip = static_cast<std::size_t>(*f - row_origin);
            }
            auto r = hilbert::mama_resume(x.subspan(skip), kMamaFast, kMamaSlow, 0, start - skip, origin,
                                          state.first(hilbert::kMamaLayout));
            if (r) r->state.push_back(state.back());
            return r;
        }
        case 8: return cascade::t3_resume(x, n, 0.7, start, state);
        default: return std::nullopt;
    }
}

FirstPass ma_type_first(std::span<const double> x, std::uint64_t n, MaType code, std::uint64_t settled) {
    settled = std::min<std::uint64_t>(settled, x.size());
    switch (code) {
        case 1: return ma::ema_first(x, n, settled);
        case 3: return cascade::dema_first(x, n, settled);
        case 4: return cascade::tema_first(x, n, settled);
        case 6: return kama::kama_first(x, n, settled);
        case 7: return mama_first_from_first_valid(x, settled);
        case 8: return cascade::t3_first(x, n, 0.7, settled);
        default: return FirstPass{ma_by_type(x, n, code), ma_type_seed(x.first(settled), n, code)};
    }
}

// ---- stages -------------------------------------------------------------------------------------------
//
// State: [the series' row after the last one, k, the last k input rows, the recursive type's state].

namespace {

// The exponential types, whose rows before the seed are NaN however their input goes on.
bool seeds_by_count(MaType code) { return code == 1 || code == 3 || code == 4 || code == 8; }

// A recursive type's own state over `series`; when it has none and the series stays missing after
// it, the empty state that marks it missing for good: an exponential type never seeds then, and KAMA
// and MAMA, which seed a fixed number of rows after the first number, never start without one.
std::optional<IndicatorState> own_or_missing(std::optional<IndicatorState> own, MaStage s, bool missing_input,
                                             Span series) {
    if (own || !missing_input) return own;
    if (seeds_by_count(s.code) || group_util::first_valid(series) == series.size()) return IndicatorState{};
    return own;
}

}  // namespace

namespace {

// `values` after `lead` NaN rows.
std::vector<double> after_nan_rows(std::size_t lead, std::vector<double> values) {
    if (lead == 0) return values;
    auto out = kernels::reserved(lead + values.size());
    kernels::append_nan(out, lead);
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

// ma_by_type over the values from row `start` on, after `start` NaN rows (a result of values.size()
// rows, row i the average's value at row i); `origin` as ma_by_type's, of the row `start`. The simple
// and exponential averages write there directly rather than being copied.
std::vector<double> ma_by_type_after(Span values, std::size_t start, std::uint64_t n, MaType code,
                                     std::uint64_t origin = 0) {
    const Span series = values.subspan(start);
    if (code == 0) return kernels::rolling_mean_after(start, series, n, origin);
    if (code == 1) return kernels::ema_first(series, n, kernels::ema_alpha(n), series.size(), start).values;
    return after_nan_rows(start, ma_by_type(series, n, code, origin));
}

// The state ma_stage_first gives a bounded type over the values from row `start` on (its values aside).
std::optional<IndicatorState> bounded_stage_state(Span values, std::size_t start, MaStage s, std::uint64_t settled) {
    const Span series = values.subspan(start);
    settled = std::min<std::uint64_t>(settled, series.size());
    const auto plan = stage_plan(s);
    if (!plan || plan->recursive || settled > kMaxRows) return std::nullopt;
    return stage_state(series.first(settled), *plan, {});
}

// ma_stage_first over the values from row `start` on, its values after `start` NaN rows as above;
// `settled` counts rows from `start`.
FirstPass ma_stage_first_after(Span values, std::size_t start, MaStage s, std::uint64_t settled,
                               bool missing_input = false, std::uint64_t origin = 0) {
    const Span series = values.subspan(start);
    settled = std::min<std::uint64_t>(settled, series.size());
    const auto plan = stage_plan(s);
    if (!plan || settled > kMaxRows || (origin != 0 && !plan->recursive))
        return FirstPass{ma_by_type_after(values, start, s.n, s.code, origin), std::nullopt};
    if (!plan->recursive)
        return FirstPass{ma_by_type_after(values, start, s.n, s.code), stage_state(series.first(settled), *plan, {})};
    FirstPass f;
    if (s.code == 1) {
        f = kernels::ema_first(series, s.n, kernels::ema_alpha(s.n), settled, start);
    } else {
        f = ma_type_first(series, s.n, s.code, settled);
        f.values = after_nan_rows(start, std::move(f).take_values());  // wherever the type wrote them
        f.fresh = Buffer<double>{};
    }
    f.state = stage_state(series.first(settled), *plan,
                          own_or_missing(std::move(f.state), s, missing_input, series.first(settled)));
    return f;
}

}  // namespace

FirstPass ma_stage_first(std::span<const double> series, MaStage s, std::uint64_t settled, bool missing_input,
                         std::uint64_t origin) {
    return ma_stage_first_after(series, 0, s, settled, missing_input, origin);
}

std::optional<IndicatorState> ma_stage_seed(std::span<const double> series, MaStage s, bool missing_input) {
    const auto plan = stage_plan(s);
    const std::uint64_t len = series.size();
    if (!plan || len > kMaxRows) return std::nullopt;
    std::optional<IndicatorState> own;
    if (plan->recursive) {
        own = own_or_missing(ma_type_seed(series, s.n, s.code), s, missing_input, series);
        if (!own) return std::nullopt;
    }
    return stage_state(series, *plan, own);
}

bool ma_stage_missing(std::span<const double> state, MaStage s) {
    const auto plan = stage_plan(s);
    if (!plan || !plan->recursive || state.size() < 2) return false;
    const auto k = count_of(state[1], state.size() - 2);
    if (!k) return false;
    const Span own = state.subspan(2 + *k);
    if (own.empty()) return true;
    // MAMA by its average alone: the cycle engine's buffers may hold a NaN that leaves them again.
    if (s.code == 7) return own.size() > hilbert::kEngineLayout && std::isnan(own[hilbert::kEngineLayout]);
    return std::any_of(own.begin(), own.end(), [](double v) { return std::isnan(v); });
}

std::optional<Resumed> ma_stage_resume(std::span<const double> fresh, MaStage s, std::span<const double> state) {
    const auto plan = stage_plan(s);
    if (!plan || state.size() < 2) return std::nullopt;
    const auto next = count_of(state[0], kMaxRows);
    const auto k = count_of(state[1], std::min<std::uint64_t>(plan->kept, state.size() - 2));
    if (!next || !k || *k > *next || fresh.size() > kMaxRows - *next) return std::nullopt;
    // A state keeps fewer rows than its plan only while the series is that short.
    if (*k < plan->kept && *k != *next) return std::nullopt;
    const Span own = state.subspan(2 + *k);
    std::vector<double> buffer(state.begin() + 2, state.begin() + 2 + static_cast<std::ptrdiff_t>(*k));
    buffer.insert(buffer.end(), fresh.begin(), fresh.end());
    const std::uint64_t first_row = *next - *k;  // the series' row of buffer[0]
    Resumed out;
    IndicatorState after;
    if (plan->recursive && own.empty()) {
        // Missing for good: NaN on every row, as the batch form writes where the average never starts.
        out.values = nan_vector(fresh.size());
    } else if (plan->recursive) {
        auto r = ma_type_resume(buffer, s.n, s.code, *k, first_row, own);
        if (!r || r->values.size() != fresh.size()) return std::nullopt;
        out.values = std::move(r->values);
        after = std::move(r->state);
    } else {
        if (!own.empty()) return std::nullopt;
        // Recompute from the first kept row where the sums restart, as they did in the full computation.
        const std::uint64_t mask = plan->period - 1;
        const std::uint64_t drop = (plan->period - (first_row & mask)) & mask;
        if (drop > *k) return std::nullopt;
        const std::vector<double> avg = ma_by_type(Span(buffer).subspan(drop), s.n, s.code);
        const Span tail = last(avg, fresh.size());
        out.values.assign(tail.begin(), tail.end());
    }
    const Span kept = last(buffer, plan->kept);
    out.state.reserve(2 + kept.size() + after.size());
    out.state.push_back(static_cast<double>(*next + fresh.size()));
    out.state.push_back(static_cast<double>(kept.size()));
    out.state.insert(out.state.end(), kept.begin(), kept.end());
    out.state.insert(out.state.end(), after.begin(), after.end());
    return out;
}

// ---- states of several parts ----------------------------------------------------------------------------

void append_part(IndicatorState& out, std::span<const double> part) {
    out.push_back(static_cast<double>(part.size()));
    out.insert(out.end(), part.begin(), part.end());
}

std::optional<std::span<const double>> PartReader::next() {
    if (rest_.empty()) return std::nullopt;
    const auto n = count_of(rest_[0], rest_.size() - 1);
    if (!n) return std::nullopt;
    const auto part = rest_.subspan(1, *n);
    rest_ = rest_.subspan(1 + *n);
    return part;
}

// ---- macdext --------------------------------------------------------------------------------------------
//
// State: the fast stage, the slow stage and, with a signal, the signal's stage over the line.

namespace {

std::vector<double> minus(Span a, Span b) {
    std::vector<double> out(a.size(), kNaN);
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = a[i] - b[i];
    return out;
}

}  // namespace

std::optional<IndicatorState> macdext_seed(std::span<const double> x, MaStage fast, MaStage slow,
                                           std::optional<MaStage> signal) {
    const auto a = ma_stage_seed(x, fast);
    const auto b = ma_stage_seed(x, slow);
    if (!a || !b) return std::nullopt;
    IndicatorState out;
    append_part(out, *a);
    append_part(out, *b);
    if (signal) {
        const std::vector<double> line = minus(ma_by_type(x, fast.n, fast.code), ma_by_type(x, slow.n, slow.code));
        const auto c = ma_stage_seed(line, *signal, ma_stage_missing(*a, fast) || ma_stage_missing(*b, slow));
        if (!c) return std::nullopt;
        append_part(out, *c);
    }
    return out;
}

namespace {

// a[i] - b[i] into the rows of b.
void subtract_from(Span a, std::span<double> b) {
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = a[i] - b[i];
}

// The line, fast - slow, with the two stages' states after row settled - 1: in one pass where both
// averages are simple or both exponential (ma_oscillator), else from the two stages apart, the fast
// one's vector becoming the line.
FirstPass macdext_line_first(Span x, MaStage fast, MaStage slow, std::uint64_t settled, std::uint64_t origin) {
    if (fast.code != slow.code || fast.code > 1) {
        FirstPass a = ma_stage_first(x, fast, settled, false, origin);
        FirstPass b = ma_stage_first(x, slow, settled, false, origin);
        subtract_from(a.values, b.values);
        FirstPass out{std::move(b.values), std::nullopt};
        if (a.state && b.state) {
            out.state.emplace();
            append_part(*out.state, *a.state);
            append_part(*out.state, *b.state);
        }
        return out;
    }
    settled = std::min<std::uint64_t>(settled, x.size());
    FirstPass line = ma_oscillator(x, fast.n, slow.n, fast.code, false, settled, origin);
    // An exponential average's own state is its one value, present once it is seeded.
    std::optional<IndicatorState> own_fast, own_slow;
    if (line.state) {
        own_fast = IndicatorState{(*line.state)[1]};
        own_slow = IndicatorState{(*line.state)[2]};
    }
    line.state.reset();
    const auto pf = stage_plan(fast), ps = stage_plan(slow);
    if (!pf || !ps || settled > kMaxRows || origin != 0) return line;
    const auto a = stage_state(x.first(settled), *pf, own_fast);
    const auto b = stage_state(x.first(settled), *ps, own_slow);
    if (a && b) {
        line.state.emplace();
        append_part(*line.state, *a);
        append_part(*line.state, *b);
    }
    return line;
}

// The signal (output 1) or the histogram (output 2) of three exponential averages in one pass: the
// MACD signal's, which feeds the line to its average as it forms it, row by row. Where every average
// stays finite to the last row those are the same operations on the same numbers as the averages
// computed apart (NaN wherever one is not seeded yet), so the values and the states are theirs bit for
// bit; nothing otherwise (a missing or non-finite value reached an average, whose NaN the two paths
// may carry with other bits, or the signal never seeds): the caller then takes the averages apart.
// A finite last value is enough to tell: a non-finite average stays so and makes the line, the
// signal and the histogram non-finite from there on.
std::optional<FirstPass> macdext_ema_first(Span x, MaStage fast, MaStage slow, MaStage signal, int output,
                                           std::uint64_t settled) {
    settled = std::min<std::uint64_t>(settled, x.size());
    if (x.empty() || settled > kMaxRows) return std::nullopt;
    FirstPass one = macd::macd_signal_first(x, fast.n, slow.n, signal.n, output == 2, settled, true);
    if (!std::isfinite(one.rows().back())) return std::nullopt;
    if (one.state) {
        const auto plan = stage_plan(fast);  // the one plan of every exponential stage
        if (!plan || one.state->size() != 3) return std::nullopt;
        const IndicatorState own = std::move(*one.state);
        const Span rows = x.first(settled);
        IndicatorState parts;
        for (const double v : own) append_part(parts, *stage_state(rows, *plan, IndicatorState{v}));
        one.state = std::move(parts);
    }
    return one;
}

}  // namespace

FirstPass macdext_first(std::span<const double> x, MaStage fast, MaStage slow, std::optional<MaStage> signal,
                        int output, std::uint64_t settled, std::uint64_t origin) {
    if (signal && output != 0 && origin == 0 && fast.code == 1 && slow.code == 1 && signal->code == 1) {
        if (auto one = macdext_ema_first(x, fast, slow, *signal, output, settled)) return std::move(*one);
    }
    FirstPass out = macdext_line_first(x, fast, slow, settled, origin);
    if (!signal) return out;
    // The line stays missing once one of its averages does.
    bool line_missing = false;
    if (out.state) {
        PartReader parts(*out.state);
        const auto pa = parts.next(), pb = parts.next();
        line_missing = (pa && ma_stage_missing(*pa, fast)) || (pb && ma_stage_missing(*pb, slow));
    }
    const Span line = out.rows();
    FirstPass c = ma_stage_first(line, *signal, settled, line_missing, origin);
    if (out.state && c.state) {
        append_part(*out.state, *c.state);
    } else {
        out.state.reset();
    }
    if (output != 1) subtract_from(line, c.values);
    out.values = std::move(c.values);
    out.fresh = {};
    return out;
}

std::optional<Resumed> macdext_resume(std::span<const double> x, MaStage fast, MaStage slow,
                                      std::optional<MaStage> signal, int output, std::uint64_t start,
                                      std::span<const double> state) {
    if (start > x.size()) return std::nullopt;
    const Span fresh = x.subspan(start);
    PartReader parts(state);
    const auto pa = parts.next(), pb = parts.next();
    const auto pc = signal ? parts.next() : std::optional<Span>(Span());
    if (!pa || !pb || !pc || !parts.done()) return std::nullopt;
    auto a = ma_stage_resume(fresh, fast, *pa);
    auto b = ma_stage_resume(fresh, slow, *pb);
    if (!a || !b) return std::nullopt;
    Resumed out{minus(a->values, b->values), {}};
    append_part(out.state, a->state);
    append_part(out.state, b->state);
    if (signal) {
        auto c = ma_stage_resume(out.values, *signal, *pc);
        if (!c) return std::nullopt;
        append_part(out.state, c->state);
        out.values = output == 1 ? std::move(c->values) : minus(out.values, c->values);
    }
    return out;
}

// ---- mavp -----------------------------------------------------------------------------------------------
//
// Each distinct clamped period is averaged once, over the suffix of the values that puts its first value
// on the row `first` (the first value row of the longest period), and its rows take that average.
// State: one part per period from p_min to p_max (a single one for MAMA, which does not read the
// period): the stage of that period's average, for every period whether a row has taken it yet or not,
// so that a row taking a period for the first time continues that average from its own state, never
// from the rows a bounded frame still holds.

std::uint64_t mavp_period(double raw, std::uint64_t p_min, std::uint64_t p_max) {
    const std::int64_t r = util::saturating_cast<std::int64_t>(raw);
    if (r < static_cast<std::int64_t>(p_min)) return p_min;
    if (static_cast<std::uint64_t>(r) > p_max) return p_max;
    return static_cast<std::uint64_t>(r);
}

namespace {

// The periods that get a part of their own.
std::uint64_t mavp_stages(std::uint64_t p_min, std::uint64_t p_max, MaType code) {
    return code == 7 ? 1 : p_max - p_min + 1;
}

// The least and the largest period value of the rows, each clamped to lo .. hi (NaN taken as lo), four
// rows to a vector.
SARNEL_LANES_LOOP std::pair<double, double> clamped_range(Span periods, double lo, double hi) {
    using V = kernels::lanes::F64x4;
    const V vlo = kernels::lanes::splat(lo), vhi = kernels::lanes::splat(hi);
    V least[2] = {vhi, vhi}, most[2] = {vlo, vlo};
    std::size_t i = 0;
    for (; i + 8 <= periods.size(); i += 8) {
        for (std::size_t g = 0; g < 2; ++g) {
            V v = kernels::lanes::load(periods.data() + i + 4 * g);
            v = v >= vlo ? v : vlo;
            v = v <= vhi ? v : vhi;
            least[g] = v < least[g] ? v : least[g];
            most[g] = v > most[g] ? v : most[g];
        }
    }
    double a = hi, b = lo;
    for (std::size_t g = 0; g < 2; ++g) {
        for (std::size_t k = 0; k < 4; ++k) {
            a = std::min(a, least[g][k]);
            b = std::max(b, most[g][k]);
        }
    }
    for (; i < periods.size(); ++i) {
        const double v = std::min(periods[i] >= lo ? periods[i] : lo, hi);
        a = std::min(a, v);
        b = std::max(b, v);
    }
    return {a, b};
}

// The part (period - p_min, 0 for MAMA) each row of `periods` takes, and which parts some row takes;
// `of_row` stays empty when every row takes the same part, `only`.
struct MavpParts {
    std::vector<std::uint32_t> of_row;
    std::vector<std::uint8_t> used;
    std::uint32_t only = 0;
};

MavpParts mavp_parts(Span periods, std::uint64_t p_min, std::uint64_t p_max, MaType code) {
    MavpParts out{{}, std::vector<std::uint8_t>(mavp_stages(p_min, p_max, code), 0), 0};
    if (periods.empty()) return out;
    if (code == 7) {
        out.used[0] = 1;
        return out;
    }
    const double lo = static_cast<double>(p_min), hi = static_cast<double>(p_max);
    const auto [low, high] = clamped_range(periods, lo, hi);
    const std::uint32_t least = part_of(low, lo, hi), most = part_of(high, lo, hi);
    if (least == most) {
        out.used[least] = 1;
        out.only = least;
        return out;
    }
    out.of_row.resize(periods.size());
    for (std::size_t i = 0; i < periods.size(); ++i) {
        const std::uint32_t j = part_of(periods[i], lo, hi);
        out.of_row[i] = j;
        out.used[j] = 1;
    }
    return out;
}

// The part row i takes.
inline std::uint32_t part_at(const MavpParts& parts, std::size_t i) {
    return parts.of_row.empty() ? parts.only : parts.of_row[i];
}

namespace seg = kernels::segments;

// The most periods, and the longest, that the joint pass of simple averages takes.
constexpr std::uint64_t kJointPeriods = 32;
constexpr std::uint64_t kJointLongest = 256;

// The simple averages of periods p_min .. p_max in one pass over the rows, each row dividing the sum
// of its own period's window. Each period's sum is the one the rolling mean forms over that period's
// suffix of the values (the window's own rows, its blocks placed from the suffix's first row,
// compute/running_sums.h), so every value is the per-period average's. Empty unless the periods fit
// the limits above.
SARNEL_LANES_LOOP std::optional<std::vector<double>> mavp_simple_joint(Span values, const MavpParts& parts,
                                                                      std::uint64_t p_min, std::uint64_t p_max,
                                                                      std::size_t first, std::size_t rows,
                                                                      std::uint64_t origin) {
    const std::size_t count = static_cast<std::size_t>(p_max - p_min + 1);
    if (count > kJointPeriods || p_max > kJointLongest || parts.of_row.empty() || first + 1 < p_max) return std::nullopt;
    const double* x = values.data();
    std::vector<kernels::running::Blocks> blocks;
    blocks.reserve(count);
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t p = static_cast<std::size_t>(p_min) + j;
        if (ma_type_lookback(p, 0) != p - 1) return std::nullopt;
        blocks.emplace_back(p, origin);
    }
    auto out = kernels::reserved(values.size());
    kernels::append_nan(out, first);
    for (std::size_t r = first; r < rows; ++r) {
        const std::uint32_t j = parts.of_row[r - first];
        const std::size_t p = static_cast<std::size_t>(p_min) + j;
        // Period p's suffix starts at row first + 1 - p; row r is its row r - (first + 1 - p).
        const double* suffix = x + (first + 1 - p);
        out.push_back(kernels::running::window_mean_at([suffix](std::size_t k) { return suffix[k]; },
                                                       r - (first + 1 - p), p, blocks[j]));
    }
    kernels::append_nan(out, values.size() - rows);
    return out;
}

// The variable-period average; `average(p, start)` gives the average of period p over the values from
// row start on, after start NaN rows (row i of it is the average at row i), once for each period some
// row takes, in increasing order. The parts of the rows from the first value row on go to `parts_out`
// when it is given and they were formed.
template <class Average>
std::vector<double> mavp_pass(Span values, Span periods, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                              Average&& average, std::optional<MavpParts>* parts_out = nullptr,
                              bool* joint = nullptr, std::uint64_t origin = 0) {
    const std::size_t len = values.size();
    if (p_min < 1 || p_min > p_max || p_max > kMaxPeriod || code >= kMaTypeCount)
        internal_error("internal error: entered unreachable code: mavp periods are bounded by its argument rules");
    const std::uint64_t first = ma_type_lookback(p_max, code);
    const std::size_t rows = std::min(len, periods.size());
    if (first >= rows) return nan_vector(len);
    std::optional<MavpParts> own_parts;
    const MavpParts& parts =
        (parts_out ? *parts_out : own_parts).emplace(mavp_parts(periods.subspan(first, rows - first), p_min, p_max, code));
    const auto start_of = [&](std::uint64_t p) {
        const std::uint64_t own = ma_type_lookback(p, code);
        // Averages of longer periods start later, so a shorter period's suffix begins at or before row 0.
        if (own > first) internal_error("internal error: entered unreachable code: mavp lookback above its maximum");
        return static_cast<std::size_t>(first - own);
    };
    const auto used = static_cast<std::size_t>(std::count(parts.used.begin(), parts.used.end(), 1));
    if (used == 1) {
        // One period for every row: its average is the result, shifted to its start row.
        const std::uint64_t j = static_cast<std::uint64_t>(std::find(parts.used.begin(), parts.used.end(), 1) - parts.used.begin());
        const std::size_t start = start_of(p_min + j);
        std::vector<double> avg = average(p_min + j, start);
        kernels::nan_head_tail(avg.data(), first, rows, avg.size());
        return avg;
    }
    if (code == 0) {
        if (auto rows_of_all =
                mavp_simple_joint(values, parts, p_min, p_max, static_cast<std::size_t>(first), rows, origin)) {
            if (joint) *joint = true;
            return std::move(*rows_of_all);
        }
    }
    // The rows of each part in increasing order (a counting sort), so that each average is copied into
    // its own rows alone rather than tested against every row.
    const std::size_t n = rows - first;
    std::vector<std::size_t> begin(parts.used.size() + 1, 0);
    for (const std::uint32_t j : parts.of_row) ++begin[j + 1];
    for (std::size_t j = 0; j < parts.used.size(); ++j) begin[j + 1] += begin[j];
    std::vector<std::size_t> at(begin.begin(), begin.end() - 1);
    std::vector<std::size_t> by_part(n);
    for (std::size_t k = 0; k < n; ++k) by_part[at[parts.of_row[k]]++] = k;
    std::vector<double> out = nan_vector(len);
    double* o = out.data() + first;
    for (std::uint64_t j = 0; j < parts.used.size(); ++j) {
        if (!parts.used[j]) continue;
        const std::size_t start = start_of(p_min + j);
        const std::vector<double> avg = average(p_min + j, start);
        const double* a = avg.data() + first;
        for (std::size_t r = begin[j]; r < begin[j + 1]; ++r) o[by_part[r]] = a[by_part[r]];
    }
    return out;
}

// Checks shared by the seed and first-read forms; the state's parts are then added per period.
bool mavp_seeds(Span values, Span periods, std::uint64_t p_min, std::uint64_t p_max, MaType code) {
    if (p_min < 1 || p_min > p_max || code >= kMaTypeCount || values.size() != periods.size()) return false;
    return ma_type_lookback(p_max, code) < values.size() && mavp_stages(p_min, p_max, code) <= kMaxKept;
}

// The stage of period p_min + j over the first `rows` values, from the row that puts its first value on
// the first value row of the longest period, as the pass averages it.
std::optional<IndicatorState> mavp_period_seed(Span values, std::uint64_t rows, std::uint64_t p_min,
                                               std::uint64_t p_max, std::uint64_t j, MaType code) {
    const std::uint64_t p = p_min + j;
    const std::uint64_t first = ma_type_lookback(p_max, code), own = ma_type_lookback(p, code);
    if (own > first || rows < first - own) return std::nullopt;
    const std::uint64_t start = first - own;
    return ma_stage_seed(values.subspan(start, rows - start), MaStage{p, code});
}

}  // namespace

std::vector<double> mavp(std::span<const double> values, std::span<const double> periods, std::uint64_t p_min,
                         std::uint64_t p_max, MaType code, std::uint64_t origin) {
    return mavp_pass(
        values, periods, p_min, p_max, code,
        [&](std::uint64_t p, std::size_t start) { return ma_by_type_after(values, start, p, code, origin); }, nullptr,
        nullptr, origin);
}

FirstPass mavp_first(std::span<const double> values, std::span<const double> periods, std::uint64_t p_min,
                     std::uint64_t p_max, MaType code, std::uint64_t settled) {
    settled = std::min<std::uint64_t>(settled, values.size());
    const Span head = values.first(settled);
    const bool seeds = mavp_seeds(head, periods.first(std::min<std::uint64_t>(settled, periods.size())), p_min, p_max, code);
    if (auto f = mavp_chain_first(values, periods, p_min, p_max, code, static_cast<std::size_t>(settled), seeds))
        return std::move(*f);
    if (code == 6)
        if (auto f = mavp_kama_first(values, periods, p_min, p_max, static_cast<std::size_t>(settled), seeds))
            return std::move(*f);
    std::vector<std::optional<IndicatorState>> stages(seeds ? mavp_stages(p_min, p_max, code) : 0);
    FirstPass out;
    std::optional<MavpParts> all;
    bool joint = false;
    out.values = mavp_pass(
        values, periods, p_min, p_max, code,
        [&](std::uint64_t p, std::size_t start) {
            FirstPass f = ma_stage_first_after(values, start, MaStage{p, code}, sat_sub(settled, start));
            if (seeds) stages[code == 7 ? 0 : p - p_min] = std::move(f.state);
            return std::move(f.values);
        },
        &all, &joint);
    if (!seeds) return out;
    const std::uint64_t first = ma_type_lookback(p_max, code);
    if (joint) {
        // The averages were not run one by one: the states of the periods in use, as they give them.
        for (std::uint64_t j = 0; j < all->used.size(); ++j) {
            if (!all->used[j]) continue;
            const std::size_t start = static_cast<std::size_t>(first - ma_type_lookback(p_min + j, code));
            stages[j] = bounded_stage_state(values, start, MaStage{p_min + j, code}, sat_sub(settled, start));
        }
    }
    // The periods no row takes yet, from their own averages of the settled rows.
    for (std::uint64_t j = 0; j < stages.size(); ++j)
        if (!all || !all->used[j]) stages[j] = mavp_period_seed(values, settled, p_min, p_max, j, code);
    out.state = mavp_state(stages);
    return out;
}

std::optional<IndicatorState> mavp_seed(std::span<const double> values, std::span<const double> periods,
                                        std::uint64_t p_min, std::uint64_t p_max, MaType code) {
    if (!mavp_seeds(values, periods, p_min, p_max, code)) return std::nullopt;
    if (auto state = mavp_chain_seed(values, p_min, p_max, code)) return state;
    if (code == 6)
        if (auto state = mavp_kama_seed(values, p_min, p_max)) return state;
    std::vector<std::optional<IndicatorState>> stages(mavp_stages(p_min, p_max, code));
    for (std::uint64_t j = 0; j < stages.size(); ++j)
        stages[j] = mavp_period_seed(values, values.size(), p_min, p_max, j, code);
    return mavp_state(stages);
}

std::optional<Resumed> mavp_resume(std::span<const double> values, std::span<const double> periods,
                                   std::uint64_t p_min, std::uint64_t p_max, MaType code, std::uint64_t start,
                                   std::span<const double> state) {
    if (p_min < 1 || p_min > p_max || code >= kMaTypeCount) return std::nullopt;
    if (values.size() != periods.size() || start > values.size()) return std::nullopt;
    const std::uint64_t count = mavp_stages(p_min, p_max, code);
    if (count > kMaxKept) return std::nullopt;
    const Span fresh = values.subspan(start);
    const MavpParts fresh_parts = mavp_parts(periods.subspan(start), p_min, p_max, code);
    std::vector<std::vector<double>> avg(count);
    Resumed out{std::vector<double>(fresh.size(), kNaN), {}};
    PartReader parts(state);
    for (std::uint64_t j = 0; j < count; ++j) {
        const auto part = parts.next();
        if (!part) return std::nullopt;
        auto r = ma_stage_resume(fresh, MaStage{p_min + j, code}, *part);
        if (!r) return std::nullopt;
        avg[j] = std::move(r->values);
        append_part(out.state, r->state);
    }
    if (!parts.done()) return std::nullopt;
    for (std::size_t i = 0; i < fresh.size(); ++i) out.values[i] = avg[part_at(fresh_parts, i)][i];
    return out;
}

}  // namespace sarnel::exec
