// Composition of cached expressions: a seeding pass that evaluates every node once, and the
// continuation over appended rows from the per-node records.
#include "directive/exec_resume/expression.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "directive/bind.h"
#include "directive/commands.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/exact_window.h"
#include "directive/exec_resume/resume.h"
#include "directive/exec_resume/rowwise.h"
#include "directive/lookback.h"
#include "directive/windowed_forms.h"

namespace sarnel::exec_resume::expression {
namespace {

bool is_placeholder(const BoundDirective& d) {
    const auto* col = std::get_if<BoundDirective::Column>(&d.node);
    return col && col->name.empty();
}

// The operands the evaluator reads, one per input slot of the command. Operands written past its last
// slot are never read there, so they are neither evaluated nor continued here either.
std::span<const BoundDirective> read_operands(const BoundCommand& cmd) {
    const std::span<const BoundDirective> all(cmd.operands);
    if (all.size() <= 1) return all;  // every command reads at least one slot
    std::optional<std::string_view> sub;
    if (cmd.sub_command) sub = *cmd.sub_command;
    const auto spec = bind::command_spec(cmd.name, sub);
    return spec ? all.first(std::min(spec->input_slots(), all.size())) : all;
}

bool has_operands(const BoundCommand& cmd) {
    const auto ops = read_operands(cmd);
    return std::any_of(ops.begin(), ops.end(), [](const BoundDirective& d) { return !is_placeholder(d); });
}

// A bare name that is no column of the base frame is run as a command.
bool is_bare_command(const Frame& base, const BoundDirective::Column& col) {
    return !col.name.empty() && !base.has_column(col.name);
}

// Input slots a command reads at most.
constexpr std::size_t kMaxOperands = 5;

std::uint64_t own_lookback(const BoundCommand& cmd) {
    std::optional<std::string_view> sub;
    if (cmd.sub_command) sub = *cmd.sub_command;
    return lookback::command_lookback(cmd.name, sub, cmd.arguments);
}

// The names under which operand values are handed to a command: no column of a frame can clash
// with them, since directive names cannot hold control characters.
std::string operand_name(std::size_t i) { return "\x1f" "operand " + std::to_string(i); }

// The command with every written operand replaced by a column of the operand's values.
BoundDirective with_operand_columns(const BoundCommand& cmd) {
    BoundCommand out;
    out.name = cmd.name;
    out.sub_command = cmd.sub_command;
    out.arguments = cmd.arguments;
    const auto ops = read_operands(cmd);
    out.operands.reserve(ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
        std::string name = is_placeholder(ops[i]) ? std::string() : operand_name(i);
        out.operands.push_back(BoundDirective{BoundDirective::Column{std::move(name)}});
    }
    return BoundDirective{std::move(out)};
}

// Rows of a command's inputs before its first new row that its continuation may read. A command
// recomputed over the input rows its state keeps reads the new rows only; its exact window (when it
// has no state) reaches back its own length. A resume form reads back at most its own lookback and a
// row or two (previous close, the row that leaves a window); twice that leaves room.
std::uint64_t input_rows(const BoundCommand& cmd) {
    const auto window = exact_window_rows(cmd);
    const auto ops = read_operands(cmd);
    const bool written = std::any_of(ops.begin(), ops.end(), [](const BoundDirective& d) { return !is_placeholder(d); });
    if (written && windowed_plan_given(cmd, ops.size())) return window.value_or(0);
    std::uint64_t rows = lookback::sat_add(lookback::sat_mul(own_lookback(cmd), 2), 2);
    return std::max(rows, window.value_or(0));
}

// A command node run in full over a frame, as the evaluator runs it.
Result<Column> run_command(const Frame& frame, const BoundDirective& node) {
    if (const auto* col = std::get_if<BoundDirective::Column>(&node.node))
        return exec::run_bare_command(frame, col->name);
    return exec::evaluate(frame, node);
}

// The last `n` values of `tail` after `head` (a record's recent values followed by new ones).
std::vector<double> last_values(std::span<const double> head, std::span<const double> tail, std::uint64_t n) {
    std::vector<double> out;
    const std::uint64_t from_tail = std::min<std::uint64_t>(n, tail.size());
    const std::uint64_t from_head = std::min<std::uint64_t>(n - from_tail, head.size());
    out.reserve(from_head + from_tail);
    out.insert(out.end(), head.end() - static_cast<std::ptrdiff_t>(from_head), head.end());
    out.insert(out.end(), tail.end() - static_cast<std::ptrdiff_t>(from_tail), tail.end());
    return out;
}

// Rows `from` .. `to` - 1 of a column: a float64 column's as a view of its storage, nothing copied.
Column rows_of(const Column& c, std::uint64_t from, std::uint64_t to) {
    if (const auto* f = c.as<F64Data>()) return Column(F64Data{f->values.rows(from, to)});
    return c.slice(from, to);
}

// A bool column without missing cells: the flags a command such as `increase` gives.
bool plain_bool(const Column& c) {
    const auto* b = c.as<BoolData>();
    return b && !b->validity;
}

// A node's recent values followed by its fresh ones, as a column of the fresh ones' kind: float64,
// or flags (recent values 0.0 and 1.0); none for any other kind.
std::optional<Column> joined(std::span<const double> recent, const Column& fresh) {
    if (recent.empty() && (fresh.kind() == ColumnKind::F64 || plain_bool(fresh))) return fresh;  // shared, not copied
    if (const auto* f = fresh.as<F64Data>()) {
        std::vector<double> v;
        v.reserve(recent.size() + fresh.len());
        v.insert(v.end(), recent.begin(), recent.end());
        const auto tail = f->values.span();
        v.insert(v.end(), tail.begin(), tail.end());
        return Column::from_f64(std::move(v));
    }
    if (!plain_bool(fresh)) return std::nullopt;
    std::vector<std::uint8_t> v;
    v.reserve(recent.size() + fresh.len());
    for (double x : recent) {
        if (x != 0.0 && x != 1.0) return std::nullopt;
        v.push_back(x == 1.0 ? 1 : 0);
    }
    const auto tail = fresh.as<BoolData>()->values.span();
    v.insert(v.end(), tail.begin(), tail.end());
    return Column::from_bool(std::move(v));
}

// The last `n` of a node's recent values followed by its fresh ones (flags as 0.0 and 1.0).
std::vector<double> kept_values(std::span<const double> recent, const Column& fresh, std::uint64_t n) {
    const std::uint64_t len = fresh.len();
    const std::uint64_t from_fresh = std::min(n, len);
    std::vector<double> out = last_values(recent, {}, n - from_fresh);
    if (from_fresh == 0) return out;
    if (const auto* f = fresh.as<F64Data>()) {
        const auto tail = f->values.span().last(static_cast<std::size_t>(from_fresh));
        out.insert(out.end(), tail.begin(), tail.end());
    } else {
        const std::vector<double> tail = fresh.slice(len - from_fresh, len).to_f64_values();
        out.insert(out.end(), tail.begin(), tail.end());
    }
    return out;
}

// Calls `visit(command, node)` for every command node in tree order.
template <class F>
void for_each_command(const Frame& base, const BoundDirective& d, F&& visit) {
    if (const auto* c = std::get_if<BoundCommand>(&d.node)) {
        visit(*c, d);
        for (const BoundDirective& op : read_operands(*c))
            if (!is_placeholder(op)) for_each_command(base, op, visit);
    } else if (const auto* col = std::get_if<BoundDirective::Column>(&d.node)) {
        if (!is_bare_command(base, *col)) return;
        if (auto cmd = command_of(d)) visit(cmd->get(), d);
    } else if (const auto* u = std::get_if<BoundDirective::Unary>(&d.node)) {
        for_each_command(base, *u->child, visit);
    } else if (const auto* b = std::get_if<BoundDirective::Binary>(&d.node)) {
        for_each_command(base, *b->left, visit);
        for_each_command(base, *b->right, visit);
    }
}

// ---- what a tree resolves once ----------------------------------------------------------------------

}  // namespace

// One node of a tree that continues as a command: a Command node, or a bare name that binds as one
// (a command node wherever the base frame has no column of that name).
struct NodePlan {
    const BoundDirective* node;
    std::optional<BoundCommand> bound;           // a bare name's command, bound once
    std::span<const BoundDirective> operands{};  // the operands it reads
    bool written = false;                        // one of them at least is written
    std::uint64_t input_rows = 0;
    std::optional<GivenForm> given{};            // its continuation over its inputs' last rows
    // The written operands of row-wise arithmetic, read straight from the frame's cells.
    std::array<std::optional<rowwise::Program>, kMaxOperands> rowwise{};
    // A recursive command whose written operands are all row-wise arithmetic: one new row is its step
    // over the row before it and the new one.
    bool steps = false;

