// Frame::astype: the named columns cast one by one, in the mapping's order; the others shared.
#include "core/frame.h"

#include <algorithm>
#include <cstdint>

#include "core/column/elementwise.h"

namespace sarnel {

Result<Frame> Frame::astype(std::span<const std::pair<std::string, DType>> mapping) const {
    std::vector<Column> columns = columns_;
    // One pass over the cast columns: their kernels see its whole traffic (ops::WideWrites).
    std::uint64_t cells = 0;
    if (__builtin_mul_overflow(height(), std::uint64_t{mapping.size()}, &cells)) cells = UINT64_MAX;
    const ops::WideWrites wide(std::min<std::uint64_t>(cells, UINT64_MAX / 16) * 16);
    for (const auto& [name, dtype] : mapping) {
        const auto pos = column_position(name);
        if (!pos) return fail(CoreError::column_not_found(name));
        auto cast = columns[*pos].cast(dtype);
        if (!cast) return fail(std::move(cast.error()));
        columns[*pos] = std::move(*cast);
    }
    return from_parts(*this, std::move(columns), index_shared());
}

}  // namespace sarnel
