// Stable ordering of row positions by a column's values: present rows first in value order (equal
// values keep their input order in both directions), missing rows last in input order.
#pragma once

#include <cstdint>
#include <vector>

#include "core/column.h"

namespace sarnel::order {

void sort_positions(std::vector<std::uint64_t>& positions, const Column& column, bool ascending);
// The same order by straight insertion, for short inputs.
void insertion_sort_positions(std::vector<std::uint64_t>& positions, const Column& column, bool ascending);

}  // namespace sarnel::order
