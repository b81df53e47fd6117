// DataFrame element-wise transforms: every visible column through one column operation, in column
// order, into a new frame over the same labels. The first column an operation refuses decides the
// error; a cached directive column is an ordinary column of the result.
#include <optional>

#include "core/column/elementwise.h"
#include "core/column/take.h"
#include "core/util/float_text.h"
#include "core/util/quote.h"
#include "python/classes.h"
#include "python/frame/frame.h"
#include "python/frame/method.h"
#include "python/glue/args.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/series/membership.h"
#include "python/series/transform.h"

namespace sarnel::frame {

using glue::PyResult;
using glue::Ref;

namespace {

// The receiver borrowed, its arguments converted by `convert` (before the stale guard), then the
// walk over the visible rows.
template <class Step>
PyResult<Ref> over_visible(PyObject* self, Step&& step) {
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    // The guard comes before any column is read, so a stale frame gives an error and not a result
    // built on cached columns that lag behind the rows.
    if (auto fresh = check_not_stale(**state); !fresh) return std::unexpected(std::move(fresh.error()));
    // The visible frame is kept in a named local because the walk works on the reference that
    // get() returns, which has to stay valid until the result is built.
    const VisibleFrame visible = visible_frame(**state);
    return transform_columns(visible.get(), step);
}

// The kernel is a template argument, not a runtime one, so each operation gets its own function
// with the plain one-argument signature that a no-argument method entry needs.
template <PyResult<SeriesRecord> (*Kernel)(const SeriesRecord&)>
PyResult<Ref> each(PyObject* self) {
    return over_visible(self, [](const SeriesRecord& s) { return Kernel(s); });
}

// A bound of clip: absent or None means none; any float-convertible object otherwise.
PyResult<std::optional<double>> bound_arg(PyObject* arg, std::string_view name) {
    if (glue::is_none(arg)) return std::optional<double>();
    auto v = glue::argument(name, glue::extract_f64(arg));
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<double>(*v);
}

constexpr std::string_view clip_params[] = {"lower", "upper"};
// No parameter is marked as required, so clip() without bounds is a valid call and reaches the
// columns with two empty optionals.
constexpr glue::ArgSpec clip_spec{.class_name = "DataFrame", .name = "clip", .positional = clip_params};

// The steps of over_visible are written out here because the bounds are converted between
// borrowing the receiver and the stale guard. A bad bound is therefore reported even on a stale
// frame.
PyResult<Ref> clip(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = clip_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    auto lower = bound_arg(args[0], "lower");
    if (!lower) return std::unexpected(std::move(lower.error()));
    auto upper = bound_arg(args[1], "upper");
    if (!upper) return std::unexpected(std::move(upper.error()));
    // The bounds are compared only when both are given. Equal bounds pass, so clip(3, 3) is
    // accepted, while clip(5, 2) is a ValueError. A NaN bound makes the comparison false and goes
    // on to the columns.
    if (*lower && *upper && **lower > **upper) {
        return glue::value_error("clip lower (" + util::float_text(**lower) + ") must be <= upper (" +
                                 util::float_text(**upper) + ")");
    }
    if (auto fresh = check_not_stale(**state); !fresh) return std::unexpected(std::move(fresh.error()));
    const VisibleFrame visible = visible_frame(**state);
    return transform_columns(visible.get(), [&](const SeriesRecord& s) { return series_transform::clip_column(s, *lower, *upper); });
}

// Both specs share this one parameter list and differ only in the method name they carry.
constexpr std::string_view n_params[] = {"n"};
constexpr glue::ArgSpec diff_spec{.class_name = "DataFrame", .name = "diff", .positional = n_params};
constexpr glue::ArgSpec shift_spec{.class_name = "DataFrame", .name = "shift", .positional = n_params};

// Shift chooses the argument spec and the column operation at compile time; parsing, guard and
// walk are common to both. For 10, 13, 18 and n = 1, shift gives missing, 10, 13 and diff gives
// missing, 3, 5.
template <bool Shift>
PyResult<Ref> diff_or_shift(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = (Shift ? shift_spec : diff_spec).parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    // An omitted n becomes 1. The value is signed and its sign goes to the column operation
    // unchanged, since no range is imposed here.
    auto n = glue::argument_or<std::int64_t>("n", args[0], 1, glue::extract_i64);
    if (!n) return std::unexpected(std::move(n.error()));
    if (auto fresh = check_not_stale(**state); !fresh) return std::unexpected(std::move(fresh.error()));
    const VisibleFrame visible = visible_frame(**state);
    return transform_columns(visible.get(), [&](const SeriesRecord& s) -> PyResult<SeriesRecord> {
        // shift returns a bare column that cannot be refused, so the record is put together here
        // with the old name and index. diff_column takes and returns a whole record and may fail,
        // which is why the lambda states its return type.
        if constexpr (Shift) {
            return SeriesRecord{s.column.shift(*n), s.name, s.index};
        } else {
            return series_transform::diff_column(s, *n);
        }
    });
}

constexpr std::string_view round_params[] = {"decimals"};
constexpr glue::ArgSpec round_spec{.class_name = "DataFrame", .name = "round", .positional = round_params};

PyResult<Ref> round(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = round_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    auto decimals = glue::argument_or<std::int64_t>("decimals", args[0], 0, glue::extract_i64);
    if (!decimals) return std::unexpected(std::move(decimals.error()));
    // The argument is read as 64 bits but rounding takes 32, so the range is checked before the
    // cast below. Without it 2147483648 would turn into -2147483648 and round to a quite different
    // place. Both limits themselves are accepted.
    if (*decimals < INT32_MIN || *decimals > INT32_MAX) {
        // The exception is set directly in the interpreter, and raised() then reports the pending
        // one as this method's error.
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
        return glue::raised();
    }
    if (auto fresh = check_not_stale(**state); !fresh) return std::unexpected(std::move(fresh.error()));
    const VisibleFrame visible = visible_frame(**state);
    const auto places = static_cast<std::int32_t>(*decimals);
    return transform_columns(visible.get(), [&](const SeriesRecord& s) -> PyResult<SeriesRecord> {
        // The four numeric kinds, integers included, go through the column's own rounding, which
        // can fail. Every other kind is cloned instead of refused, so a frame that mixes numbers
        // with text can be rounded and keeps all its columns.
        switch (s.column.kind()) {
            case ColumnKind::F64: case ColumnKind::F32: case ColumnKind::I64: case ColumnKind::I32: {
                auto rounded = s.column.round(places);
                if (!rounded) return std::unexpected(glue::to_exception(std::move(rounded.error())));
                return SeriesRecord{std::move(*rounded), s.name, s.index};
            }
            default: return SeriesRecord{s.column.clone(), s.name, s.index};
        }
    });
}

constexpr std::string_view isin_params[] = {"values"};
constexpr glue::ArgSpec isin_spec{.class_name = "DataFrame", .name = "isin", .positional = isin_params, .required_positional = 1};

// values is passed on unconverted, and isin_mask reads it for each column against that column's
// data. A problem with values therefore shows up only after the stale guard, at the first column
// that refuses it.
PyResult<Ref> isin(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = isin_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    PyObject* values = args[0];
    return over_visible(self, [&](const SeriesRecord& s) { return series_transform::isin_mask(s, values); });
}

constexpr std::string_view rank_params[] = {"method", "ascending", "pct", "na_option"};
constexpr glue::ArgSpec rank_spec{.class_name = "DataFrame", .name = "rank", .positional = rank_params};

// Only the types of the four arguments are settled here, before the stale guard. Whether the texts
// in method and na_option are known names is left to rank_column.
PyResult<Ref> rank(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[4];
    if (auto r = rank_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    // The result is a view and not an owned string, so the text behind it has to live until the
    // last column is ranked; the default is a literal and lasts for the whole program.
    auto method = glue::argument_or<std::string_view>("method", args[0], "average", glue::extract_str);
    if (!method) return std::unexpected(std::move(method.error()));
    auto ascending = glue::argument_or<bool>("ascending", args[1], true, glue::extract_bool);
    if (!ascending) return std::unexpected(std::move(ascending.error()));
    auto pct = glue::argument_or<bool>("pct", args[2], false, glue::extract_bool);
    if (!pct) return std::unexpected(std::move(pct.error()));
    auto na_option = glue::argument_or<std::string_view>("na_option", args[3], "keep", glue::extract_str);
    if (!na_option) return std::unexpected(std::move(na_option.error()));
    if (auto fresh = check_not_stale(**state); !fresh) return std::unexpected(std::move(fresh.error()));
    const VisibleFrame visible = visible_frame(**state);
    return transform_columns(visible.get(), [&](const SeriesRecord& s) {
        return series_transform::rank_column(s, *method, *ascending, *pct, *na_option);
    });
}

// CPython reads a docstring that starts with the signature, followed by this separator, as a text
// signature plus the real documentation. The pieces are joined as adjacent literals, so both
// arguments must be string literals and not variables.
#define DOC(sig, text) sig "\n--\n\n" text

// The function template arguments pick the behaviour behind each name: each<...> wraps a series
// kernel, and the two diff_or_shift entries differ only in their bool, false for diff and true for
// shift.
const PyMethodDef methods[] = {
    glue::method<isin>("isin", DOC("isin($self, values)", "Element-wise membership in `values` -> a boolean frame (pandas `isin`).")),
    glue::method<round>("round", DOC("round($self, decimals=0)",
                                     "Round each float column to `decimals` places (pandas `round`), banker's\n"
                                     "rounding; non-float columns are unchanged.")),
    glue::method_noargs<each<series_transform::cumsum_column>>(
        "cumsum", DOC("cumsum($self)", "Column-wise cumulative sum (pandas `cumsum`), dtype-preserving.")),
    glue::method_noargs<each<series_transform::cummax_column>>(
        "cummax", DOC("cummax($self)", "Column-wise cumulative maximum (pandas `cummax`).")),
    glue::method_noargs<each<series_transform::cummin_column>>(
        "cummin", DOC("cummin($self)", "Column-wise cumulative minimum (pandas `cummin`).")),
    glue::method_noargs<each<series_transform::cumprod_column>>(
        "cumprod", DOC("cumprod($self)", "Column-wise cumulative product (pandas `cumprod`).")),
    glue::method_noargs<each<series_transform::abs_column>>(
        "abs", DOC("abs($self)", "Column-wise absolute value (pandas `abs`), dtype-preserving.")),
    glue::method<clip>("clip", DOC("clip($self, lower=None, upper=None)",
                                   "Column-wise clip into `[lower, upper]` (pandas `clip`), dtype-preserving.")),
    glue::method<diff_or_shift<false>>("diff", DOC("diff($self, n=1)",
                                                   "Column-wise discrete difference (pandas `diff`), dtype-preserving; the gap\n"
                                                   "is missing (`sarnel.NA` for int/bool).")),
    glue::method<diff_or_shift<true>>("shift", DOC("shift($self, n=1)",
                                                   "Column-wise shift by `n` rows (pandas `shift`), dtype-preserving; the\n"
                                                   "vacated cells are missing (`sarnel.NA` for int/bool).")),
    glue::method<rank>("rank", DOC("rank($self, method=\"average\", ascending=True, pct=False, na_option=\"keep\")",
                                   "Column-wise rank (pandas `rank`); always float.")),
};
glue::MethodBlock block{.methods = methods};
// The registration comes after the block, and the block after its table, because objects in one
// source file are initialised in written order.
const glue::Register registered{py::DataFrame::registry, block};

// ---- missing values ----

// isna / notna answer on a stale frame too: appended rows of a stale directive column are missing.
template <bool Present>
PyResult<Ref> na_mask(PyObject* self) {
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    // The guard is left out on purpose here, which is why this function does not go through
    // over_visible.
    const VisibleFrame visible = visible_frame(**state);
    return transform_columns(visible.get(), [](const SeriesRecord& s) -> PyResult<SeriesRecord> {
        // Present says which cells become true. For 1, missing, 3 the isna mask is false, true,
        // false and the notna mask is its opposite. Name and index are carried over, so the mask
        // lines up with the source.
        return SeriesRecord{Column(BoolData{nullptr, ops::presence_bytes(s.column, Present)}), s.name, s.index};
    });
}

template <bool Forward>
PyResult<Ref> fill(PyObject* self) {
    // The direction decides which gaps can be filled. Missing, 4, missing, 7 becomes missing, 4,
    // 4, 7 going forward and 4, 4, 7, 7 going backward; a gap with no value on the side it is
    // filled from stays missing.
    return over_visible(self, [](const SeriesRecord& s) -> PyResult<SeriesRecord> {
        return SeriesRecord{s.column.fill_direction(Forward), s.name, s.index};
    });
}

constexpr std::string_view how_params[] = {"how"};
constexpr glue::ArgSpec dropna_spec{.class_name = "DataFrame", .name = "dropna", .positional = how_params};

// The work has two stages: find which rows to keep as a bitmap with its count, then choose the
// cheapest way to build the result from them. The columns and the index must be cut by the same
// bitmap, or labels would no longer match their rows.
PyResult<Ref> dropna(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = dropna_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    auto how = glue::argument_or<std::string_view>("how", args[0], "any", glue::extract_str);
    if (!how) return std::unexpected(std::move(how.error()));
    if (auto fresh = check_not_stale(**state); !fresh) return std::unexpected(std::move(fresh.error()));
    // The text is matched exactly, including case, and only after the stale guard. From here on,
    // anything other than "all" can be taken to mean "any".
    if (*how != "any" && *how != "all") {
        return glue::value_error("dropna: invalid `how` " + util::quoted(*how) + " (expected 'any' or 'all')");
    }
    const VisibleFrame visible = visible_frame(**state);
    const std::uint64_t rows = visible->height();
    // One presence bit per row over every column: `any` keeps rows present in every column, `all`
    // rows present in some column; a frame without columns drops nothing.
    if (visible->width() == 0) return py::DataFrame::create_object(derived(visible->clone()));
    // words and kept are filled by both branches below, but columns only by the one-pass search,
    // and possibly not even there, so it has to be tested before use.
    ops::KeptFrame found;
    // With a = 1, missing, missing and b = 5, 6, missing, "all" keeps rows 0 and 1, because each
    // has some value, while "any" keeps row 0 alone.
    if (*how == "all") {
        found.words = ops::kept_row_words(visible->columns(), rows, true);
        // The row count limits what is counted, as the last word is rarely full: 70 rows take two
        // 64-bit words, and only 6 bits of the second stand for rows.
        found.kept = ops::set_bit_count(found.words, rows);
    } else {
        found = ops::kept_rows_in_one_pass(visible->columns(), rows);
    }
    // This reference points into found, so found must outlive it. Moving found.columns out further
    // down leaves words untouched.
    const std::vector<std::uint64_t>& words = found.words;
    const std::uint64_t kept = found.kept;
    // Nothing to drop, so no column is rebuilt. A frame without rows also leaves here, with 0
    // equal to 0.
    if (kept == rows) return py::DataFrame::create_object(derived(visible->clone()));
    // Fewer than half the rows kept: one list of their positions gathered in every column costs less
    // than packing each column's words, most of whose rows are then dropped.
    if (kept < rows / 2) {
        // The division above rounds down: of 7 rows, keeping 2 comes here and keeping 3 does not.
        // The positions are written through a bare pointer, so the vector must hold exactly as
        // many slots as there are set bits, which is what kept counts. When no row is kept, the
        // list is empty and the result has columns but no rows.
        std::vector<std::uint64_t> positions(static_cast<std::size_t>(kept));
        ops::write_set_bit_positions(words, rows, positions.data());
        return py::DataFrame::create_object(derived(visible->take_rows(positions)));
    }
    std::vector<Column> columns = std::move(found.columns);
    // A frame without columns has already returned, so an empty list can only mean that the
    // columns are not packed yet, never that the result is finished.
    if (columns.empty()) {
        columns.reserve(visible->width());
        // Every column is packed with the same words and count, in frame order, so all come out
        // kept cells long and match the index cut in the return below.
        for (const Column& c : visible->columns()) columns.push_back(ops::kept_rows(c, words, kept));
    }
    return py::DataFrame::create_object(
        derived(Frame::from_parts(visible.get(), std::move(columns), visible->index().take_set_bits(words, kept))));
}

// Most entries refuse a stale frame, through over_visible or through dropna's own guard; isna and
// notna are the two that answer regardless.
const PyMethodDef missing_methods[] = {
    glue::method_noargs<each<series_transform::interpolate_column>>(
        "interpolate", DOC("interpolate($self)", "Linear interpolation per numeric column (pandas `interpolate`).")),
    glue::method<dropna>("dropna", DOC("dropna($self, how=\"any\")",
                                       "Drop rows containing missing values, across every dtype (via the column\n"
                                       "validity). `how='any'` (default) drops a row if any column is missing\n"
                                       "there; `how='all'` only if every column is missing. An invalid `how`\n"
                                       "raises `ValueError`.")),
    glue::method_noargs<fill<true>>("ffill", DOC("ffill($self)", "Forward-fill missing cells in every column (pandas `ffill`), dtype-aware.")),
    glue::method_noargs<fill<false>>("bfill", DOC("bfill($self)", "Backward-fill missing cells in every column (pandas `bfill`), dtype-aware.")),
    glue::method_noargs<na_mask<false>>("isna", DOC("isna($self)", "Boolean mask of missing cells (every dtype via the column validity) -> a\n"
                                                                    "bool DataFrame (pandas `isna`).")),
    glue::method_noargs<na_mask<true>>("notna", DOC("notna($self)", "Boolean mask of present (non-NaN) cells -> a bool DataFrame (pandas `notna`).")),
};
glue::MethodBlock missing_block{.methods = missing_methods};
// This is a second block on the same DataFrame registry, independent of the transforms' block
// above but bound to the same order of table, block and registration.
const glue::Register missing_registered{py::DataFrame::registry, missing_block};

}  // namespace

}  // namespace sarnel::frame
