// Canonical directive text: the one spelling of a computation, used as cache key and column name.
// Trailing default arguments and default input series are dropped, names lower-cased, sub-command
// aliases resolved, and parentheses kept only where precedence needs them.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "directive/bind.h"
#include "directive/commands.h"
#include "directive/text.h"
#include "directive/types.h"

namespace sarnel {
namespace {

// One part of a command's text: trailing empty texts vanish, then the part vanishes when empty.
void write_part(char separator, std::vector<std::string> texts, std::string& out) {
    while (!texts.empty() && texts.back().empty()) texts.pop_back();
    if (texts.empty()) return;
    out += separator;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ',';
        out += texts[i];
    }
}

using Spec = std::optional<bind::CommandSpec>;

// The text of a parameter's default, when the parameter at `i` exists and has one.
std::optional<std::string> default_text(const Spec& spec, std::size_t i) {
    if (!spec) return std::nullopt;
    const auto params = spec->parameters();
    if (i >= params.size() || !params[i].default_value.present()) return std::nullopt;
    return params[i].default_value.to_value().to_text();
}

bool is_default_series(const Spec& spec, std::size_t i, std::string_view name) {
    if (!spec) return false;
    const auto series = spec->default_series();
    return i < series.size() && series[i] == name;
}

// The parsed form compares each argument as typed with its default's text.
[[gnu::noinline]] std::vector<std::string> argument_texts(const CommandCall& cmd, const Spec& spec) {
    std::vector<std::string> texts;
    texts.reserve(cmd.arguments.size());
    for (std::size_t i = 0; i < cmd.arguments.size(); ++i) {
        const auto& slot = cmd.arguments[i];
        if (!slot || *slot == default_text(spec, i)) texts.emplace_back();
        else texts.push_back(*slot);
    }
    return texts;
}

// The bound form compares each value's text with its default's text.
[[gnu::noinline]] std::vector<std::string> argument_texts(const BoundCommand& cmd, const Spec& spec) {
    std::vector<std::string> texts;
    texts.reserve(cmd.arguments.size());
    for (std::size_t i = 0; i < cmd.arguments.size(); ++i) {
        std::string t = cmd.arguments[i].to_text();
        if (t == default_text(spec, i)) t.clear();
        texts.push_back(std::move(t));
    }
    return texts;
}

const CommandCall* command_in(const Directive& d) {
    const auto* p = std::get_if<std::unique_ptr<CommandCall>>(&d.node);
    return p ? p->get() : nullptr;
}
const BoundCommand* command_in(const BoundDirective& d) { return std::get_if<BoundCommand>(&d.node); }

template <class Tree>
bool is_binary(const Tree& t) { return std::holds_alternative<typename Tree::Binary>(t.node); }

template <class Tree>
int level_of(const Tree& t) { return binary_level(std::get<typename Tree::Binary>(t.node).op); }

// Every writer returns whether its text ends in an argument list: a byte written right after it would
// be read as part of the last argument (an argument ends only at whitespace, `)`, `,` or `@`).
template <class Tree>
bool write_tree(const Tree& tree, std::string& out);

template <class Tree>
void write_wrapped(const Tree& t, std::string& out) {
    out += '(';
    write_tree(t, out);
    out += ')';
}

// An operand prints as nothing when it is an empty placeholder or its slot's default series.
template <class Tree>
bool operand_vanishes(const Tree& t, const Spec& spec, std::size_t i) {
    const auto* col = std::get_if<typename Tree::Column>(&t.node);
    return col && (col->name.empty() || is_default_series(spec, i, col->name));
}

template <class Command>
bool write_command(const Command& cmd, std::string& out);

// An operand is read as a bare name or a parenthesised expression, so a column prints bare and
// everything else in parentheses, except a command that prints as its bare name (`ma@(ema:30)` prints
// `ma@ema`, which reads the command as a bare name does).
template <class Tree>
void write_operand(const Tree& t, const Spec& spec, std::size_t i, std::string& out) {
    if (operand_vanishes(t, spec, i)) return;
    if (const auto* col = std::get_if<typename Tree::Column>(&t.node)) {
        out += col->name;
    } else if (const auto* cmd = command_in(t)) {
        const std::size_t start = out.size();
        write_command(*cmd, out);
        if (out.find_first_of(".:@", start) != std::string::npos) {
            out.insert(start, 1, '(');
            out += ')';
        }
    } else {
        write_wrapped(t, out);
    }
}

// Out of line: its locals must not sit in every frame of the recursive walk.
template <class Command>
[[gnu::noinline]] bool write_command(const Command& cmd, std::string& out) {
    const std::string name = bind::canonical_command_name(cmd.name);
    std::optional<std::string_view> written;
    if (cmd.sub_command) written = *cmd.sub_command;
    const auto sub = bind::resolve_sub_command(name, written);
    const Spec spec = bind::command_spec(name, sub);

    out += name;
    if (sub) {
        out += '.';
        out += *sub;
    }
    const std::size_t before_arguments = out.size();
    write_part(':', argument_texts(cmd, spec), out);
    const bool open = out.size() != before_arguments;

    // Operands: trailing ones that print as nothing vanish with their separators.
    std::size_t shown = cmd.operands.size();
    while (shown > 0 && operand_vanishes(cmd.operands[shown - 1], spec, shown - 1)) --shown;
    if (shown == 0) return open;
    out += '@';
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) out += ',';
        write_operand(cmd.operands[i], spec, i, out);
    }
    return false;
}

