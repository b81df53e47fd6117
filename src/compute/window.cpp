// Sum, mean absolute deviation, extreme, first/last and distinct-count window kernels.
#include "compute/window.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "compute/divisor.h"
#include "compute/output.h"
#include "compute/segment_lanes.h"
#include "compute/segments.h"
#include "compute/simd.h"
#include "compute/state.h"
#include "compute/window_common.h"
#include "core/error.h"
#include "core/util/cpu.h"

namespace sarnel::window {

using detail::has_leaving;
using detail::least_count;
using detail::present;
using detail::window_room;
using detail::window_start;

namespace {

// Sum from -0.0 in order, so that a window of negative zeros sums to -0.0 as its values do.
double sum_of(std::span<const double> v) {
    double s = -0.0;
    for (double a : v) s = s + a;
    return s;
}

double mean_of(std::span<const double> v) { return sum_of(v) / static_cast<double>(v.size()); }

// Whether every value has the bits of the first, a finite one, while the window's mean (mean_of)
// misses it by a rounding (ten times 0.1 sum to less than 1): the deviations of such a window would be
// that rounding instead of zero, so it is taken as having none. Most windows differ within their first two values, so the check costs
// next to nothing; a constant window whose mean is exact computes as any other.
bool flat_with_missed_mean(std::span<const double> v, double mean) {
    if (v.empty() || mean == v[0] || !std::isfinite(v[0])) return false;
    const auto first = std::bit_cast<std::uint64_t>(v[0]);
    for (double a : v.subspan(1)) {
        if (std::bit_cast<std::uint64_t>(a) != first) return false;
    }
    return true;
}

// Runs `stat` on each gated row's present values, in row order. The scratch list is allocated once.
template <class Stat>
std::vector<double> recompute(std::span<const double> x, std::uint64_t w, std::uint64_t m, Stat&& stat) {
    const std::size_t n = x.size();
    std::vector<double> out = nan_vector(n);
    if (w == 0) return out;  // callers never pass an empty window; it has no values
    const std::uint64_t need = least_count(m);
    std::vector<double> scratch;
    scratch.reserve(window_room(n, w));
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (has_leaving(i, w) && present(x[i - w])) --count;
        if (present(x[i])) ++count;
        if (count < need) continue;
        scratch.clear();
        for (std::size_t j = window_start(i, w); j <= i; ++j) {
            if (present(x[j])) scratch.push_back(x[j]);
        }
        out[i] = stat(std::span<const double>(scratch));
    }
    return out;
}

double mean_abs_dev(std::span<const double> v) {
    const double mean = mean_of(v);
    if (flat_with_missed_mean(v, mean)) return 0.0;
    double s = -0.0;
    for (double a : v) s = s + std::fabs(a - mean);
    return s / static_cast<double>(v.size());
}

// The rolling extremes of the present values, by doubling: the extreme of 2S rows is the pick of its
// two halves, and a window of w rows the pick of two overlapping spans of the largest power of two
// S <= w. A missing value becomes `never` (the infinity that loses every comparison, or ties with an
// infinity of the same bits), so the picks need no NaN rule; a count of present values then decides
// which rows keep their value. Every pick takes the earlier operand only when it is strictly
// greater (smaller), so among equal values the latest row's stays, as in a monotonic queue that keeps
// the newest of equal values: that decides the sign of a zero result.
struct PickMax {
    static double pick(double earlier, double later) noexcept { return earlier > later ? earlier : later; }
    static simd::F64x2 pick(simd::F64x2 earlier, simd::F64x2 later) noexcept {
        return simd::select(earlier > later, earlier, later);
    }
};
struct PickMin {
    static double pick(double earlier, double later) noexcept { return earlier < later ? earlier : later; }
    static simd::F64x2 pick(simd::F64x2 earlier, simd::F64x2 later) noexcept {
        return simd::select(earlier < later, earlier, later);
    }
};

// dst[k] = pick(src[k], src[k + off]) for k < count; dst may be src (each k reads only k and later).
template <class Cmp>
void pick_pass(double* dst, const double* src, std::size_t off, std::size_t count) noexcept {
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const simd::F64x2 a = Cmp::pick(simd::load(src + k), simd::load(src + k + off));
        const simd::F64x2 b = Cmp::pick(simd::load(src + k + 2), simd::load(src + k + 2 + off));
        simd::store(dst + k, a);
        simd::store(dst + k + 2, b);
    }
    for (; k < count; ++k) dst[k] = Cmp::pick(src[k], src[k + off]);
}

// Rows of a stretch: a stretch and its window's lead stay in the nearest caches.
constexpr std::size_t kStretch = 1024;

template <class Cmp>
std::vector<double> rolling_extreme(std::span<const double> x, std::uint64_t w, std::uint64_t m, double never) {
    const std::size_t n = x.size();
    if (w == 0 || n == 0) return nan_vector(n);  // callers never pass an empty window; it has no values
    const std::uint64_t need = least_count(m);
    std::vector<double> out = kernels::reserved(n);
    // Rows 0 .. head - 1 have windows that start at row 0: one running pick.
    const std::size_t head = w >= n ? n : static_cast<std::size_t>(w);
    std::uint64_t count = 0;
    double best = never;
    for (std::size_t j = 0; j < head; ++j) {
        const bool p = present(x[j]);
        count += p ? 1 : 0;
        best = Cmp::pick(best, p ? x[j] : never);
        out.push_back(count >= need ? best : kNaN);
    }
    if (head == n) return out;
    // The rest in stretches: the stretch's rows and the w - 1 before them, missing values replaced,
    // then picked in place pass by pass (each pass reads only later values).
    const std::size_t span = static_cast<std::size_t>(w);
    // A stretch at least as long as the window reads each row at most twice.
    const std::size_t stretch = std::max(kStretch, span);
    std::vector<double> room(stretch + span - 1);
    double* v = room.data();
    for (std::size_t b = head; b < n; b += stretch) {
        const std::size_t e = std::min(n, b + stretch);
        const std::size_t c = e - b + span - 1;
        const double* in = x.data() + (b + 1 - span);
        for (std::size_t k = 0; k < c; ++k) v[k] = present(in[k]) ? in[k] : never;
        std::size_t s = 1;  // rows each value of v spans
        for (; 2 * s <= span; s *= 2) pick_pass<Cmp>(v, v, s, c - 2 * s + 1);
        if (s < span) pick_pass<Cmp>(v, v, span - s, c - span + 1);
        for (std::size_t j = b; j < e; ++j) {
            count += present(x[j]) ? 1 : 0;
            count -= present(x[j - span]) ? 1 : 0;
            v[j - b] = count >= need ? v[j - b] : kNaN;
        }
        out.insert(out.end(), v, v + (e - b));
    }
    return out;
}

