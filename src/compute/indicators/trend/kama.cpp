#include "compute/indicators/trend/kama.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/restart.h"
#include "compute/running_sums.h"
#include "compute/segment_lanes.h"
#include "core/util/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define SARNEL_KAMA_WIDE 1
#endif
#include "compute/indicators/trend/kama_lanes.h"

namespace sarnel::kama {

namespace {

double smoothing(double change, double vol) noexcept {
    if (std::abs(vol) < 1e-14 || change >= vol) return kCeiling;
    const double er = std::abs(change / vol);
    const double t = std::fma(er, kFast, kSlow);
    return t * t;
}

// std::fma(sc, d, k): the average's step, with d = x - k. Where both multiplicands are NaN the
// instruction returns the NaN of the one it reads first, and which one that is follows the form the
// compiler picks for the code around it; pinned (kPin, on processors with the instruction) it is
// d's, then sc's: the bits the batch has always given, whatever the surrounding code.
template <bool kPin>
double average_step(double sc, double d, double k) noexcept {
    const double r = std::fma(sc, d, k);
    if constexpr (kPin) {
        if (__builtin_expect(r != r, 0)) return d != d ? d : sc != sc ? sc : r;
    }
    return r;
}

// The volatility sum of row i: the sum of the n one-row changes |x[j] - x[j - 1]| of its window
// (j = i - n + 1 .. i), formed from those rows alone as compute/running_sums.h forms a window sum
// (plain terms, its blocks placed by the rows' numbers): a sum carried from row to row kept the
// rounding of large changes after they had left, and a flat window that followed them missed the
// flat-window rule.

// Rows a pass takes at a time: their changes (or volatility sums), then their values.
constexpr std::size_t kStretch = 4096;

// The number, modulo the restart period of n, of the row `back` rows before one numbered `number`.
std::uint64_t number_before(std::uint64_t number, std::uint64_t back, std::uint64_t n) noexcept {
    const std::uint64_t mask = kernels::restart_period(n) - 1;
    return ((number & mask) + (mask + 1 - (back & mask))) & mask;
}

// The blocks of a stretch of rows (compute/running_sums.h) and their tails: for the row k rows into
// the block from row b, t[k] is the sum of the last n - 1 - k changes before the block, added back
// from the row before it, and t[n - 1] = 0.0 (a block's last row has none: 0.0 + head is the head).
struct BlockTails {
    std::vector<std::size_t> start;  // each block's first row, then the row after the last block
    std::vector<double> t;           // n values a block

