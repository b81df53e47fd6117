// Rich comparison of frames, and the three operations that change the zone of a DatetimeIndex.
#include <string>

#include "core/column/ops_types.h"
#include "python/classes.h"
#include "python/frame/construct.h"
#include "python/frame/frame.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/series/mask.h"

namespace sarnel::frame_zone {

// The zone operations as one shape of function, so the three methods share their body.
Result<Frame> set_index_tz(const Frame& f, TzSpec zone) { return f.set_index_tz(zone); }
Result<Frame> tz_convert(const Frame& f, TzSpec zone) { return f.tz_convert(zone); }
Result<Frame> tz_localize(const Frame& f, TzSpec zone) { return f.tz_localize(zone); }

}  // namespace sarnel::frame_zone

namespace sarnel::frame_construct {

// An empty result stands for two cases that a caller can't tell apart: the index doesn't hold
// datetime labels, or it does but they are naive. The cast comes first because `tz` exists on the
// datetime labels alone.
std::optional<std::string> index_zone_name(const Index& index) {
    const auto* dt = index.as<DatetimeLabels>();
    if (!dt || dt->tz.kind == TzKind::Naive) return std::nullopt;
    return dt->tz.name();
}

// Parses the zone text, applies it to the state's whole frame through the same `set_index_tz`
// wrapper that the Python method uses, and wraps the result with `frame::derived`. The input state
// is const and stays as it was. Either step can fail, and its error becomes a Python exception
// here.
glue::PyResult<DataFrameState> with_index_zone(const DataFrameState& df, std::string_view zone) {
    auto spec = tz::parse_zone(zone);
    if (!spec) return std::unexpected(glue::to_exception(std::move(spec.error())));
    auto f = frame_zone::set_index_tz(df.frame, *spec);
    if (!f) return std::unexpected(glue::to_exception(std::move(f.error())));
    return frame::derived(std::move(*f));
}

}  // namespace sarnel::frame_construct

namespace sarnel::frame {

using glue::PyResult;

// Compares one column with one Python value by first asking for a constant column of the same
// length, built with this column's dtype in view, so that `Column::compare` has two columns to
// walk. An error from `scalar_to_column` is already a Python error and is passed on as it is,
// while one from `compare` still needs `to_exception`.
PyResult<Column> compare_each_column(const Column& column, PyObject* other, CompareOp op) {
    auto constant = series_ops::scalar_to_column(other, column.dtype(), column.len());
    if (!constant) return std::unexpected(std::move(constant.error()));
    auto cmp = Column::compare(column, *constant, op);
    if (!cmp) return std::unexpected(glue::to_exception(std::move(cmp.error())));
    return std::move(*cmp);
}

PyResult<DataFrameState> compare_frames_elementwise(const DataFrameState& df, PyObject* other, CompareOp op) {
    // Staleness is checked before anything is read, so that no computed column with missing rows
    // enters the comparison.
    if (auto r = check_not_stale(df); !r) return std::unexpected(std::move(r.error()));
    const VisibleFrame visible = visible_frame(df);
    std::vector<Column> out;
    out.reserve(visible->width());
    // Declared at function scope because `theirs` points at what `extract_ref` borrowed through it
    // and is still read after the block that sets it.
    glue::Holder holder;
    const DataFrameState* theirs = nullptr;
    if (py::DataFrame::is_instance(other)) {
        auto borrowed = py::DataFrame::extract_ref(other, holder);
        if (borrowed) theirs = *borrowed;
    }
    if (theirs) {
        // The other frame must be fresh too: its rows are read position by position.
        if (auto r = check_not_stale(*theirs); !r) return std::unexpected(std::move(r.error()));
        const VisibleFrame their_visible = visible_frame(*theirs);
        // Columns are paired by position further down, so this check is what makes slot i the same
        // column on both sides. It also guarantees equal widths, which the loop relies on when it
        // indexes `their_visible` with a bound taken from `visible`.
        if (visible->names() != their_visible->names())
            return glue::value_error("cannot compare DataFrames with different columns");
        // The shared index handles are compared first because that is cheap: two frames built on
        // one index skip the label comparison. Labels are compared only when the handles differ,
        // so equal but separately built indexes are accepted too.
        if (visible->index_shared() != their_visible->index_shared() && !visible->index().eq(their_visible->index()))
            return glue::value_error(
                "operands have different indexes; sarnel aligns by position, not by label — reindex or slice them to a "
                "common index first");
        for (std::uint64_t i = 0; i < visible->width(); ++i) {
            auto cmp = Column::compare(visible->columns()[i], their_visible->columns()[i], op);
            if (!cmp) return std::unexpected(glue::to_exception(std::move(cmp.error())));
            out.push_back(std::move(*cmp));
        }
    } else {
        // Anything not taken as a frame is compared with each column in turn. The constant is
        // built again for each one because dtypes can differ between columns. With no visible
        // columns the loop doesn't run, so `other` is never converted and can't raise.
        for (const Column& c : visible->columns()) {
            auto cmp = compare_each_column(c, other, op);
            if (!cmp) return std::unexpected(std::move(cmp.error()));
            out.push_back(std::move(*cmp));
        }
    }
    // `out` has one result per visible column, in the same order, which is how the rebuilt frame
    // can reuse the layout of `df`.
    return rebuild_visible(df, std::move(out));
}

}  // namespace sarnel::frame

