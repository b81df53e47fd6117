// Private hooks that let the Python tests reach value conversion directly, before (and beside) the
// frame and series methods that use it. They live on TimeFrame, like the glue's own hooks.
#include <string>

#include "core/tz.h"
#include "python/classes.h"
#include "python/coerce.h"
#include "python/convert.h"
#include "python/convert_numpy.h"
#include "python/convert_pandas.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"

namespace sarnel::py {

namespace {

using glue::PyResult;
using glue::Ref;

// Exposes the value, index, frame and series conversions to Python as hooks whose results can be
// compared directly. Each hook parses its call into a local args array, extracts or converts the
// arguments, runs one conversion and builds a plain Python result; a failed step returns its error
// at once through error_of or an equivalent std::unexpected. column_summary and index_summary give
// the shared result shapes, so columns look alike whether they come from a loose value, a frame or
// a series. The hooks become methods of TimeFrame when probe_registered is constructed, which has
// to happen before that type object is built.
template <class T>
std::unexpected<glue::PyErr> error_of(T& failed) {
    // Moves the error out, so the failed result is spent afterwards; callers return immediately. T
    // is deduced, which lets one helper serve results with different value types as long as their
    // error is a PyErr.
    return std::unexpected(std::move(failed.error()));
}

// For new references only: steal takes over the caller's count, so a borrowed pointer passed here
// would be released once too often. A null, as from a failed allocation, goes to glue::fatal
// instead of becoming a Python exception, which is why callers use the result without testing it.
Ref checked(PyObject* obj) {
    if (!obj) glue::fatal("cannot build a probe result");
    return Ref::steal(obj);
}

// The stored element of a row, whatever its validity says.
Ref stored_at(const Column& column, std::uint64_t row) {
    // The visitor receives the storage struct of the column's dtype. The return type is spelled
    // out so that every branch yields a Ref. The row is used unchecked, so it must be below
    // column.len().
    return column.visit([&](const auto& d) -> Ref {
        using D = std::decay_t<decltype(d)>;
        // if constexpr compiles only the branch that fits D. This is required, not just faster,
        // because StrData is read through strings and the other kinds through values.
        if constexpr (std::is_same_v<D, F64Data>) {
            return checked(PyFloat_FromDouble(d.values.span()[row]));
        } else if constexpr (std::is_same_v<D, F32Data>) {
            // Widening float to double is exact, so the Python float shows precisely what is
            // stored: 0.1 kept as float32 appears as 0.10000000149011612.
            return checked(PyFloat_FromDouble(d.values.span()[row]));
        } else if constexpr (std::is_same_v<D, StrData>) {
            std::string_view s = d.strings.row(row);
            // The length is passed because a string_view need not end in a zero byte. "replace"
            // turns malformed UTF-8 into U+FFFD, so odd stored bytes still show up instead of
            // failing the hook.
            return checked(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
        } else {
            // Covers the integer, bool and datetime columns. Their raw numbers are shown, so a
            // stored true appears as 1 and a datetime as its nanosecond count.
            return checked(PyLong_FromLongLong(static_cast<long long>(d.values.span()[row])));
        }
    });
}

// (dtype name, cells as plain Python objects, whether a validity bitmap is kept, stored elements).
Ref column_summary(const Column& column) {
    const std::uint64_t n = column.len();
    // PyList_New(n) leaves its slots null, so both lists must be filled completely before other
    // Python code can see them. The loop does so, one cell and one stored element per row.
    Ref cells = checked(PyList_New(static_cast<Py_ssize_t>(n)));
    Ref stored = checked(PyList_New(static_cast<Py_ssize_t>(n)));
    for (std::uint64_t i = 0; i < n; ++i) {
        // PyList_SET_ITEM steals the reference it is given, hence release(); keeping the Ref as
        // owner would drop the count twice.
        PyList_SET_ITEM(cells.get(), static_cast<Py_ssize_t>(i), convert::cell_to_python(column, i).release());
        PyList_SET_ITEM(stored.get(), static_cast<Py_ssize_t>(i), stored_at(column, i).release());
    }
    const SharedBitmap* validity = column.validity();
    // Two conditions: the column must offer a validity pointer, and the bitmap behind it must be
    // set. The flag lets a test tell a column that keeps no bitmap from one whose bitmap marks
    // every row valid, since their cells look the same.
    const bool has_bitmap = validity && *validity;
    std::string_view name = dtype_name(column.dtype());
    Ref dtype = checked(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    // PyTuple_Pack takes its own reference to each item, so the local Refs may release theirs on
    // return and Py_True or Py_False can be passed as they are.
    return checked(PyTuple_Pack(4, dtype.get(), cells.get(), has_bitmap ? Py_True : Py_False, stored.get()));
}

// Shared by the specs of the hooks that take a single value. It lives at namespace scope so that
// the specs can refer to it for the whole run.
constexpr std::string_view value_param[] = {"value"};
constexpr glue::ArgSpec values_spec{.class_name = "TimeFrame", .name = "_probe_values_to_column",
                                    .positional = value_param, .required_positional = 1};
// The receiver is unnamed because no hook reads it; TimeFrame only provides a place to call them
// from.
PyResult<Ref> probe_values_to_column(PyObject*, const glue::FastArgs& call) {
    // Must have as many slots as the spec has positional names, since parse writes one pointer for
    // each.
    PyObject* args[1];
    if (auto r = values_spec.parse(call, args); !r) return error_of(r);
    auto column = coerce::values_to_column(args[0]);
    if (!column) return error_of(column);
    return column_summary(*column);
}

constexpr glue::ArgSpec scalars_spec{.class_name = "TimeFrame", .name = "_probe_cell_scalars",
                                     .positional = value_param, .required_positional = 1};
// Reads the same column as probe_values_to_column but takes each cell through
// cell_to_numpy_scalar, so the two hooks can be compared row by row for one input.
PyResult<Ref> probe_cell_scalars(PyObject*, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = scalars_spec.parse(call, args); !r) return error_of(r);
    auto column = coerce::values_to_column(args[0]);
    if (!column) return error_of(column);
    const std::uint64_t n = column->len();
    Ref out = checked(PyList_New(static_cast<Py_ssize_t>(n)));
    for (std::uint64_t i = 0; i < n; ++i)
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), convert::cell_to_numpy_scalar(*column, i).release());
    return out;
}

constexpr std::string_view cell_params[] = {"value", "dtype"};
constexpr glue::ArgSpec cell_spec{.class_name = "TimeFrame", .name = "_probe_value_to_cell",
                                  .positional = cell_params, .required_positional = 2};
// The dtype name is resolved before the value is looked at, so with both wrong the dtype error is
// the one reported.
PyResult<Ref> probe_value_to_cell(PyObject*, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = cell_spec.parse(call, args); !r) return error_of(r);
    auto name = glue::argument("dtype", glue::extract_str(args[1]));
    if (!name) return error_of(name);
    auto dtype = coerce::parse_dtype_name(*name);
    if (!dtype) return error_of(dtype);
    // Missing values are handled first and give one missing cell of any dtype. Otherwise the dtype
    // rules: for Int32, 2147483648 passes the 64-bit step, exceeds 2147483647 and raises an
    // overflow error, while for Float32 the value 1e39 becomes infinity without an error.
    auto column = coerce::value_to_cell_column(args[0], *dtype);
    if (!column) return error_of(column);
    return column_summary(*column);
}

