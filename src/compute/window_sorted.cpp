// Median, quantile, rank and mode over a sorted array of each row's window.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#include <immintrin.h>
// Short windows' ranks counted eight rows to a vector on processors with AVX-512 (the x86-64-v4
// level), chosen at run time.
#define SARNEL_WIDE_RANKS 1
#endif

#include "compute/output.h"
#include "compute/segment_lanes.h"
#include "compute/state.h"
#include "compute/window.h"
#include "compute/window_common.h"
#include "core/error.h"
#include "core/stats.h"
#include "core/util/cpu.h"

namespace sarnel::window {

using detail::has_leaving;
using detail::least_count;
using detail::present;
using detail::window_room;

namespace {

// The values of a[0 .. n) less than v, four to a compare.
inline std::size_t count_less(const double* a, std::size_t n, double v) {
    using kernels::lanes::F64x4;
    using kernels::lanes::Mask4;
    const F64x4 vv = kernels::lanes::splat(v);
    Mask4 below{};
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) below -= kernels::lanes::load(a + k) < vv;
    std::size_t c = static_cast<std::size_t>((below[0] + below[1]) + (below[2] + below[3]));
    for (; k < n; ++k) c += a[k] < v ? 1 : 0;
    return c;
}

#ifdef SARNEL_WIDE_RANKS
// Rows first .. first + 8 blocks - 1 (first >= span - 1) of the average ascending rank as a share of
// the count, eight rows to an AVX-512 vector, each row a lane: its window's `span` values below the
// row's own (less) and not above it (le) counted under the compares' masks (compares of missing
// values false), then ((less + 1) + le) / 2 over the present values of the window, NaN for a
// missing value or fewer than `need` present; the scalar's operations lane by lane. `count` holds
// the present values of the window of the row before `first`, and is left at the last row's.
[[gnu::target("arch=x86-64-v4"), gnu::noinline]] void average_ranks_wide(const double* p, std::size_t first,
                                                                          std::size_t blocks, std::size_t span,
                                                                          std::uint64_t need, std::uint64_t& count,
                                                                          double* out) {
    const __m512i one = _mm512_set1_epi64(1);
    constexpr std::uint64_t kMost = std::numeric_limits<std::int64_t>::max();
    const __m512i least = _mm512_set1_epi64(static_cast<std::int64_t>(std::min(need, kMost)));
    std::uint64_t c = count;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t i = first + 8 * b;
        const double* window = p + (i + 1 - span);
        const __m512d v = _mm512_loadu_pd(p + i);
        __m512i below = _mm512_setzero_si512(), not_above = below;
        for (std::size_t j = 0; j < span; ++j) {
            const __m512d a = _mm512_loadu_pd(window + j);
            below = _mm512_mask_add_epi64(below, _mm512_cmp_pd_mask(a, v, _CMP_LT_OQ), below, one);
            not_above = _mm512_mask_add_epi64(not_above, _mm512_cmp_pd_mask(a, v, _CMP_LE_OQ), not_above, one);
        }
        alignas(64) std::int64_t counts[8];
        for (std::size_t k = 0; k < 8; ++k) {
            const std::size_t r = i + k;
            c = c + (present(p[r]) ? 1 : 0) - (r >= span && present(p[r - span]) ? 1 : 0);
            counts[k] = static_cast<std::int64_t>(c);
        }
        const __m512i cnt = _mm512_load_si512(counts);
        const __m512d lowest = _mm512_add_pd(_mm512_cvtepi64_pd(below), _mm512_set1_pd(1.0));
        const __m512d mid = _mm512_mul_pd(_mm512_set1_pd(0.5), _mm512_add_pd(lowest, _mm512_cvtepi64_pd(not_above)));
        const __m512d rank = _mm512_div_pd(mid, _mm512_cvtepi64_pd(cnt));
        const __mmask8 ok = _mm512_cmp_epi64_mask(cnt, least, _MM_CMPINT_NLT) & _mm512_cmp_pd_mask(v, v, _CMP_ORD_Q);
        _mm512_storeu_pd(out + 8 * b, _mm512_mask_blend_pd(ok, _mm512_set1_pd(kNaN), rank));
    }
    count = c;
}
#endif

