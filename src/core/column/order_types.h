// Results of the ordering operations of a column.
#pragma once

#include <cstdint>

namespace sarnel {

// One group of first_occurrences: the first row of a distinct present value, or of the single group
// that gathers every missing row.
struct DistinctGroup {
    std::uint64_t first_row;
    bool missing;

    bool operator==(const DistinctGroup&) const = default;
};

}  // namespace sarnel
