// The lines of the accumulation/distribution family and OBV over any readers of their inputs (float64
// pointers or columns read as stored), shared by their float64 forms (volume.cpp) and their typed-input
// forms (volume_stored.cpp).
#pragma once

#include "compute/indicators/volume.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <type_traits>

#include "compute/indicators/checked.h"
#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/recurrence.h"
#include "compute/segment_lanes.h"

namespace sarnel::volume::detail {

namespace lanes = kernels::lanes;

// The close-location share of the bar's volume; 0.0 unless the range is positive. One row (double)
// or four (lanes::F64x4); the share is formed either way and then chosen.
template <class T>
inline T ad_term(T h, T l, T c, T v) {
    const T range = h - l;
    return lanes::select(range > 0.0, ((c - l) - (h - c)) / range * v, lanes::constant<T>(0.0));
}

// The A/D line's step: its sum keeps its own NaN.
inline double ad_add(double a, double term) { return checked::add_keeping_nan(a, term); }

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
        ad = ad_add(ad, term);
        fast = kernels::ema_step(fast, ad, alpha_f);
        slow = kernels::ema_step(slow, ad, alpha_s);
    }
};

// Rows at or after max(fast, slow) - 1 carry a value.
inline bool adosc_emits(std::size_t row, std::uint64_t fast, std::uint64_t slow) {
    return sat_add(row, 1) >= std::max(fast, slow);
}

// Rows ahead of the one being written whose output line is asked for, for writing, while the terms
// are formed: the result is zeroed a run of rows at a time just before they are written, and that
// zeroing would otherwise wait for each line it misses with nothing else to do.
inline constexpr std::size_t kWriteAhead = 2048;

// Four rows of the A/D line from a, which is not NaN: the terms side by side (their divisions in one
// instruction), the running sum row by row; returns the four rows. While the sum is a number a plain
// addition is ad_add. P reads the prices and Q the volume: float64 pointers, or widened columns
// (typed_input.h).
template <class P, class Q>
inline lanes::F64x4 ad_four(P h, P l, P c, Q v, std::size_t r, double a, double* out) {
    const lanes::F64x4 t = ad_term(lanes::load(h + r), lanes::load(l + r), lanes::load(c + r), lanes::load(v + r));
    const double a0 = a + t[0], a1 = a0 + t[1], a2 = a1 + t[2], a3 = a2 + t[3];
    const lanes::F64x4 rows{a0, a1, a2, a3};
    lanes::store(out + r, rows);
    return rows;
}

// Segments of a stretch run side by side; four fill the lanes of one vector.
inline constexpr std::size_t kAdoscSegments = lanes::kLanes;

// Nothing followed beside the line.
struct NoTrail {
    void rewind() {}
    void before(std::size_t) {}
    void one(double) {}
    void four(lanes::F64x4) {}
};

// Rows before which EmaTrail keeps its averages (ascending, each where the line starts a run of four
// rows), and the averages {fast, slow} kept there: one per segment after the first at most (the
// first starts from the true state), so the last entry stays unused.
struct TrailMarks {
    static constexpr std::size_t kMost = 2 * lanes::kLanes;
    std::array<std::size_t, kMost> at{};
    std::size_t count = 0;
    std::array<std::array<double, 2>, kMost> kept{};
};

// Both EMAs of the line followed roughly as the line is formed, for the segments' warm-ups of long
// periods to start from: a few hundred units in the last place of the line's values from the true
// states, where the line's own value may be its whole swing away, so that the warm-ups take half the
// rows. Each average is held split over four lanes whose sum is the average, so that four rows cost
// it one multiply-add, off the line's chain.
struct EmaTrail {
    lanes::F64x4 fast, slow;  // the split averages
    lanes::F64x4 wf, ws;      // alpha * decay^(3 - i), for row i of four
    lanes::F64x4 df4, ds4;    // decay^4
    double af, as, df, ds;
    TrailMarks* marks;
    std::size_t next = 0;                                  // the entry of marks->at not yet passed
    std::size_t next_row = static_cast<std::size_t>(-1);  // its row

    // Both averages x before the next row.
    EmaTrail(double alpha_f, double alpha_s, double x, TrailMarks* m) : EmaTrail(alpha_f, alpha_s, x, x, m) {}
    // The averages f and s before the next row.
    EmaTrail(double alpha_f, double alpha_s, double f, double s, TrailMarks* m)
        : fast{0.0, 0.0, 0.0, f}, slow{0.0, 0.0, 0.0, s}, af(alpha_f), as(alpha_s), df(1.0 - alpha_f),
          ds(1.0 - alpha_s), marks(m) {
        wf = lanes::F64x4{df * df * df, df * df, df, 1.0} * af;
        ws = lanes::F64x4{ds * ds * ds, ds * ds, ds, 1.0} * as;
        df4 = lanes::splat((df * df) * (df * df));
        ds4 = lanes::splat((ds * ds) * (ds * ds));
    }
    static double sum(lanes::F64x4 x) { return (x[0] + x[1]) + (x[2] + x[3]); }
    // Keeps the averages before the rows marks->at[0 .. count) from now on.
    void rewind() {
        next = 0;
        next_row = marks->count > 0 ? marks->at[0] : static_cast<std::size_t>(-1);
    }
    void before(std::size_t r) {
        if (r != next_row) [[likely]] return;
        marks->kept[next] = {sum(fast), sum(slow)};
        ++next;
        next_row = next < marks->count ? marks->at[next] : static_cast<std::size_t>(-1);
    }
    void one(double x) {
        fast *= df;
        slow *= ds;
        fast[3] += af * x;
        slow[3] += as * x;
    }
    void four(lanes::F64x4 x) {
        fast = lanes::fma(df4, fast, wf * x);
        slow = lanes::fma(ds4, slow, ws * x);
    }
};

