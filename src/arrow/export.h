// Columns out to Arrow consumers through the C data and stream interfaces. Values are lent, not
// copied: each exported buffer holds a reference on the column's storage, so the column can change
// (copy on write) or go away while a consumer still reads the export. Only boolean bits and null
// bits are built per export. Release callbacks touch no Python object and may run on any thread.
#pragma once

#include <string>
#include <vector>

#include "arrow/c_abi.h"
#include "core/column.h"
#include "core/error.h"

namespace sarnel::arrow {

// The C format string of a column kind's Arrow type: g f b l i U tsn:.
const char* format_of(ColumnKind kind) noexcept;

// A schema of the column's type alone (no name, no metadata, no children).
ArrowSchema export_schema(const Column& column);
// The column as an array: offset 0, its rows, nulls at NaN/NaT rows or from its bitmap.
ArrowArray export_array(const Column& column);

// One record batch of the columns (equal lengths) as a stream; refuses a frame without columns.
Result<ArrowArrayStream> export_stream(std::vector<std::string> names, std::vector<Column> columns);

}  // namespace sarnel::arrow
