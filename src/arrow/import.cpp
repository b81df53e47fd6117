/*
 * Takes over Arrow arrays and streams through the C interfaces and turns them into columns. A
 * moved array sits in a shared ArrayOwner; a column that points into its buffers keeps that owner,
 * so the producer's release runs when the last such column is gone. import_node checks an array
 * against its schema before reading it, then shares the buffers when layout and alignment fit and
 * converts otherwise. import_c_data imports one array, while import_stream imports each batch and
 * appends it to the columns so far. Text is checked for UTF-8 once a column is complete.
 */
#include "arrow/import.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "arrow/format.h"
#include "core/util/int_math.h"
#include "core/util/utf8.h"

namespace sarnel::arrow {

// The interface lets a struct be moved by copying its bytes, provided the source is then marked
// released. Zeroing it clears release, so the producer's callback is left to this object's
// destructor.
ArrayOwner::ArrayOwner(ArrowArray* moved_from) noexcept : array_(*moved_from) {
    std::memset(moved_from, 0, sizeof(ArrowArray));
}

ArrayOwner::~ArrayOwner() {
    if (array_.release != nullptr) array_.release(&array_);
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

CoreError invalid(std::string what) { return CoreError::value("Invalid argument error: " + std::move(what)); }
CoreError not_implemented(const ArrowType& t) {
    return CoreError::value("Not yet implemented: sarnel cannot import an Arrow " + type_name(t) + " column");
}
CoreError stream_error(std::string what) {
    return CoreError::value("C Data interface error: " + std::move(what));
}

using Owner = std::shared_ptr<const void>;

// One array node to read: its struct, its schema, the logical rows [offset, offset + length) and the
// owner that keeps the whole moved tree alive.
struct Node {
    const ArrowArray& a;
    const ArrowSchema& s;
    // Reads use these two and not a.offset and a.length: in a stream the batch's own offset is
    // added, and the child may be longer than the batch.
    std::int64_t offset;
    std::int64_t length;
    const Owner& owner;
};

// Arrow numbers bits from the least significant: i = 10 reads bit 2 of byte 1.
bool bit_at(const void* bits, std::int64_t i) {
    return (static_cast<const std::uint8_t*>(bits)[i >> 3] >> (i & 7)) & 1;
}

// Presence bits of the node's rows; absent when every row is present.
SharedBitmap validity_of(const Node& n) {
    const void* bits = n.a.n_buffers > 0 ? n.a.buffers[0] : nullptr;
    // A null count of 0 covers the whole array and so this slice of it. A count of -1 means not
    // computed, and goes on to read the bits.
    if (bits == nullptr || n.a.null_count == 0) return nullptr;
    const auto rows = static_cast<std::uint64_t>(n.length);
    ValidityBitmap b = ValidityBitmap::all_clear(rows);
    // At offset 16 with 70 rows, 9 bytes are copied from byte 2 and the second word keeps its low
    // 6 bits. The copied bytes line up with the words on a little-endian host.
    if (n.offset % 8 == 0) {
        // Whole bytes: copy them into the words and clear the bits past the last row.
        std::memcpy(b.words.data(), static_cast<const std::uint8_t*>(bits) + n.offset / 8, (rows + 7) / 8);
        if (rows % 64 != 0) b.words.back() &= (std::uint64_t{1} << (rows % 64)) - 1;
    } else {
        for (std::uint64_t i = 0; i < rows; ++i) {
            if (bit_at(bits, n.offset + static_cast<std::int64_t>(i))) b.set(i);
        }
    }
    return ValidityBitmap::into_shared(std::move(b));
}

// Must follow the same rule as validity_of: floats decides with one whether to copy and with the
// other which rows get NaN.
bool present(const Node& n, std::int64_t i) {
    const void* bits = n.a.n_buffers > 0 ? n.a.buffers[0] : nullptr;
    return bits == nullptr || n.a.null_count == 0 || bit_at(bits, n.offset + i);
}

template <class T>
const T* data_at(const Node& n, int buffer) {
    return static_cast<const T*>(n.a.buffers[buffer]);
}

// The node's values as a column buffer: shared when aligned, else copied.
template <class T>
Buffer<T> values_buffer(const Node& n, int buffer) {
    const T* base = data_at<T>(n, buffer);
    // An empty array may come with a null buffer, so no pointer arithmetic is done on it.
    if (n.length == 0 || base == nullptr) return Buffer<T>(std::vector<T>());
    const T* first = base + n.offset;
    // A producer may hand over an address that is not aligned for T, and reading a T through such
    // a pointer is undefined; the memcpy below has no such need. A shared buffer is given the
    // owner so that the memory outlives its use.
    if (reinterpret_cast<std::uintptr_t>(first) % alignof(T) == 0) {
        return Buffer<T>::external(first, static_cast<std::uint64_t>(n.length), n.owner);
    }
    std::vector<T> copy(static_cast<std::size_t>(n.length));
    std::memcpy(copy.data(), first, copy.size() * sizeof(T));
    return Buffer<T>(std::move(copy));
}

// Reads element i of a possibly unaligned buffer.
template <class T>
T load(const Node& n, int buffer, std::int64_t i) {
    T v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(n.a.buffers[buffer]) + (n.offset + i) * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
    return v;
}

// Every From used here fits in 64 signed bits, so no value changes. Null rows are converted too;
// their content does not matter because the bitmap marks them.
template <class From>
Column widened_ints(const Node& n) {
    std::vector<std::int64_t> v(static_cast<std::size_t>(n.length));
    for (std::int64_t i = 0; i < n.length; ++i) v[i] = static_cast<std::int64_t>(load<From>(n, 1, i));
    return Column(I64Data{validity_of(n), Buffer<std::int64_t>(std::move(v))});
}

// Floats: shared without nulls, else copied with NaN in the null rows.
template <class T, class D>
Column floats(const Node& n) {
    // Missing floats have to be NaN in the values, so the buffer is shared only without a bitmap.
    // A bitmap may still have no cleared bit in this slice, in which case the copy equals the
    // source.
    if (validity_of(n) == nullptr) return Column(D{values_buffer<T>(n, 1)});
    std::vector<T> v(static_cast<std::size_t>(n.length));
    for (std::int64_t i = 0; i < n.length; ++i) v[i] = present(n, i) ? load<T>(n, 1, i) : std::numeric_limits<T>::quiet_NaN();
    return Column(D{Buffer<T>(std::move(v))});
}

// Instants from a count of `per` nanoseconds; null rows and overflows NaT.
template <class T>
Column scaled_instants(const Node& n, std::int64_t per) {
    // Starting from NaT lets null rows and overflowing products simply be left alone.
    std::vector<std::int64_t> v(static_cast<std::size_t>(n.length), NAT);
    for (std::int64_t i = 0; i < n.length; ++i) {
        if (!present(n, i)) continue;
        std::int64_t out = 0;
        // With days, `per` is 86,400,000,000,000: day 106,751 still fits in 64 bits and day
        // 106,752 overflows, so that row stays NaT.
        if (!__builtin_mul_overflow(static_cast<std::int64_t>(load<T>(n, 1, i)), per, &out)) v[i] = out;
    }
    return Column(DatetimeData{Buffer<std::int64_t>(std::move(v))});
}

double pow10(std::int32_t s) { return std::pow(10.0, static_cast<double>(s)); }

// A two's-complement integer of `words` 64-bit little-endian words, to the nearest double: the top
// 64 significant bits with a sticky bit for the rest, rounded once by the conversion.
double wide_int_to_double(const std::uint64_t* w, int words) {
    const bool negative = (w[words - 1] >> 63) != 0;
    std::uint64_t mag[4] = {0, 0, 0, 0};
    // Negation inverts all bits and adds 1, and the 1 moves on to the next word only when this one
    // wrapped to 0. For -2^64 the words are {0, all ones}: the first inverts to all ones and wraps
    // to 0, the second inverts to 0 and becomes 1, giving {0, 1}.
    std::uint64_t carry = negative ? 1 : 0;
    for (int k = 0; k < words; ++k) {
        const std::uint64_t x = negative ? ~w[k] : w[k];
        mag[k] = x + carry;
        carry = (carry != 0 && mag[k] == 0) ? 1 : 0;
    }
    // Finds the highest non-zero word; a magnitude that fits in one word converts directly, with a
    // single rounding.
    int top = words - 1;
    while (top > 0 && mag[top] == 0) --top;
    double r = 0.0;
    if (top == 0) {
        r = static_cast<double>(mag[0]);
    } else {
        const int lead = 63 - std::countl_zero(mag[top]);  // highest set bit within the top word
        const int shift = lead + 1;                        // bits to take from the word below
        // head is the 64 highest bits starting at the leading one. For mag {0, 1}, lead is 0 and
        // shift is 1, so head is 2^63 and the result is 2^63 * 2^1 = 2^64. A shift of 64 is
        // handled apart because shifting a 64-bit value by 64 is undefined.
        std::uint64_t head = shift == 64 ? mag[top] : (mag[top] << (64 - shift)) | (mag[top - 1] >> shift);
        bool sticky = shift != 64 && (mag[top - 1] & ((std::uint64_t{1} << shift) - 1)) != 0;
        if (shift == 64) sticky = mag[top - 1] != 0;
        for (int k = top - 2; k >= 0; --k) sticky = sticky || mag[k] != 0;
        // A double keeps 53 of head's 64 bits. Setting the lowest one when anything non-zero was
        // cut off keeps a value just above the halfway point from being rounded as an exact tie.
        if (sticky) head |= 1;
        r = std::ldexp(static_cast<double>(head), shift + 64 * (top - 1));
    }
    return negative ? -r : r;
}

Column decimals(const Node& n, const ArrowType& t) {
    // This is 0 for 32-bit decimals, which do not use it; the wide branch sees 2 or 4, within the
    // four words of w.
    const int words = t.bit_width / 64;
    std::vector<double> v(static_cast<std::size_t>(n.length), kNaN);
    const double scale = pow10(t.scale);
    const auto* base = static_cast<const std::uint8_t*>(n.a.buffers[1]);
    for (std::int64_t i = 0; i < n.length; ++i) {
        if (!present(n, i)) continue;
        // Cells are copied out before use, since the buffer may not be aligned for their type.
        const std::uint8_t* cell = base + (n.offset + i) * (t.bit_width / 8);
        double unscaled = 0.0;
        if (t.bit_width == 32) {
            std::int32_t x;
            std::memcpy(&x, cell, 4);
            unscaled = static_cast<double>(x);
        } else if (t.bit_width == 64) {
            std::int64_t x;
            std::memcpy(&x, cell, 8);
            unscaled = static_cast<double>(x);
        } else {
            std::uint64_t w[4];
            std::memcpy(w, cell, static_cast<std::size_t>(words) * 8);
            unscaled = wide_int_to_double(w, words);
        }
        // An unscaled 12345 with scale 2 gives 123.45; a negative scale makes the divisor a
        // fraction, so scale -2 turns 5 into 500.
        v[i] = unscaled / scale;
    }
    return Column(F64Data{Buffer<double>(std::move(v))});
}

// Offsets of rows [offset, offset + length] must start at 0 or above and never decrease.
template <class O>
Result<std::pair<O, O>> check_offsets(const Node& n) {
    // n.length rows are bounded by n.length + 1 offsets. Needs a non-null offset buffer, which
    // strings has once the length is above 0.
    O prev = load<O>(n, 1, 0);
    const O first = prev;
    if (first < 0) return std::unexpected(invalid("string offsets start below 0"));
    for (std::int64_t i = 1; i <= n.length; ++i) {
        const O o = load<O>(n, 1, i);
        // Offset i ends row i - 1, hence the row number reported.
        if (o < prev) return std::unexpected(invalid("string offsets decrease at row " + std::to_string(i - 1)));
        prev = o;
    }
    return std::pair{first, prev};
}

template <class O>
Result<Column> strings(const Node& n) {
    // Returns before any offset is read, since an empty array may have a null offset buffer.
    if (n.length == 0) return Column(StrData{validity_of(n), StrBuf::empty()});
    if (n.a.buffers[2] == nullptr && n.a.buffers[1] != nullptr) {
        // Only an array whose texts are all empty may leave the data buffer out.
        auto bounds = check_offsets<O>(n);
        if (!bounds) return std::unexpected(bounds.error());
        if (bounds->first != bounds->second) return std::unexpected(invalid("string data buffer is null"));
    }
    auto bounds = check_offsets<O>(n);
    if (!bounds) return std::unexpected(bounds.error());
    const auto [f, l] = *bounds;
    const auto* data = static_cast<const std::uint8_t*>(n.a.buffers[2]);
    StrBuf s;
    const auto* first_offset = reinterpret_cast<const std::uint8_t*>(n.a.buffers[1]) + n.offset * static_cast<std::int64_t>(sizeof(O));
    // Offsets can be shared when they are already 64-bit, aligned and relative to the first text
    // byte, which holds when the first one is 0.
    if (sizeof(O) == 8 && f == 0 && reinterpret_cast<std::uintptr_t>(first_offset) % 8 == 0) {
        // Non-negative, non-decreasing 64-bit offsets read the same as unsigned ones.
        s.offsets = Buffer<std::uint64_t>::external(reinterpret_cast<const std::uint64_t*>(first_offset),
                                                    static_cast<std::uint64_t>(n.length) + 1, n.owner);
    } else {
        // Otherwise they are widened and rebased: 5, 8, 12 becomes 0, 3, 7, matching a byte buffer
        // that begins at data + 5 and has 7 bytes.
        std::vector<std::uint64_t> rebased(static_cast<std::size_t>(n.length) + 1);
        for (std::int64_t i = 0; i <= n.length; ++i) rebased[i] = static_cast<std::uint64_t>(load<O>(n, 1, i) - f);
        s.offsets = Buffer<std::uint64_t>(std::move(rebased));
    }
    // With no text at all the data pointer may be null, so a fresh empty buffer is used instead of
    // wrapping it.
    const auto count = static_cast<std::uint64_t>(l - f);
    s.bytes = count == 0 ? Buffer<std::uint8_t>(std::vector<std::uint8_t>())
                         : Buffer<std::uint8_t>::external(data + f, count, n.owner);
    return Column(StrData{validity_of(n), std::move(s)});
}

// The most buffers a string view array can have: validity, views, one data buffer for each buffer
// index a cell can name (a signed 32-bit number) and their sizes.
constexpr std::int64_t kMostViewBuffers = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1 + 3;

// String views: 16-byte cells, inline up to 12 bytes, else (prefix, buffer index, offset) into the
// variadic buffers whose sizes the last buffer lists; the buffer count is within kMostViewBuffers.
// Copied into one text buffer.
Result<Column> string_views(const Node& n) {
    const std::int64_t variadic = n.a.n_buffers - 3;
    const auto* sizes = static_cast<const std::int64_t*>(n.a.buffers[n.a.n_buffers - 1]);
    if (variadic > 0 && sizes == nullptr) return std::unexpected(invalid("string view buffer sizes are null"));
    // A null buffer is accepted when its size is 0: long cells hold more than 12 bytes, so none
    // can pass the bounds test against it.
    for (std::int64_t k = 0; k < variadic; ++k) {
        if (n.a.buffers[2 + k] == nullptr && sizes[k] != 0) return std::unexpected(invalid("string view data buffer is null"));
    }
    std::vector<std::uint64_t> offsets(static_cast<std::size_t>(n.length) + 1, 0);
    std::vector<std::uint8_t> bytes;
    const auto* views = static_cast<const std::uint8_t*>(n.a.buffers[1]);
    for (std::int64_t i = 0; i < n.length; ++i) {
        // A null row gets an end equal to its start, that is an empty text, and its cell is not
        // read.
        offsets[i + 1] = offsets[i];
        if (!present(n, i)) continue;
        const std::uint8_t* cell = views + (n.offset + i) * 16;
        std::int32_t len;
        std::memcpy(&len, cell, 4);
        if (len < 0) return std::unexpected(invalid("string view length below 0 at row " + std::to_string(i)));
        if (len <= 12) {
            bytes.insert(bytes.end(), cell + 4, cell + 4 + len);
        } else {
            std::int32_t index;
            std::int32_t start;
            std::memcpy(&index, cell + 8, 4);
            std::memcpy(&start, cell + 12, 4);
            // The sum is done in 64 bits, as two 32-bit values near their maximum would overflow.
            // A 20-byte text at start 100 needs a buffer of at least 120 bytes. The 4-byte prefix
            // in the cell is not compared with the text.
            if (index < 0 || index >= variadic || start < 0 ||
                static_cast<std::int64_t>(start) + len > sizes[index]) {
                return std::unexpected(invalid("string view outside its data buffer at row " + std::to_string(i)));
            }
            const auto* src = static_cast<const std::uint8_t*>(n.a.buffers[2 + index]) + start;
            bytes.insert(bytes.end(), src, src + len);
        }
        offsets[i + 1] = bytes.size();
    }
    StrBuf s;
    s.offsets = Buffer<std::uint64_t>(std::move(offsets));
    s.bytes = Buffer<std::uint8_t>(std::move(bytes));
    return Column(StrData{validity_of(n), std::move(s)});
}

// The first present row of a str column whose bytes are not UTF-8, if any. A producer may hand over
// any bytes, and text that is not UTF-8 cannot become a Python str later. One pass over all the
// bytes (32 at a time where the processor allows) and a look at each row's first byte: the bytes are
// valid as a whole and no row starts inside a character exactly when every row is valid on its
// own. Only a failure goes row by row, skipping null rows, whose bytes are never read as text.
std::optional<std::uint64_t> first_invalid_utf8_row(const Column& column) {
    const auto* d = column.as<StrData>();
    if (d == nullptr) return std::nullopt;
    const auto offsets = d->strings.offsets.span();
    const auto bytes = d->strings.bytes.span();
    const std::uint64_t rows = d->strings.rows();
    if (rows == 0) return std::nullopt;
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()) + offsets[0],
                               static_cast<std::size_t>(offsets[rows] - offsets[0]));
    bool whole = util::is_utf8(all);
    for (std::uint64_t i = 0; whole && i < rows; ++i) {
        // Catches a character split between rows: the bytes C3 and A9 are valid together, but if
        // A9 opens the second row it has the 10xxxxxx form of a continuation byte. The first test
        // skips empty rows at the end, whose start is past the last byte.
        if (offsets[i] < offsets[rows] && (bytes[offsets[i]] & 0xC0) == 0x80) whole = false;
    }
    if (whole) return std::nullopt;
    for (std::uint64_t i = 0; i < rows; ++i) {
        if (!column.is_valid(i)) continue;
        const std::string_view text = d->strings.row(i);
        if (util::utf8_valid_up_to(text) != text.size()) return i;
    }
    // Reached when the bad bytes all belong to null rows.
    return std::nullopt;
}

