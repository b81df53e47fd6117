// A fully bracketed rendering of parsed trees, so tests can state a tree's exact shape in one line.
#pragma once

#include <string>

#include "directive/text.h"
#include "directive/types.h"

namespace sarnel::testing {

// Recurses through the tree, giving every operator and command its own brackets, so no precedence
// rule is needed to read the result.
inline std::string shape(const Directive& d) {
    return std::visit(
        [](const auto& n) -> std::string {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Directive::Column>) {
                // An operand left out, as in `ma@`, is a Column with an empty name; `<>` keeps it
                // visible.
                return n.name.empty() ? "<>" : n.name;
            } else if constexpr (std::is_same_v<N, Directive::Number>) {
                return "#" + text::number_text(n.value);
            } else if constexpr (std::is_same_v<N, std::unique_ptr<CommandCall>>) {
                const CommandCall& c = *n;
                std::string out = "{" + c.name;
                // Tests for presence, not for emptiness: `macd.` carries an empty sub-command and
                // renders as {macd.}.
                if (c.sub_command) out += "." + *c.sub_command;
                if (!c.arguments.empty()) {
                    out += ":";
                    // An omitted argument prints as `_`, so `ma:5,` shows its two arguments as
                    // {ma:5,_}.
                    for (std::size_t i = 0; i < c.arguments.size(); ++i)
                        out += (i ? "," : "") + c.arguments[i].value_or("_");
                }
                if (!c.operands.empty()) {
                    out += "@";
                    for (std::size_t i = 0; i < c.operands.size(); ++i) out += (i ? "," : "") + shape(c.operands[i]);
                }
                return out + "}";
            } else if constexpr (std::is_same_v<N, Directive::Unary>) {
                return std::string(n.negate ? "(neg " : "(not ") + shape(*n.child) + ")";
            } else {
                return "(" + std::string(binary_text(n.op)) + " " + shape(*n.left) + " " + shape(*n.right) + ")";
            }
        },
        d.node);
}

}  // namespace sarnel::testing
