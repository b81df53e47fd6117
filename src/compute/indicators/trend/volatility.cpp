#include "compute/indicators/trend/volatility.h"

#include <algorithm>
#include <array>

#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/recurrence.h"
#include "core/column/elementwise.h"

namespace sarnel::volatility {

namespace {

// Rows all three inputs hold (they have one length whenever callers keep their promise).
std::size_t common_len(std::span<const double> h, std::span<const double> l, std::span<const double> c) {
    return std::min({h.size(), l.size(), c.size()});
}

// Over spans or any reader (x[i] as float64).
template <class X>
double tr_at(const X& h, const X& l, const X& c, std::size_t i) {
    return true_range(h[i], l[i], c[i - 1]);
}

double natr_of(double atr, double close) noexcept { return (atr / close) * 100.0; }

namespace lanes = kernels::lanes;
using lanes::F64x4;
constexpr std::size_t kLanes = lanes::kLanes;

using lanes::transpose;

// The Wilder recursion over the true ranges. Its term, weight * true range, is formed four rows per
// instruction ahead of the chain of fused multiply-adds (kernels::wilder_step's operations), each lane
// the scalar's operations. The sink is opened on a run's rows, sink.open(first, end), and given every
// value, sink.emit(row, value), or four consecutive ones, sink.emit4(row, values), in any order.
//
// A long run goes as four segments side by side, joined as recurrence.h joins them: a segment's
// values stand only when the state it started from equals the true state bit for bit, otherwise its
// rows run again from the true state; so every value is the plain recursion's. The segments run in
// the lanes of one vector: four rows of each are formed from consecutive loads, turned into four rows
// of the four segments, taken through four steps of the chain at once, and turned back. (Four chains
// hide the latency of the fused multiply-add; more would only add streams of memory to read.)
template <class Sink, class X>
class WilderRun {
public:
    static constexpr std::size_t kSegments = kLanes;

    // X reads the inputs: a float64 pointer, or a widened column.
    WilderRun(X h, X l, X c, std::uint64_t n, Sink& sink)
        : h_(h), l_(l), c_(c), decay_(kernels::wilder_decay(n)),
          weight_(kernels::wilder_weight(n)), warmup_(kernels::recurrence::warmup_rows(decay_)), sink_(sink) {}

    // Rows [first, end) (first >= 1) from state s; the state after the last.
    double run(std::size_t first, std::size_t end, double s) const {
        if (first >= end) return s;
        sink_.open(first, end);
        return segments(first, end, s);
    }

private:
    // Rows [first, end) one at a time from state s.
    double rows(std::size_t first, std::size_t end, double s) const {
        for (std::size_t r = first; r < end; ++r) {
            s = std::fma(decay_, s, term(r));
            sink_.emit(r, s);
        }
        return s;
    }

    // Rows [first, end) from state s, as segments side by side when they pay.
    double segments(std::size_t first, std::size_t end, double s) const {
        namespace rec = kernels::recurrence;
        // Whole steps of warm-up: at least the rows asked for.
        const std::size_t warmup = (warmup_ + kLanes - 1) / kLanes * kLanes;
        const auto starts = rec::segment_starts<kSegments>(first, end, warmup);
        if (!starts) return rows(first, end, s);
        const auto& start = *starts;
        const std::size_t seg = start[1] - start[0], whole = seg / kLanes * kLanes;
        const F64x4 decay = lanes::splat(decay_), weight = lanes::splat(weight_);
        // Segments after the first warm up over the rows before their own, from a guessed state; the
        // first segment's lane warms up over the second's rows (a gap of zero rows between the two
        // lanes) and then takes the true state.
        F64x4 v;
        for (std::size_t k = 0; k < kLanes; ++k) v[k] = rec::guess_from(term(start[k == 0 ? 1 : k] - warmup));
        for (std::size_t t = 0; t < warmup; t += kLanes)
            v = step<false>(v, start[1] - warmup + t, 0, seg, weight, decay);
        v[0] = s;
        const F64x4 entry_v = v;
        for (std::size_t t = 0; t < whole; t += kLanes) v = step<true>(v, start[0] + t, seg, seg, weight, decay);
        std::array<double, kSegments> st, entry;
        for (std::size_t k = 0; k < kSegments; ++k) st[k] = v[k], entry[k] = entry_v[k];
        for (std::size_t k = 0; k < kSegments; ++k) st[k] = rows(start[k] + whole, start[k] + seg, st[k]);
        st[kSegments - 1] = rows(start[kSegments - 1] + seg, end, st[kSegments - 1]);
        double truth = st[0];
        for (std::size_t k = 1; k < kSegments; ++k)
            truth = rec::same_bits(truth, entry[k]) ? st[k] : rows(start[k], start[k + 1], truth);
        return truth;
    }

