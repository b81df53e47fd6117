// The commands without recursion: every value depends only on a bounded run of input rows before it
// (and, for the window sums, on where their restart rows fall: compute/restart.h). A refresh
// continues them by a recomputation over the input rows their state keeps, and their restart rows
// count from the first row the frame has held, so a bounded frame gives the whole history's values
// wherever its rows now start. A command with a recursive part (an exponential average, the RSI
// under the stochastic RSI) cannot reproduce rows it no longer holds: its sums count from its
// input's first row, as its recursion does.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/frame.h"
#include "directive/types.h"

namespace sarnel::windowed {

bool windowed_form(std::string_view name, std::optional<std::string_view> sub, std::span<const ArgValue> args);
// The row-wise price and momentum formulas (tr, bop, mom, roc, ...).
bool stateless_form(std::string_view name);
// Whether every command of the tree is without recursion (a bare name is a command unless the frame
// has a column of that name): the directive's window sums then count their restart rows from the
// frame's origin, otherwise from its first row.
bool recursion_free(const Frame& frame, const BoundDirective& d);

// The index extremes (maxindex, minindex, minmaxindex): their values are row positions, counted from
// the origin of the frame they are computed over.
bool counts_positions(const BoundCommand& c);
// Whether a command of the tree counts positions.
bool counts_positions(const BoundDirective& d);
// Whether the tree is evaluated over the frame numbered from its first row rather than its origin: it
// has a recursive part, whose sums then start with its recursion, and no position, which must count
// from the frame's origin whatever else the tree holds.
bool numbers_from_first_row(const Frame& frame, const BoundDirective& d);

}  // namespace sarnel::windowed