constexpr std::string_view name_param[] = {"name"};
constexpr glue::ArgSpec dtype_spec{.class_name = "TimeFrame", .name = "_probe_parse_dtype_name",
                                   .positional = name_param, .required_positional = 1};
// Goes from text to DType and back, so the answer is the spelling that dtype_name uses, even if
// the caller's differed.
PyResult<Ref> probe_parse_dtype_name(PyObject*, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = dtype_spec.parse(call, args); !r) return error_of(r);
    auto name = glue::argument("name", glue::extract_str(args[0]));
    if (!name) return error_of(name);
    auto dtype = coerce::parse_dtype_name(*name);
    if (!dtype) return error_of(dtype);
    return convert::make_str(dtype_name(*dtype));
}

constexpr glue::ArgSpec unit_spec{.class_name = "TimeFrame", .name = "_probe_datetime_unit",
                                  .positional = name_param, .required_positional = 1};
PyResult<Ref> probe_datetime_unit(PyObject*, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = unit_spec.parse(call, args); !r) return error_of(r);
    auto name = glue::argument("name", glue::extract_str(args[0]));
    if (!name) return error_of(name);
    auto unit = coerce::datetime_unit_of_dtype_name(*name);
    // A name without a datetime unit is a normal answer, reported as None and not as an error.
    // borrow is used because Py_None is not a new reference that this code owns.
    if (!unit) return Ref::borrow(Py_None);
    return convert::make_str(*unit);
}

constexpr std::string_view instant_params[] = {"obj", "zone"};
// Two names but one required, so zone may be left out, matching the zone=None in the method's
// signature text.
constexpr glue::ArgSpec instant_spec{.class_name = "TimeFrame", .name = "_probe_instant",
                                     .positional = instant_params, .required_positional = 1};