    double term(std::size_t r) const noexcept { return weight_ * true_range(h_[r], l_[r], c_[r - 1]); }

    // Four rows of four segments whose states are the lanes of s: lane 0 at rows r .. r+3, lane 1 at
    // rows r + first_gap .., lanes 2 and 3 each `gap` rows after the lane before.
    template <bool kEmit>
    F64x4 step(F64x4 s, std::size_t r, std::size_t first_gap, std::size_t gap, F64x4 weight, F64x4 decay) const {
        const X h = h_ + r, l = l_ + r, c = c_ + r - 1;
        const std::size_t g1 = first_gap, g2 = first_gap + gap, g3 = first_gap + 2 * gap;
        const F64x4 floor = true_range_floor();
        const auto terms = [&](std::size_t g) {
            return weight * true_range(lanes::load(h + g), lanes::load(l + g), lanes::load(c + g), floor);
        };
        F64x4 w0 = terms(0), w1 = terms(g1), w2 = terms(g2), w3 = terms(g3);
        transpose(w0, w1, w2, w3);
        F64x4 v0 = lanes::fma(decay, s, w0);
        F64x4 v1 = lanes::fma(decay, v0, w1);
        F64x4 v2 = lanes::fma(decay, v1, w2);
        F64x4 v3 = lanes::fma(decay, v2, w3);
        s = v3;
        if constexpr (kEmit) {
            transpose(v0, v1, v2, v3);
            sink_.emit4(r, v0);
            sink_.emit4(r + g1, v1);
            sink_.emit4(r + g2, v2);
            sink_.emit4(r + g3, v3);
        }
        return s;
    }

