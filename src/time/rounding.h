// Frequencies ("15min", "D", "h") and snapping instants onto their grid: floor, ceil and round.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/tz.h"

namespace sarnel::rounding {

enum class SnapMode : std::uint8_t { Floor, Ceil, Round };

// The step in nanoseconds of a frequency text: an optional decimal multiple and one of the units
// D/d, H/h, min/T/m, S/s, ms, us, ns, white space trimmed from both ends. ValueError otherwise.
Result<std::int64_t> parse_freq(std::string_view text);

// The grid boundary of `value` (UTC nanoseconds) in the wall clock of `zone`: the grid counts steps
// from 1970-01-01 00:00 of the wall clock; round breaks a tie towards the even quotient of the lower
// boundary (its UTC nanoseconds divided by the step). In a named zone the chosen wall-clock boundary
// is then resolved in the zone: a repeated time takes the instant with the value's own offset (else
// the earlier), a skipped one the end of the gap. None when the boundary is outside the nanosecond
// range or the value is NaT.
std::optional<std::int64_t> snap(SnapMode mode, std::int64_t value, std::int64_t step, TzSpec zone);

// snap in UTC over a column: NaT stays NaT. False when some boundary is outside the range.
bool snap_utc(SnapMode mode, std::span<const std::int64_t> values, std::int64_t step, std::span<std::int64_t> out);

}  // namespace sarnel::rounding
