// The body shared by every statistic of the frame aggregators: the stale guard on the snapshot,
// then one series statistic per column, assembled into a new frame over the snapshot's labels.
#pragma once

#include "core/frame.h"
#include "python/classes.h"
#include "python/frame/frame.h"
#include "python/frame/method.h"
#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::window {

glue::PyResult<void> check_snapshot(const Frame& snapshot);
// str and datetime64[ns] columns have no window statistics.
glue::PyResult<void> numeric_column(const Column& column);

// `step(series)` gives each column's result series; the first failing column decides the error.
template <class Step>
glue::PyResult<glue::Ref> run_frame_method(const Frame& snapshot, Step&& step) {
    if (auto r = check_snapshot(snapshot); !r) return std::unexpected(std::move(r.error()));
    return frame::transform_columns(snapshot, [&](const py::SeriesRecord& s) -> glue::PyResult<py::SeriesRecord> {
        if (auto r = numeric_column(s.column); !r) return std::unexpected(std::move(r.error()));
        return step(s);
    });
}

}  // namespace sarnel::window