    const BoundCommand& command() const { return bound ? *bound : std::get<BoundCommand>(node->node); }
};

struct Plan {
    SharedDirective tree;  // held while the plan is cached, so that no other tree takes its address
    const BoundDirective* root = nullptr;
    std::vector<NodePlan> nodes;  // in tree order

    const NodePlan* find(const BoundDirective* d) const {
        for (const NodePlan& n : nodes)
            if (n.node == d) return &n;
        return nullptr;
    }
};

namespace {

NodePlan node_plan(const BoundDirective& d, std::optional<BoundCommand> bound) {
    NodePlan p{.node = &d, .bound = std::move(bound)};
    const BoundCommand& cmd = p.command();
    p.operands = read_operands(cmd);
    p.written = std::any_of(p.operands.begin(), p.operands.end(), [](const BoundDirective& o) { return !is_placeholder(o); });
    p.input_rows = input_rows(cmd);
    p.given = given_form(cmd, p.operands.size());
    for (std::size_t i = 0; i < std::min(p.operands.size(), kMaxOperands); ++i)
        if (!is_placeholder(p.operands[i])) p.rowwise[i] = rowwise::Program::of(p.operands[i]);
    p.steps = p.given && p.given->row && p.operands.size() <= kMaxOperands && resume::steps_one_row(cmd);
    for (std::size_t i = 0; p.steps && i < p.operands.size(); ++i)
        p.steps = is_placeholder(p.operands[i]) || p.rowwise[i].has_value();
    return p;
}

void plan_nodes(const BoundDirective& d, std::vector<NodePlan>& out) {
    if (const auto* c = std::get_if<BoundCommand>(&d.node)) {
        out.push_back(node_plan(d, std::nullopt));
        for (const BoundDirective& op : read_operands(*c))
            if (!is_placeholder(op)) plan_nodes(op, out);
    } else if (const auto* col = std::get_if<BoundDirective::Column>(&d.node)) {
        if (col->name.empty()) return;
        if (auto bound = bind::bind_command(col->name, std::nullopt, {}, {})) out.push_back(node_plan(d, std::move(*bound)));
    } else if (const auto* u = std::get_if<BoundDirective::Unary>(&d.node)) {
        plan_nodes(*u->child, out);
    } else if (const auto* b = std::get_if<BoundDirective::Binary>(&d.node)) {
        plan_nodes(*b->left, out);
        plan_nodes(*b->right, out);
    }
}

Plan build_plan(const BoundDirective& root) {
    Plan plan;
    plan.root = &root;
    plan_nodes(root, plan.nodes);
    return plan;
}

// Trees planned on this thread; a new tree arriving at a full cache empties it first.
constexpr std::size_t kPlanCapacity = 512;
thread_local std::unordered_map<const BoundDirective*, std::shared_ptr<const Plan>> tl_plans;

// ---- commands not seeded yet, and lines missing for good ---------------------------------------------

// The input slots a command reads and the default column of each (a slot past the defaults must be
// written).
struct Slots {
    std::span<const std::string_view> defaults;
    std::size_t count;
    std::string_view default_of(std::size_t i) const { return i < defaults.size() ? defaults[i] : std::string_view(); }
};

std::optional<Slots> slots_of(const BoundCommand& cmd) {
    std::optional<std::string_view> sub;
    if (cmd.sub_command) sub = *cmd.sub_command;
    const auto spec = bind::command_spec(cmd.name, sub);
    if (!spec) return std::nullopt;
    return Slots{spec->default_series(), spec->input_slots()};
}

// Every slot the command reads is a written operand.
bool every_slot_written(const BoundCommand& cmd, const Slots& slots) {
    const auto ops = read_operands(cmd);
    return ops.size() >= slots.count &&
           std::none_of(ops.begin(), ops.end(), [](const BoundDirective& d) { return is_placeholder(d); });
}

// The command with each of its `count` input slots read from the column of an operand's name.
BoundDirective slot_call(const BoundCommand& cmd, std::size_t count) {
    BoundCommand out;
    out.name = cmd.name;
    out.sub_command = cmd.sub_command;
    out.arguments = cmd.arguments;
    out.operands.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.operands.push_back(BoundDirective{BoundDirective::Column{operand_name(i)}});
    return BoundDirective{std::move(out)};
}

// The values of the slots of `call` (a command whose operands are placeholders or columns of `frame`)
// over the first `rows` rows, slot after slot.
std::optional<std::vector<double>> slot_rows(const Frame& frame, const BoundCommand& call, const Slots& slots,
                                             std::uint64_t rows) {
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(rows) * slots.count);
    for (std::size_t i = 0; i < slots.count; ++i) {
        auto v = exec::operand_values(frame, call.operands, i, slots.default_of(i));
        if (!v || v->span().size() < rows) return std::nullopt;
        const auto head = v->span().first(static_cast<std::size_t>(rows));
        out.insert(out.end(), head.begin(), head.end());
    }
    return out;
}

// Rows a command not seeded yet keeps of each input slot at most; past that it is recomputed in full.
constexpr std::uint64_t kMaxWarmingRows = std::uint64_t{1} << 16;

// Commands whose value, once NaN after it has been a number while they hold a state, stays NaN at every
// later row: the NaN sits in their recursion.
constexpr std::array<std::string_view, 29> kNanStays{
    "ema",  "smma", "dema", "tema",  "t3",  "trix", "kama",    "macd",        "macdfix",   "rsi",
    "cmo",  "atr",  "obv",  "ad",    "adosc", "pvt", "efi",    "tsi",         "wad",       "asi",
    "nvi",  "pvi",  "keltner", "mama", "ht_dcperiod", "ht_phasor", "ht_dcphase", "ht_sine", "ht_trendline"};
// Commands that seed on a count of numbers, NaN rows before the seed skipped: one not seeded over a
// line that stays missing never seeds.
constexpr std::array<std::string_view, 9> kSeedOnNumbers{"ema",  "smma", "dema",    "tema",   "t3",
                                                         "trix", "macd", "macdfix", "keltner"};

bool listed(std::span<const std::string_view> names, const BoundCommand& cmd) {
    return std::find(names.begin(), names.end(), cmd.name) != names.end();
}

// Whether the values of the subtree `d` stay missing at every later row, from the records of its
// command nodes (in tree order from `idx`, which moves past the subtree): an arithmetic operator keeps
// a NaN of either side; a comparison, a crossing or a logical operator does not.
bool stays_missing(const Frame& base, const BoundDirective& d, std::span<const NodeState> records, std::size_t& idx) {
    const auto skip = [&](const BoundDirective& sub) {
        idx += command_nodes(base, sub);
        return false;
    };
    if (const auto* c = std::get_if<BoundCommand>(&d.node)) {
        if (idx >= records.size()) return false;
        const bool missing = records[idx++].missing;
        for (const BoundDirective& op : read_operands(*c))
            if (!is_placeholder(op)) skip(op);
        return missing;
    }
    if (const auto* col = std::get_if<BoundDirective::Column>(&d.node)) {
        if (!is_bare_command(base, *col) || !command_of(d)) return false;
        return idx < records.size() && records[idx++].missing;
    }
    if (const auto* u = std::get_if<BoundDirective::Unary>(&d.node))
        return u->negate ? stays_missing(base, *u->child, records, idx) : skip(*u->child);
    if (const auto* b = std::get_if<BoundDirective::Binary>(&d.node)) {
        const auto code = static_cast<std::uint8_t>(b->op);
        if (code < static_cast<std::uint8_t>(BinaryOp::Add) || code > static_cast<std::uint8_t>(BinaryOp::Div))
            return skip(*b->left) || skip(*b->right);
        const bool left = stays_missing(base, *b->left, records, idx);
        const bool right = stays_missing(base, *b->right, records, idx);
        return left || right;
    }
    return false;
}

bool all_nan(std::span<const double> v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isnan(x); });
}

