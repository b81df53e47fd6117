// Reshaping DataFrame states: the row index from a column.
#include "python/frame_reshape.h"

#include "python/frame.h"

namespace sarnel::frame_reshape {

using glue::PyResult;

PyResult<py::DataFrameState> set_index_by_column(const py::DataFrameState& state, std::string_view name) {
    if (auto fresh = frame::check_not_stale(state); !fresh) return std::unexpected(std::move(fresh.error()));
    auto frame = frame::visible_frame(state)->set_index_from_column(name);
    if (!frame) return std::unexpected(glue::to_exception(std::move(frame.error())));
    // The new frame holds just the rows that were visible, so the source's window and retained row
    // count no longer describe it, and the new state starts with them cleared.
    return py::DataFrameState{.window = std::nullopt, .retained_rows = 0, .tf_state = std::nullopt, .frame = std::move(*frame)};
}

}  // namespace sarnel::frame_reshape
