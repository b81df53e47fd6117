// Missing values and masking: isna, notna, dropna, ffill, bfill, fillna, where, mask.
#include "python/series/missing.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "core/column/elementwise.h"
#include "core/column/take.h"
#include "core/column/transform.h"
#include "python/classes.h"
#include "python/frame/selectors.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/series/mask.h"
#include "python/series/operands.h"
#include "python/series/series.h"

namespace sarnel::series {

using glue::PyResult;
using glue::Ref;

namespace {

// Bool counts as a number here, so a bool column can be filled from an int or float series.
bool is_number_family(DType d) { return d != DType::Str && d != DType::Datetime; }
bool is_integer_like(DType d) { return d == DType::Bool || d == DType::Int64 || d == DType::Int32; }

// The dtype a receiver takes when cells of `fill` are written into it.
DType fill_result_dtype(DType receiver, DType fill) {
    switch (receiver) {
        case DType::Float64:
        // A float receiver never changes dtype: a float64 fill written into a float32 column
        // leaves it float32.
        case DType::Float32: return receiver;
        case DType::Bool:
        case DType::Int64:
        case DType::Int32:
            if (fill == receiver) return receiver;
            // Among bool, int32 and int64 the wider one wins: a bool column filled with int32
            // becomes int32, and int32 filled with int64 becomes int64. An int32 column filled
            // with bool stays int32.
            if (is_integer_like(fill)) return receiver == DType::Int64 || fill == DType::Int64 ? DType::Int64 : DType::Int32;
            return DType::Float64;
        case DType::Str:
        // For a Series fill the mismatched case does not arise, because resolve_fill refuses it
        // before this function is asked.
        case DType::Datetime: return fill == receiver ? receiver : DType::Float64;
    }
    return DType::Float64;
}

std::string cannot_fill(DType receiver, DType fill) {
    std::string msg = "cannot fill a ";
    write_dtype_name(msg, receiver);
    msg += " column from a ";
    write_dtype_name(msg, fill);
    return msg + " series";
}

}  // namespace

// In a keep mask 0 marks a cell to be replaced, so this asks whether there is any work to do. The
// emptiness test comes first because an empty span may carry a null pointer, which memchr must not
// be given.
bool has_zero(std::span<const std::uint8_t> keep) {
    return !keep.empty() && std::memchr(keep.data(), 0, keep.size()) != nullptr;
}

// Starts with every row flagged 1 and lets the column's presence clear the missing ones, which
// yields a keep mask that replaces exactly the holes.
std::vector<std::uint8_t> present_flags(const Column& column) {
    std::vector<std::uint8_t> out(column.len(), 1);
    ops::fold_presence(column, out.data(), false);
    return out;
}

namespace {

// What fills a receiver's cells: a column of the fill's cells, its dtype, and whether it is one row
// standing for every row.
struct Fill {
    // Holds one row when `constant` is set, otherwise one row per receiver row. Code that needs a
    // full-length fill has to expand the constant first.
    Column column;
    DType dtype;
    bool constant = true;
};

// `other` absent or missing gives the receiver's missing value, a Series on the same index its cells
// (same family of dtypes only), a scalar the constant of fill_value_to_column.
PyResult<Fill> resolve_fill(const SeriesRecord& series, PyObject* other) {
    const DType dtype = series.column.dtype();
    // An absent `other` skips the alignment, as there is no Series to compare with; an empty
    // optional afterwards means the fill is not a Series.
    auto aligned = glue::is_none(other) ? PyResult<std::optional<Column>>(std::nullopt)
                                        : series_ops::aligned_series_column(series, other);
    if (!aligned) return error_of(aligned);
    if (*aligned) {
        const DType fill_dtype = (*aligned)->dtype();
        // A str or datetime column never mixes with numbers: the float result would lose every cell.
        if (is_number_family(dtype) != is_number_family(fill_dtype) ||
            (!is_number_family(dtype) && dtype != fill_dtype))
            return glue::type_error(cannot_fill(dtype, fill_dtype));
        return Fill{std::move(**aligned), fill_dtype, false};
    }
    if (glue::is_none(other) || frame_selectors::is_missing_value(other)) {
        // The missing-value test can leave a Python error pending whichever answer it gives, so
        // the error is looked for both here and after the branch before the answer is relied on.
        if (PyErr_Occurred()) return glue::raised();
        return Fill{Column::all_missing(dtype, 1), dtype, true};
    }
    if (PyErr_Occurred()) return glue::raised();
    // One row is enough: select_fill either uses it as a constant or repeats it itself.
    auto one = series_ops::fill_value_to_column(other, dtype, 1);
    if (!one) return error_of(one);
    return Fill{std::move(one->first), one->second, true};
}

// The float a constant fill writes into a float64 receiver.
double constant_f64(const Column& fill) {
    // A float64 column stores a missing cell as NaN, so writing NaN is how a missing fill makes a
    // hole.
    return fill.is_valid(0) ? fill.value_f64_at(0) : std::numeric_limits<double>::quiet_NaN();
}

// fill_operand once `other` has to be looked at: the keep mask may hold no 0 here.
PyResult<SeriesRecord> select_fill(const SeriesRecord& series, std::span<const std::uint8_t> keep, PyObject* other) {
    // Resolves the fill, works out the result dtype from both sides, then takes the cheapest route
    // that fits: a float64 pass, a same-dtype constant, or the general row-by-row selection. The
    // dtype depends on the fill alone, not on whether any cell is replaced, and promote_for_fill
    // relies on that.
    const DType dtype = series.column.dtype();
    const std::uint64_t n = series.column.len();
    auto resolved = resolve_fill(series, other);
    if (!resolved) return error_of(resolved);
    Column fill = std::move(resolved->column);
    const bool constant = resolved->constant;
    const DType result = fill_result_dtype(dtype, resolved->dtype);
    if (constant && result == DType::Float64 && dtype == DType::Float64) {
        // Float64 into float64: one pass over the receiver's values where they lie.
        const auto x = series.column.as<F64Data>()->values.span();
        // The mask is passed as a bare pointer without its length, so it must hold one byte for
        // every value of the column.
        return SeriesRecord{Column(F64Data{ops::select_f64(x, keep.data(), constant_f64(fill))}), series.name, series.index};
    }
    if (constant && result == dtype) {
        // This route may decline by returning nothing, in which case the general selection below
        // does the work.
        if (auto selected = transform::select_constant(series.column, keep, fill))
            return SeriesRecord{std::move(*selected), series.name, series.index};
    }
    // The general selection reads the fill row by row, so the single row is repeated by taking row
    // 0 n times.
    if (constant) fill = fill.take(std::vector<std::uint64_t>(n, 0));
    auto selected = series.column.select_by_mask(keep, fill, result);
    if (!selected) return std::unexpected(glue::to_exception(std::move(selected.error())));
    return SeriesRecord{std::move(*selected), series.name, series.index};
}

}  // namespace

PyResult<SeriesRecord> fill_operand(const SeriesRecord& series, std::span<const std::uint8_t> keep, PyObject* other) {
    // With nothing to replace, `other` is never looked at: an unsuitable fill raises no error and
    // the dtype stays as it was.
    if (!has_zero(keep)) return SeriesRecord{series.column.clone(), series.name, series.index};
    return select_fill(series, keep, other);
}

PyResult<SeriesRecord> promote_for_fill(const SeriesRecord& series, PyObject* value) {
    // A mask of all ones replaces no cell, yet the column still takes the dtype the value calls
    // for: an int64 series with 2.5 comes back as float64 with the same numbers. It calls
    // select_fill directly because fill_operand would return early on such a mask.
    const std::vector<std::uint8_t> keep(series.column.len(), 1);
    return select_fill(series, keep, value);
}

// Fills holes from the top down, at most `limit` of them when a limit is given. Without holes, or
// with a limit of 0, the series comes back as a clone and `value` is not examined.
PyResult<SeriesRecord> fill_missing(const SeriesRecord& series, PyObject* value, std::optional<std::uint64_t> limit) {
    const Column& column = series.column;
    const std::uint64_t n = column.len();
    // The row of the first hole, or n when there is none; later passes use it to skip the part
    // that is already complete.
    const std::uint64_t first = ops::first_missing(column);
    if (first == n || (limit && *limit == 0)) return SeriesRecord{column.clone(), series.name, series.index};
    // A Series fill is excluded because its value differs from row to row, and a limit because it
    // needs holes told apart, which testing for NaN alone cannot do.
    if (!limit && column.kind() == ColumnKind::F64 && !py::Series::is_instance(value)) {
        // Every NaN takes one constant: the keep mask is the values themselves.
        auto resolved = resolve_fill(series, value);
        if (!resolved) return error_of(resolved);
        const auto x = column.as<F64Data>()->values.span();
        return SeriesRecord{Column(F64Data{ops::fill_nan_f64(x, constant_f64(resolved->column), first)}), series.name,
                            series.index};
    }
    std::vector<std::uint8_t> keep = present_flags(column);
    if (limit) {
        // The limit counts holes over the whole column, not per gap. With limit 2, the cells NaN,
        // 1, NaN, NaN get rows 0 and 2 filled; at row 3 nothing remains, so its flag is set to 1
        // and the missing cell is kept.
        std::uint64_t remaining = *limit;
        for (std::uint64_t i = first; i < n; ++i) {
            if (keep[i]) continue;
            if (remaining == 0) keep[i] = 1;  // past the limit: the hole stays
            else --remaining;
        }
    }
    return fill_operand(series, keep, value);
}

// Checks the condition's type, then its missing cells, then its length, and leaves the replacing
// to fill_operand. Only the condition's column arrives here, so rows are paired by position and
// its index labels play no part.
PyResult<SeriesRecord> where_mask(const SeriesRecord& series, const Column& cond, PyObject* other, bool invert) {
    if (cond.kind() != ColumnKind::Bool) {
        std::string msg = "where/mask: `cond` must be a boolean Series, got ";
        write_dtype_name(msg, cond.dtype());
        return glue::type_error(std::move(msg));
    }
    // A missing condition is refused because it would say neither keep nor replace.
    auto keep = checked_truth_mask(cond);
    if (!keep) return error_of(keep);
    if (keep->size() != series.column.len())
        return glue::value_error("Array conditional must be same shape as self (" + std::to_string(keep->size()) +
                                 " != " + std::to_string(series.column.len()) + ")");
    // Flipping the lowest bit inverts the mask only while every byte is 0 or 1; a 2 would turn
    // into 3 and still count as nonzero.
    if (invert)
        for (auto& b : *keep) b ^= 1;
    return fill_operand(series, *keep, other);
}

namespace {

// One body serves both isna and notna; the flag only chooses which state is written as 1. The
// result gets a null validity, as whether a cell is present is itself always known.
template <bool Missing>
PyResult<Ref> presence(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) {
        return wrap(SeriesRecord{Column(BoolData{nullptr, ops::presence_bytes(s.column, !Missing)}), s.name, s.index});
    });
}