// Whether every slot the command reads is a written operand that stays missing (their records from
// `first_operand` on).
bool inputs_stay_missing(const Frame& base, const BoundCommand& cmd, std::span<const NodeState> records,
                         std::size_t first_operand) {
    const auto slots = slots_of(cmd);
    if (!slots || !every_slot_written(cmd, *slots)) return false;
    std::size_t idx = first_operand;
    bool missing = true;
    for (const BoundDirective& op : read_operands(cmd)) missing = stays_missing(base, op, records, idx) && missing;
    return missing;
}

// Whether a command node without a state never gets one: its inputs stay missing, and it seeds on a
// count of numbers or its slots have held none (`inputs`).
bool never_seeds(const Frame& base, const BoundCommand& cmd, std::span<const NodeState> records,
                 std::size_t first_operand, std::span<const double> inputs) {
    return inputs_stay_missing(base, cmd, records, first_operand) && (listed(kSeedOnNumbers, cmd) || all_nan(inputs));
}

// Whether a command node with a state, whose last values are `values` (`valued`: it has given a number
// on some row), stays missing: its command keeps a NaN for good once it has been a number, or it is
// recomputed over kept input rows that are all missing, as its inputs stay: every later window then
// holds missing rows only, as the last did.
bool state_stays_missing(const Frame& base, const BoundCommand& cmd, std::span<const double> state,
                         std::span<const double> values, bool valued, std::span<const NodeState> records,
                         std::size_t first_operand) {
    if (values.empty() || !std::isnan(values.back())) return false;
    if (valued && listed(kNanStays, cmd)) return true;
    const BoundDirective call = with_operand_columns(cmd);
    return windowed_rows_missing(std::get<BoundCommand>(call.node), state) &&
           inputs_stay_missing(base, cmd, records, first_operand);
}

