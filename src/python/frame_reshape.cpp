// Reshaping DataFrame states: the row index from a column.
#include "python/frame_reshape.h"

namespace sarnel::frame_reshape {

using glue::PyResult;

namespace {

constexpr const char* STALE =
    "frame has stale computed (directive) columns after append; call fulfill() before a bulk or positional read";

// The rows a user sees: the last `window` rows of a bounded frame, every row otherwise.
Frame visible_rows(const py::DataFrameState& state) {
    const std::uint64_t height = state.frame.height();
    if (!state.window || *state.window >= height) return state.frame.clone();
    return state.frame.slice_rows(height - *state.window, height);
}

}  // namespace

PyResult<py::DataFrameState> set_index_by_column(const py::DataFrameState& state, std::string_view name) {
    if (state.frame.has_stale_computed()) return glue::value_error(STALE);
    auto frame = visible_rows(state).set_index_from_column(name);
    if (!frame) return std::unexpected(glue::to_exception(std::move(frame.error())));
    return py::DataFrameState{.window = std::nullopt, .retained_rows = 0, .tf_state = std::nullopt, .frame = std::move(*frame)};
}

}  // namespace sarnel::frame_reshape
