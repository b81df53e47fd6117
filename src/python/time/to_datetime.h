// Epoch numbers and datetime text as datetime columns, for the module function to_datetime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/column.h"
#include "python/glue/error.h"

namespace sarnel::lib {

// A column as datetime64[ns]: datetimes as they are, text parsed (with the format, or by the standard
// forms as UTC), int64 and float64 read as epochs in `unit`.
glue::PyResult<Column> to_datetime_column(const Column& column, std::string_view unit,
                                          std::optional<std::string_view> format);

}  // namespace sarnel::lib