// An open-addressing count table keyed by a value's bit pattern (linear probing, deletion by backward
// shift), sized once so that rows never allocate.
class BitCounts {
public:
    explicit BitCounts(std::size_t most) {
        std::size_t cap = 16;
        while (cap < most * 2) cap <<= 1;
        keys_.resize(cap);
        counts_.assign(cap, 0);
        mask_ = cap - 1;
    }
    std::size_t distinct() const { return distinct_; }

    void add(std::uint64_t key) {
        std::size_t k = slot_of(key);
        while (counts_[k] != 0 && keys_[k] != key) k = (k + 1) & mask_;
        if (counts_[k] == 0) {
            keys_[k] = key;
            ++distinct_;
        }
        ++counts_[k];
    }

    void remove(std::uint64_t key) {
        std::size_t k = slot_of(key);
        while (counts_[k] != 0 && keys_[k] != key) k = (k + 1) & mask_;
        if (counts_[k] == 0) internal_error("leaving value was inserted");
        if (--counts_[k] != 0) return;
        --distinct_;
        // Backward shift: pull later members of the probe run into the hole.
        std::size_t hole = k;
        for (std::size_t j = (hole + 1) & mask_; counts_[j] != 0; j = (j + 1) & mask_) {
            const std::size_t home = slot_of(keys_[j]);
            if (((j - home) & mask_) >= ((j - hole) & mask_)) {
                keys_[hole] = keys_[j];
                counts_[hole] = counts_[j];
                counts_[j] = 0;
                hole = j;
            }
        }
    }

private:
    std::size_t slot_of(std::uint64_t key) const {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdULL;
        key ^= key >> 33;
        return static_cast<std::size_t>(key) & mask_;
    }
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint64_t> counts_;
    std::size_t mask_ = 0;
    std::size_t distinct_ = 0;
};

}  // namespace

namespace {

// a + b as its rounded value and the exact rounding error (Knuth's two-sum, no branch).
struct TwoSum {
    double sum;
    double error;
};
inline TwoSum two_sum(double a, double b) {
    const double t = a + b;
    const double bv = t - a;
    return {t, (a - (t - bv)) + (b - bv)};
}

// The window's sum from the sum of its finite values and its counts of infinities: an infinity
// decides it whatever its finite values add up to (even past the largest double).
double with_infinities(double finite, std::uint64_t positive, std::uint64_t negative) {
    if (positive == 0 && negative == 0) return finite;
    if (positive != 0 && negative != 0) return kNaN;
    return positive != 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
}

// Prefix (head) and suffix (tail) sums of one block of rows, missing values left out. When
// `separate` is set, infinities are counted apart (heads and tails of their counts, +inf then -inf)
// and left out of the sums; otherwise they are summed like any value.
struct BlockSums {
    std::vector<double> head, tail;                    // tail[len] = 0
    std::vector<std::uint64_t> head_inf, tail_inf;     // pairs: +inf, -inf
    bool separate = false;

    explicit BlockSums(std::size_t w) : head(w), tail(w + 1, 0.0) {}

    // Sums infinities as values; says whether the block held none (nor overflowed).
    bool plain(const double* v, std::size_t len) {
        separate = false;
        double p = 0.0;
        double q = 0.0;
        for (std::size_t k = 0; k < len; ++k) {
            p = p + (present(v[k]) ? v[k] : 0.0);
            head[k] = p;
            const std::size_t r = len - 1 - k;
            q = q + (present(v[r]) ? v[r] : 0.0);
            tail[r] = q;
        }
        tail[len] = 0.0;
        return std::isfinite(p) && std::isfinite(q);
    }