PyResult<Ref> dropna(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) {
        const std::uint64_t n = s.column.len();
        // Presence is packed as one bit per row, and the same words drive the count, the values
        // and the labels below, so the three cannot disagree.
        const std::vector<std::uint64_t> words = ops::presence_words({&s.column, 1}, n, false);
        const std::uint64_t kept = ops::set_bit_count(words, n);
        // Nothing missing: the values and labels as they are (shared, as a frame's dropna does).
        if (kept == n) return wrap(SeriesRecord{s.column.clone(), s.name, s.index});
        // Fewer than half kept: gathered by position, as a frame's dropna does.
        if (kept < n / 2) {
            // The buffer is sized by the count taken from these same words, which is exactly the
            // number of positions written. The division above rounds down: with 5 rows and 2 kept,
            // 2 < 2 is false and the bitmap route is used.
            std::vector<std::uint64_t> positions(static_cast<std::size_t>(kept));
            ops::write_set_bit_positions(words, n, positions.data());
            return wrap(take_rows(s, positions));
        }
        // Values and labels are filtered by the same bits, which keeps each label with its own
        // cell.
        return wrap(SeriesRecord{ops::kept_rows(s.column, words, kept), s.name,
                                 std::make_shared<Index>(index_of(s)->take_set_bits(words, kept))});
    });
}

