// NumPy arrays that take over a vector the caller owns alone: no copy, the vector lives on in a
// capsule that is the array's base.
#pragma once

#include <cstdint>
#include <vector>

#include "python/glue/error.h"

namespace sarnel::interchange {

glue::PyResult<glue::Ref> adopt_f64(std::vector<double>&& values);
glue::PyResult<glue::Ref> adopt_i64(std::vector<std::int64_t>&& values);
glue::PyResult<glue::Ref> adopt_i32(std::vector<std::int32_t>&& values);
// One byte per row read as NumPy bool (a stored byte other than 0 or 1 is normalised first).
glue::PyResult<glue::Ref> adopt_bool(std::vector<std::uint8_t>&& values);

}  // namespace sarnel::interchange
