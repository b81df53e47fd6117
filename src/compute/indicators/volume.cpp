#include "compute/indicators/volume.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "compute/indicators/checked.h"
#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/recurrence.h"
#include "compute/segment_lanes.h"

namespace sarnel::volume {

namespace {

namespace lanes = kernels::lanes;

// The close-location share of the bar's volume; 0.0 unless the range is positive. One row (double)
// or four (lanes::F64x4); the share is formed either way and then chosen.
template <class T>
inline T ad_term(T h, T l, T c, T v) {
    const T range = h - l;
    return lanes::select(range > 0.0, ((c - l) - (h - c)) / range * v, lanes::constant<T>(0.0));
}

// The running sum's step, a + term; once the sum is NaN it keeps its own NaN whatever the term (the
// choice between two NaNs is made here, not left to the order the compiler gives the operands). The
// test is a branch the predictor keeps, off the chain of additions.
inline double ad_add(double a, double term) {
    if (std::isnan(a)) [[unlikely]]
        return a;
    return a + term;
}

// 1.0, -1.0 or 0.0 (also when either is NaN), formed without a branch: the direction of a close is a
// coin toss that a branch predictor keeps losing.
inline double obv_sign(double cur, double prev) {
    return static_cast<double>(static_cast<int>(cur > prev) - static_cast<int>(cur < prev));
}

// The A/D line and its two EMAs, started from the first A/D value.
struct AdoscRun {
    double alpha_f, alpha_s;
    double ad, fast, slow;

