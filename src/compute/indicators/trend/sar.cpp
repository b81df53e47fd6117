#include "compute/indicators/trend/sar.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SARNEL_SAR_WIDE 1
#endif

#include "compute/indicators/checked.h"
#include "compute/output.h"
#include "compute/simd.h"
#include "core/column/elementwise.h"
#include "core/util/cpu.h"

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

// Keeps a and b computed where they stand, each in a register of its own.
inline void computed_here(double& a, double& b) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("" : "+x"(a), "+x"(b));
#else
    (void)a;
    (void)b;
#endif
}

// A new extreme on the long side (price above ep) or the short side (price below ep): ep takes the
// price and the factor steps up to its maximum, min(af + step, max). Whether a bar makes a new extreme
// is a coin toss on most prices, so the update is a mask and selects rather than a branch: the stop's
// row-to-row chain does not wait on it (ep and af depend on the prices only), and a branch would
// mispredict on a good share of the rows.
template <bool Long>
[[gnu::always_inline]] inline void extend(double price, double step, double max, double& ep, double& af) {
#if SARNEL_SAR_WIDE
    const __m128d e = _mm_set_sd(ep), x = _mm_set_sd(price), a = _mm_set_sd(af);
    // maxsd/minsd return their second operand unless the first is strictly beyond it: ep is kept
    // on a tie, as in the branch below.
    const __m128d m = Long ? _mm_cmplt_sd(e, x) : _mm_cmplt_sd(x, e);
    const __m128d next = _mm_min_sd(_mm_set_sd(max), _mm_add_sd(a, _mm_set_sd(step)));
    af = _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(m, next), _mm_andnot_pd(m, a)));
    ep = _mm_cvtsd_f64(Long ? _mm_max_sd(x, e) : _mm_min_sd(x, e));
#else
    if (Long ? price > ep : price < ep) {
        ep = price;
        af = min_plain(af + step, max);
    }
#endif
}

// A price the plain selects can take.
inline bool plain_price(double v) { return std::fabs(v) <= kPriceBound; }

// Rows of the inputs by the step above, with the extremes as plain selects and each side in its own
// loop so that the side is not tested on every row. A new extreme and the stop's clamp to the last two
// bars are selects, off the stop's chain or one minsd/maxsd at its end; whether the bar reverses is a
// branch, which keeps the reversal's values out of the rows that do not reverse. The row-to-row chain
// holds the stop's subtraction, multiplication, addition and clamp. The run's parameters and carried
// values allow the plain selects. Checked, the loop stops at the first row holding a price that is
// not plain (a NaN, an infinity or a huge value), which is left to the step by the definition;
// unchecked, it takes every row, and its caller tests the prices after it. Returns the rows written.
template <bool Negate, bool Offset, bool Checked>
[[gnu::always_inline]] inline std::size_t rows_body(Run& run, const double* high, const double* low, std::size_t n,
                                                    double* dst) {
    const double offset = run.offset, init_l = run.init_l, init_s = run.init_s;
    const double step_l = run.step_l, step_s = run.step_s, max_l = run.max_l, max_s = run.max_s;
    double ep = run.ep, stop = run.stop, ph = run.prev_high, pl = run.prev_low;
    double af_l = run.af_l, af_s = run.af_s;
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
        if (stop >= nl) [[unlikely]] {
            double t = max_plain(max_plain(ep, ph), nh);
            if constexpr (Offset) t = t + offset * t;
            double r = t + init_s * (nl - t);
            r = max_plain(r, max_plain(ph, nh));
            dst[i] = Negate ? -t : t;
            stop = r;
            af_s = init_s;
            ep = nl;
            ph = nh;
            pl = nl;
            ++i;
            goto short_side;
        }
        dst[i] = stop;
        extend<true>(nh, step_l, max_l, ep, af_l);
        stop = stop + af_l * (ep - stop);
        stop = min_plain(stop, min_plain(pl, nl));
        ph = nh;
        pl = nl;
    }
    run.is_long = true;
    goto done;
short_side:
    for (; i < n; ++i) {
        const double nh = high[i], nl = low[i];
        if constexpr (Checked) {
            if (!(plain_price(nh) & plain_price(nl))) [[unlikely]] break;
        }
        if (stop <= nh) [[unlikely]] {
            double t = min_plain(min_plain(ep, pl), nl);
            if constexpr (Offset) t = t - offset * t;
            double r = t + init_l * (nh - t);
            r = min_plain(r, min_plain(pl, nl));
            dst[i] = t;
            stop = r;
            af_l = init_l;
            ep = nh;
            ph = nh;
            pl = nl;
            ++i;
            goto long_side;
        }
        dst[i] = Negate ? -stop : stop;
        extend<false>(nl, step_s, max_s, ep, af_s);
        stop = stop + af_s * (ep - stop);
        stop = max_plain(stop, max_plain(ph, nh));
        ph = nh;
        pl = nl;
    }
    run.is_long = false;
done:
    computed_here(ep, stop);
    computed_here(ph, pl);
    run.ep = ep;
    run.stop = stop;
    run.prev_high = ph;
    run.prev_low = pl;
    run.af_l = af_l;
    run.af_s = af_s;
    return i;
}