// The command's values over every row of `frame` and its state after the first `settled` rows: from one
// kernel pass where it has that form, else evaluated and then seeded over those rows.
Result<Column> run_seeded(const Frame& frame, const BoundDirective& call, std::uint64_t settled,
                          std::optional<IndicatorState>& state) {
    if (auto one = first_pass(frame, call, settled)) {
        state = std::move(one->state);
        return values_column(std::move(*one));
    }
    auto values = run_command(frame, call);
    if (!values) return values;
    state = seed_state_over(frame, call, settled);
    return values;
}

// ---- the seeding pass -------------------------------------------------------------------------------

class Seeder {
public:
    Seeder(const Frame& base, std::uint64_t settled) : base_(base), settled_(settled) {}

    // The node over every row; `need`: how many of its values before the first unsettled row its
    // consumer reads back.
    Result<Column> eval(const BoundDirective& d, std::uint64_t need) {
        struct Visit {
            Seeder& s;
            std::uint64_t need;
            const BoundDirective& d;
            Result<Column> operator()(const BoundDirective::Number& n) const {
                return Column::from_f64(std::vector<double>(s.base_.height(), n.value));
            }
            Result<Column> operator()(const BoundDirective::Column& c) const {
                if (!is_bare_command(s.base_, c)) return exec::evaluate(s.base_, d);
                auto cmd = command_of(d);
                if (!cmd) return exec::evaluate(s.base_, d);
                return s.command(d, cmd->get(), need);
            }
            Result<Column> operator()(const BoundCommand& c) const { return s.command(d, c, need); }
            Result<Column> operator()(const BoundDirective::Unary& u) const {
                auto child = s.eval(*u.child, need);
                if (!child) return child;
                if (auto ok = exec::require_numeric(child->dtype()); !ok) return fail(std::move(ok.error()));
                return exec::unary_op(u.negate, std::move(*child));
            }
            Result<Column> operator()(const BoundDirective::Binary& b) const {
                const std::uint64_t child_need = is_crossing(b.op) ? lookback::sat_add(need, 1) : need;
                if (auto number = exec::number_side(b)) {
                    auto other = s.eval(number->left ? *b.right : *b.left, child_need);
                    if (!other) return other;
                    if (auto ok = exec::require_numeric(other->dtype()); !ok) return fail(std::move(ok.error()));
                    return exec::binary_op_number(b.op, std::move(*other), number->value, number->left, s.base_.height());
                }
                auto left = s.eval(*b.left, child_need);
                if (!left) return left;
                auto right = s.eval(*b.right, child_need);
                if (!right) return right;
                if (auto ok = exec::require_numeric(left->dtype()); !ok) return fail(std::move(ok.error()));
                if (auto ok = exec::require_numeric(right->dtype()); !ok) return fail(std::move(ok.error()));
                return exec::binary_op(b.op, std::move(*left), std::move(*right));
            }
        };
        return std::visit(Visit{*this, need, d}, d.node);
    }