    void separated(const double* v, std::size_t len) {
        separate = true;
        // The counts take room only once a block holds an infinity.
        head_inf.resize(2 * head.size());
        tail_inf.resize(2 * tail.size());
        struct Running {
            double sum = 0.0;
            std::uint64_t up = 0, down = 0;
        };
        // Row k into a running sum of finite values and its counts of +inf and -inf, written at k.
        const auto add = [v](Running& run, std::size_t k, std::vector<double>& sums, std::vector<std::uint64_t>& counts) {
            constexpr double kInf = std::numeric_limits<double>::infinity();
            run.sum = run.sum + (std::isfinite(v[k]) ? v[k] : 0.0);
            run.up += v[k] == kInf ? 1 : 0;
            run.down += v[k] == -kInf ? 1 : 0;
            sums[k] = run.sum;
            counts[2 * k] = run.up;
            counts[2 * k + 1] = run.down;
        };
        Running forward, backward;
        for (std::size_t k = 0; k < len; ++k) add(forward, k, head, head_inf);
        tail[len] = 0.0;
        tail_inf[2 * len] = tail_inf[2 * len + 1] = 0;
        for (std::size_t r = len; r-- > 0;) add(backward, r, tail, tail_inf);
    }
    std::uint64_t head_count(std::size_t k, std::size_t sign) const { return separate ? head_inf[2 * k + sign] : 0; }
    std::uint64_t tail_count(std::size_t k, std::size_t sign) const { return separate ? tail_inf[2 * k + sign] : 0; }
};

// The run of equal present values (by bits) that ends at the current row, missing rows passed over:
// a window whose present values all lie in it holds one value, and its mean is that value. Ten times
// 0.1 sum to less than 1, so the sum divided by the count would miss it by a rounding.
class EqualRun {
public:
    void see(double v) {
        // Without a branch: a missing value keeps both the run and its value.
        const bool p = present(v);
        const auto bits = std::bit_cast<std::uint64_t>(v);
        const std::uint64_t next = bits == bits_ ? run_ + 1 : 1;
        run_ = p ? next : run_;
        bits_ = p ? bits : bits_;
    }
    double mean(double sum, std::uint64_t count) const {
        const double m = sum / static_cast<double>(count);
        const double value = std::bit_cast<double>(bits_);
        return run_ >= count && m != value ? value : m;
    }

private:
    std::uint64_t run_ = 0;
    std::uint64_t bits_ = 0;
};

// The rows of the series a block pass sums, `from` .. `from + len`: a span is read in place; a
// source that derives its rows from other columns writes them into `scratch` (room for w rows).
struct SpanRows {
    static constexpr bool kWrites = false;
    const double* x;
    const double* rows(std::size_t, std::size_t from, std::size_t, double*) const { return x + from; }
};

// Sums that remember nothing of a value once it has left the window: a running sum that subtracts
// leaving values keeps their rounding (a huge value that left takes small ones with it), and an
// infinity that left leaves infinity minus infinity behind. Windows of w rows are cut at multiples of
// w instead: a window is the tail of one block (its suffix sum) and the head of the next (its prefix
// sum), each summed from the window's own values, so a row's sum is that of its window alone. Both
// sums of a block run in one pass, side by side; a block or its predecessor that holds an infinity
// (or overflows) is summed again with its infinities counted apart.
// With `align` (a multiple of w's restart period, at least w; 0 for none) the blocks also start
// afresh at every multiple of align, the block before such a start cut short: a row's bits then
// depend on its window and on its row number modulo align only, so a recomputation over rows that
// start at such a multiple repeats them. The tails a block reads are then those of the w rows before
// it, summed again where the block before it was cut short. `phase` is x's first row number modulo
// align: the blocks lie where they lie in the series x is the end of, so its first block may be
// short, and the tails of the block after it reach before x's first row; those rows are taken as
// zeros, which only the tails of windows that begin before x hold, and those rows get no value.
// Over K series side by side, their rows taken a block at a time from `src` (so a
// series derived from other columns needs no column of its own), each row's K values (NaN where a
// series' window holds too few present values) handed to `finish`, whose result is the row's; with
// one series a row without a value stays NaN and `finish` sees the values alone.
template <std::size_t K, bool Mean, class Source, class Finish>
void windowed_sums_of(std::size_t n, const Source& src, std::size_t w, std::uint64_t need, std::size_t align,
                      std::size_t phase, Finish&& finish, double* out) {
    struct Series {
        BlockSums blocks[2];
        BlockSums* before;  // the w rows before the block (empty tails before the first)
        BlockSums* here;
        bool before_plain = true, here_plain = true;
        std::uint64_t count = 0;
        EqualRun run;
        std::vector<double> scratch[2], earlier;  // this block's rows and the last one's; the w rows before
        std::vector<double> values;               // the block's sums or means
        const double* last = nullptr;             // the last block's rows
        explicit Series(std::size_t w)
            : blocks{BlockSums(w), BlockSums(w)}, before(&blocks[0]), here(&blocks[1]), values(K > 1 ? w : 0) {
            if constexpr (Source::kWrites) scratch[0].resize(w), scratch[1].resize(w), earlier.resize(w);
        }
    };
    std::vector<Series> series;
    series.reserve(K);
    for (std::size_t s = 0; s < K; ++s) series.emplace_back(w);
    const double* v[K];
    const double* prev[K];  // the w rows before the block
    const double* head[K];
    const double* tail[K];
    bool fast[K];
    double value[K];
    std::size_t len = w;
    for (std::size_t b = 0, block = 0; b < n; b += len, ++block) {
        const bool whole_before = len == w;
        if (align == 0) {
            len = std::min(w, n - b);
        } else {
            const std::size_t at = (phase + b) % align;  // within the run of rows between two multiples
            len = std::min({w - at % w, align - at, n - b});
        }
        for (std::size_t s = 0; s < K; ++s) {
            Series& e = series[s];
            v[s] = src.rows(s, b, len, e.scratch[block % 2].data());
            // The w rows before the block, summed again when that block was cut short.
            prev[s] = e.last;
            if (!whole_before) {
                if (b >= w) {
                    prev[s] = src.rows(s, b - w, w, e.earlier.data());
                } else {
                    // Rows before x's first are zeros.
                    std::vector<double> known(Source::kWrites ? b : 0);
                    const double* p = src.rows(s, 0, b, known.data());
                    e.earlier.assign(w - b, 0.0);
                    e.earlier.insert(e.earlier.end(), p, p + b);
                    prev[s] = e.earlier.data();
                }
                e.before_plain = e.before->plain(prev[s], w);
            }
            e.here_plain = e.here->plain(v[s], len);
            if (!e.here_plain || !e.before_plain) {
                if (!e.here_plain) e.here->separated(v[s], len);
                if (!e.before_plain && !e.before->separate) e.before->separated(prev[s], w);
            }
            fast[s] = e.here_plain && e.before_plain;
            head[s] = e.here->head.data();
            // Row i's window starts k + 1 rows into the previous block (at this block's start when
            // k + 1 = w, where the tail is empty; the first block has no previous one).
            tail[s] = b == 0 ? nullptr : e.before->tail.data() + 1;
        }
        // Each series' rows of the block in a loop of their own, so its count and run stay in registers.
        for (std::size_t s = 0; s < K; ++s) {
            Series& e = series[s];
            std::uint64_t count = e.count;
            EqualRun run = e.run;
            double* dst = K == 1 ? out + b : e.values.data();  // one series' values are the rows'

            for (std::size_t k = 0; k < len; ++k) {
                const std::size_t i = b + k;
                count = count + (present(v[s][k]) ? 1 : 0) - (i >= w && present(prev[s][k]) ? 1 : 0);
                if constexpr (Mean) run.see(v[s][k]);
                dst[k] = kNaN;
                if (count < need) continue;
                double sum = (tail[s] == nullptr || k + 1 == w) ? head[s][k] : tail[s][k] + head[s][k];
                if (!fast[s]) {
                    const std::size_t t = k + 1;
                    const std::uint64_t up = b == 0 ? 0 : e.before->tail_count(t, 0);
                    const std::uint64_t down = b == 0 ? 0 : e.before->tail_count(t, 1);
                    sum = with_infinities(sum, up + e.here->head_count(k, 0), down + e.here->head_count(k, 1));
                }
                const double got = Mean ? run.mean(sum, count) : sum;
                if constexpr (K == 1) dst[k] = finish(&got);
                else dst[k] = got;
            }
            e.count = count;
            e.run = run;
        }
        if constexpr (K > 1) {
            double* row = out + b;
            for (std::size_t k = 0; k < len; ++k) {
                for (std::size_t s = 0; s < K; ++s) value[s] = series[s].values[k];
                row[k] = finish(value);
            }
        }
        for (std::size_t s = 0; s < K; ++s) {
            Series& e = series[s];
            std::swap(e.before, e.here);
            e.before_plain = e.here_plain;
            e.last = v[s];
        }
    }
}

template <bool Mean>
std::vector<double> windowed_sums(std::span<const double> x, std::size_t w, std::uint64_t need, std::size_t align = 0,
                                  std::size_t phase = 0) {
    std::vector<double> out(x.size());
    windowed_sums_of<1, Mean>(x.size(), SpanRows{x.data()}, w, need, align, phase,
                              [](const double* value) { return value[0]; }, out.data());
    return out;
}

// A window reaching back to the first row loses nothing: the sum keeps the exact rounding error of
// every addition beside it (two-sum), so cancelling values leave the small ones exact. The plain pass
// sums infinities like any value; when its sum ends non-finite (an infinity or an overflow stays in
// such a window to the end), the rows are summed again with infinities counted apart.
template <bool Mean, bool Separate>
bool prefix_rows(std::span<const double> x, std::uint64_t need, std::span<double> out) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double sum = 0.0;
    double lost = 0.0;
    std::uint64_t count = 0, up = 0, down = 0;
    EqualRun run;
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = x[i];
        if constexpr (Mean) run.see(v);
        if (present(v)) {
            ++count;
            if constexpr (Separate) {
                up += v == kInf ? 1 : 0;
                down += v == -kInf ? 1 : 0;
                v = std::isfinite(v) ? v : 0.0;
            }
            const TwoSum next = two_sum(sum, v);
            lost = lost + next.error;
            sum = next.sum;
        }
        if (count < need) continue;
        double total = std::isfinite(sum) ? sum + lost : sum;
        if constexpr (Separate) total = with_infinities(total, up, down);
        out[i] = Mean ? run.mean(total, count) : total;
    }
    return std::isfinite(sum);
}

