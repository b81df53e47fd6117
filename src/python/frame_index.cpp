/*
 * Decides whether a Python value counts as missing, going from cheap identity checks to the
 * value's own float conversion and finally to its type name.
 */
#include "python/frame_index.h"

#include <cmath>

#include "python/convert.h"
#include "python/glue/ref.h"
#include "python/scalar.h"

namespace sarnel::frame_index {

bool is_missing_value(PyObject* value) {
    if (value == Py_None) return true;
    if (value == scalar::na().get()) return true;
    // An exact float is settled here without running any Python code. Subclasses go on to the
    // general conversion.
    if (PyFloat_CheckExact(value)) return std::isnan(PyFloat_AS_DOUBLE(value));
    const double v = PyFloat_AsDouble(value);
    // -1.0 is both the error signal and a valid result, so only a pending exception tells them
    // apart.
    if (v == -1.0 && PyErr_Occurred()) {
        // On this path false comes with an exception still pending, so a caller has to check for
        // one before trusting the answer.
        if (!convert::clear_trial_error(true)) return false;
    } else if (std::isnan(v)) {
        return true;
    }
    // Reached by ordinary numbers as well as by values with no float conversion. Comparing the
    // name recognises another library's NA object without importing that library.
    glue::Ref name = glue::Ref::steal(PyType_GetName(Py_TYPE(value)));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_CompareWithASCIIString(name.get(), "NAType") == 0;
}

}  // namespace sarnel::frame_index