using AdoscState = std::array<double, kAdoscStateLen>;

// The A/D line written into a result whose capacity is reserved, four rows at a time up to `end` (the
// end of the stretch it is asked for). Lets the line of one stretch be formed in the same loop as the
// EMAs of the stretch before it: the line waits on memory, the EMAs on their own latency. The caller
// grows the result's size (`size_for`) before each run of rows, outside the loop, so the loop makes
// no call and keeps its states in registers. T follows the line as it is formed (NoTrail, EmaTrail).
template <class P, class Q, class T = NoTrail>
struct AdLine {
    P h, l, c;
    Q v;
    double* o;        // the result's rows
    std::size_t cap;  // the result's capacity
    std::size_t r;    // the next row
    std::size_t end;  // rows are formed up to here
    double a;         // the line after row r - 1
    T trail{};

    // Makes the rows of the next `steps` calls of four part of the result.
    void size_for(std::vector<double>& out, std::size_t steps) const {
        const std::size_t to = end - r > lanes::kLanes * steps ? r + lanes::kLanes * steps : end;
        if (to > out.size()) out.resize(to);
    }

    void four() {
        if (end - r < lanes::kLanes) return;
        if (cap - r > kWriteAhead) __builtin_prefetch(o + r + kWriteAhead, 1);
        // Float64 inputs read in place are asked for ahead too, once per line (the converting readers
        // of other kinds read less memory per row).
        if constexpr (std::is_pointer_v<P> && std::is_pointer_v<Q>) {
            if (r % 8 < lanes::kLanes) {
                for (const double* p : {h, l, c}) ops::lanes::prefetch_ahead(p + r, ops::lanes::kReadAhead);
                ops::lanes::prefetch_ahead(v + r, ops::lanes::kReadAhead);
            }
        }
        trail.before(r);
        lanes::F64x4 x = lanes::splat(a);
        if (std::isnan(a)) [[unlikely]] {
            // ad_add keeps the sum's own NaN.
            lanes::store(o + r, x);
        } else {
            const double from = a;
            x = ad_four(h, l, c, v, r, a, o);
            a = x[3];
            if (std::isnan(a)) [[unlikely]] {
                a = from;
                for (std::size_t i = r; i < r + lanes::kLanes; ++i) o[i] = a = ad_add(a, ad_term(h[i], l[i], c[i], v[i]));
                x = lanes::load(o + r);
            }
        }
        trail.four(x);
        r += lanes::kLanes;
    }

    // The rest of the rows up to end.
    void finish(std::vector<double>& out) {
        constexpr std::size_t kSteps = 256;
        while (end - r >= lanes::kLanes) {
            size_for(out, kSteps);
            for (std::size_t t = 0; t < kSteps; ++t) four();
        }
        if (end > out.size()) out.resize(end);
        for (; r < end; ++r) {
            trail.before(r);
            o[r] = a = ad_add(a, ad_term(h[r], l[r], c[r], v[r]));
            trail.one(a);
        }
    }
};

// The states {line, fast EMA, slow EMA} of four segments held in the lanes of three vectors.
inline std::array<AdoscState, lanes::kLanes> lanes_states(lanes::F64x4 ad, lanes::F64x4 fast, lanes::F64x4 slow) {
    std::array<double, lanes::kLanes> a, f, s;
    lanes::store(a.data(), ad);
    lanes::store(f.data(), fast);
    lanes::store(s.data(), slow);
    std::array<AdoscState, lanes::kLanes> out;
    for (std::size_t k = 0; k < lanes::kLanes; ++k) out[k] = {a[k], f[k], s[k]};
    return out;
}

// Rows of a stretch whose line and EMAs stay in the second-level cache together.
inline constexpr std::size_t kCachedStretch = 81920;
// The fewest rows of a stretch: frames shorter than two run as one.
inline constexpr std::size_t kLeastStretch = std::size_t{1} << 15;

// How much of a distance between two states each row keeps, in the slower-shrinking of the two EMAs.
inline double adosc_factor(std::uint64_t fast, std::uint64_t slow) {
    return std::max(std::abs(1.0 - kernels::ema_alpha(fast)), std::abs(1.0 - kernels::ema_alpha(slow)));
}

