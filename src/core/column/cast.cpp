// Column::cast: every (source kind, target dtype) pair has one rule. Lossy conversions that would
// go unnoticed are refused; float to int64 truncates, text is trimmed, blank text is missing.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "core/column.h"
#include "core/column/cast_datetime.h"
#include "core/column/elementwise.h"
#include "core/column/ops.h"
#include "core/datetime.h"
#include "core/floats_to_bools.h"
#include "core/util/float_text.h"
#include "core/util/int_math.h"
#include "core/util/quote.h"
#include "core/util/trim.h"

namespace sarnel {
namespace {

SharedBitmap presence_bitmap(const Column& c) {
    const std::uint64_t n = c.len();
    std::vector<std::uint8_t> flags(n);
    for (std::uint64_t i = 0; i < n; ++i) flags[i] = c.is_valid(i) ? 1 : 0;
    return ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, std::move(flags)));
}

// ---- numbers to numbers --------------------------------------------------------------------

// The column's values as float64 (missing rows NaN), written once into a fresh buffer.
Column f64_of(const Column& c) {
    double* out = nullptr;
    Buffer<double> values = ops::fresh_f64(c.len(), out);
    c.write_f64_rows(0, c.len(), out, 1);
    return Column(F64Data{std::move(values)});
}

template <class T>
Result<Column> floats_to_int64(std::span<const T> v) {
    for (T x : v) {
        if (!std::isfinite(x)) {
            std::string msg = "cannot convert non-finite value (";
            util::append_float_text(msg, x);
            msg += ") to int64 (NaN / inf); fill or drop it first";
            return fail(CoreError::value(std::move(msg)));
        }
    }
    std::vector<std::int64_t> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = util::saturating_cast<std::int64_t>(v[i]);
    return Column::from_i64(std::move(out));
}

Result<Column> floats_to_int32(const Column& c) {
    const std::vector<double> v = c.to_f64_values();
    std::vector<std::int32_t> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double x = v[i];
        if (!(std::isfinite(x) && x == std::trunc(x) && x >= -2147483648.0 && x <= 2147483647.0)) {
            std::string msg = "cannot convert ";
            util::append_float_text(msg, x);
            msg += " to int32 (non-finite / non-integral / out of range)";
            return fail(CoreError::value(std::move(msg)));
        }
        out[i] = static_cast<std::int32_t>(x);
    }
    return Column::from_i32(std::move(out));
}

Column floats_to_bool(const Column& c) {
    const std::vector<double> v = c.to_f64_values();
    std::vector<std::uint8_t> present(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) present[i] = std::isnan(v[i]) ? 0 : 1;
    return Column::from_bool_with_validity(exec::floats_to_bools(v),
                                           ValidityBitmap::into_shared(ValidityBitmap::from_flags(v.size(), std::move(present))));
}

template <class T>
Column ints_to_bool(std::span<const T> v, const SharedBitmap& validity) {
    std::vector<std::uint8_t> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] != 0 ? 1 : 0;
    return Column::from_bool_with_validity(std::move(out), validity);
}

template <class To, class From>
std::vector<To> widen(std::span<const From> v) {
    std::vector<To> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if constexpr (std::is_same_v<From, std::uint8_t>) out[i] = v[i] != 0 ? 1 : 0;
        else out[i] = static_cast<To>(v[i]);
    }
    return out;
}

Result<Column> int64_to_int32(const I64Data& d) {
    const auto v = d.values.span();
    std::vector<std::int32_t> out(v.size(), 0);
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (d.validity && !d.validity->get(i)) continue;
        if (v[i] < std::numeric_limits<std::int32_t>::min() || v[i] > std::numeric_limits<std::int32_t>::max())
            return fail(CoreError::value("cannot convert " + std::to_string(v[i]) + " to int32 (out of range)"));
        out[i] = static_cast<std::int32_t>(v[i]);
    }
    return Column::from_i32_with_validity(std::move(out), d.validity);
}

// ---- text to numbers ---------------------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignore_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] >= 'A' && a[i] <= 'Z' ? a[i] | 0x20 : a[i]) != lower[i]) return false;
    return true;
}

// Decimal order of magnitude of the text's first significant digit plus its exponent: decides
// whether a value out of the double range overflowed (infinity) or underflowed (zero).
bool overflowed(std::string_view mantissa, std::int64_t exponent) {
    std::int64_t int_count = 0, first_int_nonzero = -1, frac_index = 0, first_frac_nonzero = -1;
    bool in_fraction = false;
    for (char c : mantissa) {
        if (c == '.') {
            in_fraction = true;
        } else if (!in_fraction) {
            if (c != '0' && first_int_nonzero < 0) first_int_nonzero = int_count;
            ++int_count;
        } else {
            ++frac_index;
            if (c != '0' && first_int_nonzero < 0 && first_frac_nonzero < 0) first_frac_nonzero = frac_index;
        }
    }
    std::int64_t order;
    if (first_int_nonzero >= 0) order = int_count - first_int_nonzero - 1;
    else if (first_frac_nonzero > 0) order = -first_frac_nonzero;
    else return false;
    return order + exponent >= 0;
}

