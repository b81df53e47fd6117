// Folding finer bars appended to a time-frame frame: a bar of the forming period updates the last
// row in place, a bar of a later period rolls over into a new row stamped with the period start.
//
// Each bar is folded transactionally: every step that can fail (aggregating the bar, joining it to
// the pending rows, appending or writing the frame's row) runs before anything is committed, so a
// refused bar leaves the frame and its state exactly as they were. Keys and period starts are
// reckoned in the zone of the receiving frame's index.
#pragma once

#include <cstdint>
#include <functional>

#include "core/frame.h"
#include "time/cumulate.h"

namespace sarnel::fold {

struct FoldHooks {
    // Called when the frame's last row, `closed_row`, becomes final: a bar of a later period has
    // passed every check and its row is appended right after the call, so the call sees the closed
    // row as the last one. `was_forming`: the row was a forming bar (finer bars were pending for
    // it), so saved resume states describe the row before it; otherwise each state describes its
    // entry's last final row. The hook may write cached directive columns and their entries only.
    std::function<void(Frame& frame, std::uint64_t closed_row, bool was_forming)> period_closed;
};

// Folds the rows of `bars`, in order, into `frame` and `state`. The label checks run first and
// refuse the whole batch; after them, a bar that fails stops the fold with the bars before it
// folded and itself not applied at all.
Result<void> fold_bars(TfState& state, Frame& frame, const Frame& bars, const FoldHooks& hooks = {});

// Opens the frame's last row as the forming bar of its period, as the first bar folded into a frame
// of final bars does (`state` has no pending rows): later bars of that period fold into it, and a bar
// of a later period closes it. Nothing when the frame has no rows or no datetime index.
void open_last_row(TfState& state, const Frame& frame);

}  // namespace sarnel::fold
