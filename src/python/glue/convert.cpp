/*
 * Turns Python objects into C++ integers, floats, text and bools through the C API, returning a
 * pending exception as an error; NumPy bools are recognised by type name alone, without importing
 * NumPy.
 */
#include "python/glue/convert.h"

#include <cstring>
#include <string>

namespace sarnel::glue {

namespace {

std::unexpected<PyErr> not_converted(PyObject* obj, const char* target) {
    return type_error("'" + type_qualname(obj) + "' object cannot be converted to '" + target + "'");
}

bool is_numpy_bool(PyObject* obj) {
    const char* name = Py_TYPE(obj)->tp_name;
    // The scalar type goes by either name, depending on the NumPy release.
    return std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0;
}

}  // namespace

PyResult<std::int64_t> extract_i64(PyObject* obj) {
    long long v = PyLong_AsLongLong(obj);
    // -1 is also a valid value, so only a pending exception marks a failure.
    if (v == -1 && PyErr_Occurred()) return raised();
    return static_cast<std::int64_t>(v);
}

PyResult<std::uint64_t> extract_u64(PyObject* obj) {
    // PyLong_AsUnsignedLongLong takes int objects only, so __index__ has to run first; a float is
    // refused here with a TypeError.
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) return raised();
    unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return raised();
    return static_cast<std::uint64_t>(v);
}

PyResult<double> extract_f64(PyObject* obj) {
    if (PyFloat_CheckExact(obj)) return PyFloat_AS_DOUBLE(obj);
    double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) return raised();
    return v;
}

PyResult<std::string_view> extract_str(PyObject* obj) {
    if (!PyUnicode_Check(obj)) return not_converted(obj, "PyString");
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
    if (!utf8) return raised();
    return std::string_view(utf8, static_cast<std::size_t>(size));
}

bool is_bool_like(PyObject* obj) { return PyBool_Check(obj) || is_numpy_bool(obj); }

PyResult<bool> extract_bool(PyObject* obj) {
    if (PyBool_Check(obj)) return obj == Py_True;
    if (is_numpy_bool(obj)) {
        // The scalar's own truth method may raise, which shows as -1.
        int truth = PyObject_IsTrue(obj);
        if (truth < 0) return raised();
        return truth == 1;
    }
    return not_converted(obj, "PyBool");
}

}  // namespace sarnel::glue
