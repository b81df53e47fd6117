// The adaptive average's first read on processors with AVX2 and the fused multiply-add, at the speed of
// its own chain (a subtraction and a fused multiply-add per row), its volatility sums formed from
// their windows' own rows as compute/running_sums.h forms them (the same additions in the same order).
//
// The average's chain leaves the processor idle most of each row; the sums and smoothing constants
// fill that time. The rows are taken a stretch at a time, each of four runs of R rows whose first
// rows' numbers are multiples of the restart period P (R a multiple of P): the runs' rows go side by
// side in the lanes of vectors (their blocks lie alike), so that each block's heads and tails are
// chains of additions four runs to an instruction. One loop does three stretches' work at once: the
// average's rows of stretch j (reading its smoothing constants), the sums and constants of stretch
// j + 1 (one position of its runs per four rows of the average) and the interleaving of stretch
// j + 2's rows; none of it waits for the average.
//
// Each period's tails (the sums back from the row before each of its blocks) are formed during the
// period before: the tail of block 0 of the next period (chain a, over this period's last rows,
// backward) and of its block 1 (chain b, over the next period's rows), one step of each per position,
// their steps outside a chain's w - 1 written to slack.
#pragma once

#ifdef SARNEL_KAMA_WIDE

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "compute/indicators/trend/kama.h"
#include "compute/running_sums.h"

#define SARNEL_KAMA_LANE_FN [[gnu::always_inline, gnu::target("avx2,fma")]] inline

namespace sarnel::kama::lanes {

// Doubles aligned to a cache line, for the interleaved rows (a vector never straddles two lines); not
// filled (every slot read is written first).
class Aligned {
public:
    double* get(std::size_t n) {
        if (size_ < n) {
            v_.reset(new double[n + 8]);
            size_ = n;
            const auto at = reinterpret_cast<std::uintptr_t>(v_.get());
            p_ = v_.get() + ((64 - at % 64) % 64) / sizeof(double);
        }
        return p_;
    }

private:
    std::unique_ptr<double[]> v_;
    std::size_t size_ = 0;
    double* p_ = nullptr;
};

SARNEL_KAMA_LANE_FN __m256d magnitude(__m256d v) noexcept {
    return _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX)));
}

// The smoothing constants of four rows from their changes over n rows and their volatility sums v:
// each lane the scalar's operations.
SARNEL_KAMA_LANE_FN __m256d smoothing_of(__m256d change, __m256d v) noexcept {
    const __m256d flat = _mm256_or_pd(_mm256_cmp_pd(magnitude(v), _mm256_set1_pd(1e-14), _CMP_LT_OQ),
                                      _mm256_cmp_pd(change, v, _CMP_GE_OQ));
    const __m256d t =
        _mm256_fmadd_pd(magnitude(_mm256_div_pd(change, v)), _mm256_set1_pd(kFast), _mm256_set1_pd(kSlow));
    return _mm256_blendv_pd(_mm256_mul_pd(t, t), _mm256_set1_pd(kCeiling), flat);
}

