// The block method of the rolling extremes, one block of rows at a time, shared by the kernels that
// combine a window's extremes row by row without keeping whole arrays of them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

#include "compute/segments.h"
#include "compute/typed_input.h"

namespace sarnel::kernels::block {

// Larger/smaller of two values where ties go to the later operand `b`, so the block and queue paths
// pick the same element (this only shows between +0.0 and -0.0).
// pick(earlier, later) compiles to maxsd/minsd without a branch.
struct Greater {
    static double pick(double earlier, double later) noexcept { return earlier > later ? earlier : later; }
    static segments::V pick(segments::V earlier, segments::V later) noexcept {
        return segments::select(earlier > later, earlier, later);
    }
    static bool take_new(double x, double best) noexcept { return x > best; }
};
struct Less {
    static double pick(double earlier, double later) noexcept { return earlier < later ? earlier : later; }
    static segments::V pick(segments::V earlier, segments::V later) noexcept {
        return segments::select(earlier < later, earlier, later);
    }
    static bool take_new(double x, double best) noexcept { return x < best; }
};

// Rows [from, from + count) of a reader (typed_input.h) as float64 values: a float64 column's own rows,
// or the rows of another kind widened into `buf` (room for `count` values) once, however often a
// method then reads each of them (the doubling reads each row several times).
template <class X>
const double* f64_rows(X x, std::size_t from, std::size_t count, double* buf) noexcept {
    if constexpr (std::is_pointer_v<X>) {
        return x + from;
    } else {
        widen_rows(x + from, count, buf);
        return buf;
    }
}
// Room f64_rows needs for `count` rows of a reader.
template <class X>
std::size_t f64_room(std::size_t count) noexcept {
    return std::is_pointer_v<X> ? 0 : count;
}

// Blocks of n rows from row 0: the value at row j is pick(suffix max from j - n + 1 to the end of its
// block, prefix max from the start of j's block to j). The window of j spans at most two blocks, so
// only the previous block's suffix maxima are kept (n values) and the prefix runs along. Constant work
// per row; needs NaN-free contiguous input, `len` rows of a reader (typed_input.h): a float64 pointer,
// or a column of another kind whose values are widened as they are read.
//
// One block: rows b .. min(len, b + w) - 1, the value of each row j >= w - 1 written to dst[j - b];
// `suffix` is scratch room for w values. Every row of the block is read once by the prefix, which is
// where `rejected` learns of a value that Reject::test refuses (the values are then meaningless), so
// the input needs no scan of its own.
template <class Cmp, class Reject, class X>
void extreme_block_rows(X x, std::size_t len, std::size_t w, std::size_t b, double* suffix, double* dst,
                        bool& rejected) {
    const std::size_t e = std::min(len, b + w);
    double prefix = x[b];
    bool bad = Reject::test(prefix);
    if (b == 0) {
        for (std::size_t j = 1; j < e; ++j) {
            bad |= Reject::test(x[j]);
            prefix = Cmp::pick(prefix, x[j]);
        }
        if (e == w) dst[w - 1] = prefix;
        rejected |= bad;
        return;
    }
    // suffix[k]: from row (b - w) + k to the end of the previous block
    suffix[w - 1] = x[b - 1];
    for (std::size_t k = w - 1; k > 0; --k) suffix[k - 1] = Cmp::pick(x[b - w + k - 1], suffix[k]);
    // Row j = b + t takes the previous block's suffix from offset t + 1; the block's last row has its
    // window exactly in the block, where the prefix is the value.
    const std::size_t inner = std::min(e, b + w - 1);
    for (std::size_t j = b; j < e; ++j) {
        if (j > b) {
            bad |= Reject::test(x[j]);
            prefix = Cmp::pick(prefix, x[j]);
        }
        dst[j - b] = j < inner ? Cmp::pick(suffix[j - b + 1], prefix) : prefix;
    }
    rejected |= bad;
}

// Four whole blocks side by side, one per lane: rows b .. b + 4w - 1 (b >= w, b + 4w <= length), the
// value of row j written to dst[j - b]. Each lane makes exactly the picks extreme_block_rows makes for
// its block, so the values are the same; the four prefix chains (and suffix chains) no longer wait on
// each other. `suffix` is scratch room for 4w values.
template <class Cmp, class Reject, class X>
void extreme_block_rows4(X p, std::size_t w, std::size_t b, double* suffix, double* dst, bool& rejected) {
    namespace seg = segments;
    // The suffix vector of offset k sits at suffix[4k .. 4k + 3] (plain doubles: no alignment asked).
    double* sk = suffix + seg::kLanes * (w - 1);
    seg::V next = seg::gather(p + (b - 1), w);
    seg::store(sk, next);
    for (std::size_t k = w - 1; k > 0; --k) {
        next = Cmp::pick(seg::gather(p + (b - w + k - 1), w), next);
        sk -= seg::kLanes;
        seg::store(sk, next);
    }
    seg::V prefix = seg::gather(p + b, w);
    seg::M bad = Reject::test(prefix);
    for (std::size_t t = 0; t < w; ++t) {
        if (t > 0) {
            const seg::V v = seg::gather(p + (b + t), w);
            bad |= Reject::test(v);
            prefix = Cmp::pick(prefix, v);
        }
        seg::scatter(dst + t, w, t + 1 < w ? Cmp::pick(seg::load(suffix + seg::kLanes * (t + 1)), prefix) : prefix);
    }
    rejected |= seg::any(bad);
}

// Whether four blocks side by side pay for themselves: blocks long enough, their scratch small.
inline bool lanes_fit(std::size_t w) noexcept { return w >= 8 && w <= (std::size_t{1} << 16); }

// dst[4d + j] = p[d + j * stride] for d < count: a float64 column's rows by four contiguous loads
// transposed, another kind's widened one row of four segments at a time.
template <class X>
void interleave_rows(X p, std::size_t stride, std::size_t count, double* dst) noexcept {
    namespace seg = segments;
    if constexpr (std::is_pointer_v<X>) {
        seg::interleave(p, stride, count, dst);
    } else {
        for (std::size_t d = 0; d < count; ++d) seg::store(dst + seg::kLanes * d, seg::gather(p + d, stride));
    }
}

// Room max_min_block_rows4 needs for blocks of w rows.
inline std::size_t max_min_rows4_room(std::size_t w) noexcept { return segments::kLanes * 6 * w; }

// extreme_block_rows4 of the maximum of `high` and the minimum of `low` in one pass: the rows of the
// four blocks and of the block before them are read once, as whole vectors turned into one vector per
// offset, instead of one row of each block at a time; `same` (low is high) reads them only once for
// both. Each lane makes exactly the picks of extreme_block_rows, so the values are the same. hh and ll
// get the w rows of each of the four blocks one after the other; `scratch` is room for
// max_min_rows4_room(w) values.
template <class Reject, class H, class L>
void max_min_block_rows4(H high, L low, bool same, std::size_t w, std::size_t b, double* scratch, double* hh,
                         double* ll, bool& rejected) {
    namespace seg = segments;
    constexpr std::size_t K = seg::kLanes;
    // Offset d of each lane j is row b - w + d + j w: the block before the lane's block, then its own.
    double* ih = scratch;
    double* il = ih + K * 2 * w;
    double* sh = il + K * 2 * w;  // suffixes at offsets 0 .. w - 1
    double* sl = sh + K * w;
    interleave_rows(high + (b - w), w, 2 * w, ih);
    if (same) {
        il = ih;
    } else {
        interleave_rows(low + (b - w), w, 2 * w, il);
    }
    seg::V nh = seg::load(ih + K * (w - 1)), nl = seg::load(il + K * (w - 1));
    seg::store(sh + K * (w - 1), nh);
    seg::store(sl + K * (w - 1), nl);
    for (std::size_t k = w - 1; k > 0; --k) {
        nh = Greater::pick(seg::load(ih + K * (k - 1)), nh);
        nl = Less::pick(seg::load(il + K * (k - 1)), nl);
        seg::store(sh + K * (k - 1), nh);
        seg::store(sl + K * (k - 1), nl);
    }
    // The maxima go over the offsets of the block before (read only by the suffixes, done), the minima
    // over the suffixes, each offset t after its suffix at t + 1 is read.
    double* oh = ih;
    seg::V ph = seg::load(ih + K * w), pl = seg::load(il + K * w);
    seg::M bad = Reject::test(ph) | Reject::test(pl);
    for (std::size_t t = 0; t < w; ++t) {
        if (t > 0) {
            const seg::V vh = seg::load(ih + K * (w + t)), vl = seg::load(il + K * (w + t));
            bad |= Reject::test(vh) | Reject::test(vl);
            ph = Greater::pick(ph, vh);
            pl = Less::pick(pl, vl);
        }
        const bool inner = t + 1 < w;
        seg::store(oh + K * t, inner ? Greater::pick(seg::load(sh + K * (t + 1)), ph) : ph);
        seg::store(sl + K * t, inner ? Less::pick(seg::load(sl + K * (t + 1)), pl) : pl);
    }
    rejected |= seg::any(bad);
    seg::deinterleave(oh, w, hh, w);
    seg::deinterleave(sl, w, ll, w);
}

// The rolling maximum of `high` and minimum of `low` (`len` rows of two readers, 0 < w <= len), block by
// block (or four blocks at a time): rows(b, from, e, hh, ll) gets rows from .. e - 1 with the values of
// row j at hh[j - b] and ll[j - b]. False, after stopping early, when Reject refused a value.
template <class Reject, class H, class L, class Rows>
bool max_min_blocks(H high, L low, std::size_t len, std::size_t w, Rows rows) {
    const bool lanes = lanes_fit(w);
    const std::size_t group = lanes ? segments::kLanes * w : w;
    std::vector<double> scratch(w + 2 * group);
    std::vector<double> room4(lanes ? max_min_rows4_room(w) : 0);
    bool same = false;
    if constexpr (std::is_same_v<H, L> && std::is_pointer_v<H>) same = high == low;
    double* suffix = scratch.data();
    double* hh = suffix + w;
    double* ll = hh + group;
    bool rejected = false;
    for (std::size_t b = 0; b < len && !rejected;) {
        if (lanes && b >= w && len - b >= group) {
            max_min_block_rows4<Reject>(high, low, same, w, b, room4.data(), hh, ll, rejected);
            // The four blocks' rows follow each other in hh and ll: one stretch.
            if (!rejected) rows(b, b, b + group, hh, ll);
            b += group;
            continue;
        }
        extreme_block_rows<Greater, Reject>(high, len, w, b, suffix, hh, rejected);
        extreme_block_rows<Less, Reject>(low, len, w, b, suffix, ll, rejected);
        if (!rejected) rows(b, std::max(b, w - 1), std::min(len, b + w), hh, ll);
        b += w;
    }
    return !rejected;
}

// Window extremes by doubling: the extreme of a span of 2S rows is the pick of its two halves, and
// the window of w rows is the pick of two spans of the largest power of two S <= w that overlap.
// Every pick takes the earlier span first, so among equal values the latest row's stays, whatever
// the spans (an overlap picks one row against itself): the values are those of the block method.
// A short window takes a few passes of whole vectors over a stretch of rows that stays in the
// first-level cache, instead of a prefix and a suffix chain per block too short to pay for lanes
// (from eight rows on, the blocks four side by side are faster).
inline bool doubling_fits(std::size_t w) noexcept { return w < 8; }
// Rows of a stretch: its scratch and result room stay in the first-level cache.
inline constexpr std::size_t kDoublingRows = 1024;

// dst[k] = pick(src[k], src[k + off]) for k < count; dst may be src (each k reads only k and later).
template <class Cmp>
inline void pick_pass(double* dst, const double* src, std::size_t off, std::size_t count) noexcept {
    namespace seg = segments;
    std::size_t k = 0;
    for (; k + seg::kLanes <= count; k += seg::kLanes)
        seg::store(dst + k, Cmp::pick(seg::load(src + k), seg::load(src + k + off)));
    for (; k < count; ++k) dst[k] = Cmp::pick(src[k], src[k + off]);
}

// Whether any of x[0 .. count) is NaN.
inline bool any_nan(const double* x, std::size_t count) noexcept {
    namespace seg = segments;
    seg::M bad{};
    std::size_t k = 0;
    for (; k + 2 * seg::kLanes <= count; k += 2 * seg::kLanes) {
        const seg::V a = seg::load(x + k), b = seg::load(x + k + seg::kLanes);
        bad |= (a != a) | (b != b);
    }
    bool nan = seg::any(bad);
    for (; k < count; ++k) nan |= std::isnan(x[k]);
    return nan;
}

// The extremes of the windows of rows b .. e - 1 (0 < w <= b + 1, b < e) of x into dst[0 .. e - b),
// with room for e - b + w - 1 values in `scratch`. False when a row the windows read is NaN (the
// doubling has no NaN rule; dst is then meaningless).
template <class Cmp>
bool doubling_rows(const double* x, std::size_t w, std::size_t b, std::size_t e, double* scratch, double* dst) noexcept {
    const double* in = x + (b + 1 - w);
    const std::size_t c = e - b + w - 1;  // rows read
    if (any_nan(in, c)) return false;
    const double* src = in;
    std::size_t s = 1;  // rows each value of src spans
    if (w == 1) {
        std::copy(in, in + c, dst);
        return true;
    }
    for (; 2 * s <= w; s *= 2) {
        double* to = 2 * s == w ? dst : scratch;
        pick_pass<Cmp>(to, src, s, c - 2 * s + 1);
        src = to;
    }
    if (s < w) pick_pass<Cmp>(dst, src, w - s, c - w + 1);
    return true;
}

// The rolling extreme of a NaN-free x (0 < w <= length) by doubling, stretch by stretch: for each
// stretch, rows(from, e, v) gets rows from .. e - 1 with row j's value at v[j - from]. False, after
// stopping early, on a NaN.
template <class Cmp, class X, class Rows>
bool doubling_stretches(X x, std::size_t len, std::size_t w, Rows&& rows) {
    std::vector<double> room(2 * kDoublingRows + w + f64_room<X>(kDoublingRows + w));
    double* dst = room.data();
    double* scratch = dst + kDoublingRows;
    double* conv = scratch + kDoublingRows + w;
    for (std::size_t b = w - 1; b < len; b += kDoublingRows) {
        const std::size_t e = std::min(len, b + kDoublingRows);
        // The rows the windows read, from row b + 1 - w.
        const double* in = f64_rows(x, b + 1 - w, e - (b + 1 - w), conv);
        if (!doubling_rows<Cmp>(in, w, w - 1, e - (b + 1 - w), scratch, dst)) return false;
        rows(b, e, static_cast<const double*>(dst));
    }
    return true;
}

// The same for the maximum of `high` and the minimum of `low` (same length) side by side:
// rows(from, e, hh, ll).
template <class Rows>
bool doubling_max_min_stretches(std::span<const double> high, std::span<const double> low, std::size_t w, Rows&& rows) {
    const std::size_t len = high.size();
    std::vector<double> room(3 * kDoublingRows + w);
    double* hh = room.data();
    double* ll = hh + kDoublingRows;
    double* scratch = ll + kDoublingRows;
    for (std::size_t b = w - 1; b < len; b += kDoublingRows) {
        const std::size_t e = std::min(len, b + kDoublingRows);
        if (!doubling_rows<Greater>(high.data(), w, b, e, scratch, hh)) return false;
        if (!doubling_rows<Less>(low.data(), w, b, e, scratch, ll)) return false;
        rows(b, e, static_cast<const double*>(hh), static_cast<const double*>(ll));
    }
    return true;
}

// Windows of 8 .. 31 rows by doubling with the first three steps in registers: the extremes of eight
// rows come from the extremes of four rows at i and i + 4, those of four from pairs, each vector of
// four rows read once for both extremes, so the spans of eight are written once where three passes
// would write the pairs and the fours too. Wider spans double in place from there, and each window
// picks its two overlapping spans as doubling_rows does: every pick takes the earlier span first, so
// the values are those of the other methods.
inline bool eights_fit(std::size_t w) noexcept { return w >= 8 && w < 32; }

// The maximum of the spans of eight rows of xh and the minimum of those of xl, from each of rows
// 0 .. count - 1 (count + 7 rows readable), into hi and lo; Same: xl is xh, whose rows are then read
// once for both. True when a row read is NaN (the values are then meaningless).
template <bool Same>
inline bool eight_spans(const double* xh, const double* xl, std::size_t count, double* hi, double* lo) noexcept {
    namespace seg = segments;
    std::size_t i = 0;
    seg::M nan{};
    // The extremes of the spans of four rows from i .. i + 3, each row of i .. i + 3 tested once.
    seg::V h4, l4;
    auto fours = [&](std::size_t at, seg::V& h, seg::V& l) {
        const seg::V a = seg::load(xh + at), b = seg::load(xh + at + 1), c = seg::load(xh + at + 2),
                     d = seg::load(xh + at + 3);
        nan |= a != a;
        h = Greater::pick(Greater::pick(a, b), Greater::pick(c, d));
        if constexpr (Same) {
            l = Less::pick(Less::pick(a, b), Less::pick(c, d));
        } else {
            const seg::V p = seg::load(xl + at), q = seg::load(xl + at + 1), r = seg::load(xl + at + 2),
                         t = seg::load(xl + at + 3);
            nan |= p != p;
            l = Less::pick(Less::pick(p, q), Less::pick(r, t));
        }
    };
    if (count >= seg::kLanes) {
        fours(0, h4, l4);
        for (; i + seg::kLanes <= count; i += seg::kLanes) {
            seg::V nh, nl;
            fours(i + 4, nh, nl);
            seg::store(hi + i, Greater::pick(h4, nh));
            seg::store(lo + i, Less::pick(l4, nl));
            h4 = nh;
            l4 = nl;
        }
    }
    // The rows the vector loads did not test: from i + 4 on, or all of them.
    bool late_nan = false;
    for (std::size_t r = i == 0 ? 0 : i + 4; r < count + 7; ++r) late_nan |= std::isnan(xh[r]) || std::isnan(xl[r]);
    for (; i < count; ++i) {
        const double* h = xh + i;
        const double* l = xl + i;
        hi[i] = Greater::pick(Greater::pick(Greater::pick(h[0], h[1]), Greater::pick(h[2], h[3])),
                              Greater::pick(Greater::pick(h[4], h[5]), Greater::pick(h[6], h[7])));
        lo[i] = Less::pick(Less::pick(Less::pick(l[0], l[1]), Less::pick(l[2], l[3])),
                           Less::pick(Less::pick(l[4], l[5]), Less::pick(l[6], l[7])));
    }
    return late_nan || seg::any(nan);
}

// The rolling maximum of `high` and minimum of `low` (same length, w <= length, eights_fit(w)) as
// doubling_max_min_stretches gives them, stretch by stretch; False, after stopping early, on a NaN.
template <class Rows>
bool eights_max_min_stretches(std::span<const double> high, std::span<const double> low, std::size_t w, Rows&& rows) {
    const std::size_t len = high.size();
    const bool same = high.data() == low.data();
    std::vector<double> room(2 * (kDoublingRows + w));
    double* hh = room.data();
    double* ll = hh + kDoublingRows + w;
    for (std::size_t b = w - 1; b < len; b += kDoublingRows) {
        const std::size_t e = std::min(len, b + kDoublingRows);
        const std::size_t c = e - b + w - 1;  // rows read, from row b + 1 - w
        const double* xh = high.data() + (b + 1 - w);
        const double* xl = low.data() + (b + 1 - w);
        std::size_t spans = c - 7;  // spans of eight rows
        if (same ? eight_spans<true>(xh, xl, spans, hh, ll) : eight_spans<false>(xh, xl, spans, hh, ll)) return false;
        std::size_t s = 8;
        for (; 2 * s <= w; s *= 2) {
            pick_pass<Greater>(hh, hh, s, spans - s);
            pick_pass<Less>(ll, ll, s, spans - s);
            spans -= s;
        }
        if (s < w) {
            pick_pass<Greater>(hh, hh, w - s, spans - (w - s));
            pick_pass<Less>(ll, ll, w - s, spans - (w - s));
        }
        rows(b, e, static_cast<const double*>(hh), static_cast<const double*>(ll));
    }
    return true;
}

// Refuses NaN: the block method has no NaN rule of its own.
struct IsNaN {
    static bool test(double v) noexcept { return std::isnan(v); }
    static segments::M test(segments::V v) noexcept { return v != v; }
};

// The rolling maximum of `high` and minimum of `low` (same length, 0 < w <= length) over rows w - 1 ..
// length - 1, in order a stretch at a time: rows(from, e, hh, ll) gets rows from .. e - 1, the
// extremes of row from + k at hh[k] and ll[k]. Short windows take the doubling, longer ones the
// blocks. False, after stopping early, on a NaN.
template <class Rows>
bool max_min_rows(std::span<const double> high, std::span<const double> low, std::size_t w, Rows&& rows) {
    if (doubling_fits(w)) return doubling_max_min_stretches(high, low, w, rows);
    if (eights_fit(w)) return eights_max_min_stretches(high, low, w, rows);
    return max_min_blocks<IsNaN>(high.data(), low.data(), high.size(), w,
                                 [&](std::size_t b, std::size_t from, std::size_t e, const double* hh,
                                     const double* ll) { rows(from, e, hh + (from - b), ll + (from - b)); });
}

// Rows w - 1 .. length - 1 of a row-by-row combination of the rolling maximum of `high` and minimum of
// `low` (as max_min_rows), appended to `out` a buffer at a time: f(buf, from, count, hh, ll) writes
// rows from .. from + count - 1 into buf, the extremes of row from + k at hh[k] and ll[k]. False,
// after stopping early, on a NaN.
template <class F>
bool append_max_min_rows(std::span<const double> high, std::span<const double> low, std::size_t w,
                         std::vector<double>& out, F&& f) {
    alignas(64) double buf[kDoublingRows];
    return max_min_rows(high, low, w, [&](std::size_t from, std::size_t e, const double* hh, const double* ll) {
        for (std::size_t k = 0; k < e - from; k += kDoublingRows) {
            const std::size_t count = std::min(kDoublingRows, e - from - k);
            f(buf, from + k, count, hh + k, ll + k);
            out.insert(out.end(), buf, buf + count);
        }
    });
}

}  // namespace sarnel::kernels::block