PyResult<Ref> probe_instant(PyObject*, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = instant_spec.parse(call, args); !r) return error_of(r);
    // Naive is the starting zone and stays in force when no zone is given. value_to_cell_column
    // always converts datetimes with this zone; here a test can vary it.
    TzSpec zone = TzSpec::naive();
    if (!glue::is_none(args[1])) {
        auto text = glue::argument("zone", glue::extract_str(args[1]));
        if (!text) return error_of(text);
        auto parsed = tz::parse_zone(*text);
        // parse_zone reports a core error, not a PyErr, so it must pass through to_exception;
        // error_of would not fit its type.
        if (!parsed) return std::unexpected(glue::to_exception(std::move(parsed.error())));
        zone = *parsed;
    }
    auto instant = convert::object_to_instant(args[0], zone);
    if (!instant) return error_of(instant);
    // The instant is returned as a bare integer, the same nanosecond count that a datetime column
    // stores, so no formatting or zone display can hide a difference.
    return checked(PyLong_FromLongLong(*instant));
}

constexpr glue::ArgSpec to_numpy_spec{.class_name = "TimeFrame", .name = "_probe_to_numpy",
                                       .positional = value_param, .required_positional = 1};
PyResult<Ref> probe_to_numpy(PyObject*, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = to_numpy_spec.parse(call, args); !r) return error_of(r);
    auto column = coerce::values_to_column(args[0]);
    if (!column) return error_of(column);
    return convert::column_to_numpy(*column);
}

constexpr std::string_view astype_params[] = {"value", "dtype"};
constexpr glue::ArgSpec astype_spec{.class_name = "TimeFrame", .name = "_probe_astype_checked",
                                    .positional = astype_params, .required_positional = 2};
PyResult<Ref> probe_astype_checked(PyObject*, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = astype_spec.parse(call, args); !r) return error_of(r);
    auto name = glue::argument("dtype", glue::extract_str(args[1]));
    if (!name) return error_of(name);
    auto column = coerce::values_to_column(args[0]);
    if (!column) return error_of(column);
    // The array is first made with the column's natural dtype. The guard then receives that array,
    // the source column and the requested name, so the column has to stay alive until the call
    // returns, as the local result ensures.
    Ref array = convert::column_to_numpy(*column);
    return convert::array_astype_checked(array.get(), *column, *name);
}

constexpr glue::ArgSpec integer_spec{.class_name = "TimeFrame", .name = "_probe_is_integer_numpy_dtype",
                                     .positional = name_param, .required_positional = 1};
PyResult<Ref> probe_is_integer_numpy_dtype(PyObject*, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = integer_spec.parse(call, args); !r) return error_of(r);
    auto name = glue::argument("name", glue::extract_str(args[0]));
    if (!name) return error_of(name);
    // Three outcomes are possible: true, false, or an error that is raised in Python and not
    // folded into false.
    auto integer = convert::is_integer_numpy_dtype(*name);
    if (!integer) return error_of(integer);
    return Ref::borrow(*integer ? Py_True : Py_False);
}

// (kind, name, labels as a NumPy array, zone name, first label as one Python object or None).
PyResult<Ref> index_summary(const Index& index) {
    // Indexed by the position of the active alternative in index.labels, so the order must match
    // the alternatives exactly: position 2 yields "datetime". Adding or moving a label kind means
    // changing this array too.
    static constexpr const char* KINDS[] = {"range", "int64", "datetime", "str"};
    auto values = convert::index_to_numpy(index);
    if (!values) return error_of(values);
    // An unnamed index gives None, which stays distinct from an empty name. The new string is not
    // tested here; the null check follows when the tuple is packed.
    Ref name = index.name ? Ref::steal(PyUnicode_FromStringAndSize(index.name->data(),
                                                                   static_cast<Py_ssize_t>(index.name->size())))
                          : Ref::borrow(Py_None);
    // Stays None unless the labels are datetimes, so a test can tell an index that has no zone at
    // all from a datetime index, whose zone name is always text.
    Ref zone = Ref::borrow(Py_None);
    if (const auto* d = index.as<DatetimeLabels>()) {
        // Kept in a local so that the characters stay alive while the Python string is made from
        // them.
        const std::string text = d->tz.name();
        zone = checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    }
    // Label 0 exists only in a non-empty index, so the length is tested first.
    Ref first = index.len() > 0 ? convert::index_label_to_python(index, 0) : Ref::borrow(Py_None);
    Ref kind = checked(PyUnicode_FromString(KINDS[index.labels.index()]));
    // release() passes the name's reference to checked, which catches a failed string creation.
    // The temporary Ref lasts until the end of the full expression, by which time the tuple holds
    // its own reference.
    return checked(PyTuple_Pack(5, kind.get(), checked(name.release()).get(), values->get(), zone.get(), first.get()));
}