// Optional sign, then "inf", "infinity" or "nan" in any case, or digits with at most one point and
// at least one digit, then an optional exponent. The nearest double; beyond the range an infinity.
std::optional<double> parse_float_text(std::string_view t) {
    double sign = 1.0;
    std::string_view s = t;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        sign = s[0] == '-' ? -1.0 : 1.0;
        s.remove_prefix(1);
    }
    if (equals_ignore_case(s, "inf") || equals_ignore_case(s, "infinity"))
        return sign * std::numeric_limits<double>::infinity();
    if (equals_ignore_case(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
    std::size_t i = 0, digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (is_digit(s[i])) ++digits;
        else if (s[i] == '.' && !point) point = true;
        else break;
    }
    if (digits == 0) return std::nullopt;
    const std::string_view mantissa = s.substr(0, i);
    std::int64_t exponent = 0;
    if (i < s.size()) {
        if (s[i] != 'e' && s[i] != 'E') return std::nullopt;
        std::size_t j = i + 1;
        std::int64_t esign = 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) esign = s[j++] == '-' ? -1 : 1;
        if (j == s.size()) return std::nullopt;
        for (; j < s.size(); ++j) {
            if (!is_digit(s[j])) return std::nullopt;
            if (exponent < 100000) exponent = exponent * 10 + (s[j] - '0');
        }
        exponent *= esign;
    }
    double value = 0.0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        value = overflowed(mantissa, exponent) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return sign * value;
}

// Optional sign and ASCII digits only, within the int64 range.
std::optional<std::int64_t> parse_int_text(std::string_view t) {
    std::string_view s = t;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t mag = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        if (__builtin_mul_overflow(mag, std::uint64_t{10}, &mag) ||
            __builtin_add_overflow(mag, static_cast<std::uint64_t>(c - '0'), &mag))
            return std::nullopt;
    }
    constexpr std::uint64_t kMaxMag = std::uint64_t{1} << 63;
    if (negative ? mag > kMaxMag : mag >= kMaxMag) return std::nullopt;
    return negative ? static_cast<std::int64_t>(std::uint64_t{0} - mag) : static_cast<std::int64_t>(mag);
}

CoreError string_error(std::string_view stored, const char* type_name) {
    std::string msg = "cannot convert string ";
    util::append_quoted(msg, stored);
    msg += " to ";
    msg += type_name;
    msg += " (astype)";
    return CoreError::value(std::move(msg));
}

// Rows that are present and not blank, with their trimmed text.
template <class F>
Result<void> for_each_filled(const StrData& d, F f) {
    const std::uint64_t n = d.strings.rows();
    for (std::uint64_t i = 0; i < n; ++i) {
        if (d.validity && !d.validity->get(i)) continue;
        const std::string_view stored = d.strings.row(i);
        const std::string_view t = util::trim_space(stored);
        if (t.empty()) continue;
        if (auto r = f(i, stored, t); !r) return r;
    }
    return {};
}

Result<Column> text_to_float(const StrData& d, bool f32) {
    std::vector<double> out(d.strings.rows(), std::numeric_limits<double>::quiet_NaN());
    auto r = for_each_filled(d, [&](std::uint64_t i, std::string_view stored, std::string_view t) -> Result<void> {
        auto v = parse_float_text(t);
        if (!v) return fail(string_error(stored, "float64"));
        out[i] = *v;
        return {};
    });
    if (!r) return fail(std::move(r.error()));
    if (!f32) return Column::from_f64(std::move(out));
    std::vector<float> narrow(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) narrow[i] = ops::narrow_to_f32(out[i]);
    return Column::from_f32(std::move(narrow));
}

Result<Column> text_to_int(const StrData& d, bool i32) {
    const std::uint64_t n = d.strings.rows();
    std::vector<std::int64_t> out(n, 0);
    std::vector<std::uint8_t> filled(n, 0);
    auto r = for_each_filled(d, [&](std::uint64_t i, std::string_view stored, std::string_view t) -> Result<void> {
        auto v = parse_int_text(t);
        if (!v) return fail(string_error(stored, "int64"));
        out[i] = *v;
        filled[i] = 1;
        return {};
    });
    if (!r) return fail(std::move(r.error()));
    SharedBitmap validity = ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, filled));
    if (!i32) return Column::from_i64_with_validity(std::move(out), std::move(validity));
    std::vector<std::int32_t> narrow(n, 0);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!filled[i]) continue;
        if (out[i] < std::numeric_limits<std::int32_t>::min() || out[i] > std::numeric_limits<std::int32_t>::max())
            return fail(string_error(d.strings.row(i), "int32"));
        narrow[i] = static_cast<std::int32_t>(out[i]);
    }
    return Column::from_i32_with_validity(std::move(narrow), std::move(validity));
}

