// Bar periods: the seventeen time frames from one second to one calendar year, the key that tells
// whether two instants share a period, where a period begins, and which periods cut into whole
// periods of which. Periods follow the local civil time of a zone: a daily bar in New York runs from
// New York midnight to New York midnight.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/tz.h"

namespace sarnel {

enum class TimeFrame : std::uint8_t { s1, m1, m3, m5, m15, m30, H1, H2, H4, H6, H8, H12, D1, D3, W1, M1, Y1 };

inline constexpr std::size_t TIME_FRAME_COUNT = 17;

namespace time_frame {

// Which civil field a period floors, and by how many units of it.
enum class Unit : std::uint8_t { Second, Minute, Hour, Day, ThreeDay, Week, Month, Year };

struct PeriodInfo {
    TimeFrame period;
    std::string_view constant;  // the class constant's name
    std::string_view label;     // the text a period is shown as ("1m" minute, "1M" month)
    std::int64_t seconds;       // fixed length; 0 for month and year, which have none
    Unit unit;
    std::int64_t n;             // units per period (minutes of m15, hours of H4)
};

inline constexpr std::array<PeriodInfo, TIME_FRAME_COUNT> PERIODS = {{
    {TimeFrame::s1, "s1", "1s", 1, Unit::Second, 1},
    {TimeFrame::m1, "m1", "1m", 60, Unit::Minute, 1},
    {TimeFrame::m3, "m3", "3m", 180, Unit::Minute, 3},
    {TimeFrame::m5, "m5", "5m", 300, Unit::Minute, 5},
    {TimeFrame::m15, "m15", "15m", 900, Unit::Minute, 15},
    {TimeFrame::m30, "m30", "30m", 1800, Unit::Minute, 30},
    {TimeFrame::H1, "H1", "1h", 3600, Unit::Hour, 1},
    {TimeFrame::H2, "H2", "2h", 7200, Unit::Hour, 2},
    {TimeFrame::H4, "H4", "4h", 14400, Unit::Hour, 4},
    {TimeFrame::H6, "H6", "6h", 21600, Unit::Hour, 6},
    {TimeFrame::H8, "H8", "8h", 28800, Unit::Hour, 8},
    {TimeFrame::H12, "H12", "12h", 43200, Unit::Hour, 12},
    {TimeFrame::D1, "D1", "1d", 86400, Unit::Day, 1},
    {TimeFrame::D3, "D3", "3d", 259200, Unit::ThreeDay, 3},
    {TimeFrame::W1, "W1", "1w", 604800, Unit::Week, 7},
    {TimeFrame::M1, "M1", "1M", 0, Unit::Month, 1},
    {TimeFrame::Y1, "Y1", "1y", 0, Unit::Year, 1},
}};

constexpr const PeriodInfo& info(TimeFrame tf) noexcept { return PERIODS[static_cast<std::size_t>(tf)]; }
constexpr std::string_view label(TimeFrame tf) noexcept { return info(tf).label; }

// The period of an index 0-16; none past the last.
constexpr std::optional<TimeFrame> from_index(std::uint64_t i) noexcept {
    if (i >= TIME_FRAME_COUNT) return std::nullopt;
    return static_cast<TimeFrame>(i);
}

// Every text a time-frame argument accepts: the labels, and the labels with the unit letter in
// upper case where that cannot be confused ("1M" is the month, so minutes take only "m").
struct LabelText {
    std::string_view text;
    TimeFrame period;
};
inline constexpr std::array<LabelText, 28> LABEL_TEXTS = {{
    {"1s", TimeFrame::s1},   {"1S", TimeFrame::s1},   {"1m", TimeFrame::m1},   {"3m", TimeFrame::m3},
    {"5m", TimeFrame::m5},   {"15m", TimeFrame::m15}, {"30m", TimeFrame::m30}, {"1h", TimeFrame::H1},
    {"1H", TimeFrame::H1},   {"2h", TimeFrame::H2},   {"2H", TimeFrame::H2},   {"4h", TimeFrame::H4},
    {"4H", TimeFrame::H4},   {"6h", TimeFrame::H6},   {"6H", TimeFrame::H6},   {"8h", TimeFrame::H8},
    {"8H", TimeFrame::H8},   {"12h", TimeFrame::H12}, {"12H", TimeFrame::H12}, {"1d", TimeFrame::D1},
    {"1D", TimeFrame::D1},   {"3d", TimeFrame::D3},   {"3D", TimeFrame::D3},   {"1w", TimeFrame::W1},
    {"1W", TimeFrame::W1},   {"1M", TimeFrame::M1},   {"1y", TimeFrame::Y1},   {"1Y", TimeFrame::Y1},
}};

// Exact, case-sensitive match against LABEL_TEXTS.
std::optional<TimeFrame> parse_label(std::string_view text) noexcept;

// Equal for two instants exactly when they fall in one period of `tf` in `zone`. Keys are compared
// for equality only, and only within one zone and one time frame.
std::int64_t bucket_key(TimeFrame tf, std::int64_t instant_ns, TzSpec zone);

// The UTC instant at which the period holding `instant_ns` begins, in `zone`. A wall-clock start
// that a spring-forward gap skips moves to the first existing quarter hour after it; a repeated
// one takes the earlier instant. None when no start exists in 16 quarter-hour steps or the start
// lies outside the 64-bit nanosecond range (a monthly bar of September 1677).
std::optional<std::int64_t> period_start(TimeFrame tf, std::int64_t instant_ns, TzSpec zone);

// Whether bars of `source` can be cumulated into bars of `target`.
bool is_whole_multiple(TimeFrame source, TimeFrame target) noexcept;

}  // namespace time_frame
}  // namespace sarnel