// The oscillator of `rows` rows as a result of `len`, and the seed form's state after row settled - 1.
// A stretch of rows at a time: its A/D line is written where its output goes, and the stretch's EMAs
// then run over it as four segments side by side (the lanes of a vector), each row's A/D value read
// just before its output replaces it. The line of the next stretch is formed in the same loop, so
// the two overlap; a stretch stays in the nearer caches from its line to its EMAs.
//
// The warm-ups start from the line's own value, which the EMAs follow: a distance shrunk by e^-60 is
// below a unit in the last place of any state within ten orders of magnitude of the line's swings; a
// segment whose warm-up did not reach the true state is carried through again anyway. Warm-ups too
// long for a stretch to stay in the second-level cache start from the line's rough EMAs instead
// (T = EmaTrail), a few hundred units in the last place of the line's values away: shrunk by e^-16
// that is below a unit in the last place of any state within four orders of magnitude of the line's
// values. A state smaller still (an average crossing zero) costs a segment carried through again,
// a few per cent of the pass, while every row of warm-up is paid on every segment: here the warm-ups
// are the EMAs' larger share of the work (at e^-12 a segment in a hundred was carried through again,
// over volumes of 10^12 and over slow waves of the close).
template <class P, class Q, class T>
FirstPass adosc_run(P h, P l, P c, Q v, std::size_t rows, std::size_t len, std::uint64_t fast, std::uint64_t slow,
                    std::uint64_t settled) {
    namespace rec = kernels::recurrence;
    constexpr std::size_t K = kAdoscSegments;
    constexpr bool trailed = std::is_same_v<T, EmaTrail>;
    FirstPass res{kernels::reserved(len), std::nullopt};
    std::vector<double>& out = res.values;
    double* const o = out.data();
    const double af = kernels::ema_alpha(fast), as = kernels::ema_alpha(slow);
    const lanes::F64x4 af4 = lanes::splat(af), as4 = lanes::splat(as);
    // A whole number of fours, as are the segments: the EMAs take four rows of each at a time, and a
    // warm-up starts where the line forms a run of four rows.
    const std::size_t warmup =
        sat_add(rec::warmup_rows(adosc_factor(fast, slow), trailed ? 16.0 : 60.0), 3) & ~std::size_t{3};
    // At the usual periods a stretch's rows (the line being formed, the EMAs' rows) stay in the
    // second-level cache. Long periods take longer stretches, each segment at least one warm-up long
    // (a warm-up reads the rows of the segment before it, which still hold the line) while a stretch
    // stays in that cache: there the warm-ups cost less than the rows that fall out of it. Beyond,
    // the stretches come from the outer cache either way, and segments of two warm-ups halve the
    // warm-ups' share. The EMAs take two steps per four rows of the next stretch's line, so that a
    // stretch's EMAs, warm-ups included, run in the time its successor's line takes to form; the
    // stretches are of one length, so that no stretch's EMAs outlast a shorter successor's line, and
    // the last stretch's EMAs, which no line overlaps, are no longer than the others.
    const std::size_t per_warmup = warmup <= kCachedStretch / K ? 1 : 2;
    std::size_t stretch = rows;
    if (warmup <= rows / (per_warmup * K)) {
        const std::size_t least = std::max<std::size_t>(kLeastStretch, per_warmup * K * warmup);
        const std::size_t count = std::max<std::size_t>(1, rows / least);
        stretch = rows / count + (rows % count != 0);
    }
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
    // The first rows of the segments of [first, e) (and e), each a whole number of fours, the last
    // taking the rest; nothing when the rows go one at a time.
    const auto layout = [&](std::size_t first, std::size_t e) {
        auto starts = rec::segment_starts<K>(first, e, warmup, per_warmup);
        if (starts) {
            const std::size_t seg = ((*starts)[1] - first) & ~std::size_t{3};
            for (std::size_t k = 1; k < K; ++k) (*starts)[k] = first + k * seg;
        }
        return starts;
    };
    using Line = AdLine<P, Q, T>;
    // The line about to form rows [line.r, line.end) keeps its rough EMAs where their warm-ups start.
    TrailMarks marks;
    const auto mark = [&](Line& line) {
        marks.count = 0;
        if constexpr (!trailed) return;
        if (const auto starts = layout(line.r, line.end)) {
            for (std::size_t k = 1; k < K; ++k) marks.at[k - 1] = (*starts)[k] - warmup;
            marks.count = K - 1;
        }
        line.trail.rewind();
    };
    // The EMAs of rows [first, e) from the true state s, the line's next rows formed alongside; returns
    // the state after row e - 1. The line is worked on as a local copy, whose sum a store of a row
    // cannot change, so it stays in a register.
    // `kept` holds the rough EMAs where the warm-ups start, when trailed.
    const auto emas_of = [&](std::size_t first, std::size_t e, AdoscState s, Line& line_out,
                             const decltype(TrailMarks::kept)& kept) {
        constexpr std::size_t kSteps = 256;  // steps between growths of the result
        Line line = line_out;
        const auto starts = layout(first, e);
        if (!starts) {
            line.finish(out);
            line_out = line;
            return rec::run_rows(first, e, s, advance, emit);
        }
        const std::array<std::size_t, K + 1>& start = *starts;
        const std::size_t seg = start[1] - start[0];
        // Segment 0 warms up beside segment 1 and is then given the true state.
        const double* const w1 = o + start[1] - warmup;
        const double* const w2 = o + start[2] - warmup;
        const double* const w3 = o + start[3] - warmup;
        // Warm-up k's first states: the rough EMAs, or the line's value.
        const auto guess = [&](std::size_t k, std::size_t which) {
            if constexpr (trailed) return rec::guess_from(kept[k - 1][which]);
            return rec::guess_from(o[start[k] - warmup]);
        };
        lanes::F64x4 qf{guess(1, 0), guess(1, 0), guess(2, 0), guess(3, 0)};
        lanes::F64x4 qs{guess(1, 1), guess(1, 1), guess(2, 1), guess(3, 1)};
        lanes::F64x4 x{};
        // Both EMAs through one row of the four segments.
        const auto step = [&](lanes::F64x4 row) {
            x = row;
            qf = lanes::fma(af4, x - qf, qf);
            qs = lanes::fma(as4, x - qs, qs);
        };
        for (std::size_t t0 = 0; t0 < warmup; t0 += kSteps) {
            const std::size_t t1 = std::min(warmup, t0 + kSteps);
            line.size_for(out, (t1 - t0) / 2);
            for (std::size_t t = t0; t < t1; t += lanes::kLanes) {
                // Four rows of each segment as one vector, turned into four rows across the segments.
                lanes::F64x4 x0 = lanes::load(w1 + t), x1 = x0, x2 = lanes::load(w2 + t), x3 = lanes::load(w3 + t);
                lanes::transpose(x0, x1, x2, x3);
                step(x0);
                step(x1);
                line.four();
                step(x2);
                step(x3);
                line.four();
            }
        }
        std::array<AdoscState, K> entry = lanes_states(x, qf, qs);
        qf[0] = s[1];
        qs[0] = s[2];
        double* const r0 = o + start[0];
        double* const r1 = o + start[1];
        double* const r2 = o + start[2];
        double* const r3 = o + start[3];
        for (std::size_t t0 = 0; t0 < seg; t0 += kSteps) {
            const std::size_t t1 = std::min(seg, t0 + kSteps);
            line.size_for(out, (t1 - t0) / 2);
            for (std::size_t t = t0; t < t1; t += lanes::kLanes) {
                lanes::F64x4 x0 = lanes::load(r0 + t), x1 = lanes::load(r1 + t), x2 = lanes::load(r2 + t),
                             x3 = lanes::load(r3 + t);
                lanes::transpose(x0, x1, x2, x3);
                step(x0);
                x0 = qf - qs;
                step(x1);
                x1 = qf - qs;
                line.four();
                step(x2);
                x2 = qf - qs;
                step(x3);
                x3 = qf - qs;
                line.four();
                lanes::transpose(x0, x1, x2, x3);
                lanes::store(r0 + t, x0);
                lanes::store(r1 + t, x1);
                lanes::store(r2 + t, x2);
                lanes::store(r3 + t, x3);
            }
        }
        std::array<AdoscState, K> last = lanes_states(x, qf, qs);
        last[K - 1] = rec::run_rows(start[K - 1] + seg, e, last[K - 1], advance, emit);
        line.finish(out);
        line_out = line;
        return rec::join<K, AdoscState>(
            start, [&entry](std::size_t k) { return entry[k]; }, [&last](std::size_t k) { return last[k]; }, redo,
            emit);
    };
    const std::size_t split = static_cast<std::size_t>(std::min<std::uint64_t>(settled, rows));
    const auto stretch_end = [&](std::size_t b) {
        const std::size_t e = rows - b > stretch ? b + stretch : rows;
        return b < split && split < e ? split : e;
    };
    if (rows == 0) {
        out.resize(len, kNaN);
        return res;
    }
    // The line and both EMAs start from the first term itself.
    const double a0 = ad_term(h[0], l[0], c[0], v[0]);
    AdoscState s{a0, a0, a0};
    out.resize(1);
    emit(s, 0);
    const auto trail = [&] {
        if constexpr (trailed) return EmaTrail(af, as, a0, &marks);
        else return NoTrail{};
    };
    Line line{h, l, c, v, o, len, 1, stretch_end(0), a0, trail()};
    mark(line);
    line.finish(out);
    for (std::size_t b = 0, first = 1; b < rows;) {
        const std::size_t e = line.end;
        const auto kept = marks.kept;
        line.end = e < rows ? stretch_end(e) : e;
        mark(line);
        s = emas_of(first, e, s, line, kept);
        if (e == split) res.state = IndicatorState(s.begin(), s.end());
        b = first = e;
    }
    out.resize(len, kNaN);
    // Rows before both EMAs have their periods carry no value.
    const std::size_t lead = static_cast<std::size_t>(std::min<std::uint64_t>(rows, sat_sub(std::max(fast, slow), 1)));
    std::fill(o, o + lead, kNaN);
    return res;
}

