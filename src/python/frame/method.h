// The steps every DataFrame method of the reduction and reshaping blocks shares after its arguments
// are matched and converted: the receiver's shared borrow, the stale guard and the visible rows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.h"
#include "core/column/elementwise.h"
#include "python/classes.h"
#include "python/frame/frame.h"
#include "python/glue/error.h"
#include "python/series/series.h"

namespace sarnel::frame {

// Runs `body(state, visible)` on a receiver that is not stale; for methods without arguments.
template <class F>
glue::PyResult<glue::Ref> with_visible(PyObject* self, F&& body) {
    return py::DataFrame::with_ref(self, [&](const DataFrameState& state) -> glue::PyResult<glue::Ref> {
        if (auto fresh = check_not_stale(state); !fresh) return error_of(fresh);
        const VisibleFrame visible = visible_frame(state);
        return body(state, visible.get());
    });
}

// A per-column result: no name, labelled by the names of the columns taken, in frame order.
inline SeriesRecord per_column_series(Column values, std::vector<std::string> labels) {
    return SeriesRecord{std::move(values), std::nullopt, std::make_shared<Index>(Index::strings(std::move(labels)))};
}

// Runs `step(series)` on each visible column (its name and the visible labels) and assembles the
// result columns into a new frame that shares the names and the index. The column kernels see the
// whole pass's traffic (about 16 bytes a cell, read and written), so that a large frame's results
// go around the caches even when each column alone would not.
template <class Step>
glue::PyResult<glue::Ref> transform_columns(const Frame& visible, Step&& step) {
    const auto& names = visible.names();
    std::uint64_t cells = 0;
    if (__builtin_mul_overflow(visible.height(), std::uint64_t{visible.width()}, &cells)) cells = UINT64_MAX / 16;
    const ops::WideWrites wide(std::min<std::uint64_t>(cells, UINT64_MAX / 16) * 16);
    std::vector<Column> columns;
    columns.reserve(visible.width());
    for (std::size_t j = 0; j < visible.width() && j < names.size(); ++j) {
        glue::PyResult<SeriesRecord> out = step(SeriesRecord{visible.columns()[j].clone(), names[j], visible.index_shared()});
        if (!out) return std::unexpected(std::move(out.error()));
        columns.push_back(std::move(out->column));
    }
    auto made = visible.with_columns(std::move(columns));
    if (!made) return std::unexpected(glue::to_exception(std::move(made.error())));
    return py::DataFrame::create_object(derived(std::move(*made)));
}

}  // namespace sarnel::frame
