// Reading a frame's columns by key, and the checks that `append` and assignment share.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/frame.h"
#include "python/frame/frame.h"
#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::frame_access {

// A column name, or directive text evaluated and cached under its canonical text: the name and
// the column of every physical row (buffers shared with the frame).
glue::PyResult<std::pair<std::string, Column>> resolve_column_key(DataFrameState& df, std::string_view key);
// Refuses the first incoming name the target does not have.
glue::PyResult<void> check_append_columns(const Frame& target, const NameList& incoming);
// A column given for the visible rows of a bounded frame, as a column of every physical row.
glue::PyResult<Column> fit_to_physical_rows(const frame::VisibleSpan& span, Column column);

}  // namespace sarnel::frame_access