    // The blocks of rows from .. to-1 (the first may start before `from`) and their tails, four
    // blocks' chains of additions at a time; c[j - base] is the change into row j, for the rows from
    // from - n + 1 on.
    void form(const kernels::running::Blocks& blocks, const double* c, std::size_t base, std::size_t n,
              std::size_t from, std::size_t to) {
        start.clear();
        for (std::size_t b = blocks.start(from); b < to; b += blocks.length(b, to - b)) start.push_back(b);
        const std::size_t count = start.size();
        start.push_back(to);
        t.resize(count * n);
        // The first block's rows before `from` are not taken: its tails reach no further back than
        // the changes at hand.
        const std::size_t k0 = from - start[0];
        double q = 0.0;
        for (std::size_t j = 0; j + 1 + k0 < n; ++j) {
            q = q + c[start[0] - 1 - j - base];
            t[n - 2 - j] = q;
        }
        t[n - 1] = 0.0;
        std::size_t g = 1;
        for (; g + 4 <= count; g += 4) {
            double q0 = 0.0, q1 = 0.0, q2 = 0.0, q3 = 0.0;
            const double *c0 = c + (start[g] - base), *c1 = c + (start[g + 1] - base),
                         *c2 = c + (start[g + 2] - base), *c3 = c + (start[g + 3] - base);
            double *t0 = t.data() + g * n, *t1 = t0 + n, *t2 = t1 + n, *t3 = t2 + n;
            for (std::size_t j = 1; j < n; ++j) {
                q0 = q0 + *(c0 - j);
                q1 = q1 + *(c1 - j);
                q2 = q2 + *(c2 - j);
                q3 = q3 + *(c3 - j);
                t0[n - 1 - j] = q0;
                t1[n - 1 - j] = q1;
                t2[n - 1 - j] = q2;
                t3[n - 1 - j] = q3;
            }
            t0[n - 1] = t1[n - 1] = t2[n - 1] = t3[n - 1] = 0.0;
        }
        for (; g < count; ++g) {
            double qg = 0.0;
            double* tg = t.data() + g * n;
            for (std::size_t j = 1; j < n; ++j) {
                qg = qg + c[start[g] - j - base];
                tg[n - 1 - j] = qg;
            }
            tg[n - 1] = 0.0;
        }
    }
};

// The changes into rows from .. to-1 of x into c[0 ..) (room for to - from), four rows to an
// instruction.
void changes_into(const double* x, std::size_t from, std::size_t to, double* c) noexcept {
    namespace seg = kernels::segments;
    std::size_t j = from;
    for (; j + seg::kLanes <= to; j += seg::kLanes)
        seg::store(c + (j - from), seg::abs(seg::load(x + j) - seg::load(x + j - 1)));
    for (; j < to; ++j) c[j - from] = std::abs(x[j] - x[j - 1]);
}

}  // namespace

SARNEL_LANES_LOOP void volatility_rows(const double* x, std::uint64_t n, std::size_t from, std::size_t to,
                                       std::uint64_t number, double* out) {
    if (from >= to || n == 0) return;
    const std::size_t w = static_cast<std::size_t>(n);
    const kernels::running::Blocks blocks(w, number_before(number, from, n));
    // A stretch of rows at a time, a few periods long (the whole range for periods beyond a stretch).
    const std::size_t stretch = kernels::restart_period(n) > kStretch / 8 ? to - from : kStretch;
    std::vector<double> c(std::min(stretch, to - from) + w);
    BlockTails bt;
    for (std::size_t s = from; s < to;) {
        const std::size_t e = to - s > stretch ? s + stretch : to, base = s + 1 - w;
        changes_into(x, base, e, c.data());
        if (w <= kernels::running::kWholeWindow) {
            // Summed whole, forward from the window's first change; four rows to an instruction.
            namespace seg = kernels::segments;
            std::size_t i = s;
            for (; i + seg::kLanes <= e; i += seg::kLanes) {
                seg::V v = seg::splat(0.0);
                for (std::size_t j = i + 1 - w; j <= i; ++j) v = v + seg::load(c.data() + (j - base));
                seg::store(out + (i - from), v);
            }
            for (; i < e; ++i) {
                double v = 0.0;
                for (std::size_t j = i + 1 - w; j <= i; ++j) v = v + c[j - base];
                out[i - from] = v;
            }
        } else {
            bt.form(blocks, c.data(), base, w, s, e);
            std::size_t blk = 0, b = bt.start[0];
            double h = 0.0;
            for (std::size_t j = b; j < s; ++j) h = h + c[j - base];
            for (std::size_t i = s; i < e; ++i) {
                if (i == bt.start[blk + 1]) {
                    b = bt.start[++blk];
                    h = 0.0;
                }
                h = h + c[i - base];
                out[i - from] = bt.t[blk * w + (i - b)] + h;
            }
        }
        s = e;
    }
}

double volatility_at(std::span<const double> x, std::uint64_t n, std::size_t i, std::uint64_t number) {
    const std::size_t w = static_cast<std::size_t>(n);
    const kernels::running::Blocks blocks(w, number_before(number, i, n));
    return kernels::running::window_sum_at([&x](std::size_t j) { return std::abs(x[j] - x[j - 1]); }, i, w, blocks);
}

IndicatorState kama_state(double k, double vol, std::uint64_t n, std::uint64_t next) {
    return {k, vol, static_cast<double>(next & (kernels::restart_period(n) - 1))};
}

namespace {

constexpr std::size_t kStateLen = 3;

// The number, modulo the restart period, of the row after a state's; nothing where the slot holds no
// such number.
std::optional<std::uint64_t> next_number(std::span<const double> state, std::uint64_t n) noexcept {
    const double v = state[2];
    if (!(v >= 0.0 && v < static_cast<double>(kernels::restart_period(n))) || v != std::floor(v)) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

// The average at row i of x from the average k of row i - 1 and the volatility sum of row i.
template <bool kPin>
double step(const double* x, std::size_t n, std::size_t i, double k, double vol) noexcept {
    return average_step<kPin>(smoothing(x[i] - x[i - n], vol), x[i] - k, k);
}

// The average at row n of y (its first value) from the volatility sum there: the average before it is
// taken to be y[n - 1].
template <bool kPin>
double first_value(const double* y, std::size_t n, double vol) noexcept {
    return average_step<kPin>(smoothing(y[n] - y[0], vol), y[n] - y[n - 1], y[n - 1]);
}

// Rows from .. to-1 of y into out[0 .. to-from) from the average k of row from - 1, each by step,
// their volatility sums read from vol[from .. to) (vol indexed as y; it may be out's own memory, each
// row's sum read before its value is written there). Gives the last row's average.
template <bool kPin>
double rows_by(const double* y, const double* vol, std::size_t n, std::size_t from, std::size_t to, double* out,
               double k) noexcept {
    for (std::size_t i = from; i < to; ++i) {
        k = step<kPin>(y, n, i, k, vol[i]);
        out[i - from] = k;
    }
    return k;
}
// A call of its own, the average taken and given by value, so that the loop keeps it in a register
// (inlined into the loop that grows the result, the compiler keeps it in memory: a store and a
// reload on the chain of every row). Aligned so that its loop sits alike in every library it is
// linked into: its speed moved by a sixth with the loop's place.
[[gnu::noinline, gnu::aligned(64)]] SARNEL_HOT_LOOP double rows(const double* y, const double* vol, std::size_t n,
                                                                std::size_t from, std::size_t to, double* out,
                                                                double k, bool pin) noexcept {
    return pin ? rows_by<true>(y, vol, n, from, to, out, k) : rows_by<false>(y, vol, n, from, to, out, k);
}

// Rows from .. to-1 of y into o[from .. to) (o indexed as y, y's row 0 numbered number0) from the
// average k after row from-1, a stretch at a time: its volatility sums written into o, then its values
// over them.
double by_rows(const double* y, std::size_t n, std::size_t from, std::size_t to, double* o, double k, bool pin,
               std::uint64_t number0) {
    for (std::size_t s = from; s < to;) {
        const std::size_t e = std::min(to, s + kStretch);
        volatility_rows(y, n, s, e, number0 + s, o + s);
        k = rows(y, o, n, s, e, o + s, k, pin);
        s = e;
    }
    return k;
}

#ifdef SARNEL_KAMA_WIDE

// ---- The first read four runs of rows side by side (kama_lanes.h)

// What the sums of a window need: whole sums for short windows, blocks (their masks and tails) for the
// others.
class SumsRoom {
public:
    explicit SumsRoom(std::size_t w)
        : w_(w), period_(w <= kernels::running::kWholeWindow ? 1 : static_cast<std::size_t>(kernels::restart_period(w))),
          masks_(w, period_) {}
    bool whole() const noexcept { return w_ <= kernels::running::kWholeWindow; }
    // The rows a stretch's first row must be a multiple of, and the positions read past a run's end.
    std::size_t align() const noexcept { return std::max<std::size_t>(period_, 16); }
    std::size_t extra() const noexcept { return whole() ? 0 : period_ + 1; }
    std::size_t w() const noexcept { return w_; }
    template <bool kTwo>
    lanes::BlockSums<kTwo> blocks() {
        lanes::BlockSums<kTwo> b{};
        b.w = w_;
        b.P = period_;
        b.keep = masks_.data();
        b.tc = tails_[0].get(4 * 3 * period_) + 4 * period_;
        b.tn = tails_[1].get(4 * 3 * period_) + 4 * period_;
        // Block 0's last row has no tail: 0.0 + head is the head. No chain writes this slot.
        for (double* t : {b.tc, b.tn}) std::fill(t + 4 * (w_ - 1), t + 4 * w_, 0.0);
        return b;
    }
    // f called with the window's sums: WholeSums or BlockSums (with a block 1 in each period or not).
    template <class F>
    decltype(auto) with(F&& f) {
        if (whole()) return f(lanes::WholeSums{w_});
        if (w_ < period_) return f(blocks<true>());
        return f(blocks<false>());
    }

private:
    std::size_t w_, period_;
    lanes::BlockMasks masks_;
    lanes::Aligned tails_[2];
};

// Room for lanes::run's interleaved rows: kept by the thread between calls where it is small (fresh
// memory on every call, faulted in and given back, cost more than the rows of a short input), the
// call's own beyond that.
class RowsRoom {
public:
    RowsRoom(std::size_t margin, std::size_t top) {
        constexpr std::size_t kKeptPositions = std::size_t{1} << 13;
        thread_local lanes::Rows4 kept[3];
        if (margin + top <= kKeptPositions) {
            rows_ = &kept;
        } else {
            own_ = std::make_unique<lanes::Rows4[]>(3);
            rows_ = reinterpret_cast<lanes::Rows4(*)[3]>(own_.get());
        }
    }
    lanes::Rows4 (&rows())[3] { return *rows_; }

private:
    std::unique_ptr<lanes::Rows4[]> own_;
    lanes::Rows4 (*rows_)[3] = nullptr;
};

// Positions per run for an alignment and rows: a multiple of it near kRunPositions, an odd one below
// that (the four runs' rows then lie apart by other than a multiple of 4 KiB, which the caches map
// alike); for fewer rows, about a thirty-second of them (the first stretch's sums, which nothing hides,
// a small part of the rows).
std::size_t run_positions(std::size_t align, std::size_t rows) {
    const std::size_t most = align < lanes::kRunPositions ? align * (lanes::kRunPositions / align + 1) : align;
    return std::clamp(rows / 32 / align * align, align, most);
}

// The first row at or after `from` whose number (number0 + row) is a multiple of align.
std::size_t aligned_from(std::size_t from, std::uint64_t number0, std::size_t align) {
    const std::uint64_t mask = align - 1;
    return from + static_cast<std::size_t>((align - ((number0 + from) & mask)) & mask);
}

// Where the rows of a stretch go next: run m's row at position p (of R), sixteen at a time.
struct RowCursor {
    std::size_t s, R, m, p;
    const double* sc;  // the constants of run 0's position 0 of an average
    SARNEL_KAMA_LANE_FN std::size_t row() const noexcept { return s + m * R + p; }
    SARNEL_KAMA_LANE_FN const double* constants(const double* base) const noexcept { return base + 4 * p + m; }
    SARNEL_KAMA_LANE_FN void advance() noexcept {
        p += 16;
        if (p == R) {
            p = 0;
            ++m;
        }
    }
};

// One average's rows for lanes::run.
template <class Sums>
struct SingleJob {
    static constexpr std::size_t kAverages = 1;
    Sums sums;
    const double* y;
    double* o;  // indexed as y
    double k, marked;
    RowCursor at{};

    SARNEL_KAMA_LANE_FN void begin(const lanes::Rows4& r) noexcept { sums.begin(r, 0); }
    SARNEL_KAMA_LANE_FN void step4(std::size_t i) noexcept { sums.step4(i); }
    SARNEL_KAMA_LANE_FN void start(const lanes::Rows4& r, lanes::Stretch st) noexcept {
        at = {st.s, st.R, 0, 0, r.sc[0]};
        marked = k;
    }
    SARNEL_KAMA_LANE_FN void rows16() noexcept {
        const double* sc = at.constants(at.sc);
        const std::size_t row = at.row();
        const double* x = y + row;
        double* out = o + row;
        double a = k;
#pragma GCC unroll 16
        for (std::size_t q = 0; q < 16; ++q) {
            a = std::fma(sc[4 * q], x[q] - a, a);
            out[q] = a;
        }
        k = a;
        at.advance();
    }
    bool numbers() const noexcept { return k == k; }
};

// Rows from .. to-1 as stretches gives them, for processors with AVX2 and the fused multiply-add, its
// pin on: the rows before the first stretch's and after the last's by rows, the stretches' by
// lanes::run. The pin is not needed while the average is a number, and once it is NaN it stays NaN: a
// stretch that ends NaN is written again by rows, pinned, and the rows after it too.
[[gnu::noinline, gnu::target("avx2,fma")]] double rows_lanes(std::span<const double> y, std::size_t n,
                                                            std::size_t from, std::size_t to, double* o, double k,
                                                            std::uint64_t number0) {
    SumsRoom room(n);
    const std::size_t align = room.align(), a = room.whole() ? from : aligned_from(from, number0, align);
    if (a >= to) return by_rows(y.data(), n, from, to, o, k, true, number0);
    k = by_rows(y.data(), n, from, a, o, k, true, number0);
    const auto st = lanes::stretches_from(a, to, align, run_positions(align, to - a));
    if (st.empty()) return by_rows(y.data(), n, a, to, o, k, true, number0);
    const std::size_t margin = (n + 1) / 2 * 2;
    return room.with([&](auto sums) {
        SingleJob<decltype(sums)> job{sums, y.data(), o, k, k};
        RowsRoom rows(margin, st[0].R + room.extra());
        const std::size_t done = lanes::run(job, rows.rows(), y.data(), y.size(), st, margin, room.extra());
        if (done < st.size()) return by_rows(y.data(), n, st[done].s, to, o, job.marked, true, number0);
        const lanes::Stretch& last = st.back();
        return by_rows(y.data(), n, last.s + 4 * last.R, to, o, job.k, true, number0);
    });
}

// Two averages over the same input (periods na and nb, averages a and b), each row's two values combined
// into out[i] = combine(a's, b's), for lanes::run. The pin is left out, which gives the same bits
// wherever an average stays a number (a NaN one stays NaN to the last row, where the caller looks).
template <class SumsA, class SumsB, class Combine>
struct PairJob {
    static constexpr std::size_t kAverages = 2;
    SumsA sa;
    SumsB sb;
    const double* y;
    double* out;  // indexed as y
    Combine combine;
    double a, b;

    RowCursor at{};
    const double* scb = nullptr;

    SARNEL_KAMA_LANE_FN void begin(const lanes::Rows4& r) noexcept {
        sa.begin(r, 0);
        sb.begin(r, 1);
    }
    SARNEL_KAMA_LANE_FN void step4(std::size_t i) noexcept {
        sa.step4(i);
        sb.step4(i);
    }
    SARNEL_KAMA_LANE_FN void start(const lanes::Rows4& r, lanes::Stretch st) noexcept {
        at = {st.s, st.R, 0, 0, r.sc[0]};
        scb = r.sc[1];
    }
    SARNEL_KAMA_LANE_FN void rows16() noexcept {
        const double* ta = at.constants(at.sc);
        const double* tb = at.constants(scb);
        const std::size_t row = at.row();
        const double* x = y + row;
        double ka = a, kb = b;
#pragma GCC unroll 4
        for (std::size_t q = 0; q < 16; q += 4) {
            const double a0 = std::fma(ta[4 * q], x[q] - ka, ka), b0 = std::fma(tb[4 * q], x[q] - kb, kb);
            const double a1 = std::fma(ta[4 * q + 4], x[q + 1] - a0, a0), b1 = std::fma(tb[4 * q + 4], x[q + 1] - b0, b0);
            const double a2 = std::fma(ta[4 * q + 8], x[q + 2] - a1, a1), b2 = std::fma(tb[4 * q + 8], x[q + 2] - b1, b1);
            ka = std::fma(ta[4 * q + 12], x[q + 3] - a2, a2);
            kb = std::fma(tb[4 * q + 12], x[q + 3] - b2, b2);
            _mm256_storeu_pd(out + row + q, combine(_mm256_set_pd(ka, a2, a1, a0), _mm256_set_pd(kb, b2, b1, b0)));
        }
        a = ka;
        b = kb;
        at.advance();
    }
    bool numbers() const noexcept { return a == a && b == b; }
};

// Rows from .. to-1 of two averages (periods na and nb, their averages a and b after row from-1), each
// row's combination into out[i], one row at a time, their volatility sums formed a stretch at a time.
template <class Combine>
[[gnu::target("avx2,fma")]] void pair_by_rows(const double* y, std::size_t na, std::size_t nb, std::size_t from,
                                              std::size_t to, double& a, double& b, double* out, Combine combine,
                                              std::uint64_t number0) {
    std::vector<double> va(std::min(kStretch, to - std::min(from, to))), vb(va.size());
    for (std::size_t s = from; s < to;) {
        const std::size_t e = std::min(to, s + kStretch);
        volatility_rows(y, na, s, e, number0 + s, va.data());
        volatility_rows(y, nb, s, e, number0 + s, vb.data());
        double ka = a, kb = b;
        for (std::size_t i = s; i < e; ++i) {
            ka = std::fma(smoothing(y[i] - y[i - na], va[i - s]), y[i] - ka, ka);
            kb = std::fma(smoothing(y[i] - y[i - nb], vb[i - s]), y[i] - kb, kb);
            out[i] = combine(ka, kb);
        }
        a = ka;
        b = kb;
        s = e;
    }
}

// Rows from .. to-1 of the two averages and their combination (pair_by_rows), the stretches' by
// lanes::run. False where an average ended NaN.
template <class Combine>
[[gnu::target("avx2,fma")]] bool pair_rows(std::span<const double> y, std::size_t na, std::size_t nb,
                                           std::size_t from, std::size_t to, double& a, double& b, double* out,
                                           Combine combine, std::uint64_t number0) {
    SumsRoom ra(na), rb(nb);
    const std::size_t align = std::max(ra.align(), rb.align());
    const bool whole = ra.whole() && rb.whole();
    const std::size_t first = whole ? from : aligned_from(from, number0, align);
    if (first >= to) {
        pair_by_rows(y.data(), na, nb, from, to, a, b, out, combine, number0);
        return a == a && b == b;
    }
    pair_by_rows(y.data(), na, nb, from, first, a, b, out, combine, number0);
    const auto st = lanes::stretches_from(first, to, align, run_positions(align, to - first));
    std::size_t end = first;
    if (!st.empty()) {
        const std::size_t margin = (std::max(na, nb) + 1) / 2 * 2, extra = std::max(ra.extra(), rb.extra());
        const bool numbers = ra.with([&](auto sa) {
            return rb.with([&](auto sb) {
                PairJob<decltype(sa), decltype(sb), Combine> job{sa, sb, y.data(), out, combine, a, b};
                RowsRoom rows(margin, st[0].R + extra);
                const std::size_t done = lanes::run(job, rows.rows(), y.data(), y.size(), st, margin, extra);
                a = job.a;
                b = job.b;
                return done == st.size();
            });
        });
        if (!numbers) return false;
        end = st.back().s + 4 * st.back().R;
    }
    pair_by_rows(y.data(), na, nb, end, to, a, b, out, combine, number0);
    return a == a && b == b;
}

// The two averages and their combination over y (the input from its first number on, y's row 0
// numbered number0), out[i] for row i of y; the averages after row mid - 1 (mid past both first
// values) in at_mid. False where an average ended NaN: the rows holding NaN are then not the pinned
// ones.
template <class Combine>
[[gnu::noinline, gnu::target("avx2,fma")]] bool pair_all(std::span<const double> y, std::size_t na, std::size_t nb,
                                                        std::size_t mid, double* out, std::array<double, 2>& at_mid,
                                                        Combine combine, std::uint64_t number0) {
    const std::size_t top = std::max(na, nb), low = std::min(na, nb);
    for (std::size_t i = 0; i < low; ++i) out[i] = combine(kNaN, kNaN);
    // Rows low .. top: the shorter period's average alone beside the other's NaN, pinned as its one
    // pass (its volatility sums where its values go).
    volatility_rows(y.data(), low, low, top + 1, number0 + low, out + low);
    double shorter = first_value<true>(y.data(), low, out[low]);
    if (low < top) out[low] = shorter;
    if (low + 1 < top) shorter = rows(y.data(), out, low, low + 1, top, out + low + 1, shorter, true);
    for (std::size_t i = low; i < top; ++i) out[i] = na < nb ? combine(out[i], kNaN) : combine(kNaN, out[i]);
    const double longer = first_value<true>(y.data(), top, volatility_at(y, top, top, number0 + top));
    if (low < top) {
        double row;
        shorter = rows(y.data(), out, low, top, top + 1, &row, shorter, true);
    }
    double a = na < nb ? shorter : longer, b = na < nb ? longer : shorter;
    out[top] = combine(a, b);
    if (!pair_rows(y, na, nb, top + 1, mid, a, b, out, combine, number0)) return false;
    at_mid = {a, b};
    return pair_rows(y, na, nb, mid, y.size(), a, b, out, combine, number0);
}

// The rows' combinations for pair_rows: the two averages' difference, or it as a percentage of the
// second, one row or four. The four-row forms are built for AVX2 as their callers are, so that no
// vector crosses a call between code built for different processors (unoptimised builds make the call).
struct PairDifference {
    double operator()(double a, double b) const noexcept { return a - b; }
    [[gnu::target("avx2,fma")]] __m256d operator()(__m256d a, __m256d b) const noexcept { return _mm256_sub_pd(a, b); }
};
struct PairPercent {
    double operator()(double a, double b) const noexcept { return ((a - b) / b) * 100.0; }
    [[gnu::target("avx2,fma")]] __m256d operator()(__m256d a, __m256d b) const noexcept {
        return _mm256_mul_pd(_mm256_div_pd(_mm256_sub_pd(a, b), b), _mm256_set1_pd(100.0));
    }
};

#endif

// Rows from .. to-1 of y into o[from .. to) (o indexed as y, y's row 0 numbered number0) from the
// average after row from-1, in the fastest form the processor has.
double stretches(std::span<const double> y, std::size_t n, std::size_t from, std::size_t to, double* o, double k,
                 bool pin, std::uint64_t number0) {
#ifdef SARNEL_KAMA_WIDE
    if (pin && util::has_avx2_fma()) return rows_lanes(y, n, from, to, o, k, number0);
#endif
    return by_rows(y.data(), n, from, to, o, k, pin, number0);
}

// The input from its first valid row, or an empty span when fewer than n + 1 rows remain.
std::span<const double> cut(std::span<const double> x, std::uint64_t n, std::size_t& f) {
    f = kernels::first_valid(x);
    if (n == 0 || x.size() - f <= n) return {};
    return x.subspan(f);
}

}  // namespace

std::vector<double> kama(std::span<const double> values, std::uint64_t n) {
    return kama_first(values, n, values.size()).take_values();
}

FirstPass kama_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled) {
    std::size_t f = 0;
    const auto y = cut(values, n, f);
    if (y.empty()) return {nan_vector(values.size()), std::nullopt};
    const std::size_t w = static_cast<std::size_t>(n);
    FirstPass res;
    double* o = kernels::first_pass_rows(res, values.size(), true);
    std::fill(o, o + f + w, kNaN);
    o += f;  // indexed as y, whose row 0 is row f of the values
    // std::fma runs on the processor's fused multiply-add where it has one (in the builds for it, and
    // in the library's fma): that is where the NaN it returns needs the pin.
    const bool pin = util::has_fma();
    volatility_rows(y.data(), w, w, w + 1, f + w, o + w);
    const double first = pin ? first_value<true>(y.data(), w, o[w]) : first_value<false>(y.data(), w, o[w]);
    o[w] = first;
    // Rows of y before the settled end, then the rest.
    const std::size_t mid = settled > f ? std::clamp<std::size_t>(settled - f, w + 1, y.size()) : w + 1;
    const double at_mid = stretches(y, w, w + 1, mid, o, first, pin, f);
    stretches(y, w, mid, y.size(), o, at_mid, pin, f);
    if (settled > f + w) res.state = kama_state(at_mid, volatility_at(y, n, mid - 1, f + mid - 1), n, f + mid);
    return res;
}

std::optional<FirstPass> kama_pair_first(std::span<const double> values, std::uint64_t fast, std::uint64_t slow,
                                        bool percent, std::uint64_t settled) {
#ifdef SARNEL_KAMA_WIDE
    if (!util::has_avx2_fma()) return std::nullopt;
    std::size_t f = 0;
    const auto y = cut(values, std::max(fast, slow), f);
    if (y.empty() || fast == 0 || slow == 0) return std::nullopt;
    const std::size_t na = static_cast<std::size_t>(fast), nb = static_cast<std::size_t>(slow);
    const std::size_t top = std::max(na, nb);
    FirstPass res;
    double* o = kernels::first_pass_rows(res, values.size(), true);
    kernels::nan_head_tail(o, f, values.size(), values.size());
    // Past both first values the two averages' settled rows end at the same row.
    const std::size_t mid = settled > f ? std::clamp<std::size_t>(settled - f, top + 1, y.size()) : top + 1;
    std::array<double, 2> at_mid;
    const bool numbers = percent ? pair_all(y, na, nb, mid, o + f, at_mid, PairPercent{}, f)
                                 : pair_all(y, na, nb, mid, o + f, at_mid, PairDifference{}, f);
    if (!numbers) return std::nullopt;
    if (settled > f + top) {
        IndicatorState s{static_cast<double>(kStateLen)};
        for (const auto& [k, p] : {std::pair{at_mid[0], fast}, std::pair{at_mid[1], slow}}) {
            const IndicatorState one = kama_state(k, volatility_at(y, p, mid - 1, f + mid - 1), p, f + mid);
            s.insert(s.end(), one.begin(), one.end());
        }
        res.state = std::move(s);
    }
    return res;
#else
    return std::nullopt;
#endif
}

std::optional<IndicatorState> kama_seed(std::span<const double> values, std::uint64_t n) {
    return kama_first(values, n, values.size()).state;
}

std::optional<Resumed> kama_resume(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                   std::span<const double> state) {
    if (r > values.size() || n == 0 || r < n || state.size() != kStateLen) return std::nullopt;
    const auto number = next_number(state, n);
    if (!number) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(n), from = static_cast<std::size_t>(r), len = values.size();
    if (from == len) return Resumed{{}, IndicatorState(state.begin(), state.end())};
    // The volatility sums of rows r .. L-1 (vol indexed as x, below), after room for the window before row r.
    std::vector<double> vol(len - from + w);
    volatility_rows(values.data() + (from - w), n, w, len - from + w, *number, vol.data() + w);
    Resumed res{std::vector<double>(len - from), {}};
    const double* x = values.data() + (from - w);  // row w of x is row r
    const bool pin = util::has_fma();
    const double k = pin ? rows_by<true>(x, vol.data(), w, w, len - from + w, res.values.data(), state[0])
                         : rows_by<false>(x, vol.data(), w, w, len - from + w, res.values.data(), state[0]);
    res.state = kama_state(k, vol[len - from + w - 1], n, *number + (len - from));
    return res;
}

std::optional<double> kama_peek(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                std::span<const double> state) {
    if (n == 0 || r < n || r >= values.size() || state.size() != kStateLen) return std::nullopt;
    const auto number = next_number(state, n);
    if (!number) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(n), i = static_cast<std::size_t>(r);
    const double vol = volatility_at(values, n, i, *number);
    return util::has_fma() ? step<true>(values.data(), w, i, state[0], vol)
                           : step<false>(values.data(), w, i, state[0], vol);
}

}  // namespace sarnel::kama