// The name serves the message alone. Columns that are not text pass at once.
Result<void> check_utf8(const Column& column, std::string_view name) {
    const auto row = first_invalid_utf8_row(column);
    if (!row) return {};
    const std::string which = name.empty() ? "the string array" : "string column \"" + std::string(name) + "\"";
    return std::unexpected(invalid(which + " is not valid UTF-8 at row " + std::to_string(*row)));
}

Result<Column> import_node(const Node& n, int depth);

// The checks every array node passes before any of its buffers is read.
Result<ArrowType> check_node(const ArrowArray& a, const ArrowSchema& s, std::int64_t offset, std::int64_t length) {
    if (s.format == nullptr) return std::unexpected(invalid("schema format is null"));
    auto type = parse_format(s.format);
    if (!type) return std::unexpected(type.error());
    // The caller's offset and length are checked as well as the array's own, since a stream passes
    // a window that can differ from them.
    if (a.length < 0 || a.offset < 0 || length < 0 || offset < 0) return std::unexpected(invalid("negative length or offset"));
    std::int64_t end = 0;
    if (__builtin_add_overflow(offset, length, &end)) return std::unexpected(invalid("offset + length overflows"));
    // No buffer holds more bytes than a signed 64-bit count: past this bound the byte position of a
    // row (up to 32 bytes an element) would overflow before any read.
    if (end > std::numeric_limits<std::int64_t>::max() / 32) return std::unexpected(invalid("offset + length past any buffer"));
    if (a.null_count < -1 || a.null_count > a.length) return std::unexpected(invalid("null count outside [-1, length]"));
    if (a.n_buffers < 0 || a.n_children < 0) return std::unexpected(invalid("negative buffer or child count"));
    if (a.n_buffers > 0 && a.buffers == nullptr) return std::unexpected(invalid("buffers pointer is null"));
    if (a.n_children > 0 && a.children == nullptr) return std::unexpected(invalid("children pointer is null"));
    // import_node looks at the schema's dictionary alone to pick its path, and decode_dictionary
    // then dereferences the array's.
    if ((s.dictionary != nullptr) != (a.dictionary != nullptr)) {
        return std::unexpected(invalid("dictionary of the schema and of the array do not match"));
    }
    return type;
}