// The A/D line formed into o row by row, from row r after the line's value a: the terms four at a
// time (their divisions in one instruction), the sum in a register (a copy of this, while it is
// worked on, so that no store of a row can change it). While the sum is a number a plain addition
// is ad_add; rows whose sum turns NaN are formed again with ad_add, which keeps the sum's own NaN.
template <class P, class Q>
struct LineRows {
    P h, l, c;
    Q v;
    double* o;
    std::size_t r;  // the next row
    double a;       // the line after row r - 1

    // Rows r .. r + 3.
    void four() {
        if (std::isnan(a)) [[unlikely]] {
            lanes::store(o + r, lanes::splat(a));
        } else {
            const lanes::F64x4 t =
                ad_term(lanes::load(h + r), lanes::load(l + r), lanes::load(c + r), lanes::load(v + r));
            const double from = a;
            o[r] = a = a + t[0];
            o[r + 1] = a = a + t[1];
            o[r + 2] = a = a + t[2];
            o[r + 3] = a = a + t[3];
            if (std::isnan(a)) [[unlikely]] {
                a = from;
                for (std::size_t i = r; i < r + lanes::kLanes; ++i) o[i] = a = ad_add(a, ad_term(h[i], l[i], c[i], v[i]));
            }
        }
        r += lanes::kLanes;
    }