template <bool Negate, bool Offset, bool Checked>
[[gnu::noinline]] std::size_t plain_rows(Run& run, const double* high, const double* low, std::size_t n, double* dst) {
    return rows_body<Negate, Offset, Checked>(run, high, low, n, dst);
}

#if SARNEL_SAR_WIDE
// The same rows in the three-operand encoding, which drops the copies the two-operand one needs
// between registers: fewer instructions to refill after each mispredicted reversal.
template <bool Negate, bool Offset, bool Checked>
[[gnu::noinline, gnu::target("avx2")]] std::size_t wide_rows(Run& run, const double* high, const double* low,
                                                             std::size_t n, double* dst) {
    return rows_body<Negate, Offset, Checked>(run, high, low, n, dst);
}
#endif

using PlainRows = std::size_t (*)(Run&, const double*, const double*, std::size_t, double*);

template <bool Negate, bool Offset, bool Checked>
struct BaseRows {
    static constexpr PlainRows f = plain_rows<Negate, Offset, Checked>;
};
#if SARNEL_SAR_WIDE
template <bool Negate, bool Offset, bool Checked>
struct WideRows {
    static constexpr PlainRows f = wide_rows<Negate, Offset, Checked>;
};
#endif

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

#if SARNEL_SAR_WIDE
// The same test four lanes wide.
[[gnu::target("avx2")]] bool plain_prices_wide(const double* high, const double* low, std::size_t n) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m256d h0 = _mm256_setzero_pd(), h1 = h0, l0 = h0, l1 = h0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        h0 = _mm256_add_pd(h0, _mm256_andnot_pd(sign, _mm256_loadu_pd(high + i)));
        h1 = _mm256_add_pd(h1, _mm256_andnot_pd(sign, _mm256_loadu_pd(high + i + 4)));
        l0 = _mm256_add_pd(l0, _mm256_andnot_pd(sign, _mm256_loadu_pd(low + i)));
        l1 = _mm256_add_pd(l1, _mm256_andnot_pd(sign, _mm256_loadu_pd(low + i + 4)));
    }
    const __m256d t4 = _mm256_add_pd(_mm256_add_pd(h0, h1), _mm256_add_pd(l0, l1));
    const __m128d t2 = _mm_add_pd(_mm256_castpd256_pd128(t4), _mm256_extractf128_pd(t4, 1));
    const double t = _mm_cvtsd_f64(_mm_add_sd(t2, _mm_unpackhi_pd(t2, t2)));
    return t <= kPriceBound && plain_values({high + i, n - i}) && plain_values({low + i, n - i});
}
#endif

// Rows from .. to-1 of the inputs, row r's output into dst[r - from], a chunk at a time. While the
// chunks hold only plain prices, a chunk runs the unchecked plain loop and its prices are tested
// after it, from the cache (tested before, they would be read from memory by a loop with nothing
// else to do, and tested on every row they cost the loop a few instructions per row); a chunk that
// fails the test runs again from its starting run (the plain loop only does arithmetic) by the
// checked loop, with the step by the definition for each row holding a price that is not plain and
// for the row after it (which carries that price). grow(r) is called before rows below r are written: a result that grows as it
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
    // Fewer rows take the step: choosing and entering the plain loop would cost more than it saves.
    static constexpr std::size_t kPlainMin = 64;
    // A checked loop stopped this soon again means prices missing every few rows: the rest of the
    // chunk takes the step.
    static constexpr std::size_t kShortStretch = 16;

    template <bool Checked, template <bool, bool, bool> class Form>
    PlainRows form_of() const {
        const bool offset = run_.offset != 0.0;
        if (run_.negate_short) return offset ? Form<true, true, Checked>::f : Form<true, false, Checked>::f;
        return offset ? Form<false, true, Checked>::f : Form<false, false, Checked>::f;
    }

    template <bool Checked>
    PlainRows plain_form() const {
#if SARNEL_SAR_WIDE
        if (wide_) return form_of<Checked, WideRows>();
#endif
        return form_of<Checked, BaseRows>();
    }

    // A chunk passes its prices' test.
    bool plain_chunk(const double* high, const double* low, std::size_t n) const {
#if SARNEL_SAR_WIDE
        if (wide_) return plain_prices_wide(high, low, n);
#endif
        return plain_prices(high, low, n);
    }

    void chunk(const double* high, const double* low, std::size_t n, double* dst) {
        if (optimistic_ && run_.plain_carried()) {
            const Run before = run_;
            plain_form<false>()(run_, high, low, n, dst);
            if (plain_chunk(high, low, n)) return;
            run_ = before;
        }
        optimistic_ = true;
        const PlainRows checked = plain_form<true>();
        for (std::size_t i = 0; i < n;) {
            if (run_.plain_carried()) {
                const std::size_t done = checked(run_, high + i, low + i, n - i, dst + i);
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
    // The three-operand encoding, where the processor has it.
    bool wide_ = util::has_avx2();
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
        kernels::nan_head_tail(o, 1, rows, len);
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
