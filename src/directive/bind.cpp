/*
 * Turns a parsed directive tree into a bound one whose command arguments are typed values with
 * defaults filled in, and checks trees without binding them. Binding runs from bind_tree through
 * bind_boxed and bind_call to bind_command, which calls bind_boxed again for each operand;
 * validate_directive and validate_command recurse into each other in the same way and build
 * nothing. Both paths canonicalise the name, resolve the sub-command, fetch the spec and check
 * slot count and slots in that order, using the same helpers, so their messages agree. The first
 * error ends a walk and is passed up unchanged.
 */
#include "directive/bind.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "directive/exec/evaluate.h"
#include "directive/text.h"

namespace sarnel::bind {
namespace {

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Why `command_spec` had no answer, in binding's words.
CoreError missing_spec_error(std::string_view name, std::optional<std::string_view> resolved_sub) {
    // The name is tested first because an unknown name has no spec either, and would otherwise be
    // reported as lacking a sub-command.
    if (!is_command_name(name)) return CoreError::value("unknown command " + quoted(name));
    if (resolved_sub)
        return CoreError::value("command " + quoted(name) + " has no sub-command " + quoted(*resolved_sub));
    return CoreError::value("command " + quoted(name) + " requires a sub-command");
}

// `slots` counts empty slots too: with two parameters, a third slot is refused even if nothing is
// written in it.
CoreError too_many_arguments(std::string_view name, std::size_t params, std::size_t slots) {
    return CoreError::value("command " + quoted(name) + " accepts at most " + std::to_string(params) +
                            " argument(s), got " + std::to_string(slots));
}

CoreError mavp_order_error(std::uint64_t min_period, std::uint64_t max_period) {
    return CoreError::value("mavp: min_period (" + std::to_string(min_period) + ") must be <= max_period (" +
                            std::to_string(max_period) + ")");
}

// A slot can be absent in two ways: it lies past the last written one, or it is there but holds no
// text.
bool slot_present(std::span<const std::optional<std::string>> slots, std::size_t i) {
    return i < slots.size() && slots[i].has_value();
}

// Values 1, 2 and 5 give "1 / 2 / 5"; an empty list gives an empty string.
std::string one_of_text(std::span<const std::int64_t> values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += " / ";
        out += std::to_string(values[i]);
    }
    return out;
}

std::string rule_wording(const ArgRule& rule) {
    using text::number_text;
    // These fragments state the limits that within_bounds tests, so a changed bound or a new rule
    // kind has to be carried through both, and through read_for.
    switch (rule.kind) {
        case ArgRule::UsizeAtLeast: return "must be an integer >= " + std::to_string(rule.ulo);
        case ArgRule::UsizeIn:
            return "must be an integer in [" + std::to_string(rule.ulo) + ", " + std::to_string(rule.uhi) + "]";
        case ArgRule::I64OneOf: return "must be one of " + one_of_text(rule.one_of);
        case ArgRule::I64AtLeast: return "must be an integer >= " + std::to_string(rule.imin);
        case ArgRule::Finite: return "must be a finite number";
        case ArgRule::FiniteAtLeast: return "must be a finite number >= " + number_text(rule.flo);
        case ArgRule::FiniteAbove: return "must be a finite number > " + number_text(rule.flo);
        case ArgRule::NumberIn:
            return "must be a number in [" + number_text(rule.flo) + ", " + number_text(rule.fhi) + "]";
        case ArgRule::AnyText: break;
    }
    // Only AnyText leads here. check_argument never asks for its wording, since read_for accepts
    // every text for that kind and within_bounds passes it.
    internal_error("internal error: entered unreachable code: a text rule has no wording");
}

// The reading of a rule's kind, before its bound is applied.
std::optional<ArgValue> read_for(const ArgRule& rule, std::string_view text) {
    // The alternative stored here, unsigned, signed, double or string, is the one within_bounds
    // takes out for the same kind; a mismatch would make its std::get throw.
    switch (rule.kind) {
        case ArgRule::UsizeAtLeast:
        case ArgRule::UsizeIn:
            if (auto v = text::read_unsigned(text)) return ArgValue{*v};
            return std::nullopt;
        case ArgRule::I64OneOf:
        case ArgRule::I64AtLeast:
            if (auto v = text::read_signed(text)) return ArgValue{*v};
            return std::nullopt;
        case ArgRule::Finite:
        case ArgRule::FiniteAtLeast:
        case ArgRule::FiniteAbove:
        case ArgRule::NumberIn:
            // NaN and infinities are dropped here for all four kinds, which is why within_bounds
            // has nothing left to test for Finite.
            if (auto v = text::read_number(text); v && std::isfinite(*v)) return ArgValue{*v};
            return std::nullopt;
        case ArgRule::AnyText: return ArgValue{std::string(text)};
    }
    return std::nullopt;
}

// Expects a value that read_for made under the same rule. Ranges include both ends, so UsizeIn
// from 2 to 10 takes 2 and 10, while FiniteAbove is strict and refuses a value equal to its bound.
bool within_bounds(const ArgRule& rule, const ArgValue& v) {
    switch (rule.kind) {
        case ArgRule::UsizeAtLeast: return std::get<std::uint64_t>(v.value) >= rule.ulo;
        case ArgRule::UsizeIn: {
            const auto u = std::get<std::uint64_t>(v.value);
            return u >= rule.ulo && u <= rule.uhi;
        }
        case ArgRule::I64OneOf: {
            const auto i = std::get<std::int64_t>(v.value);
            return std::find(rule.one_of.begin(), rule.one_of.end(), i) != rule.one_of.end();
        }
        case ArgRule::I64AtLeast: return std::get<std::int64_t>(v.value) >= rule.imin;
        case ArgRule::Finite: return true;
        case ArgRule::FiniteAtLeast: return std::get<double>(v.value) >= rule.flo;
        case ArgRule::FiniteAbove: return std::get<double>(v.value) > rule.flo;
        case ArgRule::NumberIn: {
            const double f = std::get<double>(v.value);
            return f >= rule.flo && f <= rule.fhi;
        }
        case ArgRule::AnyText: return true;
    }
    return false;
}

// Declared ahead because bind_command and bind_boxed call each other.
Result<std::unique_ptr<BoundDirective>> bind_boxed(const Directive& d);

// An operand slot left blank is held as a column with an empty name. The template serves parsed
// and bound trees alike.
template <class Tree>
bool is_empty_operand(const Tree& t) {
    const auto* col = std::get_if<typename Tree::Column>(&t.node);
    return col && col->name.empty();
}

// What every read of a command refuses whatever frame it reads, so that the checks without a frame
// refuse it too, in the read's words: the bar length of `hv` (its argument #1), and the series
// operands that have no default.
template <class Tree>
[[gnu::noinline]] Result<void> check_read_rules(std::string_view name, std::optional<std::string_view> time_frame,
                                                std::span<const Tree> operands) {
    // Only the failure matters here; the minutes are discarded. Without a time frame the check is
    // passed over.
    if (name == "hv" && time_frame) {
        if (auto minutes = exec::time_frame_minutes(*time_frame); !minutes) return fail(std::move(minutes.error()));
    }
    // Series are counted from zero in the message, so "#1" is the second operand. An empty first
    // operand is not refused here.
    if (name == "beta" || name == "correl" || name == "mavp") {
        if (operands.size() < 2 || is_empty_operand(operands[1]))
            return fail(CoreError::value("series argument #1 is required"));
    }
    // An absent operand and a blank one get different messages, so the list must be tested before
    // its first element is looked at.
    if (name == "repeat") {
        if (operands.empty()) return fail(CoreError::value("a boolean series argument is required"));
        if (is_empty_operand(operands[0])) return fail(CoreError::value("empty column / command name"));
    }
    return {};
}

// Out of line: its locals must not sit in every frame of the recursive walks.
[[gnu::noinline]] Result<void> validate_command(const CommandCall& call) {
    const std::string name = canonical_command_name(call.name);
    std::optional<std::string_view> written_sub;
    if (call.sub_command) written_sub = *call.sub_command;
    const auto resolved = resolve_sub_command(name, written_sub);
    const auto spec = command_spec(name, resolved);
    if (!spec) return fail(missing_spec_error(name, resolved));

    const auto params = spec->parameters();
    const auto& slots = call.arguments;
    // Must come before the loop, which uses each slot's position as an index into `params`.
    if (slots.size() > params.size()) return fail(too_many_arguments(name, params.size(), slots.size()));
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i]) continue;
        auto value = check_argument(params[i].rule, *slots[i]);
        if (!value) return fail(argument_rule_error(name, i, value.error(), *slots[i]));
    }
    // Compared only when both periods are written, because defaults are not filled in on this
    // path; bind_command compares the final values. Written periods 30 and 10 are refused, 10 and
    // 10 pass.
    if (name == "mavp" && slot_present(slots, 0) && slot_present(slots, 1)) {
        const auto lo = text::read_unsigned(*slots[0]);
        const auto hi = text::read_unsigned(*slots[1]);
        if (lo && hi && *hi < *lo) return fail(mavp_order_error(*lo, *hi));
    }
    // Operands are checked before the command's own read rules, so an error inside an operand is
    // the one reported when both fail.
    for (const Directive& operand : call.operands)
        if (auto ok = validate_directive(operand); !ok) return ok;
    std::optional<std::string_view> time_frame;
    if (slot_present(slots, 1)) time_frame = *slots[1];
    return check_read_rules(name, time_frame, std::span<const Directive>(call.operands));
}

}  // namespace

