// Length-preserving transforms of one column: shift, round, integer running sums and products,
// choosing per row between two columns, and filling missing rows from a neighbour.
#include "core/column/transform.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/column/elementwise.h"
#include "core/column/lanes.h"
#include "core/column/ops.h"
#include "core/util/int_math.h"

namespace sarnel {
namespace {

constexpr double kNaN64 = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaN32 = std::numeric_limits<float>::quiet_NaN();

template <class T>
T missing_value() {
    if constexpr (std::is_same_v<T, double>) return kNaN64;
    else if constexpr (std::is_same_v<T, float>) return kNaN32;
    else return T{0};
}

std::string dtype_text(const char* before, DType d, const char* after) {
    std::string s = before;
    write_dtype_name(s, d);
    s += after;
    return s;
}

// Destination rows [dst, dst + count) take source rows [src, src + count).
struct ShiftBlock {
    std::uint64_t dst, src, count;
};

ShiftBlock shift_block(std::uint64_t n, std::int64_t periods) {
    // The magnitude of the smallest int64 does not fit the type; as unsigned it does.
    const std::uint64_t mag =
        periods < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(periods) : static_cast<std::uint64_t>(periods);
    const std::uint64_t k = std::min(n, mag);
    if (periods >= 0) return {k, 0, n - k};
    return {0, k, n - k};
}

// The float64 carrying pass of fill_direction from pass step k (row k going forward, row n - 1 - k
// going backward) when it is one part of a large pass (ops::stream_writes): two rows at a time, in
// the pass's order, stored around the caches once the pair is 16-byte aligned. Returns the step it
// stopped at (the caller finishes row by row); `last` is carried in and out.
std::uint64_t carry_streamed(double* out, const double* in, std::uint64_t n, std::uint64_t k, bool forward, double& last) {
#if defined(__SSE2__)
    if (n - k < 64 || !ops::stream_writes(n * 2 * sizeof(double), n * sizeof(double))) return k;
    auto one = [&](std::uint64_t i) {
        if (in[i] == in[i]) last = in[i];
        out[i] = last;
    };
    if (forward) {
        for (; k < n && reinterpret_cast<std::uintptr_t>(out + k) % 16 != 0; ++k) one(k);
        for (; k + 2 <= n; k += 2) {
            if (k % 8 == 0) ops::lanes::prefetch_ahead(in + k, ops::lanes::kReadAhead);
            const double a = in[k] == in[k] ? in[k] : last;
            last = in[k + 1] == in[k + 1] ? in[k + 1] : a;
            _mm_stream_pd(out + k, _mm_set_pd(last, a));
        }
    } else {
        // Rows i = n - 1 - k downwards; a pair is rows i - 1 and i, row i first.
        for (; k < n && reinterpret_cast<std::uintptr_t>(out + (n - 1 - k)) % 16 == 0; ++k) one(n - 1 - k);
        for (; k + 2 <= n; k += 2) {
            const std::uint64_t i = n - 1 - k;
            if (k % 8 == 0) ops::lanes::prefetch_ahead(in + i, std::uintptr_t{0} - ops::lanes::kReadAhead);
            const double b = in[i] == in[i] ? in[i] : last;
            last = in[i - 1] == in[i - 1] ? in[i - 1] : b;
            _mm_stream_pd(out + i - 1, _mm_set_pd(b, last));
        }
    }
    _mm_sfence();
#else
    (void)out;
    (void)in;
    (void)n;
    (void)forward;
    (void)last;
#endif
    return k;
}

SharedBitmap shifted_validity(const Column& c, const ShiftBlock& b, std::uint64_t n) {
    ValidityBitmap out = ValidityBitmap::all_clear(n);
    const SharedBitmap* src = c.validity();
    out.or_range(src ? src->get() : nullptr, b.src, b.dst, b.count);
    return ValidityBitmap::into_shared(std::move(out));
}

// 10^k by squaring, or nothing when it does not fit a signed 64-bit integer.
std::optional<std::int64_t> pow10_i64(std::int64_t k) {
    std::int64_t result = 1, base = 10;
    while (k > 0) {
        if (k & 1) {
            if (__builtin_mul_overflow(result, base, &result)) return std::nullopt;
        }
        k >>= 1;
        if (k > 0 && __builtin_mul_overflow(base, base, &base)) return std::nullopt;
    }
    return result;
}

// Half to even onto multiples of s (s >= 10). The remainder comes from wrapping arithmetic, which
// is exact because the true remainder lies in [0, s); the final multiple saturates at the limits
// of [lo, hi] instead of wrapping.
std::int64_t round_to_multiple(std::int64_t v, std::int64_t s, std::int64_t lo, std::int64_t hi) {
    std::int64_t q = v / s;
    if (v % s != 0 && v < 0) --q;
    const std::int64_t r = util::wrapping_sub(v, util::wrapping_mul(q, s));
    if (r > s / 2 || (r == s / 2 && (q & 1) != 0)) ++q;
    std::int64_t out;
    if (__builtin_mul_overflow(q, s, &out)) return q < 0 ? lo : hi;
    return std::clamp(out, lo, hi);
}

template <class T>
std::vector<T> round_ints(std::span<const T> v, std::int32_t decimals) {
    std::vector<T> out(v.begin(), v.end());
    if (decimals >= 0) return out;
    const auto step = pow10_i64(-static_cast<std::int64_t>(decimals));
    if (!step) return std::vector<T>(v.size(), T{0});
    constexpr std::int64_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    for (auto& x : out) x = static_cast<T>(round_to_multiple(x, *step, lo, hi));
    return out;
}

// Each value widened, rounded as a float64 and narrowed back; a NaN keeps its own bits (narrowing
// its widened form would quiet a signalling one). A block at a time through buffers that stay in
// the first cache level, into a result written once.
Buffer<float> round_f32(std::span<const float> v, std::int32_t decimals) {
    using ops::lanes::F32x4;
    using ops::lanes::I32x4;
    float* out = nullptr;
    Buffer<float> result = ops::fresh_values(v.size(), out);
    constexpr std::size_t kBlock = 256;
    double wide[kBlock], rounded[kBlock];
    float narrowed[kBlock];
    for (std::size_t at = 0; at < v.size(); at += kBlock) {
        const std::size_t m = std::min(kBlock, v.size() - at);
        const float* in = v.data() + at;
        for (std::size_t k = 0; k < m; ++k) wide[k] = in[k];
        ops::round_half_even(rounded, wide, m, decimals, true);
        ops::narrow_to_f32_rows(narrowed, rounded, m);
        std::size_t k = 0;
        for (; k + 4 <= m; k += 4) {
            const F32x4 x = ops::lanes::load4(in + k);
            const I32x4 nan = x != x;
            const I32x4 bits = (reinterpret_cast<I32x4>(x) & nan) | (reinterpret_cast<I32x4>(ops::lanes::load4(narrowed + k)) & ~nan);
            ops::lanes::store4(out + at + k, reinterpret_cast<F32x4>(bits));
        }
        for (; k < m; ++k) out[at + k] = std::isnan(in[k]) ? in[k] : narrowed[k];
    }
    return result;
}

std::vector<std::uint8_t> presence_flags(const Column& c, std::uint64_t n) {
    std::vector<std::uint8_t> flags(n);
    for (std::uint64_t i = 0; i < n; ++i) flags[i] = c.is_valid(i) ? 1 : 0;
    return flags;
}

template <class T>
std::vector<T> choose(std::span<const std::uint8_t> mask, const std::vector<T>& a, const std::vector<T>& b) {
    std::vector<T> out(mask.size());
    for (std::size_t i = 0; i < mask.size(); ++i) out[i] = mask[i] ? a[i] : b[i];
    return out;
}

SharedBitmap chosen_validity(std::span<const std::uint8_t> mask, const Column& a, const Column& b) {
    std::vector<std::uint8_t> flags(mask.size());
    for (std::size_t i = 0; i < mask.size(); ++i) flags[i] = (mask[i] ? a : b).is_valid(i) ? 1 : 0;
    return ValidityBitmap::into_shared(ValidityBitmap::from_flags(mask.size(), std::move(flags)));
}

}  // namespace

Column Column::shift(std::int64_t periods) const {
    const std::uint64_t n = len();
    const ShiftBlock b = shift_block(n, periods);
    return visit([&](const auto& d) -> Column {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            StrBuf out = StrBuf::empty();
            out.push_empty_rows(b.dst);
            for (std::uint64_t i = 0; i < b.count; ++i) out.push_row(d.strings.row(b.src + i));
            out.push_empty_rows(n - b.dst - b.count);
            return Column(StrData{shifted_validity(*this, b, n), std::move(out)});
        } else {
            using T = typename std::decay_t<decltype(d.values.span())>::value_type;
            const auto src = d.values.span();
            T fill;
            if constexpr (std::is_same_v<D, DatetimeData>) fill = NAT;
            else fill = missing_value<T>();
            // Each row written once: the vacated rows filled, the others copied.
            T* out = nullptr;
            D result;
            result.values = ops::fresh_values<T>(n, out);
            std::fill(out, out + b.dst, fill);
            if (b.count != 0) ops::copy_bytes(out + b.dst, src.data() + b.src, b.count * sizeof(T));
            std::fill(out + b.dst + b.count, out + n, fill);
            if constexpr (requires { result.validity; }) result.validity = shifted_validity(*this, b, n);
            return Column(std::move(result));
        }
    });
}

