// The time-frame side of a DataFrame: reading the `time_frame` and `cumulators` arguments, folding
// appended bars into the forming bar, and cumulating a frame into a coarser period.
#pragma once

#include <cstdint>

#include "core/frame.h"
#include "python/glue/error.h"
#include "python/glue/python.h"
#include "time/cumulate.h"
#include "time/fold.h"

namespace sarnel::frame_tf {

// A TimeFrame object or one of its label texts ("5m", "1M" the month, "1h" or "1H").
glue::PyResult<TimeFrame> parse_time_frame(PyObject* value);

// The default aggregators (open first, high max, low min, close last, volume sum, last for the
// rest) with the overrides of `cumulators` (null or None for none), whose keys must be among
// `column_names`. The caller has checked that `cumulators` is a dict.
glue::PyResult<AggregatorMap> parse_cumulators(PyObject* cumulators, const NameList& column_names);

// The constructor's `time_frame=` (and `cumulators=`) over the frame it builds: a fresh state in
// which the frame's rows are final bars. The frame needs a time-sorted DatetimeIndex without NaT.
glue::PyResult<TfState> construct_state(const Frame& frame, PyObject* time_frame, PyObject* cumulators);

// Folds `bars` into a time-frame frame in place (see fold::fold_bars). Each time a period closes,
// the cached directive columns that can be resumed are brought up to date through its bar; the
// others stay stale until read or fulfill().
glue::PyResult<void> fold_append(TfState& state, Frame& frame, const Frame& bars);

// `cumulate`'s period check: true when the target is the source frame's own period (the result is
// then a copy of the receiver); a target that is not a whole multiple of it is a ValueError.
glue::PyResult<bool> same_period(const TfState* source, TimeFrame target);

// `cumulate` of the visible rows into `target` bars, with the aggregators of `cumulators`.
glue::PyResult<cumulate::Cumulated> cumulate_rows(const Frame& visible, PyObject* cumulators, TimeFrame target);

}  // namespace sarnel::frame_tf