// Ranges halve down to this many values, which are then counted.
constexpr std::size_t kCountedPlaces = 32;

// The first of the n ascending values from a that is not less than v, and the same for u
// (std::lower_bound's): the range of each halves without a branch on the values (a window's values
// come in no order a branch could learn), both side by side so that each waits on its own loads only;
// the place lies in what is left, whose values less than v (u) are counted.
inline std::pair<std::size_t, std::size_t> first_not_less_two(const double* a, std::size_t n, double v, double u) {
    const double *bv = a, *bu = a;
    while (n > kCountedPlaces) {
        const std::size_t half = n / 2;
        bv = bv[half - 1] < v ? bv + half : bv;
        bu = bu[half - 1] < u ? bu + half : bu;
        n -= half;
    }
    return {static_cast<std::size_t>(bv - a) + count_less(bv, n, v),
            static_cast<std::size_t>(bu - a) + count_less(bu, n, u)};
}

// The present values of the current window in ascending order. IEEE comparisons: 0.0 and -0.0 are
// equal, so a leaving 0.0 may take out a -0.0 that entered later; only a zero result's sign can tell.
class SortedWindow {
public:
    explicit SortedWindow(std::size_t room) { a_.reserve(room); }

    // Moves the window to row i: the row i - w leaves, row i enters. A value that leaves as another
    // enters is replaced by it, moving only the values between their places: the same array as the
    // leaving value erased and the new one inserted where it goes after that.
    void advance(std::span<const double> x, std::size_t i, std::uint64_t w) {
        const bool leaves = has_leaving(i, w) && present(x[i - w]);
        const bool enters = present(x[i]);
        const double leaving = leaves ? x[i - w] : x[i];
        const auto [out, in] = first_not_less_two(a_.data(), a_.size(), leaving, x[i]);
        if (leaves && (out == a_.size() || a_[out] != leaving)) internal_error("leaving value was inserted");
        if (!enters) {
            if (leaves) a_.erase(a_.begin() + static_cast<std::ptrdiff_t>(out));
            return;
        }
        if (!leaves) {
            a_.insert(a_.begin() + static_cast<std::ptrdiff_t>(in), x[i]);
            return;
        }
        double* a = a_.data();
        if (in <= out) {
            std::copy_backward(a + in, a + out, a + out + 1);
            a[in] = x[i];
        } else {
            std::copy(a + out + 1, a + in, a + out);
            a[in - 1] = x[i];
        }
    }

    const std::vector<double>& values() const { return a_; }
    std::size_t count() const { return a_.size(); }

private:
    std::vector<double> a_;
};

template <class Stat>
std::vector<double> over_sorted(std::span<const double> x, std::uint64_t w, std::uint64_t m, Stat&& stat) {
    const std::size_t n = x.size();
    std::vector<double> out = nan_vector(n);
    if (w == 0) return out;  // callers never pass an empty window; it has no values
    const std::uint64_t need = least_count(m);
    SortedWindow win(window_room(n, w));
    for (std::size_t i = 0; i < n; ++i) {
        win.advance(x, i, w);
        if (win.count() >= need) out[i] = stat(win.values(), i);
    }
    return out;
}

enum class Interpolation { Linear, Lower, Higher, Nearest, Midpoint };

struct InterpolationName {
    std::string_view text;
    Interpolation kind;
};

constexpr InterpolationName kInterpolations[] = {
    {"lower", Interpolation::Lower},
    {"higher", Interpolation::Higher},
    {"nearest", Interpolation::Nearest},
    {"midpoint", Interpolation::Midpoint},
};

Interpolation interpolation_of(std::string_view text) {
    for (const auto& e : kInterpolations) {
        if (e.text == text) return e.kind;
    }
    return Interpolation::Linear;
}

// Float -> position, truncating and saturating (NaN and negatives give 0), then kept inside the array:
// the caller promises 0 <= q <= 1, and an index must never leave the array whatever q holds.
std::size_t position_of(double v, std::size_t last) {
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(last)) return last;
    return static_cast<std::size_t>(v);
}

