// DataFrame gap filling and conditional replacement: fillna, where, mask and replace, each visible
// column through the Series kernel of the same name, in column order.
#include <algorithm>
#include <limits>
#include <optional>

#include "core/column/elementwise.h"
#include "python/classes.h"
#include "python/frame/frame.h"
#include "python/frame/method.h"
#include "python/glue/args.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/series/mask.h"
#include "python/series/membership.h"
#include "python/series/missing.h"

namespace sarnel::frame {

namespace {

using glue::PyResult;
using glue::Ref;

// A frame fills from one scalar: a Series `other` has no column of its own to align with here.
PyResult<SeriesRecord> fill_column(const SeriesRecord& s, std::span<const std::uint8_t> keep, PyObject* other) {
    // `keep` holds one byte per cell, zero where the cell is to be replaced. A Series is therefore
    // refused only when this column has something to replace: {1, 0, 1} raises, while {1, 1, 1}
    // goes on to `fill_operand`.
    if (!glue::is_none(other) && py::Series::is_instance(other) && series::has_zero(keep))
        return glue::type_error("fill must be a number, a matching-dtype scalar, or a Series");
    return series::fill_operand(s, keep, other);
}

constexpr std::string_view fillna_params[] = {"value", "limit"};
constexpr glue::ArgSpec fillna_spec{.class_name = "DataFrame", .name = "fillna", .positional = fillna_params, .required_positional = 1};

// Arguments are converted first, then staleness is checked, then the range of `limit`, so a stale
// frame given limit=-1 reports the staleness. Only then are the visible columns filled one by one
// into a new frame.
PyResult<Ref> fillna(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = fillna_spec.parse(call, args); !r) return error_of(r);
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return error_of(state);
    auto limit_arg = glue::optional_argument("limit", args[1], glue::extract_i64);
    if (!limit_arg) return error_of(limit_arg);
    const std::optional<std::int64_t> limit = *limit_arg;
    if (auto fresh = check_not_stale(**state); !fresh) return error_of(fresh);
    if (limit && *limit < 0) return glue::value_error("limit must be >= 0");
    PyObject* value = args[0];
    const VisibleFrame visible = visible_frame(**state);
    // Negative limits are gone by now, so the cast keeps the value; -1 would have turned into the
    // largest unsigned number. An empty `cap` means that no limit was given.
    const std::optional<std::uint64_t> cap = limit ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*limit)) : std::nullopt;
    return transform_columns(visible.get(), [&](const SeriesRecord& s) -> PyResult<SeriesRecord> {
        // A holeless column is shared as it is; `value` is not looked at for it.
        if (ops::first_missing(s.column) == s.column.len()) return SeriesRecord{s.column.clone(), s.name, s.index};
        // Tested after the holeless shortcut, so a Series as `value` raises only once a column
        // with a hole is reached. A frame without holes accepts it unread.
        if (py::Series::is_instance(value))
            return glue::type_error("fill must be a number, a matching-dtype scalar, or a Series");
        // A zero limit fills no hole, but the value is still resolved for the column: it may be
        // refused, and a promoting value still changes the dtype.
        if (cap && *cap == 0) return series::promote_for_fill(s, value);
        // Here `cap` is either empty or at least 1. The same cap is passed for each column and is
        // not used up across the frame: with limit=2, a second column still gets its own 2.
        return series::fill_missing(s, value, cap);
    });
}

// The condition frame in the receiver's column order, after the checks that run before any column
// is built: shape, names, index, then dtypes.
PyResult<Frame> aligned_condition(const Frame& visible, const Frame& cond) {
    // Both arguments are visible frames, so the sizes compared are the ones the caller sees. A
    // frame with window 3 over 10 stored rows takes a condition of 3 rows.
    if (cond.width() != visible.width() || cond.height() != visible.height())
        return glue::value_error("where/mask: `cond` must have the same shape as the frame");
    // Works on a clone, so reordering leaves the caller's condition as it was. When the names
    // already agree in order, this clone is the result.
    Frame ordered = cond.clone();
    // Different name lists may still hold the same names in another order. Sorted copies settle
    // that: for columns (a, b), a condition with (b, a) passes and is then selected as (a, b),
    // while (a, c) is refused.
    if (cond.names() != visible.names()) {
        std::vector<std::string> mine(visible.names().begin(), visible.names().end());
        std::vector<std::string> theirs(cond.names().begin(), cond.names().end());
        std::sort(mine.begin(), mine.end());
        std::sort(theirs.begin(), theirs.end());
        if (mine != theirs) return glue::value_error("where/mask: `cond` columns must match the frame's columns by name");
        std::vector<std::string> order(visible.names().begin(), visible.names().end());
        auto selected = cond.select_columns(order);
        if (!selected) return std::unexpected(glue::to_exception(std::move(selected.error())));
        ordered = std::move(*selected);
    }
    // The address comparison is a shortcut: an index that is the same object needs no comparison
    // of its labels.
    if (&cond.index() != &visible.index() && !cond.index().eq(visible.index()))
        return glue::value_error("where/mask: `cond` index must equal the frame's index");
    // Walks the reordered columns, so with several non-boolean ones the error names the dtype of
    // the first in the receiver's order.
    for (const Column& c : ordered.columns()) {
        if (c.kind() == ColumnKind::Bool) continue;
        std::string msg = "where/mask: `cond` must be a boolean frame, got a ";
        write_dtype_name(msg, c.dtype());
        return glue::type_error(msg + " column");
    }
    return ordered;
}

constexpr std::string_view where_params[] = {"cond", "other"};
// `where` and `mask` take the same parameters and differ only in the name given to the spec, so a
// bad call is reported under the method that was used. `other` may be left out.
constexpr glue::ArgSpec where_spec{.class_name = "DataFrame", .name = "where", .positional = where_params, .required_positional = 1};
constexpr glue::ArgSpec mask_spec{.class_name = "DataFrame", .name = "mask", .positional = where_params, .required_positional = 1};

