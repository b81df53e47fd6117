// Construction and shape of columns.
#include <cmath>
#include <limits>

#include "core/column.h"

namespace sarnel {
namespace {

// The caller guarantees the bitmap covers exactly the rows; a mismatch would make presence tests
// read past the bitmap, so it is refused here once rather than at every read.
void check_validity(const SharedBitmap& validity, std::size_t rows) {
    // A null bitmap passes for any number of rows: it stands for a column in which no row is
    // marked missing.
    if (validity && validity->len != rows) internal_error("column validity length differs from its values");
}

}  // namespace

// Float columns take no bitmap, so there is nothing to check here: a missing row is held as NaN
// among the values, as all_missing fills them.
Column Column::from_f64(std::vector<double> v) { return Column(F64Data{Buffer<double>(std::move(v))}); }

Column Column::from_f32(std::vector<float> v) { return Column(F32Data{Buffer<float>(std::move(v))}); }

Column Column::from_bool(std::vector<std::uint8_t> v) { return from_bool_with_validity(std::move(v), nullptr); }

Column Column::from_bool_with_validity(std::vector<std::uint8_t> v, SharedBitmap validity) {
    // This has to come before the moves below, because v.size() is the row count only while v
    // still holds its rows.
    check_validity(validity, v.size());
    return Column(BoolData{std::move(validity), Buffer<std::uint8_t>(std::move(v))});
}

Column Column::from_i64(std::vector<std::int64_t> v) { return from_i64_with_validity(std::move(v), nullptr); }

Column Column::from_i64_with_validity(std::vector<std::int64_t> v, SharedBitmap validity) {
    check_validity(validity, v.size());
    return Column(I64Data{std::move(validity), Buffer<std::int64_t>(std::move(v))});
}

Column Column::from_i32(std::vector<std::int32_t> v) { return from_i32_with_validity(std::move(v), nullptr); }

Column Column::from_i32_with_validity(std::vector<std::int32_t> v, SharedBitmap validity) {
    check_validity(validity, v.size());
    return Column(I32Data{std::move(validity), Buffer<std::int32_t>(std::move(v))});
}

Column Column::from_strings(std::vector<std::string> v, SharedBitmap validity) {
    // Rows are counted in strings, not bytes, so an empty string needs its presence bit like the
    // others.
    check_validity(validity, v.size());
    return Column(StrData{std::move(validity), StrBuf::from_strings(std::move(v))});
}

// Datetimes have no bitmap either; NAT among the values marks a missing row.
Column Column::from_datetime_ns(std::vector<std::int64_t> v) {
    return Column(DatetimeData{Buffer<std::int64_t>(std::move(v))});
}

// Absence is written the way each kind stores it: NaN for floats, NAT for datetimes, and a cleared
// bitmap over zeros or empty strings for the rest.
Column Column::all_missing(DType dtype, std::uint64_t n) {
    // The bitmap goes through into_shared like every other, so n = 0 gives none.
    auto none_present = [n] { return ValidityBitmap::into_shared(ValidityBitmap::all_clear(n)); };
    switch (dtype) {
        case DType::Float64:
            return from_f64(std::vector<double>(n, std::numeric_limits<double>::quiet_NaN()));
        case DType::Float32:
            return from_f32(std::vector<float>(n, std::numeric_limits<float>::quiet_NaN()));
        case DType::Bool:
            return from_bool_with_validity(std::vector<std::uint8_t>(n, 0), none_present());
        case DType::Int64:
            return from_i64_with_validity(std::vector<std::int64_t>(n, 0), none_present());
        case DType::Int32:
            return from_i32_with_validity(std::vector<std::int32_t>(n, 0), none_present());
        case DType::Datetime:
            return from_datetime_ns(std::vector<std::int64_t>(n, NAT));
        case DType::Str: {
            // Empty rows still need n + 1 offsets: n = 3 gives [0, 0, 0, 0] and no bytes, so each
            // row spans 0 to 0.
            StrBuf s{Buffer<std::uint64_t>(std::vector<std::uint64_t>(n + 1, 0)), Buffer<std::uint8_t>()};
            return Column(StrData{none_present(), std::move(s)});
        }
    }
    internal_error("Column::all_missing: unknown dtype");
}

std::uint64_t Column::len() const noexcept {
    return visit([](const auto& d) -> std::uint64_t {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            // A string column holds one more offset than it has rows, so the count comes from
            // rows() and not from a buffer size.
            return d.strings.rows();
        } else {
            return d.values.size();
        }
    });
}

// There are two levels to test: a null result means the kind cannot carry a bitmap, while a
// pointer to a null SharedBitmap means it can but this column has none. The pointer leads into
// this column and must not outlive it.
const SharedBitmap* Column::validity() const noexcept {
    return visit([](const auto& d) -> const SharedBitmap* {
        if constexpr (requires { d.validity; }) {
            return &d.validity;
        } else {
            return nullptr;
        }
    });
}

// Gives the same two levels as validity(), but the handle can be replaced. The length is not
// compared here, so whoever installs a bitmap must keep one bit per row.
SharedBitmap* Column::validity_mut() noexcept {
    return visit_mut([](auto& d) -> SharedBitmap* {
        if constexpr (requires { d.validity; }) {
            return &d.validity;
        } else {
            return nullptr;
        }
    });
}

}  // namespace sarnel