// _probe_frame(df): (column names, column summaries, index summary).
constexpr std::string_view frame_param[] = {"df"};
constexpr glue::ArgSpec frame_spec{.class_name = "TimeFrame", .name = "_probe_frame", .positional = frame_param,
                                   .required_positional = 1};
PyResult<Ref> probe_frame(PyObject*, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = frame_spec.parse(call, args); !r) return error_of(r);
    // Declared in the function's outer scope because the pointer from extract_argument is used
    // until the return; a holder in an inner scope would end too early.
    glue::Holder holder;
    auto state = DataFrame::extract_argument(args[0], holder, "df");
    if (!state) return error_of(state);
    // A reference into the Python object's state, so nothing is copied and the hook reports the
    // frame as it is stored.
    const Frame& frame = (*state)->frame;
    // Starts empty and grows by append, so an early return on error leaves no null slots behind.
    Ref names = checked(PyList_New(0));
    Ref columns = checked(PyList_New(0));
    for (std::uint64_t i = 0; i < frame.width(); ++i) {
        auto name = convert::make_str(frame.names()[i]);
        if (!name) return error_of(name);
        if (PyList_Append(names.get(), name->get()) < 0) return glue::raised();
        // PyList_Append takes its own reference, unlike PyList_SET_ITEM, so the temporary summary
        // keeps ownership and is not released into the call. Names and columns are read with the
        // same i, which keeps the two lists parallel.
        if (PyList_Append(columns.get(), column_summary(frame.columns()[i]).get()) < 0) return glue::raised();
    }
    // One index serves all columns, so it is summarised once, after the loop.
    auto index = index_summary(frame.index());
    if (!index) return error_of(index);
    return checked(PyTuple_Pack(3, names.get(), columns.get(), index->get()));
}

// _probe_from_pandas(pdf): a DataFrame made from a pandas frame.
constexpr std::string_view pdf_param[] = {"pdf"};
constexpr glue::ArgSpec from_pandas_spec{.class_name = "TimeFrame", .name = "_probe_from_pandas",
                                         .positional = pdf_param, .required_positional = 1};
PyResult<Ref> probe_from_pandas(PyObject*, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = from_pandas_spec.parse(call, args); !r) return error_of(r);
    auto state = convert::frame_from_pandas(args[0]);
    if (!state) return error_of(state);
    // The state is moved into the new object and must not be used afterwards. Passing that object
    // to _probe_frame shows what the import produced.
    return DataFrame::create_object(std::move(*state));
}

// _probe_series(s): (name, column summary, index summary).
constexpr std::string_view series_param[] = {"s"};
constexpr glue::ArgSpec series_spec{.class_name = "TimeFrame", .name = "_probe_series", .positional = series_param,
                                    .required_positional = 1};
PyResult<Ref> probe_series(PyObject*, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = series_spec.parse(call, args); !r) return error_of(r);
    glue::Holder holder;
    auto series = Series::extract_argument(args[0], holder, "s");
    if (!series) return error_of(series);
    // Two dereferences: the first opens the result, the second follows the pointer to the record
    // held by the Python object.
    const SeriesRecord& record = **series;
    // None stands for a series without a name; an empty name would come out as an empty string.
    Ref name = Ref::borrow(Py_None);
    if (record.name) {
        auto text = convert::make_str(*record.name);
        if (!text) return error_of(text);
        name = std::move(*text);
    }
    auto index = index_summary(*record.index);
    if (!index) return error_of(index);
    return checked(PyTuple_Pack(3, name.get(), column_summary(record.column).get(), index->get()));
}

// _probe_column_series(df, name): the frame's column as a Series sharing its buffers and index.
constexpr std::string_view column_series_params[] = {"df", "name"};
constexpr glue::ArgSpec column_series_spec{.class_name = "TimeFrame", .name = "_probe_column_series",
                                           .positional = column_series_params, .required_positional = 2};
PyResult<Ref> probe_column_series(PyObject*, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = column_series_spec.parse(call, args); !r) return error_of(r);
    glue::Holder holder;
    auto state = DataFrame::extract_argument(args[0], holder, "df");
    if (!state) return error_of(state);
    auto name = glue::argument("name", glue::extract_str(args[1]));
    if (!name) return error_of(name);
    // Like parse_zone, the lookup returns a core error, so a name it cannot find is converted by
    // to_exception before it reaches Python.
    auto column = (*state)->frame.column_by_name(*name);
    if (!column) return std::unexpected(glue::to_exception(std::move(column.error())));
    // The name is copied into an owned string because the record outlives this call and its
    // arguments. index_shared passes on the frame's index instead of building a second one.
    return Series::create_object(SeriesRecord{(*column)->clone(), std::string(*name), (*state)->frame.index_shared()});
}

