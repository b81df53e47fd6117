#include "compute/indicators/trend/sar.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "compute/indicators/checked.h"

namespace sarnel::sar {

namespace {

// The stop's extremes ignore a NaN operand.
inline double mx(double a, double b) { return checked::max_ignoring_nan(a, b); }
inline double mn(double a, double b) { return checked::min_ignoring_nan(a, b); }

// With every price finite and below 2^960 in magnitude, a start of such values, and accelerations,
// maxima and the offset within [0, 1], each new stop lies between prices or moves toward one by at
// most a factor of two, so no infinity and no NaN ever forms. Then the extremes that ignore a NaN are
// plain selects making the same choices (ties to the first operand), which compile to maxsd/minsd
// instead of branches on NaN tests.
constexpr double kPriceBound = 0x1p960;

template <bool Plain>
inline double max_of(double a, double b) {
    if constexpr (Plain) return b > a ? b : a;
    else return mx(a, b);
}
template <bool Plain>
inline double min_of(double a, double b) {
    if constexpr (Plain) return b < a ? b : a;
    else return mn(a, b);
}

// a when take_a is true, else b, without a branch: whether a bar makes a new extreme is a coin toss.
inline double pick(bool take_a, double a, double b) {
    const std::uint64_t m = -static_cast<std::uint64_t>(take_a);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & m) | (std::bit_cast<std::uint64_t>(b) & ~m));
}

bool in_unit(double v) { return v >= 0.0 && v <= 1.0; }

// Every value's magnitude summed, four sums side by side: at most kPriceBound only when each value is
// (a NaN or an infinity makes the sum fail the test).
bool plain_values(std::span<const double> x) {
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t i = 0;
    for (; i + 4 <= x.size(); i += 4)
        for (std::size_t k = 0; k < 4; ++k) s[k] += std::fabs(x[i + k]);
    for (; i < x.size(); ++i) s[0] += std::fabs(x[i]);
    return (s[0] + s[1]) + (s[2] + s[3]) <= kPriceBound;
}

// --- sar ---------------------------------------------------------------------------------------

struct SarRun {
    double af0, maximum;
    bool is_long;
    double af, ep, stop, prev_high, prev_low;

    // One row: returns the row's output and prepares the stop of the next row. Inlined into the row
    // loops, so that the run's fields stay in registers.
    [[gnu::always_inline]] double step(double nh, double nl) { return step_as<false>(nh, nl); }

    template <bool Plain>
    [[gnu::always_inline]] double step_as(double nh, double nl) {
        double out;
        if (is_long) {
            if (stop >= nl) {
                stop = max_of<Plain>(max_of<Plain>(ep, prev_high), nh);
                out = stop;
                stop = stop + af0 * (nl - stop);
                stop = max_of<Plain>(max_of<Plain>(stop, prev_high), nh);
                is_long = false;
                af = af0;
                ep = nl;
            } else {
                out = stop;
                const bool up = nh > ep;
                af = pick(up, min_of<Plain>(af + af0, maximum), af);
                ep = pick(up, nh, ep);
                stop = stop + af * (ep - stop);
                stop = min_of<Plain>(min_of<Plain>(stop, prev_low), nl);
            }
        } else {
            if (stop <= nh) {
                stop = min_of<Plain>(min_of<Plain>(ep, prev_low), nl);
                out = stop;
                stop = stop + af0 * (nh - stop);
                stop = min_of<Plain>(min_of<Plain>(stop, prev_low), nl);
                is_long = true;
                af = af0;
                ep = nh;
            } else {
                out = stop;
                const bool down = nl < ep;
                af = pick(down, min_of<Plain>(af + af0, maximum), af);
                ep = pick(down, nl, ep);
                stop = stop + af * (ep - stop);
                stop = max_of<Plain>(max_of<Plain>(stop, prev_high), nh);
            }
        }
        prev_high = nh;
        prev_low = nl;
        return out;
    }

    std::vector<double> state() const {
        return {is_long ? 1.0 : 0.0, af, ep, stop, prev_high, prev_low};
    }

    // The parameters and the carried values allow the plain selects.
    bool plain_start() const {
        const double carried[] = {ep, stop, prev_high, prev_low};
        return in_unit(af0) && in_unit(maximum) && in_unit(af) && plain_values(carried);
    }
};

// Long unless the first bar's downward move is positive and beats its upward move.
bool starts_short(std::span<const double> high, std::span<const double> low) {
    const double down = low[0] - low[1];
    const double up = high[1] - high[0];
    return down > up && down > 0.0;
}

SarRun sar_start(std::span<const double> high, std::span<const double> low, double acceleration,
                 double maximum) {
    const double af0 = mn(acceleration, maximum);
    const bool is_short = starts_short(high, low);
    SarRun r{af0, maximum, !is_short, af0, 0.0, 0.0, high[1], low[1]};
    r.stop = is_short ? high[0] : low[0];
    r.ep = is_short ? low[1] : high[1];
    return r;
}

// --- sarext ------------------------------------------------------------------------------------