SARNEL_KAMA_LANE_FN void transpose4(__m256d& a, __m256d& b, __m256d& c, __m256d& d) noexcept {
    const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(t0, t2, 0x20);
    b = _mm256_permute2f128_pd(t1, t3, 0x20);
    c = _mm256_permute2f128_pd(t0, t2, 0x31);
    d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// A stretch: four runs of R rows from row s (y's numbering).
struct Stretch {
    std::size_t s, R;
};

// One stretch's rows interleaved: position p of the four runs (rows s + m R + p, m = 0..3) at
// x[4 p + m], from p = -margin to R + P (rows past the input read as 0.0, for slots nothing reads);
// the change into each (|row - the row before|) at c[4 p + m] from p = 1 - margin; the smoothing
// constants of each average's rows at sc[a][4 p + m] for p in [0, R).
struct Rows4 {
    Aligned xs, cs, scs[2];
    double *x = nullptr, *c = nullptr, *sc[2] = {nullptr, nullptr};
    // Room for positions -margin .. top - 1 (margin even: position 0 on a cache line).
    void reserve(std::size_t margin, std::size_t top, std::size_t averages) {
        const std::size_t count = 4 * (margin + top);
        x = xs.get(count) + 4 * margin;
        c = cs.get(count) + 4 * margin;
        for (std::size_t a = 0; a < averages; ++a) sc[a] = scs[a].get(4 * top);
    }
};

// Interleaves the rows of positions [p, p + 4) (every row there before len), with their changes;
// position p - 1 already in place.
SARNEL_KAMA_LANE_FN void interleave4(const double* first, std::size_t R, std::ptrdiff_t p, double* x,
                                     double* c) noexcept {
    __m256d a = _mm256_loadu_pd(first + p), b = _mm256_loadu_pd(first + p + R),
            d2 = _mm256_loadu_pd(first + p + 2 * R), d3 = _mm256_loadu_pd(first + p + 3 * R);
    transpose4(a, b, d2, d3);
    double* o = x + 4 * p;
    double* co = c + 4 * p;
    const __m256d prev = _mm256_load_pd(o - 4);
    _mm256_store_pd(o, a);
    _mm256_store_pd(o + 4, b);
    _mm256_store_pd(o + 8, d2);
    _mm256_store_pd(o + 12, d3);
    _mm256_store_pd(co, magnitude(_mm256_sub_pd(a, prev)));
    _mm256_store_pd(co + 4, magnitude(_mm256_sub_pd(b, a)));
    _mm256_store_pd(co + 8, magnitude(_mm256_sub_pd(d2, b)));
    _mm256_store_pd(co + 12, magnitude(_mm256_sub_pd(d3, d2)));
}

// Interleaving a stretch's positions -margin .. R + P, a few at a time.
struct Interleaver {
    const double* y;
    std::size_t len;  // rows of y
    Stretch st;
    std::ptrdiff_t p, hi, safe;  // the next position; the end; the end of the positions whose rows all exist
    double *x, *c;

    SARNEL_KAMA_LANE_FN void one(std::ptrdiff_t q) noexcept {
        double* o = x + 4 * q;
        for (std::size_t m = 0; m < 4; ++m) {
            const std::size_t r = st.s + m * st.R + static_cast<std::size_t>(q);
            o[m] = r < len ? y[r] : 0.0;
        }
    }
    // Starts the stretch: its first position.
    SARNEL_KAMA_LANE_FN void begin(const double* y_, std::size_t len_, Stretch st_, std::size_t margin,
                                   std::size_t top, Rows4& rows) noexcept {
        y = y_;
        len = len_;
        st = st_;
        x = rows.x;
        c = rows.c;
        p = -static_cast<std::ptrdiff_t>(margin);
        hi = static_cast<std::ptrdiff_t>(top);
        const std::size_t last = st.s + 3 * st.R;  // run 3's row at position 0
        safe = std::min<std::ptrdiff_t>(hi, static_cast<std::ptrdiff_t>(len) - static_cast<std::ptrdiff_t>(last));
        one(p++);
    }
    // Four positions, where their rows all exist (false otherwise: finish does the rest).
    SARNEL_KAMA_LANE_FN bool four() noexcept {
        if (p + 4 > safe) return false;
        interleave4(y + st.s, st.R, p, x, c);
        p += 4;
        return true;
    }
    SARNEL_KAMA_LANE_FN void finish() noexcept {
        while (four()) {
        }
        for (; p < hi; ++p) {
            one(p);
            _mm256_store_pd(c + 4 * p, magnitude(_mm256_sub_pd(_mm256_load_pd(x + 4 * p), _mm256_load_pd(x + 4 * p - 4))));
        }
    }
};

// The sums and smoothing constants of windows of w <= kWholeWindow rows: each summed whole, forward from
// its first change.
struct WholeSums {
    std::size_t w;
    const double *x = nullptr, *c = nullptr;
    double* sc = nullptr;

    SARNEL_KAMA_LANE_FN void begin(const Rows4& r, std::size_t a) noexcept {
        x = r.x;
        c = r.c;
        sc = r.sc[a];
    }
    SARNEL_KAMA_LANE_FN void one(std::ptrdiff_t i) noexcept {
        const auto back = static_cast<std::ptrdiff_t>(w);
        const double* from = c + 4 * (i + 1 - back);
        __m256d v = _mm256_load_pd(from);
        for (std::size_t j = 1; j < w; ++j) v = _mm256_add_pd(v, _mm256_load_pd(from + 4 * j));
        const __m256d change = _mm256_sub_pd(_mm256_load_pd(x + 4 * i), _mm256_load_pd(x + 4 * (i - back)));
        _mm256_store_pd(sc + 4 * i, smoothing_of(change, v));
    }
    // Positions i .. i + 3.
    SARNEL_KAMA_LANE_FN void step4(std::size_t i) noexcept {
        const auto at = static_cast<std::ptrdiff_t>(i);
        one(at);
        one(at + 1);
        one(at + 2);
        one(at + 3);
    }
};

// The masks of the positions of a period: three vectors each (all bits kept, or none), which clear
// the head at a block's first row and start chains a and b.
class BlockMasks {
public:
    BlockMasks(std::size_t w, std::size_t P) {
        const double keep = std::bit_cast<double>(~std::uint64_t{0});
        v_.assign(12 * P, keep);
        const auto clear = [this](std::size_t pos, std::size_t which) {
            for (std::size_t l = 0; l < 4; ++l) v_[12 * pos + 4 * which + l] = 0.0;
        };
        clear(0, 0);
        clear(0, 1);
        if (w < P) {
            clear(w, 0);
            clear(P - w + 1, 2);
        }
    }
    const double* data() const noexcept { return v_.data(); }

private:
    std::vector<double> v_;
};

// The sums and smoothing constants of windows of w > kWholeWindow rows, blocks as running_sums.h lays
// them (blocks 0 and 1 of each period: [0, w) and [w, P), block 1 where kTwo). A row's sum is tail +
// head (the head alone on block 0's last row, whose tail slot holds 0.0: 0.0 + head is the head).
template <bool kTwo>
struct BlockSums {
    std::size_t w, P;
    const double* keep;  // BlockMasks
    // Tails of a period by position ([4 pos + m]), the period's and the next's; slack of P positions
    // either side.
    double *tc, *tn;
    const double *x = nullptr, *c = nullptr;
    double* sc = nullptr;
    __m256d h, qa, qb;
    std::size_t pos = 0, u = 0;  // the position in the period, the period's first position
    // The period's pointers: forward ones at [4 pos + m] (keep at [12 pos + ..]), chain a's and b's
    // changes and tails backward (at [-4 pos + m]).
    const double *cf, *xf, *xwf, *tcf, *ca, *cb;
    double *sf, *ta, *tb;

    SARNEL_KAMA_LANE_FN void period() noexcept {
        const auto at = static_cast<std::ptrdiff_t>(u), back = static_cast<std::ptrdiff_t>(w);
        cf = c + 4 * at;
        xf = x + 4 * at;
        xwf = x + 4 * (at - back);
        sf = sc + 4 * at;
        tcf = tc;
        ca = c + 4 * (u + P - 1);
        ta = tn + 4 * (back - 2);
        cb = c + 4 * (u + 2 * P);
        tb = tn + 4 * (w + P - 1);
    }
    // Starts a stretch (its rows r, the constants of average a): the first period's tails, formed
    // whole.
    SARNEL_KAMA_LANE_FN void begin(const Rows4& r, std::size_t a) noexcept {
        x = r.x;
        c = r.c;
        sc = r.sc[a];
        __m256d q = _mm256_setzero_pd();
        for (std::size_t j = 0; j + 1 < w; ++j) {
            q = _mm256_add_pd(q, _mm256_load_pd(c - 4 * static_cast<std::ptrdiff_t>(j + 1)));
            _mm256_store_pd(tc + 4 * (w - 2 - j), q);
        }
        if constexpr (kTwo) {
            q = _mm256_setzero_pd();
            for (std::size_t j = 0; j + 1 < w; ++j) {
                q = _mm256_add_pd(q, _mm256_load_pd(c + 4 * (w - 1 - j)));
                _mm256_store_pd(tc + 4 * (2 * w - 2 - j), q);
            }
        }
        pos = 0;
        u = 0;
        h = qa = qb = _mm256_setzero_pd();
        period();
    }
    // The period's position pos + e.
    SARNEL_KAMA_LANE_FN void one(std::size_t e) noexcept {
        const std::size_t f = 4 * (pos + e);
        const double* k3 = keep + 3 * f;
        h = _mm256_add_pd(_mm256_and_pd(h, _mm256_load_pd(k3)), _mm256_load_pd(cf + f));
        const __m256d v = _mm256_add_pd(_mm256_load_pd(tcf + f), h);
        _mm256_store_pd(sf + f, smoothing_of(_mm256_sub_pd(_mm256_load_pd(xf + f), _mm256_load_pd(xwf + f)), v));
        // Chain a: the tail of the next period's block 0, back from the row before it.
        qa = _mm256_add_pd(_mm256_and_pd(qa, _mm256_load_pd(k3 + 4)), _mm256_load_pd(ca - f));
        _mm256_store_pd(ta - f, qa);
        if constexpr (kTwo) {
            // Chain b: the tail of its block 1, its steps from position P - w + 1 on.
            qb = _mm256_add_pd(_mm256_and_pd(qb, _mm256_load_pd(k3 + 8)), _mm256_load_pd(cb - f));
            _mm256_store_pd(tb - f, qb);
        }
    }
    // Positions i .. i + 3 of the stretch (P a multiple of 4: one period's).
    SARNEL_KAMA_LANE_FN void step4(std::size_t) noexcept {
        one(0);
        one(1);
        one(2);
        one(3);
        pos += 4;
        if (pos == P) {
            pos = 0;
            u += P;
            std::swap(tc, tn);
            period();
        }
    }
};

// Positions per run: a multiple of the alignment, about this many (the stretch's interleaved rows
// and constants stay in the second-level cache).
inline constexpr std::size_t kRunPositions = 512;

// The stretches of rows from a (its number a multiple of `align`, itself a multiple of 16) to at most
// `to`: runs of R rows, then one of the most positions (a multiple of align) that fit.
inline std::vector<Stretch> stretches_from(std::size_t a, std::size_t to, std::size_t align, std::size_t R) {
    std::vector<Stretch> out;
    for (; to - a >= 4 * R; a += 4 * R) out.push_back({a, R});
    const std::size_t last = (to - a) / (4 * align) * align;
    if (last > 0) out.push_back({a, last});
    return out;
}

// Runs a job over its stretches (rows of y, len of them; positions -margin .. R + extra - 1 of each
// interleaved into rows): the job's sums and constants of stretch j + 1 and its averages' rows of stretch j in
// one loop, sixteen rows of the averages (four positions of the sums) a turn. The job:
//  - kAverages: how many averages (each its own constants);
//  - begin(rows) before a stretch's sums, step4(i) for its positions i .. i + 3;
//  - start(rows, stretch) before a stretch's rows, rows16() for its next sixteen (run by run);
//  - numbers() after a stretch's rows: false stops the run (the stretch's rows are then not the ones
//    the pinned rows give; start left what to redo them from).
// Works on a copy of the job, which the compiler keeps in registers, and copies it back. Returns the
// stretches done (all, unless numbers() failed after one: its index).
template <class Job>
[[gnu::target("avx2,fma")]] std::size_t run(Job& out, Rows4 (&rows)[3], const double* y, std::size_t len,
                                            const std::vector<Stretch>& st, std::size_t margin, std::size_t extra) {
    const std::size_t count = st.size();
    if (count == 0) return 0;
    for (auto& r : rows) r.reserve(margin, st[0].R + extra, Job::kAverages);
    Interleaver il;
    il.begin(y, len, st[0], margin, st[0].R + extra, rows[0]);
    il.finish();
    if (count > 1) {
        il.begin(y, len, st[1], margin, st[1].R + extra, rows[1]);
        il.finish();
    }
    Job job = out;
    job.begin(rows[0]);
    for (std::size_t i = 0; i < st[0].R; i += 4) job.step4(i);
    for (std::size_t j = 0; j < count; ++j) {
        const bool has_next = j + 1 < count, has_after = j + 2 < count;
        const std::size_t R = st[j].R, next_R = has_next ? st[j + 1].R : 0;
        if (has_next) job.begin(rows[(j + 1) % 3]);
        if (has_after) il.begin(y, len, st[j + 2], margin, st[j + 2].R + extra, rows[(j + 2) % 3]);
        job.start(rows[j % 3], st[j]);
        std::size_t i = 0;
        for (; i < next_R; i += 4) {
            job.step4(i);
            job.rows16();
            if (has_after) il.four();
        }
        for (; i < R; i += 4) job.rows16();
        if (has_after) il.finish();
        if (!job.numbers()) {
            out = job;
            return j;
        }
    }
    out = job;
    return count;
}

}  // namespace sarnel::kama::lanes

#endif