    // The rows up to `end`, 64 at a time: a block whose sum turns NaN is formed again. `trail`
    // follows the line (NoTrail, EmaTrail: its marks where a run of four rows starts, or at `end`).
    template <class T = NoTrail>
    void to(std::size_t end, T&& trail = T{}) {
        // The sum as a local across the blocks: a member would go through memory between them.
        a = sum_to(end, a, trail);
    }

    // `to` from the line's value `sum` after row r - 1; returns the line after row end - 1.
    template <class T>
    double sum_to(std::size_t end, double sum, T& trail) {
        constexpr std::size_t kBlock = 64;
        while (r < end) {
            if (std::isnan(sum)) {
                std::fill(o + r, o + end, sum);
                r = end;
                break;
            }
            const std::size_t e = end - r > kBlock ? r + kBlock : end;
            const double from = sum;
            std::size_t i = r;
            for (; e - i >= lanes::kLanes; i += lanes::kLanes) {
                trail.before(i);
                const lanes::F64x4 t =
                    ad_term(lanes::load(h + i), lanes::load(l + i), lanes::load(c + i), lanes::load(v + i));
                const double a0 = sum + t[0], a1 = a0 + t[1], a2 = a1 + t[2];
                sum = a2 + t[3];
                const lanes::F64x4 x{a0, a1, a2, sum};
                lanes::store(o + i, x);
                trail.four(x);
            }
            for (; i < e; ++i) {
                trail.before(i);
                o[i] = sum = sum + ad_term(h[i], l[i], c[i], v[i]);
                trail.one(sum);
            }
            if (std::isnan(sum)) [[unlikely]] {
                sum = from;
                for (i = r; i < e; ++i) o[i] = sum = ad_add(sum, ad_term(h[i], l[i], c[i], v[i]));
            }
            r = e;
        }
        trail.before(r);
        return sum;
    }
};

// Rows [first, end) one at a time from the state s, the line read from o and each output written in
// its place; the state in locals, which no row's store can change. Returns the state after end - 1.
inline AdoscState frame_rows(double* o, std::size_t first, std::size_t end, const AdoscState& s, double af,
                             double as) {
    double a = s[0], f = s[1], sl = s[2];
    for (std::size_t i = first; i < end; ++i) {
        a = o[i];
        f = kernels::ema_step(f, a, af);
        sl = kernels::ema_step(sl, a, as);
        o[i] = f - sl;
    }
    return {a, f, sl};
}

// Lanes of a frame too short for stretches: eight, two vectors of four.
inline constexpr std::size_t kFrameLanes = 2 * lanes::kLanes;

// How the rows [first, end) of a short frame run in kFrameLanes lanes side by side: lane 0 from the
// true state, `span` rows; lane k > 0 warms up over the `warmup` rows before its own `span - warmup`
// rows (those at the end of lane k - 1's), so that every lane takes `span` steps; the rows past the
// last lane one at a time.
struct FrameLanes {
    std::size_t warmup = 0, span = 0;
    bool rough = false;  // warm-ups start from the rough EMAs rather than the line's value

    std::size_t start(std::size_t first, std::size_t k) const {
        return k == 0 ? first : first + span + (k - 1) * (span - warmup);
    }
};

// A lane needs at least this many rows of its own to be worth setting up.
inline constexpr std::size_t kLeastLaneRows = 32;

// The layout of rows [first, end) for warm-ups of `warmup` rows (a whole number of fours), or nothing.
inline std::optional<FrameLanes> frame_lanes(std::size_t first, std::size_t end, std::size_t warmup, bool rough) {
    const std::size_t n = end - first;
    if (warmup >= n) return std::nullopt;
    const std::size_t own = ((n - warmup) / kFrameLanes) & ~std::size_t{3};
    if (own < kLeastLaneRows) return std::nullopt;
    return FrameLanes{warmup, warmup + own, rough};
}

// The cheaper layout of a short frame's rows [first, end): warm-ups from the line's own value (60
// e-foldings), or shorter ones from the rough EMAs (16), which are followed as the line's rows before
// the last warm-up are formed; or the rows one at a time (nothing). A step of the lanes takes about as
// long as a row one at a time (one chain of a subtraction and a multiply-add per EMA either way),
// following the rough EMAs about a twelfth of that per row.
inline std::optional<FrameLanes> choose_frame_lanes(std::size_t first, std::size_t end, std::uint64_t fast,
                                                    std::uint64_t slow) {
    namespace rec = kernels::recurrence;
    const double factor = adosc_factor(fast, slow);
    const auto fours = [](std::size_t w) { return sat_add(w, 3) & ~std::size_t{3}; };
    const std::size_t n = end - first;
    std::optional<FrameLanes> best;
    // Costs in twelfths of a row one at a time.
    std::size_t best_cost = n / 4 * 3 * 12;
    for (const bool rough : {false, true}) {
        const auto lay = frame_lanes(first, end, fours(rec::warmup_rows(factor, rough ? 16.0 : 60.0)), rough);
        if (!lay) continue;
        const std::size_t cost = lay->span * 12 + (rough ? n - lay->span : 0);
        if (cost < best_cost) {
            best = lay;
            best_cost = cost;
        }
    }
    return best;
}

