// Where the frame meets the incremental refresh: the resume state a new cached column starts from,
// and bringing stale cached columns up to date.
#pragma once

#include <optional>
#include <string_view>

#include "core/frame.h"
#include "directive/exec_resume/resume.h"
#include "directive/types.h"
#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::frame {

// Brings stale computed columns up to date over all physical rows: every stale one, or only the one
// named (nothing when that name has no stale entry). Returns at once when nothing is stale.
glue::PyResult<void> fulfill_stale(DataFrameState& df, std::optional<std::string_view> name);
// Every stale computed column of a frame (its last row a forming bar when `forming_bar`), brought up to
// date as fulfill_stale does.
glue::PyResult<void> fulfill_all_stale(Frame& frame, bool forming_bar);

// Whether the frame's last row is a bar still forming: finer bars are pending for it.
bool has_forming_bar(const DataFrameState& df);

// The frame's last row, a final bar until now, becomes a forming bar: its cached columns are computed
// again and seeded over the rows before it (frame::reseed_before_last_row).
glue::PyResult<void> reopen_last_row(Frame& frame);

// A bounded frame's front cut (frame::cut_bounded_front).
glue::PyResult<void> cut_front(Frame& frame, std::uint64_t retained, bool stale_forming, bool forming_bar);

}  // namespace sarnel::frame
