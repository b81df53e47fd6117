// Which commands a window reproduces exactly, and where their windows start.
#include "directive/exec_resume/exact_window.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "directive/lookback.h"

namespace sarnel::exec_resume {
namespace {

// Row-wise formulas over a fixed number of earlier rows, and rolling extremes: no sums.
constexpr std::array<std::string_view, 16> kExactWindow{
    "tr",   "bop",     "avgprice", "medprice", "typprice", "wclprice", "mom",      "roc",
    "rocp", "rocr",    "rocr100",  "hhv",      "llv",      "midpoint", "midprice", "donchian"};

bool exact(const BoundCommand& cmd) {
    return std::find(kExactWindow.begin(), kExactWindow.end(), cmd.name) != kExactWindow.end();
}

std::uint64_t own_lookback(const BoundCommand& cmd) {
    std::optional<std::string_view> sub;
    if (cmd.sub_command) sub = *cmd.sub_command;
    return lookback::command_lookback(cmd.name, sub, cmd.arguments);
}

}  // namespace

std::optional<std::uint64_t> exact_window_rows(const BoundCommand& cmd) {
    if (!exact(cmd)) return std::nullopt;
    return own_lookback(cmd);
}

std::optional<std::uint64_t> exact_window_start(const BoundCommand& cmd, std::uint64_t start, std::uint64_t) {
    const auto rows = exact_window_rows(cmd);
    if (!rows) return std::nullopt;
    return start - std::min(start, *rows);
}

}  // namespace sarnel::exec_resume
