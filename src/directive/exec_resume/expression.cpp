// Composition of cached expressions: a seeding pass that evaluates every node once, and the
// continuation over appended rows from the per-node records.
#include "directive/exec_resume/expression.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "directive/commands.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/exact_window.h"
#include "directive/exec_resume/resume.h"
#include "directive/lookback.h"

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
    if (has_operands(cmd) && windowed_command(std::get<BoundCommand>(with_operand_columns(cmd).node)))
        return window.value_or(0);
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

// A bool column without missing cells: the flags a command such as `increase` gives.
bool plain_bool(const Column& c) {
    const auto* b = c.as<BoolData>();
    return b && !b->validity;
}

// A node's recent values followed by its fresh ones, as a column of the fresh ones' kind: float64,
// or flags (recent values 0.0 and 1.0); none for any other kind.
std::optional<Column> joined(std::span<const double> recent, const Column& fresh) {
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
        std::optional<IndicatorState> state;
        if (!has_operands(cmd)) {
            values = run_seeded(base_, d, state);
        } else {
            // The operands' values go in as columns, so each operand is evaluated once.
            Frame with = base_;
            const std::uint64_t rows = input_rows(cmd);
            const auto ops = read_operands(cmd);
            for (std::size_t i = 0; i < ops.size(); ++i) {
                if (is_placeholder(ops[i])) continue;
                auto v = eval(ops[i], rows);
                if (!v) return v;
                if (auto ok = with.set_column(operand_name(i), std::move(*v)); !ok) return fail(std::move(ok.error()));
            }
            values = run_seeded(with, with_operand_columns(cmd), state);
        }
        if (!values) return values;
        if (!state && !exact_window_rows(cmd)) continuable_ = false;
        std::vector<double> recent;
        const std::uint64_t settled = std::min<std::uint64_t>(settled_, values->len());
        if (auto* f = values->as<F64Data>()) {
            recent = last_values({}, f->values.span().first(settled), need);
        } else if (plain_bool(*values)) {
            // Flags are kept as 0.0 and 1.0, which convert back exactly.
            const std::uint64_t n = std::min(need, settled);
            recent = values->slice(settled - n, settled).to_f64_values();
        } else {
            continuable_ = false;  // float64 and flags are continued; nothing else is
        }
        nodes_[idx] = NodeState{std::move(state), std::move(recent)};
        return values;
    }

    // The command's values over every row and its state after the settled rows: from one kernel pass
    // where the command has that form, else evaluated and then seeded over the settled rows.
    Result<Column> run_seeded(const Frame& frame, const BoundDirective& call, std::optional<IndicatorState>& state) const {
        if (auto one = first_pass(frame, call, settled_)) {
            state = std::move(one->state);
            return values_column(std::move(*one));
        }
        auto values = run_command(frame, call);
        if (!values) return values;
        state = seed_state_over(frame, call, settled_);
        return values;
    }

    const Frame& base_;
    std::uint64_t settled_;
    std::vector<NodeState> nodes_;
    bool continuable_ = true;
};

// ---- the continuation -------------------------------------------------------------------------------

class Composer {
public:
    Composer(const Frame& base, std::span<const NodeState> in, std::uint64_t start, std::uint64_t row_origin)
        : base_(base), in_(in), out_(in.size()), start_(start), height_(base.height()), origin_(row_origin) {}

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
                if (!is_bare_command(s.base_, c)) {
                    auto col = s.base_.column_by_name(c.name);
                    if (!col) return std::nullopt;
                    return (*col)->slice(s.first(need), s.height_);
                }
                auto cmd = command_of(d);
                if (!cmd) return std::nullopt;
                return s.command(d, cmd->get(), need);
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
                auto left = s.eval(*b.left, child_need);
                if (!left) return std::nullopt;
                auto right = s.eval(*b.right, child_need);
                if (!right) return std::nullopt;
                if (!exec::require_numeric(left->dtype()) || !exec::require_numeric(right->dtype())) return std::nullopt;
                Column out = exec::binary_op(b.op, std::move(*left), std::move(*right));
                const std::uint64_t extra = s.first(need) - s.first(child_need);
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
        std::optional<IndicatorState> state;
        std::optional<Column> fresh = rec.state ? resumed(d, cmd, *rec.state, state) : windowed(d, cmd);
        if (!fresh) return std::nullopt;
        const std::span<const double> recent(rec.recent);
        auto values = joined(recent.last(back), *fresh);
        if (!values) return std::nullopt;
        // The values the consumers read back next time: the last `need` of the recent and fresh ones.
        const std::uint64_t from_fresh = std::min<std::uint64_t>(need, fresh->len());
        std::vector<double> kept = last_values(recent, {}, need - from_fresh);
        const std::vector<double> tail = fresh->slice(fresh->len() - from_fresh, fresh->len()).to_f64_values();
        kept.insert(kept.end(), tail.begin(), tail.end());
        out_[idx] = NodeState{std::move(state), std::move(kept)};
        return values;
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

    std::optional<Column> resumed(const BoundDirective& d, const BoundCommand& cmd, const IndicatorState& state,
                                  std::optional<IndicatorState>& after) {
        std::optional<resume::TailValues> t;
        if (!has_operands(cmd)) {
            t = resume::resume_tail(base_, d, state, start_, origin_);
        } else {
            const std::uint64_t w = first(input_rows(cmd));
            auto win = window_with_operands(cmd, w);
            if (!win) return std::nullopt;
            t = resume::resume_tail(*win, with_operand_columns(cmd), state, start_ - w, origin_ + w);
        }
        if (!t) return std::nullopt;
        after = std::move(t->state);
        return std::move(t->values);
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
    std::span<const NodeState> in_;
    std::vector<NodeState> out_;
    std::uint64_t start_;
    std::uint64_t height_;
    std::uint64_t origin_;
    std::size_t next_ = 0;
};

}  // namespace

std::size_t command_nodes(const Frame& base, const BoundDirective& root) {
    std::size_t n = 0;
    for_each_command(base, root, [&n](const BoundCommand&, const BoundDirective&) { ++n; });
    return n;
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

std::optional<Composed> compose(const Frame& base, const BoundDirective& root, std::span<const NodeState> nodes,
                                std::uint64_t start, std::uint64_t row_origin) {
    if (start > base.height()) return std::nullopt;
    Composer c(base, nodes, start, row_origin);
    auto values = c.eval(root, 0);
    if (!values || !c.complete()) return std::nullopt;
    return Composed{std::move(*values), c.take_nodes()};
}

}  // namespace sarnel::exec_resume::expression