std::string canonical_command_name(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Tested after the lower-casing, so "CDL" and "Cdl" become "style" as well.
    if (out == "cdl") return "style";
    return out;
}

// Unreadable text and a value out of bounds share one wording: for an integer of at least 1, both
// "abc" and "0" give "must be an integer >= 1".
std::expected<ArgValue, std::string> check_argument(const ArgRule& rule, std::string_view text) {
    auto value = read_for(rule, text);
    if (value && within_bounds(rule, *value)) return std::move(*value);
    return std::unexpected(rule_wording(rule));
}

// Callers in this code pass the loop index as `position`, so the first argument is reported as
// "#0".
CoreError argument_rule_error(std::string_view name, std::size_t position, std::string_view wording,
                              std::string_view text) {
    return CoreError::value(std::string(name) + ": argument #" + std::to_string(position) + " " + std::string(wording) +
                            ", got '" + std::string(text) + "'");
}

[[gnu::noinline]] Result<BoundCommand> bind_command(std::string_view written_name, std::optional<std::string_view> sub,
                                  std::span<const std::optional<std::string>> slots,
                                  std::span<const Directive> operands) {
    std::string name = canonical_command_name(written_name);
    const auto resolved = resolve_sub_command(name, sub);
    const auto spec = command_spec(name, resolved);
    if (!spec) return fail(missing_spec_error(name, resolved));

    const auto params = spec->parameters();
    if (slots.size() > params.size()) return fail(too_many_arguments(name, params.size(), slots.size()));

    BoundCommand out;
    out.arguments.reserve(params.size());
    // Walks the parameters, not the slots, so the result holds exactly one value per parameter, in
    // the same order. With three parameters and one written slot, positions 1 and 2 take their
    // defaults, or the first without one is an error.
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (!slot_present(slots, i)) {
            if (!params[i].default_value.present())
                return fail(CoreError::value(name + ": argument #" + std::to_string(i) + " is required"));
            // Defaults are taken as the table gives them, without a pass through check_argument.
            out.arguments.push_back(params[i].default_value.to_value());
            continue;
        }
        auto value = check_argument(params[i].rule, *slots[i]);
        if (!value) return fail(argument_rule_error(name, i, value.error(), *slots[i]));
        out.arguments.push_back(std::move(*value));
    }
    // Runs after defaults are filled in, so a written minimum is also compared with a default
    // maximum. It relies on the spec giving `mavp` two leading unsigned parameters; any other type
    // would make std::get throw.
    if (name == "mavp") {
        const auto lo = std::get<std::uint64_t>(out.arguments[0].value);
        const auto hi = std::get<std::uint64_t>(out.arguments[1].value);
        if (lo > hi) return fail(mavp_order_error(lo, hi));
    }

    out.operands.reserve(operands.size());
    for (const Directive& operand : operands) {
        auto bound = bind_boxed(operand);
        if (!bound) return fail(std::move(bound.error()));
        // Moves the node out of its heap box into the vector; the emptied box is freed at the end
        // of the iteration.
        out.operands.push_back(std::move(**bound));
    }
    if (resolved) out.sub_command = std::string(*resolved);
    // Moved last, since the error messages above still need the name.
    out.name = std::move(name);
    return out;
}