    X h_, l_, c_;
    double decay_, weight_;
    std::size_t warmup_;
    Sink& sink_;
};

// Runs the seed rule over the true ranges, then the Wilder step; calls seeded(i) with the seed's row,
// then gives the sink the ATR of every row from the seed on, as WilderRun does (the seed's row first,
// then the rows of each run in any order). Returns the ATR after row settled - 1 when the seed
// lies among the first `settled` rows (what atr_seed gives over them); nothing otherwise, and nothing
// at all when fewer than n true ranges are valid.
// The inputs are read through X for `len` rows.
template <class X, class Seeded, class Sink>
std::optional<double> run_atr(X h, X l, X c, std::size_t len, std::uint64_t n, std::size_t settled, Seeded&& seeded,
                              Sink& sink) {
    if (n == 0) return std::nullopt;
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
    sink.open(i, i + 1);
    sink.emit(i, s);
    const WilderRun<Sink, X> run(h, l, c, n, sink);
    const std::size_t split = std::clamp(std::min(settled, len), i + 1, std::max(i + 1, len));
    const double mid = run.run(i + 1, split, s);
    run.run(split, len, mid);
    if (i >= settled) return std::nullopt;
    return mid;
}

// Sinks of the ATR values: the result (ATR), the result as percentages of the close (NATR: four rows
// per division instruction, off the recursion's chain), or nowhere (the seed form). A result in a
// vector grows to a run's end when the run opens (its room is reserved, so its data stays put); a
// result in fresh memory is only written.
template <class Value, class X>
class IntoResult {
public:
    IntoResult(std::vector<double>* grow, double* out, X close) : grow_(grow), o_(out), close_(close) {}
    void open(std::size_t, std::size_t end) {
        if (grow_) grow_->resize(end);
    }
    void emit(std::size_t r, double v) const noexcept { o_[r] = Value::one(v, close_[r]); }
    void emit4(std::size_t r, F64x4 v) const noexcept { lanes::store(o_ + r, Value::four(v, lanes::load(close_ + r))); }

private:
    std::vector<double>* grow_;
    double* o_;
    X close_;
};
struct AtrValue {
    static double one(double v, double) noexcept { return v; }
    static F64x4 four(F64x4 v, F64x4) noexcept { return v; }
};
struct NatrValue {
    static double one(double v, double close) noexcept { return natr_of(v, close); }
    static F64x4 four(F64x4 v, F64x4 close) noexcept { return (v / close) * lanes::splat(100.0); }
};
struct Dropped {
    void open(std::size_t, std::size_t) const noexcept {}
    void emit(std::size_t, double) const noexcept {}
    void emit4(std::size_t, F64x4) const noexcept {}
};

// The values in a vector (`fresh` false), or in fresh memory (FirstPass::fresh), which no pass zeroes
// before the runs write it: the segments write their rows out of order, so a vector would be zeroed
// as a whole first.
// Over X readers of `len` rows (h's length) of which the first `rows` are in all three inputs.
template <class Value, class X>
FirstPass atr_values(X h, X l, X c, std::size_t len, std::size_t rows, std::uint64_t n, std::uint64_t settled,
                     bool fresh) {
    // Every row written once: NaN before the seed, the runs' rows, NaN past the common length; NaN
    // throughout without a seed.
    FirstPass res;
    double* o = nullptr;
    std::vector<double>* grow = nullptr;
    if (fresh) {
        res.fresh = ops::fresh_values<double>(len, o);
    } else {
        res.values = kernels::reserved(len);
        grow = &res.values;
        o = res.values.data();
    }
    IntoResult<Value, X> sink(grow, o, c);
    const std::size_t upto = static_cast<std::size_t>(std::min<std::uint64_t>(settled, len));
    std::size_t head = 0, written = 0;  // rows [head, written) hold their values
    const auto seeded = [&](std::size_t i) {
        if (grow) grow->resize(i, kNaN);
        head = i;
        written = rows;
    };
    if (const auto atr = run_atr(h, l, c, rows, n, upto, seeded, sink)) res.state = IndicatorState{*atr};
    if (grow) grow->resize(len, kNaN);
    else kernels::nan_head_tail(o, head, written, len);
    return res;
}

template <class Value>
FirstPass atr_values(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                     std::uint64_t n, std::uint64_t settled, bool fresh) {
    return atr_values<Value>(h.data(), l.data(), c.data(), h.size(), common_len(h, l, c), n, settled, fresh);
}

// The same over inputs read as stored, when the three are of one kind.
template <class Value>
std::optional<FirstPass> atr_values_stored(const kernels::InputSpan& h, const kernels::InputSpan& l,
                                           const kernels::InputSpan& c, std::uint64_t n, std::uint64_t settled) {
    const std::size_t len = kernels::input_len(h);
    const std::size_t rows = kernels::common_input_len(h, l, c);
    return kernels::with_same_readers(
        [&](auto hp, auto lp, auto cp) { return atr_values<Value>(hp, lp, cp, len, rows, n, settled, true); }, h, l, c);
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

namespace {

// True range of `len` rows (the rows all three hold) as a result of `out_len`, over readers of one kind.
template <class X>
std::vector<double> tr_rows(X hp, X lp, X cp, std::size_t len, std::size_t out_len) {
    // Rows are independent: four at a time from consecutive loads, written once in order.
    return in_chunks(out_len, [=](std::size_t first, std::size_t end, double* out) {
        std::size_t r = first;
        if (r == 0) out[r++] = kNaN;
        const std::size_t last = std::max(r, std::min(end, len));
        const F64x4 floor = true_range_floor();
        for (; r + kLanes <= last; r += kLanes) {
            if (r % 8 < kLanes) {  // once per line of each input
                ops::lanes::prefetch_ahead(kernels::address_of(hp + r), ops::lanes::kReadAhead);
                ops::lanes::prefetch_ahead(kernels::address_of(lp + r), ops::lanes::kReadAhead);
                ops::lanes::prefetch_ahead(kernels::address_of(cp + r), ops::lanes::kReadAhead);
            }
            lanes::store(out + r,
                         true_range(lanes::load(hp + r), lanes::load(lp + r), lanes::load(cp + r - 1), floor));
        }
        for (; r < last; ++r) out[r] = true_range(hp[r], lp[r], cp[r - 1]);
        for (; r < end; ++r) out[r] = kNaN;
    });
}

}  // namespace

SARNEL_LANES_LOOP std::vector<double> tr(std::span<const double> h, std::span<const double> l,
                                          std::span<const double> c) {
    return tr_rows(h.data(), l.data(), c.data(), common_len(h, l, c), h.size());
}

SARNEL_LANES_LOOP std::optional<std::vector<double>> tr_stored(const kernels::InputSpan& h,
                                                               const kernels::InputSpan& l,
                                                               const kernels::InputSpan& c) {
    const std::size_t out_len = kernels::input_len(h);
    const std::size_t len = kernels::common_input_len(h, l, c);
    return kernels::with_same_readers([&](auto hp, auto lp, auto cp) { return tr_rows(hp, lp, cp, len, out_len); },
                                      h, l, c);
}

SARNEL_LANES_LOOP std::vector<double> atr(std::span<const double> h, std::span<const double> l,
                                           std::span<const double> c, std::uint64_t n) {
    return atr_values<AtrValue>(h, l, c, n, h.size(), false).values;
}

SARNEL_LANES_LOOP FirstPass atr_first(std::span<const double> h, std::span<const double> l,
                                      std::span<const double> c, std::uint64_t n, std::uint64_t settled) {
    return atr_values<AtrValue>(h, l, c, n, settled, true);
}

SARNEL_LANES_LOOP std::vector<double> natr(std::span<const double> h, std::span<const double> l,
                                            std::span<const double> c, std::uint64_t n) {
    return atr_values<NatrValue>(h, l, c, n, h.size(), false).values;
}

SARNEL_LANES_LOOP FirstPass natr_first(std::span<const double> h, std::span<const double> l,
                                       std::span<const double> c, std::uint64_t n, std::uint64_t settled) {
    return atr_values<NatrValue>(h, l, c, n, settled, true);
}

SARNEL_LANES_LOOP std::optional<FirstPass> atr_first_stored(const kernels::InputSpan& h, const kernels::InputSpan& l,
                                                            const kernels::InputSpan& c, std::uint64_t n,
                                                            std::uint64_t settled) {
    return atr_values_stored<AtrValue>(h, l, c, n, settled);
}

SARNEL_LANES_LOOP std::optional<FirstPass> natr_first_stored(const kernels::InputSpan& h, const kernels::InputSpan& l,
                                                             const kernels::InputSpan& c, std::uint64_t n,
                                                             std::uint64_t settled) {
    return atr_values_stored<NatrValue>(h, l, c, n, settled);
}

SARNEL_LANES_LOOP std::optional<IndicatorState> atr_seed(std::span<const double> h, std::span<const double> l,
                                                         std::span<const double> c, std::uint64_t n) {
    Dropped sink;
    const std::size_t len = common_len(h, l, c);
    const auto last = run_atr(h.data(), l.data(), c.data(), len, n, len, [](std::size_t) {}, sink);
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
