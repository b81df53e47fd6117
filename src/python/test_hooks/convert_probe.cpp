// Private hooks that let the Python tests reach value conversion directly, before (and beside) the
// frame and series methods that use it.
#include <string>

#include "core/tz.h"
#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/coerce.h"
#include "python/interchange/convert.h"
#include "python/interchange/from_pandas.h"
#include "python/interchange/numpy.h"
#include "python/test_hooks/probe_hook.h"

namespace sarnel::py {

namespace {

using glue::PyResult;
using glue::Ref;

// Takes over a new reference straight from a CPython call. A null goes to glue::fatal instead of
// becoming an exception result, so the helpers below can return a bare Ref and use it without
// another test.
Ref checked(PyObject* obj) {
    if (!obj) glue::fatal("cannot build a probe result");
    return Ref::steal(obj);
}

// The stored element of a row, whatever its validity says.
Ref stored_at(const Column& column, std::uint64_t row) {
    // The visitor is compiled once per column data type, and `if constexpr` drops the branches
    // that do not fit. That is needed because StrData is read through `strings` while the other
    // types are read through `values`. Validity is not consulted, so a missing row yields whatever
    // its slot holds.
    return column.visit([&](const auto& d) -> Ref {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, F64Data>) {
            return checked(PyFloat_FromDouble(d.values.span()[row]));
        } else if constexpr (std::is_same_v<D, F32Data>) {
            // Widening a float to a double is exact, so the result shows the stored value and not
            // a rounded one: a stored 0.1f comes out as 0.10000000149011612.
            return checked(PyFloat_FromDouble(d.values.span()[row]));
        } else if constexpr (std::is_same_v<D, StrData>) {
            std::string_view s = d.strings.row(row);
            // The length is passed explicitly, so a zero byte inside the text does not cut it
            // short. With "replace", malformed UTF-8 becomes U+FFFD instead of a decode error,
            // which `checked` would turn into a fatal stop.
            return checked(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
        } else {
            // The remaining types are shown as their raw stored integer, even where the same row
            // reads as another kind of object in the `cells` list.
            return checked(PyLong_FromLongLong(static_cast<long long>(d.values.span()[row])));
        }
    });
}

// (dtype name, cells as plain Python objects, whether a validity bitmap is kept, stored elements).
Ref column_summary(const Column& column) {
    // Builds two parallel lists, so a test can compare what a row reads as with what its slot
    // holds. For a missing row the two may differ.
    const std::uint64_t n = column.len();
    Ref cells = checked(PyList_New(static_cast<Py_ssize_t>(n)));
    Ref stored = checked(PyList_New(static_cast<Py_ssize_t>(n)));
    for (std::uint64_t i = 0; i < n; ++i) {
        // PyList_New leaves the slots null and PyList_SET_ITEM takes over the reference it is
        // given, hence release(). The macro does no bounds check, so the loop has to run over
        // exactly the n rows the lists were sized for.
        PyList_SET_ITEM(cells.get(), static_cast<Py_ssize_t>(i), convert::cell_to_python(column, i).release());
        PyList_SET_ITEM(stored.get(), static_cast<Py_ssize_t>(i), stored_at(column, i).release());
    }
    // Two states count as having no bitmap: a null pointer from validity(), and a pointer to a
    // handle that tests false. The flag tells whether a bitmap is held, not whether any row is
    // missing.
    const SharedBitmap* validity = column.validity();
    const bool has_bitmap = validity && *validity;
    std::string_view name = dtype_name(column.dtype());
    Ref dtype = checked(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    // PyTuple_Pack adds its own reference to each item, so the Refs here still release theirs on
    // return and Py_True or Py_False can be passed as they are.
    return checked(PyTuple_Pack(4, dtype.get(), cells.get(), has_bitmap ? Py_True : Py_False, stored.get()));
}

// _probe_values_to_column(value), _probe_cell_scalars(value), _probe_to_numpy(value): `value` read as
// a column the way constructors read it, then shown.
template <auto show>
PyResult<Ref> on_values(PyObject*, PyObject* value) {
    // `show` is a template argument, so each hook becomes a separate plain function with the
    // signature the method table takes. A value that cannot be read as a column returns its error
    // before `show` runs.
    auto column = coerce::values_to_column(value);
    if (!column) return error_of(column);
    return show(*column);
}

// Element access per row.
Ref cell_scalars(const Column& column) {
    // Follows the same fill pattern as column_summary but converts through cell_to_numpy_scalar,
    // so the two hooks cover the two ways of reading a cell.
    const std::uint64_t n = column.len();
    Ref out = checked(PyList_New(static_cast<Py_ssize_t>(n)));
    for (std::uint64_t i = 0; i < n; ++i)
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), convert::cell_to_numpy_scalar(column, i).release());
    return out;
}

// The three hooks take the same single argument and share this name list; only the hook name
// differs between their specs.
constexpr std::string_view value_param[] = {"value"};
constexpr auto values_spec = probe::spec("_probe_values_to_column", value_param);
constexpr auto scalars_spec = probe::spec("_probe_cell_scalars", value_param);
constexpr auto to_numpy_spec = probe::spec("_probe_to_numpy", value_param);

// _probe_parse_dtype_name(name), _probe_datetime_unit(name), _probe_is_integer_numpy_dtype(name): a
// dtype name as the text argument `name`, then looked up.
template <auto look_up>
PyResult<Ref> on_name(PyObject*, PyObject* name_arg) {
    // Text extraction is shared here, so the lookups below receive a string view and deal only
    // with their own failures.
    auto name = glue::argument("name", glue::extract_str(name_arg));
    if (!name) return error_of(name);
    return look_up(*name);
}

// Makes a round trip: the given spelling is parsed to a dtype, then that dtype's own name is
// returned. A test thus sees which dtype a spelling resolves to, and an unknown spelling returns
// the parser's error.
PyResult<Ref> parse_dtype_name(std::string_view name) {
    auto dtype = coerce::parse_dtype_name(name);
    if (!dtype) return error_of(dtype);
    return convert::make_str(dtype_name(*dtype));
}

// A name without a datetime unit gives None and not an exception, unlike the two lookups beside
// it, which can return an error.
PyResult<Ref> datetime_unit(std::string_view name) {
    auto unit = coerce::datetime_unit_of_dtype_name(name);
    if (!unit) return Ref::borrow(Py_None);
    return convert::make_str(*unit);
}

// Has three outcomes: True, False, or the error the lookup returned for the name. The outer test
// is for the error and the inner dereference is the answer.
PyResult<Ref> is_integer_numpy_dtype(std::string_view name) {
    auto integer = convert::is_integer_numpy_dtype(name);
    if (!integer) return error_of(integer);
    return Ref::borrow(*integer ? Py_True : Py_False);
}

constexpr std::string_view name_param[] = {"name"};
constexpr auto dtype_spec = probe::spec("_probe_parse_dtype_name", name_param);
constexpr auto unit_spec = probe::spec("_probe_datetime_unit", name_param);
constexpr auto integer_spec = probe::spec("_probe_is_integer_numpy_dtype", name_param);

// _probe_value_to_cell(value, dtype): one value as one cell of the named dtype.
constexpr std::string_view cell_params[] = {"value", "dtype"};
constexpr auto cell_spec = probe::spec("_probe_value_to_cell", cell_params);
// The dtype is read and parsed before the value is touched, so when both are bad the dtype error
// is the one raised. The result passes through column_summary, so a single cell arrives in the
// same four-part tuple as a whole column.
PyResult<Ref> value_to_cell(PyObject*, PyObject* value, PyObject* dtype_arg) {
    auto name = glue::argument("dtype", glue::extract_str(dtype_arg));
    if (!name) return error_of(name);
    auto dtype = coerce::parse_dtype_name(*name);
    if (!dtype) return error_of(dtype);
    auto column = coerce::value_to_cell_column(value, *dtype);
    if (!column) return error_of(column);
    return column_summary(*column);
}

// _probe_instant(obj, zone=None): an object as an instant, read in `zone`.
constexpr std::string_view instant_params[] = {"obj", "zone"};
// The trailing 1 goes with `zone=None` in the signature text: only `obj` has to be given.
constexpr auto instant_spec = probe::spec("_probe_instant", instant_params, 1);
PyResult<Ref> instant(PyObject*, PyObject* obj, PyObject* zone_arg) {
    // This naive zone stays in force when `zone` is None; text replaces it only after it has
    // parsed.
    TzSpec zone = TzSpec::naive();
    if (!glue::is_none(zone_arg)) {
        auto text = glue::argument("zone", glue::extract_str(zone_arg));
        if (!text) return error_of(text);
        auto parsed = tz::parse_zone(*text);
        // parse_zone fails with a library error and not a Python exception, so it is converted
        // here, where error_of is enough for results that already carry one.
        if (!parsed) return std::unexpected(glue::to_exception(std::move(parsed.error())));
        zone = *parsed;
    }
    auto instant = convert::object_to_instant(obj, zone);
    if (!instant) return error_of(instant);
    // The instant is returned as its bare integer, so tests can compare it exactly.
    return checked(PyLong_FromLongLong(*instant));
}

// _probe_astype_checked(value, dtype): the dtype= guard of exports (the dtype is read first).
constexpr std::string_view astype_params[] = {"value", "dtype"};
constexpr auto astype_spec = probe::spec("_probe_astype_checked", astype_params);
PyResult<Ref> astype_checked(PyObject*, PyObject* value, PyObject* dtype_arg) {
    auto name = glue::argument("dtype", glue::extract_str(dtype_arg));
    if (!name) return error_of(name);
    auto column = coerce::values_to_column(value);
    if (!column) return error_of(column);
    // The array is made first in the column's natural NumPy form. The guard then gets both the
    // array and the source column, along with the dtype name as plain text, which is not passed
    // through parse_dtype_name here.
    Ref array = convert::column_to_numpy(*column);
    return convert::array_astype_checked(array.get(), *column, *name);
}

// (kind, name, labels as a NumPy array, zone name, first label as one Python object or None).
PyResult<Ref> index_summary(const Index& index) {
    // Line order matters: the entry is picked by labels.index(), the position of the active
    // alternative. These names must follow the order of the label alternatives, and a new
    // alternative needs an entry here.
    static constexpr const char* KINDS[] = {"range", "int64", "datetime", "str"};
    auto values = convert::index_to_numpy(index);
    if (!values) return error_of(values);
    // An index without a name gives None. If making the string fails, the Ref is null at this
    // point and is caught by the `checked` call in the final pack.
    Ref name = index.name ? Ref::steal(PyUnicode_FromStringAndSize(index.name->data(),
                                                                   static_cast<Py_ssize_t>(index.name->size())))
                          : Ref::borrow(Py_None);
    Ref zone = Ref::borrow(Py_None);
    // The cast gives null for the other label kinds, so their zone stays None.
    if (const auto* d = index.as<DatetimeLabels>()) {
        const std::string text = d->tz.name();
        zone = checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    }
    // An empty index has no label 0 to read, so None stands in for it.
    Ref first = index.len() > 0 ? convert::index_label_to_python(index, 0) : Ref::borrow(Py_None);
    Ref kind = checked(PyUnicode_FromString(KINDS[index.labels.index()]));
    return checked(PyTuple_Pack(5, kind.get(), checked(name.release()).get(), values->get(), zone.get(), first.get()));
}

// _probe_frame(df): (column names, column summaries, index summary).
constexpr std::string_view frame_param[] = {"df"};
constexpr auto frame_spec = probe::spec("_probe_frame", frame_param);
PyResult<Ref> frame_summary(PyObject*, PyObject* df) {
    // The holder is handed to extract_argument and declared first, so it outlives `state` and the
    // frame reference taken from it.
    glue::Holder holder;
    auto state = DataFrame::extract_argument(df, holder, "df");
    if (!state) return error_of(state);
    const Frame& frame = (*state)->frame;
    // These lists start empty and grow by append, unlike those in column_summary. They hold no
    // null slots at any moment, so returning early on a failed name is fine.
    Ref names = checked(PyList_New(0));
    Ref columns = checked(PyList_New(0));
    for (std::uint64_t i = 0; i < frame.width(); ++i) {
        auto name = convert::make_str(frame.names()[i]);
        if (!name) return error_of(name);
        if (PyList_Append(names.get(), name->get()) < 0) return glue::raised();
        // PyList_Append takes its own reference, so the temporary summary can be released at the
        // end of the statement.
        if (PyList_Append(columns.get(), column_summary(frame.columns()[i]).get()) < 0) return glue::raised();
    }
    auto index = index_summary(frame.index());
    if (!index) return error_of(index);
    return checked(PyTuple_Pack(3, names.get(), columns.get(), index->get()));
}

// _probe_from_pandas(pdf): a DataFrame made from a pandas frame.
constexpr std::string_view pdf_param[] = {"pdf"};
constexpr auto from_pandas_spec = probe::spec("_probe_from_pandas", pdf_param);
PyResult<Ref> from_pandas(PyObject*, PyObject* pdf) {
    auto state = convert::frame_from_pandas(pdf);
    if (!state) return error_of(state);
    return DataFrame::create_object(std::move(*state));
}

// _probe_series(s): (name, column summary, index summary).
constexpr std::string_view series_param[] = {"s"};
constexpr auto series_spec = probe::spec("_probe_series", series_param);
PyResult<Ref> series_summary(PyObject*, PyObject* s) {
    glue::Holder holder;
    auto series = Series::extract_argument(s, holder, "s");
    if (!series) return error_of(series);
    // The first dereference opens the result and the second reaches the record, which is then read
    // in place without a copy.
    const SeriesRecord& record = **series;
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
constexpr auto column_series_spec = probe::spec("_probe_column_series", column_series_params);
PyResult<Ref> column_series(PyObject*, PyObject* df, PyObject* name_arg) {
    glue::Holder holder;
    auto state = DataFrame::extract_argument(df, holder, "df");
    if (!state) return error_of(state);
    auto name = glue::argument("name", glue::extract_str(name_arg));
    if (!name) return error_of(name);
    auto column = (*state)->frame.column_by_name(*name);
    if (!column) return std::unexpected(glue::to_exception(std::move(column.error())));
    // The record stores its own std::string, so the name is copied out of the argument. The
    // frame's index is passed on as a shared handle, not rebuilt.
    return Series::create_object(SeriesRecord{(*column)->clone(), std::string(*name), (*state)->frame.index_shared()});
}

// _probe_min_max(value, max): a value's column minimum or maximum as its NumPy scalar.
constexpr std::string_view min_max_params[] = {"value", "max"};
constexpr auto min_max_spec = probe::spec("_probe_min_max", min_max_params);
// The value is converted before `max` is read, so a bad value is reported first. True asks for the
// maximum and False for the minimum.
PyResult<Ref> min_max(PyObject*, PyObject* value, PyObject* max_arg) {
    auto column = coerce::values_to_column(value);
    if (!column) return error_of(column);
    auto max = glue::argument("max", glue::extract_bool(max_arg));
    if (!max) return error_of(max);
    return convert::scalar_to_numpy_scalar(column->min_max(*max));
}

// Each entry ties a spec to its function. The text before the "--" line is what CPython exposes as
// the signature, so its parameter names and defaults should be kept in step with the spec.
const PyMethodDef probe_methods[] = {
    probe::method<min_max_spec, min_max>(
        "_probe_min_max($self, value, max)\n--\n\nTest hook: numeric results as NumPy scalars."),
    probe::method<column_series_spec, column_series>(
        "_probe_column_series($self, df, name)\n--\n\nTest hook: a frame column as a Series."),
    probe::method<frame_spec, frame_summary>(
        "_probe_frame($self, df)\n--\n\nTest hook: (names, column summaries, index summary)."),
    probe::method<from_pandas_spec, from_pandas>("_probe_from_pandas($self, pdf)\n--\n\nTest hook: the pandas import."),
    probe::method<series_spec, series_summary>(
        "_probe_series($self, s)\n--\n\nTest hook: (name, column summary, index summary)."),
    probe::method<to_numpy_spec, on_values<convert::column_to_numpy>>(
        "_probe_to_numpy($self, value)\n--\n\nTest hook: a value's column as a NumPy array."),
    probe::method<astype_spec, astype_checked>(
        "_probe_astype_checked($self, value, dtype)\n--\n\nTest hook: the dtype= guard of exports."),
    probe::method<integer_spec, on_name<is_integer_numpy_dtype>>(
        "_probe_is_integer_numpy_dtype($self, name)\n--\n\nTest hook: integer NumPy dtype names."),
    probe::method<values_spec, on_values<column_summary>>(
        "_probe_values_to_column($self, value)\n--\n\nTest hook: (dtype, cells, has_bitmap, stored) of a value."),
    probe::method<scalars_spec, on_values<cell_scalars>>(
        "_probe_cell_scalars($self, value)\n--\n\nTest hook: element access per row."),
    probe::method<cell_spec, value_to_cell>(
        "_probe_value_to_cell($self, value, dtype)\n--\n\nTest hook: one value as one cell."),
    probe::method<dtype_spec, on_name<parse_dtype_name>>(
        "_probe_parse_dtype_name($self, name)\n--\n\nTest hook: dtype names."),
    probe::method<unit_spec, on_name<datetime_unit>>(
        "_probe_datetime_unit($self, name)\n--\n\nTest hook: datetime units."),
    probe::method<instant_spec, instant>(
        "_probe_instant($self, obj, zone=None)\n--\n\nTest hook: an object as an instant."),
};

glue::MethodBlock probe_block{.methods = probe_methods};
// Constructing this object while the module loads adds the block to TimeFrame's registry. The
// block is defined above it because objects in one source file are initialised in order of
// definition.
const glue::Register probe_registered{TimeFrame::registry, probe_block};

}  // namespace

}  // namespace sarnel::py
