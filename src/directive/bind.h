// Binding: a parsed tree checked against the command table, every argument typed and defaulted;
// and the checks applied to directives without a frame.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "directive/commands.h"
#include "directive/types.h"

namespace sarnel::bind {

Result<BoundDirective> bind_tree(const Directive& directive);
// One command from its parts; also used with a bare name alone (no sub-command, slots or operands).
Result<BoundCommand> bind_command(std::string_view name, std::optional<std::string_view> sub,
                                  std::span<const std::optional<std::string>> slots,
                                  std::span<const Directive> operands);

// The value of a written argument, or the rule's wording ("must be an integer >= 1").
std::expected<ArgValue, std::string> check_argument(const ArgRule& rule, std::string_view text);
// "{name}: argument #{position} {wording}, got '{text}'"
CoreError argument_rule_error(std::string_view name, std::size_t position, std::string_view wording,
                              std::string_view text);

// `style` for `cdl` in any letter case, else the name with ASCII letters lower-cased.
std::string canonical_command_name(std::string_view name);

// Frame-less checks. A bare command name that cannot stand alone is refused; other bare names are
// taken for columns. A command is refused too where every read of it is (the bar length of `hv`, a
// series operand without a default), with the read's message.
Result<void> check_standalone_name(std::string_view name);
Result<void> check_standalone_names(const BoundDirective& tree);
// Binding's checks on a parsed tree, without binding (a missing required argument is not reported),
// and the reads' refusals above.
Result<void> validate_directive(const Directive& tree);

}  // namespace sarnel::bind