// Types with a conversion in import_node. A type added here needs a case in its switch, or it ends
// at the not-implemented error there; Null is handled before the switch.
bool supported_leaf(TypeId id) {
    switch (id) {
        case TypeId::Null: case TypeId::Boolean: case TypeId::Int8: case TypeId::Int16: case TypeId::Int32:
        case TypeId::Int64: case TypeId::UInt8: case TypeId::UInt16: case TypeId::UInt32: case TypeId::UInt64:
        case TypeId::Float32: case TypeId::Float64: case TypeId::Utf8: case TypeId::LargeUtf8: case TypeId::Utf8View:
        case TypeId::Decimal: case TypeId::Date32: case TypeId::Date64: case TypeId::Timestamp: return true;
        default: return false;
    }
}

// Dictionary arrays: the indices' rows looked up in the imported dictionary; a null index is a
// missing row.
Result<Column> decode_dictionary(const Node& n, const ArrowType& index_type, int depth) {
    const ArrowArray& da = *n.a.dictionary;
    const ArrowSchema& ds = *n.s.dictionary;
    auto dict_type = check_node(da, ds, da.offset, da.length);
    if (!dict_type) return std::unexpected(dict_type.error());
    if (!supported_leaf(dict_type->id)) return std::unexpected(not_implemented(*dict_type));
    // The same owner is passed on, because the dictionary belongs to the tree that owner releases.
    auto values = import_node(Node{da, ds, da.offset, da.length, n.owner}, depth + 1);
    if (!values) return values;
    switch (index_type.id) {
        case TypeId::Int8: case TypeId::Int16: case TypeId::Int32: case TypeId::Int64:
        case TypeId::UInt8: case TypeId::UInt16: case TypeId::UInt32: case TypeId::UInt64: break;
        default: return std::unexpected(invalid("dictionary indices must be integers"));
    }
    // This path leaves import_node before its buffer checks, so the index array's buffers are
    // checked here.
    if (n.a.n_buffers != 2) return std::unexpected(invalid("dictionary indices need 2 buffers"));
    if (n.length > 0 && n.a.buffers[1] == nullptr) return std::unexpected(invalid("dictionary index buffer is null"));
    const std::uint64_t dict_rows = values->len();
    // Two records of the indices: positions must be usable by take in each row, so a null row
    // holds 0 there, while gathered stays empty for it. Indices [1, null, 0] give positions [1, 0,
    // 0] and gathered [1, none, 0].
    std::vector<std::uint64_t> positions(static_cast<std::size_t>(n.length), 0);
    std::vector<std::optional<std::uint64_t>> gathered(static_cast<std::size_t>(n.length));
    for (std::int64_t i = 0; i < n.length; ++i) {
        if (!present(n, i)) continue;
        std::int64_t k = 0;
        switch (index_type.id) {
            case TypeId::Int8: k = load<std::int8_t>(n, 1, i); break;
            case TypeId::Int16: k = load<std::int16_t>(n, 1, i); break;
            case TypeId::Int32: k = load<std::int32_t>(n, 1, i); break;
            case TypeId::UInt8: k = load<std::uint8_t>(n, 1, i); break;
            case TypeId::UInt16: k = load<std::uint16_t>(n, 1, i); break;
            case TypeId::UInt32: k = load<std::uint32_t>(n, 1, i); break;
            case TypeId::UInt64: {
                const std::uint64_t u = load<std::uint64_t>(n, 1, i);
                // An index above INT64_MAX cannot be a position; -1 makes the range check below
                // refuse it.
                k = u > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(u);
                break;
            }
            default: k = load<std::int64_t>(n, 1, i); break;
        }
        if (k < 0 || static_cast<std::uint64_t>(k) >= dict_rows) {
            return std::unexpected(invalid("dictionary index " + std::to_string(k) + " outside the dictionary at row " +
                                           std::to_string(i)));
        }
        positions[i] = static_cast<std::uint64_t>(k);
        gathered[i] = static_cast<std::uint64_t>(k);
    }
    // Position 0 does not exist in an empty dictionary, so take cannot be used.
    if (dict_rows == 0) {
        // Every row is null (a present row would have failed above).
        return Column::all_missing(values->dtype(), static_cast<std::uint64_t>(n.length));
    }
    Column out = values->take(positions);
    // Null rows were looked up at position 0, so they are marked missing here: by NaN or NaT where
    // the kind keeps missing rows in its values, by the bitmap elsewhere.
    out.visit_mut([&](auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, F64Data> || std::is_same_v<D, F32Data>) {
            auto& v = d.values.make_mut();
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (!gathered[i]) v[i] = std::numeric_limits<typename std::decay_t<decltype(v)>::value_type>::quiet_NaN();
            }
        } else if constexpr (std::is_same_v<D, DatetimeData>) {
            auto& v = d.values.make_mut();
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (!gathered[i]) v[i] = NAT;
            }
        } else {
            d.validity = ValidityBitmap::into_shared(ValidityBitmap::from_gathered(positions.size(), gathered, *values));
        }
    });
    return out;
}

