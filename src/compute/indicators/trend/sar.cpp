#include "compute/indicators/trend/sar.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "compute/indicators/checked.h"
#include "compute/output.h"
#include "compute/simd.h"
#include "core/column/elementwise.h"

namespace sarnel::sar {

namespace {

// The stop's extremes ignore a NaN operand.
inline double mx(double a, double b) { return checked::max_ignoring_nan(a, b); }
inline double mn(double a, double b) { return checked::min_ignoring_nan(a, b); }

// Plain selects, ties to the first operand: maxsd/minsd.
inline double max_plain(double a, double b) { return b > a ? b : a; }
inline double min_plain(double a, double b) { return b < a ? b : a; }

bool in_unit(double v) { return v >= 0.0 && v <= 1.0; }

// a when take_a is true, else b, without a branch: whether a bar makes a new extreme is a coin toss.
inline double pick(bool take_a, double a, double b) {
    const std::uint64_t m = -static_cast<std::uint64_t>(take_a);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & m) | (std::bit_cast<std::uint64_t>(b) & ~m));
}

// With every price finite and below 2^960 in magnitude, carried values of such size, and
// accelerations, maxima and the offset within [0, 1], each new stop lies between prices or moves
// away from one by at most a factor of two, so no infinity and no NaN forms. Then the extremes that
// ignore a NaN are plain selects making the same choices, and, NaN being absent, the extreme of three
// values is the first extreme among them however the pairs are grouped: min(min(s, a), b) equals
// min(s, min(a, b)), which takes one select instead of two off the row-to-row chain.
constexpr double kPriceBound = 0x1p960;

// Every value's magnitude summed: at most kPriceBound only when each value is (a NaN or an infinity
// makes the sum fail the test).
bool plain_values(std::span<const double> x) {
    double s = 0.0;
    for (double v : x) s += std::fabs(v);
    return s <= kPriceBound;
}

// The acceleration factors one side runs through: v[0] the initial factor, v[j + 1] =
// min(v[j] + step, maximum), exactly as the step forms them, up to the first value the rule maps to
// itself bit for bit (`closed`; the factor stays there) or kCap values. A run whose factor is v[k]
// holds the index k, so a new extreme adds one to an integer instead of an addition and a select
// on the row-to-row chain. Past a closed table's last value comes that value again, for as many
// indexes as one plain run can add (one a row), so that the loop reads v[k] without bounding k.
struct Factors {
    static constexpr std::size_t kCap = 256;
    static constexpr std::size_t kRun = 256;
    double v[kCap + kRun];
    std::size_t last = 0;
    bool closed = false;

    void build(double init, double step, double maximum) {
        v[0] = init;
        last = 0;
        closed = false;
        while (last + 1 < kCap) {
            const double next = min_plain(v[last] + step, maximum);
            if (std::bit_cast<std::uint64_t>(next) == std::bit_cast<std::uint64_t>(v[last])) {
                closed = true;
                std::fill(v + last + 1, v + last + 1 + kRun, v[last]);
                return;
            }
            v[++last] = next;
        }
    }
    // The index holding `af` bit for bit, or kCap.
    std::size_t index_of(double af) const {
        for (std::size_t j = 0; j <= last; ++j)
            if (std::bit_cast<std::uint64_t>(v[j]) == std::bit_cast<std::uint64_t>(af)) return j;
        return kCap;
    }
    // Whether `rows` rows starting at index k stay within the values built.
    bool covers(std::size_t k, std::size_t rows) const { return closed || k + rows <= last; }
    // k: at most kRun past an index a run started at (at most `last`; beyond it only when closed).
    double at(std::size_t k) const { return v[k]; }
};

// Both variants in one run: `sar` is the extended form with one acceleration for both sides, no
// offset, and short rows reported positive.
struct Run {
    double offset, init_l, step_l, max_l, init_s, step_s, max_s;
    bool negate_short;
    bool is_long;
    double af_l, af_s, ep, stop, prev_high, prev_low;

