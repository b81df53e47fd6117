// Whole columns as NumPy arrays. Every array owns a new copy of the values, so writes on either side
// never reach the other; only text, a bool column with missing rows and a text index become object
// arrays.
#include <optional>
#include <string>

#include "core/column/elementwise.h"
#include "python/glue/call.h"
#include "python/glue/numpy.h"
#include "python/interchange/convert.h"
#include "python/interchange/numpy.h"
#include "python/interchange/owned_array.h"

namespace sarnel::convert {

using glue::PyResult;
using glue::Ref;

// Makes an array of `rows` elements, or of values.size() when `rows` is absent, and copies
// `values` to its front. The caller must pair T with the matching `type_num` and keep `rows` at
// least as large as the span, since neither is checked here.
template <class T>
PyResult<Ref> typed_array(std::span<const T> values, int type_num, std::optional<std::uint64_t> rows) {
    if (auto r = glue::load_numpy(); !r) return error_of(r);
    npy_intp dims[1] = {static_cast<npy_intp>(rows.value_or(values.size()))};
    auto made = interchange::new_array(1, dims, type_num, sizeof(T));
    if (!made) return made;
    Ref array = std::move(*made);
    // An empty span copies nothing: without `rows` the result has length 0, with `rows` its
    // elements stay unwritten until the caller fills them.
    if (!values.empty())
        ops::copy_bytes(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())), values.data(),
                        values.size() * sizeof(T));
    return array;
}
// The template body lives in this source file, so other files can link only to the element types
// instantiated here; a new one needs its own line.
template PyResult<Ref> typed_array(std::span<const double>, int, std::optional<std::uint64_t>);
template PyResult<Ref> typed_array(std::span<const float>, int, std::optional<std::uint64_t>);
template PyResult<Ref> typed_array(std::span<const std::int64_t>, int, std::optional<std::uint64_t>);
template PyResult<Ref> typed_array(std::span<const std::int32_t>, int, std::optional<std::uint64_t>);
template PyResult<Ref> typed_array(std::span<const std::uint8_t>, int, std::optional<std::uint64_t>);

namespace {

// For callers that have no way to return an error. The exception is made current again before the
// fatal call, and the last line relies on that call not returning, because a failed `made` holds
// no value.
Ref fatal_unless(PyResult<Ref> made, const char* what) {
    if (!made) {
        std::move(made.error()).restore();
        glue::fatal(what);
    }
    return std::move(*made);
}

// Copies the counts into an int64 array and returns a view of it; the view keeps that array alive
// after `ints` is dropped. Nothing is converted, so NumPy shows the smallest int64 as NaT.
PyResult<Ref> datetime_array(std::span<const std::int64_t> ns) {
    auto ints = typed_array(ns, NPY_INT64);
    if (!ints) return ints;
    auto name = make_str("datetime64[ns]");
    if (!name) return name;
    // A view of the new array: the nanosecond counts are already the datetime64[ns] values.
    return call_method(ints->get(), "view", {name->get()});
}

// An object array of the given row objects.
PyResult<Ref> object_array(std::uint64_t n, const auto& row_object) {
    // The list starts with null slots, so it must be full before NumPy sees it; leaving early is
    // fine, as a list's deallocation skips null slots.
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list) return glue::raised();
    for (std::uint64_t i = 0; i < n; ++i) {
        // An empty Ref from `row_object` means failure, with the Python exception already set.
        Ref item = row_object(i);
        if (!item) return glue::raised();
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs) return glue::raised();
    // Without dtype=object NumPy would pick a type itself: [True, nan] would become float64 and a
    // list of str a fixed-width text array.
    if (auto r = set_dtype_keyword(kwargs.get(), "object"); !r) return error_of(r);
    Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
    if (!numpy) return glue::raised();
    return call_array(numpy.get(), list.get(), kwargs.get());
}

