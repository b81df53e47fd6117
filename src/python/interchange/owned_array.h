// NumPy arrays that take over a vector the caller owns alone: no copy, the vector lives on in a
// capsule that is the array's base.
#pragma once

#include <cstdint>
#include <vector>

#include "python/glue/error.h"
#include "python/glue/numpy.h"

namespace sarnel::interchange {

glue::PyResult<glue::Ref> adopt_f64(std::vector<double>&& values);
glue::PyResult<glue::Ref> adopt_i64(std::vector<std::int64_t>&& values);
glue::PyResult<glue::Ref> adopt_i32(std::vector<std::int32_t>&& values);
// One byte per row read as NumPy bool (a stored byte other than 0 or 1 is normalised first).
glue::PyResult<glue::Ref> adopt_bool(std::vector<std::uint8_t>&& values);

// A new C-contiguous array of `type_num` (elements of `itemsize` bytes) and shape dims[0..nd), its contents undefined, for a caller
// that writes every element. A large one takes its memory from util::allocate_large (a capsule base
// gives it back to util::release_large when the array dies), so an array made again on every call
// reuses pages already faulted in rather than paying the system to map and zero fresh ones.
glue::PyResult<glue::Ref> new_array(int nd, const npy_intp* dims, int type_num, std::size_t itemsize);

}  // namespace sarnel::interchange
