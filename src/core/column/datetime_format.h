// Datetime texts read with a strftime-style format, as to_datetime(texts, format=...) reads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/column.h"
#include "core/error.h"

namespace sarnel::cast {

// One text read with the format: NaT for blank text and the missing-instant spellings; a date and
// time of day, or a date alone at midnight; an offset read by %z gives the instant it denotes. %f
// reads 1 to 9 digits of a fraction. A text that does not match fails with CoreError::Value
// "\"{text}\" does not match format \"{format}\"".
Result<std::int64_t> parse_with_format(std::string_view text, const std::string& format);

// Every present row of a Str column read so (missing rows NaT), as a Datetime column; the first
// row that does not match fails as above.
Result<Column> to_datetime_with_format(const Column& column, std::string_view format);

}  // namespace sarnel::cast
