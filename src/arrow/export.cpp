/*
 * Turns columns into Arrow C structs whose buffers point straight at column storage where the
 * layouts agree, and builds packed bits where they do not. Each exported struct carries a heap
 * object in private_data that owns what its pointers refer to, and the release callback deletes
 * that object. export_array fills an ArrayData in Arrow's buffer order and finish turns it into
 * the C struct. A stream holds names and columns, describes them as a struct schema on request,
 * and yields a single batch before reporting its end.
 */
#include "arrow/export.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <memory>
#include <span>
#include <type_traits>

namespace sarnel::arrow {

namespace {

// ---- schemas ----

struct SchemaData {
    std::string format;
    std::string name;
    std::vector<ArrowSchema> children;
    std::vector<ArrowSchema*> child_ptrs;
};

// Children are released before data is deleted, since their structs live inside data->children. A
// child whose release is already null was moved out by the consumer and is skipped. Setting
// release to null marks the struct as released, so a second call returns at once.
void release_schema(ArrowSchema* s) noexcept {
    if (s == nullptr || s->release == nullptr) return;
    auto* data = static_cast<SchemaData*>(s->private_data);
    for (auto& child : data->children) {
        if (child.release != nullptr) child.release(&child);
    }
    delete data;
    s->release = nullptr;
    s->private_data = nullptr;
}

// The strings and children are moved into the heap object before any pointer to them is taken: a
// short string keeps its characters inside the string object, so an earlier c_str() could dangle.
// `named` separates a null name from an empty one.
ArrowSchema make_schema(std::string format, std::string name, bool named, std::int64_t flags,
                        std::vector<ArrowSchema> children) {
    auto data = std::make_unique<SchemaData>();
    data->format = std::move(format);
    data->name = std::move(name);
    data->children = std::move(children);
    for (auto& c : data->children) data->child_ptrs.push_back(&c);
    ArrowSchema s{};
    s.format = data->format.c_str();
    s.name = named ? data->name.c_str() : nullptr;
    s.metadata = nullptr;
    s.flags = flags;
    s.n_children = static_cast<std::int64_t>(data->children.size());
    s.children = data->child_ptrs.empty() ? nullptr : data->child_ptrs.data();
    s.dictionary = nullptr;
    s.release = &release_schema;
    // Ownership passes to the struct last, after the steps that can throw.
    s.private_data = data.release();
    return s;
}

// ---- arrays ----

struct ArrayData {
    std::vector<std::shared_ptr<const void>> owners;  // the column storage the buffers point into
    std::vector<std::vector<std::uint8_t>> bits;      // validity and boolean bits built here
    std::vector<const void*> buffers;
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_ptrs;
};

// Deleting data drops the shared owners, which ends this export's hold on the column storage,
// along with the bits built for it.
void release_array(ArrowArray* a) noexcept {
    if (a == nullptr || a->release == nullptr) return;
    auto* data = static_cast<ArrayData*>(a->private_data);
    for (auto& child : data->children) {
        if (child.release != nullptr) child.release(&child);
    }
    delete data;
    a->release = nullptr;
    a->private_data = nullptr;
}

ArrowArray finish(std::unique_ptr<ArrayData> data, std::int64_t length, std::int64_t null_count) {
    ArrowArray a{};
    a.length = length;
    a.null_count = null_count;
    a.offset = 0;
    a.n_buffers = static_cast<std::int64_t>(data->buffers.size());
    a.buffers = data->buffers.data();
    // Child addresses are taken only now, when the children vector has stopped growing; a later
    // push_back could move the structs.
    for (auto& c : data->children) data->child_ptrs.push_back(&c);
    a.n_children = static_cast<std::int64_t>(data->children.size());
    a.children = data->child_ptrs.empty() ? nullptr : data->child_ptrs.data();
    a.dictionary = nullptr;
    a.release = &release_array;
    a.private_data = data.release();
    return a;
}

// Bits of `rows` rows, set where `keep(i)`; the null count of such a validity buffer.
template <class Keep>
std::pair<std::vector<std::uint8_t>, std::int64_t> bits_where(std::uint64_t rows, Keep&& keep) {
    // Rounds up to whole bytes: 10 rows take 2 bytes, and row 9 is bit 1 of byte 1.
    std::vector<std::uint8_t> bits((rows + 7) / 8, 0);
    std::int64_t cleared = 0;
    for (std::uint64_t i = 0; i < rows; ++i) {
        if (keep(i)) {
            bits[i >> 3] |= static_cast<std::uint8_t>(1U << (i & 7));
        } else {
            ++cleared;
        }
    }
    return {std::move(bits), cleared};
}

// A validity buffer from the column's bitmap (words laid out least significant byte first).
std::int64_t bitmap_validity(ArrayData& d, const SharedBitmap& bitmap, std::uint64_t rows) {
    // No bitmap means no missing row, which Arrow expresses as a null validity pointer with a null
    // count of 0.
    if (!bitmap) {
        d.buffers.push_back(nullptr);
        return 0;
    }
    std::vector<std::uint8_t> bits((rows + 7) / 8, 0);
    std::int64_t set = 0;
    for (std::uint64_t w = 0; w < ValidityBitmap::word_count(rows); ++w) {
        std::uint64_t word = bitmap->words[w];
        // Bits past the last row are cleared so they do not enter the count: with 70 rows, word 1
        // keeps its low 6 bits.
        if (w == rows / 64 && rows % 64 != 0) word &= (std::uint64_t{1} << (rows % 64)) - 1;
        set += std::popcount(word);
        // The second bound stops inside the last word: 70 rows need 9 bytes, so word 1 writes byte
        // 8 alone.
        for (int b = 0; b < 8 && w * 8 + b < bits.size(); ++b) bits[w * 8 + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    d.bits.push_back(std::move(bits));
    d.buffers.push_back(d.bits.back().data());
    return static_cast<std::int64_t>(rows) - set;
}

// Whether any value is a missing marker (NaN, or NaT), looked for block by block without branches
// inside a block: the common case finds none and builds no bits at all.
template <class T>
bool any_missing(std::span<const T> v) {
    constexpr std::size_t block = 1024;
    for (std::size_t start = 0; start < v.size(); start += block) {
        const std::size_t end = std::min(v.size(), start + block);
        bool found = false;
        for (std::size_t i = start; i < end; ++i) {
            if constexpr (std::is_floating_point_v<T>) {
                // A NaN is the one value that differs from itself.
                found |= v[i] != v[i];
            } else {
                found |= v[i] == NAT;
            }
        }
        if (found) return true;
    }
    return false;
}

// A validity buffer kept only when some row is missing by `present`.
template <class Present>
std::int64_t value_validity(ArrayData& d, std::uint64_t rows, Present&& present) {
    auto [bits, nulls] = bits_where(rows, present);
    if (nulls == 0) {
        d.buffers.push_back(nullptr);
        return 0;
    }
    d.bits.push_back(std::move(bits));
    d.buffers.push_back(d.bits.back().data());
    return nulls;
}

// Consumers may expect a non-null data buffer even for zero rows.
alignas(64) const std::uint8_t kEmpty[64] = {};

template <class T>
void lend(ArrayData& d, const Buffer<T>& values) {
    // The owner goes into the same ArrayData as the pointer, so the storage lives until
    // release_array deletes it. kEmpty has static storage and needs no owner.
    d.owners.push_back(values.storage_owner());
    d.buffers.push_back(values.data() != nullptr ? static_cast<const void*>(values.data()) : kEmpty);
}

}  // namespace

// Must agree with the buffers export_array emits: strings have 64-bit offsets, hence U rather than
// u, and instants are nanosecond counts without a time zone.
const char* format_of(ColumnKind kind) noexcept {
    switch (kind) {
        case ColumnKind::F64: return "g";
        case ColumnKind::F32: return "f";
        case ColumnKind::Bool: return "b";
        case ColumnKind::I64: return "l";
        case ColumnKind::I32: return "i";
        case ColumnKind::Str: return "U";
        case ColumnKind::Datetime: return "tsn:";
    }
    return "n";
}

ArrowSchema export_schema(const Column& column) {
    return make_schema(format_of(column.kind()), "", false, ARROW_FLAG_NULLABLE, {});
}

// Buffers are pushed in the order Arrow reads them: validity, then offsets for text, then data.
// Each branch therefore pushes a validity entry first, null when there is nothing to mark.
ArrowArray export_array(const Column& column) {
    auto d = std::make_unique<ArrayData>();
    const std::uint64_t rows = column.len();
    // The arrays' buffer vectors are reserved so the bit buffers never move after their address is
    // taken.
    d->bits.reserve(2);
    std::int64_t nulls = 0;
    column.visit([&](const auto& c) {
        using D = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<D, F64Data> || std::is_same_v<D, F32Data>) {
            const auto v = c.values.span();
            // Missing floats are NaN in the values themselves, so the validity bits are derived
            // from them while the values are still lent unchanged.
            if (any_missing(v)) {
                nulls = value_validity(*d, rows, [&](std::uint64_t i) { return !std::isnan(v[i]); });
            } else {
                d->buffers.push_back(nullptr);
            }
            lend(*d, c.values);
        } else if constexpr (std::is_same_v<D, DatetimeData>) {
            const auto v = c.values.span();
            if (any_missing(v)) {
                nulls = value_validity(*d, rows, [&](std::uint64_t i) { return v[i] != NAT; });
            } else {
                d->buffers.push_back(nullptr);
            }
            lend(*d, c.values);
        } else if constexpr (std::is_same_v<D, BoolData>) {
            nulls = bitmap_validity(*d, c.validity, rows);
            const auto v = c.values.span();
            // Booleans are stored a byte per row and Arrow wants a bit, so the data buffer is
            // built here instead of lent. A missing row's bit follows its stored byte; the
            // validity bits hide it.
            auto [bits, unused] = bits_where(rows, [&](std::uint64_t i) { return v[i] != 0; });
            (void)unused;
            // With zero rows the vector has no storage and data() may be null; one byte gives a
            // non-null pointer.
            if (bits.empty()) bits.push_back(0);
            d->bits.push_back(std::move(bits));
            d->buffers.push_back(d->bits.back().data());
        } else if constexpr (std::is_same_v<D, I64Data> || std::is_same_v<D, I32Data>) {
            nulls = bitmap_validity(*d, c.validity, rows);
            lend(*d, c.values);
        } else {
            nulls = bitmap_validity(*d, c.validity, rows);
            lend(*d, c.strings.offsets);
            lend(*d, c.strings.bytes);
        }
    });
    return finish(std::move(d), static_cast<std::int64_t>(rows), nulls);
}

namespace {

// names[j] belongs to columns[j]; stream_schema indexes names by column position, so there must be
// at least as many names as columns.
struct StreamData {
    std::vector<std::string> names;
    std::vector<Column> columns;
    bool done = false;
};

// Builds a fresh schema on each call, independent of `done`. Exceptions must not cross the C
// boundary, so any of them becomes ENOMEM.
int stream_schema(ArrowArrayStream* s, ArrowSchema* out) noexcept {
    try {
        auto* data = static_cast<StreamData*>(s->private_data);
        std::vector<ArrowSchema> fields;
        fields.reserve(data->columns.size());
        for (std::size_t j = 0; j < data->columns.size(); ++j) {
            fields.push_back(make_schema(format_of(data->columns[j].kind()), data->names[j], true, ARROW_FLAG_NULLABLE, {}));
        }
        *out = make_schema("+s", "", true, 0, std::move(fields));
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

int stream_next(ArrowArrayStream* s, ArrowArray* out) noexcept {
    try {
        auto* data = static_cast<StreamData*>(s->private_data);
        // A zeroed array has a null release, which is how the stream interface signals its end.
        if (data->done) {
            std::memset(out, 0, sizeof(ArrowArray));
            return 0;
        }
        auto batch = std::make_unique<ArrayData>();
        batch->buffers.push_back(nullptr);  // a struct array's validity: none
        batch->children.reserve(data->columns.size());
        for (const Column& c : data->columns) batch->children.push_back(export_array(c));
        // The batch takes its row count from the first column, so the columns must share one
        // length.
        const std::int64_t rows = data->columns.empty() ? 0 : static_cast<std::int64_t>(data->columns.front().len());
        *out = finish(std::move(batch), rows, 0);
        // Set after the batch is complete, so a call that failed leaves the batch still to be
        // delivered.
        data->done = true;
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

const char* stream_error(ArrowArrayStream*) noexcept { return nullptr; }

// Batches already handed out hold their own owners and stay readable after this.
void stream_release(ArrowArrayStream* s) noexcept {
    if (s == nullptr || s->release == nullptr) return;
    delete static_cast<StreamData*>(s->private_data);
    s->release = nullptr;
    s->private_data = nullptr;
}

}  // namespace

Result<ArrowArrayStream> export_stream(std::vector<std::string> names, std::vector<Column> columns) {
    if (columns.empty()) {
        return std::unexpected(CoreError::value("Invalid argument error: must either specify a row count or at least one column"));
    }
    auto data = std::make_unique<StreamData>();
    data->names = std::move(names);
    data->columns = std::move(columns);
    ArrowArrayStream s{};
    s.get_schema = &stream_schema;
    s.get_next = &stream_next;
    s.get_last_error = &stream_error;
    s.release = &stream_release;
    s.private_data = data.release();
    return s;
}

}  // namespace sarnel::arrow