// Bytes that are not valid UTF-8 turn into U+FFFD instead of raising, so a damaged string does not
// stop an export.
PyResult<Ref> text_ref(std::string_view text) {
    Ref s = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    if (!s) return glue::raised();
    return s;
}

PyResult<Ref> column_array(const Column& column) {
    return column.visit([&](const auto& d) -> PyResult<Ref> {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, F64Data>) {
            return typed_array(d.values.span(), NPY_FLOAT64);
        } else if constexpr (std::is_same_v<D, F32Data>) {
            return typed_array(d.values.span(), NPY_FLOAT32);
        } else if constexpr (std::is_same_v<D, BoolData>) {
            if (!d.validity) return typed_array(d.values.span(), NPY_BOOL);
            // A NumPy bool has no room for a missing value, so a masked column becomes objects:
            // True, False or a float NaN.
            return object_array(column.len(), [&](std::uint64_t i) {
                if (!d.validity->get(i)) return Ref::steal(PyFloat_FromDouble(std::numeric_limits<double>::quiet_NaN()));
                return Ref::borrow(d.values.span()[i] != 0 ? Py_True : Py_False);
            });
        } else if constexpr (std::is_same_v<D, I64Data>) {
            // The presence of a mask, not a count of missing rows, selects float64. Whole numbers
            // beyond 2^53 can lose precision there: 9007199254740993 has no exact double. The
            // temporary vector is copied before it goes out of scope.
            if (d.validity) {
                const std::vector<double> values = column.to_f64_values();
                return typed_array(std::span<const double>(values), NPY_FLOAT64);
            }
            return typed_array(d.values.span(), NPY_INT64);
        } else if constexpr (std::is_same_v<D, I32Data>) {
            // Same rule as for int64, but every int32 has an exact double, so the wider type costs
            // no precision.
            if (d.validity) {
                const std::vector<double> values = column.to_f64_values();
                return typed_array(std::span<const double>(values), NPY_FLOAT64);
            }
            return typed_array(d.values.span(), NPY_INT32);
        } else if constexpr (std::is_same_v<D, StrData>) {
            return object_array(column.len(), [&](std::uint64_t i) -> Ref {
                if (d.validity && !d.validity->get(i)) return Ref::borrow(Py_None);
                auto s = text_ref(d.strings.row(i));
                // object_array reads the current Python exception when it gets an empty Ref, so
                // the error has to be put back first.
                if (!s) std::move(s.error()).restore();
                return s ? std::move(*s) : Ref();
            });
        } else {
            return datetime_array(d.values.span());
        }
    });
}

}  // namespace

Ref column_to_numpy(const Column& column) {
    return fatal_unless(column_array(column), "cannot export a column to NumPy");
}

PyResult<Ref> index_to_numpy(const Index& index) {
    return std::visit(
        [&](const auto& l) -> PyResult<Ref> {
            using L = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<L, RangeLabels>) {
                // The empty span asks for l.n unwritten int64 slots, which the loop fills in
                // place; n = 3 gives 0, 1, 2.
                auto array = typed_array(std::span<const std::int64_t>(), NPY_INT64, l.n);
                if (!array) return array;
                auto* out = static_cast<std::int64_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array->get())));
                for (std::uint64_t i = 0; i < l.n; ++i) out[i] = static_cast<std::int64_t>(i);
                return array;
            } else if constexpr (std::is_same_v<L, Int64Labels>) {
                return typed_array(std::span<const std::int64_t>(l.labels), NPY_INT64);
            } else if constexpr (std::is_same_v<L, DatetimeLabels>) {
                return datetime_array(l.labels);
            } else {
                return object_array(l.labels.size(), [&](std::uint64_t i) -> Ref {
                    auto s = text_ref(l.labels[i]);
                    if (!s) std::move(s.error()).restore();
                    return s ? std::move(*s) : Ref();
                });
            }
        },
        index.labels);
}