// One body serves both methods. The condition becomes a keep mask per column, which `mask` flips,
// and `fill_column` replaces the cells whose byte is zero. All checks on the condition as a whole
// finish before the first column is built.
template <bool Invert>
PyResult<Ref> where_or_mask(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = (Invert ? mask_spec : where_spec).parse(call, args); !r) return error_of(r);
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return error_of(state);
    glue::Holder cond_holder;
    auto cond = py::DataFrame::extract_argument(args[0], cond_holder, "cond");
    if (!cond) return error_of(cond);
    if (auto fresh = check_not_stale(**state); !fresh) return error_of(fresh);
    const VisibleFrame visible = visible_frame(**state);
    // The condition as its holder sees it: hidden margin rows of a bounded frame decide nothing.
    const VisibleFrame cond_visible = visible_frame(**cond);
    auto ordered = aligned_condition(visible.get(), cond_visible.get());
    if (!ordered) return error_of(ordered);
    PyObject* other = args[1];
    // The callback receives a column but not its position, so `j` counts along. This relies on
    // `transform_columns` visiting the columns once each and in order; the increment sits in the
    // first statement so that no return can skip it.
    std::size_t j = 0;
    return transform_columns(visible.get(), [&](const SeriesRecord& s) -> PyResult<SeriesRecord> {
        auto keep = series::checked_truth_mask(ordered->columns()[j++]);
        if (!keep) return error_of(keep);
        // `mask` replaces where the condition is True, so its keep mask is the negation: {1, 0, 1}
        // becomes {0, 1, 0}, and the first and last cells are replaced. The XOR flips properly
        // only while the bytes are 0 or 1.
        if constexpr (Invert)
            for (auto& b : *keep) b ^= 1;
        return fill_column(s, *keep, other);
    });
}

constexpr std::string_view replace_params[] = {"to_replace", "value"};
constexpr glue::ArgSpec replace_spec{.class_name = "DataFrame", .name = "replace", .positional = replace_params, .required_positional = 2};

// The kernel's refusals of a column that cannot hold the scalars; anything else is a real failure.
bool is_refusal(const glue::PyErr& err) {
    // `is_exactly` matches the type itself and not its subclasses, so a UnicodeDecodeError,
    // although a ValueError in Python, is passed on as a real failure.
    return err.is_exactly(PyExc_TypeError) || err.is_exactly(PyExc_ValueError) || err.is_exactly(PyExc_KeyError) ||
           err.is_exactly(PyExc_OverflowError);
}

PyResult<Ref> replace(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = replace_spec.parse(call, args); !r) return error_of(r);
    return with_visible(self, [&](const DataFrameState&, const Frame& visible) {
        return transform_columns(visible, [&](const SeriesRecord& s) -> PyResult<SeriesRecord> {
            auto out = series_transform::replace_column(s, args[0], args[1]);
            // Results and real failures go straight back. A refusal is dropped and the column is
            // shared unchanged, so scalars that no column can hold give back a frame with the same
            // values and no exception.
            if (out || !is_refusal(out.error())) return out;
            return SeriesRecord{s.column.clone(), s.name, s.index};
        });
    });
}

// Joins its parts by literal concatenation, so both arguments must be string literals. CPython
// reads the text before the `--` line as the signature and the rest as the docstring.
#define DOC(sig, text) sig "\n--\n\n" text

const PyMethodDef methods[] = {
    glue::method<fillna>(
        "fillna",
        DOC("fillna($self, value, limit=None)",
            "Replace missing values with `value` in every column (pandas `fillna`),\n"
            "dtype-preserving like the Series version: `value` is a typed scalar \xe2\x80\x94 a\n"
            "string fills a str column, a Timestamp / datetime string fills a datetime\n"
            "column, a number / bool fills the numeric family, and `sarnel.NA` is a no-op.\n"
            "A dense (no-hole) column is untouched (so a numeric `fillna(0)` over a mixed\n"
            "frame skips its holeless str / datetime columns); a column whose hole the\n"
            "fill can't take raises a `TypeError` (sarnel has no `object` dtype to mix\n"
            "types \xe2\x80\x94 C4). For directional fill use `ffill` / `bfill` (pandas 3.0 removed\n"
            "`fillna(method=)`).")),
    glue::method<where_or_mask<false>>(
        "where",
        DOC("where($self, cond, other=None)",
            "pandas `DataFrame.where`: keep each cell where `cond` is True, else `other`\n"
            "(a typed scalar, resolved per column like the Series surface; default /\n"
            "`sarnel.NA` is a dtype-preserving NA fill). `cond` is a same-shape boolean\n"
            "frame (e.g. from `isna`). The inverse is `mask`.")),
    glue::method<where_or_mask<true>>(
        "mask",
        DOC("mask($self, cond, other=None)",
            "pandas `DataFrame.mask`: replace each cell with `other` where `cond` is\n"
            "True, keep it elsewhere \xe2\x80\x94 the inverse of `where`.")),
    glue::method<replace>(
        "replace",
        DOC("replace($self, to_replace, value)",
            "Replace cells equal to `to_replace` with `value`, per column,\n"
            "dtype-preserving; columns whose dtype cannot hold the scalars are kept\n"
            "unchanged (pandas `replace`).")),
};
glue::MethodBlock block{.methods = methods};
// Runs during static initialisation, after `block` above it has been built, and adds these methods
// to the DataFrame class next to those registered by other files.
const glue::Register registered{py::DataFrame::registry, block};

}  // namespace

}  // namespace sarnel::frame