    // One row by the definition: returns the row's output and prepares the stop of the next row.
    [[gnu::always_inline]] double step(double nh, double nl) {
        double out;
        if (is_long) {
            if (stop >= nl) {
                stop = mx(mx(ep, prev_high), nh);
                if (offset != 0.0) stop = stop + offset * stop;
                out = negate_short ? -stop : stop;
                stop = stop + init_s * (nl - stop);
                stop = mx(mx(stop, prev_high), nh);
                is_long = false;
                af_s = init_s;
                ep = nl;
            } else {
                out = stop;
                const bool up = nh > ep;
                af_l = pick(up, mn(af_l + step_l, max_l), af_l);
                ep = pick(up, nh, ep);
                stop = stop + af_l * (ep - stop);
                stop = mn(mn(stop, prev_low), nl);
            }
        } else {
            if (stop <= nh) {
                stop = mn(mn(ep, prev_low), nl);
                if (offset != 0.0) stop = stop - offset * stop;
                out = stop;
                stop = stop + init_l * (nh - stop);
                stop = mn(mn(stop, prev_low), nl);
                is_long = true;
                af_l = init_l;
                ep = nh;
            } else {
                out = negate_short ? -stop : stop;
                const bool down = nl < ep;
                af_s = pick(down, mn(af_s + step_s, max_s), af_s);
                ep = pick(down, nl, ep);
                stop = stop + af_s * (ep - stop);
                stop = mx(mx(stop, prev_high), nh);
            }
        }
        prev_high = nh;
        prev_low = nl;
        return out;
    }

    // The parameters allow the plain selects (checked once per call).
    bool plain_params() const {
        return in_unit(offset) && in_unit(init_l) && in_unit(step_l) && in_unit(max_l) && in_unit(init_s) &&
               in_unit(step_s) && in_unit(max_s);
    }
    // The carried values allow them (checked at every block).
    bool plain_carried() const {
        const double carried[] = {ep, stop, prev_high, prev_low};
        return in_unit(af_l) && in_unit(af_s) && plain_values(carried);
    }
};

// Keeps a and b computed where they stand. The output and the next stop of a reversal row depend
// only on prices and the extreme point, so they are formed on every row while the stop's chain
// runs; left to itself the compiler moves them into the reversal branch, where they would start
// only once the mispredicted branch is resolved.
inline void computed_here(double& a, double& b) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("" : "+x"(a), "+x"(b));
#else
    (void)a;
    (void)b;
#endif
}

// A price the plain selects can take.
inline bool plain_price(double v) { return std::fabs(v) <= kPriceBound; }

// Where the plain loop stopped: the rows it wrote and the factor index of the side it ended on.
struct PlainEnd {
    std::size_t rows, k;
};