    void step(double term) {
        ad = term + ad;
        fast = kernels::ema_step(fast, ad, alpha_f);
        slow = kernels::ema_step(slow, ad, alpha_s);
    }
};

// Rows at or after max(fast, slow) - 1 carry a value.
inline bool adosc_emits(std::size_t row, std::uint64_t fast, std::uint64_t slow) {
    return sat_add(row, 1) >= std::max(fast, slow);
}

// The A/D line of rows [r, end) into out, continuing from a (the line after row r - 1), the terms four
// rows at a time (their divisions side by side) and the running sum row by row; returns the line
// after row end - 1.
inline double ad_rows(const double* h, const double* l, const double* c, const double* v, std::size_t r,
                      std::size_t end, double a, double* out) {
    for (; r + lanes::kLanes <= end; r += lanes::kLanes) {
        const lanes::F64x4 t = ad_term(lanes::load(h + r), lanes::load(l + r), lanes::load(c + r), lanes::load(v + r));
        out[r] = a = ad_add(a, t[0]);
        out[r + 1] = a = ad_add(a, t[1]);
        out[r + 2] = a = ad_add(a, t[2]);
        out[r + 3] = a = ad_add(a, t[3]);
    }
    for (; r < end; ++r) out[r] = a = ad_add(a, ad_term(h[r], l[r], c[r], v[r]));
    return a;
}

// The A/D line of `rows` rows as a result of `len` (NaN past the rows), its sum from 0.0.
std::vector<double> ad_line(const double* h, const double* l, const double* c, const double* v, std::size_t rows,
                            std::size_t len) {
    double sum = 0.0;
    return in_chunks(len, [=, &sum](std::size_t first, std::size_t end, double* out) {
        const std::size_t last = std::max(first, std::min(end, rows));
        sum = ad_rows(h, l, c, v, first, last, sum, out);
        for (std::size_t r = last; r < end; ++r) out[r] = kNaN;
    });
}

using AdoscState = std::array<double, kAdoscStateLen>;

// Four segments hide the latency of the two EMA steps and keep every state in registers.
inline constexpr std::size_t kAdoscSegments = 4;

// The oscillator of `rows` rows as a result of `len`, and the seed form's state after row settled - 1.
// A stretch of rows at a time: first its A/D line (written where its output goes), then both EMAs over
// it as segments side by side, reading each row's A/D value just before its output replaces it. The
// stretch stays in the nearer caches between the two; the line's value reaches the next stretch.
FirstPass adosc_pass(const double* h, const double* l, const double* c, const double* v, std::size_t rows,
                     std::size_t len, std::uint64_t fast, std::uint64_t slow, std::uint64_t settled) {
    namespace rec = kernels::recurrence;
    FirstPass res{kernels::reserved(len), std::nullopt};
    std::vector<double>& out = res.values;
    double* const o = out.data();
    const double af = kernels::ema_alpha(fast), as = kernels::ema_alpha(slow);
    const std::size_t warmup = rec::warmup_rows(std::max(std::abs(1.0 - af), std::abs(1.0 - as)));
    const std::size_t stretch =
        warmup > rows / (4 * kAdoscSegments) ? rows : std::max<std::size_t>(std::size_t{1} << 17, 4 * kAdoscSegments * warmup);
    const auto emas = [af, as](AdoscState& q) {
        q[1] = kernels::ema_step(q[1], q[0], af);
        q[2] = kernels::ema_step(q[2], q[0], as);
    };
    const auto advance = [o, &emas](AdoscState& q, std::size_t i) {
        q[0] = o[i];
        emas(q);
    };
    // Rows carried through again after their output was written: the line from the terms, as in the pass.
    const auto redo = [=, &emas](AdoscState& q, std::size_t i) {
        q[0] = ad_add(q[0], ad_term(h[i], l[i], c[i], v[i]));
        emas(q);
    };
    const auto emit = [o](const AdoscState& q, std::size_t i) { o[i] = q[1] - q[2]; };
    const auto guess = [o](std::size_t i) {
        const double g = rec::guess_from(o[i]);
        return AdoscState{g, g, g};
    };
    const std::size_t split = static_cast<std::size_t>(std::min<std::uint64_t>(settled, rows));
    AdoscState s{};
    double a = 0.0;
    for (std::size_t b = 0; b < rows;) {
        std::size_t e = rows - b > stretch ? b + stretch : rows;
        if (b < split && split < e) e = split;
        out.resize(e);
        std::size_t first = b;
        if (b == 0) {
            // The line and both EMAs start from the first term itself.
            a = ad_term(h[0], l[0], c[0], v[0]);
            s = {a, a, a};
            emit(s, 0);
            first = 1;
        }
        a = ad_rows(h, l, c, v, first, e, a, o);
        s = rec::run_redo<kAdoscSegments>(first, e, s, warmup, advance, emit, guess, redo);
        if (e == split) res.state = IndicatorState(s.begin(), s.end());
        b = e;
    }
    out.resize(len, kNaN);
    // Rows before both EMAs have their periods carry no value.
    const std::size_t lead = static_cast<std::size_t>(std::min<std::uint64_t>(rows, sat_sub(std::max(fast, slow), 1)));
    std::fill(o, o + lead, kNaN);
    return res;
}

}  // namespace

SARNEL_HOT_LOOP std::vector<double> obv(std::span<const double> close, std::span<const double> volume) {
    const std::size_t rows = checked::common_len({close, volume});
    std::vector<double> out(close.size(), kNaN);
    if (rows == 0) return out;
    double v = volume[0];
    out[0] = v;
    for (std::size_t r = 1; r < rows; ++r) {
        v = obv_sign(close[r], close[r - 1]) * volume[r] + v;
        out[r] = v;
    }
    return out;
}

FirstPass obv_first(std::span<const double> close, std::span<const double> volume, std::uint64_t settled) {
    FirstPass res{obv(close, volume), std::nullopt};
    // The value and the close of the last settled row are the state.
    const std::size_t k =
        static_cast<std::size_t>(std::min<std::uint64_t>(settled, checked::common_len({close, volume})));
    if (k > 0) res.state = IndicatorState{res.values[k - 1], close[k - 1]};
    return res;
}

std::optional<std::vector<double>> obv_seed(std::span<const double> close, std::span<const double> volume) {
    const std::size_t rows = checked::common_len({close, volume});
    if (rows == 0) return std::nullopt;
    double v = volume[0];
    for (std::size_t r = 1; r < rows; ++r) v = obv_sign(close[r], close[r - 1]) * volume[r] + v;
    return std::vector<double>{v, close[rows - 1]};
}

std::optional<Resumed> obv_resume(std::span<const double> close, std::span<const double> volume,
                                  std::size_t start, std::span<const double> state) {
    if (state.size() != kObvStateLen) return std::nullopt;
    const std::size_t rows = checked::common_len({close, volume});
    double v = state[0], c = state[1];
    std::vector<double> values;
    values.reserve(start < rows ? rows - start : 0);
    for (std::size_t r = start; r < rows; ++r) {
        v = obv_sign(close[r], c) * volume[r] + v;
        values.push_back(v);
        c = close[r];
    }
    return Resumed{std::move(values), {v, c}};
}

std::optional<double> obv_peek(std::span<const double> close, std::span<const double> volume, std::size_t row,
                               std::span<const double> state) {
    if (row == 0 || row >= checked::common_len({close, volume}) || state.size() != kObvStateLen) {
        return std::nullopt;
    }
    return obv_sign(close[row], state[1]) * volume[row] + state[0];
}

SARNEL_LANES_LOOP std::vector<double> ad(std::span<const double> high, std::span<const double> low,
                                          std::span<const double> close, std::span<const double> volume) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    return ad_line(high.data(), low.data(), close.data(), volume.data(), rows, close.size());
}