// _probe_min_max(value, max): a value's column minimum or maximum as its NumPy scalar.
constexpr std::string_view min_max_params[] = {"value", "max"};
constexpr glue::ArgSpec min_max_spec{.class_name = "TimeFrame", .name = "_probe_min_max",
                                     .positional = min_max_params, .required_positional = 2};
PyResult<Ref> probe_min_max(PyObject*, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = min_max_spec.parse(call, args); !r) return error_of(r);
    // The value is converted before max is read, so a bad value is reported ahead of a bad flag.
    auto column = coerce::values_to_column(args[0]);
    if (!column) return error_of(column);
    auto max = glue::argument("max", glue::extract_bool(args[1]));
    if (!max) return error_of(max);
    // For [3, 1, 2], max=True asks for 3 and max=False for 1. The scalar then passes through the
    // NumPy conversion, whose result type is what the hook makes visible.
    return convert::scalar_to_numpy_scalar(column->min_max(*max));
}

// Each entry binds its function at compile time through the template argument. The text before the
// dashes becomes __text_signature__, with $self marking the receiver, and must be kept by hand in
// step with the hook's ArgSpec. The array has no null entry at its end, so readers must go by its
// length, and it has static storage because the block refers to it.
const PyMethodDef probe_methods[] = {
    glue::method<probe_min_max>("_probe_min_max",
                                "_probe_min_max($self, value, max)\n--\n\nTest hook: numeric results as NumPy scalars."),
    glue::method<probe_column_series>(
        "_probe_column_series",
        "_probe_column_series($self, df, name)\n--\n\nTest hook: a frame column as a Series."),
    glue::method<probe_frame>("_probe_frame",
                              "_probe_frame($self, df)\n--\n\nTest hook: (names, column summaries, index summary)."),
    glue::method<probe_from_pandas>("_probe_from_pandas",
                                    "_probe_from_pandas($self, pdf)\n--\n\nTest hook: the pandas import."),
    glue::method<probe_series>("_probe_series",
                               "_probe_series($self, s)\n--\n\nTest hook: (name, column summary, index summary)."),
    glue::method<probe_to_numpy>("_probe_to_numpy",
                                 "_probe_to_numpy($self, value)\n--\n\nTest hook: a value's column as a NumPy array."),
    glue::method<probe_astype_checked>(
        "_probe_astype_checked",
        "_probe_astype_checked($self, value, dtype)\n--\n\nTest hook: the dtype= guard of exports."),
    glue::method<probe_is_integer_numpy_dtype>(
        "_probe_is_integer_numpy_dtype",
        "_probe_is_integer_numpy_dtype($self, name)\n--\n\nTest hook: integer NumPy dtype names."),
    glue::method<probe_values_to_column>(
        "_probe_values_to_column",
        "_probe_values_to_column($self, value)\n--\n\nTest hook: (dtype, cells, has_bitmap, stored) of a value."),
    glue::method<probe_cell_scalars>("_probe_cell_scalars",
                                     "_probe_cell_scalars($self, value)\n--\n\nTest hook: element access per row."),
    glue::method<probe_value_to_cell>(
        "_probe_value_to_cell", "_probe_value_to_cell($self, value, dtype)\n--\n\nTest hook: one value as one cell."),
    glue::method<probe_parse_dtype_name>("_probe_parse_dtype_name",
                                         "_probe_parse_dtype_name($self, name)\n--\n\nTest hook: dtype names."),
    glue::method<probe_datetime_unit>("_probe_datetime_unit",
                                      "_probe_datetime_unit($self, name)\n--\n\nTest hook: datetime units."),
    glue::method<probe_instant>("_probe_instant",
                                "_probe_instant($self, obj, zone=None)\n--\n\nTest hook: an object as an instant."),
};

// Placed before probe_registered, since objects in one source file are initialised in order of
// declaration and the block must exist when it is registered.
glue::MethodBlock probe_block{.methods = probe_methods};
// Nothing uses this object by name; it exists for its constructor, which adds the block to
// TimeFrame's registry at load. That registry is constant-initialised, so it is ready whatever
// order the source files are initialised in.
const glue::Register probe_registered{TimeFrame::registry, probe_block};

}  // namespace

}  // namespace sarnel::py
