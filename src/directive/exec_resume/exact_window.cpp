// Which commands a window reproduces exactly, and where their windows start.
#include "directive/exec_resume/exact_window.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "directive/lookback.h"
#include "directive/windowed_forms.h"

namespace sarnel::exec_resume {
namespace {

// Besides the row-wise formulas, the rolling extremes: no sums.
constexpr std::array<std::string_view, 5> kExtremes{"hhv", "llv", "midpoint", "midprice", "donchian"};

// The view borrows the command's own string, so it is made for this call and not kept.
std::uint64_t own_lookback(const BoundCommand& cmd) {
    std::optional<std::string_view> sub;
    if (cmd.sub_command) sub = *cmd.sub_command;
    return lookback::command_lookback(cmd.name, sub, cmd.arguments);
}

}  // namespace

bool exact_window_command(const BoundCommand& cmd) {
    // Decided by the name alone; sub-command and arguments play no part.
    return windowed::stateless_form(cmd.name) ||
           std::find(kExtremes.begin(), kExtremes.end(), cmd.name) != kExtremes.end();
}

std::optional<std::uint64_t> exact_window_rows(const BoundCommand& cmd) {
    // Absence has to stay distinct from 0, which is a valid length: a window that starts at the
    // first recomputed row itself.
    if (!exact_window_command(cmd)) return std::nullopt;
    return own_lookback(cmd);
}

std::optional<std::uint64_t> exact_window_start(const BoundCommand& cmd, std::uint64_t start, std::uint64_t) {
    const auto rows = exact_window_rows(cmd);
    if (!rows) return std::nullopt;
    // The rows are unsigned, so the reach is capped at `start` before subtracting: with 14 rows, a
    // start of 100 gives 86, and a start of 5 gives 0 and does not wrap.
    return start - std::min(start, *rows);
}

}  // namespace sarnel::exec_resume
