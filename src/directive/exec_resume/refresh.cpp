// The refresh policy. Per stale entry, cheapest first: the one-row paths, the stateless tail, the
// tail resume from the saved state, a windowed recomputation where a window provably reproduces the
// full one, and a full recomputation followed by a new seed.
#include "directive/exec_resume/refresh.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "directive/bind.h"
#include "directive/cache.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/exact_window.h"
#include "directive/exec_resume/expression.h"
#include "directive/exec_resume/resume.h"
#include "directive/lookback.h"
#include "directive/windowed_forms.h"

namespace sarnel::frame {
namespace {

using Outcome = std::expected<void, RefreshError>;

std::unexpected<RefreshError> error(CoreError e, ErrorMapping m) { return std::unexpected(RefreshError{std::move(e), m}); }

struct StaleRecord {
    std::string key;
    std::string text;  // the directive text to parse
    std::uint64_t lookback;
    std::uint64_t valid_rows;
};

std::vector<StaleRecord> stale_list(const Frame& frame, std::optional<std::string_view> name) {
    std::vector<StaleRecord> out;
    for (const auto& [key, e] : frame.computed().items()) {
        if (e.valid_rows >= frame.height()) continue;
        if (name && key != *name) continue;
        out.push_back({key, e.directive.empty() ? key : e.directive, e.lookback, e.valid_rows});
    }
    return out;
}

// An entry whose tree counts row positions (the index extremes) numbers its rows from the origin of
// the frame it was first read on, the rows cut since then included: its values show the numbering, so
// a recomputation over the current rows keeps it (entry.row_offset names the first row's number).
bool counts_absolute_rows(const BoundDirective& root) { return windowed::counts_positions(root); }

// The Hilbert engine files odd and even rows apart by their absolute number; a state seeded over
// rows counted from another first row fits only when the rows cut are even.
bool parity_bound(std::string_view name) { return name.starts_with("ht_") || name == "mama"; }
bool parity_bound(const BoundDirective& root) {
    auto cmd = exec_resume::command_of(root);
    return cmd && parity_bound(cmd->get().name);
}

// Whether a command other than an index extreme continues by the absolute number of its rows: the
// Hilbert engine, and an average of the MAMA type, which it runs.
bool reads_absolute_rows(const BoundCommand& c) {
    if (parity_bound(c.name)) return true;
    std::optional<std::string_view> sub;
    if (c.sub_command) sub = *c.sub_command;
    const auto spec = bind::command_spec(c.name, sub);
    if (!spec) return false;
    const auto params = spec->parameters();
    for (std::size_t i = 0; i < params.size() && i < c.arguments.size(); ++i) {
        const bind::ArgRule& rule = params[i].rule;
        const auto* t = std::get_if<std::uint64_t>(&c.arguments[i].value);
        if (rule.kind == bind::ArgRule::UsizeIn && rule.ulo == 0 && rule.uhi == 8 && t && *t == 7) return true;
    }
    return false;
}

bool has_other_absolute_rows(const BoundDirective& d) {
    if (const auto* c = std::get_if<BoundCommand>(&d.node))
        return reads_absolute_rows(*c) || std::any_of(c->operands.begin(), c->operands.end(), has_other_absolute_rows);
    if (const auto* col = std::get_if<BoundDirective::Column>(&d.node)) {
        auto cmd = exec_resume::command_of(d);
        return !col->name.empty() && cmd && reads_absolute_rows(cmd->get());
    }
    if (const auto* u = std::get_if<BoundDirective::Unary>(&d.node)) return has_other_absolute_rows(*u->child);
    if (const auto* b = std::get_if<BoundDirective::Binary>(&d.node))
        return has_other_absolute_rows(*b->left) || has_other_absolute_rows(*b->right);
    return false;
}

// Whether an expression's records, seeded over rows numbered from `origin`, continue: its nodes are
// continued in one numbering, which its positions set; a node of the Hilbert engine or the MAMA type
// counts its rows from the records' first row instead, and the two agree only from origin 0. (Such an
// expression read after a cut is evaluated again at every refresh.)
bool records_fit(std::uint64_t origin, const BoundDirective& root) {
    return origin == 0 || !windowed::counts_positions(root) || !has_other_absolute_rows(root);
}

// A seed over rows counted from the first row of the frame, in the entry's numbering.
std::optional<IndicatorState> in_entry_numbering(std::optional<IndicatorState> s, const BoundDirective& root,
                                                 std::uint64_t row_offset) {
    if (row_offset % 2 == 1 && parity_bound(root)) return std::nullopt;
    return s;
}

// The frame a recomputation of the entry runs over: numbered as the entry counts its positions.
const Frame& numbered_for(const Frame& target, const BoundDirective& root, std::uint64_t row_offset,
                          std::optional<Frame>& holder) {
    if (!counts_absolute_rows(root) || target.origin() == row_offset) return target;
    holder = target.with_origin(row_offset);
    return *holder;
}

// A bare command name is run as the command, never read back from the column cached under it. A
// name that is no command can only be a data column marked as cached: it is read as it stands.
Result<Column> evaluate_root(const Frame& target, const BoundDirective& root) {
    if (const auto* col = std::get_if<BoundDirective::Column>(&root.node); col && !col->name.empty()) {
        if (exec_resume::command_of(root)) return exec::run_bare_command(target, col->name);
    }
    return exec::evaluate(target, root);
}

// The numbering a recomputation over the frame's rows leaves an entry: one counting positions keeps
// its own, which its values show (the recomputation runs over the rows numbered so); any other entry
// counts afresh from the frame's first row, where its new seed starts, so the seed fits however many
// rows were cut before (the cycle engine tells rows apart by parity).
std::uint64_t recomputed_offset(const ComputedEntry& e, const BoundDirective& root) {
    return counts_absolute_rows(root) ? e.row_offset : 0;
}

struct Recomputed {
    Column values;                        // every row, in the entry's numbering
    std::optional<IndicatorState> state;  // after the first `settled` rows
};

// A root evaluated over every row again, with a new seed over its first `settled` rows: from one pass
// of the command's kernel where it has that form, else evaluated and then seeded.
Result<Recomputed> recompute_and_seed(const Frame& over, const BoundDirective& root, std::uint64_t settled,
                                      std::uint64_t row_offset) {
    std::optional<Frame> holder;
    const Frame& target = numbered_for(over, root, row_offset, holder);
    const exec::SharedConversions conversions;
    std::optional<FirstPass> one;
    if (const auto* col = std::get_if<BoundDirective::Column>(&root.node)) {
        // A bare command name is run as the command even where a column carries its name (its own
        // cached column does), as `evaluate_root` runs it.
        if (auto bound = bind::bind_command(col->name, std::nullopt, {}, {}))
            one = exec_resume::first_pass(target, BoundDirective{std::move(*bound)}, settled);
    } else {
        one = exec_resume::first_pass(target, root, settled);
    }
    if (one) {
        std::optional<IndicatorState> state = std::move(one->state);
        return Recomputed{exec_resume::values_column(std::move(*one)),
                          in_entry_numbering(std::move(state), root, row_offset)};
    }
    auto full = evaluate_root(target, root);
    if (!full) return fail(std::move(full.error()));
    std::optional<IndicatorState> seeded = exec_resume::seed_state_over(target, root, settled);
    return Recomputed{std::move(*full), in_entry_numbering(std::move(seeded), root, row_offset)};
}

// A command on its default inputs that a seed continues exactly: when its state is lost, one full
// recomputation and a new seed beat a window accepted by tolerance, whose sums start elsewhere than
// the full computation's and may differ in the last bits.
bool seeds_exactly(const BoundDirective& root) {
    if (!exec_resume::is_default_operand_root(root)) return false;
    auto cmd = exec_resume::command_of(root);
    return cmd && exec_resume::has_resume_form(cmd->get());
}

// The frame's data columns: every column without a cache entry, in the frame's order.
Result<Frame> data_columns(const Frame& frame) {
    std::vector<std::string> names;
    for (const std::string& n : frame.names())
        if (!frame.is_computed(n)) names.push_back(n);
    return frame.select_columns(names);
}

// An expression root is evaluated and continued node by node over the data columns, each node with
// the numbering of the whole root: from the frame's origin when no node has a recursive part or a
// node counts positions, else from the first row (windowed_forms.h).
bool counts_from_first_row(const Frame& base, const BoundDirective& root) {
    return windowed::numbers_from_first_row(base, root);
}

// Whether `name` is written as a bare name in a directive, which reads it as a column when it is one.
bool is_bare_name(std::string_view name) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (name.empty() || !letter(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

bool names_column(const BoundDirective& d, std::string_view name) {
    if (const auto* col = std::get_if<BoundDirective::Column>(&d.node)) return col->name == name;
    if (const auto* c = std::get_if<BoundCommand>(&d.node))
        return std::any_of(c->operands.begin(), c->operands.end(),
                           [&](const BoundDirective& op) { return names_column(op, name); });
    if (const auto* u = std::get_if<BoundDirective::Unary>(&d.node)) return names_column(*u->child, name);
    if (const auto* b = std::get_if<BoundDirective::Binary>(&d.node))
        return names_column(*b->left, name) || names_column(*b->right, name);
    return false;
}

// Whether an expression reads the same from the frame as from its data columns alone: no cached
// column bears a name it reads (one of its bare names, or a default series). The keys of most
// cached columns (a command with arguments, an expression) are no bare name and never read.
bool reads_data_columns_only(const Frame& frame, const BoundDirective& root) {
    for (const auto& [key, e] : frame.computed().items()) {
        if (!is_bare_name(key)) continue;
        if (key == "open" || key == "high" || key == "low" || key == "close" || key == "volume") return false;
        if (names_column(root, key)) return false;
    }
    return true;
}

// An expression entry continued by composition: its records fit the tree. (An expression that is
// not composed has at least one command node and no records.)
bool composed(const ComputedEntry& e, const Frame& base, const exec_resume::expression::Plan& plan) {
    return e.state && e.state->empty() && e.nodes.size() == exec_resume::expression::command_nodes(base, plan);
}

// An expression's records after a full evaluation: the composition's, or the old single state.
void store_records(ComputedEntry& e, std::optional<std::vector<NodeState>> nodes) {
    if (nodes) {
        e.state = IndicatorState{};
        e.nodes = std::move(*nodes);
    } else {
        e.state.reset();
        e.nodes.clear();
    }
}

// A command on its default inputs that has not seeded: continued as an expression of one node, whose
// record keeps its input rows (or that it is missing for good) until it seeds.
bool warming_root(const ComputedEntry& e, const BoundDirective& root) {
    return exec_resume::is_default_operand_root(root) && e.state && e.state->empty() && e.nodes.size() == 1;
}

// A warming root that has seeded takes its node's state, and is continued as any command again.
void settle_root(ComputedEntry& e, const BoundDirective& root) {
    if (!warming_root(e, root) || !e.nodes.front().state) return;
    e.state = std::move(e.nodes.front().state);
    e.nodes.clear();
}

// Whether the entry is continued by composition: an expression, or a command warming up.
bool continued_by_composition(const ComputedEntry& e, const BoundDirective& root) {
    return !exec_resume::is_default_operand_root(root) || warming_root(e, root);
}

class Refresher {
public:
    Refresher(Frame& frame, bool forming_bar) : frame_(frame), forming_bar_(forming_bar) {}

    Outcome refresh(const StaleRecord& rec) {
        ComputedEntry* entry = frame_.computed_entry_mut(rec.key);
        if (!entry) return {};
        if (forming_bar_) {
            auto done = forming(rec, *entry);
            if (!done) return std::unexpected(std::move(done.error()));
            if (*done) return {};
            entry = frame_.computed_entry_mut(rec.key);
        }
        if (entry->state) {
            auto done = settled_by_key(rec, *entry);
            if (!done) return std::unexpected(std::move(done.error()));
            if (*done) return {};
        }
        return general(rec);
    }

private:
    using Done = std::expected<bool, RefreshError>;

    Result<SharedDirective> parse(const StaleRecord& rec) { return parser::parse_cached(rec.text); }

    Done write_value(const StaleRecord& rec, double v) {
        if (auto w = frame_.write_computed_value(rec.key, rec.valid_rows, v); !w)
            return error(std::move(w.error()), ErrorMapping::Plain);
        return true;
    }

    Done write_tail(const StaleRecord& rec, std::uint64_t start, const Column& values) {
        if (auto w = frame_.write_computed_tail(rec.key, start, values); !w)
            return error(std::move(w.error()), ErrorMapping::Plain);
        return true;
    }

    // The forming row is computed from the state of the last finished bar, which stays as it is.
    Done forming(const StaleRecord& rec, ComputedEntry& entry) {
        auto parsed = parse(rec);
        if (!parsed) return error(std::move(parsed.error()), ErrorMapping::Directive);
        const BoundDirective& root = **parsed;
        if (continued_by_composition(entry, root)) return forming_expression(rec, *parsed);
        const std::uint64_t h = frame_.height();
        const std::uint64_t row = rec.valid_rows;
        if (row + 1 == h && row >= rec.lookback) {
            // Read where it is (the forming row leaves it as it is): it may hold a window's sums.
            const IndicatorState* state = entry.state ? &*entry.state : nullptr;
            if (state) {
                if (auto s = resume::step_recursive(frame_, root, *state, row)) return write_value(rec, s->value);
                if (auto v = exec_resume::peek_value(frame_, root, *state, row)) return write_value(rec, *v);
            }
            if (auto v = resume::stateless_value_at(frame_, rec.key, row)) return write_value(rec, *v);
            if (state) {
                if (auto t = resume::resume_tail(frame_, root, *state, row, entry.row_offset))
                    return write_tail(rec, row, t->values);
            }
        }
        // A column whose rows depend on a bounded number of rows before them (a rolling mean, the
        // bands) holds no state: a window before the stale rows reproduces them, as in the settled
        // refresh, where a full recomputation per bar would cost the whole frame. A state is kept
        // only when it still describes the last finished bar.
        if (exec_resume::bounded_memory(root) && (entry.state ? row + 1 == h : !seeds_exactly(root))) {
            auto win = windowed(rec, frame_, root);
            if (!win) return std::unexpected(std::move(win.error()));
            if (*win) return write_tail(rec, row, **win);
        }
        // Every row again, and a seed over the finished rows only.
        const std::uint64_t offset = recomputed_offset(*frame_.computed_entry_mut(rec.key), root);
        auto full = recompute_and_seed(frame_, root, h > 0 ? h - 1 : 0, offset);
        if (!full) return error(std::move(full.error()), ErrorMapping::DirectiveValue);
        auto w = write_tail(rec, 0, full->values);
        if (!w) return w;
        ComputedEntry& done = *frame_.computed_entry_mut(rec.key);
        done.state = std::move(full->state);
        done.nodes.clear();
        done.row_offset = offset;
        return true;
    }

    // An expression's stale rows composed from its records over `over` (its data columns, or the
    // frame itself where that reads the same), written; the records after them stored when `settle`.
    // Nothing done (false) when it is not composed or a node cannot continue.
    Done compose_over(const StaleRecord& rec, const exec_resume::expression::Plan& plan, const Frame& over,
                      bool settle) {
        const std::uint64_t row = rec.valid_rows;
        ComputedEntry& entry = *frame_.computed_entry_mut(rec.key);
        if (!composed(entry, over, plan)) return false;
        if (!settle) {
            // A forming row: its records stay those of the last finished bar.
            auto values = exec_resume::expression::compose_values(over, plan, entry.nodes, row, entry.row_offset);
            if (!values) return false;
            return write_tail(rec, row, *values);
        }
        // The records are brought past the rows where they lie; part way through they describe nothing.
        auto values = exec_resume::expression::compose_in_place(over, plan, entry.nodes, row, entry.row_offset);
        if (values) {
            // Writing the values leaves the cache's entries where they are.
            auto w = write_tail(rec, row, *values);
            if (w) return true;
            drop_records(entry);
            return w;
        }
        drop_records(entry);
        return false;
    }

    // Records that no longer describe the rows before the stale ones: the entry is evaluated again.
    static void drop_records(ComputedEntry& entry) {
        entry.state.reset();
        entry.nodes.clear();
    }

    // The composition when `attempt`, and the frame's data columns for what follows (`base`, set
    // unless the composition served). An expression that reads no cached column, numbered from the
    // frame's origin, composes over the frame itself, and its data columns are built only when
    // something else needs them.
    Done composed_first(const StaleRecord& rec, const SharedDirective& tree, bool attempt, bool settle,
                        const Frame*& base) {
        const bool in_place =
            attempt && !counts_from_first_row(frame_, *tree) && reads_data_columns_only(frame_, *tree);
        const auto plan = attempt ? exec_resume::expression::plan_of(tree) : nullptr;
        if (in_place) {
            auto done = compose_over(rec, *plan, frame_, settle);
            if (!done || *done) return done;
        }
        auto b = base_frame(*tree);
        if (!b) return error(std::move(b.error()), ErrorMapping::Plain);
        base = *b;
        if (attempt && !in_place) return compose_over(rec, *plan, *base, settle);
        return false;
    }

    // An expression's forming row from its nodes' records at the last finished bar, which stay.
    Done forming_expression(const StaleRecord& rec, const SharedDirective& tree) {
        const std::uint64_t h = frame_.height();
        const Frame* base = nullptr;
        auto done = composed_first(rec, tree, rec.valid_rows + 1 == h, false, base);
        if (!done || *done) return done;
        if (!exec_resume::expression::may_compose(*base, *tree)) {
            ComputedEntry& entry = *frame_.computed_entry_mut(rec.key);
            entry.state.reset();
            entry.nodes.clear();
            return false;
        }
        // Every row again, the records seeded over the finished rows only.
        return expression_in_full(rec, *tree, *base, h > 0 ? h - 1 : 0);
    }

    // A settled expression: composed from its records, or evaluated in full and seeded again when
    // every node can be continued; nothing done (false) otherwise, `target` then set to the frame's
    // data columns.
    Done settled_expression(const StaleRecord& rec, const SharedDirective& tree, const Frame*& target) {
        const Frame* base = nullptr;
        auto done = composed_first(rec, tree, true, true, base);
        if (!done || *done) return done;
        target = base;
        if (!exec_resume::expression::may_compose(*base, *tree)) return false;
        return expression_in_full(rec, *tree, *base, base->height());
    }

    // An expression evaluated over every row of `base` (the frame's data columns), each node once: its
    // stale rows written, and its records seeded over the first `settled` rows stored.
    Done expression_in_full(const StaleRecord& rec, const BoundDirective& root, const Frame& over,
                            std::uint64_t settled) {
        // The records count rows from the first row of `base`, as the values just written do; an
        // expression counting positions keeps its numbering, the base's rows numbered so.
        const std::uint64_t offset = recomputed_offset(*frame_.computed_entry_mut(rec.key), root);
        std::optional<Frame> holder;
        const Frame& base = numbered_for(over, root, offset, holder);
        const std::uint64_t h = base.height();
        auto full = exec_resume::expression::first_read(base, root, settled);
        if (!full) return error(std::move(full.error()), ErrorMapping::DirectiveValue);
        auto w = write_tail(rec, rec.valid_rows, full->values.slice(std::min(rec.valid_rows, h), h));
        if (!w) return w;
        ComputedEntry& done = *frame_.computed_entry_mut(rec.key);
        if (!records_fit(offset, root)) full->nodes.reset();
        store_records(done, std::move(full->nodes));
        done.row_offset = offset;
        return true;
    }

    // The paths decided from the key text before any parse.
    Done settled_by_key(const StaleRecord& rec, ComputedEntry& entry) {
        const std::uint64_t row = rec.valid_rows;
        const bool one_row = row + 1 == frame_.height();
        if (one_row) {
            if (auto v = resume::stateless_value_at(frame_, rec.key, row)) return write_value(rec, *v);
            if (is_step_key(rec.key)) {
                if (auto parsed = parse(rec)) {
                    const IndicatorState state = *entry.state;
                    if (auto s = resume::step_recursive(frame_, **parsed, state, row)) {
                        auto w = write_value(rec, s->value);
                        if (!w) return w;
                        frame_.computed_entry_mut(rec.key)->state = std::move(s->state);
                        return true;
                    }
                }
            }
        }
        if (auto t = resume::refresh_stateless_tail(frame_, rec.key, row)) {
            auto w = write_tail(rec, row, t->values);
            if (!w) return w;
            frame_.computed_entry_mut(rec.key)->state = IndicatorState{};
            return true;
        }
        return false;
    }

    static bool is_step_key(std::string_view key) {
        if (key.find('@') != std::string_view::npos) return false;
        const std::string_view head = key.substr(0, key.find(':'));
        for (std::string_view n : {"ema", "smma", "rsi", "cmo", "atr", "natr"})
            if (head == n) return true;
        return false;
    }

    Result<const Frame*> base_frame(const BoundDirective& root) {
        if (!base_) {
            auto b = data_columns(frame_);
            if (!b) return fail(std::move(b.error()));
            base_ = std::move(*b);
        }
        if (!counts_from_first_row(*base_, root)) return &*base_;
        if (!base_from_first_) base_from_first_ = base_->with_origin(0);
        return &*base_from_first_;
    }

    Outcome general(const StaleRecord& rec) {
        auto parsed = parse(rec);
        if (!parsed) return error(std::move(parsed.error()), ErrorMapping::Directive);
        const BoundDirective& root = **parsed;
        const Frame* target = &frame_;
        const bool expression = !exec_resume::is_default_operand_root(root);
        if (continued_by_composition(*frame_.computed_entry_mut(rec.key), root)) {
            const Frame* base = &frame_;
            auto done = settled_expression(rec, *parsed, base);
            if (!done) return std::unexpected(std::move(done.error()));
            if (*done) {
                settle_root(*frame_.computed_entry_mut(rec.key), root);
                return {};
            }
            if (expression) target = base;
        }
        ComputedEntry* entry = frame_.computed_entry_mut(rec.key);
        if (entry->state) {
            // A state the command continues in place is not copied: it may hold a window's sums.
            if (auto values = resume::resume_in_place(*target, root, *entry->state, rec.valid_rows)) {
                auto w = write_tail(rec, rec.valid_rows, *values);
                // Unwritten rows must not be taken for the rows the state now describes.
                if (!w) frame_.computed_entry_mut(rec.key)->state.reset();
                return w ? Outcome{} : std::unexpected(std::move(w.error()));
            }
            const IndicatorState state = *entry->state;
            if (auto t = resume::resume_tail(*target, root, state, rec.valid_rows, entry->row_offset)) {
                auto w = write_tail(rec, rec.valid_rows, t->values);
                if (!w) return std::unexpected(std::move(w.error()));
                frame_.computed_entry_mut(rec.key)->state = std::move(t->state);
                return {};
            }
        }
        return recompute(rec, *target, root);
    }

    // The stale rows from a window of 2 x lookback rows before them when the window's last final
    // value agrees with the stored one; otherwise from every row.
    std::expected<std::optional<Column>, RefreshError> windowed(const StaleRecord& rec, const Frame& target,
                                                                const BoundDirective& root) {
        const std::uint64_t m = rec.lookback == 0 ? 1 : lookback::sat_mul(rec.lookback, 2);
        if (rec.valid_rows <= m || !exec_resume::bounded_memory(root)) return std::nullopt;
        const Frame window = target.slice_rows_plain(rec.valid_rows - m, target.height());
        auto res = evaluate_root(window, root);
        if (!res) return error(std::move(res.error()), ErrorMapping::DirectiveValue);
        // A bool or integer result has no tolerance: one differing row flips a signal.
        if (res->kind() != ColumnKind::F64) return std::nullopt;
        auto stored = frame_.column_by_name(rec.key);
        if (!stored) return error(std::move(stored.error()), ErrorMapping::Plain);
        const double old_v = (*stored)->value_f64_at(rec.valid_rows - 1);
        const double new_v = res->value_f64_at(m - 1);
        if (!std::isfinite(new_v) || !(std::fabs(new_v - old_v) <= std::max(std::fabs(old_v), 1.0) * 1e-9))
            return std::nullopt;
        return res->slice(m, res->len());
    }

    Outcome recompute(const StaleRecord& rec, const Frame& target, const BoundDirective& root) {
        std::expected<std::optional<Column>, RefreshError> win = std::nullopt;
        if (!seeds_exactly(root)) win = windowed(rec, target, root);
        if (!win) return std::unexpected(std::move(win.error()));
        const std::uint64_t offset = recomputed_offset(*frame_.computed_entry_mut(rec.key), root);
        // The old state described an earlier row: keep only a seed of the rows now final.
        std::optional<IndicatorState> state;
        Column tail;
        if (*win) {
            tail = std::move(**win);
            state = in_entry_numbering(exec_resume::seed_state(target, root), root, offset);
        } else {
            auto full = recompute_and_seed(target, root, target.height(), offset);
            if (!full) return error(std::move(full.error()), ErrorMapping::DirectiveValue);
            tail = full->values.slice(rec.valid_rows, target.height());
            state = std::move(full->state);
        }
        auto w = write_tail(rec, rec.valid_rows, tail);
        if (!w) return std::unexpected(std::move(w.error()));
        ComputedEntry& done = *frame_.computed_entry_mut(rec.key);
        done.state = std::move(state);
        done.nodes.clear();
        done.row_offset = offset;
        return {};
    }

    Frame& frame_;
    bool forming_bar_;
    std::optional<Frame> base_;             // numbered from the frame's origin
    std::optional<Frame> base_from_first_;  // the same numbered from 0
};

}  // namespace

std::expected<void, RefreshError> fulfill_stale(Frame& frame, std::optional<std::string_view> name,
                                                bool forming_bar) {
    if (frame.computed().empty()) return {};
    const std::vector<StaleRecord> stale = stale_list(frame, name);
    if (stale.empty()) return {};
    Refresher r(frame, forming_bar);
    for (const StaleRecord& rec : stale)
        if (auto done = r.refresh(rec); !done) return done;
    return {};
}

namespace {

// The values of rows `first` to the last one, and the state after it, for a cached column that is
// one command on its default inputs; absent when the column cannot be resumed.
std::optional<resume::TailValues> resume_closed(const Frame& frame, std::string_view key, const ComputedEntry& e,
                                                std::uint64_t first) {
    auto parsed = parser::parse_cached(e.directive.empty() ? key : std::string_view(e.directive));
    if (!parsed) return std::nullopt;
    const BoundDirective& root = **parsed;
    if (!exec_resume::is_default_operand_root(root) || !exec_resume::command_of(root)) return std::nullopt;
    return resume::resume_tail(frame, root, *e.state, first, e.row_offset);
}

// The same for a command that continues its state in place: the state brought past the rows.
std::optional<Column> resume_closed_in_place(const Frame& frame, std::string_view key, ComputedEntry& e,
                                             std::uint64_t first) {
    auto parsed = parser::parse_cached(e.directive.empty() ? key : std::string_view(e.directive));
    if (!parsed) return std::nullopt;
    const BoundDirective& root = **parsed;
    if (!exec_resume::is_default_operand_root(root) || !exec_resume::command_of(root)) return std::nullopt;
    return resume::resume_in_place(frame, root, *e.state, first);
}

// A composed expression entry continued through the closed row: its values from `first` on and
// its records after the closed row written (or, where it cannot continue, its records dropped);
// false when it is not composed.
bool compose_closed(Frame& frame, std::optional<Frame>& base, std::string_view key, std::uint64_t first) {
    const ComputedEntry* e = frame.computed_entry_mut(key);
    auto parsed = parser::parse_cached(e->directive.empty() ? key : std::string_view(e->directive));
    if (!parsed || !continued_by_composition(*e, **parsed)) return false;
    if (!base) {
        auto b = data_columns(frame);
        if (!b) return false;
        base = std::move(*b);
    }
    std::optional<Frame> from_first;
    if (counts_from_first_row(*base, **parsed)) from_first = base->with_origin(0);
    const Frame& target = from_first ? *from_first : *base;
    const auto plan = exec_resume::expression::plan_of(*parsed);
    if (!composed(*e, target, *plan)) return false;
    ComputedEntry& entry = *frame.computed_entry_mut(key);
    // The records are brought past the rows where they lie: part way through they describe nothing,
    // and the entry stays stale without them (its next read evaluates it again).
    auto values = exec_resume::expression::compose_in_place(target, *plan, entry.nodes, first, entry.row_offset);
    if (!values || !frame.write_computed_tail(key, first, *values)) {
        ComputedEntry& dropped = *frame.computed_entry_mut(key);
        dropped.state.reset();
        dropped.nodes.clear();
        return true;
    }
    settle_root(*frame.computed_entry_mut(key), **parsed);
    return true;
}

}  // namespace

void refresh_closed_row(Frame& frame, std::uint64_t closed_row, bool was_forming) {
    const std::uint64_t h = frame.height();
    if (frame.computed().empty() || closed_row + 1 != h) return;
    std::vector<std::string> keys;
    for (const auto& [key, e] : frame.computed().items())
        if (e.state) keys.push_back(key);
    std::optional<Frame> base;
    for (const std::string& key : keys) {
        ComputedEntry* e = frame.computed_entry_mut(key);
        std::uint64_t first = closed_row;
        if (!was_forming) {
            if (e->valid_rows >= h) continue;  // the state already counts the closed row
            first = e->valid_rows;
        } else if (e->valid_rows < closed_row) {
            // Final rows are missing before the forming one: the state cannot be placed.
            e->state.reset();
            e->nodes.clear();
            continue;
        }
        if (compose_closed(frame, base, key, first)) continue;
        e = frame.computed_entry_mut(key);
        if (auto values = resume_closed_in_place(frame, key, *e, first)) {
            // The state already describes the closed row; rows not written could not be continued.
            if (!frame.write_computed_tail(key, first, *values)) {
                frame.computed_entry_mut(key)->state.reset();
                frame.computed_entry_mut(key)->nodes.clear();
            }
            continue;
        }
        auto t = resume_closed(frame, key, *e, first);
        if (t && frame.write_computed_tail(key, first, t->values)) {
            frame.computed_entry_mut(key)->state = std::move(t->state);
        } else if (was_forming) {
            // Still the state of the row before the closed one, which is no longer the last finished bar.
            frame.computed_entry_mut(key)->state.reset();
            frame.computed_entry_mut(key)->nodes.clear();
        }
    }
}

std::expected<void, RefreshError> reseed_before_last_row(Frame& frame) {
    const std::uint64_t h = frame.height();
    if (h == 0) return {};
    // Stale at the last row and without a state: the forming-bar refresh recomputes it and seeds it
    // over the rows before it.
    std::vector<std::string> keys;
    for (const auto& [key, e] : frame.computed().items()) keys.push_back(key);
    for (const std::string& key : keys) {
        ComputedEntry& e = *frame.computed_entry_mut(key);
        e.valid_rows = std::min(e.valid_rows, h - 1);
        e.state.reset();
        e.nodes.clear();
    }
    return fulfill_stale(frame, std::nullopt, true);
}

std::uint64_t rows_to_keep(const Frame& frame, std::uint64_t retained, bool forming_bar) {
    std::uint64_t keep = retained;
    for (const auto& [key, e] : frame.computed().items()) {
        if (e.lookback > retained) continue;  // the cut drops it
        auto parsed = parser::parse_cached(e.directive.empty() ? key : std::string_view(e.directive));
        const std::uint64_t before = parsed ? exec_resume::rows_before_continued(**parsed) : e.lookback;
        keep = std::max(keep, lookback::sat_add(std::max(before, e.lookback), forming_bar ? 1 : 0));
    }
    return keep;
}

std::expected<void, RefreshError> cut_bounded_front(Frame& frame, std::uint64_t retained, bool stale_forming,
                                                    bool forming_bar) {
    const std::uint64_t h = frame.height();
    const std::uint64_t keep = rows_to_keep(frame, retained, forming_bar && h > 0);
    if (h <= keep) return {};
    // The rows the cut drops are still there to continue the stale columns over.
    if (frame.has_stale_computed()) {
        if (auto r = fulfill_stale(frame, std::nullopt, stale_forming && h > 0); !r) return r;
    }
    frame = frame.cut_front(h - keep);
    // The rows kept past `retained` serve the columns the margin covers; the others are not continued.
    if (keep > retained) {
        std::vector<std::string> dropped;
        for (const auto& [key, e] : frame.computed().items())
            if (e.lookback > retained) dropped.push_back(key);
        for (const std::string& key : dropped) frame.forget_computed(key);
    }
    return {};
}

std::optional<IndicatorState> first_seed(const Frame& frame, const BoundDirective& root, bool forming_bar) {
    const std::uint64_t h = frame.height();
    if (!forming_bar) return exec_resume::seed_state(frame, root);
    return exec_resume::seed_state_over(frame, root, h > 0 ? h - 1 : 0);
}

Result<FirstRead> first_read(const Frame& frame, const BoundDirective& root, bool forming_bar) {
    // A bare command name is bound once, here, rather than by each step below (the values, the
    // state and the lookback would each bind it again); a name the frame holds is read as the column.
    std::optional<BoundDirective> bound_root;
    if (const auto* col = std::get_if<BoundDirective::Column>(&root.node);
        col && !col->name.empty() && !frame.has_column(col->name)) {
        if (auto bound = bind::bind_command(col->name, std::nullopt, {}, {})) bound_root.emplace(std::move(*bound));
    }
    const BoundDirective& run = bound_root ? *bound_root : root;
    // The values and then the seed read the same input columns: each converted once.
    const exec::SharedConversions conversions;
    const std::uint64_t h = frame.height();
    if (!exec_resume::is_default_operand_root(root)) {
        auto base = data_columns(frame);
        if (base && counts_from_first_row(*base, root)) base->set_origin(0);
        if (base && exec_resume::expression::may_compose(*base, root)) {
            const std::uint64_t settled = forming_bar && h > 0 ? h - 1 : h;
            // An error is reported below, by the evaluator itself.
            if (auto read = exec_resume::expression::first_read(*base, root, settled)) {
                FirstRead out{std::move(read->values), std::nullopt, {}, root.lookback()};
                // Positions count from the frame's origin, the base's (numbered from the frame's own).
                if (counts_absolute_rows(root)) out.row_offset = base->origin();
                if (!records_fit(out.row_offset, root)) read->nodes.reset();
                if (read->nodes) {
                    out.state = IndicatorState{};
                    out.nodes = std::move(*read->nodes);
                } else {
                    out.state = first_seed(frame, root, forming_bar);
                }
                return out;
            }
        }
    }
    // The values and the state from one pass of the kernel where it has that form.
    FirstRead out;
    out.lookback = run.lookback();
    if (auto one = exec_resume::first_pass(frame, run, forming_bar && h > 0 ? h - 1 : h)) {
        out.state = std::move(one->state);
        out.values = exec_resume::values_column(std::move(*one));
    } else {
        auto values = exec::evaluate(frame, run);
        if (!values) return fail(std::move(values.error()));
        out.values = std::move(*values);
        out.state = first_seed(frame, run, forming_bar);
    }
    // A command too short of numbers to seed keeps its input rows as the record of one node, so that
    // the rows a bounded frame cuts still count towards its seed.
    if (!out.state && exec_resume::is_default_operand_root(root)) {
        auto base = data_columns(frame);
        if (base && counts_from_first_row(*base, root)) base->set_origin(0);
        if (base && exec_resume::expression::may_compose(*base, root)) {
            auto read = exec_resume::expression::first_read(*base, root, forming_bar && h > 0 ? h - 1 : h);
            if (read && read->nodes && read->nodes->size() == 1 && !read->nodes->front().state) {
                out.state = IndicatorState{};
                out.nodes = std::move(*read->nodes);
            }
        }
    }
    // The index extremes count rows from the first row the frame has held, as a cache carried over
    // the cut rows does: their values and state do already, and so does the entry.
    if (counts_absolute_rows(run)) out.row_offset = frame.origin();
    return out;
}

}  // namespace sarnel::frame
