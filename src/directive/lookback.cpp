#include "directive/lookback.h"

#include <algorithm>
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

[[gnu::noinline]] std::uint64_t bound_command_lookback(const BoundCommand& cmd) {
    std::optional<std::string_view> sub;
    if (cmd.sub_command) sub = *cmd.sub_command;
    return lookback::command_lookback(cmd.name, sub, cmd.arguments);
}

// A bare name counts as the command it names when it binds alone; otherwise it is a column.
[[gnu::noinline]] std::uint64_t bare_name_lookback(const std::string& name) {
    if (!bind::is_command_name(bind::canonical_command_name(name))) return 0;
    const auto cmd = bind::bind_command(name, std::nullopt, {}, {});
    return cmd ? bound_command_lookback(*cmd) : 0;
}

}  // namespace

std::uint64_t BoundDirective::lookback() const {
    if (const auto* col = std::get_if<Column>(&node)) return bare_name_lookback(col->name);
    if (const auto* cmd = std::get_if<BoundCommand>(&node)) {
        std::uint64_t operands = 0;
        for (const BoundDirective& operand : cmd->operands) operands = std::max(operands, operand.lookback());
        return lookback::sat_add(bound_command_lookback(*cmd), operands);
    }
    if (const auto* un = std::get_if<Unary>(&node)) return un->child->lookback();
    if (const auto* bin = std::get_if<Binary>(&node)) {
        const std::uint64_t sides = std::max(bin->left->lookback(), bin->right->lookback());
        // A crossing also reads the row before: one more row than its sides.
        return is_crossing(bin->op) ? lookback::sat_add(sides, 1) : sides;
    }
    return 0;  // a number
}

}  // namespace sarnel
