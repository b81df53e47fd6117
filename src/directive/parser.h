// Directive text to a `Directive` tree: one left-to-right pass, operators read on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "directive/types.h"

namespace sarnel::parser {

// Parentheses, unary operators and parenthesised operands that may enclose one another. The
// grammar recurses once per level, so user text must not choose the depth of the native stack.
inline constexpr std::uint32_t MAX_NESTING = 256;
// Longest path of nodes in a tree. Binary chains (`a+b+c+...`) parse in a loop but build a tree as
// tall as the chain, and every later walk over the tree recurses on its height.
inline constexpr std::uint32_t MAX_TREE_HEIGHT = 1024;

struct ParserState {
    std::string_view text;
    std::size_t pos = 0;
    std::uint32_t nesting = 0;

    std::size_t size() const { return text.size(); }
    bool at_end() const { return pos >= text.size(); }
    // The byte at the position, or 0 at the end (0 starts no token, so it acts as a terminator).
    unsigned char peek(std::size_t ahead = 0) const {
        return pos + ahead < text.size() ? static_cast<unsigned char>(text[pos + ahead]) : 0;
    }
    void skip_whitespace();
};

struct OperatorAt {
    BinaryOp op;
    std::size_t length;  // 1 or 2 bytes
};

Result<Directive> parse_directive(std::string_view text);

// The grammar levels, loosest first; each parses at the state's position and advances it.
Result<Directive> parse_logical(ParserState& st);
Result<Directive> parse_comparison(ParserState& st);
Result<Directive> parse_additive(ParserState& st);
Result<Directive> parse_multiplicative(ParserState& st);
Result<Directive> parse_unary(ParserState& st);
// A name at an ASCII letter or `_`, with its `.sub`, `:args` and `@operands`.
Result<Directive> parse_name(ParserState& st);

// The operator at the position, without advancing.
std::optional<OperatorAt> read_binary_op(const ParserState& st);
// The longest run of ASCII letters, digits and `_` at the position (possibly empty); advances.
std::string_view scan_identifier(ParserState& st);
Directive make_binary(Directive left, BinaryOp op, Directive right);
// "{message} (line {}, column {})" at the state's position.
CoreError syntax_error(const ParserState& st, std::string_view message);

}  // namespace sarnel::parser
