// The text views of frames at the Python boundary: `repr`, `str` and `to_string` of DataFrame, and
// the `float_format` argument shared by the text and CSV entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io/format/float_text.h"
#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::format {

// The parsed argument, none when absent; ValueError "unsupported float_format \"{}\"" for text
// outside the grammar.
glue::PyResult<std::optional<FloatFormat>> parse_float_format_arg(std::optional<std::string_view> text);

// The body of `repr(df)`: the stale guard, the visible rows, then the table.
glue::PyResult<std::string> frame_repr(const py::DataFrameState& state);

}  // namespace sarnel::format
