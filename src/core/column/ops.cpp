// Element-wise arithmetic and comparison of two aligned columns, extremes as a typed scalar, the
// integer and float32 views of a column, and the building blocks of integer floor division.
#include "core/column/ops.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "core/util/float_text.h"
#include "core/util/int_math.h"

namespace sarnel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTwo63 = 9223372036854775808.0;

bool is_numeric(ColumnKind k) { return k != ColumnKind::Str && k != ColumnKind::Datetime; }

// Result kind of arithmetic, rows the left kind, columns the right kind (F64, F32, Bool, I64, I32):
// float32 survives only between two float32 operands, int64 wins among integers, bool is the
// smaller integer.
using K = ColumnKind;
constexpr std::array<std::array<ColumnKind, 5>, 5> kArithResult = {{
    {K::F64, K::F64, K::F64, K::F64, K::F64},
    {K::F64, K::F32, K::F64, K::F64, K::F64},
    {K::F64, K::F64, K::Bool, K::I64, K::I32},
    {K::F64, K::F64, K::I64, K::I64, K::I64},
    {K::F64, K::F64, K::I32, K::I64, K::I32},
}};

std::string dtype_text(const char* before, DType d, const char* after) {
    std::string s = before;
    write_dtype_name(s, d);
    s += after;
    return s;
}

const SharedBitmap& bitmap_of(const Column& c) {
    static const SharedBitmap none;
    const SharedBitmap* b = c.validity();
    return b ? *b : none;
}

// Straight loops per operator, so each compiles to one vectorisable body.
template <class T, class F>
std::vector<T> zip(std::span<const T> a, std::span<const T> b, std::size_t n, F f) {
    std::vector<T> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i], b[i]);
    return out;
}

template <class T>
std::vector<T> arith_float(std::span<const T> a, std::span<const T> b, std::size_t n, ArithOp op) {
    switch (op) {
        case ArithOp::Add: return zip<T>(a, b, n, [](T x, T y) { return x + y; });
        case ArithOp::Subtract: return zip<T>(a, b, n, [](T x, T y) { return x - y; });
        case ArithOp::Multiply: return zip<T>(a, b, n, [](T x, T y) { return x * y; });
    }
    internal_error("unknown arithmetic operator");
}

template <class T>
std::vector<T> arith_int(std::span<const T> a, std::span<const T> b, std::size_t n, ArithOp op) {
    switch (op) {
        case ArithOp::Add: return zip<T>(a, b, n, [](T x, T y) { return util::wrapping_add(x, y); });
        case ArithOp::Subtract: return zip<T>(a, b, n, [](T x, T y) { return util::wrapping_sub(x, y); });
        case ArithOp::Multiply: return zip<T>(a, b, n, [](T x, T y) { return util::wrapping_mul(x, y); });
    }
    internal_error("unknown arithmetic operator");
}

template <class T, class Cmp>
std::vector<std::uint8_t> compare_loop(std::span<const T> a, std::span<const T> b, std::size_t n, Cmp cmp) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = cmp(a[i], b[i]) ? 1 : 0;
    return out;
}

// IEEE comparison: any NaN makes every operator false but "!=".
std::vector<std::uint8_t> compare_doubles(std::span<const double> a, std::span<const double> b, std::size_t n,
                                          CompareOp op) {
    switch (op) {
        case CompareOp::Eq: return compare_loop<double>(a, b, n, [](double x, double y) { return x == y; });
        case CompareOp::Ne: return compare_loop<double>(a, b, n, [](double x, double y) { return x != y; });
        case CompareOp::Lt: return compare_loop<double>(a, b, n, [](double x, double y) { return x < y; });
        case CompareOp::Le: return compare_loop<double>(a, b, n, [](double x, double y) { return x <= y; });
        case CompareOp::Gt: return compare_loop<double>(a, b, n, [](double x, double y) { return x > y; });
        case CompareOp::Ge: return compare_loop<double>(a, b, n, [](double x, double y) { return x >= y; });
    }
    internal_error("unknown comparison operator");
}

// Three-way result to the operator's truth; a missing side gives false, true for "!=".
bool ordering_holds(int c, CompareOp op) {
    switch (op) {
        case CompareOp::Eq: return c == 0;
        case CompareOp::Ne: return c != 0;
        case CompareOp::Lt: return c < 0;
        case CompareOp::Le: return c <= 0;
        case CompareOp::Gt: return c > 0;
        case CompareOp::Ge: return c >= 0;
    }
    internal_error("unknown comparison operator");
}

template <class Get>
std::vector<std::uint8_t> compare_rows(std::size_t n, CompareOp op, Get three_way_or_missing) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::optional<int> c = three_way_or_missing(i);
        out[i] = c ? (ordering_holds(*c, op) ? 1 : 0) : (op == CompareOp::Ne ? 1 : 0);
    }
    return out;
}

bool present(const SharedBitmap& b, std::size_t i) { return !b || b->get(i); }

