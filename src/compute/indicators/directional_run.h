// Directional movement in every form, the pass that runs its smoothed sums (and the ADX) and the
// state it continues from, templates over the line, shared by the DM and DI lines (directional.cpp)
// and the DX, ADX and ADXR (directional_adx.cpp).
#pragma once

#include "compute/indicators/directional.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "compute/indicators/trend/volatility.h"
#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/recurrence.h"
#include "compute/segment_lanes.h"

namespace sarnel::directional::detail {

namespace lanes = kernels::lanes;

enum class Kind { PlusDm, MinusDm, PlusDi, MinusDi, Dx, Adx, Adxr };

constexpr bool needs_close(Kind k) { return k != Kind::PlusDm && k != Kind::MinusDm; }
constexpr bool is_plus(Kind k) { return k == Kind::PlusDm || k == Kind::PlusDi; }
constexpr bool has_adx(Kind k) { return k == Kind::Adx || k == Kind::Adxr; }

// Rows every input holds; the close is read only by the indicators that need the true range.
struct Inputs {
    Span h, l, c;
    std::size_t len;
    Inputs(Span high, Span low, Span close, bool with_close)
        : h(high), l(low), c(close),
          len(with_close ? std::min({high.size(), low.size(), close.size()}) : std::min(high.size(), low.size())) {}
};

struct Sums {
    double p = 0.0, m = 0.0, t = 0.0;
};

// Reads the inputs at one row (double), or at the rows of four lanes (lanes::F64x4).
struct AtRow {
    std::size_t i;
    double cur(const double* p) const noexcept { return p[i]; }
    double prev(const double* p) const noexcept { return p[i - 1]; }
};
struct AtLanes {
    const lanes::Rows& r;
    lanes::F64x4 cur(const double* p) const noexcept { return lanes::gather(p, r); }
    lanes::F64x4 prev(const double* p) const noexcept { return lanes::gather_prev(p, r); }
};
// Or at rows r .. r + 3 (r >= 1), each a lane, from consecutive loads.
struct AtFour {
    std::size_t r;
    lanes::F64x4 cur(const double* p) const noexcept { return lanes::load(p + r); }
    lanes::F64x4 prev(const double* p) const noexcept { return lanes::load(p + (r - 1)); }
};

// The terms of bar i >= 1. Comparisons with NaN are false, so a NaN move gives 0 to both DMs.
template <bool kPlus, bool kMinus, bool kTr, class T, class At>
inline void terms_at(const Inputs& in, const At& at, T& pdm, T& mdm, T& tr) noexcept {
    const T h = at.cur(in.h.data());
    const T up = h - at.prev(in.h.data());
    const T down = at.prev(in.l.data()) - at.cur(in.l.data());
    if constexpr (kPlus) pdm = lanes::keep_or_zero((down < up) & (0.0 < up), up);
    if constexpr (kMinus) mdm = lanes::keep_or_zero((up < down) & (0.0 < down), down);
    if constexpr (kTr) tr = volatility::true_range(h, at.cur(in.l.data()), at.prev(in.c.data()));
}

template <bool kTr>
inline void terms(const Inputs& in, std::size_t i, double& pdm, double& mdm, double& tr) noexcept {
    terms_at<true, true, kTr>(in, AtRow{i}, pdm, mdm, tr);
}

template <bool kTr>
inline void advance(const Inputs& in, std::size_t i, double f, Sums& s) noexcept {
    double pdm, mdm, tr = 0.0;
    terms<kTr>(in, i, pdm, mdm, tr);
    s.p = std::fma(f, s.p, pdm);
    s.m = std::fma(f, s.m, mdm);
    if constexpr (kTr) s.t = std::fma(f, s.t, tr);
}

// Plain sums over bars 1 .. n-1, the sums of row n-1.
template <bool kTr>
Sums plain_sums(const Inputs& in, std::size_t n) noexcept {
    Sums s;
    for (std::size_t i = 1; i < n; ++i) {
        double pdm, mdm, tr = 0.0;
        terms<kTr>(in, i, pdm, mdm, tr);
        s.p += pdm;
        s.m += mdm;
        if constexpr (kTr) s.t += tr;
    }
    return s;
}

inline double smoothing(std::uint64_t n) noexcept { return 1.0 - (1.0 / static_cast<double>(n)); }

// One row or four lanes; every branch is formed and one chosen.
template <class T>
T di_of(T s, T t) noexcept {
    return lanes::select(lanes::abs(t) < 1e-14, lanes::constant<T>(0.0), (s * 100.0) / t);
}

template <class T>
T dx_of(T p, T m, T t) noexcept {
    const T pdi = (p * 100.0) / t;
    const T mdi = (m * 100.0) / t;
    const T sum = pdi + mdi;
    const T zero = lanes::constant<T>(0.0);
    return lanes::select(lanes::abs(t) < 1e-14, zero,
                         lanes::select(lanes::abs(sum) < 1e-14, zero, (lanes::abs(mdi - pdi) * 100.0) / sum));
}
inline double dx_of(const Sums& s) noexcept { return dx_of(s.p, s.m, s.t); }

struct AdxRule {
    double decay, weight;
    explicit AdxRule(std::uint64_t n)
        : decay((static_cast<double>(n) + (-1.0)) / static_cast<double>(n)), weight(1.0 / static_cast<double>(n)) {}
    template <class T>
    T step(T adx, T dx) const noexcept {
        return lanes::fma(lanes::constant<T>(decay), adx, weight * dx);
    }
};

// The value of a row once the sums are advanced (ADX and ADXR handle their own averages).
template <Kind K>
double plain_value(const Sums& s) noexcept {
    if constexpr (K == Kind::PlusDm) return s.p;
    else if constexpr (K == Kind::MinusDm) return s.m;
    else if constexpr (K == Kind::PlusDi) return di_of(s.p, s.t);
    else if constexpr (K == Kind::MinusDi) return di_of(s.m, s.t);
    else return dx_of(s);
}

// Whether the history is too short for any value (thresholds saturate, so huge periods never wrap).
// The DMs' first value is row n - 1, a plain sum of earlier rows, so n rows already hold it (and its
// state); the others start at row n (DI, DX), 2n - 1 (ADX) and 3n - 2 (ADXR).
template <Kind K>
bool too_short(std::uint64_t n, std::size_t len) noexcept {
    if constexpr (K == Kind::PlusDm || K == Kind::MinusDm) return n == 0 || n > len;
    if (n == 0 || n >= len) return true;
    if constexpr (K == Kind::Adx) return sat_sub(sat_mul(2, n), 1) >= len;
    if constexpr (K == Kind::Adxr) return sat_sub(sat_mul(3, n), 2) >= len;
    return false;
}

template <Kind K>
std::size_t layout(std::uint64_t n) noexcept {
    if constexpr (K == Kind::PlusDm || K == Kind::MinusDm) return 1;
    else if constexpr (K == Kind::PlusDi || K == Kind::MinusDi) return 2;
    else if constexpr (K == Kind::Dx) return 3;
    else if constexpr (K == Kind::Adx) return 4;
    else return static_cast<std::size_t>(sat_add(3, n));
}

// The state after the last row, in the layout of K.
struct Final {
    Sums s;
    double adx = kNaN;
    std::vector<double> window;  // ADXR: the last n ADX values, oldest first
};

inline IndicatorState pack_state(Kind k, const Final& f) {
    switch (k) {
        case Kind::PlusDm: return {f.s.p};
        case Kind::MinusDm: return {f.s.m};
        case Kind::PlusDi: return {f.s.p, f.s.t};
        case Kind::MinusDi: return {f.s.m, f.s.t};
        case Kind::Dx: return {f.s.p, f.s.m, f.s.t};
        case Kind::Adx: return {f.s.p, f.s.m, f.s.t, f.adx};
        case Kind::Adxr: {
            IndicatorState st = {f.s.p, f.s.m, f.s.t};
            st.insert(st.end(), f.window.begin(), f.window.end());
            return st;
        }
    }
    return {};
}

inline Sums unpack_sums(Kind k, Span st) {
    switch (k) {
        case Kind::PlusDm: return {st[0], 0.0, 0.0};
        case Kind::MinusDm: return {0.0, st[0], 0.0};
        case Kind::PlusDi: return {st[0], 0.0, st[1]};
        case Kind::MinusDi: return {0.0, st[0], st[1]};
        default: return {st[0], st[1], st[2]};
    }
}

// The recursion after the seed rows, over the state K needs: [S+] or [S-] (the DMs), [S+, T] or
// [S-, T] (the DIs), [S+, S-, T] (DX), [S+, S-, T, ADX]. A step and a value are written once for one
// row (double) and for four lanes (lanes::F64x4).
template <Kind K>
struct Recursion {
    static constexpr bool kPlus = K != Kind::MinusDm && K != Kind::MinusDi;
    static constexpr bool kMinus = K != Kind::PlusDm && K != Kind::PlusDi;
    static constexpr bool kTr = needs_close(K);
    static constexpr std::size_t kWidth = has_adx(K) ? 4 : (kPlus && kMinus ? 3 : (kTr ? 2 : 1));
    // The DIs and DX divide on every row: bound by the divisions' throughput, they run in one group
    // of segments (segment_lanes.h); the DMs' short steps in two.
    static constexpr std::size_t kGroups = kTr ? 1 : lanes::kGroups;
    using State = std::array<double, kWidth>;

