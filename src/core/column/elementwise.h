// Element-wise operations between two operands, each a column or one value standing for every row:
// arithmetic, division, comparison, three-valued logic, and the one-operand math functions.
// Float64 operands are read where they lie; results are written once into fresh buffers.
#pragma once

#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <type_traits>
#include <memory>
#include <span>
#include <vector>

#include "core/column.h"
#include "core/util/large_pages.h"

namespace sarnel::ops {

// One side of an element-wise operation: a column as long as the result, or (broadcast) a one-row
// column whose value stands for every row of the other side.
struct Operand {
    const Column& column;
    bool broadcast = false;
};

// `+`, `-`, `*` under the promotion table of Column::arith; integers wrap. Two columns of different
// lengths give the shorter length.
Result<Column> arith(Operand left, Operand right, ArithOp op);
// IEEE quotient as float64, whatever the operand kinds (two bool columns are refused).
Result<Column> true_divide(Operand left, Operand right);
// Floor of the quotient: integer division rounding toward negative infinity between integer and
// bool columns unless the divisor holds a present zero, else the floor of the float64 quotient.
Result<Column> floor_divide(Operand left, Operand right);
// A Bool column without bitmap; a missing row on either side is false (true for `!=`).
Result<Column> compare(Operand left, Operand right, CompareOp op);

enum class LogicalOp : std::uint8_t { And = 0, Or = 1, Xor = 2 };

// Three-valued `&`, `|`, `^` on the truth of each cell: a bool, int64 or int32 cell whose validity
// bit is clear is missing; every other cell is true when its value read as a float is not zero.
// `&` and `|` follow Kleene logic, `^` is missing when either side is.
Column logical(Operand left, Operand right, LogicalOp op);
// Negated truth: missing bool, int64 and int32 cells stay missing; other kinds are never missing.
Column invert(const Column& column);

enum class MathFn : std::uint8_t {
    Acos, Asin, Atan, Ceil, Cos, Cosh, Exp, Floor, Ln, Log10, Sin, Sinh, Sqrt, Tan, Tanh,
};

// The function of every value as float64 (missing cells NaN); str and datetime are refused.
Result<Column> math(const Column& column, MathFn fn);

// Each value rounded half to even at `decimals` places: x * 10^d rounded, then divided by 10^d; for
// negative d, x / 10^-d rounded, then multiplied by 10^-d, so that the result is a whole multiple of
// the power of ten. NaN stays NaN bit for bit. `scratch`: out is read back right away, so it is never
// stored around the caches (ops::stream_writes).
void round_half_even(double* out, const double* values, std::uint64_t n, std::int32_t decimals, bool scratch = false);

// A float64 buffer of n elements left unset, for a kernel that writes each element once; `data`
// receives where to write. Readers see an ordinary buffer; a later writer copies it first.
Buffer<double> fresh_f64(std::uint64_t n, double*& data);
Buffer<std::uint8_t> fresh_bytes(std::uint64_t n, std::uint8_t*& data);
// The same for any element type; large blocks ask for huge pages and are reused once released
// (util::allocate_large).

template <class T>
Buffer<T> fresh_values(std::uint64_t n, T*& data) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (n > std::numeric_limits<std::uint64_t>::max() / sizeof(T)) throw std::bad_alloc();
    const auto bytes = static_cast<std::size_t>(n * sizeof(T));
    data = static_cast<T*>(util::allocate_large(bytes));
    std::shared_ptr<T[]> block(data, [bytes](T* p) noexcept { util::release_large(p, bytes); });
    return Buffer<T>::external(data, n, std::move(block));
}
// Whether a kernel touching `bytes` (read and written), `written` of them into its result, stores
// the result around the caches (non-temporal stores): from a few tens of MiB on the data cannot stay
// cached anyway, and a plain store first reads every line it fills. Not into a result larger than
// the blocks the allocator keeps: that one is freshly mapped, and the kernel's zeroing of each new
// page leaves the page in the cache, where a plain store finds it (a streamed one would write the
// memory a second time). A WideWrites scope alive on this thread counts instead of `bytes` when it is
// larger: each kernel of a frame transform is then one part of a larger pass.
bool stream_writes(std::uint64_t bytes, std::uint64_t written) noexcept;

class WideWrites {
public:
    explicit WideWrites(std::uint64_t bytes) noexcept;
    ~WideWrites();
    WideWrites(const WideWrites&) = delete;
    WideWrites& operator=(const WideWrites&) = delete;

private:
    std::uint64_t outer_;
};

// bytes from src to dst (not overlapping), around the caches when stream_writes(2 * bytes).
void copy_bytes(void* dst, const void* src, std::uint64_t bytes) noexcept;

// Each value rounded to float32 as the hardware conversion does (to infinity past the largest
// float's rounding boundary; NaN stays NaN with its sign).
Buffer<float> narrow_all_to_f32(std::span<const double> values);

// One byte per row: 1 where the cell holds a value (a float that is not NaN, a datetime that is not
// NaT, a set validity bit), or with `present` false, 1 where it is missing.
Buffer<std::uint8_t> presence_bytes(const Column& column, bool present);
// Each acc[row] (a byte 0 or 1) combined with the row's presence byte: `and` unless `any`, then `or`.
void fold_presence(const Column& column, std::uint8_t* acc, bool any);
// keep[row] != 0 ? values[row] : fill (its bits), written once.
Buffer<double> select_f64(std::span<const double> values, const std::uint8_t* keep, double fill);
// The values with every row whose bits equal find's (and that is present in `validity`, when there is
// one) holding write's bits instead; nothing when no row matches.
std::optional<Buffer<double>> replace_bits(std::span<const double> values, double find, double write,
                                           const ValidityBitmap* validity);
std::optional<Buffer<std::int64_t>> replace_bits(std::span<const std::int64_t> values, std::int64_t find,
                                                 std::int64_t write, const ValidityBitmap* validity);
// One bit per row (bit r of word r / 64) over every column: set where the row is present in each
// column, or with `any`, in some column; no bit past `rows` is set. Every column has `rows` rows.
std::vector<std::uint64_t> presence_words(std::span<const Column> columns, std::uint64_t rows, bool any);
// The same over rows [begin, end) of every column (begin a multiple of 64, each column at least end
// rows long): word k of acc (k < ceil((end - begin) / 64)) covers rows begin + 64k onwards.
void presence_words(std::span<const Column> columns, std::uint64_t begin, std::uint64_t end, bool any, std::uint64_t* acc);
// The first row at or after `from` whose cell is missing (Column::is_valid false), or len() if none.
std::uint64_t first_missing(const Column& column, std::uint64_t from = 0);
// The values with every NaN replaced by `fill` (its bits), written once; rows before `first` (where
// the caller knows there is no NaN) are copied as they are.
Buffer<double> fill_nan_f64(std::span<const double> values, double fill, std::uint64_t first = 0);

}  // namespace sarnel::ops