struct SarextRun {
    double offset, init_l, step_l, max_l, init_s, step_s, max_s;
    bool is_long;
    double af_l, af_s, ep, stop, prev_high, prev_low;

    [[gnu::always_inline]] double step(double nh, double nl) { return step_as<false>(nh, nl); }

    template <bool Plain>
    [[gnu::always_inline]] double step_as(double nh, double nl) {
        double out;
        if (is_long) {
            if (stop >= nl) {
                stop = max_of<Plain>(max_of<Plain>(ep, prev_high), nh);
                if (offset != 0.0) stop = stop + offset * stop;
                out = -stop;
                stop = stop + init_s * (nl - stop);
                stop = max_of<Plain>(max_of<Plain>(stop, prev_high), nh);
                is_long = false;
                af_s = init_s;
                ep = nl;
            } else {
                out = stop;
                const bool up = nh > ep;
                af_l = pick(up, min_of<Plain>(af_l + step_l, max_l), af_l);
                ep = pick(up, nh, ep);
                stop = stop + af_l * (ep - stop);
                stop = min_of<Plain>(min_of<Plain>(stop, prev_low), nl);
            }
        } else {
            if (stop <= nh) {
                stop = min_of<Plain>(min_of<Plain>(ep, prev_low), nl);
                if (offset != 0.0) stop = stop - offset * stop;
                out = stop;
                stop = stop + init_l * (nh - stop);
                stop = min_of<Plain>(min_of<Plain>(stop, prev_low), nl);
                is_long = true;
                af_l = init_l;
                ep = nh;
            } else {
                out = -stop;
                const bool down = nl < ep;
                af_s = pick(down, min_of<Plain>(af_s + step_s, max_s), af_s);
                ep = pick(down, nl, ep);
                stop = stop + af_s * (ep - stop);
                stop = max_of<Plain>(max_of<Plain>(stop, prev_high), nh);
            }
        }
        prev_high = nh;
        prev_low = nl;
        return out;
    }

    std::vector<double> state() const {
        return {is_long ? 1.0 : 0.0, af_l, af_s, ep, stop, prev_high, prev_low};
    }

    bool plain_start() const {
        const double carried[] = {ep, stop, prev_high, prev_low};
        return in_unit(offset) && in_unit(init_l) && in_unit(step_l) && in_unit(max_l) && in_unit(init_s) &&
               in_unit(step_s) && in_unit(max_s) && in_unit(af_l) && in_unit(af_s) && plain_values(carried);
    }
};

SarextRun sarext_params(double offset, double init_l, double step_l, double max_l, double init_s,
                        double step_s, double max_s) {
    SarextRun r{};
    r.offset = offset;
    r.max_l = max_l;
    r.max_s = max_s;
    r.init_l = mn(init_l, max_l);
    r.step_l = mn(step_l, max_l);
    r.init_s = mn(init_s, max_s);
    r.step_s = mn(step_s, max_s);
    return r;
}

SarextRun sarext_start(std::span<const double> high, std::span<const double> low, const SarextParams& p) {
    SarextRun r = sarext_params(p.offset_on_reverse, p.accel_init_long, p.accel_long, p.accel_max_long,
                                p.accel_init_short, p.accel_short, p.accel_max_short);
    const double s = p.start_value;
    if (s == 0.0) {
        r.is_long = !starts_short(high, low);
        r.stop = r.is_long ? low[0] : high[0];
    } else {
        r.is_long = s > 0.0;  // a NaN start value starts short
        r.stop = std::fabs(s);
    }
    r.ep = r.is_long ? high[1] : low[1];
    r.af_l = r.init_l;
    r.af_s = r.init_s;
    r.prev_high = high[1];
    r.prev_low = low[1];
    return r;
}

// Rows from .. to-1 into out; the run after them.
template <bool Plain, class Run>
Run run_rows(std::span<const double> high, std::span<const double> low, std::size_t from, std::size_t to,
             double* out, Run run) {
    for (std::size_t r = from; r < to; ++r) out[r] = run.template step_as<Plain>(high[r], low[r]);
    return run;
}

template <class Run>
FirstPass run_first(std::span<const double> high, std::span<const double> low, std::size_t len, std::size_t rows,
                    std::size_t settled, Run run) {
    FirstPass res{std::vector<double>(len, kNaN), std::nullopt};
    double* out = res.values.data();
    const std::size_t mid = std::clamp<std::size_t>(settled, 1, rows);
    const bool plain = run.plain_start() && plain_values(high.first(rows)) && plain_values(low.first(rows));
    const Run at_mid = plain ? run_rows<true>(high, low, 1, mid, out, run) : run_rows<false>(high, low, 1, mid, out, run);
    if (plain) run_rows<true>(high, low, mid, rows, out, at_mid);
    else run_rows<false>(high, low, mid, rows, out, at_mid);
    // The state is formed after both loops: a call between them would push the run out of registers.
    if (settled >= 2) res.state = at_mid.state();
    return res;
}