// Rows of the inputs by the step above, with the factor as a table index, the extremes as plain
// selects and each side in its own loop so that the side is not tested on every row. The run's
// parameters and carried values allow the plain selects, and the tables cover n more rows. Checked,
// the loop stops at the first row holding a price that is not plain (a NaN, an infinity or a huge
// value), which is left to the step by the definition; unchecked, it takes every row, and its
// caller tests the prices after it. `met` counts the rows whose stop met the extremes.
template <bool Negate, bool Offset, bool Branch, bool Checked>
PlainEnd plain_rows(Run& run, const Factors& fl, const Factors& fs, std::size_t k, const double* high,
                    const double* low, std::size_t n, double* dst, std::size_t& met) {
    const double offset = run.offset, init_l = run.init_l, init_s = run.init_s;
    double ep = run.ep, stop = run.stop, ph = run.prev_high, pl = run.prev_low;
    // Each carried value in a register of its own: taken and given back as pairs, the compiler
    // would carry them through the loop packed two to a register, adding a shuffle to the chain.
    computed_here(ep, stop);
    computed_here(ph, pl);
    std::size_t i = 0;
    if (!run.is_long) goto short_side;
long_side:
    for (; i < n; ++i) {
        const double nh = high[i], nl = low[i];
        if constexpr (Checked) {
            if (!(plain_price(nh) & plain_price(nl))) [[unlikely]] break;
        }
        double t = max_plain(max_plain(ep, ph), nh);
        if constexpr (Offset) t = t + offset * t;
        double r = t + init_s * (nl - t);
        r = max_plain(r, max_plain(ph, nh));
        computed_here(t, r);
        if (stop >= nl) [[unlikely]] {
            dst[i] = Negate ? -t : t;
            stop = r;
            run.af_l = fl.at(k);
            k = 0;
            ep = nl;
            ph = nh;
            pl = nl;
            ++i;
            goto short_side;
        }
        dst[i] = stop;
        k += nh > ep;
        const double af = fl.at(k);
        ep = max_plain(ep, nh);
        stop = stop + af * (ep - stop);
        const double lim = min_plain(pl, nl);
        if constexpr (Branch) {
            if (lim < stop) [[unlikely]] {
                stop = lim;
                ++met;
            }
        } else {
            met += lim < stop;
            stop = min_plain(stop, lim);
        }
        ph = nh;
        pl = nl;
    }
    run.is_long = true;
    run.af_l = fl.at(k);
    goto done;
short_side:
    for (; i < n; ++i) {
        const double nh = high[i], nl = low[i];
        if constexpr (Checked) {
            if (!(plain_price(nh) & plain_price(nl))) [[unlikely]] break;
        }
        double t = min_plain(min_plain(ep, pl), nl);
        if constexpr (Offset) t = t - offset * t;
        double r = t + init_l * (nh - t);
        r = min_plain(r, min_plain(pl, nl));
        computed_here(t, r);
        if (stop <= nh) [[unlikely]] {
            dst[i] = t;
            stop = r;
            run.af_s = fs.at(k);
            k = 0;
            ep = nh;
            ph = nh;
            pl = nl;
            ++i;
            goto long_side;
        }
        dst[i] = Negate ? -stop : stop;
        k += nl < ep;
        const double af = fs.at(k);
        ep = min_plain(ep, nl);
        stop = stop + af * (ep - stop);
        const double lim = max_plain(ph, nh);
        if constexpr (Branch) {
            if (lim > stop) [[unlikely]] {
                stop = lim;
                ++met;
            }
        } else {
            met += lim > stop;
            stop = max_plain(stop, lim);
        }
        ph = nh;
        pl = nl;
    }
    run.is_long = false;
    run.af_s = fs.at(k);
done:
    computed_here(ep, stop);
    computed_here(ph, pl);
    run.ep = ep;
    run.stop = stop;
    run.prev_high = ph;
    run.prev_low = pl;
    return {i, k};
}

using PlainRows = PlainEnd (*)(Run&, const Factors&, const Factors&, std::size_t, const double*, const double*,
                               std::size_t, double*, std::size_t&);

// Every price of n rows is plain: magnitudes summed, sixteen sums side by side so that the loop runs
// at the speed of its loads rather than of one chain of additions (a NaN or an infinity makes a sum
// fail the test, and a sum is at most kPriceBound only when each of its terms is).
bool plain_prices(const double* high, const double* low, std::size_t n) {
    simd::F64x2 h0 = simd::splat(0.0), h1 = h0, h2 = h0, h3 = h0, l0 = h0, l1 = h0, l2 = h0, l3 = h0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        h0 += simd::abs(simd::load(high + i));
        h1 += simd::abs(simd::load(high + i + 2));
        h2 += simd::abs(simd::load(high + i + 4));
        h3 += simd::abs(simd::load(high + i + 6));
        l0 += simd::abs(simd::load(low + i));
        l1 += simd::abs(simd::load(low + i + 2));
        l2 += simd::abs(simd::load(low + i + 4));
        l3 += simd::abs(simd::load(low + i + 6));
    }
    const simd::F64x2 t = ((h0 + h1) + (h2 + h3)) + ((l0 + l1) + (l2 + l3));
    return (t[0] + t[1]) <= kPriceBound && plain_values({high + i, n - i}) && plain_values({low + i, n - i});
}

// Rows from .. to-1 of the inputs, row r's output into dst[r - from], a chunk at a time. While the
// chunks hold only plain prices, a chunk runs the unchecked plain loop and its prices are tested
// after it, from the cache (tested before, they would be read from memory by a loop with nothing
// else to do, and tested on every row they cost the loop a few instructions per row); a chunk that
// fails the test runs again from its starting run (the plain loop only does arithmetic, and its
// factor index stays within the tables whatever the prices are) by the checked loop, with the step
// by the definition for each row holding a price that is not plain and for the row after it (which
// carries that price). grow(r) is called before rows below r are written: a result that grows as it
// is written takes fresh memory a few cache lines at a time, which the stores drain to memory while
// the rows are computed, instead of stalling on a large fill.
class Stepper {
public:
    explicit Stepper(const Run& run) : run_(run), plain_params_(run.plain_params()) {}

