// Filling and masking: the keep-mask form that fillna, where and mask reduce to.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::series {

// Whether some keep byte is 0 (some row takes the fill).
bool has_zero(std::span<const std::uint8_t> keep);
// One byte per row, 1 where the cell holds a value (Column::is_valid).
std::vector<std::uint8_t> present_flags(const Column& column);

// The receiver's cell where the keep byte is 1, the fill's cell where it is 0, in the dtype both
// promote to: `other` absent or missing gives the receiver's missing value, a Series on the same
// index its cells (same family of dtypes only), a scalar the constant of fill_value_to_column.
glue::PyResult<SeriesRecord> fill_operand(const SeriesRecord& series, std::span<const std::uint8_t> keep, PyObject* other);
// fillna: the first `limit` missing cells (every one without a limit) take `value`, resolved as
// fill_operand resolves `other`; a column without a missing cell (or a zero limit) is shared.
glue::PyResult<SeriesRecord> fill_missing(const SeriesRecord& series, PyObject* value, std::optional<std::uint64_t> limit);
// The receiver with no cell filled, in the dtype that filling it with `value` gives (resolved, and
// refused, as fill_operand resolves `other`): the frame's fillna with a zero limit.
glue::PyResult<SeriesRecord> promote_for_fill(const SeriesRecord& series, PyObject* value);
// where (keep where cond is true) or, inverted, mask (replace where cond is true).
glue::PyResult<SeriesRecord> where_mask(const SeriesRecord& series, const Column& cond, PyObject* other, bool invert);

}  // namespace sarnel::series