template <class Run>
std::vector<double> run_seed(std::span<const double> high, std::span<const double> low, std::size_t rows,
                             Run run) {
    for (std::size_t r = 1; r < rows; ++r) run.step(high[r], low[r]);
    return run.state();
}

template <class Run>
Resumed run_resume(std::span<const double> high, std::span<const double> low, std::size_t rows,
                   std::size_t start, std::span<const double> state, Run run) {
    if (start >= rows) return {{}, {state.begin(), state.end()}};
    std::vector<double> values;
    values.reserve(rows - start);
    for (std::size_t r = start; r < rows; ++r) values.push_back(run.step(high[r], low[r]));
    return {std::move(values), run.state()};
}

}  // namespace

std::vector<double> sar(std::span<const double> high, std::span<const double> low, double acceleration,
                        double maximum) {
    return sar_first(high, low, acceleration, maximum, high.size()).values;
}

FirstPass sar_first(std::span<const double> high, std::span<const double> low, double acceleration, double maximum,
                    std::size_t settled) {
    const std::size_t rows = checked::common_len({high, low});
    if (rows < 2) return {std::vector<double>(high.size(), kNaN), std::nullopt};
    return run_first(high, low, high.size(), rows, settled, sar_start(high, low, acceleration, maximum));
}

std::optional<std::vector<double>> sar_seed(std::span<const double> high, std::span<const double> low,
                                            double acceleration, double maximum) {
    const std::size_t rows = checked::common_len({high, low});
    if (rows < 2) return std::nullopt;
    return run_seed(high, low, rows, sar_start(high, low, acceleration, maximum));
}

std::optional<Resumed> sar_resume(std::span<const double> high, std::span<const double> low,
                                  double acceleration, double maximum, std::size_t start,
                                  std::span<const double> state) {
    if (start < 2 || state.size() != kSarStateLen) return std::nullopt;
    const double af0 = mn(acceleration, maximum);
    SarRun run{af0, maximum, state[0] != 0.0, state[1], state[2], state[3], state[4], state[5]};
    return run_resume(high, low, checked::common_len({high, low}), start, state, run);
}

std::optional<double> sar_peek(std::span<const double> high, std::span<const double> low, std::size_t row,
                               std::span<const double> state) {
    if (row < 2 || row >= checked::common_len({high, low}) || state.size() != kSarStateLen) return std::nullopt;
    // Reverse exactly when the step would; a NaN price never reverses.
    if (state[0] != 0.0) {
        return state[3] >= low[row] ? mx(mx(state[2], state[4]), high[row]) : state[3];
    }
    return state[3] <= high[row] ? mn(mn(state[2], state[5]), low[row]) : state[3];
}

std::vector<double> sarext(std::span<const double> high, std::span<const double> low, const SarextParams& p) {
    return sarext_first(high, low, p, high.size()).values;
}

FirstPass sarext_first(std::span<const double> high, std::span<const double> low, const SarextParams& p,
                       std::size_t settled) {
    const std::size_t rows = checked::common_len({high, low});
    if (rows < 2) return {std::vector<double>(high.size(), kNaN), std::nullopt};
    return run_first(high, low, high.size(), rows, settled, sarext_start(high, low, p));
}

std::optional<std::vector<double>> sarext_seed(std::span<const double> high, std::span<const double> low,
                                               const SarextParams& p) {
    const std::size_t rows = checked::common_len({high, low});
    if (rows < 2) return std::nullopt;
    return run_seed(high, low, rows, sarext_start(high, low, p));
}

std::optional<Resumed> sarext_resume(std::span<const double> high, std::span<const double> low,
                                     double offset_on_reverse, double accel_init_long, double accel_long,
                                     double accel_max_long, double accel_init_short, double accel_short,
                                     double accel_max_short, std::size_t start, std::span<const double> state) {
    if (start < 2 || state.size() != kSarextStateLen) return std::nullopt;
    SarextRun run = sarext_params(offset_on_reverse, accel_init_long, accel_long, accel_max_long,
                                  accel_init_short, accel_short, accel_max_short);
    run.is_long = state[0] != 0.0;
    run.af_l = state[1];
    run.af_s = state[2];
    run.ep = state[3];
    run.stop = state[4];
    run.prev_high = state[5];
    run.prev_low = state[6];
    return run_resume(high, low, checked::common_len({high, low}), start, state, run);
}

std::optional<double> sarext_peek(std::span<const double> high, std::span<const double> low,
                                  double offset_on_reverse, std::size_t row, std::span<const double> state) {
    if (row < 2 || row >= checked::common_len({high, low}) || state.size() != kSarextStateLen) {
        return std::nullopt;
    }
    const double p = offset_on_reverse;
    if (state[0] != 0.0) {
        if (!(low[row] <= state[4])) return state[4];
        double v = mx(mx(state[3], state[5]), high[row]);
        if (p != 0.0) v = v + p * v;
        return -v;
    }
    if (!(high[row] >= state[4])) return -state[4];
    double v = mn(mn(state[3], state[6]), low[row]);
    if (p != 0.0) v = v - p * v;
    return v;
}

}  // namespace sarnel::sar