    const Run& run() const { return run_; }

    template <class Grow>
    void rows(const double* high, const double* low, std::size_t from, std::size_t to, double* dst, Grow&& grow) {
        const bool plain = plain_params_ && to - from >= kPlainMin;
        for (std::size_t b = from; b < to;) {
            const std::size_t e = b + std::min(kChunk, to - b);
            grow(e);
            if (plain) chunk(high + b, low + b, e - b, dst + (b - from));
            else general_rows(high + b, low + b, e - b, dst + (b - from));
            b = e;
        }
    }

private:
    static constexpr std::size_t kChunk = 256;
    static_assert(kChunk <= Factors::kRun, "a plain run's factor index stays within the table");
    // Fewer rows take the step: building the tables would cost more than it saves.
    static constexpr std::size_t kPlainMin = 64;
    // Whether the stop meets the previous and current extremes is a coin toss on some prices and
    // rare on others: rare, a branch keeps the select off the row-to-row chain; frequent, its
    // mispredictions cost more than the select. A chunk takes the branch when fewer than one row in
    // kClampShare of the chunk before met them.
    static constexpr std::size_t kClampShare = 6;
    // A checked loop stopped this soon again means prices missing every few rows: the rest of the
    // chunk takes the step.
    static constexpr std::size_t kShortStretch = 16;

    template <bool Checked>
    PlainRows plain_form(bool branch) const {
        const bool offset = run_.offset != 0.0;
        if (branch) {
            if (run_.negate_short)
                return offset ? plain_rows<true, true, true, Checked> : plain_rows<true, false, true, Checked>;
            return offset ? plain_rows<false, true, true, Checked> : plain_rows<false, false, true, Checked>;
        }
        if (run_.negate_short)
            return offset ? plain_rows<true, true, false, Checked> : plain_rows<true, false, false, Checked>;
        return offset ? plain_rows<false, true, false, Checked> : plain_rows<false, false, false, Checked>;
    }

    // The factor index to start the plain loop at over `rows` rows, or kCap when the carried values
    // or the tables do not allow it.
    std::size_t plain_start(std::size_t rows) {
        if (!run_.plain_carried()) return Factors::kCap;
        if (!tables_) {
            fl_.build(run_.init_l, run_.step_l, run_.max_l);
            fs_.build(run_.init_s, run_.step_s, run_.max_s);
            tables_ = true;
        }
        const Factors& cur = run_.is_long ? fl_ : fs_;
        const std::size_t k = cur.index_of(run_.is_long ? run_.af_l : run_.af_s);
        if (k == Factors::kCap || !cur.covers(k, rows) || !fl_.covers(0, rows) || !fs_.covers(0, rows)) {
            return Factors::kCap;
        }
        return k;
    }

    void chunk(const double* high, const double* low, std::size_t n, double* dst) {
        const bool branch = met_ * kClampShare < kChunk;
        met_ = 0;
        if (optimistic_) {
            const std::size_t k = plain_start(n);
            if (k != Factors::kCap) {
                const Run before = run_;
                plain_form<false>(branch)(run_, fl_, fs_, k, high, low, n, dst, met_);
                if (plain_prices(high, low, n)) return;
                run_ = before;
                met_ = 0;
            }
        }
        optimistic_ = true;
        const PlainRows checked = plain_form<true>(branch);
        for (std::size_t i = 0; i < n;) {
            const std::size_t k = plain_start(n - i);
            if (k != Factors::kCap) {
                const std::size_t done = checked(run_, fl_, fs_, k, high + i, low + i, n - i, dst + i, met_).rows;
                i += done;
                if (i == n) return;
                optimistic_ = false;
                if (done < kShortStretch) {
                    general_rows(high + i, low + i, n - i, dst + i);
                    return;
                }
            }
            general_rows(high + i, low + i, 1, dst + i);
            ++i;
        }
    }

    void general_rows(const double* high, const double* low, std::size_t n, double* dst) {
        Run r = run_;
        for (std::size_t i = 0; i < n; ++i) dst[i] = r.step(high[i], low[i]);
        run_ = r;
    }

