// Reading attributes and calling Python objects, each failure the interpreter's own exception.
#pragma once

#include <initializer_list>

#include "python/glue/error.h"
#include "python/glue/ref.h"

namespace sarnel::glue {

// `obj.name`.
PyResult<Ref> attribute(PyObject* obj, const char* name);

// `callable(*args, **kwargs)`; `kwargs` may be null.
PyResult<Ref> call(PyObject* callable, std::initializer_list<PyObject*> args, PyObject* kwargs = nullptr);

}  // namespace sarnel::glue