template <bool Mean>
std::vector<double> prefix_sums(std::span<const double> x, std::uint64_t need) {
    std::vector<double> out = nan_vector(x.size());
    if (!prefix_rows<Mean, false>(x, need, out)) prefix_rows<Mean, true>(x, need, out);
    return out;
}

template <bool Mean>
std::vector<double> running(std::span<const double> x, std::uint64_t w, std::uint64_t m) {
    if (w == 0) return nan_vector(x.size());  // callers never pass an empty window; it has no values
    if (w == kExpanding) return prefix_sums<Mean>(x, least_count(m));
    // A rolling window sums as the blocks of w rows do however long the series is (one longer than
    // the series is the first block's heads), so a row's value never changes when rows follow it.
    return windowed_sums<Mean>(x, static_cast<std::size_t>(std::min<std::uint64_t>(w, x.size())), least_count(m));
}

}  // namespace

std::vector<double> rolling_sum(std::span<const double> x, std::uint64_t w, std::uint64_t m) {
    return running<false>(x, w, m);
}

std::vector<double> rolling_mean(std::span<const double> x, std::uint64_t w, std::uint64_t m) {
    return running<true>(x, w, m);
}

namespace {

// Rows made by a caller's function into the pass's scratch, counted from the caller's row `first`.
struct MadeRows {
    static constexpr bool kWrites = true;
    PairRows fill;
    const void* context;
    std::size_t first = 0;
    const double* rows(std::size_t s, std::size_t from, std::size_t len, double* scratch) const {
        fill(context, s, first + from, len, scratch);
        return scratch;
    }
};

// How the ratios below combine their series' window means, for one row (double) or four (F64x4):
// each mean times w as the window sum, then the row's formula; kRepeats: whether the series hold
// runs of equal values often.
struct RatioOfSums {
    static constexpr std::size_t K = 2;
    static constexpr bool kRepeats = false;  // movements and ranges seldom repeat from row to row
    double dn;
    template <class T>
    T operator()(const T* mean) const noexcept {
        return (mean[0] * dn) / (mean[1] * dn);
    }
};
struct VolumeRatio {
    static constexpr std::size_t K = 3;
    static constexpr bool kRepeats = true;  // each series is zero wherever another takes the volume
    double dn;
    template <class T>
    T operator()(const T* mean) const noexcept {
        const T half = 0.5 * (mean[2] * dn);
        return (half + mean[0] * dn) / (half + mean[1] * dn) * 100.0;
    }
};

// The block pass over the caller's rows [from, to) as if they were all its rows, each row's means
// combined. From 0, or from a multiple of align counted from the origin (phase: the origin modulo
// align), where the whole pass's blocks start afresh too: every row from from + w - 1 on then gets the
// whole pass's bits.
template <class Combine>
void combined_pass(std::size_t from, std::size_t to, std::size_t w, std::size_t align, std::size_t phase,
                   PairRows rows, const void* context, const Combine& combine, double* out) {
    const std::size_t len = to - from;
    const std::size_t at = (phase + from % align) % align;
    // An alignment past the rows cuts nothing, so it is taken as their count.
    windowed_sums_of<Combine::K, true>(len, MadeRows{rows, context, from}, w, w,
                                       at == 0 ? std::min(align, len) : align, at,
                                       [&combine](const double* v) { return combine(v); }, out);
}

// About the rows the finite pass below takes at a time (whole runs of align rows).
constexpr std::size_t kRatioStretch = 1024;

// Rows a pass writes before it reads them: left unset (zeroing them would be one more pass).
class ScratchRows {
public:
    void reset(std::size_t n) { p_ = std::make_unique_for_overwrite<double[]>(n); }
    double* data() const noexcept { return p_.get(); }

private:
    std::unique_ptr<double[]> p_;
};

template <std::size_t K>
struct SumsScratch {
    ScratchRows rows[K];  // every series' rows of a stretch, after the w rows before it
    ScratchRows sums[K];  // their window sums, then means
    // Four runs of align rows interleaved (the w rows before each run, then the run), and their sums.
    ScratchRows across[K];
    ScratchRows across_sums[K];
    SumsScratch(std::size_t w, std::size_t stretch, std::size_t align) {
        for (std::size_t s = 0; s < K; ++s) {
            rows[s].reset(w + stretch);
            sums[s].reset(stretch);
            across[s].reset(kernels::lanes::kLanes * (w + align));
            across_sums[s].reset(kernels::lanes::kLanes * align);
        }
    }
};

// The block pass's window sums of four runs of align rows side by side, lane L the run that starts
// L * align rows after `first` (a multiple of align from the origin), each series' rows from
// first - w on in x[s]. Every run's blocks lie alike, so each lane adds its run's rows in the order,
// and with the operations, of the rows one run at a time (finite_combined's loop): the head of each
// block from its first row, the tail of the w rows before it back from its last. The rows are
// interleaved first, one load a row of four runs, and the sums written back to rows.
template <std::size_t K>
[[gnu::always_inline]] inline void block_sums_across(std::size_t first, std::size_t w, std::size_t align,
                                                     const std::array<const double*, K>& x,
                                                     const std::array<double*, K>& sums, SumsScratch<K>& z) {
    namespace lanes = kernels::lanes;
    using lanes::F64x4;
    constexpr std::size_t L = lanes::kLanes;
    std::array<const double*, K> in;  // row 0 of each run, interleaved
    std::array<double*, K> out;
    for (std::size_t s = 0; s < K; ++s) {
        kernels::segments::interleave(x[s] + first - w, align, w + align, z.across[s].data());
        in[s] = z.across[s].data() + L * w;
        out[s] = z.across_sums[s].data();
    }
    for (std::size_t b = 0, block = 0, at_w = 0; b < align; b += block) {
        block = std::min(w - at_w, align - b);
        std::array<F64x4, K> h{};
        for (std::size_t k = 0; k < block; ++k) {
#pragma GCC unroll 4
            for (std::size_t s = 0; s < K; ++s) {
                h[s] = h[s] + lanes::load(in[s] + L * (b + k));
                lanes::store(out[s] + L * (b + k), h[s]);
            }
        }
        // The row j of the w rows before the block is row b - w + j of the run.
        std::array<F64x4, K> q{};
        std::size_t j = w - 1;
        for (; j > block; --j) {
#pragma GCC unroll 4
            for (std::size_t s = 0; s < K; ++s) q[s] = q[s] + lanes::load(in[s] + L * (b + j) - L * w);
        }
        for (; j >= 1; --j) {
#pragma GCC unroll 4
            for (std::size_t s = 0; s < K; ++s) {
                q[s] = q[s] + lanes::load(in[s] + L * (b + j) - L * w);
                double* o = out[s] + L * (b + j - 1);
                lanes::store(o, q[s] + lanes::load(o));
            }
        }
        at_w += block;
        if (at_w == w) at_w = 0;
    }
    // Back to rows: four offsets of the four runs at a time, transposed.
    for (std::size_t s = 0; s < K; ++s) {
        for (std::size_t d = 0; d < align; d += L) {
            F64x4 a = lanes::load(out[s] + L * d), b = lanes::load(out[s] + L * (d + 1));
            F64x4 c = lanes::load(out[s] + L * (d + 2)), e = lanes::load(out[s] + L * (d + 3));
            lanes::transpose(a, b, c, e);
            lanes::store(sums[s] + first + d, a);
            lanes::store(sums[s] + first + align + d, b);
            lanes::store(sums[s] + first + 2 * align + d, c);
            lanes::store(sums[s] + first + 3 * align + d, e);
        }
    }
}

// Whether every value of v[0 .. len) is finite.
inline bool finite_rows(const double* v, std::size_t len) {
    using simd::F64x4;
    // Four sums, so that no addition waits on the one before.
    F64x4 acc[4]{};
    std::size_t i = 0;
    for (; i + 16 <= len; i += 16) {
#pragma GCC unroll 4
        for (std::size_t j = 0; j < 4; ++j) {
            const F64x4 x = simd::load4(v + i + 4 * j);
            acc[j] = acc[j] + (x - x);  // NaN for good once an infinity or a NaN comes by
        }
    }
    for (; i + 4 <= len; i += 4) {
        const F64x4 x = simd::load4(v + i);
        acc[0] = acc[0] + (x - x);
    }
    const F64x4 all = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    double rest = 0.0;
    for (; i < len; ++i) rest = rest + (v[i] - v[i]);
    return ((all[0] + all[1]) + (all[2] + all[3])) + rest == 0.0;
}

// The combined window sums over rows [c0, c1), c0 >= w a multiple of align from the origin, where
// every row of every series from c0 - w on is finite (false, nothing written, where one is not). The
// block pass's sums then need no count, no infinity counted apart and no missing row: a row's sum is
// its block's head from the block's first row plus the tail of the w rows before the block back from
// its last, added as the block pass adds them, the series side by side. The means and the rows'
// formula follow several rows to a vector, each lane with the block pass's operations.
// Fused: the divisions by w take the fused quotient (divisor.h), in code built for the fused multiply-add.
template <bool Fused, class Combine>
[[gnu::always_inline]] inline bool finite_combined(std::size_t c0, std::size_t c1, std::size_t w, std::size_t align,
                                                   PairRows fill, const void* context,
                                                   SumsScratch<Combine::K>& z, const Combine& combine, double* out) {
    using simd::F64x4;
    constexpr std::size_t K = Combine::K;
    const std::size_t len = c1 - c0;
    for (std::size_t s = 0; s < K; ++s) {
        fill(context, s, c0 - w, w + len, z.rows[s].data());
        if (!finite_rows(z.rows[s].data(), w + len)) return false;
    }
    std::array<const double*, K> x;  // row c0 of each series
    std::array<double*, K> sums;
    for (std::size_t s = 0; s < K; ++s) {
        x[s] = z.rows[s].data() + w;
        sums[s] = z.sums[s].data();
    }
    // Groups of four runs side by side where the runs have at least four rows, the rest one run at a time.
    std::size_t done = 0;
    if (align >= kernels::lanes::kLanes) {
        for (; len - done >= kernels::lanes::kLanes * align; done += kernels::lanes::kLanes * align)
            block_sums_across<K>(done, w, align, x, sums, z);
    }
    // at: the block's first row within its run of align rows; at_w: the same within its run of w rows.
    for (std::size_t b = done, block = 0, at = 0, at_w = 0; b < len; b += block) {
        block = std::min({w - at_w, align - at, len - b});
        std::array<double, K> h{};
        for (std::size_t k = 0; k < block; ++k) {
#pragma GCC unroll 4
            for (std::size_t s = 0; s < K; ++s) {
                h[s] = h[s] + x[s][b + k];
                sums[s][b + k] = h[s];
            }
        }
        // The tails of the w rows before the block, x[b - w .. b), summed back from its last row; the
        // tail from row j on goes to the block's row j - 1 (a window of the block's first w rows is its
        // head alone). a + b and b + a are one rounding.
        std::array<const double*, K> p;
        for (std::size_t s = 0; s < K; ++s) p[s] = z.rows[s].data() + b;
        std::array<double, K> q{};
        std::size_t j = w - 1;
        for (; j > block; --j) {
#pragma GCC unroll 4
            for (std::size_t s = 0; s < K; ++s) q[s] = q[s] + p[s][j];
        }
        for (; j >= 1; --j) {
#pragma GCC unroll 4
            for (std::size_t s = 0; s < K; ++s) {
                q[s] = q[s] + p[s][j];
                sums[s][b + j - 1] = q[s] + sums[s][b + j - 1];
            }
        }
        at += block;
        at_w += block;
        if (at == align) at = at_w = 0;
        else if (at_w == w) at_w = 0;
    }
    const kernels::Divisor dn(static_cast<double>(w));
    if constexpr (!Combine::kRepeats) {
        // One pass over the rows: the means, the rare rows whose window holds w values of the same bits
        // set to that value (as EqualRun has it; such a row's value has the bits of the one before it,
        // which four rows at a time rule out), and the rows' formula.
        const auto equal_run = [w](const double* v, std::size_t r, double m) {
            const auto bits = std::bit_cast<std::uint64_t>(v[r]);
            if (bits != std::bit_cast<std::uint64_t>(v[r - 1]) || m == v[r]) return m;
            std::size_t run = 2;
            while (run < w && std::bit_cast<std::uint64_t>(v[r - run]) == bits) ++run;
            return run >= w ? v[r] : m;
        };
        double* o = out + c0;
        std::size_t k = 0;
        for (; k + 4 <= len; k += 4) {
            F64x4 mean[K];
            kernels::lanes::Mask4 same{};
#pragma GCC unroll 4
            for (std::size_t s = 0; s < K; ++s) {
                mean[s] = kernels::divide_by<Fused>(simd::load4(sums[s] + k), dn);
                same |= reinterpret_cast<kernels::lanes::Mask4>(simd::load4(x[s] + k)) ==
                        reinterpret_cast<kernels::lanes::Mask4>(simd::load4(x[s] + k - 1));
            }
            if ((same[0] | same[1]) | (same[2] | same[3])) {
                for (std::size_t s = 0; s < K; ++s)
                    for (std::size_t r = 0; r < 4; ++r) mean[s][r] = equal_run(x[s], k + r, mean[s][r]);
            }
            simd::store4(o + k, combine(mean));
        }
        for (; k < len; ++k) {
            double mean[K];
            for (std::size_t s = 0; s < K; ++s) mean[s] = equal_run(x[s], k, kernels::divide_by<Fused>(sums[s][k], dn));
            o[k] = combine(mean);
        }
        return true;
    }
    for (std::size_t s = 0; s < K; ++s) {
        double* m = sums[s];
        std::size_t k = 0;
        for (; k + 4 <= len; k += 4) simd::store4(m + k, kernels::divide_by<Fused>(simd::load4(m + k), dn));
        for (; k < len; ++k) m[k] = kernels::divide_by<Fused>(m[k], dn);
    }
    // A window of w values with the same bits means that value where the sum over w misses it, as
    // EqualRun has it. Series that repeat a value on many rows (zeros): the run of equal bits ending at
    // each row counted forward from the w rows before the stretch (enough to tell whether a row's run
    // reaches w), where a count back from each such row would mispredict its end.
    for (std::size_t s = 0; s < K; ++s) {
        const double* v = z.rows[s].data();  // row c0 - w
        double* m = sums[s];
        std::uint64_t prev = std::bit_cast<std::uint64_t>(v[0]);
        std::size_t run = 1;
        for (std::size_t r = 1; r < w; ++r) {
            const auto bits = std::bit_cast<std::uint64_t>(v[r]);
            run = bits == prev ? run + 1 : 1;
            prev = bits;
        }
        v += w;
        for (std::size_t k = 0; k < len; ++k) {
            const auto bits = std::bit_cast<std::uint64_t>(v[k]);
            run = bits == prev ? run + 1 : 1;
            prev = bits;
            if (run >= w && m[k] != v[k]) m[k] = v[k];
        }
    }
    double* o = out + c0;
    std::size_t k = 0;
    for (; k + 4 <= len; k += 4) {
        F64x4 mean[K];
        for (std::size_t s = 0; s < K; ++s) mean[s] = simd::load4(sums[s] + k);
        simd::store4(o + k, combine(mean));
    }
    for (; k < len; ++k) {
        double mean[K];
        for (std::size_t s = 0; s < K; ++s) mean[s] = sums[s][k];
        o[k] = combine(mean);
    }
    return true;
}

SARNEL_LANES_LOOP bool finite_sum_ratio(std::size_t c0, std::size_t c1, std::size_t w, std::size_t align,
                                        PairRows fill, const void* context, SumsScratch<2>& z, double* out) {
    return finite_combined<false>(c0, c1, w, align, fill, context, z, RatioOfSums{static_cast<double>(w)}, out);
}
SARNEL_LANES_LOOP bool finite_volume_ratio(std::size_t c0, std::size_t c1, std::size_t w, std::size_t align,
                                           PairRows fill, const void* context, SumsScratch<3>& z, double* out) {
    return finite_combined<false>(c0, c1, w, align, fill, context, z, VolumeRatio{static_cast<double>(w)}, out);
}
#ifdef SARNEL_FUSED_LOOP
SARNEL_FUSED_LOOP bool finite_sum_ratio_fused(std::size_t c0, std::size_t c1, std::size_t w, std::size_t align,
                                              PairRows fill, const void* context, SumsScratch<2>& z, double* out) {
    return finite_combined<true>(c0, c1, w, align, fill, context, z, RatioOfSums{static_cast<double>(w)}, out);
}
SARNEL_FUSED_LOOP bool finite_volume_ratio_fused(std::size_t c0, std::size_t c1, std::size_t w, std::size_t align,
                                                 PairRows fill, const void* context, SumsScratch<3>& z, double* out) {
    return finite_combined<true>(c0, c1, w, align, fill, context, z, VolumeRatio{static_cast<double>(w)}, out);
}
#endif

// finite_sum_ratio and finite_volume_ratio with the fused quotient where the processor has the fused
// multiply-add.
template <std::size_t K>
using FiniteSums = bool (*)(std::size_t, std::size_t, std::size_t, std::size_t, PairRows, const void*, SumsScratch<K>&,
                            double*);
FiniteSums<2> finite_sum_ratio_here() noexcept {
#ifdef SARNEL_FUSED_LOOP
    if (util::has_avx2_fma() && util::has_x86_64_v4()) return finite_sum_ratio_fused;
#endif
    return finite_sum_ratio;
}
FiniteSums<3> finite_volume_ratio_here() noexcept {
#ifdef SARNEL_FUSED_LOOP
    if (util::has_avx2_fma()) return finite_volume_ratio_fused;
#endif
    return finite_volume_ratio;
}

// The K series' window sums, each rolling_mean_aligned(x, w, w, align, origin) times w, combined row
// by row into out[0 .. n); `finite` is finite_combined for the combination. grow(r) is called before
// rows below r are written (a vector grows as it is written, a stretch at a time while the stretch is
// in cache). A window longer than the rows gives no value: the caller's case.
template <class Combine, class Finite, class Grow>
void combined_window_sums(std::size_t n, std::uint64_t w, std::uint64_t align, std::uint64_t origin, PairRows rows,
                          const void* context, const Combine& combine, Finite&& finite, double* out, Grow&& grow) {
    if (align < w) internal_error("window blocks aligned to fewer rows than the window");
    // w <= n, and align is w's restart period or a multiple of it: both fit the rows' counts.
    const auto wn = static_cast<std::size_t>(w);
    const auto a = static_cast<std::size_t>(align);
    const auto phase = static_cast<std::size_t>(origin % align);
    // Stretches start on multiples of align from the origin, the first at or after row w; the rows
    // before it take the block pass, and so does a stretch with a row that is not finite, from the
    // multiple of align before it, or from the first row (its first w - 1 rows dropped).
    std::size_t c = (a - phase) % a;
    if (c < wn) c += a;
    grow(std::min(c, n));
    combined_pass(0, std::min(c, n), wn, a, phase, rows, context, combine, out);
    if (c >= n) return;
    const std::size_t stretch = a * std::max<std::size_t>(1, kRatioStretch / a);
    SumsScratch<Combine::K> z(wn, stretch, a);
    std::vector<double> again;
    for (std::size_t c0 = c; c0 < n; c0 += stretch) {
        const std::size_t c1 = std::min(n, c0 + stretch);
        grow(c1);
        if (finite(c0, c1, wn, a, rows, context, z, out)) continue;
        const std::size_t from = c0 >= a ? c0 - a : 0;
        again.resize(c1 - from);
        combined_pass(from, c1, wn, a, phase, rows, context, combine, again.data());
        std::copy(again.begin() + static_cast<std::ptrdiff_t>(c0 - from), again.end(), out + c0);
    }
}

template <class Combine, class Finite>
std::vector<double> combined_window_sums(std::size_t n, std::uint64_t w, std::uint64_t align, std::uint64_t origin,
                                         PairRows rows, const void* context, const Combine& combine,
                                         Finite&& finite) {
    // The cases of rolling_mean_aligned with m = w: a window longer than the rows gives no value.
    if (w == 0 || w > n) return nan_vector(n);
    // Reserved, so growing never moves the rows.
    std::vector<double> out = kernels::reserved(n);
    combined_window_sums(n, w, align, origin, rows, context, combine, finite, out.data(),
                         [&out](std::size_t upto) { out.resize(upto); });
    return out;
}

}  // namespace

