// The weighted moving average of a series that is made a block at a time as the average reads it, for
// commands whose average is the last step: no column of the series, the result written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sarnel::ma {

// Writes rows [from, from + len) of the series to out; called for consecutive stretches from row 0.
using FedRows = void (*)(const void* context, std::size_t from, std::size_t len, double* out);

// ma::wma(series, n, origin) of the `len` rows that `rows` makes, bit for bit.
std::vector<double> wma_fed(std::size_t len, std::uint64_t n, std::uint64_t origin, FedRows rows, const void* context);

}  // namespace sarnel::ma
