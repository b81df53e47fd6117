// Cumulation: resampling a stream of finer bars into bars of a coarser period, and the time-frame
// state a frame keeps so that later finer bars fold into its forming bar.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/frame.h"
#include "time/agg.h"
#include "time/time_frame.h"

namespace sarnel {

// Rows fed in time order, in one or more batches: every row is either folded into one finished bar
// or held in `pending`, the raw rows of the latest period, which may still grow.
struct Cumulator {
    std::optional<Frame> finished;  // one row per finished period, in time order
    std::optional<Frame> pending;   // the rows of the latest period, in input order
    AggregatorMap map;
    TimeFrame target = TimeFrame::s1;

    // Feeds the rows in order. A refused batch changes nothing.
    Result<void> append(const Frame& rows);
    // The finished bars followed by the bar the pending rows make so far; an empty frame (no
    // columns, no rows) before any row.
    Result<Frame> current() const;
};

// One step of the incremental fold: frame column `frame_column` takes the bar's column
// `bar_column` by `op` (first keeps the cell, last replaces it).
struct FoldStep {
    std::uint64_t frame_column;
    std::uint64_t bar_column;
    Aggregator op;
};

// The cached column pairing of the incremental fold, valid while the frame keeps the very name
// list it was made against (any change of the frame's columns installs a new list), the bars keep
// their column names and the frame its column kinds.
struct FoldPlan {
    std::vector<ColumnKind> kinds;             // of every frame column
    NameList bar_names;
    std::vector<FoldStep> steps;
    std::shared_ptr<const NameList> names_ref;  // identity, not content
};

// The time-frame part of a frame's state. While `pending` is present, the frame's last row is the
// cumulated bar of the pending rows (the forming bar).
struct TfState {
    bool forming_key_known = false;
    std::int64_t forming_key = 0;
    std::optional<Frame> pending;       // the finer bars of the forming period, re-sends replaced
    std::optional<FoldPlan> fold_plan;  // absent until the first incremental fold
    AggregatorMap map;
    TimeFrame time_frame = TimeFrame::s1;

    // A frame made time-frame aware: its rows are final bars, nothing is forming yet.
    static TfState fresh(TimeFrame tf, AggregatorMap map) {
        TfState s;
        s.map = std::move(map);
        s.time_frame = tf;
        return s;
    }
    // For a copied frame: the pending rows share their buffers (copy on write), the plan its name list.
    TfState clone() const { return *this; }
};

namespace cumulate {

// The frame of `source`'s visible rows cumulated into `target` bars, with the time-frame state
// that continues it: the result's forming bar is the last period of the source.
struct Cumulated {
    Frame frame;
    TfState state;
};
Result<Cumulated> cumulate_frame(const Frame& source, const AggregatorMap& map, TimeFrame target);

}  // namespace cumulate
}  // namespace sarnel