namespace {

[[gnu::noinline]] Result<std::unique_ptr<BoundDirective>> bind_call(const CommandCall& c) {
    std::optional<std::string_view> sub;
    if (c.sub_command) sub = *c.sub_command;
    auto cmd = bind_command(c.name, sub, c.arguments, c.operands);
    if (!cmd) return fail(std::move(cmd.error()));
    return std::make_unique<BoundDirective>(BoundDirective{std::move(*cmd)});
}

template <class N>
std::unique_ptr<BoundDirective> boxed(N&& n) {
    // The node is built empty and the alternative then emplaced by its decayed type, so moved-in
    // children are never copied.
    auto node = std::make_unique<BoundDirective>();
    node->node.template emplace<std::decay_t<N>>(std::forward<N>(n));
    return node;
}

[[gnu::noinline]] std::unique_ptr<BoundDirective> bind_leaf(const Directive& d) {
    // A bare command name stays a plain column in the bound tree; binding does not test whether it
    // can stand alone, which check_standalone_names does separately.
    if (const auto* col = std::get_if<Directive::Column>(&d.node)) return boxed(BoundDirective::Column{col->name});
    return boxed(BoundDirective::Number{std::get<Directive::Number>(d.node).value});
}

// Binds into a heap node, so each level of a deep tree keeps only small values on the stack.
Result<std::unique_ptr<BoundDirective>> bind_boxed(const Directive& d) {
    // Leaves are handled first, and bind_leaf depends on it: anything but a column or number would
    // make its std::get throw.
    if (std::holds_alternative<Directive::Column>(d.node) || std::holds_alternative<Directive::Number>(d.node))
        return bind_leaf(d);
    if (const auto* call = std::get_if<std::unique_ptr<CommandCall>>(&d.node)) return bind_call(**call);
    if (const auto* un = std::get_if<Directive::Unary>(&d.node)) {
        auto child = bind_boxed(*un->child);
        if (!child) return child;
        return boxed(BoundDirective::Unary{std::move(*child), un->negate});
    }
    const auto& bin = std::get<Directive::Binary>(d.node);
    // The left side is bound first, so when both sides are wrong the left error is reported and
    // the right side is not visited.
    auto left = bind_boxed(*bin.left);
    if (!left) return left;
    auto right = bind_boxed(*bin.right);
    if (!right) return right;
    return boxed(BoundDirective::Binary{std::move(*left), std::move(*right), bin.op});
}

}  // namespace