Result<Column> Column::round(std::int32_t decimals) const {
    switch (kind()) {
        case ColumnKind::F64: {
            const auto v = as<F64Data>()->values.span();
            double* out = nullptr;
            Buffer<double> values = ops::fresh_f64(v.size(), out);
            ops::round_half_even(out, v.data(), v.size(), decimals);
            return Column(F64Data{std::move(values)});
        }
        case ColumnKind::F32: return Column(F32Data{round_f32(as<F32Data>()->values.span(), decimals)});
        case ColumnKind::Bool: return clone();
        case ColumnKind::I64: {
            const I64Data& d = *as<I64Data>();
            return from_i64_with_validity(round_ints(d.values.span(), decimals), d.validity);
        }
        case ColumnKind::I32: {
            const I32Data& d = *as<I32Data>();
            return from_i32_with_validity(round_ints(d.values.span(), decimals), d.validity);
        }
        default:
            return fail(CoreError::type(dtype_text("cannot round a ", dtype(), " column")));
    }
}

Result<Column> Column::select_by_mask(std::span<const std::uint8_t> mask, const Column& other, DType dtype) const {
    const std::uint64_t n = mask.size();
    if (len() < n || other.len() < n) internal_error("Column::select_by_mask: a side is shorter than the mask");
    auto take_n = [n](auto v) {
        v.resize(n);
        return v;
    };
    switch (dtype) {
        case DType::Float64:
            return from_f64(choose(mask, take_n(to_f64_values()), take_n(other.to_f64_values())));
        case DType::Float32:
            return from_f32(choose(mask, take_n(to_f32_values()), take_n(other.to_f32_values())));
        case DType::Bool: {
            auto a = to_bool_values();
            if (!a) return fail(std::move(a.error()));
            auto b = other.to_bool_values();
            if (!b) return fail(std::move(b.error()));
            return from_bool_with_validity(choose(mask, take_n(std::move(*a)), take_n(std::move(*b))),
                                           chosen_validity(mask, *this, other));
        }
        case DType::Int64: {
            auto a = to_i64_values();
            if (!a) return fail(std::move(a.error()));
            auto b = other.to_i64_values();
            if (!b) return fail(std::move(b.error()));
            return from_i64_with_validity(choose(mask, take_n(std::move(*a)), take_n(std::move(*b))),
                                          chosen_validity(mask, *this, other));
        }
        case DType::Int32: {
            auto a = to_i32_values();
            if (!a) return fail(std::move(a.error()));
            auto b = other.to_i32_values();
            if (!b) return fail(std::move(b.error()));
            return from_i32_with_validity(choose(mask, take_n(std::move(*a)), take_n(std::move(*b))),
                                          chosen_validity(mask, *this, other));
        }
        case DType::Datetime: {
            auto a = to_datetime_values();
            if (!a) return fail(std::move(a.error()));
            auto b = other.to_datetime_values();
            if (!b) return fail(std::move(b.error()));
            return from_datetime_ns(choose(mask, take_n(std::move(*a)), take_n(std::move(*b))));
        }
        case DType::Str: {
            const auto* a = as<StrData>();
            if (!a) return fail(CoreError::type(dtype_text("cannot select a ", this->dtype(), " column as str")));
            const auto* b = other.as<StrData>();
            if (!b) return fail(CoreError::type(dtype_text("cannot select a ", other.dtype(), " column as str")));
            StrBuf out = StrBuf::empty();
            for (std::uint64_t i = 0; i < n; ++i) out.push_row(mask[i] ? a->strings.row(i) : b->strings.row(i));
            return Column(StrData{chosen_validity(mask, *this, other), std::move(out)});
        }
    }
    internal_error("Column::select_by_mask: unknown dtype");
}