double quantile_of(const std::vector<double>& a, double q, Interpolation how) {
    const std::size_t last = a.size() - 1;
    const double pos = q * static_cast<double>(last);
    const double lo_f = std::floor(pos);
    const std::size_t lo = position_of(lo_f, last);
    const std::size_t hi = position_of(std::ceil(pos), last);
    const double frac = pos - static_cast<double>(lo);
    switch (how) {
        case Interpolation::Lower:
            return a[lo];
        case Interpolation::Higher:
            return a[hi];
        case Interpolation::Nearest:
            if (frac < 0.5) return a[lo];
            if (frac > 0.5) return a[hi];
            return lo % 2 == 1 ? a[hi] : a[lo];
        case Interpolation::Midpoint:
            return stats::midpoint(a[lo], a[hi]);
        case Interpolation::Linear:
            break;
    }
    return stats::interpolate(a[lo], a[hi], frac);
}

enum class RankMethod { Average, Min, Max };

RankMethod rank_method_of(std::string_view text) {
    if (text == "min") return RankMethod::Min;
    if (text == "max") return RankMethod::Max;
    return RankMethod::Average;
}

}  // namespace

SARNEL_LANES_LOOP std::vector<double> rolling_median(std::span<const double> x, std::uint64_t w, std::uint64_t m) {
    // The interpolation of the middle position, also for an odd count (whose fraction is 0).
    return over_sorted(x, w, m, [](const std::vector<double>& a, std::size_t) {
        const double pos = static_cast<double>(a.size() - 1) * 0.5;
        const std::size_t lo = static_cast<std::size_t>(std::floor(pos));
        const std::size_t hi = static_cast<std::size_t>(std::ceil(pos));
        return stats::interpolate(a[lo], a[hi], pos - static_cast<double>(lo));
    });
}

SARNEL_LANES_LOOP std::vector<double> rolling_quantile(std::span<const double> x, std::uint64_t w, std::uint64_t m,
                                                       double q, std::string_view interpolation) {
    const Interpolation how = interpolation_of(interpolation);
    return over_sorted(x, w, m, [&](const std::vector<double>& a, std::size_t) { return quantile_of(a, q, how); });
}

// Windows up to this many values rank a row by counting; longer ones by the sorted window.
constexpr std::size_t kCountedRanks = 512;