    Run run_;
    bool plain_params_;
    bool optimistic_ = true;
    std::size_t met_ = 0;
    bool tables_ = false;
    Factors fl_, fs_;
};

inline constexpr auto kNoGrowth = [](std::size_t) {};

// Long unless the first bar's downward move is positive and beats its upward move.
bool starts_short(std::span<const double> high, std::span<const double> low) {
    const double down = low[0] - low[1];
    const double up = high[1] - high[0];
    return down > up && down > 0.0;
}

Run sar_params(double acceleration, double maximum) {
    const double af0 = mn(acceleration, maximum);
    Run r{};
    r.offset = 0.0;
    r.init_l = r.step_l = r.init_s = r.step_s = af0;
    r.max_l = r.max_s = maximum;
    r.negate_short = false;
    return r;
}

Run sar_start(std::span<const double> high, std::span<const double> low, double acceleration, double maximum) {
    Run r = sar_params(acceleration, maximum);
    const bool is_short = starts_short(high, low);
    r.is_long = !is_short;
    r.af_l = r.af_s = r.init_l;
    r.stop = is_short ? high[0] : low[0];
    r.ep = is_short ? low[1] : high[1];
    r.prev_high = high[1];
    r.prev_low = low[1];
    return r;
}

std::vector<double> sar_state(const Run& r) {
    return {r.is_long ? 1.0 : 0.0, r.is_long ? r.af_l : r.af_s, r.ep, r.stop, r.prev_high, r.prev_low};
}

Run sarext_params(double offset, double init_l, double step_l, double max_l, double init_s, double step_s,
                  double max_s) {
    Run r{};
    r.offset = offset;
    r.max_l = max_l;
    r.max_s = max_s;
    r.init_l = mn(init_l, max_l);
    r.step_l = mn(step_l, max_l);
    r.init_s = mn(init_s, max_s);
    r.step_s = mn(step_s, max_s);
    r.negate_short = true;
    return r;
}