Column Column::fill_direction(bool forward) const {
    const std::uint64_t first = ops::first_missing(*this);
    if (first == len()) return clone();
    const std::uint64_t n = len();
    // Kinds that mark a missing row in the value carry the last present value in one pass, written
    // once; going forward, the rows before the first missing one are copied as they are.
    auto carried = [&](auto span, auto is_present, auto missing) {
        using T = std::decay_t<decltype(span[0])>;
        T* out = nullptr;
        Buffer<T> result = ops::fresh_values(n, out);
        T last = missing;
        std::uint64_t k = 0;
        if (forward && first > 0) {
            ops::copy_bytes(out, span.data(), first * sizeof(T));
            last = span[first - 1];
            k = first;
        }
        if constexpr (std::is_same_v<T, double>) k = carry_streamed(out, span.data(), n, k, forward, last);
        for (; k < n; ++k) {
            const std::uint64_t i = forward ? k : n - 1 - k;
            if (is_present(span[i])) last = span[i];
            out[i] = last;
        }
        return result;
    };
    if (const auto* d = as<F64Data>())
        return Column(F64Data{carried(d->values.span(), [](double x) { return !std::isnan(x); }, kNaN64)});
    if (const auto* d = as<F32Data>())
        return Column(F32Data{carried(d->values.span(), [](float x) { return !std::isnan(x); }, kNaN32)});
    if (const auto* d = as<DatetimeData>())
        return Column(DatetimeData{carried(d->values.span(), [](std::int64_t x) { return x != NAT; }, NAT)});
    if (kind() == ColumnKind::I64 || kind() == ColumnKind::I32 || kind() == ColumnKind::Bool) {
        // The kinds with a bitmap carry the last present value in one pass too. Going the fill's way,
        // the rows before the first present one stay missing (placeholder 0), every later one is
        // present.
        const ValidityBitmap& bits = **validity();
        return visit([&](const auto& d) -> Column {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, I64Data> || std::is_same_v<D, I32Data> || std::is_same_v<D, BoolData>) {
                using T = typename std::decay_t<decltype(d.values.span())>::value_type;
                const auto v = d.values.span();
                T* out = nullptr;
                D result;
                result.values = ops::fresh_values<T>(n, out);
                T last{0};
                std::uint64_t first_present = n;
                for (std::uint64_t k = 0; k < n; ++k) {
                    const std::uint64_t i = forward ? k : n - 1 - k;
                    if (bits.get(i)) {
                        last = v[i];
                        if (first_present == n) first_present = k;
                    }
                    out[i] = last;
                }
                ValidityBitmap present = ValidityBitmap::all_clear(n);
                if (first_present != n) present.or_range(nullptr, 0, forward ? first_present : 0, n - first_present);
                result.validity = ValidityBitmap::into_shared(std::move(present));
                return Column(std::move(result));
            } else {
                internal_error("Column::fill_direction: not a kind with a bitmap");
            }
        });
    }
    const std::vector<std::uint8_t> present = presence_flags(*this, n);
    // Each row's source row, or n for none.
    std::vector<std::uint64_t> source(n, n);
    std::uint64_t last = n;
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t i = forward ? k : n - 1 - k;
        if (present[i]) last = i;
        source[i] = last;
    }
    std::vector<std::uint8_t> has(n);
    for (std::uint64_t i = 0; i < n; ++i) has[i] = source[i] != n ? 1 : 0;
    return visit([&](const auto& d) -> Column {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            StrBuf out = StrBuf::empty();
            for (std::uint64_t i = 0; i < n; ++i) {
                if (has[i]) out.push_row(d.strings.row(source[i]));
                else out.push_empty_rows(1);
            }
            return Column(StrData{ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, has)), std::move(out)});
        } else {
            using T = typename std::decay_t<decltype(d.values.span())>::value_type;
            const auto v = d.values.span();
            T fill;
            if constexpr (std::is_same_v<D, DatetimeData>) fill = NAT;
            else fill = missing_value<T>();
            std::vector<T> out(n);
            for (std::uint64_t i = 0; i < n; ++i) out[i] = has[i] ? v[source[i]] : fill;
            D result;
            result.values = Buffer<T>(std::move(out));
            if constexpr (requires { result.validity; })
                result.validity = ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, has));
            return Column(std::move(result));
        }
    });
}

