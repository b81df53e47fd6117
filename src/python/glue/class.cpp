/*
 * Builds the TypeError for an object of the wrong class, naming both types.
 */
#include "python/glue/class.h"

namespace sarnel::glue {

std::unexpected<PyErr> conversion_error(PyObject* obj, const char* class_name) {
    return type_error("'" + type_qualname(obj) + "' object cannot be converted to '" + class_name + "'");
}

}  // namespace sarnel::glue
