// DataFrame duplicates and counts: rows that repeat another row over all columns, the first mode of
// each column, and the value counts of a single-column frame. Cells are equal exactly when their
// equality keys are (floats by bit pattern, every missing cell equal to every other).
#include "core/util/quote.h"
#include "python/frame/method.h"
#include "python/frame/reshape.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/series/keys.h"
#include "python/series/reshape.h"

namespace sarnel::frame_reshape {

using glue::PyResult;
using glue::Ref;

namespace {

// The visible rows of a frame: its height, or with no columns the number of its labels.
std::uint64_t row_count(const Frame& visible) {
    return visible.width() == 0 ? visible.index().len() : visible.height();
}

// Rows compared by their cells' keys, one vector of row keys per column (equal values are equal
// keys), so two rows are duplicates exactly when every column gives them the same value. Row hashes
// are formed one column at a time (sequential reads), then the rows go through an open-addressing
// table that compares the hashes first and the values only when they match.
class SeenRows {
public:
    SeenRows(std::vector<std::vector<std::uint64_t>> ids, std::uint64_t rows) : ids_(std::move(ids)), hashes_(rows, 0) {
        for (const auto& column : ids_) {
            for (std::uint64_t r = 0; r < rows; ++r) {
                std::uint64_t h = (hashes_[r] ^ column[r]) * 0x9e3779b97f4a7c15ULL;
                hashes_[r] = h ^ (h >> 29);
            }
        }
        std::uint64_t capacity = 16;
        while (capacity < 2 * rows) capacity *= 2;
        mask_ = capacity - 1;
        slots_.assign(capacity, Slot{0, kEmpty});
    }

    // Starts loading the home slot of a row asked about soon: the table outgrows the caches, and
    // the hashes are known ahead.
    void prefetch(std::uint64_t row) const noexcept { __builtin_prefetch(&slots_[hashes_[row] & mask_]); }

    // Whether an equal row was inserted before; inserts this one otherwise.
    bool seen_or_insert(std::uint64_t row) {
        const std::uint64_t h = hashes_[row];
        for (std::uint64_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.row == kEmpty) {
                slot = Slot{h, row};
                return false;
            }
            if (slot.hash == h && equal(slot.row, row)) return true;
        }
    }

private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    struct Slot {
        std::uint64_t hash;
        std::uint64_t row;
    };

    bool equal(std::uint64_t a, std::uint64_t b) const noexcept {
        for (const auto& column : ids_)
            if (column[a] != column[b]) return false;
        return true;
    }

    std::vector<std::vector<std::uint64_t>> ids_;
    std::vector<std::uint64_t> hashes_;
    std::vector<Slot> slots_;
    std::uint64_t mask_ = 0;
};

}  // namespace

PyResult<std::vector<std::uint8_t>> duplicate_row_mask(const DataFrameState& state, std::string_view keep) {
    const frame::VisibleFrame visible = frame::visible_frame(state);
    const bool last = keep == "last";
    if (!last && keep != "first")
        return glue::value_error("keep must be 'first' or 'last', got " + util::quoted(keep));
    std::vector<std::vector<std::uint64_t>> ids;
    for (const Column& c : visible->columns()) ids.push_back(series::row_keys(c));
    const std::uint64_t n = row_count(visible.get());
    SeenRows seen(std::move(ids), n);
    std::vector<std::uint8_t> mask(n, 0);
    constexpr std::uint64_t ahead = 16;
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t row = last ? n - 1 - k : k;
        if (k + ahead < n) seen.prefetch(last ? n - 1 - (k + ahead) : k + ahead);
        mask[row] = seen.seen_or_insert(row) ? 1 : 0;
    }
    return mask;
}

