// The NA singleton (na.cpp) and lookup keys as index labels (label.cpp).
#pragma once

#include "core/index.h"
#include "python/glue/error.h"
#include "python/glue/ref.h"

namespace sarnel::scalar {

// A new reference to the process-wide NA singleton, created on first use.
glue::Ref na();

// A lookup key as a label of `index`: a str for a string index, else an instant read in the index's
// zone (a naive zone for range and integer indexes).
glue::PyResult<Label> coerce_label(PyObject* obj, const Index& index);

}  // namespace sarnel::scalar
