// The values that instances of the Python classes hold. The records of the frame, series, window
// and time layers are filled in as those layers land; until then each is an empty stand-in, so the
// classes, their layout and their lifecycle already exist.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/column.h"
#include "core/frame.h"
#include "core/index.h"
#include "core/tz.h"
#include "time/cumulate.h"
#include "python/glue/ref.h"
#include "python/windows/spec.h"

namespace sarnel::py {

// One Python DataFrame: the table and the two settings that make it bounded or time-frame aware.
struct DataFrameState {
    std::optional<std::uint64_t> window;  // visible rows of a bounded frame (at least 1)
    std::uint64_t retained_rows = 0;      // window + margin; meaningful only with a window
    std::optional<TfState> tf_state;      // present on a time-frame aware frame
    Frame frame;
    // The integer labels continue a range index that a bounded frame's front cut left them of: a bar
    // dict takes the next label, as it extends a range index.
    bool continues_range = false;
};
// One column with its name and the row index it is labelled by.
struct SeriesRecord {
    Column column;
    std::optional<std::string> name;
    SharedIndex index;  // null: a range index of the column's length
};
// One row of a frame: a one-row Frame carrying the row's label and every column's typed cell.
struct RowRecord {
    Frame frame;
};
struct TimestampValue {
    TzSpec tz = TzSpec::naive();  // the zone it is shown in
    std::int64_t utc_ns = 0;      // the instant, nanoseconds since the Unix epoch (UTC)
};
struct DatetimeAccessorRecord {   // a Series record of a datetime64[ns] column
    SeriesRecord series;
};
struct FrameIndexer {              // df.iloc / df.loc / df.iat / df.at: the frame they index
    glue::Ref frame;
};
struct SeriesIndexerRecord {      // s.iloc / s.loc: a copy of the series sharing its buffers
    SeriesRecord series;
};
struct RollingRecord {             // a snapshot of the series and its window
    SeriesRecord series;
    window::WindowSpec spec;
};
struct ExpandingRecord {           // a snapshot of the series and an unbounded window
    SeriesRecord series;
    window::WindowSpec spec;
};
struct EwmRecord {                 // a snapshot of the series and its decay
    SeriesRecord series;
    window::EwmSpec spec;
};
struct RollingFrameRecord {        // the visible rows when it was made, and its window
    Frame snapshot;
    window::WindowSpec spec;
};
struct ExpandingFrameRecord {      // the visible rows when it was made, and the minimum period count
    Frame snapshot;
    std::uint64_t min_periods = 1;
};
struct EwmFrameRecord {            // the visible rows when it was made, and its decay
    Frame snapshot;
    window::EwmSpec spec;
};
struct TimeFrameValue {
    std::uint8_t period = 0;       // 0 (1s) to 16 (1y)
};

}  // namespace sarnel::py

namespace sarnel {
// The records the frame and series layers work on, by their own names.
using py::DataFrameState;
using py::RowRecord;
using py::SeriesRecord;
}  // namespace sarnel
