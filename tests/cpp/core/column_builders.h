// Small builders and a printer for column tests: std::nullopt marks a missing row.
#pragma once

#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/column.h"
#include "core/datetime.h"
#include "core/util/float_text.h"

namespace sarnel::testing_columns {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();

// Reads the same list as values_of, so flags and values agree in length and order. into_shared
// gives null when every row is present, so {1, 3} builds a column with no bitmap while {1,
// nullopt} builds flags 1, 0.
template <class T>
SharedBitmap validity_of(std::initializer_list<std::optional<T>> rows) {
    std::vector<std::uint8_t> flags;
    for (const auto& r : rows) flags.push_back(r.has_value() ? 1 : 0);
    // The count is read before the move: taken inside the call, flags.size() could be evaluated
    // after the vector was emptied.
    const std::uint64_t n = flags.size();
    return ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, std::move(flags)));
}

// A missing row leaves T{} as its placeholder, 0 or an empty string, so that later rows keep their
// positions.
template <class T>
std::vector<T> values_of(std::initializer_list<std::optional<T>> rows) {
    std::vector<T> v;
    for (const auto& r : rows) v.push_back(r.value_or(T{}));
    return v;
}

inline Column i64(std::initializer_list<std::optional<std::int64_t>> rows) {
    return Column::from_i64_with_validity(values_of(rows), validity_of(rows));
}
inline Column i32(std::initializer_list<std::optional<std::int32_t>> rows) {
    return Column::from_i32_with_validity(values_of(rows), validity_of(rows));
}
// Goes through bytes by hand, since values_of<bool> would give the bit-packed std::vector<bool>
// and not a vector of bytes.
inline Column bools(std::initializer_list<std::optional<bool>> rows) {
    std::vector<std::uint8_t> v;
    for (const auto& r : rows) v.push_back(r.value_or(false) ? 1 : 0);
    return Column::from_bool_with_validity(std::move(v), validity_of(rows));
}
inline Column strs(std::initializer_list<std::optional<std::string>> rows) {
    return Column::from_strings(values_of(rows), validity_of(rows));
}
// These three take no std::nullopt: a missing float is a NaN, and a missing datetime is NAT,
// inside the values themselves.
inline Column f64(std::vector<double> v) { return Column::from_f64(std::move(v)); }
inline Column f32(std::vector<float> v) { return Column::from_f32(std::move(v)); }
inline Column dts(std::vector<std::int64_t> v) { return Column::from_datetime_ns(std::move(v)); }

// "int64[1, NA, 3]": present values as text, missing rows as NA.
inline std::string show(const Column& c) {
    std::string out(dtype_name(c.dtype()));
    out += "[";
    for (std::uint64_t i = 0; i < c.len(); ++i) {
        if (i) out += ", ";
        // Validity is asked first, so the placeholder under a missing row is never printed;
        // i64({1, std::nullopt}) shows as int64[1, NA].
        if (!c.is_valid(i)) {
            out += "NA";
            continue;
        }
        c.visit([&](const auto& d) {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, StrData>) {
                out += "\"" + std::string(d.strings.row(i)) + "\"";
            } else {
                const auto v = d.values.span()[i];
                if constexpr (std::is_same_v<D, F64Data> || std::is_same_v<D, F32Data>) {
                    util::append_float_text(out, v);
                } else if constexpr (std::is_same_v<D, BoolData>) {
                    // Bools are stored as bytes, which std::to_string would print as 1 or 0.
                    out += v ? "true" : "false";
                } else if constexpr (std::is_same_v<D, DatetimeData>) {
                    out += datetime::format_naive(v);
                } else {
                    out += std::to_string(v);
                }
            }
        });
    }
    return out + "]";
}

}  // namespace sarnel::testing_columns