SARNEL_LANES_LOOP std::vector<double> rolling_rank(std::span<const double> x, std::uint64_t w, std::uint64_t m,
                                                   std::string_view method, bool ascending, bool pct) {
    const RankMethod how = rank_method_of(method);
    // A row's rank from the counts of its window's present values below it and not above it.
    const auto rank = [&](double less, double le, double count) {
        const double lowest = ascending ? less + 1.0 : count - le + 1.0;
        const double highest = ascending ? le : count - less;
        double r = how == RankMethod::Min ? lowest : how == RankMethod::Max ? highest : 0.5 * (lowest + highest);
        if (pct) r = r / count;
        return r;
    };
    const std::size_t n = x.size();
    if (w == 0 || w > kCountedRanks || w > n) {
        return over_sorted(x, w, m, [&](const std::vector<double>& a, std::size_t i) {
            const double v = x[i];
            if (!present(v)) return kNaN;
            const double less = static_cast<double>(std::lower_bound(a.begin(), a.end(), v) - a.begin());
            const double le = static_cast<double>(std::upper_bound(a.begin(), a.end(), v) - a.begin());
            return rank(less, le, static_cast<double>(a.size()));
        });
    }
    // A short window counts its values below and not above the row's own, compares of missing values
    // being false: the sorted window's bounds without keeping it. Eight rows side by side, each lane
    // reading its own window.
    using kernels::lanes::F64x4;
    using kernels::lanes::Mask4;
    const std::size_t span = static_cast<std::size_t>(w);
    const std::uint64_t need = least_count(m);
    std::vector<double> out = kernels::reserved(n);
    const double* p = x.data();
    std::uint64_t count = 0;  // present values in the window of the row before
    // The average ascending rank as a share of the count, the form the indicator reads.
    const bool average_share = how == RankMethod::Average && ascending && pct;
    // Row r's value from the counts of its window, appended.
    const auto emit = [&](std::size_t r, std::int64_t less, std::int64_t le) {
        count = count + (present(p[r]) ? 1 : 0) - (r >= span && present(p[r - span]) ? 1 : 0);
        out.push_back(count < need || !present(p[r])
                          ? kNaN
                          : rank(static_cast<double>(less), static_cast<double>(le), static_cast<double>(count)));
    };
    std::size_t i = 0;
    for (; i + 1 < span; ++i) {
        std::int64_t less = 0, le = 0;
        for (std::size_t j = 0; j <= i; ++j) {
            less += p[j] < p[i] ? 1 : 0;
            le += p[j] <= p[i] ? 1 : 0;
        }
        emit(i, less, le);
    }
#ifdef SARNEL_WIDE_RANKS
    if (how == RankMethod::Average && ascending && pct && n - i >= 8 && util::has_x86_64_v4()) {
        const std::size_t blocks = (n - i) / 8;
        out.resize(i + 8 * blocks);
        average_ranks_wide(p, i, blocks, span, need, count, out.data() + i);
        i += 8 * blocks;
    }
#endif
    for (; i < n; i += 8) {
        const std::size_t rows = std::min<std::size_t>(8, n - i);
        const double* first = p + (i + 1 - span);
        Mask4 less[2] = {}, le[2] = {};
        if (rows == 8) {
            const F64x4 v0 = kernels::lanes::load(p + i), v1 = kernels::lanes::load(p + i + 4);
            for (std::size_t j = 0; j < span; ++j) {
                const F64x4 a0 = kernels::lanes::load(first + j), a1 = kernels::lanes::load(first + j + 4);
                less[0] -= a0 < v0;
                le[0] -= a0 <= v0;
                less[1] -= a1 < v1;
                le[1] -= a1 <= v1;
            }
            if (average_share) {
                // The eight rows' values four to a vector: rank's operations lane by lane, the
                // divisions one instruction for four rows where a row's took one of its own.
                alignas(32) double counts[8], ok[8], values[8];
                for (std::size_t k = 0; k < 8; ++k) {
                    const std::size_t r = i + k;
                    count = count + (present(p[r]) ? 1 : 0) - (r >= span && present(p[r - span]) ? 1 : 0);
                    counts[k] = static_cast<double>(count);
                    ok[k] = count < need || !present(p[r]) ? 0.0 : 1.0;
                }
                for (std::size_t h = 0; h < 2; ++h) {
                    const F64x4 lowest = __builtin_convertvector(less[h], F64x4) + 1.0;
                    const F64x4 mid = 0.5 * (lowest + __builtin_convertvector(le[h], F64x4));
                    const F64x4 r = mid / kernels::lanes::load(counts + 4 * h);
                    kernels::lanes::store(values + 4 * h,
                                          kernels::lanes::load(ok + 4 * h) != 0.0 ? r : kernels::lanes::splat(kNaN));
                }
                out.insert(out.end(), values, values + 8);
                continue;
            }
        } else {
            for (std::size_t k = 0; k < rows; ++k)
                for (std::size_t j = 0; j < span; ++j) {
                    less[k / 4][k % 4] += first[j + k] < p[i + k] ? 1 : 0;
                    le[k / 4][k % 4] += first[j + k] <= p[i + k] ? 1 : 0;
                }
        }
        for (std::size_t k = 0; k < rows; ++k) emit(i + k, less[k / 4][k % 4], le[k / 4][k % 4]);
    }
    return out;
}

SARNEL_LANES_LOOP std::vector<double> rolling_mode(std::span<const double> x, std::uint64_t w, std::uint64_t m) {
    return over_sorted(x, w, m, [](const std::vector<double>& a, std::size_t) {
        double best = a[0];
        std::size_t best_len = 0;
        for (std::size_t j = 0; j < a.size();) {
            std::size_t k = j + 1;
            while (k < a.size() && a[k] == a[j]) ++k;
            if (k - j > best_len) {
                best_len = k - j;
                best = a[j];
            }
            j = k;
        }
        return best;
    });
}

}  // namespace sarnel::window
