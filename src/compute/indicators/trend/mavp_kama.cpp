#include "compute/indicators/trend/ma_type_parts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "compute/indicators/trend/kama.h"
#include "compute/output.h"
#include "compute/restart.h"
#include "compute/running_sums.h"
#include "compute/segments.h"
#include "core/column/elementwise.h"
#include "core/util/cpu.h"

namespace sarnel::exec {

namespace {

using Span = std::span<const double>;
namespace seg = kernels::segments;

// ---- the adaptive averages of every period, side by side

// The smoothing constant of the one-period adaptive average, four lanes at a time: each lane takes its
// operations (the quotient of a flat lane is computed and not taken).
inline seg::V kama_smoothing(seg::V change, seg::V vol) noexcept {
    const seg::M flat = (seg::abs(vol) < seg::splat(1e-14)) | (change >= vol);
    const seg::V t = kernels::lanes::fma(seg::abs(change / vol), seg::splat(kama::kFast), seg::splat(kama::kSlow));
    return flat ? seg::splat(kama::kCeiling) : t * t;
}

// What the pass reads and writes. Lane i holds period p_max - i, so that the rows four lanes read back
// (r - p and r - p - 1) lie side by side in memory; the lanes past `count` (periods below p_min) are
// computed and never read. Row r below `rows` (from p_max on) takes its period's value into out.
struct KamaRows {
    const double* x;
    const double* periods;
    std::size_t len;
    double lo, hi;
    std::size_t p_max, count, rows;
    double* out;
    // Each lane's volatility sums of a stretch of rows: vol[(r - r0) * width + lane - base] for row r
    // of the stretch from r0 (lanes of a chunk from `base`, `width` of them), formed by vol_stretch.
    double* vol;
    std::size_t r0, width;