Result<Column> import_node(const Node& n, int depth) {
    // The depth grows by one per dictionary level, and the limit also ends the recursion for a
    // dictionary that refers to itself.
    if (depth > 8) return std::unexpected(invalid("dictionaries nest too deeply"));
    auto type = check_node(n.a, n.s, n.offset, n.length);
    if (!type) return std::unexpected(type.error());
    const ArrowType& t = *type;
    if (n.s.dictionary != nullptr) return decode_dictionary(n, t, depth);
    if (!supported_leaf(t.id)) return std::unexpected(not_implemented(t));

    // Buffer counts, then the buffers a non-empty array needs.
    if (t.id == TypeId::Utf8View) {
        if (n.a.n_buffers < 3 || n.a.n_buffers > kMostViewBuffers) {
            return std::unexpected(invalid("a " + type_name(t) + " array needs 3 to " + std::to_string(kMostViewBuffers) +
                                           " buffers, got " + std::to_string(n.a.n_buffers)));
        }
    } else if (t.id == TypeId::Null && n.a.n_buffers == 1) {
        // Some producers (polars) keep the validity slot of a Null array; no buffer of it is read.
    } else if (n.a.n_buffers != fixed_buffer_count(t)) {
        return std::unexpected(invalid("a " + type_name(t) + " array needs " + std::to_string(fixed_buffer_count(t)) +
                                       " buffers, got " + std::to_string(n.a.n_buffers)));
    }
    if (n.a.n_children != 0) return std::unexpected(invalid("a " + type_name(t) + " array has no children"));
    // A Null array becomes a float column of NaN. It returns here because it may have no buffers,
    // and the lines below read buffers[0] and buffers[1].
    if (t.id == TypeId::Null) {
        return Column(F64Data{Buffer<double>(std::vector<double>(static_cast<std::size_t>(n.length), kNaN))});
    }
    // A count of -1 without a bitmap is accepted and reads as no nulls.
    if (n.a.buffers[0] == nullptr && n.a.null_count != 0 && n.a.null_count != -1) {
        return std::unexpected(invalid("null count " + std::to_string(n.a.null_count) + " without a validity buffer"));
    }
    // After this, a conversion with at least one row can rely on buffers[1].
    if (n.a.buffers[1] == nullptr) {
        if (n.length != 0) return std::unexpected(invalid("data buffer is null for a non-empty array"));
    }
    const auto rows = static_cast<std::size_t>(n.length);
    switch (t.id) {
        case TypeId::Boolean: {
            std::vector<std::uint8_t> v(rows);
            for (std::int64_t i = 0; i < n.length; ++i) v[i] = bit_at(n.a.buffers[1], n.offset + i) ? 1 : 0;
            return Column(BoolData{validity_of(n), Buffer<std::uint8_t>(std::move(v))});
        }
        case TypeId::Int8: return widened_ints<std::int8_t>(n);
        case TypeId::Int16: return widened_ints<std::int16_t>(n);
        case TypeId::UInt8: return widened_ints<std::uint8_t>(n);
        case TypeId::UInt16: return widened_ints<std::uint16_t>(n);
        case TypeId::UInt32: return widened_ints<std::uint32_t>(n);
        // Int32 and Int64 have the same layout as their columns, so the buffer itself can be
        // shared.
        case TypeId::Int32: return Column(I32Data{validity_of(n), values_buffer<std::int32_t>(n, 1)});
        case TypeId::Int64: return Column(I64Data{validity_of(n), values_buffer<std::int64_t>(n, 1)});
        case TypeId::UInt64: {
            std::vector<std::int64_t> v(rows);
            for (std::int64_t i = 0; i < n.length; ++i) {
                const std::uint64_t u = load<std::uint64_t>(n, 1, i);
                // A null row's content may be out of range without failing the import.
                if (present(n, i) && u > static_cast<std::uint64_t>(INT64_MAX)) {
                    return std::unexpected(invalid("Arrow UInt64 value " + std::to_string(u) +
                                                   " exceeds i64::MAX; sarnel has no unsigned 64-bit column dtype \xE2\x80\x94 "
                                                   "narrow it upstream first"));
                }
                v[i] = static_cast<std::int64_t>(u);
            }
            return Column(I64Data{validity_of(n), Buffer<std::int64_t>(std::move(v))});
        }
        case TypeId::Float32: return floats<float, F32Data>(n);
        case TypeId::Float64: return floats<double, F64Data>(n);
        case TypeId::Timestamp:
            switch (t.unit) {
                case TimeUnit::Nano: {
                    // Already nanoseconds: shared as it is when there is no bitmap, otherwise
                    // copied with NaT in the null rows.
                    if (validity_of(n) == nullptr) return Column(DatetimeData{values_buffer<std::int64_t>(n, 1)});
                    std::vector<std::int64_t> v(rows);
                    for (std::int64_t i = 0; i < n.length; ++i) v[i] = present(n, i) ? load<std::int64_t>(n, 1, i) : NAT;
                    return Column(DatetimeData{Buffer<std::int64_t>(std::move(v))});
                }
                case TimeUnit::Micro: return scaled_instants<std::int64_t>(n, 1'000);
                case TimeUnit::Milli: return scaled_instants<std::int64_t>(n, 1'000'000);
                case TimeUnit::Second: return scaled_instants<std::int64_t>(n, 1'000'000'000);
            }
            break;
        case TypeId::Date32: return scaled_instants<std::int32_t>(n, 86'400'000'000'000);
        case TypeId::Date64: return scaled_instants<std::int64_t>(n, 1'000'000);
        case TypeId::Decimal: return decimals(n, t);
        case TypeId::Utf8: return strings<std::int32_t>(n);
        case TypeId::LargeUtf8: return strings<std::int64_t>(n);
        case TypeId::Utf8View: return string_views(n);
        default: break;
    }
    return std::unexpected(not_implemented(t));
}

}  // namespace

// Once past the first check the caller's array is emptied, even if the import then fails; the
// schema is borrowed and not released here. A name passed in wins over the schema's, and either is
// used only for the UTF-8 message.
Result<Column> import_c_data(ArrowArray* array, const ArrowSchema& schema, std::string_view name) {
    if (array == nullptr || array->release == nullptr) {
        return std::unexpected(invalid("the array is released"));
    }
    auto owner = std::make_shared<ArrayOwner>(array);
    const ArrowArray& a = owner->get();
    // Buffers shared with the column hold this owner. If everything was converted instead, the
    // array is released when this function returns.
    const Owner shared = owner;
    auto column = import_node(Node{a, schema, a.offset, a.length, shared}, 0);
    if (!column) return column;
    if (name.empty() && schema.name != nullptr) name = schema.name;
    if (auto r = check_utf8(*column, name); !r) return std::unexpected(r.error());
    return column;
}

namespace {

// Releases a moved stream when the import ends, whichever way.
struct StreamGuard {
    ArrowArrayStream s;
    ~StreamGuard() {
        if (s.release != nullptr) s.release(&s);
    }
};

struct SchemaGuard {
    ArrowSchema s{};
    ~SchemaGuard() {
        if (s.release != nullptr) s.release(&s);
    }
};

// The text belongs to the stream and may not outlive the next call on it, so it is copied into the
// returned string.
std::string last_error(ArrowArrayStream& s, int code) {
    const char* text = s.get_last_error != nullptr ? s.get_last_error(&s) : nullptr;
    if (text != nullptr && *text != '\0') return text;
    return "the stream failed with error code " + std::to_string(code) + " and no message";
}

// An empty column of the kind a field's rows would import as.
Result<Column> empty_of(const ArrowSchema& field) {
    // A zero-row array is run through import_node, so the kind comes from the same code as for
    // real rows.
    ArrowArray empty{};
    const void* none[4] = {nullptr, nullptr, nullptr, nullptr};
    std::int64_t zero_sizes[1] = {0};
    // string_views reads the last buffer as the list of sizes; the other supported types need at
    // most 3 buffers, which `none` covers.
    const void* view_buffers[3] = {nullptr, nullptr, zero_sizes};
    auto type = field.format ? parse_format(field.format) : Result<ArrowType>(std::unexpected(invalid("schema format is null")));
    if (!type) return std::unexpected(type.error());
    const ArrowSchema* leaf = &field;
    ArrowArray dict{};
    if (field.dictionary != nullptr) {
        auto value_type = field.dictionary->format ? parse_format(field.dictionary->format)
                                                   : Result<ArrowType>(std::unexpected(invalid("schema format is null")));
        if (!value_type) return std::unexpected(value_type.error());
        if (!supported_leaf(value_type->id)) return std::unexpected(not_implemented(*value_type));
        // A dictionary field imports as the kind of its values, so the schema of the values is
        // used in place of the field's.
        leaf = field.dictionary;
        type = value_type;
    }
    if (!supported_leaf(type->id)) return std::unexpected(not_implemented(*type));
    empty.n_buffers = type->id == TypeId::Utf8View ? 3 : fixed_buffer_count(*type);
    empty.buffers = type->id == TypeId::Utf8View ? view_buffers : none;
    (void)dict;
    const Owner nothing;
    return import_node(Node{empty, *leaf, 0, 0, nothing}, 0);
}

}  // namespace

Result<ImportedTable> import_stream(ArrowArrayStream* stream) {
    // The stream is moved like an array: copied, then zeroed in the caller's hands, so it is
    // released here on every path out. This guard is declared before the schema's, so the schema
    // is released first.
    StreamGuard guard{*stream};
    std::memset(stream, 0, sizeof(ArrowArrayStream));
    ArrowArrayStream& s = guard.s;
    if (s.release == nullptr) return std::unexpected(stream_error("input stream is already released"));
    if (s.get_schema == nullptr || s.get_next == nullptr) return std::unexpected(stream_error("input stream has no callbacks"));

    SchemaGuard schema;
    if (const int code = s.get_schema(&s, &schema.s); code != 0) {
        return std::unexpected(stream_error("Cannot get schema from input stream. Error code: " + std::to_string(code)));
    }
    // A stream's schema describes its batches as a struct with one child per column; any other
    // type is refused.
    if (schema.s.release == nullptr || schema.s.format == nullptr || std::string_view(schema.s.format) != "+s") {
        return std::unexpected(stream_error("Unable to interpret C data struct as a Schema"));
    }
    if (schema.s.n_children < 0 || (schema.s.n_children > 0 && schema.s.children == nullptr)) {
        return std::unexpected(invalid("schema children are missing"));
    }
    const auto fields = static_cast<std::size_t>(schema.s.n_children);
    ImportedTable table;
    for (std::size_t j = 0; j < fields; ++j) {
        const ArrowSchema* field = schema.s.children[j];
        if (field == nullptr || field->format == nullptr) return std::unexpected(invalid("schema field is missing"));
        // Parsing each format now reports an unknown one before any batch is fetched.
        auto parsed = parse_format(field->format);
        if (!parsed) return std::unexpected(parsed.error());
        const std::string_view name = field->name != nullptr ? field->name : "";
        // A column name is text: one that is not UTF-8 could never be shown or handed to Python.
        if (!util::is_utf8(name)) return std::unexpected(invalid("field name \"" + std::string(name) + "\" is not valid UTF-8"));
        table.names.emplace_back(name);
    }
    // Empty until a batch supplies the column; what is still empty at the end had no batch.
    std::vector<std::optional<Column>> columns(fields);
    std::size_t batches = 0;
    while (true) {
        ArrowArray next{};
        if (const int code = s.get_next(&s, &next); code != 0) {
            return std::unexpected(stream_error(last_error(s, code)));
        }
        if (next.release == nullptr) break;  // the end of the stream
        // Moves the batch out of `next`, so an early return below still releases it.
        auto batch = std::make_shared<ArrayOwner>(&next);
        const ArrowArray& b = batch->get();
        const Owner owner = batch;
        // Without fields there is nothing to import, but the batches are still drained and
        // released.
        if (fields == 0) continue;
        if (b.length < 0 || b.offset < 0 || b.n_children != static_cast<std::int64_t>(fields) || b.children == nullptr) {
            return std::unexpected(invalid("a record batch needs one child per schema field"));
        }
        // A null at this level would blank a whole row across the columns, which the code below
        // does not carry over. An unknown count (-1) passes.
        if (b.null_count > 0) return std::unexpected(invalid("a record batch carries nulls at the top level"));
        std::int64_t end = 0;
        if (__builtin_add_overflow(b.offset, b.length, &end)) return std::unexpected(invalid("offset + length overflows"));
        for (std::size_t j = 0; j < fields; ++j) {
            const ArrowArray* child = b.children[j];
            if (child == nullptr) return std::unexpected(invalid("a record batch child is null"));
            std::int64_t child_end = 0;
            // A struct's offset applies to its children on top of their own. With batch offset 2
            // and length 3, a child at offset 4 needs a length of at least 5, and its rows begin
            // at 6. child_end is computed for the overflow test alone.
            if (child->offset < 0 || child->length < 0 || __builtin_add_overflow(child->offset, end, &child_end) ||
                child->length < end) {
                return std::unexpected(invalid("a record batch child does not cover the batch's rows"));
            }
            auto column = import_node(Node{*child, *schema.s.children[j], child->offset + b.offset, b.length, owner}, 0);
            if (!column) return std::unexpected(column.error());
            if (!columns[j]) {
                columns[j] = std::move(*column);
            } else if (auto r = columns[j]->append(*column); !r) {
                return std::unexpected(r.error());
            }
        }
        ++batches;
    }
    for (std::size_t j = 0; j < fields; ++j) {
        if (!columns[j]) {
            // A stream without batches still yields one column per field, with zero rows.
            auto empty = empty_of(*schema.s.children[j]);
            if (!empty) return std::unexpected(empty.error());
            columns[j] = std::move(*empty);
        }
        // Checked after the appends, so the reported row counts from the start of the stream.
        if (auto r = check_utf8(*columns[j], table.names[j]); !r) return std::unexpected(r.error());
        table.columns.push_back(std::move(*columns[j]));
    }
    (void)batches;
    return table;
}

}  // namespace sarnel::arrow