    bool continuable() const { return continuable_; }
    std::vector<NodeState> take_nodes() { return std::move(nodes_); }

private:
    Result<Column> command(const BoundDirective& d, const BoundCommand& cmd, std::uint64_t need) {
        const std::size_t idx = nodes_.size();
        nodes_.emplace_back();
        Result<Column> values = Column();
        NodeState rec;
        // The frame the command runs over, and the command as it reads that frame.
        const Frame* frame = &base_;
        std::optional<Frame> with;
        std::optional<BoundDirective> call;
        if (!has_operands(cmd)) {
            values = run_seeded(base_, d, settled_, rec.state);
        } else {
            // The operands' values go in as columns, so each operand is evaluated once.
            with.emplace(base_);
            frame = &*with;
            const std::uint64_t rows = input_rows(cmd);
            const auto ops = read_operands(cmd);
            for (std::size_t i = 0; i < ops.size(); ++i) {
                if (is_placeholder(ops[i])) continue;
                auto v = eval(ops[i], rows);
                if (!v) return v;
                if (auto ok = with->set_column(operand_name(i), std::move(*v)); !ok) return fail(std::move(ok.error()));
            }
            call = with_operand_columns(cmd);
            values = run_seeded(*with, *call, settled_, rec.state);
        }
        if (!values) return values;
        const std::uint64_t settled = std::min<std::uint64_t>(settled_, values->len());
        if (rec.state) {
            if (const auto* f = values->as<F64Data>()) {
                const auto head = f->values.span().first(settled);
                rec.valued = !all_nan(head);
                rec.missing = state_stays_missing(base_, cmd, *rec.state, head, rec.valued, nodes_, idx + 1);
            }
        } else if (!exact_window_rows(cmd) && !warm_up(cmd, call ? std::get<BoundCommand>(call->node) : cmd, *frame,
                                                         idx, settled, rec)) {
            continuable_ = false;
        }
        std::vector<double> recent;
        if (auto* f = values->as<F64Data>()) {
            recent = last_values({}, f->values.span().first(settled), need);
        } else if (plain_bool(*values)) {
            // Flags are kept as 0.0 and 1.0, which convert back exactly.
            const std::uint64_t n = std::min(need, settled);
            recent = values->slice(settled - n, settled).to_f64_values();
        } else {
            continuable_ = false;  // float64 and flags are continued; nothing else is
        }
        rec.recent = std::move(recent);
        nodes_[idx] = std::move(rec);
        return values;
    }

    // A command that has not seeded over the settled rows: it keeps its input slots' values of those
    // rows to seed from later, or it is missing for good; false when it cannot be continued.
    bool warm_up(const BoundCommand& cmd, const BoundCommand& call, const Frame& frame, std::size_t idx,
                 std::uint64_t settled, NodeState& rec) const {
        if (!has_resume_form(std::get<BoundCommand>(with_operand_columns(cmd).node)) || settled > kMaxWarmingRows)
            return false;
        const auto slots = slots_of(cmd);
        if (!slots) return false;
        auto inputs = slot_rows(frame, call, *slots, settled);
        if (!inputs) return false;
        if (never_seeds(base_, cmd, nodes_, idx + 1, *inputs)) rec.missing = true;
        else rec.warming = std::move(*inputs);
        return true;
    }

    const Frame& base_;
    std::uint64_t settled_;
    std::vector<NodeState> nodes_;
    bool continuable_ = true;
};

// ---- the continuation -------------------------------------------------------------------------------

// What a composition does with the records it continues from.
enum class Records {
    kept,      // left as they are
    consumed,  // a node whose state holds a window's sums continues it where it lies (continued.h)
    dropped,   // left as they are, and the records after the rows are not wanted (a forming row): such
               // a node peeks its one new row
};

class Composer {
public:
    Composer(const Frame& base, const Plan& plan, std::span<const NodeState> in, std::uint64_t start,
             std::uint64_t row_origin, Records records = Records::kept, NodeState* consumed = nullptr)
        : base_(base),
          plan_(plan),
          in_(in),
          out_(in.size()),
          start_(start),
          height_(base.height()),
          origin_(row_origin),
          records_(records),
          consumed_(consumed) {}

    // The node's values of rows first(need) .. height - 1.
    std::optional<Column> eval(const BoundDirective& d, std::uint64_t need) {
        struct Visit {
            Composer& s;
            std::uint64_t need;
            const BoundDirective& d;
            std::optional<Column> operator()(const BoundDirective::Number& n) const {
                return Column::from_f64(std::vector<double>(s.height_ - s.first(need), n.value));
            }
            std::optional<Column> operator()(const BoundDirective::Column& c) const {
                if (auto col = s.base_.column_by_name(c.name)) return rows_of(**col, s.first(need), s.height_);
                // A bare name that is no column runs as its command.
                const NodePlan* p = s.plan_.find(&d);
                if (!p) return std::nullopt;
                return s.command(d, p->command(), need);
            }
            std::optional<Column> operator()(const BoundCommand& c) const { return s.command(d, c, need); }
            std::optional<Column> operator()(const BoundDirective::Unary& u) const {
                auto child = s.eval(*u.child, need);
                if (!child || !exec::require_numeric(child->dtype())) return std::nullopt;
                return exec::unary_op(u.negate, std::move(*child));
            }
            std::optional<Column> operator()(const BoundDirective::Binary& b) const {
                // A crossing compares each row with the row before it.
                const std::uint64_t child_need = is_crossing(b.op) ? lookback::sat_add(need, 1) : need;
                const std::uint64_t extra = s.first(need) - s.first(child_need);
                Column out;
                if (auto number = exec::number_side(b)) {
                    // The number is not spread over a column, as the evaluator does not spread it.
                    auto other = s.eval(number->left ? *b.right : *b.left, child_need);
                    if (!other || !exec::require_numeric(other->dtype())) return std::nullopt;
                    const std::size_t rows = other->len();
                    out = exec::binary_op_number(b.op, std::move(*other), number->value, number->left, rows);
                } else {
                    auto left = s.eval(*b.left, child_need);
                    if (!left) return std::nullopt;
                    auto right = s.eval(*b.right, child_need);
                    if (!right) return std::nullopt;
                    if (!exec::require_numeric(left->dtype()) || !exec::require_numeric(right->dtype()))
                        return std::nullopt;
                    out = exec::binary_op(b.op, std::move(*left), std::move(*right));
                }
                if (extra == 0) return out;
                return out.slice(extra, out.len());
            }
        };
        return std::visit(Visit{*this, need, d}, d.node);
    }