    const Inputs& in;
    double f;
    AdxRule rule;

    static State pack(const Sums& s, double adx) noexcept {
        State q{};
        if constexpr (kWidth == 1) q[0] = kPlus ? s.p : s.m;
        else if constexpr (kWidth == 2) q = {kPlus ? s.p : s.m, s.t};
        else if constexpr (kWidth == 3) q = {s.p, s.m, s.t};
        else q = {s.p, s.m, s.t, adx};
        return q;
    }
    static Sums sums(const State& q) noexcept {
        if constexpr (kWidth == 1) return kPlus ? Sums{q[0], 0.0, 0.0} : Sums{0.0, q[0], 0.0};
        else if constexpr (kWidth == 2) return kPlus ? Sums{q[0], 0.0, q[1]} : Sums{0.0, q[0], q[1]};
        else return Sums{q[0], q[1], q[2]};
    }

    // The terms a step takes: [DM] (the DMs), [DM, TR] (the DIs), [+DM, -DM, TR] (DX, ADX).
    static constexpr std::size_t kInputs = kWidth == 4 ? 3 : kWidth;
    template <class T>
    using Terms = std::array<T, kInputs>;

    template <class T, class At>
    Terms<T> terms(const At& at) const noexcept {
        T pdm{}, mdm{}, tr{};
        terms_at<kPlus, kMinus, kTr>(in, at, pdm, mdm, tr);
        if constexpr (kInputs == 1) return {kPlus ? pdm : mdm};
        else if constexpr (kInputs == 2) return {kPlus ? pdm : mdm, tr};
        else return {pdm, mdm, tr};
    }

