// Arithmetic and comparison of two aligned columns (on the element-wise kernels), extremes as a
// typed scalar, the integer and float32 views of a column, and the building blocks of integer floor
// division.
#include "core/column/ops.h"

#include <cmath>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core/column/elementwise.h"
#include "core/column/reduce.h"
#include "core/util/cpu.h"
#include "core/util/float_text.h"
#include "core/util/int_math.h"

namespace sarnel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2^63 is exact as a double, while the largest int64, 2^63 - 1, is not. Upper bounds built on it
// are therefore exclusive.
constexpr double kTwo63 = 9223372036854775808.0;

// A null bitmap means that every row holds a value.
bool present(const SharedBitmap& b, std::size_t i) { return !b || b->get(i); }

// Converts by way of the float64 view and gives up at the first row that is not a whole number in
// [lo, hi_exclusive): 3.0 gives 3, while 2.5 or an infinity returns a type error naming the value.
template <class T>
Result<std::vector<T>> doubles_to_int(const Column& c, double lo, double hi_exclusive, const char* type_name) {
    const std::vector<double> v = c.to_f64_values();
    const bool str = c.kind() == ColumnKind::Str;
    std::vector<T> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double x = v[i];
        // A NaN from a string row marked valid is not a missing value, so it goes on to the test
        // below and fails there.
        if (std::isnan(x) && !(str && c.is_valid(i))) continue;  // a missing row gives 0
        // The range must be tested before the cast, because converting an out-of-range double to
        // an integer is undefined behaviour.
        if (!(std::isfinite(x) && x == std::trunc(x) && x >= lo && x < hi_exclusive)) {
            std::string msg = "value ";
            util::append_float_text(msg, x);
            msg += " does not fit ";
            msg += type_name;
            return fail(CoreError::type(std::move(msg)));
        }
        out[i] = static_cast<T>(x);
    }
    return out;
}

}  // namespace

// With one side null the other bitmap is handed back as it is, with no new one built; two nulls
// give null, still meaning all valid. Otherwise the length comes from `a`.
SharedBitmap ValidityBitmap::intersect(const SharedBitmap& a, const SharedBitmap& b) {
    if (!a) return b;
    if (!b) return a;
    ValidityBitmap out;
    out.len = a->len;
    out.words.resize(a->words.size());
    // Words that `b` lacks count as zero, so rows past its end come out missing.
    for (std::size_t w = 0; w < out.words.size(); ++w) out.words[w] = a->words[w] & (w < b->words.size() ? b->words[w] : 0);
    return into_shared(std::move(out));
}

// Bit k of the result stands for row start + k, and bits for rows at or past `end` stay clear.
// With count 4, start 10 and end 12, only bits 0 and 1 can be set.
ValidityBitmap ValidityBitmap::both_valid(std::uint64_t count, const Column& left, const Column& right,
                                          std::uint64_t start, std::uint64_t end) {
    ValidityBitmap out = all_clear(count);
    for (std::uint64_t k = 0; k < count && start + k < end; ++k) {
        if (left.is_valid(start + k) && right.is_valid(start + k)) out.set(k);
    }
    return out;
}

Result<Column> Column::arith(const Column& left, const Column& right, ArithOp op) {
    return ops::arith({left}, {right}, op);
}

Result<Column> Column::compare(const Column& left, const Column& right, CompareOp op) {
    return ops::compare({left}, {right}, op);
}

// When no extreme is found the result is NaN. Booleans and integers have no NaN of their own, so
// they then return an F64 scalar: callers must read the tag and not assume the column's type.
NumScalar Column::min_max(bool max) const {
    switch (kind()) {
        case ColumnKind::F64: {
            const auto best = ops::float_extreme(as<F64Data>()->values.span(), max, ops::ZeroFrom::First);
            return NumScalar::from_f64(best ? *best : kNaN);
        }
        case ColumnKind::F32: {
            const auto best = ops::float_extreme(as<F32Data>()->values.span(), max, ops::ZeroFrom::First);
            return NumScalar::from_f32(best ? *best : std::numeric_limits<float>::quiet_NaN());
        }
        case ColumnKind::Bool: {
            const BoolData& d = *as<BoolData>();
            const auto v = d.values.span();
            // The maximum of booleans is "any true" and the minimum "all true": rows 1, 0 give
            // true and false. `any` is needed because all_true starts as true and would otherwise
            // pass for the minimum of a column with no values.
            bool any = false, all_true = true, any_true = false;
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (!present(d.validity, i)) continue;
                any = true;
                all_true = all_true && v[i] == 1;
                any_true = any_true || v[i] != 0;
            }
            if (!any) return NumScalar::from_f64(kNaN);
            return NumScalar::from_bool(max ? any_true : all_true);
        }
        case ColumnKind::I64: {
            const I64Data& d = *as<I64Data>();
            auto best = ops::int_extreme(d.values.span(), d.validity.get(), max);
            return best ? NumScalar::from_i64(*best) : NumScalar::from_f64(kNaN);
        }
        case ColumnKind::I32: {
            const I32Data& d = *as<I32Data>();
            auto best = ops::int_extreme(d.values.span(), d.validity.get(), max);
            return best ? NumScalar::from_i32(*best) : NumScalar::from_f64(kNaN);
        }
        default: {
            const std::vector<double> v = to_f64_values();
            const auto best = ops::float_extreme(std::span<const double>(v), max, ops::ZeroFrom::First);
            return NumScalar::from_f64(best ? *best : kNaN);
        }
    }
}