Run sarext_start(std::span<const double> high, std::span<const double> low, const SarextParams& p) {
    Run r = sarext_params(p.offset_on_reverse, p.accel_init_long, p.accel_long, p.accel_max_long,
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

std::vector<double> sarext_state(const Run& r) {
    return {r.is_long ? 1.0 : 0.0, r.af_l, r.af_s, r.ep, r.stop, r.prev_high, r.prev_low};
}

using StateOf = std::vector<double> (*)(const Run&);

// The values of every row and the state after row `settled` - 1, in one pass: into fresh memory
// (FirstPass::fresh, which nothing fills before the rows are written), or into a vector for the
// batch forms.
FirstPass run_first(std::span<const double> high, std::span<const double> low, std::size_t len, std::size_t rows,
                    std::size_t settled, const Run& start, StateOf state_of, bool fresh) {
    FirstPass res;
    double* o = nullptr;
    std::vector<double>* out = nullptr;
    if (fresh) {
        res.fresh = ops::fresh_values<double>(len, o);
        o[0] = kNaN;
    } else {
        res.values = kernels::reserved(len);
        out = &res.values;
        out->push_back(kNaN);
        o = out->data();
    }
    Stepper st(start);
    const std::size_t mid = std::clamp<std::size_t>(settled, 1, rows);
    // Reserved above, so growing never moves the rows.
    const auto grow = [out](std::size_t upto) {
        if (out && upto > out->size()) out->resize(upto);
    };
    st.rows(high.data(), low.data(), 1, mid, o + 1, grow);
    if (settled >= 2) res.state = state_of(st.run());
    st.rows(high.data(), low.data(), mid, rows, o + mid, grow);
    if (out) kernels::append_nan(*out, len - out->size());
    else std::fill(o + rows, o + len, kNaN);
    return res;
}

std::vector<double> run_seed(std::span<const double> high, std::span<const double> low, std::size_t rows,
                             const Run& start, StateOf state_of) {
    constexpr std::size_t kScratch = 4096;
    Stepper st(start);
    std::vector<double> scratch(std::min(rows, kScratch));
    for (std::size_t b = 1; b < rows;) {
        const std::size_t e = b + std::min(kScratch, rows - b);
        st.rows(high.data(), low.data(), b, e, scratch.data(), kNoGrowth);
        b = e;
    }
    return state_of(st.run());
}

Resumed run_resume(std::span<const double> high, std::span<const double> low, std::size_t rows, std::size_t start,
                   std::span<const double> state, const Run& run, StateOf state_of) {
    if (start >= rows) return {{}, {state.begin(), state.end()}};
    std::vector<double> values(rows - start);
    Stepper st(run);
    st.rows(high.data(), low.data(), start, rows, values.data(), kNoGrowth);
    return {std::move(values), state_of(st.run())};
}

}  // namespace

std::vector<double> sar(std::span<const double> high, std::span<const double> low, double acceleration,
                        double maximum) {
    const std::size_t rows = checked::common_len({high, low});
    if (rows < 2) return std::vector<double>(high.size(), kNaN);
    return run_first(high, low, high.size(), rows, high.size(), sar_start(high, low, acceleration, maximum), sar_state,
                     false)
        .values;
}

FirstPass sar_first(std::span<const double> high, std::span<const double> low, double acceleration, double maximum,
                    std::size_t settled) {
    const std::size_t rows = checked::common_len({high, low});
    if (rows < 2) return {std::vector<double>(high.size(), kNaN), std::nullopt};
    return run_first(high, low, high.size(), rows, settled, sar_start(high, low, acceleration, maximum), sar_state,
                     true);
}

std::optional<std::vector<double>> sar_seed(std::span<const double> high, std::span<const double> low,
                                            double acceleration, double maximum) {
    const std::size_t rows = checked::common_len({high, low});
    if (rows < 2) return std::nullopt;
    return run_seed(high, low, rows, sar_start(high, low, acceleration, maximum), sar_state);
}

std::optional<Resumed> sar_resume(std::span<const double> high, std::span<const double> low,
                                  double acceleration, double maximum, std::size_t start,
                                  std::span<const double> state) {
    if (start < 2 || state.size() != kSarStateLen) return std::nullopt;
    Run run = sar_params(acceleration, maximum);
    run.is_long = state[0] != 0.0;
    run.af_l = run.af_s = state[1];
    run.ep = state[2];
    run.stop = state[3];
    run.prev_high = state[4];
    run.prev_low = state[5];
    return run_resume(high, low, checked::common_len({high, low}), start, state, run, sar_state);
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
    const std::size_t rows = checked::common_len({high, low});
    if (rows < 2) return std::vector<double>(high.size(), kNaN);
    return run_first(high, low, high.size(), rows, high.size(), sarext_start(high, low, p), sarext_state, false).values;
}

FirstPass sarext_first(std::span<const double> high, std::span<const double> low, const SarextParams& p,
                       std::size_t settled) {
    const std::size_t rows = checked::common_len({high, low});
    if (rows < 2) return {std::vector<double>(high.size(), kNaN), std::nullopt};
    return run_first(high, low, high.size(), rows, settled, sarext_start(high, low, p), sarext_state, true);
}

std::optional<std::vector<double>> sarext_seed(std::span<const double> high, std::span<const double> low,
                                               const SarextParams& p) {
    const std::size_t rows = checked::common_len({high, low});
    if (rows < 2) return std::nullopt;
    return run_seed(high, low, rows, sarext_start(high, low, p), sarext_state);
}

std::optional<Resumed> sarext_resume(std::span<const double> high, std::span<const double> low,
                                     double offset_on_reverse, double accel_init_long, double accel_long,
                                     double accel_max_long, double accel_init_short, double accel_short,
                                     double accel_max_short, std::size_t start, std::span<const double> state) {
    if (start < 2 || state.size() != kSarextStateLen) return std::nullopt;
    Run run = sarext_params(offset_on_reverse, accel_init_long, accel_long, accel_max_long, accel_init_short,
                            accel_short, accel_max_short);
    run.is_long = state[0] != 0.0;
    run.af_l = state[1];
    run.af_s = state[2];
    run.ep = state[3];
    run.stop = state[4];
    run.prev_high = state[5];
    run.prev_low = state[6];
    return run_resume(high, low, checked::common_len({high, low}), start, state, run, sarext_state);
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