namespace {

constexpr std::string_view keep_params[] = {"keep"};
constexpr glue::ArgSpec duplicated_spec{.class_name = "DataFrame", .name = "duplicated", .positional = keep_params};
constexpr glue::ArgSpec drop_duplicates_spec{
    .class_name = "DataFrame", .name = "drop_duplicates", .positional = keep_params};

template <bool Drop>
PyResult<Ref> duplicates(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = (Drop ? drop_duplicates_spec : duplicated_spec).parse(call, args); !r) return error_of(r);
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return error_of(state);
    auto keep = glue::argument_or<std::string_view>("keep", args[0], "first", glue::extract_str);
    if (!keep) return error_of(keep);
    if (auto fresh = frame::check_not_stale(**state); !fresh) return error_of(fresh);
    auto mask = duplicate_row_mask(**state, *keep);
    if (!mask) return error_of(mask);
    const frame::VisibleFrame visible = frame::visible_frame(**state);
    if (!Drop) return series::wrap(SeriesRecord{Column::from_bool(std::move(*mask)), std::nullopt, visible->index_shared()});
    std::vector<std::uint64_t> kept;
    for (std::uint64_t i = 0; i < mask->size(); ++i)
        if ((*mask)[i] == 0) kept.push_back(i);
    // No row dropped: a column whose gather would copy its values alone (no bitmap, no strings) is
    // shared instead; the index is gathered as before (a range index becomes integer labels).
    if (kept.size() == mask->size() && visible->width() > 0) {
        const Frame& f = visible.get();
        std::vector<Column> columns;
        for (const Column& c : f.columns()) {
            const SharedBitmap* bits = c.validity();
            const bool values_only = c.kind() != ColumnKind::Str && (bits == nullptr || *bits == nullptr);
            columns.push_back(values_only ? c.clone() : c.take(kept));
        }
        return py::DataFrame::create_object(frame::derived(Frame::from_parts(f, std::move(columns), f.index().take(kept))));
    }
    return py::DataFrame::create_object(frame::derived(visible->take_rows(kept)));
}

// The mode that appears first in each column, as one row (or none when no column has a mode).
PyResult<Ref> mode(PyObject* self) {
    return frame::with_visible(self, [](const DataFrameState&, const Frame& visible) -> PyResult<Ref> {
        std::vector<Column> columns;
        for (std::size_t i = 0; i < visible.width(); ++i) {
            const SeriesRecord modes = series_reshape::mode_column(
                SeriesRecord{visible.columns()[i].clone(), visible.names()[i], visible.index_shared()});
            const std::uint64_t first[] = {0};
            columns.push_back(modes.column.take(std::span<const std::uint64_t>(first, modes.column.len() > 0 ? 1 : 0)));
        }
        auto made = Frame::create(visible.names(), std::move(columns));
        if (!made) return std::unexpected(glue::to_exception(std::move(made.error())));
        return py::DataFrame::create_object(frame::derived(std::move(*made)));
    });
}

PyResult<Ref> value_counts(PyObject* self) {
    return frame::with_visible(self, [](const DataFrameState&, const Frame& visible) -> PyResult<Ref> {
        if (visible.width() != 1)
            return glue::type_error(
                "DataFrame.value_counts needs a single column (sarnel has no MultiIndex); use df[col].value_counts()");
        auto counts = series_reshape::value_counts_column(
            SeriesRecord{visible.columns()[0].clone(), visible.names()[0], visible.index_shared()}, false, true, false,
            true);
        if (!counts) return error_of(counts);
        return series::wrap(std::move(*counts));
    });
}

constexpr const char* DUPLICATED_DOC =
    "duplicated($self, keep=\"first\")\n--\n\n"
    "True per row for a later duplicate of an earlier row (pandas `duplicated`).";
constexpr const char* DROP_DUPLICATES_DOC =
    "drop_duplicates($self, keep=\"first\")\n--\n\n"
    "Drop later duplicate ROWS, keeping the first (pandas\n`drop_duplicates(keep='first')`, over all columns).";
constexpr const char* MODE_DOC =
    "mode($self)\n--\n\n"
    "The first (smallest-position) mode of each column, as a 1-row frame.\n"
    "(pandas pads multi-modal columns into extra rows; sarnel keeps the single\n"
    "deterministic first mode per column — documented divergence.)";
constexpr const char* VALUE_COUNTS_DOC =
    "value_counts($self)\n--\n\n"
    "Counts of unique values (pandas `df.value_counts()`); sarnel has no\n"
    "MultiIndex, so only a single-column frame is supported — call it on the\n"
    "column (`df[col].value_counts()`) otherwise.";

const PyMethodDef methods[] = {
    glue::method<duplicates<false>>("duplicated", DUPLICATED_DOC),
    glue::method<duplicates<true>>("drop_duplicates", DROP_DUPLICATES_DOC),
    glue::method_noargs<mode>("mode", MODE_DOC),
    glue::method_noargs<value_counts>("value_counts", VALUE_COUNTS_DOC),
};
glue::MethodBlock block{.methods = methods};
const glue::Register registered{py::DataFrame::registry, block};

}  // namespace

}  // namespace sarnel::frame_reshape
