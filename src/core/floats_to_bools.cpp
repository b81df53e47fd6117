/*
 * Builds a new vector of 0 or 1 bytes, one per double, through a single comparison that NaN
 * passes.
 */
#include "core/floats_to_bools.h"

namespace sarnel::exec {

std::vector<std::uint8_t> floats_to_bools(std::span<const double> values) {
    std::vector<std::uint8_t> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] != 0.0 ? 1 : 0;
    return out;
}

}  // namespace sarnel::exec