    template <class Q, class At>
    void advance(Q& q, const At& at) const noexcept {
        using T = std::remove_cvref_t<decltype(q[0])>;
        T pdm{}, mdm{}, tr{};
        terms_at<kPlus, kMinus, kTr>(in, at, pdm, mdm, tr);
        step(q, pdm, mdm, tr);
    }

    // The step from a row's terms, as `terms` gives them.
    template <class Q, class T>
    void step(Q& q, const Terms<T>& x) const noexcept {
        if constexpr (kInputs == 1) step(q, x[0], x[0], x[0]);
        else if constexpr (kInputs == 2) step(q, x[0], x[0], x[1]);
        else step(q, x[0], x[1], x[2]);
    }

    template <class Q, class T>
    void step(Q& q, T pdm, T mdm, T tr) const noexcept {
        const T decay = lanes::constant<T>(f);
        if constexpr (kWidth <= 2) {
            q[0] = lanes::fma(decay, q[0], kPlus ? pdm : mdm);
            if constexpr (kWidth == 2) q[1] = lanes::fma(decay, q[1], tr);
        } else {
            q[0] = lanes::fma(decay, q[0], pdm);
            q[1] = lanes::fma(decay, q[1], mdm);
            q[2] = lanes::fma(decay, q[2], tr);
            if constexpr (kWidth == 4) q[3] = rule.step(q[3], dx_of(q[0], q[1], q[2]));
        }
    }

