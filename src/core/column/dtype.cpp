/*
 * Finds a DType by scanning the kDTypes table for its name.
 */
#include "core/column/dtype.h"

namespace sarnel {

std::optional<DType> dtype_from_name(std::string_view name) noexcept {
    for (const DTypeInfo& info : kDTypes) {
        // The whole name must match, case included: "datetime64" does not find "datetime64[ns]".
        if (info.name == name) return info.dtype;
    }
    return std::nullopt;
}

}  // namespace sarnel
