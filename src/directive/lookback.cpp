#include "directive/lookback.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "core/error.h"
#include "directive/bind.h"
#include "directive/commands.h"

namespace sarnel::lookback {
namespace {

// Rows before the first value of each moving-average type: factor x (n - 1), n itself, or fixed.
struct MaTypeRule {
    enum Base : std::uint8_t { PeriodMinusOne, Period, Fixed };
    Base base;
    std::uint64_t factor;  // of (n - 1) for PeriodMinusOne; the row count for Fixed
};

constexpr MaTypeRule kMaTypes[] = {
    {MaTypeRule::PeriodMinusOne, 1},  // 0 SMA
    {MaTypeRule::PeriodMinusOne, 1},  // 1 EMA
    {MaTypeRule::PeriodMinusOne, 1},  // 2 WMA
    {MaTypeRule::PeriodMinusOne, 2},  // 3 DEMA
    {MaTypeRule::PeriodMinusOne, 3},  // 4 TEMA
    {MaTypeRule::PeriodMinusOne, 1},  // 5 TRIMA
    {MaTypeRule::Period, 1},          // 6 KAMA
    {MaTypeRule::Fixed, 32},          // 7 MAMA, whatever the period
    {MaTypeRule::PeriodMinusOne, 6},  // 8 T3
};

}  // namespace

std::uint64_t ma_type_lookback(std::uint64_t n, std::uint64_t t) {
    if (t >= std::size(kMaTypes))
        internal_error("internal error: entered unreachable code: moving-average type " + std::to_string(t));
    const MaTypeRule rule = kMaTypes[t];
    switch (rule.base) {
        case MaTypeRule::PeriodMinusOne: return sat_mul(rule.factor, dec(n));
        case MaTypeRule::Period: return n;
        case MaTypeRule::Fixed: return rule.factor;
    }
    return 0;
}

std::uint64_t usize_arg(std::span<const ArgValue> args, std::size_t i) {
    if (i >= args.size())
        internal_error("internal error: entered unreachable code: argument #" + std::to_string(i) + " is missing");
    if (args[i].kind() != ArgValue::Usize)
        internal_error("internal error: entered unreachable code: argument is not a usize: " + args[i].debug_text());
    return std::get<std::uint64_t>(args[i].value);
}

std::uint64_t command_lookback(std::string_view name, std::optional<std::string_view> sub,
                               std::span<const ArgValue> args) {
    if (const auto spec = bind::command_spec(name, sub)) return spec->lookback(args);
    if (name == "style") return 0;
    internal_error("internal error: entered unreachable code: every bound command has a lookback arm");
}

}  // namespace sarnel::lookback

namespace sarnel {
namespace {

// Commands whose first value counts the row before its first compared row as a bar that did not
// move (the psychological line's first bar does not rise): the value stands from the lookback on,
// but an earlier row can still change it, so a bounded frame keeps that row as well.
constexpr std::string_view kCountsRowBefore[] = {"psy"};

// The command's own rows: its lookback, and for the margin the row before its first compared row.
[[gnu::noinline]] std::uint64_t bound_command_rows(const BoundCommand& cmd, bool margin) {
    std::optional<std::string_view> sub;
    if (cmd.sub_command) sub = *cmd.sub_command;
    const std::uint64_t rows = lookback::command_lookback(cmd.name, sub, cmd.arguments);
    const bool row_before = std::find(std::begin(kCountsRowBefore), std::end(kCountsRowBefore), cmd.name) !=
                            std::end(kCountsRowBefore);
    return margin && row_before ? lookback::sat_add(rows, 1) : rows;
}

// A bare name counts as the command it names when it binds alone; otherwise it is a column.
[[gnu::noinline]] std::uint64_t bare_name_rows(const std::string& name, bool margin) {
    if (!bind::is_command_name(bind::canonical_command_name(name))) return 0;
    const auto cmd = bind::bind_command(name, std::nullopt, {}, {});
    return cmd ? bound_command_rows(*cmd, margin) : 0;
}

// The lookback, or the margin, of a tree: a command's own rows after its operands' largest, the larger
// side of an operator.
std::uint64_t tree_rows(const BoundDirective& d, bool margin) {
    if (const auto* col = std::get_if<BoundDirective::Column>(&d.node)) return bare_name_rows(col->name, margin);
    if (const auto* cmd = std::get_if<BoundCommand>(&d.node)) {
        std::uint64_t operands = 0;
        for (const BoundDirective& operand : cmd->operands) operands = std::max(operands, tree_rows(operand, margin));
        return lookback::sat_add(bound_command_rows(*cmd, margin), operands);
    }
    if (const auto* un = std::get_if<BoundDirective::Unary>(&d.node)) return tree_rows(*un->child, margin);
    if (const auto* bin = std::get_if<BoundDirective::Binary>(&d.node)) {
        const std::uint64_t sides = std::max(tree_rows(*bin->left, margin), tree_rows(*bin->right, margin));
        // A crossing also reads the row before: one more row than its sides.
        return is_crossing(bin->op) ? lookback::sat_add(sides, 1) : sides;
    }
    return 0;  // a number
}

}  // namespace

std::uint64_t BoundDirective::lookback() const { return tree_rows(*this, false); }
std::uint64_t BoundDirective::margin() const { return tree_rows(*this, true); }

}  // namespace sarnel
