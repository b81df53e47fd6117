// The body shared by every statistic of the frame aggregators: the stale guard on the snapshot,
// then one series statistic per column, assembled into a new frame over the snapshot's labels.
#pragma once

#include <vector>

#include "core/frame.h"
#include "python/classes.h"
#include "python/frame.h"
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
    const auto& names = snapshot.names();
    std::vector<Column> columns;
    columns.reserve(snapshot.width());
    for (std::size_t j = 0; j < snapshot.width() && j < names.size(); ++j) {
        const Column& column = snapshot.columns()[j];
        if (auto r = numeric_column(column); !r) return std::unexpected(std::move(r.error()));
        glue::PyResult<py::SeriesRecord> out = step(py::SeriesRecord{column.clone(), names[j], snapshot.index_shared()});
        if (!out) return std::unexpected(std::move(out.error()));
        columns.push_back(std::move(out->column));
    }
    auto made = Frame::create(names, std::move(columns), snapshot.index().clone());
    if (!made) return std::unexpected(glue::to_exception(std::move(made.error())));
    return py::DataFrame::create_object(frame::derived(std::move(*made)));
}

}  // namespace sarnel::window
