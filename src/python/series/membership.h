// Membership, replacement and interpolation: column kernels the frame calls per column too.
#pragma once

#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::series_transform {

// A bool series: whether each present cell's key is among the keys of `values` (any value a
// column can be built from).
glue::PyResult<SeriesRecord> isin_mask(const SeriesRecord& series, PyObject* values);
// Every cell equal to `to_replace` (by key; NaN or None matches missing cells) becomes `value`.
glue::PyResult<SeriesRecord> replace_column(const SeriesRecord& series, PyObject* to_replace, PyObject* value);
// Float64 values with interior gaps filled linearly by row position; outer gaps stay NaN.
glue::PyResult<SeriesRecord> interpolate_column(const SeriesRecord& series);

}  // namespace sarnel::series_transform
