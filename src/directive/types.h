// The trees of the directive language: `Directive` as parsed, `BoundDirective` after binding.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sarnel {

// Operator codes of Binary nodes. The numbering is shared by parsing, canonical text and evaluation.
enum class BinaryOp : std::uint8_t {
    Lt = 0,
    Le = 1,
    Eq = 2,
    Ne = 3,
    Ge = 4,
    Gt = 5,
    CrossAbove = 6,  // `//`
    CrossBelow = 7,  // `\` or `\\`
    Cross = 8,       // `><`
    Add = 9,
    Sub = 10,
    Mul = 11,
    Div = 12,
    And = 13,
    Or = 14,
    Xor = 15,
};

// Precedence of an operator: 1 binds loosest (logical), then comparison, additive, multiplicative.
constexpr int binary_level(BinaryOp op) {
    constexpr int levels[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 4, 4, 1, 1, 1};
    return levels[static_cast<std::uint8_t>(op)];
}

// The crossings compare each row with the row before it.
constexpr bool is_crossing(BinaryOp op) {
    return op == BinaryOp::CrossAbove || op == BinaryOp::CrossBelow || op == BinaryOp::Cross;
}

// The canonical spelling of an operator (crosses-below always prints as two backslashes).
constexpr std::string_view binary_text(BinaryOp op) {
    constexpr std::string_view texts[16] = {"<",  "<=", "==", "!=", ">=", ">", "//", "\\\\",
                                            "><", "+",  "-",  "*",  "/",  "&",  "|", "^"};
    return texts[static_cast<std::uint8_t>(op)];
}

struct Directive;

// The content of a parsed Command node.
struct CommandCall {
    std::string name;                                  // ASCII letters lower-cased
    std::optional<std::string> sub_command;            // as written; present-but-empty after a bare `.`
    std::vector<std::optional<std::string>> arguments; // one slot per argument; empty text is absent
    std::vector<Directive> operands;                   // a Column with an empty name is an empty operand

    std::string canonical_text() const;
};

// One node of a parsed tree. Every node owns its children.
struct Directive {
    struct Column {
        std::string name;  // exactly as written; empty for an empty operand
    };
    struct Number {
        double value;
    };
    struct Unary {
        std::unique_ptr<Directive> child;
        bool negate;  // set for `-`, clear for `~`
    };
    struct Binary {
        std::unique_ptr<Directive> left;
        std::unique_ptr<Directive> right;
        BinaryOp op;
    };
    // A command is boxed to keep nodes small: parsing holds several nodes per stack frame.
    using Node = std::variant<Column, Number, std::unique_ptr<CommandCall>, Unary, Binary>;

    Node node;
    // Nodes on the longest path from here to a leaf, this one included. The parser bounds it, so
    // every recursive walk over a tree has a bounded depth.
    std::uint32_t height = 1;

    std::string canonical_text() const;
};

// One bound argument value. The variant order is Usize, I64, F64, Str.
struct ArgValue {
    enum Kind : std::uint8_t { Usize = 0, I64 = 1, F64 = 2, Str = 3 };
    std::variant<std::uint64_t, std::int64_t, double, std::string> value;

    Kind kind() const { return static_cast<Kind>(value.index()); }
    std::string to_text() const;
    // Variant name and value, e.g. "Usize(14)"; only for internal-error messages.
    std::string debug_text() const;

    bool operator==(const ArgValue&) const = default;
};

struct BoundDirective;

// A bound command: canonical name and sub-command, one argument per parameter of its signature.
struct BoundCommand {
    std::string name;
    std::vector<BoundDirective> operands;
    std::optional<std::string> sub_command;  // none selects the primary output
    std::vector<ArgValue> arguments;

    std::string canonical_text() const;
};

// One node of a bound tree. Immutable once built; the parse cache shares whole trees.
struct BoundDirective {
    struct Column {
        std::string name;
    };
    struct Number {
        double value;
    };
    struct Unary {
        std::unique_ptr<BoundDirective> child;
        bool negate;
    };
    struct Binary {
        std::unique_ptr<BoundDirective> left;
        std::unique_ptr<BoundDirective> right;
        BinaryOp op;
    };
    using Node = std::variant<Column, Number, BoundCommand, Unary, Binary>;

    Node node;

    std::string canonical_text() const;
    // Leading rows before the directive's first value: the rows its warm-up needs.
    std::uint64_t lookback() const;
    // Rows a bounded frame keeps before its first visible row so that the directive's visible values
    // are those of the whole history: the lookback, and the row before where a first value counts
    // that row as a bar that did not move, which an earlier row can still change.
    std::uint64_t margin() const;

    // Gives one reference back; the last one frees the tree.
    static void release_shared(std::shared_ptr<const BoundDirective>& ref) { ref.reset(); }
};

using SharedDirective = std::shared_ptr<const BoundDirective>;

}  // namespace sarnel