std::vector<double> window_sum_ratio(std::size_t n, std::uint64_t w, std::uint64_t align, std::uint64_t origin,
                                     PairRows rows, const void* context) {
    return combined_window_sums(n, w, align, origin, rows, context, RatioOfSums{static_cast<double>(w)},
                                finite_sum_ratio_here());
}

void window_sum_ratio_into(std::size_t n, std::uint64_t w, std::uint64_t align, std::uint64_t origin, PairRows rows,
                           const void* context, double* out) {
    if (w == 0 || w > n) {
        std::fill(out, out + n, kNaN);
        return;
    }
    combined_window_sums(n, w, align, origin, rows, context, RatioOfSums{static_cast<double>(w)},
                         finite_sum_ratio_here(), out, [](std::size_t) {});
}

std::vector<double> window_volume_ratio(std::size_t n, std::uint64_t w, std::uint64_t align, std::uint64_t origin,
                                        PairRows rows, const void* context) {
    return combined_window_sums(n, w, align, origin, rows, context, VolumeRatio{static_cast<double>(w)},
                                finite_volume_ratio_here());
}

std::vector<double> rolling_mean_aligned(std::span<const double> x, std::uint64_t w, std::uint64_t m,
                                         std::uint64_t align, std::uint64_t origin) {
    if (w == 0 || w > x.size()) return rolling_mean(x, w, m);
    if (align < w) internal_error("window blocks aligned to fewer rows than the window");
    // Without an origin an alignment past the input's length cuts nothing, so it is taken as the
    // length; with one, the multiples lie where the origin puts them.
    if (origin % align == 0) {
        const auto a = static_cast<std::size_t>(std::min<std::uint64_t>(align, x.size()));
        return windowed_sums<true>(x, static_cast<std::size_t>(w), least_count(m), a);
    }
    return windowed_sums<true>(x, static_cast<std::size_t>(w), least_count(m), static_cast<std::size_t>(align),
                               static_cast<std::size_t>(origin % align));
}

