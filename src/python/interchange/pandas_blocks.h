// pandas frames out: the arrays to_pandas hands over for pandas' masked and string dtypes, and the
// whole frame assembled from its blocks.
#pragma once

#include <optional>

#include "core/column.h"
#include "core/frame.h"
#include "python/glue/error.h"

namespace sarnel::interchange {

// A column for pandas' nullable backend: masked arrays for bool and integers (whether or not a row
// is missing), pandas' "string" array for text, the NumPy export for the rest.
glue::PyResult<glue::Ref> nullable_column(PyObject* pandas, const Column& column);

// The frame pandas' dict constructor makes of to_pandas' arrays (the same dtypes, values, index and
// zone, names and column order), assembled from blocks instead: the columns of one NumPy dtype
// copied once into one 2-D block, the others (object, masked and string arrays) a block each, both
// axes made once. None when this pandas has no block constructor (before 3.0) or the frame has no
// columns: the caller then takes the dict constructor.
glue::PyResult<std::optional<glue::Ref>> frame_from_blocks(PyObject* pandas, const Frame& frame, bool nullable);

}  // namespace sarnel::interchange
