#include "core/column/reduce.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "core/column/lanes.h"
#include "core/error.h"

// Vectors wider than the baseline registers are split by the compiler; every lane step is inlined
// into the exported kernels (flattened), so no such vector crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define SARNEL_REDUCE_LOOP [[gnu::target_clones("arch=x86-64-v3", "default"), gnu::flatten]]
// The pair kernels convert int64 rows in lanes, which only AVX-512 does in one instruction.
#define SARNEL_PAIR_LOOP [[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"), gnu::flatten]]
#else
#define SARNEL_REDUCE_LOOP
#define SARNEL_PAIR_LOOP
#endif

namespace sarnel::ops {
namespace {

// 32 bytes of T: one AVX2 register, two baseline ones.
template <class T>
struct VecOf {
    typedef T type __attribute__((vector_size(32)));
};
template <class T>
using Vec = typename VecOf<T>::type;
template <class T>
inline constexpr std::size_t kLanes = 32 / sizeof(T);

template <class T>
Vec<T> load(const T* p) noexcept {
    Vec<T> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Every lane x, bit for bit (a zero vector plus -0.0 would give +0.0).
template <class T>
Vec<T> splat(T x) noexcept {
    Vec<T> v;
    for (std::size_t k = 0; k < kLanes<T>; ++k) v[k] = x;
    return v;
}

// x replaces the running extreme only when strictly beyond it; a NaN x never does.
template <bool Max, class V>
V better(V x, V best) noexcept {
    if constexpr (Max) return x > best ? x : best;
    else return x < best ? x : best;
}

// The extreme of `start` and v[0..n): two vectors of lanes side by side, then the rows left over.
template <bool Max, class T>
T lanes_extreme(const T* v, std::size_t n, T start) noexcept {
    constexpr std::size_t L = kLanes<T>;
    Vec<T> a = splat(start), b = a;
    std::size_t i = 0;
    for (; i + 2 * L <= n; i += 2 * L) {
        // Once per 64 bytes, as the sums ask for their rows.
        if (i % (64 / sizeof(T)) == 0) lanes::prefetch_ahead(v + i, lanes::kReadAhead);
        a = better<Max>(load(v + i), a);
        b = better<Max>(load(v + i + L), b);
    }
    T best = start;
    for (std::size_t k = 0; k < L; ++k) {
        best = better<Max>(a[k], best);
        best = better<Max>(b[k], best);
    }
    for (; i < n; ++i) best = better<Max>(v[i], best);
    return best;
}

// Visits the present rows of [start, end), start a multiple of 64: `lanes(from, len)` over runs of
// rows all present, `row(i)` over each present row of a partly present bitmap word. A word at a time:
// full words run in lanes, empty ones are passed over. Returns whether a row is present.
template <class Lanes, class Row>
bool each_present(std::size_t start, std::size_t end, const ValidityBitmap* validity, Lanes&& lanes, Row&& row) {
    if (!validity) {
        lanes(start, end - start);
        return end > start;
    }
    bool any = false;
    for (std::size_t s = start; s < end; s += 64) {
        const std::size_t len = std::min<std::size_t>(64, end - s);
        std::uint64_t word = validity->words[s / 64];
        if (len < 64) word &= (std::uint64_t{1} << len) - 1;
        if (word == 0) continue;
        any = true;
        if (word == ~std::uint64_t{0}) {
            lanes(s, std::size_t{64});
            continue;
        }
        for (; word != 0; word &= word - 1) row(s + static_cast<std::size_t>(std::countr_zero(word)));
    }
    return any;
}

// The extreme of `best` and the present rows of v[start..end), start a multiple of 64; `any` is
// set when a row is present.
template <bool Max, class T>
T int_extreme_rows(std::span<const T> v, const ValidityBitmap* validity, std::size_t start, std::size_t end, T best,
                   bool& any) noexcept {
    const bool present = each_present(
        start, end, validity,
        [&](std::size_t from, std::size_t len) { best = lanes_extreme<Max>(v.data() + from, len, best); },
        [&](std::size_t i) { best = better<Max>(v[i], best); });
    any = any || present;
    return best;
}

// Visits the rows [0, n) of 8-byte lanes a vector at a time, `group(i, present)` with the lane mask
// of the rows present (all set without a bitmap; a group with none present is passed over, and a
// bitmap word with none at once), then the rows past the last whole vector one at a time as
// `row(i)` when present. A scattered missing row costs no branch.
template <class Group, class Row>
void each_group(std::size_t n, const ValidityBitmap* validity, Group&& group, Row&& row) {
    using I = Vec<std::int64_t>;
    constexpr std::size_t L = kLanes<std::int64_t>;
    static_assert(64 % L == 0);
    const std::size_t whole = n / L * L;
    if (!validity) {
        const I all = splat(std::int64_t{-1});
        for (std::size_t i = 0; i < whole; i += L) group(i, all);
        for (std::size_t i = whole; i < n; ++i) row(i);
        return;
    }
    I lane_bit;
    for (std::size_t k = 0; k < L; ++k) lane_bit[k] = std::int64_t{1} << k;
    for (std::size_t s = 0; s < whole; s += 64) {
        const std::uint64_t word = validity->words[s / 64];
        if (word == 0) continue;
        const std::size_t end = std::min(whole, s + 64);
        for (std::size_t i = s; i < end; i += L) {
            const auto bits = static_cast<std::int64_t>((word >> (i - s)) & ((std::uint64_t{1} << L) - 1));
            if (bits != 0) group(i, (splat(bits) & lane_bit) != 0);
        }
    }
    for (std::size_t i = whole; i < n; ++i)
        if (validity->get(i)) row(i);
}

template <bool Max, class T>
inline constexpr T kIdentity = Max ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();

template <bool Max, class T>
std::optional<T> int_extreme_of(std::span<const T> v, const ValidityBitmap* validity) noexcept {
    bool any = false;
    const T best = int_extreme_rows<Max>(v, validity, 0, v.size(), kIdentity<Max, T>, any);
    if (!any) return std::nullopt;
    return best;
}

// Rows per block of the one-pass search for the first extreme row: a block stays in the cache.
constexpr std::size_t kExtremeBlock = 4096;

template <bool Max, class T>
std::optional<std::size_t> int_first_extreme_row(std::span<const T> v, const ValidityBitmap* validity) noexcept {
    bool any = false;
    T best = kIdentity<Max, T>;
    std::size_t block = 0;
    for (std::size_t start = 0; start < v.size(); start += kExtremeBlock) {
        const bool seen = any;
        const T b = int_extreme_rows<Max>(v, validity, start, std::min(v.size(), start + kExtremeBlock), best, any);
        // The first block that reaches a strictly better value (or the first present row at all).
        if ((any && !seen) || (Max ? b > best : b < best)) block = start;
        best = b;
    }
    if (!any) return std::nullopt;
    for (std::size_t i = block; i < v.size(); ++i)
        if (v[i] == best && (!validity || validity->get(i))) return i;
    return std::nullopt;  // not reached: the extreme is a present row's value
}

template <bool Max, class T>
std::optional<std::size_t> float_first_extreme_row(std::span<const T> v) noexcept {
    const std::size_t n = v.size();
    std::size_t first = 0;
    while (first < n && std::isnan(v[first])) ++first;
    if (first == n) return std::nullopt;
    T best = v[first];
    std::size_t block = first;
    for (std::size_t start = first; start < n; start += kExtremeBlock) {
        const std::size_t len = std::min(kExtremeBlock, n - start);
        const T b = lanes_extreme<Max>(v.data() + start, len, best);
        if (Max ? b > best : b < best) block = start;
        best = b;
    }
    for (std::size_t i = block; i < n; ++i)
        if (v[i] == best) return i;
    return std::nullopt;  // not reached
}

template <bool Max, class T>
std::optional<T> float_extreme_of(std::span<const T> v, ZeroFrom zero) noexcept {
    const std::size_t n = v.size();
    std::size_t first = 0;
    while (first < n && std::isnan(v[first])) ++first;
    if (first == n) return std::nullopt;
    const T best = lanes_extreme<Max>(v.data() + first, n - first, v[first]);
    if (best != 0) return best;  // every row equal to it holds the same bits
    // The two zeros compare equal: the row that a running extreme would keep gives the sign.
    if (zero == ZeroFrom::First) {
        for (std::size_t i = first; i < n; ++i)
            if (v[i] == 0) return v[i];
    } else {
        for (std::size_t i = n; i-- > first;)
            if (v[i] == 0) return v[i];
    }
    return best;
}

PresentSum present_sum_of(std::span<const double> v, double start) noexcept {
    using D = Vec<double>;
    using I = Vec<std::int64_t>;
    constexpr std::size_t L = kLanes<double>;
    // Adding -0.0 leaves every sum as it is (its sign of zero included), so a NaN costs no branch; the
    // lanes only load and sort out the values, the one chain of additions stays in row order. Like
    // the other sums below, it asks for its input ahead: a chain this slow leaves the hardware's own
    // prefetch behind on some machines, and the reads then wait on memory.
    const D skip = splat(-0.0);
    I kept{};
    double sum = start;
    std::size_t i = 0;
    const std::size_t n = v.size();
    for (; i + L <= n; i += L) {
        lanes::prefetch_ahead(v.data() + i, lanes::kReadAhead);
        const D x = load(v.data() + i);
        const I keep = x == x;
        const D y = keep ? x : skip;
        kept -= keep;
        for (std::size_t k = 0; k < L; ++k) sum += y[k];
    }
    std::uint64_t count = 0;
    for (std::size_t k = 0; k < L; ++k) count += static_cast<std::uint64_t>(kept[k]);
    for (; i < n; ++i) {
        const bool nan = std::isnan(v[i]);
        sum += nan ? -0.0 : v[i];
        count += nan ? 0 : 1;
    }
    return {sum, count};
}

double squared_deviations_of(std::span<const double> v, double mean) noexcept {
    using D = Vec<double>;
    constexpr std::size_t L = kLanes<double>;
    const D skip = splat(-0.0), centre = splat(mean);
    double ss = -0.0;
    std::size_t i = 0;
    const std::size_t n = v.size();
    for (; i + L <= n; i += L) {
        lanes::prefetch_ahead(v.data() + i, lanes::kReadAhead);
        const D x = load(v.data() + i);
        const D d = x - centre;
        const D y = x == x ? d * d : skip;
        for (std::size_t k = 0; k < L; ++k) ss += y[k];
    }
    for (; i < n; ++i) {
        const double d = v[i] - mean;
        ss += std::isnan(v[i]) ? -0.0 : d * d;
    }
    return ss;
}

DeviationPowers deviation_powers_of(std::span<const double> v, double mean) noexcept {
    using D = Vec<double>;
    constexpr std::size_t L = kLanes<double>;
    const D skip = splat(-0.0), centre = splat(mean);
    DeviationPowers r;
    std::size_t i = 0;
    const std::size_t n = v.size();
    for (; i + L <= n; i += L) {
        lanes::prefetch_ahead(v.data() + i, lanes::kReadAhead);
        const D x = load(v.data() + i);
        const auto keep = x == x;
        const D d = x - centre;
        const D d2 = d * d;
        const D p2 = keep ? d2 : skip, p3 = keep ? d * d2 : skip, p4 = keep ? d2 * d2 : skip;
        for (std::size_t k = 0; k < L; ++k) {
            r.m2 += p2[k];
            r.m3 += p3[k];
            r.m4 += p4[k];
        }
    }
    for (; i < n; ++i) {
        const bool keep = !std::isnan(v[i]);
        const double d = v[i] - mean;
        const double d2 = d * d;
        r.m2 += keep ? d2 : -0.0;
        r.m3 += keep ? d * d2 : -0.0;
        r.m4 += keep ? d2 * d2 : -0.0;
    }
    return r;
}

double int_squared_deviations_of(std::span<const std::int64_t> v, const ValidityBitmap* validity, double mean) noexcept {
    using D = Vec<double>;
    constexpr std::size_t L = kLanes<std::int64_t>;
    const D centre = splat(mean), skip = splat(-0.0);
    double ss = -0.0;
    each_group(
        v.size(), validity,
        [&](std::size_t i, auto present) {
            lanes::prefetch_ahead(v.data() + i, lanes::kReadAhead);
            const D d = __builtin_convertvector(load(v.data() + i), D) - centre;
            const D y = present ? d * d : skip;
            for (std::size_t k = 0; k < L; ++k) ss += y[k];
        },
        [&](std::size_t i) {
            const double d = static_cast<double>(v[i]) - mean;
            ss += d * d;
        });
    return ss;
}

// The pair kernels read a column through one of two readers: a row's value and whether it is
// present, four rows (from a multiple of four) at a time or one at a time.
struct FloatReader {
    const double* p;
    Vec<double> lanes(std::size_t i, Vec<std::int64_t>& present) const noexcept {
        lanes::prefetch_ahead(p + i, lanes::kReadAhead);
        const Vec<double> x = load(p + i);
        present = x == x;
        return x;
    }
    double one(std::size_t i, bool& present) const noexcept {
        present = !std::isnan(p[i]);
        return p[i];
    }
};

// int64 rows convert in lanes; the presence of four rows is their four bits of the bitmap word.
struct IntReader {
    const std::int64_t* p;
    const ValidityBitmap* validity;
    Vec<std::int64_t> lane_bit;
    IntReader(const std::int64_t* values, const ValidityBitmap* bitmap) noexcept : p(values), validity(bitmap) {
        for (std::size_t k = 0; k < kLanes<std::int64_t>; ++k) lane_bit[k] = std::int64_t{1} << k;
    }
    Vec<double> lanes(std::size_t i, Vec<std::int64_t>& present) const noexcept {
        lanes::prefetch_ahead(p + i, lanes::kReadAhead);
        if (validity) {
            const auto bits = static_cast<std::int64_t>((validity->words[i / 64] >> (i % 64)) & 0xF);
            present = (splat(bits) & lane_bit) != 0;
        } else {
            present = splat(std::int64_t{-1});
        }
        return __builtin_convertvector(load(p + i), Vec<double>);
    }
    double one(std::size_t i, bool& present) const noexcept {
        present = !validity || validity->get(i);
        return static_cast<double>(p[i]);
    }
};
static_assert(kLanes<std::int64_t> == 4, "IntReader reads four bits of a bitmap word at a time");

// Calls f(x reader, y reader, rows) for the two columns' kinds.
template <class F>
decltype(auto) read_pair(const PairColumn& x, const PairColumn& y, F&& f) {
    const std::size_t n = std::min(x.size(), y.size());
    auto with_y = [&](const auto& rx) {
        return y.integer ? f(rx, IntReader(y.ints.data(), y.validity), n) : f(rx, FloatReader{y.floats.data()}, n);
    };
    return x.integer ? with_y(IntReader(x.ints.data(), x.validity)) : with_y(FloatReader{x.floats.data()});
}

// The pair kernels pass over a row by adding -0.0, which leaves every sum as it is; the chains of
// additions stay in row order, side by side.
template <class X, class Y>
PairSums pair_sums_of(const X& x, const Y& y, std::size_t n, PairSums r) noexcept {
    using D = Vec<double>;
    using I = Vec<std::int64_t>;
    constexpr std::size_t L = kLanes<double>;
    const D skip = splat(-0.0);
    I kept{};
    std::size_t i = 0;
    for (; i + L <= n; i += L) {
        I px, py;
        const D a = x.lanes(i, px), b = y.lanes(i, py);
        const I keep = px & py;
        const D ka = keep ? a : skip, kb = keep ? b : skip;
        kept -= keep;
        for (std::size_t k = 0; k < L; ++k) {
            r.x += ka[k];
            r.y += kb[k];
        }
    }
    for (std::size_t k = 0; k < L; ++k) r.count += static_cast<std::uint64_t>(kept[k]);
    for (; i < n; ++i) {
        bool px, py;
        const double a = x.one(i, px), b = y.one(i, py);
        const bool keep = px && py;
        r.x += keep ? a : -0.0;
        r.y += keep ? b : -0.0;
        r.count += keep ? 1 : 0;
    }
    return r;
}

template <class X, class Y>
PairProducts pair_products_of(const X& x, const Y& y, std::size_t n, double mx, double my, PairProducts r) noexcept {
    using D = Vec<double>;
    using I = Vec<std::int64_t>;
    constexpr std::size_t L = kLanes<double>;
    const D skip = splat(-0.0), cx = splat(mx), cy = splat(my);
    std::size_t i = 0;
    for (; i + L <= n; i += L) {
        I px, py;
        const D a = x.lanes(i, px), b = y.lanes(i, py);
        const I keep = px & py;
        const D dx = a - cx, dy = b - cy;
        const D xy = keep ? dx * dy : skip, xx = keep ? dx * dx : skip, yy = keep ? dy * dy : skip;
        for (std::size_t k = 0; k < L; ++k) {
            r.xy += xy[k];
            r.xx += xx[k];
            r.yy += yy[k];
        }
    }
    for (; i < n; ++i) {
        bool px, py;
        const double a = x.one(i, px), b = y.one(i, py);
        const bool keep = px && py;
        const double dx = a - mx, dy = b - my;
        r.xy += keep ? dx * dy : -0.0;
        r.xx += keep ? dx * dx : -0.0;
        r.yy += keep ? dy * dy : -0.0;
    }
    return r;
}

IntSum int_sum_of(std::span<const std::int64_t> v, const ValidityBitmap* validity) noexcept {
    using U = Vec<std::uint64_t>;
    using I = Vec<std::int64_t>;
    constexpr std::size_t L = kLanes<std::int64_t>;
    U sum{};
    I magnitudes{};
    IntSum r;
    // A missing row's lanes are zeroed, which adds nothing to either.
    each_group(
        v.size(), validity,
        [&](std::size_t i, I present) {
            lanes::prefetch_ahead(v.data() + i, lanes::kReadAhead);
            const I x = load(v.data() + i) & present;
            sum += __builtin_convertvector(x, U);
            magnitudes |= x ^ (x < 0);
        },
        [&](std::size_t i) {
            const std::int64_t x = v[i];
            r.total += static_cast<std::uint64_t>(x);
            r.magnitude |= static_cast<std::uint64_t>(x < 0 ? ~x : x);
        });
    for (std::size_t k = 0; k < L; ++k) {
        r.total += sum[k];
        r.magnitude |= static_cast<std::uint64_t>(magnitudes[k]);
    }
    r.count = v.size();
    if (validity) {
        r.count = 0;
        for (std::size_t s = 0; s < v.size(); s += 64) {
            std::uint64_t word = validity->words[s / 64];
            if (v.size() - s < 64) word &= (std::uint64_t{1} << (v.size() - s)) - 1;
            r.count += static_cast<std::uint64_t>(std::popcount(word));
        }
    }
    return r;
}

template <class T, class Lane>
std::uint64_t nan_count_of(std::span<const T> v) noexcept {
    constexpr std::size_t L = kLanes<T>;
    // Lane counters subtract the all-ones masks; blocks keep them far from overflowing.
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::uint64_t total = 0;
    std::size_t i = 0;
    const std::size_t n = v.size();
    while (i + L <= n) {
        Vec<Lane> count{};
        const std::size_t end = i + std::min(kBlock, (n - i) / L * L);
        for (; i < end; i += L) {
            const Vec<T> x = load(v.data() + i);
            count -= (x != x);
        }
        for (std::size_t k = 0; k < L; ++k) total += static_cast<std::uint64_t>(count[k]);
    }
    for (; i < n; ++i) total += std::isnan(v[i]) ? 1 : 0;
    return total;
}

// A double's order key with the sign bit flipped, as a signed integer (so lanes compare it signed):
// the bits of a non-negative value, the other bits of a negative one inverted; both zeros as +0.0.
template <class V, class I>
I signed_key(V x, I bits) noexcept {
    const I folded = x == 0 ? I{} : bits;
    return folded < 0 ? folded ^ std::numeric_limits<std::int64_t>::max() : folded;
}

KeyRange key_range_of(std::span<const double> v) noexcept {
    using D = Vec<double>;
    using I = Vec<std::int64_t>;
    constexpr std::size_t L = kLanes<double>;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min(), kMax = std::numeric_limits<std::int64_t>::max();
    I lo = splat(kMax), hi = splat(kMin), count{}, neg_zero{}, pos_zero{};
    std::size_t i = 0;
    const std::size_t n = v.size();
    for (; i + L <= n; i += L) {
        const D x = load(v.data() + i);
        I bits;
        std::memcpy(&bits, &x, sizeof bits);
        const I present = x == x;
        const I key = signed_key(x, bits);
        lo = present & (key < lo) ? key : lo;
        hi = present & (key > hi) ? key : hi;
        count -= present;
        const I zero = x == 0;
        neg_zero |= zero & (bits < 0);
        pos_zero |= zero & (bits >= 0);
    }
    std::int64_t l = kMax, h = kMin;
    KeyRange r;
    for (std::size_t k = 0; k < L; ++k) {
        l = std::min(l, lo[k]);
        h = std::max(h, hi[k]);
        r.count += static_cast<std::uint64_t>(count[k]);
        r.negative_zero = r.negative_zero || neg_zero[k] != 0;
        r.positive_zero = r.positive_zero || pos_zero[k] != 0;
    }
    for (; i < n; ++i) {
        const double x = v[i];
        if (std::isnan(x)) continue;
        const std::int64_t key = signed_key(x, std::bit_cast<std::int64_t>(x));
        l = std::min(l, key);
        h = std::max(h, key);
        ++r.count;
        if (x == 0) (std::signbit(x) ? r.negative_zero : r.positive_zero) = true;
    }
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    r.lo = static_cast<std::uint64_t>(l) ^ kSign;
    r.hi = static_cast<std::uint64_t>(h) ^ kSign;
    return r;
}

// One value against one range: counted below, at either end, or kept when strictly inside.
template <class T>
inline void place(T x, PivotRangeOf<T>& r) {
    r.below += x < r.lo ? 1 : 0;
    r.at_lo += x == r.lo ? 1 : 0;
    r.at_hi += x == r.hi && r.hi != r.lo ? 1 : 0;
    if (x > r.lo && x < r.hi) r.inside.push_back(x);
}

// The ranges' bounds and counters are named by constant indices only (a pack), so they stay in
// registers; a value strictly inside some range is rare, and only then are the lanes read one by one.
// Rows missing from `validity` (integers) are passed over a bitmap word at a time: full words run in
// lanes, the others row by row. Returns the number of NaN or of missing rows.
template <class T, std::size_t... J>
std::uint64_t split_around_of(std::span<const T> v, const ValidityBitmap* validity, PivotRangeOf<T>* r,
                              std::index_sequence<J...>) {
    using V = Vec<T>;
    using I = Vec<std::int64_t>;
    constexpr std::size_t L = kLanes<T>;
    static_assert(sizeof(T) == sizeof(std::int64_t));
    constexpr std::size_t kRanges = sizeof...(J);
    const V lo[kRanges] = {splat(r[J].lo)...}, hi[kRanges] = {splat(r[J].hi)...};
    const I two_ends[kRanges] = {(lo[J] != hi[J])...};
    I below[kRanges] = {}, at_lo[kRanges] = {}, at_hi[kRanges] = {}, nan{};
    std::uint64_t skipped = 0;
    auto lanes = [&](std::size_t i, std::size_t end) {
        for (; i + L <= end; i += L) {
            const V x = load(v.data() + i);
            if constexpr (std::is_floating_point_v<T>) nan -= x != x;
            ((below[J] -= x < lo[J]), ...);
            ((at_lo[J] -= x == lo[J]), ...);
            ((at_hi[J] -= (x == hi[J]) & two_ends[J]), ...);
            const I hit = (((x > lo[J]) & (x < hi[J])) | ...);
            std::int64_t any = 0;
            for (std::size_t k = 0; k < L; ++k) any |= hit[k];
            if (any != 0) {
                for (std::size_t k = 0; k < L; ++k)
                    if (hit[k] != 0) (((v[i + k] > r[J].lo && v[i + k] < r[J].hi) ? r[J].inside.push_back(v[i + k]) : void()), ...);
            }
        }
        for (; i < end; ++i) {
            if constexpr (std::is_floating_point_v<T>) {
                if (std::isnan(v[i])) {
                    ++skipped;
                    continue;
                }
            }
            (place(v[i], r[J]), ...);
        }
    };
    const std::size_t n = v.size();
    std::uint64_t visited = 0;
    each_present(
        0, n, validity,
        [&](std::size_t from, std::size_t len) {
            lanes(from, from + len);
            visited += len;
        },
        [&](std::size_t i) {
            (place(v[i], r[J]), ...);
            ++visited;
        });
    skipped += n - visited;  // the missing rows
    for (std::size_t k = 0; k < L; ++k) {
        skipped += static_cast<std::uint64_t>(nan[k]);
        ((r[J].below += static_cast<std::uint64_t>(below[J][k])), ...);
        ((r[J].at_lo += static_cast<std::uint64_t>(at_lo[J][k])), ...);
        ((r[J].at_hi += static_cast<std::uint64_t>(at_hi[J][k])), ...);
    }
    return skipped;
}

template <class T>
std::uint64_t split_around_any(std::span<const T> values, const ValidityBitmap* validity, std::span<PivotRangeOf<T>> ranges) {
    for (PivotRangeOf<T>& r : ranges) {
        r.below = r.at_lo = r.at_hi = 0;
        r.inside.clear();
    }
    switch (ranges.size()) {
        case 1: return split_around_of(values, validity, ranges.data(), std::make_index_sequence<1>());
        case 2: return split_around_of(values, validity, ranges.data(), std::make_index_sequence<2>());
        case 3: return split_around_of(values, validity, ranges.data(), std::make_index_sequence<3>());
        case 4: return split_around_of(values, validity, ranges.data(), std::make_index_sequence<4>());
        default: internal_error("ops::split_around: between one and four ranges");
    }
}

}  // namespace

SARNEL_REDUCE_LOOP KeyRange key_range(std::span<const double> values) noexcept { return key_range_of(values); }

SARNEL_REDUCE_LOOP std::uint64_t split_around(std::span<const double> values, std::span<PivotRange> ranges) {
    return split_around_any(values, nullptr, ranges);
}

SARNEL_REDUCE_LOOP std::uint64_t split_around(std::span<const std::int64_t> values, const ValidityBitmap* validity,
                                              std::span<PivotRangeOf<std::int64_t>> ranges) {
    return split_around_any(values, validity, ranges);
}

SARNEL_REDUCE_LOOP std::optional<std::size_t> first_extreme_row(std::span<const double> values, bool max) {
    return max ? float_first_extreme_row<true>(values) : float_first_extreme_row<false>(values);
}

SARNEL_REDUCE_LOOP std::optional<std::size_t> first_extreme_row(std::span<const float> values, bool max) {
    return max ? float_first_extreme_row<true>(values) : float_first_extreme_row<false>(values);
}

SARNEL_REDUCE_LOOP std::optional<std::size_t> first_extreme_row(std::span<const std::int64_t> values,
                                                                const ValidityBitmap* validity, bool max) {
    return max ? int_first_extreme_row<true>(values, validity) : int_first_extreme_row<false>(values, validity);
}

SARNEL_REDUCE_LOOP std::optional<std::size_t> first_extreme_row(std::span<const std::int32_t> values,
                                                                const ValidityBitmap* validity, bool max) {
    return max ? int_first_extreme_row<true>(values, validity) : int_first_extreme_row<false>(values, validity);
}

SARNEL_REDUCE_LOOP PresentSum present_sum(std::span<const double> values, double start) noexcept {
    return present_sum_of(values, start);
}

SARNEL_REDUCE_LOOP double squared_deviations(std::span<const double> values, double mean) noexcept {
    return squared_deviations_of(values, mean);
}

SARNEL_PAIR_LOOP PairSums pair_sums(const PairColumn& x, const PairColumn& y, PairSums from) noexcept {
    return read_pair(x, y, [from](const auto& rx, const auto& ry, std::size_t n) { return pair_sums_of(rx, ry, n, from); });
}

SARNEL_PAIR_LOOP PairProducts pair_products(const PairColumn& x, const PairColumn& y, double mx, double my,
                                            PairProducts from) noexcept {
    return read_pair(x, y, [&](const auto& rx, const auto& ry, std::size_t n) {
        return pair_products_of(rx, ry, n, mx, my, from);
    });
}

SARNEL_REDUCE_LOOP DeviationPowers deviation_powers(std::span<const double> values, double mean) noexcept {
    return deviation_powers_of(values, mean);
}

SARNEL_REDUCE_LOOP double squared_deviations(std::span<const std::int64_t> values, const ValidityBitmap* validity,
                                             double mean) noexcept {
    return int_squared_deviations_of(values, validity, mean);
}

SARNEL_REDUCE_LOOP IntSum int_sum(std::span<const std::int64_t> values, const ValidityBitmap* validity) noexcept {
    return int_sum_of(values, validity);
}

std::optional<PresentSum> exact_int_sum(std::span<const std::int64_t> values, const ValidityBitmap* validity,
                                        double start) noexcept {
    const IntSum s = int_sum(values, validity);
    if (s.count == 0) return PresentSum{start, 0};
    // Every present value lies within 2^b, so every partial sum within count * 2^b.
    const int b = std::bit_width(s.magnitude);
    if (b > 53 || s.count > (std::uint64_t{1} << (53 - b))) return std::nullopt;
    return PresentSum{static_cast<double>(static_cast<std::int64_t>(s.total)), s.count};
}

SARNEL_REDUCE_LOOP std::uint64_t nan_count(std::span<const double> values) noexcept {
    return nan_count_of<double, std::int64_t>(values);
}

SARNEL_REDUCE_LOOP std::uint64_t nan_count(std::span<const float> values) noexcept {
    return nan_count_of<float, std::int32_t>(values);
}

SARNEL_REDUCE_LOOP std::optional<std::int64_t> int_extreme(std::span<const std::int64_t> values,
                                                           const ValidityBitmap* validity, bool max) {
    return max ? int_extreme_of<true>(values, validity) : int_extreme_of<false>(values, validity);
}

SARNEL_REDUCE_LOOP std::optional<std::int32_t> int_extreme(std::span<const std::int32_t> values,
                                                           const ValidityBitmap* validity, bool max) {
    return max ? int_extreme_of<true>(values, validity) : int_extreme_of<false>(values, validity);
}

SARNEL_REDUCE_LOOP std::optional<double> float_extreme(std::span<const double> values, bool max, ZeroFrom zero) {
    return max ? float_extreme_of<true>(values, zero) : float_extreme_of<false>(values, zero);
}

SARNEL_REDUCE_LOOP std::optional<float> float_extreme(std::span<const float> values, bool max, ZeroFrom zero) {
    return max ? float_extreme_of<true>(values, zero) : float_extreme_of<false>(values, zero);
}

}  // namespace sarnel::ops