namespace {

// Four rows in one vector (one 256-bit register on processors that have them, two SSE2 registers
// otherwise); the loops keep two vectors, eight rows, in flight.
using Lanes = double __attribute__((vector_size(32)));

Lanes load_lanes(const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Every row of a window statistic, appended in order: rows whose window is full and free of NaN eight
// or four at a time, lanes(std::integral_constant<std::size_t, Count>, first, out) computing the rows
// whose windows start at first .. first + Count - 1 into out[0 .. Count); every other row by scalar
// over its window's present values, gated by their count.
template <class Lanes, class Scalar>
inline std::vector<double> rows_by_lanes(std::span<const double> x, std::uint64_t w, std::uint64_t need,
                                         Lanes&& lanes, Scalar&& scalar) {
    constexpr std::size_t Widest = 8;
    const std::size_t n = x.size();
    std::vector<double> out = kernels::reserved(n);
    std::vector<double> scratch;
    scratch.reserve(window_room(n, w));
    // A full window holds w values, enough for any count the lanes would need.
    const bool full_is_enough = need <= w;
    // The first NaN at or after a row, or where the scan stopped if none is before: n, or the end of
    // the widest run of rows whose windows start at the row (the scan reads no further ahead than
    // the lanes will, so its values are still in the nearest caches when they do). Rows are asked in
    // increasing order, and each value is read once.
    std::size_t nan_at = 0, scanned = 0;
    const auto first_nan_from = [&](std::size_t row) {
        if (nan_at >= row && scanned > nan_at) return nan_at;
        scanned = std::max(scanned, row);
        const std::size_t stop = std::min(n, row + static_cast<std::size_t>(w) + Widest);
        // Eight values at a time while they surely hold no NaN: their sum less itself is NaN when
        // one is NaN (or the sum is infinite, where the value-by-value scan below decides).
        for (; scanned + 8 <= stop; scanned += 8) {
            const auto t = load_lanes(x.data() + scanned) + load_lanes(x.data() + scanned + 4);
            const auto z = t - t;
            if (!present((z[0] + z[1]) + (z[2] + z[3]))) break;
        }
        while (scanned < stop && present(x[scanned])) ++scanned;
        nan_at = scanned;
        // A NaN found: the next scan starts after it.
        if (scanned < stop) ++scanned;
        return nan_at;
    };
    std::uint64_t count = 0;  // present values in the window of the row before i
    const auto advance = [&](std::size_t i) {
        count = count + (present(x[i]) ? 1 : 0) - (has_leaving(i, w) && present(x[i - w]) ? 1 : 0);
    };
    alignas(64) double buf[Widest];
    std::size_t i = 0;
    while (i < n) {
        if (full_is_enough && i + 1 >= w && i + 4 <= n) {
            const std::size_t clean_to = first_nan_from(i + 1 - static_cast<std::size_t>(w));
            const std::size_t rows = clean_to >= i + 8 && i + 8 <= n ? 8 : clean_to >= i + 4 ? 4 : 0;
            if (rows == 8) lanes(std::integral_constant<std::size_t, 8>{}, x.data() + (i + 1 - w), buf);
            if (rows == 4) lanes(std::integral_constant<std::size_t, 4>{}, x.data() + (i + 1 - w), buf);
            if (rows != 0) {
                out.insert(out.end(), buf, buf + rows);
                // The last row's window is full and free of NaN: it holds w present values.
                count = w;
                i += rows;
                continue;
            }
        }
        // One row by the general rule: its window's present values, gated by their count.
        advance(i);
        if (count >= need) {
            scratch.clear();
            for (std::size_t j = window_start(i, w); j <= i; ++j) {
                if (present(x[j])) scratch.push_back(x[j]);
            }
            out.push_back(scalar(std::span<const double>(scratch)));
        } else {
            out.push_back(kNaN);
        }
        ++i;
    }
    return out;
}

// The windows' means of `Count` rows (4 or 8) whose windows of w rows start at first .. first +
// Count - 1, full and free of NaN: lane k of vector v sums row 4v + k's window from -0.0 in row order, as
// mean_of does.
template <std::size_t Count>
inline void window_means(const double* first, std::size_t w, double c, Lanes (&mean)[Count / 4]) {
    constexpr std::size_t kVectors = Count / 4;
    Lanes sum[kVectors];
    for (std::size_t v = 0; v < kVectors; ++v) sum[v] = Lanes{-0.0, -0.0, -0.0, -0.0};
    for (std::size_t j = 0; j < w; ++j)
#pragma GCC unroll 8
        for (std::size_t v = 0; v < kVectors; ++v) sum[v] = sum[v] + load_lanes(first + j + 4 * v);
    for (std::size_t v = 0; v < kVectors; ++v) mean[v] = sum[v] / c;
}

// mean_abs_dev of the windows of Count rows as window_means takes them, each lane in the same order.
template <std::size_t Count>
inline void mean_abs_dev_lanes(const double* first, std::size_t w, double c, double* out) {
    constexpr std::size_t kVectors = Count / 4;
    Lanes mean[kVectors], s[kVectors];
    window_means<Count>(first, w, c, mean);
    for (std::size_t v = 0; v < kVectors; ++v) s[v] = Lanes{-0.0, -0.0, -0.0, -0.0};
    for (std::size_t j = 0; j < w; ++j)
        for (std::size_t v = 0; v < kVectors; ++v) {
            const Lanes d = load_lanes(first + j + 4 * v) - mean[v];
            s[v] = s[v] + kernels::lanes::abs(d);
        }
    for (std::size_t v = 0; v < kVectors; ++v) {
        const Lanes dev = s[v] / c;
        for (std::size_t l = 0; l < 4; ++l) {
            const bool flat = flat_with_missed_mean(std::span<const double>(first + 4 * v + l, w), mean[v][l]);
            out[4 * v + l] = flat ? 0.0 : dev[l];
        }
    }
}

SARNEL_LANES_LOOP std::vector<double> mean_abs_dev_rows(std::span<const double> x, std::uint64_t w,
                                                        std::uint64_t need) {
    const double c = static_cast<double>(w);
    return rows_by_lanes(
        x, w, need, [&](auto count, const double* first, double* o) { mean_abs_dev_lanes<count()>(first, w, c, o); },
        mean_abs_dev);
}

}  // namespace

std::vector<double> rolling_mean_abs_dev(std::span<const double> x, std::uint64_t w, std::uint64_t m) {
    if (w < 1 || w > x.size()) return recompute(x, w, m, mean_abs_dev);
    return mean_abs_dev_rows(x, w, least_count(m));
}

std::vector<double> rolling_min_max(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::uint8_t flag) {
    if (flag != 0) return rolling_extreme<PickMin>(x, w, m, std::numeric_limits<double>::infinity());
    return rolling_extreme<PickMax>(x, w, m, -std::numeric_limits<double>::infinity());
}

std::vector<RowPosition> rolling_first_last(std::span<const std::uint8_t> mask, std::uint64_t w, std::uint64_t m,
                                            std::uint8_t flag) {
    const std::size_t n = mask.size();
    std::vector<RowPosition> out(n);
    if (w == 0) return out;
    const std::uint64_t need = least_count(m);
    // Counts of present rows before each row, and for each row the nearest present row at or after it
    // (first) or at or before it (last): each row's answer in constant time, counted exactly.
    std::vector<std::uint64_t> before(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) before[i + 1] = before[i] + (mask[i] != 0 ? 1 : 0);
    std::vector<std::size_t> nearest(n);
    if (flag == 0) {
        std::size_t next = n;
        for (std::size_t i = n; i-- > 0;) {
            if (mask[i] != 0) next = i;
            nearest[i] = next;
        }
    } else {
        std::size_t last = n;
        for (std::size_t i = 0; i < n; ++i) {
            if (mask[i] != 0) last = i;
            nearest[i] = last;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = window_start(i, w);
        const std::uint64_t count = before[i + 1] - before[lo];
        if (count < need) continue;
        out[i] = {true, flag == 0 ? nearest[lo] : nearest[i]};
    }
    return out;
}

std::vector<double> rolling_nunique(std::span<const double> x, std::uint64_t w, std::uint64_t m) {
    const std::size_t n = x.size();
    std::vector<double> out = nan_vector(n);
    if (w == 0) return out;  // callers never pass an empty window; it has no values
    const std::uint64_t need = least_count(m);
    BitCounts counts(window_room(n, w));
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (has_leaving(i, w) && present(x[i - w])) {
            counts.remove(std::bit_cast<std::uint64_t>(x[i - w]));
            --count;
        }
        if (present(x[i])) {
            counts.add(std::bit_cast<std::uint64_t>(x[i]));
            ++count;
        }
        if (count >= need) out[i] = static_cast<double>(counts.distinct());
    }
    return out;
}

}  // namespace sarnel::window