namespace transform {

namespace {

// The running value from the operation's identity, so the first present row starts it exactly; each
// output row written once (missing rows 0). The operation is a template parameter: one add or
// multiply per row, no call.
template <class T, Running Op>
void cumulate_ints(T* __restrict out, const T* __restrict in, std::size_t n, const ValidityBitmap* validity) {
    static_assert(Op == Running::Sum || Op == Running::Product);
    T acc = Op == Running::Product ? T{1} : T{0};
    auto step = [](T a, T x) { return Op == Running::Product ? util::wrapping_mul(a, x) : util::wrapping_add(a, x); };
    if (validity == nullptr) {
        for (std::size_t i = 0; i < n; ++i) {
            acc = step(acc, in[i]);
            out[i] = acc;
        }
        return;
    }
    for (std::size_t begin = 0; begin < n; begin += 64) {
        const std::uint64_t bits = validity->words[begin / 64];
        const std::size_t end = std::min(n, begin + 64);
        for (std::size_t i = begin; i < end; ++i) {
            const bool present = (bits >> (i - begin)) & 1U;
            acc = present ? step(acc, in[i]) : acc;
            out[i] = present ? acc : T{0};
        }
    }
}

template <class T, class D>
Column cumulate_int_column(std::span<const T> values, const SharedBitmap& validity, Running op) {
    T* out = nullptr;
    Buffer<T> result = ops::fresh_values<T>(values.size(), out);
    const ValidityBitmap* bits = validity.get();
    switch (op) {
        case Running::Sum: cumulate_ints<T, Running::Sum>(out, values.data(), values.size(), bits); break;
        case Running::Product: cumulate_ints<T, Running::Product>(out, values.data(), values.size(), bits); break;
        default: internal_error("transform::cumulate_int_column: not a sum or product");
    }
    return Column(D{validity, std::move(result)});
}

}  // namespace

Column cumulate_i64_column(std::span<const std::int64_t> values, const SharedBitmap& validity, Running op) {
    return cumulate_int_column<std::int64_t, I64Data>(values, validity, op);
}

Column cumulate_i32_column(std::span<const std::int32_t> values, const SharedBitmap& validity, Running op) {
    return cumulate_int_column<std::int32_t, I32Data>(values, validity, op);
}

namespace {

using ops::lanes::F64x2;
using ops::lanes::I64x2;

// a where the mask lane is all ones, b where it is zero.
inline F64x2 select2(I64x2 mask, F64x2 a, F64x2 b) noexcept {
    return reinterpret_cast<F64x2>((reinterpret_cast<I64x2>(a) & mask) | (reinterpret_cast<I64x2>(b) & ~mask));
}

template <class T>
Buffer<T> fresh(std::size_t n, T*& out) {
    return ops::fresh_values<T>(n, out);
}

template <class T>
bool abs_changes(T v) noexcept {
    if constexpr (std::is_floating_point_v<T>) return std::signbit(v) && !std::isnan(v);
    else return v < 0;
}

// How many leading rows abs leaves as they are (x.size(): every row). A changed value among 64 rows
// spread evenly, the last included, gives 0 without reading further: the scan would only add a read
// of the rows before the first changed one to the pass that follows. Otherwise the rows are scanned
// in blocks of 32, the sign bits of their ordered values or-ed, one branch per block.
template <class T>
std::size_t unchanged_prefix(std::span<const T> x) {
    const T* in = x.data();
    const std::size_t n = x.size();
    if (n == 0) return 0;
    for (std::size_t k = 0; k < 64; ++k)
        if (abs_changes(in[(n - 1) / 63 * k + (n - 1) % 63 * k / 63])) return 0;
    std::size_t i = 0;
    if constexpr (std::is_same_v<T, double>) {
        for (; i + 32 <= n; i += 32) {
            for (std::size_t k = 0; k < 32; k += 8) ops::lanes::prefetch_ahead(in + i + k, ops::lanes::kReadAhead);
            I64x2 any{0, 0};
            for (std::size_t k = 0; k < 32; k += 2) {
                const F64x2 v = ops::lanes::load2(in + i + k);
                any |= reinterpret_cast<I64x2>(v) & (v == v);
            }
            if ((any[0] | any[1]) < 0) break;
        }
    }
    for (; i < n; ++i)
        if (abs_changes(in[i])) return i;
    return n;
}

// util::wrapping_abs of every row, 16 bytes at a time in unsigned lanes: with s the sign spread over
// the lane (all ones for a negative value), (x ^ s) - s is -x or x, and the most negative value wraps
// to itself. The compiler keeps a select per row scalar.
template <class T>
void abs_int_rows(T* __restrict out, const T* __restrict in, std::size_t n) {
    using Ux = typename ops::lanes::UnsignedLanes<T>::type;
    static_assert(sizeof(Ux) == 16);
    constexpr std::size_t kLanes = 16 / sizeof(T);
    constexpr int kSignShift = std::numeric_limits<std::make_unsigned_t<T>>::digits - 1;
    std::size_t i = 0;
    for (; i + 4 * kLanes <= n; i += 4 * kLanes) {
        ops::lanes::prefetch_ahead(in + i, ops::lanes::kReadAhead);
        for (std::size_t k = 0; k < 4 * kLanes; k += kLanes) {
            Ux v;
            std::memcpy(&v, in + i + k, sizeof v);
            const Ux s = Ux{} - (v >> kSignShift);
            v = (v ^ s) - s;
            std::memcpy(out + i + k, &v, sizeof v);
        }
    }
    for (; i < n; ++i) out[i] = util::wrapping_abs(in[i]);
}

// Rows [first, size) of x through |.|, written after rows [0, first), which are copied as they are.
template <class T>
Buffer<T> abs_rows(std::span<const T> x, std::size_t first = 0) {
    T* out = nullptr;
    Buffer<T> result = fresh(x.size(), out);
    if (first > 0) ops::copy_bytes(out, x.data(), first * sizeof(T));
    out += first;
    x = x.subspan(first);
    const T* in = x.data();
    if constexpr (std::is_same_v<T, double>) {
        // Clearing the sign bit is fabs; a NaN lane keeps every bit.
        constexpr std::int64_t kMagnitude = std::numeric_limits<std::int64_t>::max();
        ops::lanes::map_f64(out, in, x.size(), [](auto v) {
            if constexpr (std::is_same_v<decltype(v), double>) {
                return std::isnan(v) ? v : std::fabs(v);
            } else {
                const I64x2 keep = (v != v) | I64x2{kMagnitude, kMagnitude};
                return reinterpret_cast<F64x2>(reinterpret_cast<I64x2>(v) & keep);
            }
        });
    } else if constexpr (std::is_floating_point_v<T>) {
        // The same four rows at a time.
        using ops::lanes::F32x4;
        using ops::lanes::I32x4;
        constexpr std::int32_t kMagnitude = std::numeric_limits<std::int32_t>::max();
        std::size_t i = 0;
        for (; i + 4 <= x.size(); i += 4) {
            const F32x4 v = ops::lanes::load4(in + i);
            const I32x4 keep = (v != v) | I32x4{kMagnitude, kMagnitude, kMagnitude, kMagnitude};
            ops::lanes::store4(out + i, reinterpret_cast<F32x4>(reinterpret_cast<I32x4>(v) & keep));
        }
        for (; i < x.size(); ++i) out[i] = std::isnan(in[i]) ? in[i] : std::fabs(in[i]);
    } else {
        abs_int_rows(out, in, x.size());
    }
    return result;
}

template <class T>
Buffer<T> clip_rows(std::span<const T> x, T lo, T hi) {
    T* out = nullptr;
    Buffer<T> result = fresh(x.size(), out);
    const T* in = x.data();
    if constexpr (std::is_same_v<T, double>) {
        const F64x2 lo2 = ops::lanes::splat2(lo), hi2 = ops::lanes::splat2(hi);
        ops::lanes::map_f64(out, in, x.size(), [&](auto v) {
            if constexpr (std::is_same_v<decltype(v), double>) {
                v = v < lo ? lo : v;
                return v > hi ? hi : v;
            } else {
                v = select2(v < lo2, lo2, v);
                return select2(v > hi2, hi2, v);
            }
        });
    } else {
        for (std::size_t i = 0; i < x.size(); ++i) {
            T v = in[i];
            v = v < lo ? lo : v;
            out[i] = v > hi ? hi : v;
        }
    }
    return result;
}

template <class T>
Buffer<T> diff_rows(std::span<const T> x, std::int64_t n) {
    const std::size_t len = x.size();
    T* out = nullptr;
    Buffer<T> result = fresh(len, out);
    // |n| as unsigned: the magnitude of the smallest int64 does not fit the signed type.
    const std::uint64_t mag = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(mag, len));
    const std::size_t m = len - k;  // rows with a partner
    // The rows that have one: [k, len) for a forward difference, [0, m) for a backward one.
    T* dst = n >= 0 ? out + k : out;
    const T* later = n >= 0 ? x.data() + k : x.data();
    const T* earlier = n >= 0 ? x.data() : x.data() + k;
    if constexpr (std::is_same_v<T, double>) {
        ops::lanes::zip_f64(dst, ops::lanes::Lanes<double>::in_place(later), ops::lanes::Lanes<double>::in_place(earlier),
                            m, [](auto a, auto b) { return a - b; });
    } else {
        for (std::size_t i = 0; i < m; ++i) dst[i] = later[i] - earlier[i];
    }
    T* gap = n >= 0 ? out : out + m;
    std::fill(gap, gap + k, missing_value<T>());
    return result;
}

// NaN rows pass through; the accumulator skips them.
template <class T, Running Op>
void run_rows(T* __restrict out, const T* __restrict in, std::size_t n) {
    if constexpr (Op == Running::Sum || Op == Running::Product) {
        T acc = Op == Running::Product ? T{1} : T{0};
        for (std::size_t i = 0; i < n; ++i) {
            const T v = in[i];
            if (std::isnan(v)) {
                out[i] = v;
                continue;
            }
            acc = Op == Running::Product ? acc * v : acc + v;
            out[i] = acc;
        }
    } else {
        // Starting from the infinity on the far side gives the first value itself (or that
        // infinity, which is then the first value); a NaN fails the comparison and leaves the best.
        constexpr bool kMax = Op == Running::Max;
        T best = kMax ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
        for (std::size_t i = 0; i < n; ++i) {
            const T v = in[i];
            best = (kMax ? v > best : v < best) ? v : best;
            out[i] = v != v ? v : best;
        }
    }
}

template <class T>
Buffer<T> running_rows(std::span<const T> x, Running op) {
    T* out = nullptr;
    Buffer<T> result = fresh(x.size(), out);
    switch (op) {
        case Running::Sum: run_rows<T, Running::Sum>(out, x.data(), x.size()); break;
        case Running::Product: run_rows<T, Running::Product>(out, x.data(), x.size()); break;
        case Running::Max: run_rows<T, Running::Max>(out, x.data(), x.size()); break;
        case Running::Min: run_rows<T, Running::Min>(out, x.data(), x.size()); break;
    }
    return result;
}

// The buffer itself when abs changes none of its values, else the rows it leaves copied and the rest
// through the kernel.
template <class T>
Buffer<T> abs_buffer(const Buffer<T>& x) {
    const std::size_t same = unchanged_prefix(x.span());
    return same == x.size() ? x : abs_rows(x.span(), same);
}

}  // namespace