template <class T>
Result<std::vector<T>> doubles_to_int(const Column& c, double lo, double hi_exclusive, const char* type_name) {
    const std::vector<double> v = c.to_f64_values();
    const bool str = c.kind() == ColumnKind::Str;
    std::vector<T> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double x = v[i];
        if (std::isnan(x) && !(str && c.is_valid(i))) continue;  // a missing row gives 0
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

template <class T>
NumScalar float_extreme(std::span<const T> v, bool max) {
    std::size_t i = 0;
    while (i < v.size() && std::isnan(v[i])) ++i;
    if (i == v.size()) {
        if constexpr (std::is_same_v<T, float>) return NumScalar::from_f32(std::numeric_limits<float>::quiet_NaN());
        else return NumScalar::from_f64(kNaN);
    }
    T best = v[i];
    for (++i; i < v.size(); ++i) {
        if (max ? v[i] > best : v[i] < best) best = v[i];
    }
    if constexpr (std::is_same_v<T, float>) return NumScalar::from_f32(best);
    else return NumScalar::from_f64(best);
}

template <class T>
std::optional<T> int_extreme(std::span<const T> v, const SharedBitmap& b, bool max) {
    std::optional<T> best;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!present(b, i)) continue;
        if (!best || (max ? v[i] > *best : v[i] < *best)) best = v[i];
    }
    return best;
}

}  // namespace

SharedBitmap ValidityBitmap::intersect(const SharedBitmap& a, const SharedBitmap& b) {
    if (!a) return b;
    if (!b) return a;
    ValidityBitmap out;
    out.len = a->len;
    out.words.resize(a->words.size());
    for (std::size_t w = 0; w < out.words.size(); ++w) out.words[w] = a->words[w] & (w < b->words.size() ? b->words[w] : 0);
    return into_shared(std::move(out));
}

ValidityBitmap ValidityBitmap::both_valid(std::uint64_t count, const Column& left, const Column& right,
                                          std::uint64_t start, std::uint64_t end) {
    ValidityBitmap out = all_clear(count);
    for (std::uint64_t k = 0; k < count && start + k < end; ++k) {
        if (left.is_valid(start + k) && right.is_valid(start + k)) out.set(k);
    }
    return out;
}

Result<Column> Column::arith(const Column& left, const Column& right, ArithOp op) {
    if (!is_numeric(left.kind()))
        return fail(CoreError::type(dtype_text("a numeric operation is not supported on a ", left.dtype(), " column")));
    if (!is_numeric(right.kind()))
        return fail(CoreError::type(dtype_text("a numeric operation is not supported on a ", right.dtype(), " column")));
    const std::uint64_t n = std::min(left.len(), right.len());
    if (left.len() != n || right.len() != n) {
        // Callers align operands first; should lengths differ, work on the common rows so that
        // values and bitmaps keep one length.
        return arith(left.slice(0, n), right.slice(0, n), op);
    }
    const ColumnKind kind =
        kArithResult[static_cast<std::size_t>(left.kind())][static_cast<std::size_t>(right.kind())];
    switch (kind) {
        case ColumnKind::F64: {
            const std::vector<double> a = left.to_f64_values(), b = right.to_f64_values();
            return from_f64(arith_float<double>(a, b, n, op));
        }
        case ColumnKind::F32:
            return from_f32(arith_float<float>(left.as<F32Data>()->values.span(),
                                               right.as<F32Data>()->values.span(), n, op));
        case ColumnKind::I64: {
            auto a = left.to_i64_values();
            auto b = right.to_i64_values();
            if (!a || !b) internal_error("Column::arith: an integer operand did not convert");
            return from_i64_with_validity(arith_int<std::int64_t>(*a, *b, n, op),
                                          ValidityBitmap::intersect(bitmap_of(left), bitmap_of(right)));
        }
        case ColumnKind::I32: {
            auto a = left.to_i32_values();
            auto b = right.to_i32_values();
            if (!a || !b) internal_error("Column::arith: an integer operand did not convert");
            return from_i32_with_validity(arith_int<std::int32_t>(*a, *b, n, op),
                                          ValidityBitmap::intersect(bitmap_of(left), bitmap_of(right)));
        }
        case ColumnKind::Bool: {
            if (op == ArithOp::Subtract)
                return fail(CoreError::type("the `-` operator is not supported for bool columns (use `^`)"));
            const auto a = left.as<BoolData>()->values.span(), b = right.as<BoolData>()->values.span();
            std::vector<std::uint8_t> out =
                op == ArithOp::Add
                    ? zip<std::uint8_t>(a, b, n, [](std::uint8_t x, std::uint8_t y) -> std::uint8_t { return (x | y) != 0; })
                    : zip<std::uint8_t>(a, b, n,
                                        [](std::uint8_t x, std::uint8_t y) -> std::uint8_t { return x != 0 && y != 0; });
            return from_bool_with_validity(std::move(out),
                                           ValidityBitmap::intersect(bitmap_of(left), bitmap_of(right)));
        }
        default:
            internal_error("Column::arith: bad result kind");
    }
}

