// DataFrame.to_csv, and the argument readers shared by the file and text entries: paths, lists of
// column names, the visible rows of a frame and the resolution of `columns=`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame.h"
#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::frame_io {

// A str, or an os.PathLike whose file-system path is a str; anything else (bytes paths included)
// is a TypeError beginning "argument '{name}': ".
glue::PyResult<std::string> extract_path(PyObject* obj, std::string_view name);

// A sequence of str; a str itself is refused (it is not taken as a list of one-letter names).
glue::PyResult<std::vector<std::string>> extract_str_list(PyObject* obj, std::string_view name);

// The rows a text or CSV view shows: refused while a cached directive column is stale, then the
// last `window` rows of a bounded frame, or the whole frame.
glue::PyResult<Frame> visible_rows(const py::DataFrameState& state);

// Column positions of the names in order (repeats kept); KeyError for the first unknown name.
glue::PyResult<std::vector<std::uint64_t>> resolve_column_names(const Frame& frame, const std::vector<std::string>& names);

// Every column position of the frame in order.
std::vector<std::uint64_t> all_columns(const Frame& frame);

}  // namespace sarnel::frame_io
