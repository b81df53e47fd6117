// Cached expressions continued by composition: every command node of the tree continues from its
// own state (or recomputes over its own exact window) with its operands' new values feeding it, and
// the operators are applied to the new rows only. Operators are row-wise, so the result equals a
// full evaluation bit for bit wherever each node's continuation does.
//
// Each command node keeps a record (`NodeState`): its resume state and its last few values, as many
// as its consumers read back (a crossing reads one earlier row, a command reads its input window).
// Records are listed in tree order: pre-order, operands left to right.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/column.h"
#include "core/error.h"
#include "core/frame.h"
#include "directive/types.h"

namespace sarnel::exec_resume::expression {

// The command nodes of a tree: Command nodes, and bare names that are no column of `base`.
std::size_t command_nodes(const Frame& base, const BoundDirective& root);

// What the continuation of a tree resolves once, by name in the command tables: its command nodes,
// the operands each reads, how many input rows and which continuation. Cached per thread with the
// tree, so that a tree refreshed at every bar is resolved at its first refresh only.
struct Plan;
std::shared_ptr<const Plan> plan_of(const SharedDirective& root);
// `command_nodes` of the planned tree.
std::size_t command_nodes(const Frame& base, const Plan& plan);

struct FirstRead {
    Column values;                                // every row of `base`
    std::optional<std::vector<NodeState>> nodes;  // absent: some node has no continuation
};

// The expression over every row of `base`, each node evaluated once, with every command node's
// record seeded over the first `settled` rows (the rows the records are to describe).
Result<FirstRead> first_read(const Frame& base, const BoundDirective& root, std::uint64_t settled);

// Whether every command node has a continuation of some kind (a resume form or an exact window),
// so that a seeding pass is worth its cost.
bool may_compose(const Frame& base, const BoundDirective& root);

struct Composed {
    Column values;                 // rows start .. height - 1
    std::vector<NodeState> nodes;  // the records after the last row
};

// Rows `start` to the last one from records that describe the rows before `start`; none when a node
// cannot continue (a refused resume, a record that does not fit the tree).
std::optional<Composed> compose(const Frame& base, const BoundDirective& root, std::span<const NodeState> nodes,
                                std::uint64_t start, std::uint64_t row_origin);
// The same for a planned tree.
std::optional<Composed> compose(const Frame& base, const Plan& plan, std::span<const NodeState> nodes,
                                std::uint64_t start, std::uint64_t row_origin);
// The same, the records brought past the rows where they lie: a node whose state holds a window's sums
// is not copied. On failure the records may be part way through and describe nothing: the caller
// drops them.
std::optional<Column> compose_in_place(const Frame& base, const Plan& plan, std::vector<NodeState>& nodes,
                                       std::uint64_t start, std::uint64_t row_origin);
// The values alone, the records left as they are (a forming row, whose records are not kept).
std::optional<Column> compose_values(const Frame& base, const Plan& plan, std::span<const NodeState> nodes,
                                     std::uint64_t start, std::uint64_t row_origin);

}  // namespace sarnel::exec_resume::expression