    // The value of a row once the sums are advanced (ADX and ADXR write the ADX themselves).
    template <class Q>
    static auto value(const Q& q) noexcept {
        if constexpr (kWidth == 1) return q[0];
        else if constexpr (kWidth == 2) return di_of(q[0], q[1]);
        else return dx_of(q[0], q[1], q[2]);
    }
    // The row written: the value, or the ADX.
    template <class Q>
    static auto written(const Q& q) noexcept {
        if constexpr (kWidth == 4) return q[3];
        else return value(q);
    }
};

// One pass over every row: writes the values into `out` (when given) and returns the final state.
// False when the history is too short. After the seed rows the smoothed sums (and the ADX) run as
// one recursion, long inputs in segments side by side; every value is the plain recursion's.
template <Kind K>
bool run(const Inputs& in, std::uint64_t period, double* out, std::size_t settled, std::optional<Final>* fin) {
    if (too_short<K>(period, in.len)) return false;
    settled = std::min(settled, in.len);
    // The state after row settled - 1 is kept when those rows alone are long enough for one.
    const bool keep = fin && !too_short<K>(period, settled);
    constexpr bool kTr = needs_close(K);
    const std::size_t n = static_cast<std::size_t>(period);
    Sums s = plain_sums<kTr>(in, n);
    if constexpr (K == Kind::PlusDm || K == Kind::MinusDm)
        if (out) out[n - 1] = plain_value<K>(s);
    const double f = smoothing(period);
    const AdxRule rule(period);
    const std::size_t warmup = kernels::recurrence::warmup_rows(std::max(f, rule.decay));
    using Rec = Recursion<K>;
    using State = typename Rec::State;
    const Rec rec{in, f, rule};
    const auto guess = [](std::size_t) {
        State g;
        g.fill(1.0);
        return g;
    };
    // One row (i) or four lanes (rows r) of the recursion.
    const auto advance_row = [&rec](State& q, std::size_t i) { rec.advance(q, AtRow{i}); };
    const auto advance_lanes = [&rec](lanes::LaneState<Rec::kWidth>& q, const lanes::Rows& r) { rec.advance(q, AtLanes{r}); };
    double adx = kNaN;
    // Each lane's terms formed four rows at a time from consecutive loads, its values (or ADX) stored
    // the same way, the step and the value issued once for the four.
    const auto fours = [&](std::size_t first, double* to, const State& start) {
        return lanes::run_fours_split<Rec::kWidth, Rec::kGroups>(
            first, settled, in.len, start, warmup, to,
            [&rec](std::size_t r) { return rec.template terms<lanes::F64x4>(AtFour{r}); },
            [&rec](std::size_t r) { return rec.template terms<double>(AtRow{r}); },
            [&rec](lanes::LaneState<Rec::kWidth>& q, const typename Rec::template Terms<lanes::F64x4>& x) {
                rec.step(q, x);
            },
            [](const lanes::LaneState<Rec::kWidth>& q) { return Rec::written(q); }, advance_row,
            [to](const State& q, std::size_t i) { to[i] = Rec::written(q); }, guess);
    };
    if constexpr (!has_adx(K)) {
        const auto [mid, last] = out ? fours(n, out, Rec::pack(s, 0.0))
                                     : lanes::run_split<Rec::kWidth, Rec::kGroups>(
                                           n, settled, in.len, Rec::pack(s, 0.0), warmup, advance_lanes,
                                           [](const lanes::LaneState<Rec::kWidth>&, const lanes::Rows&) {},
                                           advance_row, [](const State&, std::size_t) {}, guess);
        if (keep) *fin = Final{Rec::sums(mid), kNaN, {}};
    } else {
        // The DX of rows n .. 2n - 1 are summed for the first ADX.
        double dx_sum = 0.0;
        std::size_t i = n;
        for (; i <= 2 * n - 1; ++i) {
            advance<kTr>(in, i, f, s);
            dx_sum += dx_of(s);
        }
        adx = dx_sum / static_cast<double>(n);
        // ADXR reads the ADX of n - 1 rows before: the ADX goes into `out` (or a buffer) first.
        std::vector<double> own;
        double* adx_out = out;
        if constexpr (K == Kind::Adxr) {
            if (!adx_out) {
                own.assign(in.len, kNaN);
                adx_out = own.data();
            }
        }
        if (adx_out) adx_out[2 * n - 1] = adx;
        const auto [mid, last] = adx_out ? fours(2 * n, adx_out, Rec::pack(s, adx))
                                         : lanes::run_split<Rec::kWidth, Rec::kGroups>(
                                               2 * n, settled, in.len, Rec::pack(s, adx), warmup, advance_lanes,
                                               [](const lanes::LaneState<Rec::kWidth>&, const lanes::Rows&) {},
                                               advance_row, [](const State&, std::size_t) {}, guess);
        if (keep) *fin = Final{Rec::sums(mid), mid[3], {}};
        if constexpr (K == Kind::Adxr) {
            if (keep)
                for (std::size_t j = 0; j < n; ++j) (*fin)->window.push_back(adx_out[settled - n + j]);
            if (out) {
                // From the end down, so that every row still reads the ADX n - 1 rows before it; four
                // rows at a time where the rows read lie wholly below the four written.
                std::size_t r = in.len;
                if (n > 4) {
                    for (; r >= 3 * n - 2 + 4; r -= 4) {
                        double* at = out + (r - 4);
                        lanes::store(at, (lanes::load(at) + lanes::load(at - (n - 1))) * 0.5);
                    }
                }
                while (r-- > 3 * n - 2) out[r] = (out[r] + out[r - (n - 1)]) * 0.5;
                for (std::size_t r = 2 * n - 1; r < 3 * n - 2 && r < in.len; ++r) out[r] = kNaN;
            }
        }
    }
    return true;
}

template <Kind K>
FirstPass first(Span h, Span l, Span c, std::uint64_t n, std::uint64_t settled) {
    const Inputs in(h, l, c, needs_close(K));
    std::optional<Final> fin;
    const std::size_t settled_rows = static_cast<std::size_t>(std::min<std::uint64_t>(settled, in.len));
    FirstPass res;
    // Into memory nothing filled first: every row from the first value (row n - 1 for the DMs, n for
    // the DIs and DX, the first ADX's 2n - 1 for ADX and ADXR, which writes its own NaN rows after it)
    // to the last input row is written (the DMs' out of order); the rest are set to NaN here.
    double* o = kernels::first_pass_rows(res, h.size(), true);
    if (run<K>(in, n, o, settled_rows, &fin)) {
        const std::size_t w = static_cast<std::size_t>(n);
        const std::size_t head = K == Kind::PlusDm || K == Kind::MinusDm ? w - 1 : has_adx(K) ? 2 * w - 1 : w;
        kernels::nan_head_tail(o, head, in.len, h.size());
    } else {
        kernels::nan_head_tail(o, h.size(), h.size(), h.size());
    }
    if (fin) res.state = pack_state(K, *fin);
    return res;
}

template <Kind K>
std::vector<double> batch(Span h, Span l, Span c, std::uint64_t n) {
    const Inputs in(h, l, c, needs_close(K));
    std::vector<double> out = nan_vector(h.size());
    run<K>(in, n, out.data(), in.len, nullptr);
    return out;
}

template <Kind K>
std::optional<IndicatorState> seed(Span h, Span l, Span c, std::uint64_t n) {
    const Inputs in(h, l, c, needs_close(K));
    std::optional<Final> fin;
    if (!run<K>(in, n, nullptr, in.len, &fin) || !fin) return std::nullopt;
    return pack_state(K, *fin);
}

template <Kind K>
std::optional<Resumed> resume(Span h, Span l, Span c, std::uint64_t n, std::uint64_t start, Span state) {
    if (start == 0 || n == 0 || state.size() != layout<K>(n)) return std::nullopt;
    const Inputs in(h, l, c, needs_close(K));
    if (start >= in.len) return Resumed{{}, IndicatorState(state.begin(), state.end())};
    constexpr bool kTr = needs_close(K);
    const double f = smoothing(n);
    const AdxRule rule(n);
    Sums s = unpack_sums(K, state);
    Resumed res{std::vector<double>(in.len - start), {}};
    if constexpr (!has_adx(K)) {
        for (std::size_t r = start; r < in.len; ++r) {
            advance<kTr>(in, r, f, s);
            res.values[r - start] = plain_value<K>(s);
        }
        res.state = pack_state(K, Final{s, kNaN, {}});
    } else if constexpr (K == Kind::Adx) {
        double adx = state[3];
        for (std::size_t r = start; r < in.len; ++r) {
            advance<kTr>(in, r, f, s);
            adx = rule.step(adx, dx_of(s));
            res.values[r - start] = adx;
        }
        res.state = pack_state(K, Final{s, adx, {}});
    } else {
        const std::size_t w = static_cast<std::size_t>(n);
        std::vector<double> ring(state.begin() + 3, state.end());  // oldest at `head`
        std::size_t head = 0;
        double adx = ring[w - 1];
        for (std::size_t r = start; r < in.len; ++r) {
            advance<kTr>(in, r, f, s);
            adx = rule.step(adx, dx_of(s));
            ring[head] = adx;
            head = head + 1 == w ? 0 : head + 1;
            res.values[r - start] = (adx + ring[head]) * 0.5;
        }
        Final fin{s, adx, {}};
        for (std::size_t j = 0; j < w; ++j) fin.window.push_back(ring[(head + j) % w]);
        res.state = pack_state(K, fin);
    }
    return res;
}

template <Kind K>
std::optional<double> peek(Span h, Span l, Span c, std::uint64_t n, std::uint64_t row, Span state) {
    const Inputs in(h, l, c, needs_close(K));
    if (row == 0 || row >= in.len || n == 0 || state.size() != layout<K>(n)) return std::nullopt;
    constexpr bool kTr = needs_close(K);
    Sums s = unpack_sums(K, state);
    advance<kTr>(in, row, smoothing(n), s);
    if constexpr (!has_adx(K)) {
        return plain_value<K>(s);
    } else {
        const double prev = K == Kind::Adx ? state[3] : state[state.size() - 1];
        const double adx = AdxRule(n).step(prev, dx_of(s));
        if constexpr (K == Kind::Adx) return adx;
        else return (adx + (n > 1 ? state[4] : adx)) * 0.5;
    }
}

inline const Span kNoClose{};

}  // namespace sarnel::directional::detail
