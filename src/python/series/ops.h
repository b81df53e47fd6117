// The engines behind the Series operators: the series operand's record and the other operand in,
// a new record (name copied, index shared) or the Python exception out.
#pragma once

#include "core/column/elementwise.h"
#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::series_ops {

// `+ - *`; reflected when the series stood on the right (10 - s).
glue::PyResult<SeriesRecord> add_sub_mul(const SeriesRecord& s, PyObject* other, ArithOp op, bool reflected);
glue::PyResult<SeriesRecord> true_divide(const SeriesRecord& s, PyObject* other, bool reflected);
glue::PyResult<SeriesRecord> floor_divide(const SeriesRecord& s, PyObject* other, bool reflected);
// s op other, for an aligned series or a scalar of the series' comparison family.
glue::PyResult<SeriesRecord> compare(const SeriesRecord& s, PyObject* other, CompareOp op);
// s & other, s | other, s ^ other in three-valued logic.
glue::PyResult<SeriesRecord> logical_op(const SeriesRecord& s, PyObject* other, ops::LogicalOp op);

}  // namespace sarnel::series_ops