// Both EMAs of the line over rows [first, end) from the true state s, each row's output written where
// its line value was; returns the state after row end - 1. The line's rows up to where the last
// lane's warm-up starts are formed first, the rest one per step of the lanes (which wait on their own
// chains). The lanes as FrameLanes lays them out, each step the same operations in every lane as
// kernels::ema_step; a lane whose warm-up did not reach the true state bit for bit is carried
// through again (redo, from the terms: its line values are outputs by then).
template <class P, class Q, class Redo>
AdoscState frame_emas(LineRows<P, Q>& line_out, std::size_t first, std::size_t end, AdoscState s, double af,
                      double as, const FrameLanes& lay, Redo&& redo) {
    namespace rec = kernels::recurrence;
    constexpr std::size_t K = kFrameLanes;
    LineRows<P, Q> line = line_out;
    double* const o = line.o;
    const std::size_t w = lay.warmup, span = lay.span;
    std::array<std::size_t, K + 1> start;
    for (std::size_t k = 0; k <= K; ++k) start[k] = lay.start(first, k);
    TrailMarks marks;
    if (lay.rough) {
        for (std::size_t k = 1; k < K; ++k) marks.at[k - 1] = start[k] - w;
        marks.count = K - 1;
        EmaTrail trail(af, as, s[1], s[2], &marks);
        trail.rewind();
        line.to(start[K - 1] - w, trail);
    } else {
        line.to(start[K - 1] - w);
    }
    // Row t of lane k is rows[k][t]: its warm-up's rows first.
    std::array<double*, K> rows;
    rows[0] = o + first;
    for (std::size_t k = 1; k < K; ++k) rows[k] = o + start[k] - w;
    // The warm-ups' first states.
    std::array<double, K> gf{}, gs{};
    if (lay.rough) {
        for (std::size_t k = 1; k < K; ++k) {
            const std::size_t to = start[k] - w;
            // Past a missing or non-finite value the warm-up meets it too, from any start.
            const auto guess = [&](double e) { return std::isfinite(e) ? e : rec::guess_from(o[to]); };
            gf[k] = guess(marks.kept[k - 1][0]);
            gs[k] = guess(marks.kept[k - 1][1]);
        }
    } else {
        for (std::size_t k = 1; k < K; ++k) gf[k] = gs[k] = rec::guess_from(o[start[k] - w]);
    }
    gf[0] = s[1];
    gs[0] = s[2];
    const lanes::F64x4 af4 = lanes::splat(af), as4 = lanes::splat(as);
    lanes::F64x4 qf0 = lanes::load(gf.data()), qf1 = lanes::load(gf.data() + lanes::kLanes);
    lanes::F64x4 qs0 = lanes::load(gs.data()), qs1 = lanes::load(gs.data() + lanes::kLanes);
    // Four rows of each lane of group g, turned into four rows across its lanes.
    const auto rows_of = [&rows](std::size_t g, std::size_t t, lanes::F64x4& x0, lanes::F64x4& x1,
                                 lanes::F64x4& x2, lanes::F64x4& x3) {
        x0 = lanes::load(rows[4 * g] + t);
        x1 = lanes::load(rows[4 * g + 1] + t);
        x2 = lanes::load(rows[4 * g + 2] + t);
        x3 = lanes::load(rows[4 * g + 3] + t);
        lanes::transpose(x0, x1, x2, x3);
    };
    const auto step = [af4, as4](lanes::F64x4& qf, lanes::F64x4& qs, lanes::F64x4 x) {
        qf = lanes::fma(af4, x - qf, qf);
        qs = lanes::fma(as4, x - qs, qs);
    };
    // Four steps of group g, written back where they were read.
    const auto emit_four = [&](std::size_t g, std::size_t t, lanes::F64x4& qf, lanes::F64x4& qs,
                               lanes::F64x4& last) {
        lanes::F64x4 x0, x1, x2, x3;
        rows_of(g, t, x0, x1, x2, x3);
        step(qf, qs, x0);
        x0 = qf - qs;
        step(qf, qs, x1);
        x1 = qf - qs;
        step(qf, qs, x2);
        x2 = qf - qs;
        step(qf, qs, x3);
        last = x3;
        x3 = qf - qs;
        lanes::transpose(x0, x1, x2, x3);
        lanes::store(rows[4 * g] + t, x0);
        lanes::store(rows[4 * g + 1] + t, x1);
        lanes::store(rows[4 * g + 2] + t, x2);
        lanes::store(rows[4 * g + 3] + t, x3);
    };
    // The last row each group's lanes read, for the states.
    lanes::F64x4 last0{}, last1{};
    // The warm-ups: only lane 0 writes its rows.
    for (std::size_t t = 0; t < w; t += lanes::kLanes) {
        line.four();
        lanes::F64x4 x0, x1, x2, x3, y0, y1, y2, y3;
        rows_of(0, t, x0, x1, x2, x3);
        rows_of(1, t, y0, y1, y2, y3);
        step(qf0, qs0, x0);
        step(qf1, qs1, y0);
        rows[0][t] = (qf0 - qs0)[0];
        step(qf0, qs0, x1);
        step(qf1, qs1, y1);
        rows[0][t + 1] = (qf0 - qs0)[0];
        step(qf0, qs0, x2);
        step(qf1, qs1, y2);
        rows[0][t + 2] = (qf0 - qs0)[0];
        step(qf0, qs0, x3);
        step(qf1, qs1, y3);
        rows[0][t + 3] = (qf0 - qs0)[0];
        last0 = x3;
        last1 = y3;
    }
    const std::array<lanes::F64x4, 6> entry{last0, last1, qf0, qf1, qs0, qs1};
    // Every lane writes its rows.
    for (std::size_t t = w; t < span; t += lanes::kLanes) {
        line.four();
        emit_four(0, t, qf0, qs0, last0);
        emit_four(1, t, qf1, qs1, last1);
    }
    line.to(end);
    line_out = line;
    const auto state = [](const std::array<lanes::F64x4, 6>& q, std::size_t k) {
        const std::size_t g = k / lanes::kLanes, j = k % lanes::kLanes;
        return AdoscState{q[g][j], q[2 + g][j], q[4 + g][j]};
    };
    const std::array<lanes::F64x4, 6> final{last0, last1, qf0, qf1, qs0, qs1};
    const auto emit = [o](const AdoscState& q, std::size_t i) { o[i] = q[1] - q[2]; };
    const AdoscState joined = rec::join<K, AdoscState>(
        start, [&](std::size_t k) { return state(entry, k); }, [&](std::size_t k) { return state(final, k); },
        redo, emit);
    return frame_rows(o, start[K], end, joined, af, as);
}

