// The DataFrame record as every row-facing operation sees it: the visible window of a bounded
// frame, the stale guard, derived results, and the column read that every `df[name]` ends in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame.h"
#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::frame {

inline constexpr std::string_view STALE_MESSAGE =
    "frame has stale computed (directive) columns after append; call fulfill() before a bulk or positional read";

// Physical height h, visible rows v and hidden rows o = h - v; visible row r is physical row r + o.
struct VisibleSpan {
    std::uint64_t hidden = 0;
    std::uint64_t visible = 0;
    std::uint64_t height = 0;
};
VisibleSpan visible_span(const DataFrameState& df);

// The frame of the visible rows: the record's own frame (no copy) when unbounded, else a slice that
// shares the column buffers. Treat it as read-only, and use it only while the record is held.
class VisibleFrame {
public:
    struct Borrowed {};
    struct Owned {};
    VisibleFrame(Borrowed, const Frame& own) : frame_(&own) {}
    VisibleFrame(Owned, Frame sliced) : owned_(std::move(sliced)), frame_(&*owned_) {}
    VisibleFrame(const VisibleFrame&) = delete;
    VisibleFrame& operator=(const VisibleFrame&) = delete;
    const Frame& get() const noexcept { return *frame_; }
    const Frame* operator->() const noexcept { return frame_; }

private:
    std::optional<Frame> owned_;
    const Frame* frame_;
};
VisibleFrame visible_frame(const DataFrameState& df);

// The visible labels alone, for lookups that build no frame.
Index visible_index(const DataFrameState& df);

glue::PyResult<void> check_not_stale(const DataFrameState& df);

// A record for a result made from rows of an existing frame: unbounded, without time-frame state.
DataFrameState derived(Frame frame);

// The Series of a column's visible rows (`column` holds every physical row).
SeriesRecord column_as_series(const DataFrameState& df, std::string name, Column column);

// A derived record of the visible names and index around new columns, one per column.
glue::PyResult<DataFrameState> rebuild_visible(const DataFrameState& df, std::vector<Column> columns);

// Rebuilds the record's frame around new columns of the physical height; empties the cache.
glue::PyResult<void> replace_columns(DataFrameState& df, std::vector<Column> columns);

}  // namespace sarnel::frame
