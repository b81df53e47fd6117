/*
 * Turns directive text into a `Directive` tree by recursive descent, with precedence climbing for
 * the binary operators. parse_directive sets up one ParserState, and the parsing functions share
 * it by reference, reading at `pos` and moving it forward, never back. Control runs from
 * parse_binary through parse_unary to parse_primary and comes back to parse_binary through
 * parentheses. Two limits hold along the way: the nesting count in the state bounds the recursion,
 * and the height stored in each node bounds the tree. The first failure is passed up through the
 * callers with the line and column where parsing stood.
 */
#include "directive/parser.h"

#include <algorithm>
#include <string>
#include <utility>

#include "directive/text.h"

namespace sarnel::parser {
namespace {

// Shared by both limits, MAX_NESTING on the recursion and MAX_TREE_HEIGHT on the finished nodes.
constexpr std::string_view kTooDeep = "directive nests too deeply";

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ident_start(unsigned char c) { return is_alpha(c) || c == '_'; }
bool is_ident_byte(unsigned char c) { return is_ident_start(c) || is_digit(c); }
// An argument ends at whitespace, `)`, `,` or `@`; every other byte belongs to it.
bool ends_argument(unsigned char c) { return is_space(c) || c == ')' || c == ',' || c == '@'; }

// A byte shown as the character with the same code (a Latin-1 reading), encoded as UTF-8.
std::string byte_as_char(unsigned char b) {
    if (b < 0x80) return std::string(1, static_cast<char>(b));
    // Two bytes cover every value from 0x80 up: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
    // 0xA9. The message stays valid UTF-8 even when the offending byte is a fragment of a longer
    // sequence.
    return {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
}

// Out of line and cold: the error's temporaries must not enlarge the frames of the recursive descent.
[[gnu::noinline, gnu::cold]] Result<Directive> fail_at(const ParserState& st, std::string_view message) {
    return fail(syntax_error(st, message));
}

[[gnu::noinline, gnu::cold]] Result<Directive> unexpected_token(const ParserState& st, unsigned char c) {
    return fail_at(st, "unexpected token '" + byte_as_char(c) + "'");
}

Directive leaf(Directive::Node node) { return Directive{std::move(node), 1}; }

// Cannot wrap here, since the callers refuse a child that has already reached MAX_TREE_HEIGHT.
std::uint32_t height_above(std::uint32_t child) { return child + 1; }

// Counts one level of nesting for the scope of a recursive descent; refuses the level past the limit.
class NestingGuard {
public:
    explicit NestingGuard(ParserState& st) : st_(st), ok_(st.nesting < MAX_NESTING) {
        if (ok_) ++st_.nesting;
    }
    ~NestingGuard() {
        // A refused guard never raised the count, so it must not lower it either.
        if (ok_) --st_.nesting;
    }
    // A copy would lower the count a second time for one level.
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool ok() const { return ok_; }

private:
    ParserState& st_;
    bool ok_;
};

Result<Directive> parse_binary(ParserState& st, int min_level);

// `(` already at the position: the enclosed expression and its closing `)`.
Result<Directive> parse_parenthesised(ParserState& st) {
    NestingGuard guard(st);
    if (!guard.ok()) return fail_at(st, kTooDeep);
    ++st.pos;
    // Level 1 admits every operator, so parentheses reset the precedence of whatever surrounds
    // them.
    auto inner = parse_binary(st, 1);
    if (!inner) return inner;
    st.skip_whitespace();
    if (st.at_end() || st.peek() != ')') return fail_at(st, "expected ')'");
    ++st.pos;
    return inner;
}

// Takes the whole run of digits and dots before judging it, so `1.2.3` is one invalid number
// rather than `1.2` with a rest. Exponents are not part of a literal: `1e5` stops after the `1`.
// On failure the reported position is just past the run.
[[gnu::noinline]] Result<Directive> parse_number(ParserState& st) {
    const std::size_t start = st.pos;
    if (st.peek() == '-') ++st.pos;
    std::size_t digits = 0, dots = 0;
    while (!st.at_end() && (is_digit(st.peek()) || st.peek() == '.')) {
        (st.peek() == '.' ? dots : digits) += 1;
        ++st.pos;
    }
    const std::string_view literal = st.text.substr(start, st.pos - start);
    if (digits == 0 || dots > 1) return fail_at(st, "invalid number '" + std::string(literal) + "'");
    return leaf(Directive::Number{text::read_decimal(literal)});
}

Result<Directive> parse_primary(ParserState& st) {
    const unsigned char c = st.peek();
    if (!st.at_end() && c == '(') return parse_parenthesised(st);
    // `-.` goes to parse_number even without a digit after it and fails there as an invalid
    // number; a lone `.` falls through to the unexpected token.
    if (is_digit(c) || (c == '.' && is_digit(st.peek(1))) || (c == '-' && (is_digit(st.peek(1)) || st.peek(1) == '.')))
        return parse_number(st);
    if (is_ident_start(c)) return parse_name(st);
    return unexpected_token(st, c);
}

// One operand after `@` or `,`: a parenthesised expression, a column name, or an empty operand.
Result<Directive> parse_operand(ParserState& st) {
    if (!st.at_end() && st.peek() == '(') return parse_parenthesised(st);
    // Just the bare name is taken: in `foo@a+b` the operand is `a`, and `+ b` then applies to the
    // whole command. A command or a number as operand needs parentheses.
    if (is_ident_start(st.peek())) return leaf(Directive::Column{std::string(scan_identifier(st))});
    return leaf(Directive::Column{});
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Binary operators of `min_level` and every tighter level, by precedence climbing: each level
// associates to the left, and an operator of a looser level is left for an outer caller. One frame
// per operand, so the stack grows by few frames per level of parentheses.
Result<Directive> parse_binary(ParserState& st, int min_level) {
    // In `a+b*c` the right side of `+` is parsed at level 4, so it takes `b*c` whole. In `a-b-c`
    // the right side of the first `-` is also parsed at level 4 and stops at the second `-` (level
    // 3), which gives `(a-b)-c`.
    auto left = parse_unary(st);
    if (!left) return left;
    for (;;) {
        st.skip_whitespace();
        const auto op = read_binary_op(st);
        if (!op) return left;
        const int level = binary_level(op->op);
        // read_binary_op did not advance, so the looser operator is still at the position for the
        // outer call to read again.
        if (level < min_level) return left;
        // Each turn of the loop makes the tree taller without nesting, so NestingGuard does not
        // see it. A chain of 1024 plain names reaches height 1024, and the next operator is
        // refused.
        if (left->height >= MAX_TREE_HEIGHT) return fail_at(st, kTooDeep);
        st.pos += op->length;
        st.skip_whitespace();
        // The level rises with each such call and no operator is above 4, so this recursion ends
        // at level 5 without needing a guard.
        auto right = parse_binary(st, level + 1);
        if (!right) return right;
        if (right->height >= MAX_TREE_HEIGHT) return fail_at(st, kTooDeep);
        left = make_binary(std::move(*left), op->op, std::move(*right));
    }
}

}  // namespace

void ParserState::skip_whitespace() {
    while (pos < text.size() && is_space(static_cast<unsigned char>(text[pos]))) ++pos;
}

[[gnu::noinline, gnu::cold]] CoreError syntax_error(const ParserState& st, std::string_view message) {
    const std::size_t pos = std::min(st.pos, st.text.size());
    const std::string_view before = st.text.substr(0, pos);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_lf = before.rfind('\n');
    const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
    return CoreError::directive_syntax(std::string(message) + " (line " + std::to_string(line) + ", column " +
                                      std::to_string(pos - line_start + 1) + ")");
}

// Two-byte operators are tried before their one-byte prefixes, so `//` is never two divisions. A
// single `!` or `=` is no operator and ends the expression.
std::optional<OperatorAt> read_binary_op(const ParserState& st) {
    if (st.at_end()) return std::nullopt;
    const unsigned char c = st.peek();
    const unsigned char next = st.peek(1);
    const bool has_next = st.pos + 1 < st.size();
    auto one = [](BinaryOp op) { return std::optional<OperatorAt>(OperatorAt{op, 1}); };
    auto two = [](BinaryOp op) { return std::optional<OperatorAt>(OperatorAt{op, 2}); };
    switch (c) {
        case '!': return has_next && next == '=' ? two(BinaryOp::Ne) : std::nullopt;
        case '=': return has_next && next == '=' ? two(BinaryOp::Eq) : std::nullopt;
        case '<': return has_next && next == '=' ? two(BinaryOp::Le) : one(BinaryOp::Lt);
        case '>':
            if (has_next && next == '<') return two(BinaryOp::Cross);
            return has_next && next == '=' ? two(BinaryOp::Ge) : one(BinaryOp::Gt);
        case '/': return has_next && next == '/' ? two(BinaryOp::CrossAbove) : one(BinaryOp::Div);
        // Both spellings give the same operator; the length differs so that the caller steps over
        // the second backslash too.
        case '\\': return has_next && next == '\\' ? two(BinaryOp::CrossBelow) : one(BinaryOp::CrossBelow);
        case '&': return one(BinaryOp::And);
        case '|': return one(BinaryOp::Or);
        case '^': return one(BinaryOp::Xor);
        case '+': return one(BinaryOp::Add);
        case '-': return one(BinaryOp::Sub);
        case '*': return one(BinaryOp::Mul);
        default: return std::nullopt;
    }
}

// The result is a view into the state's text, so callers copy it into the node they build.
std::string_view scan_identifier(ParserState& st) {
    const std::size_t start = st.pos;
    while (!st.at_end() && is_ident_byte(st.peek())) ++st.pos;
    return st.text.substr(start, st.pos - start);
}

// Does not check the height limit itself; parse_binary tests both sides before calling.
Directive make_binary(Directive left, BinaryOp op, Directive right) {
    const std::uint32_t height = height_above(std::max(left.height, right.height));
    return Directive{Directive::Binary{std::make_unique<Directive>(std::move(left)),
                                       std::make_unique<Directive>(std::move(right)), op},
                     height};
}

Result<Directive> parse_directive(std::string_view text) {
    ParserState st{text};
    st.skip_whitespace();
    if (st.at_end()) return fail_at(st, "empty directive");
    auto tree = parse_logical(st);
    if (!tree) return tree;
    st.skip_whitespace();
    // Catches what no operator or operand could take up, such as the `b` in `a b` or an unmatched
    // `)`.
    if (!st.at_end()) return fail_at(st, "expected end of directive");
    return tree;
}

// The four entry points differ in the loosest operator they accept: parse_comparison, for
// instance, stops before `&`, `|` and `^`.
Result<Directive> parse_logical(ParserState& st) { return parse_binary(st, 1); }
Result<Directive> parse_comparison(ParserState& st) { return parse_binary(st, 2); }
Result<Directive> parse_additive(ParserState& st) { return parse_binary(st, 3); }
Result<Directive> parse_multiplicative(ParserState& st) { return parse_binary(st, 4); }

Result<Directive> parse_unary(ParserState& st) {
    st.skip_whitespace();
    if (st.at_end()) return fail_at(st, "unexpected end of directive");
    const unsigned char c = st.peek();
    // `-5` becomes a Number leaf, while `- 5` and `-a` become Unary nodes. This is tested just
    // where an operand starts, so `a-5` is still a subtraction.
    const bool signed_number = c == '-' && (is_digit(st.peek(1)) || st.peek(1) == '.');
    if ((c != '-' && c != '~') || signed_number) return parse_primary(st);

    NestingGuard guard(st);
    if (!guard.ok()) return fail_at(st, kTooDeep);
    ++st.pos;
    // Recurses into parse_unary, not parse_binary, so a prefix binds tighter than any binary
    // operator: `-a*b` is `(-a)*b`.
    auto child = parse_unary(st);
    if (!child) return child;
    if (child->height >= MAX_TREE_HEIGHT) return fail_at(st, kTooDeep);
    const std::uint32_t height = height_above(child->height);
    return Directive{Directive::Unary{std::make_unique<Directive>(std::move(*child)), c == '-'}, height};
}

// The three suffixes are optional but come in a fixed order, and any one of them makes the name a
// command. `Foo.up:14,,x@close,(a+b)` gives name `foo`, sub-command `up`, arguments `14`, absent
// and `x`, and two operands; `a+b` has height 2, so the command has 3.
[[gnu::noinline]] Result<Directive> parse_name(ParserState& st) {
    const std::string_view ident = scan_identifier(st);
    bool is_command = false;
    CommandCall call;

    st.skip_whitespace();
    if (st.peek() == '.' && !st.at_end()) {
        is_command = true;
        ++st.pos;
        st.skip_whitespace();
        call.sub_command = std::string(scan_identifier(st));
    }
    st.skip_whitespace();
    if (st.peek() == ':' && !st.at_end()) {
        is_command = true;
        do {
            ++st.pos;  // past `:` or `,`
            st.skip_whitespace();
            // Arguments are kept as raw text, operators included: `foo:5+1` has the argument
            // `5+1`, but `foo:5 + 1` adds 1 to the command `foo:5`.
            const std::size_t start = st.pos;
            while (!st.at_end() && !ends_argument(st.peek())) ++st.pos;
            if (st.pos == start) call.arguments.emplace_back();
            else call.arguments.emplace_back(std::string(st.text.substr(start, st.pos - start)));
            st.skip_whitespace();
        } while (!st.at_end() && st.peek() == ',');
    }
    st.skip_whitespace();
    if (st.peek() == '@' && !st.at_end()) {
        is_command = true;
        do {
            ++st.pos;  // past `@` or `,`
            st.skip_whitespace();
            auto operand = parse_operand(st);
            if (!operand) return fail(std::move(operand.error()));
            call.operands.push_back(std::move(*operand));
            st.skip_whitespace();
        } while (!st.at_end() && st.peek() == ',');
    }

    // A plain column keeps its letter case; lower-casing is for command names.
    if (!is_command) return leaf(Directive::Column{std::string(ident)});
    // Stays 0 without operands, which gives such a command the height of a leaf, 1.
    std::uint32_t tallest = 0;
    for (const Directive& d : call.operands) tallest = std::max(tallest, d.height);
    if (tallest >= MAX_TREE_HEIGHT) return fail_at(st, kTooDeep);
    call.name = lower_ascii(ident);
    return Directive{std::make_unique<CommandCall>(std::move(call)), height_above(tallest)};
}

}  // namespace sarnel::parser
