// The refresh policy: brings the stale cached directive columns of a frame up to date in place, by
// the cheapest path that gives the values of a full computation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/frame.h"
#include "directive/types.h"

namespace sarnel::frame {

// Which exception the Python boundary raises for a refresh error.
enum class ErrorMapping : std::uint8_t {
    Directive,       // parsing or binding the directive text
    DirectiveValue,  // evaluating it
    Plain,           // writing the values back, building the base frame
};

struct RefreshError {
    CoreError error;
    ErrorMapping mapping;
};

// Refreshes the stale entry named `name` (when it is one), or every stale entry. `forming_bar`: the
// frame's last row is the forming bar of a time-frame period, and states describe the row before it.
// The first error ends the call; entries refreshed before it keep their new values and states.
std::expected<void, RefreshError> fulfill_stale(Frame& frame, std::optional<std::string_view> name,
                                                bool forming_bar = false);

// A time-frame period closed: `closed_row`, the frame's last row, has become final. Every cached
// column that is one command on its default inputs and holds a resume state is resumed through it,
// and keeps the state after it, so that the state again describes the rows before the next forming
// bar. `was_forming`: the row was the forming bar, whose states describe the row before it;
// otherwise each state describes its entry's last final row. Never fails: a column that cannot be
// resumed stays stale, and loses a state that would no longer describe the rows before the forming
// bar; its next read recomputes it.
void refresh_closed_row(Frame& frame, std::uint64_t closed_row, bool was_forming);

// The frame's last row, a final bar until now, becomes a forming bar: every cached column is computed
// again over every row, and its state seeded over the rows before the last one, which is what the
// forming bar is refreshed from.
std::expected<void, RefreshError> reseed_before_last_row(Frame& frame);

// The rows a front cut of a bounded frame keeps: `retained`, or more where a cached column that the cut
// carries (its lookback at most `retained`) reads more rows before the next row it refreshes
// (exec_resume::rows_before_continued), and the forming bar besides when `forming_bar` (it is refreshed
// from the rows before it, not appended after them).
std::uint64_t rows_to_keep(const Frame& frame, std::uint64_t retained, bool forming_bar);

// A bounded frame's front cut down to `retained` rows (window + margin), or to the more rows that its
// cached columns need (`rows_to_keep`; `forming_bar`: the last row is a forming bar after the cut).
// Every stale cached column is brought up to date first (`stale_forming`: the last row is a forming
// bar now), and a cached column whose lookback exceeds `retained` stays as a plain column. Nothing
// happens when the frame holds no more rows than it would keep.
std::expected<void, RefreshError> cut_bounded_front(Frame& frame, std::uint64_t retained, bool stale_forming,
                                                    bool forming_bar);

// The state to store with a directive column just computed over the whole frame: seeded over every
// row, or over the finished rows only when the last row is a forming bar.
std::optional<IndicatorState> first_seed(const Frame& frame, const BoundDirective& root, bool forming_bar);

// The first read of a directive: its values over every row, what its cache entry continues from
// (seeded as `first_seed` says) and its lookback. An expression is evaluated over the frame's data
// columns, each node once, and its command nodes are seeded in the same pass.
struct FirstRead {
    Column values;
    std::optional<IndicatorState> state;
    std::vector<NodeState> nodes;
    std::uint64_t lookback = 0;
    std::uint64_t row_offset = 0;  // the entry's row numbering (ComputedEntry::row_offset)
};
Result<FirstRead> first_read(const Frame& frame, const BoundDirective& root, bool forming_bar);

}  // namespace sarnel::frame