std::optional<Column> select_constant(const Column& column, std::span<const std::uint8_t> keep, const Column& fill) {
    const std::uint64_t n = column.len();
    const bool same_kind = fill.kind() == column.kind();
    if ((!same_kind && column.kind() != ColumnKind::F32) || fill.len() == 0 || keep.size() != n) return std::nullopt;
    return column.visit([&](const auto& d) -> std::optional<Column> {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData> || std::is_same_v<D, F64Data>) {
            return std::nullopt;
        } else {
            using T = typename std::decay_t<decltype(d.values.span())>::value_type;
            using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint8_t>>;
            const T* in = d.values.data();
            // A float32 column reads a fill of another kind as select_by_mask does: as a float64, narrowed.
            const U c = [&] {
                if constexpr (std::is_same_v<D, F32Data>) {
                    if (!same_kind) return std::bit_cast<U>(ops::narrow_to_f32(fill.to_f64_values()[0]));
                }
                return std::bit_cast<U>(fill.as<D>()->values.span()[0]);
            }();
            T* out = nullptr;
            D result;
            result.values = ops::fresh_values<T>(n, out);
            // Chosen by bit masks rather than a branch: a random condition would mispredict every
            // other row.
            for (std::uint64_t i = 0; i < n; ++i) {
                const U m = U{0} - static_cast<U>(keep[i] != 0);
                out[i] = std::bit_cast<T>(static_cast<U>((std::bit_cast<U>(in[i]) & m) | (c & static_cast<U>(~m))));
            }
            if constexpr (requires { d.validity; }) {
                // A kept row keeps its own presence, any other takes the fill's, 64 rows a word.
                const std::uint64_t fill_bits = fill.is_valid(0) ? ~std::uint64_t{0} : 0;
                const ValidityBitmap* own = d.validity.get();
                ValidityBitmap bits = ValidityBitmap::all_clear(n);
                for (std::uint64_t w = 0; w < bits.words.size(); ++w) {
                    std::uint64_t kept = 0;
                    const std::uint64_t end = std::min<std::uint64_t>(64, n - w * 64);
                    for (std::uint64_t k = 0; k < end; ++k) kept |= static_cast<std::uint64_t>(keep[w * 64 + k] != 0) << k;
                    const std::uint64_t mine = own ? own->words[w] : ~std::uint64_t{0};
                    const std::uint64_t rows = end == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << end) - 1;
                    bits.words[w] = ((kept & mine) | (~kept & fill_bits)) & rows;
                }
                result.validity = ValidityBitmap::into_shared(std::move(bits));
            }
            return Column(std::move(result));
        }
    });
}

