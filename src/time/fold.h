// Folding finer bars appended to a time-frame frame: a bar of the forming period updates the last
// row in place, a bar of a later period rolls over into a new row stamped with the period start.
//
// Each bar is folded transactionally: every step that can fail (aggregating the bar, joining it to
// the pending rows, appending or writing the frame's row) runs before anything is committed, so a
// refused bar leaves the frame and its state exactly as they were. Keys and period starts are
// reckoned in the zone of the receiving frame's index.
#pragma once

#include <cstdint>
#include <optional>

#include "core/frame.h"
#include "time/cumulate.h"

namespace sarnel::fold {

struct FoldReport {
    // The last row that became final while folding (a period closed): cached directive columns
    // can be brought up to date through it. Absent when no period closed.
    std::optional<std::uint64_t> closed_through;
};

// Folds the rows of `bars`, in order, into `frame` and `state`. The label checks run first and
// refuse the whole batch; after them, a bar that fails stops the fold with the bars before it
// folded and itself not applied at all.
Result<void> fold_bars(TfState& state, Frame& frame, const Frame& bars, FoldReport& report);

}  // namespace sarnel::fold