    // Every record was used exactly once.
    bool complete() const { return next_ == in_.size(); }
    std::vector<NodeState> take_nodes() { return std::move(out_); }

private:
    std::uint64_t first(std::uint64_t need) const { return start_ - std::min(start_, need); }

    std::optional<Column> command(const BoundDirective& d, const BoundCommand& cmd, std::uint64_t need) {
        const std::size_t idx = next_++;
        if (idx >= in_.size()) return std::nullopt;
        const NodeState& rec = in_[idx];
        const std::uint64_t back = start_ - first(need);
        if (rec.recent.size() < back) return std::nullopt;
        NodeState after;
        std::optional<Column> fresh;
        if (rec.state) {
            fresh = resumed(d, cmd, idx, *rec.state, after.state);
            if (fresh) settle_marks(cmd, idx, rec, *fresh, after);
        } else if (rec.missing) {
            fresh = missing_rows(cmd);
            after.missing = true;
        } else if (exact_window_rows(cmd)) {
            fresh = windowed(d, cmd);
        } else {
            fresh = warmed(cmd, idx, rec.warming, after);
        }
        if (!fresh) return std::nullopt;
        const std::span<const double> recent(rec.recent);
        auto values = joined(recent.last(back), *fresh);
        if (!values) return std::nullopt;
        // The values the consumers read back next time: the last `need` of the recent and fresh ones.
        after.recent = kept_values(recent, *fresh, need);
        out_[idx] = std::move(after);
        return values;
    }

    // Whether a node with a state has given a number, and whether it stays missing, after `fresh`.
    void settle_marks(const BoundCommand& cmd, std::size_t idx, const NodeState& before, const Column& fresh,
                      NodeState& after) const {
        const auto* f = fresh.as<F64Data>();
        after.valued = before.valued || (f ? !all_nan(f->values.span()) : fresh.len() > 0);
        after.missing = before.missing ||
                        (f && state_stays_missing(base_, cmd, *after.state, f->values.span(), after.valued, out_, idx + 1));
    }

    // A node missing for good: NaN on its new rows. Its operands go on as a first read over every row
    // would leave them, though it no longer reads their values.
    std::optional<Column> missing_rows(const BoundCommand& cmd) {
        const std::uint64_t rows = input_rows(cmd);
        for (const BoundDirective& op : read_operands(cmd))
            if (!is_placeholder(op) && !eval(op, rows)) return std::nullopt;
        return Column::from_f64(std::vector<double>(height_ - start_, kNaN));
    }

    // A command not seeded yet: its input slots' new rows after those its record keeps, and the command
    // over all of them, with the state of its seed once it has one (`after`).
    std::optional<Column> warmed(const BoundCommand& cmd, std::size_t idx, std::span<const double> kept,
                                 NodeState& after) {
        const auto slots = slots_of(cmd);
        if (!slots || slots->count == 0 || kept.size() % slots->count != 0) return std::nullopt;
        const std::uint64_t had = kept.size() / slots->count, added = height_ - start_;
        if (had + added > kMaxWarmingRows) return std::nullopt;
        const std::uint64_t rows = input_rows(cmd);
        const auto ops = read_operands(cmd);
        std::vector<double> inputs;
        inputs.reserve(static_cast<std::size_t>((had + added) * slots->count));
        NameList names;
        std::vector<Column> columns;
        for (std::size_t i = 0; i < slots->count; ++i) {
            std::vector<double> slot(kept.begin() + static_cast<std::ptrdiff_t>(i * had),
                                     kept.begin() + static_cast<std::ptrdiff_t>((i + 1) * had));
            if (i < ops.size() && !is_placeholder(ops[i])) {
                auto v = eval(ops[i], rows);
                if (!v || !exec::require_numeric(v->dtype())) return std::nullopt;
                const std::vector<double> add = v->slice(start_ - first(rows), v->len()).to_f64_values();
                slot.insert(slot.end(), add.begin(), add.end());
            } else {
                auto v = column_rows(base_, slots->default_of(i), start_);
                if (!v || v->span().size() != added) return std::nullopt;
                slot.insert(slot.end(), v->span().begin(), v->span().end());
            }
            inputs.insert(inputs.end(), slot.begin(), slot.end());
            names.push_back(operand_name(i));
            columns.push_back(Column::from_f64(std::move(slot)));
        }
        auto frame = Frame::create(std::move(names), std::move(columns));
        if (!frame) return std::nullopt;
        if (windowed::counts_positions(cmd)) {
            // Positions count in the records' numbering: the kept rows start at the first row the node
            // was computed on, `had - start_` rows before the base's first.
            if (had > lookback::sat_add(origin_, start_)) return std::nullopt;
            frame->set_origin(origin_ + start_ - had);
        }
        auto values = run_seeded(*frame, slot_call(cmd, slots->count), had + added, after.state);
        if (!values || values->kind() != ColumnKind::F64 || values->len() != had + added) return std::nullopt;
        Column fresh = values->slice(had, had + added);
        if (after.state) settle_marks(cmd, idx, NodeState{}, fresh, after);
        else if (never_seeds(base_, cmd, out_, idx + 1, inputs)) after.missing = true;
        else after.warming = std::move(inputs);
        return fresh;
    }