SARNEL_LANES_LOOP FirstPass ad_first(std::span<const double> high, std::span<const double> low,
                                     std::span<const double> close, std::span<const double> volume,
                                     std::uint64_t settled) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    FirstPass res{ad_line(high.data(), low.data(), close.data(), volume.data(), rows, close.size()), std::nullopt};
    // The line's value of the last settled row is its state.
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(settled, rows));
    if (k > 0) res.state = IndicatorState{res.values[k - 1]};
    return res;
}

std::optional<std::vector<double>> ad_seed(std::span<const double> high, std::span<const double> low,
                                           std::span<const double> close, std::span<const double> volume) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    if (rows == 0) return std::nullopt;
    double a = 0.0;
    for (std::size_t r = 0; r < rows; ++r) a = a + ad_term(high[r], low[r], close[r], volume[r]);
    return std::vector<double>{a};
}

std::optional<Resumed> ad_resume(std::span<const double> high, std::span<const double> low,
                                 std::span<const double> close, std::span<const double> volume,
                                 std::size_t start, std::span<const double> state) {
    if (state.size() != kAdStateLen) return std::nullopt;
    const std::size_t rows = checked::common_len({high, low, close, volume});
    double a = state[0];
    std::vector<double> values;
    values.reserve(start < rows ? rows - start : 0);
    for (std::size_t r = start; r < rows; ++r) {
        a = a + ad_term(high[r], low[r], close[r], volume[r]);
        values.push_back(a);
    }
    return Resumed{std::move(values), {a}};
}

std::optional<double> ad_peek(std::span<const double> high, std::span<const double> low,
                              std::span<const double> close, std::span<const double> volume, std::size_t row,
                              std::span<const double> state) {
    if (row >= checked::common_len({high, low, close, volume}) || state.size() != kAdStateLen) {
        return std::nullopt;
    }
    return state[0] + ad_term(high[row], low[row], close[row], volume[row]);
}

SARNEL_LANES_LOOP std::vector<double> adosc(std::span<const double> high, std::span<const double> low,
                                            std::span<const double> close, std::span<const double> volume,
                                            std::uint64_t fast, std::uint64_t slow) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    return adosc_pass(high.data(), low.data(), close.data(), volume.data(), rows, close.size(), fast, slow, rows)
        .values;
}

SARNEL_LANES_LOOP FirstPass adosc_first(std::span<const double> high, std::span<const double> low,
                                        std::span<const double> close, std::span<const double> volume,
                                        std::uint64_t fast, std::uint64_t slow, std::uint64_t settled) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    return adosc_pass(high.data(), low.data(), close.data(), volume.data(), rows, close.size(), fast, slow, settled);
}

std::optional<std::vector<double>> adosc_seed(std::span<const double> high, std::span<const double> low,
                                              std::span<const double> close, std::span<const double> volume,
                                              std::uint64_t fast, std::uint64_t slow) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    if (rows == 0) return std::nullopt;
    const double first = ad_term(high[0], low[0], close[0], volume[0]);
    AdoscRun run{kernels::ema_alpha(fast), kernels::ema_alpha(slow), first, first, first};
    for (std::size_t r = 1; r < rows; ++r) run.step(ad_term(high[r], low[r], close[r], volume[r]));
    return std::vector<double>{run.ad, run.fast, run.slow};
}

SARNEL_HOT_LOOP std::optional<Resumed> adosc_resume(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close, std::span<const double> volume,
                                    std::uint64_t fast, std::uint64_t slow, std::size_t start,
                                    std::span<const double> state) {
    if (state.size() != kAdoscStateLen) return std::nullopt;
    const std::size_t rows = checked::common_len({high, low, close, volume});
    AdoscRun run{kernels::ema_alpha(fast), kernels::ema_alpha(slow), state[0], state[1], state[2]};
    std::vector<double> values;
    values.reserve(start < rows ? rows - start : 0);
    for (std::size_t r = start; r < rows; ++r) {
        run.step(ad_term(high[r], low[r], close[r], volume[r]));
        values.push_back(adosc_emits(r, fast, slow) ? run.fast - run.slow : kNaN);
    }
    return Resumed{std::move(values), {run.ad, run.fast, run.slow}};
}

std::vector<double> iii(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        std::span<const double> volume) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    std::vector<double> out(close.size(), kNaN);
    for (std::size_t r = 0; r < rows; ++r) {
        const double range = high[r] - low[r];
        out[r] = range < 1e-14 ? 0.0 : ((close[r] + close[r] - high[r]) - low[r]) / range * volume[r];
    }
    return out;
}

}  // namespace sarnel::volume