Result<Column> Column::compare(const Column& left, const Column& right, CompareOp op) {
    const ColumnKind lk = left.kind(), rk = right.kind();
    const bool float_method = is_numeric(lk) && is_numeric(rk) && !(lk == ColumnKind::Bool && rk == ColumnKind::Bool);
    const bool byte_method = lk == ColumnKind::Bool && rk == ColumnKind::Bool;
    const bool text_method = lk == ColumnKind::Str && rk == ColumnKind::Str;
    const bool instant_method = lk == ColumnKind::Datetime && rk == ColumnKind::Datetime;
    if (!(float_method || byte_method || text_method || instant_method)) {
        std::string msg = "cannot compare a ";
        write_dtype_name(msg, left.dtype());
        msg += " column with a ";
        write_dtype_name(msg, right.dtype());
        msg += " column";
        return fail(CoreError::type(std::move(msg)));
    }
    // Aligned operands always have one length; anything else is a caller's broken invariant.
    if (left.len() != right.len()) internal_error("Column::compare: operands of different lengths");
    const std::size_t n = left.len();
    if (float_method) {
        const std::vector<double> a = left.to_f64_values(), b = right.to_f64_values();
        return from_bool(compare_doubles(a, b, n, op));
    }
    if (byte_method) {
        const BoolData& a = *left.as<BoolData>();
        const BoolData& b = *right.as<BoolData>();
        const auto av = a.values.span(), bv = b.values.span();
        return from_bool(compare_rows(n, op, [&](std::size_t i) -> std::optional<int> {
            if (!present(a.validity, i) || !present(b.validity, i)) return std::nullopt;
            return (av[i] != 0 ? 1 : 0) - (bv[i] != 0 ? 1 : 0);
        }));
    }
    if (text_method) {
        const StrData& a = *left.as<StrData>();
        const StrData& b = *right.as<StrData>();
        return from_bool(compare_rows(n, op, [&](std::size_t i) -> std::optional<int> {
            if (!present(a.validity, i) || !present(b.validity, i)) return std::nullopt;
            // char_traits<char> compares as unsigned bytes, a proper prefix first.
            const int c = a.strings.row(i).compare(b.strings.row(i));
            return (c > 0) - (c < 0);
        }));
    }
    const auto a = left.as<DatetimeData>()->values.span(), b = right.as<DatetimeData>()->values.span();
    return from_bool(compare_rows(n, op, [&](std::size_t i) -> std::optional<int> {
        if (a[i] == NAT || b[i] == NAT) return std::nullopt;
        return (a[i] > b[i]) - (a[i] < b[i]);
    }));
}

NumScalar Column::min_max(bool max) const {
    switch (kind()) {
        case ColumnKind::F64: return float_extreme<double>(as<F64Data>()->values.span(), max);
        case ColumnKind::F32: return float_extreme<float>(as<F32Data>()->values.span(), max);
        case ColumnKind::Bool: {
            const BoolData& d = *as<BoolData>();
            const auto v = d.values.span();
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
            auto best = int_extreme(d.values.span(), d.validity, max);
            return best ? NumScalar::from_i64(*best) : NumScalar::from_f64(kNaN);
        }
        case ColumnKind::I32: {
            const I32Data& d = *as<I32Data>();
            auto best = int_extreme(d.values.span(), d.validity, max);
            return best ? NumScalar::from_i32(*best) : NumScalar::from_f64(kNaN);
        }
        default: {
            const std::vector<double> v = to_f64_values();
            return float_extreme<double>(v, max);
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
    return doubles_to_int<std::int32_t>(*this, -2147483648.0, 2147483648.0, "int32");
}

namespace ops {

float narrow_to_f32(double x) {
    constexpr double kOverflow = 0x1.ffffffp127;  // halfway between FLT_MAX and 2^128
    if (x >= kOverflow) return std::numeric_limits<float>::infinity();
    if (x <= -kOverflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(x);
}

std::vector<std::int64_t> floor_div_i64_rows(const Column& left, const Column& right,
                                             std::span<const std::int64_t> a, std::span<const std::int64_t> b,
                                             std::uint64_t start, std::uint64_t end) {
    if (start > end || end > a.size() || end > b.size() || end > left.len() || end > right.len())
        internal_error("ops::floor_div_i64_rows: row range outside the operands");
    std::vector<std::int64_t> out(end - start, 0);
    for (std::uint64_t r = start; r < end; ++r) {
        if (!left.is_valid(r) || !right.is_valid(r)) continue;
        const std::int64_t x = a[r], y = b[r];
        if (y == 0) continue;  // excluded by the caller; never a trap
        std::int64_t q = util::wrapping_div(x, y);  // the minimum by -1 wraps to itself
        const std::int64_t rem = util::wrapping_rem(x, y);
        if (rem != 0 && ((rem < 0) != (y < 0))) q -= 1;
        out[r - start] = q;
    }
    return out;
}

std::vector<std::int32_t> narrow_i64_to_i32(std::span<const std::int64_t> values) {
    std::vector<std::int32_t> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(values[i])));
    return out;
}

}  // namespace ops
}  // namespace sarnel