// The oscillator of a frame short enough to run in one stretch, into fresh memory or a NaN-filled
// vector, with the state after row settled - 1.
template <class P, class Q>
FirstPass adosc_frame(P h, P l, P c, Q v, std::size_t rows, std::size_t len, std::uint64_t fast,
                      std::uint64_t slow, std::uint64_t settled, bool fresh) {
    FirstPass res;
    double* const o = kernels::first_pass_rows(res, len, fresh);
    if (fresh) kernels::nan_head_tail(o, 0, rows, len);
    if (rows == 0) return res;
    const double af = kernels::ema_alpha(fast), as = kernels::ema_alpha(slow);
    // The line and both EMAs start from the first term itself.
    const double a0 = ad_term(h[0], l[0], c[0], v[0]);
    LineRows<P, Q> line{h, l, c, v, o, 1, a0};
    AdoscState s{a0, a0, a0};
    o[0] = s[1] - s[2];
    const auto redo = [=](AdoscState& q, std::size_t i) {
        q[0] = ad_add(q[0], ad_term(h[i], l[i], c[i], v[i]));
        q[1] = kernels::ema_step(q[1], q[0], af);
        q[2] = kernels::ema_step(q[2], q[0], as);
    };
    const auto emas = [&](std::size_t first, std::size_t end, const AdoscState& from) {
        if (end <= first) return from;
        if (const auto lay = choose_frame_lanes(first, end, fast, slow)) {
            return frame_emas(line, first, end, from, af, as, *lay, redo);
        }
        line.to(end);
        return frame_rows(o, first, end, from, af, as);
    };
    const std::size_t split = static_cast<std::size_t>(std::min<std::uint64_t>(settled, rows));
    if (split > 0) {
        s = emas(1, split, s);
        res.state = IndicatorState(s.begin(), s.end());
    }
    emas(std::max<std::size_t>(split, 1), rows, s);
    // Rows before both EMAs have their periods carry no value.
    const std::size_t lead = static_cast<std::size_t>(std::min<std::uint64_t>(rows, sat_sub(std::max(fast, slow), 1)));
    std::fill(o, o + lead, kNaN);
    return res;
}

// The oscillator's pass. A frame too short for two stretches whose EMAs pay to run in lanes runs as
// one (adosc_frame), into fresh memory or a NaN-filled vector; the others run in stretches (a short
// frame's one, its rows one at a time), their warm-ups started from the rough EMAs where they are
// long: too long for a stretch to stay in the second-level cache, or for the frame's rows to hold a
// segment of one warm-up from the line's value where they hold one from the rough EMAs.
template <class P, class Q>
FirstPass adosc_pass(P h, P l, P c, Q v, std::size_t rows, std::size_t len, std::uint64_t fast, std::uint64_t slow,
                     std::uint64_t settled, bool fresh) {
    namespace rec = kernels::recurrence;
    if (rows < 2 * kLeastStretch && choose_frame_lanes(1, rows, fast, slow)) {
        return adosc_frame(h, l, c, v, rows, len, fast, slow, settled, fresh);
    }
    const double factor = adosc_factor(fast, slow);
    const std::size_t plain = rec::warmup_rows(factor, 60.0);
    const std::size_t per_segment = rows / kAdoscSegments;
    if (plain > kCachedStretch / kAdoscSegments ||
        (plain > per_segment && rec::warmup_rows(factor, 16.0) + 3 <= per_segment)) {
        return adosc_run<P, Q, EmaTrail>(h, l, c, v, rows, len, fast, slow, settled);
    }
    return adosc_run<P, Q, NoTrail>(h, l, c, v, rows, len, fast, slow, settled);
}

// The A/D line's rows [r, end) after its value a, into o; returns the line after row end - 1. The
// line and its source rows are locals, so that no store of a row can change them and the sum stays
// in a register (LineRows, worked on as a copy).
template <class P, class Q>
double ad_rows(P h, P l, P c, Q v, std::size_t r, std::size_t end, double a, double* o) {
    LineRows<P, Q> line{h, l, c, v, o, r, a};
    line.to(end);
    return line.a;
}