Result<BoundDirective> bind_tree(const Directive& directive) {
    auto boxed = bind_boxed(directive);
    if (!boxed) return fail(std::move(boxed.error()));
    return std::move(**boxed);
}

[[gnu::noinline]] Result<void> check_standalone_name(std::string_view written) {
    const std::string name = canonical_command_name(written);
    // A name outside the command table passes as a column. A command passes only if it has a spec
    // without a sub-command; otherwise the error says it requires one.
    if (!is_command_name(name)) return {};
    if (command_spec(name, std::nullopt)) return {};
    return fail(missing_spec_error(name, std::nullopt));
}

Result<void> check_standalone_names(const BoundDirective& tree) {
    if (const auto* col = std::get_if<BoundDirective::Column>(&tree.node)) return check_standalone_name(col->name);
    if (const auto* cmd = std::get_if<BoundCommand>(&tree.node)) {
        // Argument rules are not repeated, as a bound command's values were settled by
        // bind_command; only names and read rules remain to be checked.
        for (const BoundDirective& operand : cmd->operands)
            if (auto ok = check_standalone_names(operand); !ok) return ok;
        std::optional<std::string_view> time_frame;
        // Bound arguments include defaults, so the time frame seen here may be one nobody wrote,
        // unlike in validate_command. A value that is not text leaves it unset.
        if (cmd->arguments.size() > 1) {
            if (const auto* text = std::get_if<std::string>(&cmd->arguments[1].value)) time_frame = *text;
        }
        return check_read_rules(cmd->name, time_frame, std::span<const BoundDirective>(cmd->operands));
    }
    if (const auto* un = std::get_if<BoundDirective::Unary>(&tree.node)) return check_standalone_names(*un->child);
    if (const auto* bin = std::get_if<BoundDirective::Binary>(&tree.node)) {
        if (auto ok = check_standalone_names(*bin->left); !ok) return ok;
        return check_standalone_names(*bin->right);
    }
    return {};  // a number
}

// Stricter than binding on bare names: a column goes through check_standalone_name here, while
// bind_leaf accepts it as it is.
Result<void> validate_directive(const Directive& tree) {
    if (const auto* col = std::get_if<Directive::Column>(&tree.node)) return check_standalone_name(col->name);
    if (const auto* call = std::get_if<std::unique_ptr<CommandCall>>(&tree.node)) return validate_command(**call);
    if (const auto* un = std::get_if<Directive::Unary>(&tree.node)) return validate_directive(*un->child);
    if (const auto* bin = std::get_if<Directive::Binary>(&tree.node)) {
        if (auto ok = validate_directive(*bin->left); !ok) return ok;
        return validate_directive(*bin->right);
    }
    return {};  // a number
}

}  // namespace sarnel::bind