// ---- anything to text --------------------------------------------------------------------

template <class F>
Column to_text(const Column& c, F write_row) {
    const std::uint64_t n = c.len();
    StrBuf out = StrBuf::empty();
    std::string text;
    for (std::uint64_t i = 0; i < n; ++i) {
        text.clear();
        write_row(text, i);
        out.push_row(text);
    }
    return Column(StrData{presence_bitmap(c), std::move(out)});
}

Column cast_to_str(const Column& c) {
    return c.visit([&](const auto& d) -> Column {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            return c.clone();
        } else {
            const auto v = d.values.span();
            return to_text(c, [&](std::string& out, std::uint64_t i) {
                if constexpr (std::is_same_v<D, F64Data> || std::is_same_v<D, F32Data>) util::append_float_text(out, v[i]);
                else if constexpr (std::is_same_v<D, BoolData>) out += v[i] != 0 ? "True" : "False";
                else if constexpr (std::is_same_v<D, DatetimeData>) datetime::append_naive(out, v[i]);
                else out += std::to_string(v[i]);
            });
        }
    });
}

}  // namespace

Result<Column> Column::cast(DType target) const {
    if (target == dtype()) return clone();
    if (target == DType::Str) return cast_to_str(*this);
    if (target == DType::Datetime) return cast::to_datetime(*this, TzSpec::utc());
    const ColumnKind k = kind();
    switch (k) {
        case ColumnKind::F64:
        case ColumnKind::F32:
            switch (target) {
                case DType::Float64: return f64_of(*this);
                case DType::Float32:
                    if (const auto* d = as<F64Data>()) return Column(F32Data{ops::narrow_all_to_f32(d->values.span())});
                    return from_f32(to_f32_values());
                case DType::Bool: return floats_to_bool(*this);
                case DType::Int64:
                    return k == ColumnKind::F64 ? floats_to_int64(as<F64Data>()->values.span())
                                                : floats_to_int64(as<F32Data>()->values.span());
                case DType::Int32: return floats_to_int32(*this);
                default: break;
            }
            break;
        case ColumnKind::Bool: {
            const BoolData& d = *as<BoolData>();
            switch (target) {
                case DType::Float64: return f64_of(*this);
                case DType::Float32: return from_f32(to_f32_values());
                case DType::Int64: return from_i64_with_validity(widen<std::int64_t>(d.values.span()), d.validity);
                case DType::Int32: return from_i32_with_validity(widen<std::int32_t>(d.values.span()), d.validity);
                default: break;
            }
            break;
        }
        case ColumnKind::I64: {
            const I64Data& d = *as<I64Data>();
            switch (target) {
                case DType::Float64: return f64_of(*this);
                case DType::Float32: return from_f32(to_f32_values());
                case DType::Bool: return ints_to_bool(d.values.span(), d.validity);
                case DType::Int32: return int64_to_int32(d);
                default: break;
            }
            break;
        }
        case ColumnKind::I32: {
            const I32Data& d = *as<I32Data>();
            switch (target) {
                case DType::Float64: return f64_of(*this);
                case DType::Float32: return from_f32(to_f32_values());
                case DType::Bool: return ints_to_bool(d.values.span(), d.validity);
                case DType::Int64: return from_i64_with_validity(widen<std::int64_t>(d.values.span()), d.validity);
                default: break;
            }
            break;
        }
        case ColumnKind::Str: {
            const StrData& d = *as<StrData>();
            switch (target) {
                case DType::Float64: return text_to_float(d, false);
                case DType::Float32: return text_to_float(d, true);
                case DType::Int64: return text_to_int(d, false);
                case DType::Int32: return text_to_int(d, true);
                case DType::Bool: return fail(CoreError::type("cannot cast a str column to bool"));
                default: break;
            }
            break;
        }
        case ColumnKind::Datetime: {
            switch (target) {
                case DType::Int64: {
                    const auto v = as<DatetimeData>()->values.span();
                    return from_i64_with_validity(std::vector<std::int64_t>(v.begin(), v.end()), presence_bitmap(*this));
                }
                case DType::Bool: return fail(CoreError::type("cannot cast a datetime64[ns] column to bool"));
                case DType::Float64:
                case DType::Float32:
                    return fail(CoreError::type(
                        "cannot cast a datetime column to float (lossy past 2^53 ns); use astype('int64') for the "
                        "exact epoch nanoseconds"));
                case DType::Int32:
                    return fail(CoreError::type(
                        "cannot cast a datetime column to int32 (epoch nanoseconds do not fit); use astype('int64') "
                        "for the exact epoch nanoseconds"));
                default: break;
            }
            break;
        }
    }
    internal_error("Column::cast: no rule for this pair");
}

}  // namespace sarnel