namespace sarnel::py {

namespace {

using glue::PyResult;
using glue::Ref;

// Handles `==` and `!=` between a frame and another object. For the four ordering operators it
// returns NotImplemented, upon which Python tries the reflected operation on the other operand and
// then raises TypeError.
PyResult<Ref> compare_frames(PyObject* self, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) {
        // Python's operator codes run from Py_LT (0) to Py_GE (5), so a value outside that range
        // can't come from a normal comparison and is treated as an internal error.
        if (op < Py_LT || op > Py_GE) internal_error("rich comparison with an unknown operator");
        return Ref::borrow(Py_NotImplemented);
    }
    // A receiver that can't be used gives NotImplemented and not an error, so Python can still ask
    // the other operand and, for `==` and `!=`, finally fall back to identity.
    if (!DataFrame::is_instance(self)) return Ref::borrow(Py_NotImplemented);
    glue::Holder receiver;
    auto df = DataFrame::extract_ref(self, receiver);
    if (!df) return Ref::borrow(Py_NotImplemented);
    // The check at the top leaves just Py_EQ and Py_NE, so the two-way choice is complete.
    auto result = frame::compare_frames_elementwise(**df, other, op == Py_EQ ? CompareOp::Eq : CompareOp::Ne);
    if (!result) return error_of(result);
    return DataFrame::create_object(std::move(*result));
}

using ZoneOp = Result<Frame> (*)(const Frame&, TzSpec);

// The operation is a template argument, so each instantiation is a separate function with its
// operation fixed at compile time. The steps run in the order that decides which error a bad call
// reports: argument parsing, `tz` being text, the receiver, the zone name, and last the operation
// itself.
template <ZoneOp Op>
PyResult<Ref> zone_method(PyObject* self, const glue::FastArgs& call, const glue::ArgSpec& spec) {
    PyObject* args[1];
    if (auto r = spec.parse(call, args); !r) return error_of(r);
    auto text = glue::argument("tz", glue::extract_str(args[0]));
    if (!text) return error_of(text);
    glue::Holder receiver;
    auto df = DataFrame::extract_ref(self, receiver);
    if (!df) return error_of(df);
    auto zone = tz::parse_zone(*text);
    if (!zone) return std::unexpected(glue::to_exception(std::move(zone.error())));
    // Works on the state's whole frame, unlike the comparison above, which goes through
    // `visible_frame`.
    auto f = Op((*df)->frame, *zone);
    if (!f) return std::unexpected(glue::to_exception(std::move(f.error())));
    return DataFrame::create_object(frame::derived(std::move(*f)));
}

// All three specs share this one-name list. Each requires its single argument, so `args[0]` is
// filled whenever `parse` succeeds.
constexpr std::string_view tz_param[] = {"tz"};
constexpr glue::ArgSpec localize_spec{.class_name = "DataFrame", .name = "tz_localize", .positional = tz_param,
                                      .required_positional = 1};
constexpr glue::ArgSpec convert_spec{.class_name = "DataFrame", .name = "tz_convert", .positional = tz_param,
                                     .required_positional = 1};
constexpr glue::ArgSpec set_tz_spec{.class_name = "DataFrame", .name = "_set_index_tz", .positional = tz_param,
                                    .required_positional = 1};

// The `frame_zone::` qualifier matters in these three wrappers: inside this namespace the bare
// name means the wrapper itself, which doesn't have the `ZoneOp` signature.
PyResult<Ref> tz_localize(PyObject* self, const glue::FastArgs& call) {
    return zone_method<frame_zone::tz_localize>(self, call, localize_spec);
}
PyResult<Ref> tz_convert(PyObject* self, const glue::FastArgs& call) {
    return zone_method<frame_zone::tz_convert>(self, call, convert_spec);
}
PyResult<Ref> set_index_tz(PyObject* self, const glue::FastArgs& call) {
    return zone_method<frame_zone::set_index_tz>(self, call, set_tz_spec);
}

// The text up to the `--` line follows the form from which CPython takes a signature for
// `inspect`. Keep the blank line after it, or the signature becomes part of the help text.
constexpr const char* TZ_LOCALIZE_DOC =
    "tz_localize($self, tz)\n--\n\nReinterpret the index wall-clock as `tz` (pandas `tz_localize`): the\ndisplayed "
    "wall-clock is unchanged, each instant is recomputed. Use when\ndata was ingested without a tz. Returns a new "
    "frame.";
constexpr const char* SET_INDEX_TZ_DOC =
    "_set_index_tz($self, tz)\n--\n\nChange the index display / matching tz without moving any instant (pandas\n"
    "`tz_convert`). Returns a new frame.\nTag the index's zone directly (interop-internal): `from_pandas` imports a\n"
    "tz-aware pandas index whose instants are ALREADY true UTC, so the zone is\nattached without the naive-guard "
    "that protects user-facing `tz_convert`.";
constexpr const char* TZ_CONVERT_DOC = "tz_convert($self, tz)\n--\n\n";

const PyMethodDef methods[] = {
    glue::method<tz_localize>("tz_localize", TZ_LOCALIZE_DOC),
    glue::method<tz_convert>("tz_convert", TZ_CONVERT_DOC),
    glue::method<set_index_tz>("_set_index_tz", SET_INDEX_TZ_DOC),
};
const PyType_Slot slots[] = {
    glue::slot<Py_tp_richcompare, compare_frames>(),
};
// The order of these definitions matters. Objects in one source file are initialised from top to
// bottom, so the tables and the block are ready when the constructor of `registered` uses them.
glue::MethodBlock block{.methods = methods, .slots = slots};
const glue::Register registered{DataFrame::registry, block};

}  // namespace

}  // namespace sarnel::py
