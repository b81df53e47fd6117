// Row: one row of a frame with its label and every cell in its own dtype.
#include <cstring>
#include <string>

#include "io/format/render.h"
#include "python/classes.h"
#include "python/frame/selectors.h"
#include "python/glue/convert.h"
#include "python/glue/numpy.h"
#include "python/glue/trampoline.h"
#include "python/interchange/convert.h"

namespace sarnel::row {

using glue::PyResult;
using glue::Ref;

namespace {

// Borrows the record behind self through Row::with_ref and hands its frame to body. The Python
// entry points below go through here, so a failure to read self as a Row surfaces in one place.
// The frame reference is meant for use inside the callback; results leave as new Python objects.
template <class F>
PyResult<Ref> with_row(PyObject* self, F&& body) {
    return py::Row::with_ref(self, [&](const py::RowRecord& row) -> PyResult<Ref> { return body(row.frame); });
}

PyResult<Ref> text(const Frame& frame, bool footer) {
    const std::string out = format::render_row(frame, footer);
    // Frame text is raw bytes, so "replace" turns invalid UTF-8 into U+FFFD and a bad byte in a
    // cell does not make repr raise.
    Ref s = Ref::steal(PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "replace"));
    if (!s) return glue::raised();
    return s;
}

PyResult<Ref> row_repr(PyObject* self) {
    return with_row(self, [](const Frame& f) { return text(f, true); });
}

PyResult<Ref> to_string(PyObject* self) {
    return with_row(self, [](const Frame& f) { return text(f, false); });
}

// The row is stored as a frame, so its label is the index entry at position 0; the cell readers
// below use row 0 for the same reason.
PyResult<Ref> name(PyObject* self) {
    return with_row(self, [](const Frame& f) -> PyResult<Ref> { return convert::index_label_to_python(f.index(), 0); });
}

// Walks the columns in frame order, so the dict keeps that order. Each value is converted from its
// own column, with no common dtype forced on the row. If two columns shared a name, the later
// value would replace the earlier one under that key.
PyResult<Ref> to_dict(PyObject* self) {
    return with_row(self, [](const Frame& f) -> PyResult<Ref> {
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return glue::raised();
        for (std::uint64_t c = 0; c < f.width(); ++c) {
            // The key from the name's whole text: a C string would end a name at a NUL.
            auto key = convert::make_str(f.names()[c]);
            if (!key) return glue::error_of(key);
            Ref value = convert::cell_to_python(f.columns()[c], 0);
            // PyDict_SetItem takes its own references, so key and value can still release theirs
            // at the end of each pass.
            if (PyDict_SetItem(dict.get(), key->get(), value.get()) < 0) return glue::raised();
        }
        return dict;
    });
}

PyResult<Ref> to_numpy(PyObject* self) {
    return with_row(self, [](const Frame& f) -> PyResult<Ref> {
        // Refuses text and datetime columns before any conversion; the first such column in frame
        // order supplies the dtype in the message.
        for (const Column& column : f.columns()) {
            if (column.kind() == ColumnKind::Str || column.kind() == ColumnKind::Datetime)
                return glue::type_error("a numeric operation is not supported on a " +
                                        std::string(dtype_name(column.dtype())) + " column");
        }
        const RowMajor<double> values = f.to_f64_row_major();
        // NumPy's C API table must be loaded before PyArray_SimpleNew is used.
        if (auto r = glue::load_numpy(); !r) return glue::error_of(r);
        npy_intp dims[1] = {static_cast<npy_intp>(f.width())};
        Ref array = Ref::steal(PyArray_SimpleNew(1, dims, NPY_FLOAT64));
        if (!array) return glue::raised();
        // An empty vector may have a null data(), which memcpy must not be given even for zero
        // bytes.
        if (!values.values.empty())
            std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())), values.values.data(),
                        f.width() * sizeof(double));
        return array;
    });
}

PyResult<Ref> get_item(PyObject* self, PyObject* key) {
    auto text = glue::argument("key", glue::extract_str(key));
    if (!text) return glue::error_of(text);
    return with_row(self, [&](const Frame& f) -> PyResult<Ref> {
        // The lookup is by column name; an unknown one goes to the shared column_not_found error.
        auto pos = f.column_position(*text);
        if (!pos) return frame_selectors::column_not_found(*text);
        return convert::cell_to_numpy_scalar(f.columns()[*pos], 0);
    });
}

const PyMethodDef methods[] = {
    glue::method_noargs<to_string>(
        "to_string", "to_string($self)\n--\n\nRender the row as text without the `Name` footer (pandas `Series.to_string`)."),
    glue::method_noargs<to_dict>("to_dict",
                                 "to_dict($self)\n--\n\nThe row as a typed `{column: value}` dict (pandas `Series.to_dict`)."),
    glue::method_noargs<to_numpy>("to_numpy",
                                  "to_numpy($self)\n--\n\nThe row's values as a ``(1, n_columns)`` float64 NumPy array."),
};

const PyGetSetDef properties[] = {
    glue::property<name>("name", "The row's index label."),
};

const PyType_Slot slots[] = {
    glue::slot<Py_tp_repr, row_repr>(),
    glue::slot<Py_tp_str, row_repr>(),
    glue::slot<Py_mp_subscript, get_item>(),
};

glue::MethodBlock block{.methods = methods, .properties = properties, .slots = slots};
const glue::Register registered{py::Row::registry, block};

}  // namespace

}  // namespace sarnel::row