    std::size_t lane(std::size_t r) const noexcept { return count - 1 - part_of(periods[r], lo, hi); }
    // x[at .. at + 3], as a load where every row is there (kChecked false); past the end a lane reads 0.
    template <bool kChecked>
    seg::V back(std::size_t at) const noexcept {
        if constexpr (!kChecked) return seg::load(x + at);
        seg::V v = seg::splat(0.0);
        for (std::size_t l = 0; l < seg::kLanes; ++l)
            if (at + l < len) v[l] = x[at + l];
        return v;
    }
};

// Rows [a, b) of a chunk of vectors from lane `base` on: each lane's volatility sum and average step as
// the one-period average steps them (the sum less the change leaving its window, plus the row's; the
// average by a fused multiply-add of the smoothing constant and the distance to the row), and a row's
// value is taken from the lane of its period when the chunk holds it. Every vector is named by a
// constant index, so that the states stay in registers across the rows.
template <bool kChecked, std::size_t... I>
inline void kama_lane_rows(const KamaRows& c, std::size_t base, std::array<seg::V, sizeof...(I)>& k, std::size_t a,
                           std::size_t b, std::index_sequence<I...>) {
    constexpr std::size_t G = sizeof...(I);
    std::array<seg::V, G> s = k;
    alignas(32) double lane[seg::kLanes * G];
    const auto step = [&](std::size_t at, seg::V xr, seg::V vv, seg::V& kk) {
        const seg::V here = c.back<kChecked>(at);
        kk = kernels::lanes::fma(kama_smoothing(xr - here, vv), xr - kk, kk);
    };
    for (std::size_t r = a; r < b; ++r) {
        const seg::V xr = seg::splat(c.x[r]);
        const double* v = c.vol + (r - c.r0) * c.width;
        // Lane base + 4g + l, period p_max - base - 4g - l, reads row r - p.
        const std::size_t at = r - c.p_max + base;
        (step(at + seg::kLanes * I, xr, seg::load(v + seg::kLanes * I), std::get<I>(s)), ...);
        if (r < c.rows) {
            const std::size_t j = c.lane(r) - base;
            if (j < seg::kLanes * G) {
                (seg::store(lane + seg::kLanes * I, std::get<I>(s)), ...);
                c.out[r] = lane[j];
            }
        }
    }
    k = s;
}

// The volatility sums of rows r0 .. r1-1 for the lanes base .. base + width - 1 into c.vol (lanes of no
// period: 1.0), each lane's as its period's one-period average forms them over its own rows (the
// values from row p_max - p on, numbered from there: lane l numbers row r as r - l), four lanes to a
// vector. A lane's sum is that of compute/running_sums.h: whole for periods of at most kWholeWindow
// rows; otherwise the tail (back from the row before the row's block, blocks [0, p) and [p, P) of
// each restart period P) plus the head (forward from the block's first row), the head alone on a
// block's row p - 1. The tails come from a scan down the rows, lane l at row s + l when the others
// are at s + their lane: the rows whose windows start there are then the same row t = s + p_max - 1 for
// every lane, and the changes they read four consecutive ones. Two chains a lane: a, restarted at the
// row before each block 0 (number P - 1), and b, before each block 1 (number p - 1), whose windows
// overlap. The heads come from a scan up the rows, restarted at each block's first row; each row's
// sum is then its tail plus its head. Both scans start a restart period early, so that every chain has
// restarted before its first row is taken. Room: scratch.
inline void vol_stretch(KamaRows& c, std::size_t base, std::size_t width, std::size_t r0, std::size_t r1,
                        std::vector<double>& scratch) {
    c.r0 = r0;
    c.width = width;
    const std::size_t P = c.p_max;
    const std::size_t period = static_cast<std::size_t>(kernels::restart_period(P));
    // The changes into rows lo .. hi - 1 (0.0 outside the values): the heads' restart period before r0,
    // the windows and the tails' restart period after r1, and the lanes' offsets (up to base + width)
    // and a whole window's terms past a lane's period.
    const std::size_t lo = r0 - std::min(r0, P + period), hi = r1 + period + base + width + kernels::running::kWholeWindow;
    scratch.resize(hi - lo);
    double* ch = scratch.data() - lo;  // ch[j]: the change into row j
    for (std::size_t j = lo; j < hi; ++j) ch[j] = j >= 1 && j < c.len ? std::abs(c.x[j] - c.x[j - 1]) : 0.0;
    using M = seg::M;
    for (std::size_t g = 0; g < width; g += seg::kLanes) {
        // Each lane's period (1 for lanes of none), restart period less one, and number offset.
        M p{}, mask{}, lane{};
        bool whole = false, none = false;
        for (std::size_t j = 0; j < seg::kLanes; ++j) {
            const std::size_t l = base + g + j;
            const std::size_t pj = l < c.count ? P - l : 1;
            p[j] = static_cast<std::int64_t>(pj);
            mask[j] = static_cast<std::int64_t>(kernels::restart_period(pj) - 1);
            lane[j] = static_cast<std::int64_t>(l);
            whole |= pj <= kernels::running::kWholeWindow;
            none |= l >= c.count;
        }
        const M p1 = p - 1;
        double* v = c.vol + g;
        // Tails: the chains at step s (lane l at row s + l, its number s), written for row
        // t = s + P - 1 into v (t - r0) * width: nothing where the row is its block's row p - 1.
        {
            const auto clear = [](M m, seg::V q) { return reinterpret_cast<seg::V>(~m & reinterpret_cast<M>(q)); };
            seg::V qa = seg::splat(0.0), qb = seg::splat(0.0);
            const std::size_t s_lo = r0 + 1 - P, s_out = r1 + 1 - P, s_hi = s_out + period;
            M at = (M{} + static_cast<std::int64_t>(s_hi - 1)) & mask;
            for (std::size_t s = s_hi; s-- > s_lo;) {
                const seg::V x = seg::load(ch + s + base + g);
                qa = clear(at == mask, qa) + x;
                qb = clear(at == p1, qb) + x;
                if (s < s_out) {
                    const M row = (at + p1) & mask;
                    seg::store(v + (s + P - 1 - r0) * width, clear(row == p1, row > p1 ? qb : qa));
                }
                at = (at - 1) & mask;
            }
        }
        // Heads, and each row's sum. Lanes of periods up to kWholeWindow take their windows summed
        // whole instead: lane l's from row t - p + 1 = t - P + 1 + l, forward, its terms past p
        // cleared (0.0 added to a sum of magnitudes leaves it as it is).
        std::array<M, kernels::running::kWholeWindow> term{};
        for (std::size_t j = 0; j < term.size(); ++j) term[j] = M{} + static_cast<std::int64_t>(j) < p;
        const M short_window = p <= static_cast<std::int64_t>(kernels::running::kWholeWindow);
        const M no_period = lane >= static_cast<std::int64_t>(c.count);
        {
            seg::V h = seg::splat(0.0);
            const std::size_t t0 = r0 - std::min(r0 - 1, period);
            M at = (M{} + static_cast<std::int64_t>(t0) - lane) & mask;
            for (std::size_t t = t0; t < r1; ++t) {
                const M start = (at == 0) | (at == p);
                h = reinterpret_cast<seg::V>(~start & reinterpret_cast<M>(h)) + seg::splat(ch[t]);
                at = (at + 1) & mask;
                if (t < r0) continue;
                double* o = v + (t - r0) * width;
                seg::V sum = seg::load(o) + h;
                if (whole) {
                    const double* first = ch + t + 1 - P + base + g;
                    seg::V w = seg::load(first);
#pragma GCC unroll 8
                    for (std::size_t j = 1; j < kernels::running::kWholeWindow; ++j)
                        w = w + kernels::lanes::keep_or_zero(term[j], seg::load(first + j));
                    sum = seg::select(short_window, w, sum);
                }
                if (none) sum = seg::select(no_period, seg::splat(1.0), sum);
                seg::store(o, sum);
            }
        }
    }
}

// Rows a pass takes at a time: each lane's volatility sums, then the averages over them.
constexpr std::size_t kVolStretch = 2048;

// One chunk of G vectors from lane `base`, from the first values (row p_max) through row end - 1; each
// lane's average and sum after row settled - 1 go to k_end and vol_end when p_max < settled <= end.
// Returns whether every lane's last average is a number.
template <std::size_t G>
bool kama_chunk(KamaRows& c, std::size_t base, const double* k0, std::size_t settled, std::size_t end, double* k_end,
                std::vector<double>& scratch) {
    std::array<seg::V, G> k;
    const std::size_t lanes = std::min(seg::kLanes * G, c.count - base);
    for (std::size_t g = 0; g < G; ++g) {
        k[g] = seg::splat(0.0);
        for (std::size_t l = 0; l < seg::kLanes && seg::kLanes * g + l < lanes; ++l) k[g][l] = k0[base + seg::kLanes * g + l];
    }
    // Rows from here on read past the end in the last vector's lanes.
    const std::size_t safe = c.len + c.p_max + 1 - std::min(c.len + c.p_max + 1, base + seg::kLanes * G);
    const auto run = [&](std::size_t a, std::size_t b) {
        for (std::size_t r = a; r < b;) {
            const std::size_t e = std::min(b, r + kVolStretch);
            vol_stretch(c, base, seg::kLanes * G, r, e, scratch);
            const std::size_t m = std::clamp(safe, r, e);
            kama_lane_rows<false>(c, base, k, r, m, std::make_index_sequence<G>{});
            kama_lane_rows<true>(c, base, k, m, e, std::make_index_sequence<G>{});
            r = e;
        }
    };
    const std::size_t from = c.p_max + 1;
    const std::size_t mid = std::clamp(settled, from, std::max(end, from));
    run(from, mid);
    if (settled == mid) {
        for (std::size_t i = 0; i < lanes; ++i) k_end[base + i] = k[i / seg::kLanes][i % seg::kLanes];
    }
    run(mid, end);
    bool numbers = true;
    for (std::size_t i = 0; i < lanes; ++i) numbers &= k[i / seg::kLanes][i % seg::kLanes] == k[i / seg::kLanes][i % seg::kLanes];
    return numbers;
}

// The vectors one pass holds: two states each, with the constants, in sixteen registers.
constexpr std::size_t kKamaGroups = 4;

#ifdef SARNEL_WIDE_LANES
#define SARNEL_KAMA_WIDE 1
// The same rows eight lanes to a vector on processors with AVX-512, each lane doing the operations
// kama_lane_rows does, in a function of its own built for them (the pass is built for AVX2 and the
// baseline). The divider bounds these rows: one division per lane and row, as the one-period average
// divides; eight lanes to an instruction take a few cycles a row less than four.
namespace wide {

#define SARNEL_KAMA_WIDE_FN [[gnu::target("arch=x86-64-v4"), gnu::always_inline]] inline

constexpr std::size_t L = 8;

// x[at .. at + 7]; past the end a lane reads 0 (kChecked).
template <bool kChecked>
SARNEL_KAMA_WIDE_FN __m512d back(const KamaRows& c, std::size_t at) {
    if constexpr (!kChecked) return _mm512_loadu_pd(c.x + at);
    const std::size_t n = at < c.len ? std::min(L, c.len - at) : 0;
    return _mm512_maskz_loadu_pd(static_cast<__mmask8>((1u << n) - 1), c.x + at);
}

template <bool kChecked>
SARNEL_KAMA_WIDE_FN void step(const KamaRows& c, std::size_t at, __m512d xr, __m512d vol, Wide& k) {
    const __m512d here = back<kChecked>(c, at);
    const __m512d change = _mm512_sub_pd(xr, here);
    const __mmask8 flat = _mm512_cmp_pd_mask(_mm512_abs_pd(vol), _mm512_set1_pd(1e-14), _CMP_LT_OQ) |
                          _mm512_cmp_pd_mask(change, vol, _CMP_GE_OQ);
    const __m512d q = _mm512_div_pd(change, vol);
    const __m512d t = _mm512_fmadd_pd(_mm512_abs_pd(q), _mm512_set1_pd(kama::kFast), _mm512_set1_pd(kama::kSlow));
    const __m512d sc = _mm512_mask_blend_pd(flat, _mm512_mul_pd(t, t), _mm512_set1_pd(kama::kCeiling));
    k = _mm512_fmadd_pd(sc, _mm512_sub_pd(xr, k), k);
}

template <bool kChecked, std::size_t... I>
SARNEL_KAMA_WIDE_FN void rows(const KamaRows& c, std::size_t base, std::array<Wide, sizeof...(I)>& k, std::size_t a,
                              std::size_t b, std::index_sequence<I...>) {
    constexpr std::size_t G = sizeof...(I);
    std::array<Wide, G> s = k;
    alignas(64) double lane[L];
    for (std::size_t r = a; r < b; ++r) {
        const __m512d xr = _mm512_set1_pd(c.x[r]);
        const double* v = c.vol + (r - c.r0) * c.width;
        const std::size_t at = r - c.p_max + base;
        (step<kChecked>(c, at + L * I, xr, _mm512_loadu_pd(v + L * I), std::get<I>(s)), ...);
        if (r < c.rows) {
            const std::size_t j = c.lane(r) - base;
            if (j < L * G) {
                ((j / L == I ? _mm512_store_pd(lane, std::get<I>(s)) : void()), ...);
                c.out[r] = lane[j % L];
            }
        }
    }
    k = s;
}

// Rows [a, b), a stretch of volatility sums at a time, those from `safe` on with their reads checked
// against the end.
template <std::size_t G>
SARNEL_KAMA_WIDE_FN void run_rows(KamaRows& c, std::size_t base, std::array<Wide, G>& k, std::size_t safe,
                                  std::size_t a, std::size_t b, std::vector<double>& scratch) {
    for (std::size_t r = a; r < b;) {
        const std::size_t e = std::min(b, r + kVolStretch);
        vol_stretch(c, base, L * G, r, e, scratch);
        const std::size_t m = std::clamp(safe, r, e);
        rows<false>(c, base, k, r, m, std::make_index_sequence<G>{});
        rows<true>(c, base, k, m, e, std::make_index_sequence<G>{});
        r = e;
    }
}

// kama_chunk's pass over G vectors of eight lanes.
template <std::size_t G>
[[gnu::target("arch=x86-64-v4"), gnu::noinline]] bool chunk(KamaRows& c, std::size_t base, const double* k0,
                                                            std::size_t settled, std::size_t end, double* k_end,
                                                            std::vector<double>& scratch) {
    alignas(64) double k_lanes[L * G];
    const std::size_t lanes = std::min(L * G, c.count - base);
    for (std::size_t i = 0; i < L * G; ++i) k_lanes[i] = i < lanes ? k0[base + i] : 0.0;
    std::array<Wide, G> k;
    for (std::size_t g = 0; g < G; ++g) k[g] = _mm512_load_pd(k_lanes + L * g);
    const std::size_t safe = c.len + c.p_max + 1 - std::min(c.len + c.p_max + 1, base + L * G);
    const std::size_t from = c.p_max + 1;
    const std::size_t mid = std::clamp(settled, from, std::max(end, from));
    run_rows<G>(c, base, k, safe, from, mid, scratch);
    if (settled == mid) {
        for (std::size_t g = 0; g < G; ++g) _mm512_store_pd(k_lanes + L * g, k[g]);
        for (std::size_t i = 0; i < lanes; ++i) k_end[base + i] = k_lanes[i];
    }
    run_rows<G>(c, base, k, safe, mid, end, scratch);
    for (std::size_t g = 0; g < G; ++g) _mm512_store_pd(k_lanes + L * g, k[g]);
    bool numbers = true;
    for (std::size_t i = 0; i < lanes; ++i) numbers &= k_lanes[i] == k_lanes[i];
    return numbers;
}

#undef SARNEL_KAMA_WIDE_FN

}  // namespace wide
#endif

// kama_chunk, or its eight-lane form where it is built and chosen.
template <std::size_t G>
bool kama_chunk_of(bool wide_rows, KamaRows& c, std::size_t base, const double* k0, std::size_t settled,
                   std::size_t end, double* k_end, std::vector<double>& scratch) {
#ifdef SARNEL_KAMA_WIDE
    if (wide_rows) return wide::chunk<G>(c, base, k0, settled, end, k_end, scratch);
#endif
    (void)wide_rows;
    return kama_chunk<G>(c, base, k0, settled, end, k_end, scratch);
}

// The adaptive averages of periods p_min .. p_max, period p over the values from row p_max - p on (its
// first value then lands on row p_max, as in the one-by-one pass), a chunk of periods side by side: each
// row's value from the average of its period (none without `periods`), and every period's stage after
// row settled - 1 (none when settled is 0). Each lane does the one-period average's operations in their
// order, so its bits are theirs while no NaN arises: nothing unless every value is finite and every
// average ends a number (a NaN, once in an average, stays; its payload the one-period form pins).
struct KamaJoint {
    Buffer<double> values;
    std::optional<IndicatorState> state;
};

std::optional<KamaJoint> kama_joint(Span values, const double* periods, std::uint64_t p_min, std::uint64_t p_max,
                                    std::size_t rows, std::size_t settled) {
    const std::size_t len = values.size();
    if (p_min < 1 || p_min > p_max || p_max >= kMaxKept || p_max >= len) return std::nullopt;
    if (settled > 0 && (settled <= p_max || settled > kMaxRows)) return std::nullopt;
    const double* x = values.data();
    {
        seg::M bad{};
        std::size_t i = 0;
        for (; i + seg::kLanes <= len; i += seg::kLanes) bad |= seg::non_finite(seg::load(x + i));
        bool non_finite = seg::any(bad);
        for (; i < len; ++i) non_finite |= !std::isfinite(x[i]);
        if (non_finite) return std::nullopt;
    }
    const std::size_t P = static_cast<std::size_t>(p_max), count = static_cast<std::size_t>(p_max - p_min + 1);
    if (!periods) rows = 0;
    const std::size_t end = std::max(rows, settled);
    // Each lane's first value, as the one-period form takes it: the sum of the changes over its first
    // window in order, then one step from the row before.
    const std::size_t padded = (count + seg::kLanes - 1) / seg::kLanes * seg::kLanes;
    std::vector<double> k0(padded, 0.0), vol0(padded, 1.0), k_end(count);
    for (std::size_t i = 0; i < count; ++i) vol0[i] = kama::volatility_at(values.subspan(i), P - i, P - i, P - i);
    for (std::size_t i = 0; i < padded; i += seg::kLanes) {
        seg::V change = seg::splat(0.0);
        for (std::size_t l = 0; l < seg::kLanes; ++l) change[l] = i + l < count ? x[P] - x[i + l] : 0.0;
        const seg::V sc = kama_smoothing(change, seg::load(vol0.data() + i));
        seg::store(k0.data() + i, kernels::lanes::fma(sc, seg::splat(x[P] - x[P - 1]), seg::splat(x[P - 1])));
    }
    KamaJoint out;
    double* o = nullptr;
    if (periods) {
        out.values = ops::fresh_values<double>(len, o);
        std::fill(o, o + std::min(P, len), kNaN);
        std::fill(o + std::max(P, rows), o + len, kNaN);
    }
    // Room for a stretch of volatility sums of the widest chunk.
    std::vector<double> vol(kVolStretch * 32), scratch;
    KamaRows c{x, periods, len, static_cast<double>(p_min), static_cast<double>(p_max), P, count, rows, o, vol.data(),
               0, 0};
    if (P < rows) o[P] = k0[c.lane(P)];
    // Processors with AVX-512 run the chunks eight lanes to a vector.
    bool wide_rows = false;
#ifdef SARNEL_KAMA_WIDE
    wide_rows = util::has_x86_64_v4();
#endif
    const std::size_t lanes = wide_rows ? 8 : seg::kLanes;
    for (std::size_t base = 0; base < count; base += lanes * kKamaGroups) {
        const std::size_t g = std::min(kKamaGroups, (count - base + lanes - 1) / lanes);
        const bool numbers = [&]<std::size_t... N>(std::index_sequence<N...>) {
            bool ok = true;
            ((g == N + 1 ? ok = kama_chunk_of<N + 1>(wide_rows, c, base, k0.data(), settled, end, k_end.data(),
                                                     scratch)
                         : false),
             ...);
            return ok;
        }(std::make_index_sequence<kKamaGroups>{});
        if (!numbers) return std::nullopt;
    }
    if (settled == 0) return out;
    // Each period's stage over the settled rows from its own first row, as ma_stage_first gives it.
    std::vector<std::optional<IndicatorState>> stages(count);
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t p = static_cast<std::size_t>(p_min) + j, i = P - p;
        const auto plan = stage_plan(MaStage{p, 6});
        if (!plan) return std::nullopt;
        const Span series = values.subspan(i, settled - i);
        stages[j] = stage_state(series, *plan,
                                kama::kama_state(k_end[i], kama::volatility_at(series, p, series.size() - 1,
                                                                               series.size() - 1),
                                                 p, series.size()));
    }
    out.state = mavp_state(stages);
    if (!out.state) return std::nullopt;
    return out;
}

}  // namespace

SARNEL_LANES_LOOP std::optional<FirstPass> mavp_kama_first(Span values, Span periods, std::uint64_t p_min,
                                                          std::uint64_t p_max, std::size_t settled, bool seeds) {
    const std::size_t rows = std::min(values.size(), periods.size());
    if (p_max >= rows) return std::nullopt;
    auto joint = kama_joint(values, periods.data(), p_min, p_max, rows, seeds ? settled : 0);
    if (!joint) return std::nullopt;
    FirstPass out;
    out.fresh = std::move(joint->values);
    out.state = std::move(joint->state);
    return out;
}

SARNEL_LANES_LOOP std::optional<IndicatorState> mavp_kama_seed(Span values, std::uint64_t p_min, std::uint64_t p_max) {
    auto joint = kama_joint(values, nullptr, p_min, p_max, 0, values.size());
    if (!joint) return std::nullopt;
    return std::move(joint->state);
}

}  // namespace sarnel::exec