// The line's value of the last settled row is its state. Written once into fresh memory.
template <class P, class Q>
FirstPass ad_pass(P h, P l, P c, Q v, std::size_t rows, std::size_t len, std::uint64_t settled) {
    FirstPass res;
    double* const o = kernels::first_pass_rows(res, len, true);
    kernels::nan_head_tail(o, 0, rows, len);
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(settled, rows));
    // The state is packed after both runs: a sum live across its allocation would be kept in memory.
    const double mid = ad_rows(h, l, c, v, 0, k, 0.0, o);
    ad_rows(h, l, c, v, k, rows, mid, o);
    if (k > 0) res.state = IndicatorState{mid};
    return res;
}

// The A/D line of `rows` rows as a result of `len` (NaN past the rows), its sum from 0.0. The
// result grows a run of rows at a time just before they are written, so that the zeroing of each
// run is still in the first-level cache when its rows replace it.
template <class P, class Q>
std::vector<double> ad_line(P h, P l, P c, Q v, std::size_t rows, std::size_t len) {
    constexpr std::size_t kRun = 1024;
    std::vector<double> out = kernels::reserved(len);
    double a = 0.0;
    for (std::size_t b = 0; b < rows; b += kRun) {
        const std::size_t e = rows - b > kRun ? b + kRun : rows;
        out.resize(e);
        a = ad_rows(h, l, c, v, b, e, a, out.data());
    }
    out.resize(len, kNaN);
    return out;
}

// ---- OBV

// Rows past the first of a run of OBV rows run in blocks of this many: a block whose line turns NaN is
// formed again row by row.
inline constexpr std::size_t kObvBlock = 64;

// The OBV line's rows [r, end) after its value v, into o, one row at a time: the batch form's own
// steps. Where two NaNs meet in the sum, which one comes out is this loop's, so the rows of a line
// that holds a NaN are always formed here.
template <class C, class V>
double obv_one_by_one(C close, V volume, std::size_t r, std::size_t end, double v, double* o) {
    for (; r < end; ++r) {
        v = obv_sign(close[r], close[r - 1]) * volume[r] + v;
        o[r] = v;
    }
    return v;
}

// The OBV line's rows [1, rows) after row 0's value v into o; returns the line's last value. The
// signed volumes four rows at a time (the signs as 1.0 - 0.0, 0.0 - 1.0 or 0.0 - 0.0, as obv_sign
// forms them; the products of the same operands), the sum row by row in a register. While the sum
// is a number the order of its operands does not matter; a block whose sum turns NaN is formed
// again by obv_one_by_one, and so is every row after it.
template <class C, class V>
double obv_line(C close, V volume, std::size_t rows, double v, double* o) {
    const lanes::F64x4 one = lanes::splat(1.0), zero = lanes::splat(0.0);
    std::size_t r = 1;
    while (rows - r >= kObvBlock && !std::isnan(v)) {
        const double from = v;
        const std::size_t e = r + kObvBlock;
        for (std::size_t i = r; i < e; i += lanes::kLanes) {
            const lanes::F64x4 cur = lanes::load(close + i), prev = lanes::load(close + (i - 1));
            const lanes::F64x4 s = lanes::select(cur > prev, one, zero) - lanes::select(cur < prev, one, zero);
            const lanes::F64x4 t = s * lanes::load(volume + i);
            o[i] = v = t[0] + v;
            o[i + 1] = v = t[1] + v;
            o[i + 2] = v = t[2] + v;
            o[i + 3] = v = t[3] + v;
        }
        if (std::isnan(v)) [[unlikely]] {
            v = obv_one_by_one(close, volume, r, e, from, o);
        }
        r = e;
    }
    return obv_one_by_one(close, volume, r, rows, v, o);
}

// The line with the state after row settled - 1 (the value and the close of that row), as a result
// of `len` rows (NaN past the rows), written once into fresh memory; over any readers.
template <class C, class V>
FirstPass obv_pass(C close, V volume, std::size_t rows, std::size_t len, std::uint64_t settled) {
    FirstPass res;
    double* const o = kernels::first_pass_rows(res, len, true);
    kernels::nan_head_tail(o, 0, rows, len);
    if (rows == 0) return res;
    o[0] = volume[0];
    obv_line(close, volume, rows, o[0], o);
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(settled, rows));
    if (k > 0) res.state = IndicatorState{o[k - 1], close[k - 1]};
    return res;
}

// The OBV line of `rows` rows as a result of `len` rows (NaN past the rows), over any readers.
template <class C, class V>
std::vector<double> obv_rows(C close, V volume, std::size_t rows, std::size_t len) {
    std::vector<double> out(len, kNaN);
    if (rows == 0) return out;
    out[0] = volume[0];
    obv_line(close, volume, rows, out[0], out.data());
    return out;
}

// ADOSC's first pass over one pair of readers of columns read as stored (prices, volume): a function of
// its own for each pair, so that each is flattened on its own. Built in volume_stored_adosc_*.cpp.
template <class P, class Q>
FirstPass adosc_stored_pass(P h, P l, P c, Q v, std::size_t rows, std::size_t len, std::uint64_t fast,
                            std::uint64_t slow, std::uint64_t settled);

}  // namespace sarnel::volume::detail