    // A window of the base frame from row `w`, with the command's operands as columns; `call` is
    // the command to run over it.
    std::optional<Frame> window_with_operands(const BoundCommand& cmd, std::uint64_t w) {
        const std::uint64_t rows = input_rows(cmd);
        const std::uint64_t from = first(rows);
        if (w < from) return std::nullopt;
        Frame win = base_.slice_rows_plain(w, height_);
        const auto ops = read_operands(cmd);
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (is_placeholder(ops[i])) continue;
            auto v = eval(ops[i], rows);
            if (!v) return std::nullopt;
            Column c = w == from ? std::move(*v) : v->slice(w - from, v->len());
            if (!win.set_column(operand_name(i), std::move(c))) return std::nullopt;
        }
        return win;
    }

    // The written operands of a command over rows first(rows) .. height - 1, evaluated in tree order
    // and held; none for a placeholder.
    struct OperandValues {
        std::array<std::optional<exec::SeriesValues>, kMaxOperands> held;
        std::array<std::optional<std::span<const double>>, kMaxOperands> spans;
    };
    std::optional<std::span<const std::optional<std::span<const double>>>> operand_values(
        const NodePlan& p, std::uint64_t rows, OperandValues& out) {
        const std::span<const BoundDirective> ops = p.operands;
        if (ops.size() > kMaxOperands) return std::nullopt;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (is_placeholder(ops[i])) continue;
            if (p.rowwise[i]) {
                if (auto v = p.rowwise[i]->rows(base_, first(rows))) {
                    out.spans[i] = *v;
                    continue;
                }
            }
            auto v = eval(ops[i], rows);
            if (!v) return std::nullopt;
            auto series = exec::column_series(std::move(*v));
            if (!series) return std::nullopt;
            out.held[i] = std::move(*series);
            out.spans[i] = out.held[i]->span();
        }
        return std::span<const std::optional<std::span<const double>>>(out.spans).first(ops.size());
    }

    // The step of a recursive command over the row before its one new row and that row, which is all it
    // reads: its operands over those two rows straight from the frame's cells. None when an operand
    // needs the general evaluation (nothing has been evaluated then) or the step declines.
    std::optional<resume::Stepped> stepped(const NodePlan& p, const BoundCommand& cmd, const IndicatorState& state) {
        const std::uint64_t w = start_ - 1;
        std::array<std::optional<std::span<const double>>, kMaxOperands> spans;
        for (std::size_t i = 0; i < p.operands.size(); ++i) {
            if (is_placeholder(p.operands[i])) continue;
            auto v = p.rowwise[i]->rows(base_, w);
            if (!v) return std::nullopt;
            spans[i] = *v;
        }
        const std::span<const std::optional<std::span<const double>>> given(spans.data(), p.operands.size());
        return resume::step_given(cmd, GivenInputs{base_, w, given}, state, 1);
    }

    std::optional<Column> resumed(const BoundDirective& d, const BoundCommand& cmd, std::size_t idx,
                                  const IndicatorState& state, std::optional<IndicatorState>& after) {
        const NodePlan* p = plan_.find(&d);
        if (!p) return std::nullopt;
        if (p->steps && height_ - start_ == 1 && start_ >= 1) {
            if (auto one = stepped(*p, cmd, state)) {
                after = std::move(one->state);
                return Column::from_f64({one->value});
            }
        }
        std::optional<resume::TailValues> t;
        if (!p->given) {
            if (p->written) return std::nullopt;
            if (auto fresh = in_place(idx, after, [&](IndicatorState& mine) {
                    return windowed_resume_in_place(base_, cmd, mine, start_);
                }, [&] { return windowed_peek(base_, cmd, state, start_); }))
                return fresh;
            t = resume::resume_command(base_, cmd, state, start_, origin_);
        } else {
            // The inputs' rows from w on, which is all the continuation reads: the operands' values
            // go straight to it, as the columns of a window from row w would.
            const std::uint64_t w = first(p->input_rows);
            OperandValues values;
            auto given = operand_values(*p, p->input_rows, values);
            if (!given) return std::nullopt;
            const GivenInputs in{base_, w, *given};
            if (const auto& plan = p->given->windowed; plan && plan->continued) {
                if (auto fresh = in_place(idx, after, [&](IndicatorState& mine) {
                        return windowed_resume_given_in_place(cmd, *plan, in, mine, start_ - w);
                    }, [&] { return windowed_peek_given(cmd, *plan, in, state, start_ - w); }))
                    return fresh;
            }
            t = resume::resume_given(*p->given, cmd, in, state, start_ - w, origin_ + w);
        }
        if (!t) return std::nullopt;
        after = std::move(t->state);
        return std::move(t->values);
    }

    // A node whose state holds a window's sums: continued where its record lies when the records are
    // consumed (`push`), or its one new row peeked when they are dropped (`peek`); nothing otherwise,
    // or where the node does not continue so, and the record is then left as it was.
    template <class Push, class Peek>
    std::optional<Column> in_place(std::size_t idx, std::optional<IndicatorState>& after, Push&& push, Peek&& peek) {
        if (records_ == Records::consumed && consumed_ && consumed_[idx].state) {
            auto fresh = push(*consumed_[idx].state);
            if (fresh) after = std::move(consumed_[idx].state);
            return fresh;
        }
        if (records_ == Records::dropped && height_ - start_ == 1) {
            auto v = peek();
            if (!v) return std::nullopt;
            // Not wanted: an empty state stands in for the one after the row.
            after = IndicatorState{};
            return Column::from_f64({*v});
        }
        return std::nullopt;
    }

    std::optional<Column> windowed(const BoundDirective& d, const BoundCommand& cmd) {
        const auto w = exact_window_start(cmd, start_, origin_);
        if (!w || *w > start_) return std::nullopt;
        Result<Column> res = Column();
        if (!has_operands(cmd)) {
            res = run_command(base_.slice_rows_plain(*w, height_), d);
        } else {
            auto win = window_with_operands(cmd, *w);
            if (!win) return std::nullopt;
            res = run_command(*win, with_operand_columns(cmd));
        }
        if (!res) return std::nullopt;
        return res->slice(start_ - *w, res->len());
    }

    const Frame& base_;
    const Plan& plan_;
    std::span<const NodeState> in_;
    std::vector<NodeState> out_;
    std::uint64_t start_;
    std::uint64_t height_;
    std::uint64_t origin_;
    Records records_;
    NodeState* consumed_;  // in_'s records, when they are consumed
    std::size_t next_ = 0;
};

}  // namespace