std::vector<float> Column::to_f32_values() const {
    if (const auto* d = as<F32Data>()) {
        const auto v = d->values.span();
        return std::vector<float>(v.begin(), v.end());
    }
    const std::vector<double> v = to_f64_values();
    std::vector<float> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = ops::narrow_to_f32(v[i]);
    return out;
}

// An int64 column is copied directly, since float64 cannot hold every integer past 2^53:
// 9007199254740993 would come back as 9007199254740992. The copy ignores validity, so a missing
// row keeps its stored number here, whereas the checked conversion gives 0.
Result<std::vector<std::int64_t>> Column::to_i64_values() const {
    if (const auto* d = as<I64Data>()) {
        const auto v = d->values.span();
        return std::vector<std::int64_t>(v.begin(), v.end());
    }
    return doubles_to_int<std::int64_t>(*this, -kTwo63, kTwo63, "int64");
}

Result<std::vector<std::int32_t>> Column::to_i32_values() const {
    if (const auto* d = as<BoolData>()) {
        const auto v = d->values.span();
        std::vector<std::int32_t> out(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] != 0 ? 1 : 0;
        return out;
    }
    if (const auto* d = as<I32Data>()) {
        const auto v = d->values.span();
        return std::vector<std::int32_t>(v.begin(), v.end());
    }
    // Every int32 is exact in float64, so the detour loses nothing that passes the range test:
    // 2147483647 is accepted and 2147483648 is an error.
    return doubles_to_int<std::int32_t>(*this, -2147483648.0, 2147483648.0, "int32");
}

namespace ops {

float narrow_to_f32(double x) {
    // The halfway point itself goes to infinity, as ties round to even and FLT_MAX has an odd last
    // bit; hence >= and <= below.
    constexpr double kOverflow = 0x1.ffffffp127;  // halfway between FLT_MAX and 2^128
    if (x >= kOverflow) return std::numeric_limits<float>::infinity();
    if (x <= -kOverflow) return -std::numeric_limits<float>::infinity();
    // NaN fails both comparisons above and is converted here, staying NaN.
    return static_cast<float>(x);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define SARNEL_HAS_AVX2_NARROW 1
// The rows of whole steps of four with AVX2's cvtpd2ps: the same rounding on a wider vector.
[[gnu::target("avx2")]] std::uint64_t narrow_quads_avx2(float* out, const double* in, std::uint64_t n) noexcept {
    std::uint64_t i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_loadu_pd(in + i)));
    return i;
}
#endif

// Each loop resumes at the row where the one before stopped. For n = 11 with AVX2, the first
// writes rows 0 to 7, the pair loop 8 and 9, and the scalar loop row 10.
void narrow_to_f32_rows(float* out, const double* in, std::uint64_t n) noexcept {
    std::uint64_t i = 0;
#if defined(SARNEL_HAS_AVX2_NARROW)
    // The function is compiled for AVX2 whatever the build's baseline, so it may run only after
    // this check of the processor.
    if (util::has_avx2()) i = narrow_quads_avx2(out, in, n);
#endif
#if defined(__SSE2__)
    // cvtpd2ps rounds as narrow_to_f32 does, infinities past the float range included.
    for (; i + 2 <= n; i += 2) {
        const __m128 pair = _mm_cvtpd_ps(_mm_loadu_pd(in + i));
        // Stores just the low two floats; a full four-float store would write past the end of
        // `out` at the last pair.
        _mm_storel_pi(reinterpret_cast<__m64*>(out + i), pair);
    }
#endif
    for (; i < n; ++i) out[i] = narrow_to_f32(in[i]);
}

std::vector<std::int64_t> floor_div_i64_rows(const Column& left, const Column& right,
                                             std::span<const std::int64_t> a, std::span<const std::int64_t> b,
                                             std::uint64_t start, std::uint64_t end) {
    // The spans are indexed by column row, not from `start`, so they must reach `end` too. Ruling
    // out start > end also keeps end - start from wrapping to a huge size.
    if (start > end || end > a.size() || end > b.size() || end > left.len() || end > right.len())
        internal_error("ops::floor_div_i64_rows: row range outside the operands");
    // Rows skipped below keep this 0.
    std::vector<std::int64_t> out(end - start, 0);
    for (std::uint64_t r = start; r < end; ++r) {
        if (!left.is_valid(r) || !right.is_valid(r)) continue;
        const std::int64_t x = a[r], y = b[r];
        if (y == 0) continue;  // excluded by the caller; never a trap
        std::int64_t q = util::wrapping_div(x, y);  // the minimum by -1 wraps to itself
        const std::int64_t rem = util::wrapping_rem(x, y);
        // Turns a quotient cut toward zero into a floor: it is one too high when the division is
        // inexact and the remainder's sign differs from the divisor's. For -7 by 2, q = -3 and rem
        // = -1 give -4; for -7 by -2 the signs agree and 3 stands.
        if (rem != 0 && ((rem < 0) != (y < 0))) q -= 1;
        out[r - start] = q;
    }
    return out;
}

// Values outside the int32 range wrap without an error, unlike in to_i32_values: 4294967301 (2^32
// + 5) becomes 5, and 2147483648 becomes -2147483648.
std::vector<std::int32_t> narrow_i64_to_i32(std::span<const std::int64_t> values) {
    std::vector<std::int32_t> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(values[i])));
    return out;
}

}  // namespace ops
}  // namespace sarnel