Buffer<double> abs_floats(std::span<const double> x) { return abs_rows(x); }
Buffer<float> abs_floats(std::span<const float> x) { return abs_rows(x); }
Buffer<double> abs_floats(const Buffer<double>& x) { return abs_buffer(x); }
Buffer<float> abs_floats(const Buffer<float>& x) { return abs_buffer(x); }
Buffer<std::int64_t> abs_ints(const Buffer<std::int64_t>& x) { return abs_buffer(x); }
Buffer<std::int32_t> abs_ints(const Buffer<std::int32_t>& x) { return abs_buffer(x); }
Buffer<double> clip_floats(std::span<const double> x, double lo, double hi) { return clip_rows(x, lo, hi); }
Buffer<float> clip_floats(std::span<const float> x, float lo, float hi) { return clip_rows(x, lo, hi); }
Buffer<double> diff_floats(std::span<const double> x, std::int64_t n) { return diff_rows(x, n); }
Buffer<float> diff_floats(std::span<const float> x, std::int64_t n) { return diff_rows(x, n); }
Buffer<double> running_floats(std::span<const double> x, Running op) { return running_rows(x, op); }
Buffer<float> running_floats(std::span<const float> x, Running op) { return running_rows(x, op); }

}  // namespace transform
}  // namespace sarnel