// Ffill and bfill differ only in this flag. The row count does not change, so the index is reused.
template <bool Forward>
PyResult<Ref> fill_direction(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) {
        return wrap(SeriesRecord{s.column.fill_direction(Forward), s.name, s.index});
    });
}

constexpr std::string_view fillna_params[] = {"value", "limit"};
constexpr glue::ArgSpec fillna_spec{.class_name = "Series", .name = "fillna", .positional = fillna_params, .required_positional = 1};
constexpr std::string_view where_params[] = {"cond", "other"};
constexpr glue::ArgSpec where_spec{.class_name = "Series", .name = "where", .positional = where_params, .required_positional = 1};
// Takes the same parameters as `where` but has a spec of its own, since the spec carries the
// method name.
constexpr glue::ArgSpec mask_spec{.class_name = "Series", .name = "mask", .positional = where_params, .required_positional = 1};

PyResult<Ref> fillna(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = fillna_spec.parse(call, args); !r) return error_of(r);
    // An omitted limit comes out as an empty optional, which fill_missing reads as no limit,
    // unlike 0, which fills nothing.
    auto limit_arg = glue::optional_argument("limit", args[1], glue::extract_i64);
    if (!limit_arg) return error_of(limit_arg);
    const std::optional<std::int64_t> limit = *limit_arg;
    return py::Series::with_ref(self, [&](const SeriesRecord& s) -> PyResult<Ref> {
        // Has to come before the cast to unsigned below: -1 would turn into 18446744073709551615
        // and act as no limit at all.
        if (limit && *limit < 0) return glue::value_error("limit must be >= 0");
        auto filled = fill_missing(s, args[0], limit ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*limit)) : std::nullopt);
        if (!filled) return error_of(filled);
        return wrap(std::move(*filled));
    });
}

