// One typed column: the unit of data of the whole system. A tagged record of seven kinds; copying a
// `Column` (or `clone`) shares every buffer and bitmap, and the few in-place writers go through the
// copy-on-write accessors, so every other holder keeps what it saw.
//
// Operations are declared here and defined by family under core/column/: storage.cpp (constructors,
// shape), access.cpp (presence, float views, missing rows), append.cpp (append, equality),
// take.cpp (gather, slice, put). Further families add their members here and their definitions in
// their own file under core/column/.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/column/bitmap.h"
#include "core/column/buffer.h"
#include "core/column/dtype.h"
#include "core/column/ops_types.h"
#include "core/column/order_types.h"
#include "core/column/strbuf.h"
#include "core/error.h"

namespace sarnel {

// The missing datetime: the smallest signed 64-bit value.
inline constexpr std::int64_t NAT = std::numeric_limits<std::int64_t>::min();

// Per-kind fields, in the order of their kind numbers.
struct F64Data {
    Buffer<double> values;
};
struct F32Data {
    Buffer<float> values;
};
struct BoolData {
    SharedBitmap validity;
    Buffer<std::uint8_t> values;  // 0 false, 1 true
};
struct I64Data {
    SharedBitmap validity;
    Buffer<std::int64_t> values;
};
struct I32Data {
    SharedBitmap validity;
    Buffer<std::int32_t> values;
};
struct StrData {
    SharedBitmap validity;
    StrBuf strings;
};
struct DatetimeData {
    Buffer<std::int64_t> values;  // UTC nanoseconds, NAT for a missing instant
};

// One value for a one-row append, already in the element type of the column it goes to: `f` for
// float64 and float32 (already rounded to float), `i` for int64, int32, bool (0 or 1) and datetime,
// `text` for str (the caller keeps the bytes alive until it is pushed). Not present: missing.
struct RowCell {
    bool present = false;
    double f = 0.0;
    std::int64_t i = 0;
    std::string_view text{};
};

class Column {
public:
    using Storage = std::variant<F64Data, F32Data, BoolData, I64Data, I32Data, StrData, DatetimeData>;

    // An empty float64 column.
    Column() = default;
    explicit Column(Storage data) : data_(std::move(data)) {}

    // ---- storage (column/storage.cpp) ----
    static Column from_f64(std::vector<double> v);
    static Column from_f32(std::vector<float> v);
    static Column from_bool(std::vector<std::uint8_t> v);
    static Column from_bool_with_validity(std::vector<std::uint8_t> v, SharedBitmap validity);
    static Column from_i64(std::vector<std::int64_t> v);
    static Column from_i64_with_validity(std::vector<std::int64_t> v, SharedBitmap validity);
    static Column from_i32(std::vector<std::int32_t> v);
    static Column from_i32_with_validity(std::vector<std::int32_t> v, SharedBitmap validity);
    static Column from_strings(std::vector<std::string> v, SharedBitmap validity = nullptr);
    static Column from_datetime_ns(std::vector<std::int64_t> v);
    // n rows of `dtype`, every one missing.
    static Column all_missing(DType dtype, std::uint64_t n);

    // Shares every buffer, bitmap and owner; copies no element.
    Column clone() const { return *this; }

    ColumnKind kind() const noexcept { return static_cast<ColumnKind>(data_.index()); }
    DType dtype() const noexcept { return kind_dtype(kind()); }
    std::uint64_t len() const noexcept;

    const Storage& storage() const noexcept { return data_; }
    Storage& storage_mut() noexcept { return data_; }
    template <class D>
    const D* as() const noexcept {
        return std::get_if<D>(&data_);
    }
    template <class D>
    D* as_mut() noexcept {
        return std::get_if<D>(&data_);
    }
    template <class F>
    decltype(auto) visit(F&& f) const {
        return std::visit(std::forward<F>(f), data_);
    }
    template <class F>
    decltype(auto) visit_mut(F&& f) {
        return std::visit(std::forward<F>(f), data_);
    }

