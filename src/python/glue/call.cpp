/*
 * Wraps attribute lookup and calls so that a result is an owned reference and a failure comes back
 * as an error value.
 */
#include "python/glue/call.h"

namespace sarnel::glue {

PyResult<Ref> attribute(PyObject* obj, const char* name) {
    Ref value = Ref::steal(PyObject_GetAttrString(obj, name));
    if (!value) return raised();
    return value;
}

PyResult<Ref> call(PyObject* callable, std::initializer_list<PyObject*> args, PyObject* kwargs) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    if (!tuple) return raised();
    Py_ssize_t i = 0;
    // The tuple takes over one reference per item, so each argument passes in a reference of its
    // own.
    for (PyObject* a : args) PyTuple_SET_ITEM(tuple.get(), i++, Ref::borrow(a).release());
    Ref out = Ref::steal(PyObject_Call(callable, tuple.get(), kwargs));
    if (!out) return raised();
    return out;
}

}  // namespace sarnel::glue