// No literal reads as an infinity but one too large for a double: the shortest such digits.
[[gnu::noinline]] void write_number(double v, std::string& out) {
    if (std::isinf(v)) {
        if (v < 0) out += '-';
        out += "18";
        out.append(307, '0');
        return;
    }
    out += text::number_text(v);
}

template <class Tree>
bool write_tree(const Tree& tree, std::string& out) {
    if (const auto* col = std::get_if<typename Tree::Column>(&tree.node)) {
        out += col->name;
    } else if (const auto* num = std::get_if<typename Tree::Number>(&tree.node)) {
        write_number(num->value, out);
    } else if (const auto* cmd = command_in(tree)) {
        return write_command(*cmd, out);
    } else if (const auto* un = std::get_if<typename Tree::Unary>(&tree.node)) {
        out += un->negate ? '-' : '~';
        if (!is_binary(*un->child)) return write_tree(*un->child, out);
        write_wrapped(*un->child, out);
    } else {
        const auto& bin = std::get<typename Tree::Binary>(tree.node);
        const int level = binary_level(bin.op);
        // Left-associative levels: a looser left side needs parentheses, a right side of the same level too.
        bool open = false;
        if (is_binary(*bin.left) && level_of(*bin.left) < level) write_wrapped(*bin.left, out);
        else open = write_tree(*bin.left, out);
        // After an argument the operator is set apart by spaces, or the argument would take it in.
        if (open) out += ' ';
        out += binary_text(bin.op);
        if (open) out += ' ';
        if (is_binary(*bin.right) && level_of(*bin.right) <= level) write_wrapped(*bin.right, out);
        else return write_tree(*bin.right, out);
    }
    return false;
}

template <class T, class R>
std::string text_of(const T& x, R (*write)(const T&, std::string&)) {
    std::string out;
    write(x, out);
    return out;
}

}  // namespace

std::string ArgValue::to_text() const {
    switch (kind()) {
        case Usize: return std::to_string(std::get<std::uint64_t>(value));
        case I64: return std::to_string(std::get<std::int64_t>(value));
        case F64: return text::number_text(std::get<double>(value));
        case Str: return std::get<std::string>(value);
    }
    return {};
}

std::string ArgValue::debug_text() const {
    switch (kind()) {
        case Usize: return "Usize(" + to_text() + ")";
        case I64: return "I64(" + to_text() + ")";
        case F64: return "F64(" + to_text() + ")";
        case Str: return "Str(\"" + to_text() + "\")";
    }
    return {};
}

std::string CommandCall::canonical_text() const { return text_of(*this, write_command<CommandCall>); }
std::string BoundCommand::canonical_text() const { return text_of(*this, write_command<BoundCommand>); }
std::string Directive::canonical_text() const { return text_of(*this, write_tree<Directive>); }
std::string BoundDirective::canonical_text() const { return text_of(*this, write_tree<BoundDirective>); }

}  // namespace sarnel
