// Commands whose window sums are continued one row at a time (compute/indicators/continued.h): their
// state keeps the sums of the current block and the rows before it, so that a refreshed row costs the
// same whatever the window, and its value is the one a first read over the whole history gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "compute/running_state.h"
#include "compute/state.h"
#include "directive/types.h"

namespace sarnel::exec_resume {

struct LineRow;

class ContinuedLine {
public:
    // The line of `c` over `slots` input slots, when it has one and its windows are not too long to keep.
    static std::optional<ContinuedLine> of(const BoundCommand& c, std::size_t slots);

    // The last rows of an input a seed adds: the state they leave is the one every row would leave.
    std::uint64_t seed_rows() const;
    // A state before the row numbered `next_row` from the origin, none of the rows before it held.
    IndicatorState start(std::uint64_t next_row) const;
    // Whether a state has this line's layout, every field in its range.
    bool fits(std::span<const double> state) const;
    // Rows added to a state that fits, their values written (none for a seed).
    void rows(std::span<double> state, const kernels::running::ContinuedRows& rows) const;
    // The value of one more row, the state left as it is.
    std::optional<double> peek(std::span<const double> state, const kernels::running::ContinuedRow& row) const;

private:
    ContinuedLine(const LineRow* row, const BoundCommand& c) : row_(row), cmd_(&c) {}
    const LineRow* row_;
    const BoundCommand* cmd_;  // the caller keeps it
};

}  // namespace sarnel::exec_resume
