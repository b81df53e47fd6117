// Continuing a cached candle pattern column (`style.<pattern>`) after rows are appended.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "compute/state.h"
#include "core/frame.h"
#include "directive/exec_resume/resume.h"
#include "directive/types.h"

namespace sarnel::exec_resume {

// `style` with a pattern sub-command, on the frame's own open, high, low and close or on written
// operands in their place.
bool candle_pattern_command(const BoundCommand& c);

// The last `lookback` rows of the four price series (fewer while the frame is shorter).
std::optional<IndicatorState> candle_seed(const Frame& frame, const BoundCommand& c);

// Rows start .. H - 1 and the state after them, from a state that holds the rows before `start`.
std::optional<resume::TailValues> candle_resume(const Frame& frame, const BoundCommand& c,
                                                std::span<const double> state, std::uint64_t start);
// The same over given inputs (their rows counted from the first one given).
std::optional<resume::TailValues> candle_resume_given(const BoundCommand& c, const GivenInputs& in,
                                                      std::span<const double> state, std::uint64_t start);

}  // namespace sarnel::exec_resume