// NumPy is asked for the dtype's kind before the cast, and just when the column has missing
// values. With one missing row, 'int32' gives a ValueError while 'float32' goes on to astype.
PyResult<Ref> array_astype_checked(PyObject* array, const Column& column, std::string_view dtype_name) {
    auto name = make_str(dtype_name);
    if (!name) return name;
    if (column.null_count() != 0) {
        // A missing cell has no integer value, and NumPy would read it as True in a bool array.
        auto kind = numpy_dtype_kind(dtype_name);
        if (!kind) return error_of(kind);
        if (*kind == 'i' || *kind == 'u' || *kind == 'b')
            return glue::value_error("cannot convert a column with missing values to integer NumPy dtype '" +
                                     std::string(dtype_name) +
                                     "' (an NA has no integer representation) — pass na_value=, or use a float dtype");
    }
    return call_method(array, "astype", {name->get()});
}

// Building a numpy.dtype resolves aliases, so 'int64' and 'i8' both give 'i', 'uint8' gives 'u'
// and 'bool' gives 'b'.
PyResult<char> numpy_dtype_kind(std::string_view dtype_name) {
    Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
    if (!numpy) return glue::raised();
    auto name = make_str(dtype_name);
    if (!name) return error_of(name);
    auto dtype = call_method(numpy.get(), "dtype", {name->get()});
    if (!dtype) return error_of(dtype);
    auto kind = glue::attribute(dtype->get(), "kind");
    if (!kind) return error_of(kind);
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(kind->get(), &size);
    if (!text) return glue::raised();
    return size == 1 ? text[0] : '\0';
}

// Bool has kind 'b' and so counts as false here, although array_astype_checked refuses it along
// with the integers.
PyResult<bool> is_integer_numpy_dtype(std::string_view dtype_name) {
    auto kind = numpy_dtype_kind(dtype_name);
    if (!kind) return error_of(kind);
    return *kind == 'i' || *kind == 'u';
}

// ---- call wrappers ----

namespace {

PyResult<Ref> call_attribute(PyObject* obj, const char* attribute, PyObject* value, PyObject* kwargs) {
    auto callable = glue::attribute(obj, attribute);
    if (!callable) return callable;
    return glue::call(callable->get(), {value}, kwargs);
}

}  // namespace

PyResult<Ref> call_array(PyObject* numpy, PyObject* value, PyObject* kwargs) {
    return call_attribute(numpy, "array", value, kwargs);
}

PyResult<Ref> call_dataframe(PyObject* pandas, PyObject* value, PyObject* kwargs) {
    return call_attribute(pandas, "DataFrame", value, kwargs);
}

PyResult<Ref> call_tz_convert(PyObject* obj, std::string_view zone) {
    auto name = make_str(zone);
    if (!name) return name;
    return call_method(obj, "tz_convert", {name->get()});
}

PyResult<Ref> call_reshape(PyObject* obj, std::uint64_t rows, std::uint64_t cols) {
    // The K format reads an unsigned long long from the variadic arguments, hence the casts; (2,
    // 3) becomes one tuple argument, not two integers.
    Ref shape = Ref::steal(Py_BuildValue("(KK)", static_cast<unsigned long long>(rows),
                                         static_cast<unsigned long long>(cols)));
    if (!shape) return glue::raised();
    return call_method(obj, "reshape", {shape.get()});
}

PyResult<void> set_index_attribute(PyObject* obj, PyObject* value) {
    if (PyObject_SetAttrString(obj, "index", value) < 0) return glue::raised();
    return {};
}

PyResult<void> set_dtype_keyword(PyObject* kwargs, std::string_view dtype_name) {
    auto name = make_str(dtype_name);
    if (!name) return error_of(name);
    // The dict takes its own reference to the string and replaces an earlier "dtype" entry.
    if (PyDict_SetItemString(kwargs, "dtype", name->get()) < 0) return glue::raised();
    return {};
}

PyResult<void> set_index_keyword(PyObject* kwargs, PyObject* value) {
    if (PyDict_SetItemString(kwargs, "index", value) < 0) return glue::raised();
    return {};
}

}  // namespace sarnel::convert