    // The presence bitmap of a Bool, I64, I32 or Str column (absent when dense); null for the kinds
    // that mark missing rows in the value itself.
    const SharedBitmap* validity() const noexcept;
    SharedBitmap* validity_mut() noexcept;

    // ---- access and missing values (column/access.cpp) ----
    bool is_valid(std::uint64_t row) const;
    std::uint64_t null_count() const noexcept;
    std::uint64_t count_present() const noexcept { return len() - null_count(); }
    // One float per row; missing rows NaN, Str rows NaN.
    std::vector<double> to_f64_values() const;
    // The same values in a buffer: a float64 column's own (shared, nothing copied), any other kind
    // converted in one pass into a fresh one.
    Buffer<double> f64_buffer() const;
    // The values to_f64_values gives for rows [begin, end), written to out[0], out[stride], ... without
    // an intermediate vector (exports write straight into their destination). Requires begin <= end <= len().
    void write_f64_rows(std::uint64_t begin, std::uint64_t end, double* out, std::ptrdiff_t stride) const;
    // The stored element as a float, whatever the validity says.
    double value_f64_at(std::uint64_t pos) const;
    // Row 0's stored element as an integer (saturating for floats, NaN gives 0).
    std::int64_t first_as_i64() const;
    // One byte per row: 1 where the value is not 0.0 (NaN and missing count as true), Bool as stored.
    std::vector<std::uint8_t> truth_mask() const;
    // Appends n missing rows in place.
    void push_missing(std::uint64_t n);

    // ---- append and equality (column/append.cpp) ----
    // Appends other's rows in place; refuses a different kind and then changes nothing.
    Result<void> append(const Column& other);
    // The refusal append would give for other's rows, without changing anything.
    Result<void> check_append(const Column& other) const;
    // Appends one cell in place (amortised constant time; shared buffers are copied first).
    void push_cell(const RowCell& cell);
    bool equals(const Column& other) const;

    // ---- gather, slice, put (column/take.cpp) ----
    // Every position must be below len(); a new column with unshared buffers.
    Column take(std::span<const std::uint64_t> positions) const;
    // Requires start <= end <= len().
    Column slice(std::uint64_t start, std::uint64_t end) const;
    // A copy of this column with values written at positions (one value broadcast, or one per
    // position); values of an incompatible dtype are refused and nothing is built.
    Result<Column> put(std::span<const std::uint64_t> positions, const Column& values) const;
    Result<std::vector<std::uint8_t>> to_bool_values() const;
    Result<std::vector<std::int64_t>> to_datetime_values() const;

    // ---- arithmetic, comparison, extremes and integer views (column/ops.cpp) ----
    // Element-wise over aligned operands; the result dtype follows the promotion table, integers wrap.
    static Result<Column> arith(const Column& left, const Column& right, ArithOp op);
    // A Bool column without bitmap, one row per row; operands of different lengths are a broken invariant.
    static Result<Column> compare(const Column& left, const Column& right, CompareOp op);
    NumScalar min_max(bool max) const;
    std::vector<float> to_f32_values() const;
    Result<std::vector<std::int64_t>> to_i64_values() const;
    Result<std::vector<std::int32_t>> to_i32_values() const;

    // ---- casts between dtypes (column/cast.cpp) ----
    Result<Column> cast(DType target) const;

    // ---- ordering (column/order.cpp) ----
    // -1, 0 or 1 for the values stored at rows i and j (validity not consulted; NaN equals anything).
    int compare_at(std::uint64_t i, std::uint64_t j) const;
    std::optional<std::uint64_t> arg_extreme(bool max) const;
    Column cum_extreme(bool max) const;
    std::vector<DistinctGroup> first_occurrences() const;

    // ---- transforms (column/transform.cpp) ----
    Column shift(std::int64_t periods) const;
    Result<Column> round(std::int32_t decimals) const;
    Result<Column> select_by_mask(std::span<const std::uint8_t> mask, const Column& other, DType dtype) const;
    Column fill_direction(bool forward) const;

private:
    Storage data_;
};

// Releases every column and then the vector (columns release their buffers on destruction).
inline void release_all(std::vector<Column>& columns) { std::vector<Column>().swap(columns); }

}  // namespace sarnel
