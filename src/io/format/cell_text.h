// Text of cells and index labels shared by every textual view (plain text, HTML, CSV): the sign
// column of numbers, the display precision of float columns, datetime text, widths counted in
// characters and justification by spaces, and the rows a truncated view shows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.h"
#include "core/index.h"
#include "io/format/float_text.h"

namespace sarnel::format {

// The texts of a column's cells at these positions (each below the column length): missing cells
// `na_rep`; numbers, booleans and strings behind a sign column (a space unless the value is
// negative); float64 and float32 with the column's display precision or `float_format`;
// datetimes as dates when every shown instant is a UTC midnight, else full date-times.
std::vector<std::string> format_cell(const Column& column, std::span<const std::uint64_t> positions,
                                     std::string_view na_rep, const std::optional<FloatFormat>& float_format);

// Label texts: decimal positions or labels, strings as stored, datetimes in the index zone, as
// local dates when every shown label is a local midnight.
std::vector<std::string> index_labels(const Index& index, std::span<const std::uint64_t> positions);
// One label; a datetime always in full (never the date alone).
std::string index_label_text(const Index& index, std::uint64_t position);
void append_index_label_text(std::string& out, const Index& index, std::uint64_t position);

// Characters (Unicode scalar values) of a UTF-8 text.
std::size_t text_width(std::string_view text) noexcept;
// Left-justified / right-justified with spaces to `width`; a wider text is returned unchanged.
std::string pad_right(std::string_view text, std::size_t width);
std::string pad_left(std::string_view text, std::size_t width);

std::string escape_html(std::string_view text);

struct VisibleRows {
    std::vector<std::uint64_t> positions;
    bool truncated = false;
};

// All n rows, or the first h and the last h rows when h is given. When those would overlap or
// touch (2h >= n) every row is shown and nothing is marked truncated, so no row repeats and no
// position passes the last row.
VisibleRows visible_rows(std::uint64_t n, std::optional<std::uint64_t> h);

// Appends one CSV field: quoted (quotes doubled) when it holds the separator, a quote, CR or LF,
// unchanged otherwise; with an empty separator every field is quoted.
void quote_csv_field(std::string& out, std::string_view text, std::string_view sep);

}  // namespace sarnel::format
