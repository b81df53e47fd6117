// Floats to truth bytes, shared by the float-to-bool cast and the directive evaluator.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sarnel::exec {

// 1 where the value is not equal to 0.0 (NaN included), 0 for 0.0 and -0.0.
std::vector<std::uint8_t> floats_to_bools(std::span<const double> values);

}  // namespace sarnel::exec