std::size_t command_nodes(const Frame& base, const BoundDirective& root) {
    std::size_t n = 0;
    for_each_command(base, root, [&n](const BoundCommand&, const BoundDirective&) { ++n; });
    return n;
}

std::shared_ptr<const Plan> plan_of(const SharedDirective& root) {
    if (auto it = tl_plans.find(root.get()); it != tl_plans.end()) return it->second;
    if (tl_plans.size() >= kPlanCapacity) tl_plans.clear();
    auto plan = std::make_shared<Plan>(build_plan(*root));
    plan->tree = root;
    tl_plans.emplace(root.get(), plan);
    return plan;
}

std::size_t command_nodes(const Frame& base, const Plan& plan) {
    return static_cast<std::size_t>(std::count_if(plan.nodes.begin(), plan.nodes.end(), [&](const NodePlan& n) {
        const auto* col = std::get_if<BoundDirective::Column>(&n.node->node);
        return !col || !base.has_column(col->name);
    }));
}

bool may_compose(const Frame& base, const BoundDirective& root) {
    bool ok = true;
    for_each_command(base, root, [&ok](const BoundCommand& cmd, const BoundDirective&) {
        if (!ok) return;
        if (exact_window_rows(cmd)) return;
        if (!has_operands(cmd)) {
            ok = has_resume_form(cmd);
            return;
        }
        // The node runs over its operands' values as columns, and continues as that call does.
        const BoundDirective call = with_operand_columns(cmd);
        ok = has_resume_form(std::get<BoundCommand>(call.node));
    });
    return ok;
}

Result<FirstRead> first_read(const Frame& base, const BoundDirective& root, std::uint64_t settled) {
    Seeder s(base, settled);
    auto values = s.eval(root, 0);
    if (!values) return fail(std::move(values.error()));
    FirstRead out{std::move(*values), std::nullopt};
    if (s.continuable()) out.nodes = s.take_nodes();
    return out;
}

std::optional<Composed> compose(const Frame& base, const Plan& plan, std::span<const NodeState> nodes,
                                std::uint64_t start, std::uint64_t row_origin) {
    if (start > base.height()) return std::nullopt;
    Composer c(base, plan, nodes, start, row_origin);
    auto values = c.eval(*plan.root, 0);
    if (!values || !c.complete()) return std::nullopt;
    return Composed{std::move(*values), c.take_nodes()};
}

std::optional<Composed> compose(const Frame& base, const BoundDirective& root, std::span<const NodeState> nodes,
                                std::uint64_t start, std::uint64_t row_origin) {
    return compose(base, build_plan(root), nodes, start, row_origin);
}

std::optional<Column> compose_in_place(const Frame& base, const Plan& plan, std::vector<NodeState>& nodes,
                                       std::uint64_t start, std::uint64_t row_origin) {
    if (start > base.height()) return std::nullopt;
    Composer c(base, plan, nodes, start, row_origin, Records::consumed, nodes.data());
    auto values = c.eval(*plan.root, 0);
    if (!values || !c.complete()) return std::nullopt;
    nodes = c.take_nodes();
    return values;
}

std::optional<Column> compose_values(const Frame& base, const Plan& plan, std::span<const NodeState> nodes,
                                     std::uint64_t start, std::uint64_t row_origin) {
    if (start > base.height()) return std::nullopt;
    Composer c(base, plan, nodes, start, row_origin, Records::dropped);
    auto values = c.eval(*plan.root, 0);
    if (!values || !c.complete()) return std::nullopt;
    return values;
}

}  // namespace sarnel::exec_resume::expression
