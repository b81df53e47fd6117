// Label lookups of the frame indexers, and the missing-value test they share with value conversion.
#pragma once

#include "python/glue/python.h"

namespace sarnel::frame_index {

// None, NA, a value whose float conversion is NaN, or an object of a type named "NAType". A float
// conversion that does not apply counts as not missing and is cleared; any other exception raised by
// the value's own hooks (KeyboardInterrupt, MemoryError, ...) is left pending for the caller.
bool is_missing_value(PyObject* value);

}  // namespace sarnel::frame_index
