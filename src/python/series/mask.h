// What the frame needs of the series layer: reading a key as a boolean mask, the truth bytes of a
// column, and a scalar as a constant column for a comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/column.h"
#include "python/glue/error.h"

namespace sarnel::series {

inline constexpr const char* NA_MASK_MESSAGE =
    "boolean mask/condition contains sarnel.NA; an unknown signal is not treated as False — fill or drop the NA "
    "before masking";

// Where a mask came from: callers word a length mismatch differently for each.
enum class MaskSource : std::uint8_t { Series, Array, Sequence };

struct KeyMask {
    MaskSource source;
    std::vector<std::uint8_t> bytes;
};

// A bool Series, a 1-D NumPy bool array or a non-empty sequence of bools, as one byte per row;
// none for every other key. A strided array is refused with TypeError, or, when
// `strided_is_no_mask`, is no mask.
glue::PyResult<std::optional<KeyMask>> bool_mask_from_key(PyObject* key, bool strided_is_no_mask = false);

// A column's truth bytes; a bool column holding a missing cell is refused.
glue::PyResult<std::vector<std::uint8_t>> checked_truth_mask(const Column& column);

}  // namespace sarnel::series

namespace sarnel::series_ops {

// `value` as a constant column of `dtype`'s comparison family and `len` rows.
glue::PyResult<Column> scalar_to_column(PyObject* value, DType dtype, std::uint64_t len);

}  // namespace sarnel::series_ops
