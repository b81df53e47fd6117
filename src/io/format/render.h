// Plain-text layouts of a frame (a table), a series (labels and values) and a row (names and
// values), pandas-style.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.h"
#include "core/frame.h"
#include "core/index.h"
#include "io/format/float_text.h"

namespace sarnel::format {

enum class ShowDimensions : std::uint8_t { Never, Always, WhenTruncated };

struct RenderOptions {
    std::optional<std::uint64_t> truncate;  // head/tail count
    std::optional<FloatFormat> float_format;
    std::string na_rep = "<NA>";
    bool header = true;
    bool index = true;
    ShowDimensions show_dimensions = ShowDimensions::WhenTruncated;
};

// Rows above which `repr` shows only a head and a tail, and how many of each.
inline constexpr std::uint64_t kReprMaxRows = 60;
inline constexpr std::uint64_t kReprHeadTail = 5;

// The frame's columns at `columns` (positions, repeats allowed) as a table: header line, optional
// index-name line, one line per shown row, an optional marker row and dimensions footer; a frame
// without rows or without selected columns prints as "Empty DataFrame".
std::string render_frame(const Frame& frame, std::span<const std::uint64_t> columns, const RenderOptions& options);

// `repr` of a frame: every column, head and tail of 5 above 60 rows, footer when truncated.
std::string frame_repr(const Frame& visible);

// Each label left-justified, three spaces, each value right-justified; lines joined with "\n".
std::string two_column_lines(std::span<const std::string> labels, std::span<const std::string> values);

struct SeriesView {
    const Column& column;
    const std::optional<std::string>& name;
    const Index& index;
};

// A series as labels and values, with the index name on top when it has one, a centred marker row
// when truncated, and, with `footer`, "Name: ..., Length: ..., dtype: ..."; an empty series is
// "Series([], dtype: ...)".
std::string render_series(const SeriesView& series, std::string_view na_rep, const std::optional<FloatFormat>& float_format,
                          std::optional<std::uint64_t> head_tail, bool footer);

// `repr` of a series: head and tail of 5 above 60 rows, with the footer.
std::string series_repr(const SeriesView& series);

// A one-row frame as its column names and values; with `footer`, "Name: {label}" below.
std::string render_row(const Frame& row, bool footer);

}  // namespace sarnel::format
