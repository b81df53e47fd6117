// Commands whose values from a row on are reproduced exactly, bit for bit, by a computation over a
// window of rows before that row: each value depends only on the rows of its own window, never on
// its position or on rows before the window. The refresh recomputes such a command (alone or as a
// node of an expression) over that window instead of every row, and needs no acceptance test.
#pragma once

#include <cstdint>
#include <optional>

#include "directive/types.h"

namespace sarnel::exec_resume {

// Whether a window reproduces the command exactly: the row-wise formulas and the rolling extremes.
bool exact_window_command(const BoundCommand& cmd);

// The most rows before the first recomputed row that the window reaches back; none when no window
// reproduces the command exactly (a recursive kernel, or one whose sums carry earlier rows).
std::optional<std::uint64_t> exact_window_rows(const BoundCommand& cmd);

// The first row of the window for the rows from `start` on, never below start - exact_window_rows;
// none when no window fits. `row_origin`: rows cut from the front of the frame since the column was
// first computed, for kernels that restart at fixed absolute rows.
std::optional<std::uint64_t> exact_window_start(const BoundCommand& cmd, std::uint64_t start,
                                                std::uint64_t row_origin);

}  // namespace sarnel::exec_resume
