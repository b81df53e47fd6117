// Datetime columns of a CSV read: the texts of the common fixed ISO layouts read straight from
// their bytes, every other text by the general datetime reader, with the same instants and errors.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/column.h"
#include "core/error.h"
#include "core/tz.h"

namespace sarnel::io {

// Reads "YYYY-MM-DD", or "YYYY-MM-DD HH:MM:SS" (space or 'T') with an optional fraction of any
// number of digits (nanoseconds from the first nine) and an optional "Z" or "+HH:MM"/"-HH:MM",
// exactly as `cast::parse_datetime_text` reads it in `tz`. False for a text of any other shape,
// for an invalid date or time, for an instant outside the range, and for wall-clock texts in a
// named zone: the general reader then decides those.
bool parse_iso_datetime(std::string_view text, TzSpec tz, std::int64_t& instant) noexcept;

// `cast::to_datetime` of a column read from CSV: the same column or error, the common layouts
// read by `parse_iso_datetime`.
Result<Column> texts_to_datetime(const Column& column, TzSpec tz);

}  // namespace sarnel::io