// Where and mask share this body; `Invert` picks the spec for parsing and tells where_mask to flip
// the condition.
template <bool Invert>
PyResult<Ref> where_or_mask(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = (Invert ? mask_spec : where_spec).parse(call, args); !r) return error_of(r);
    // Declared outside the lambda because it has to outlive it: the condition's column is read
    // through this holder while the result is built.
    glue::Holder cond_holder;
    auto cond = py::Series::extract_argument(args[0], cond_holder, "cond");
    if (!cond) return error_of(cond);
    return py::Series::with_ref(self, [&](const SeriesRecord& s) -> PyResult<Ref> {
        auto result = where_mask(s, (*cond)->column, args[1], Invert);
        // An omitted `other` is passed on as it stands, and resolve_fill then writes the
        // receiver's missing value.
        if (!result) return error_of(result);
        return wrap(std::move(*result));
    });
}

// The templates are named here with their flags, so the pairing of flag and method name is fixed
// only by this table: presence<true> is isna, and where_or_mask<true> is mask.
const PyMethodDef methods[] = {
    glue::method_noargs<presence<true>>(
        "isna",
        "isna($self)\n--\n\nBoolean mask of missing (`sarnel.NA`) values, across every dtype (a float `NaN`, an "
        "int/bool validity hole, a datetime `NaT`)."),
    glue::method_noargs<presence<false>>("notna", "notna($self)\n--\n\nBoolean mask of present (non-missing) values."),
    glue::method_noargs<dropna>("dropna", "dropna($self)\n--\n\nDrop missing (NaN) elements (carries their index labels with them)."),
    glue::method_noargs<fill_direction<true>>("ffill", "ffill($self)\n--\n\nForward-fill NaN cells from the last valid value (pandas `ffill`)."),
    glue::method_noargs<fill_direction<false>>("bfill", "bfill($self)\n--\n\nBackward-fill NaN cells from the next valid value (pandas `bfill`)."),
    glue::method<fillna>(
        "fillna",
        "fillna($self, value, limit=None)\n--\n\n"
        "Replace a missing cell with `value` (pandas `fillna`), typed to the column's dtype like `where` / `mask`: a "
        "numeric column fills with a number (promoting only when the fill needs it — an integral fill keeps int, a "
        "fractional fill promotes to float), a `str` column with a string, a `datetime` column with a parsed "
        "timestamp. An incompatible fill (a number into a `str` column) raises a `TypeError`. For directional fill "
        "use `ffill` / `bfill` (pandas 3.0 removed `fillna(method=)`)."),
    glue::method<where_or_mask<false>>(
        "where",
        "where($self, cond, other=None)\n--\n\n"
        "pandas `Series.where`: keep self where `cond` is True, else `other` (default NaN). `cond` is a boolean "
        "Series; `other` is a scalar or a (same-index) Series."),
    glue::method<where_or_mask<true>>(
        "mask",
        "mask($self, cond, other=None)\n--\n\n"
        "pandas `Series.mask`: the inverse of `where` — replace with `other` where `cond` is True, keep self "
        "elsewhere."),
};
glue::MethodBlock block{.methods = methods};
// Takes `block` at static initialisation, so it has to stay below that definition.
const glue::Register registered{py::Series::registry, block};

}  // namespace

}  // namespace sarnel::series
