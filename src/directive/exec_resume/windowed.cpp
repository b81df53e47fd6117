// Commands continued by a recomputation over their last input rows, kept in the column's state.
//
// These commands have no recursion (windowed_forms.h): the value at a row depends only on a bounded
// run of rows before it, and the running sums of their kernels restart at rows that are multiples of
// a power of two counted from the first row the frame has held (compute/restart.h, Frame::origin).
// Recomputing over the kept rows, their first row numbered by its phase, therefore reproduces the
// batch values bit for bit: exact by construction, whatever the frame still holds (a bounded frame
// may have cut those rows), and the cost does not grow with the frame.
//
// State layout: [0] the restart phase of the row after the last kept row (its absolute row number
// modulo the period); then, input slot by input slot, the kept rows of that input in row order.
//
// The window-sum lines (continued.h) keep their sums instead, continued one row at a time in place:
// their cost does not grow with the window either.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <variant>

#include "compute/restart.h"
#include "directive/bind.h"
#include "directive/commands.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/continued.h"
#include "directive/exec_resume/resume.h"
#include "directive/lookback.h"
#include "directive/windowed_forms.h"

namespace sarnel::exec_resume {
namespace {

// Rows kept per input at most: beyond this the state would cost more to copy than it saves.
constexpr std::uint64_t kMaxKeptRows = std::uint64_t{1} << 16;

// An operand that is computed row by row from data columns (no command inside), so its rows can be
// computed from the new rows alone.
bool row_wise(const BoundDirective& d) {
    struct Visit {
        bool operator()(const BoundDirective::Column& col) const {
            return col.name.empty() || !command_of(BoundDirective{BoundDirective::Column{col.name}});
        }
        bool operator()(const BoundDirective::Number&) const { return true; }
        bool operator()(const BoundCommand&) const { return false; }
        bool operator()(const BoundDirective::Unary& u) const { return row_wise(*u.child); }
        bool operator()(const BoundDirective::Binary& b) const { return row_wise(*b.left) && row_wise(*b.right); }
    };
    return std::visit(Visit{}, d.node);
}

using Plan = WindowedPlan;

// The plan of a command reading `operands` input slots at least, its operands computed row by row.
std::optional<Plan> plan_over(const BoundCommand& c, std::size_t operands) {
    std::optional<std::string_view> sub;
    if (c.sub_command) sub = *c.sub_command;
    if (!windowed::windowed_form(c.name, sub, c.arguments)) return std::nullopt;
    const auto spec = bind::command_spec(c.name, sub);
    if (!spec) return std::nullopt;
    const auto series = spec->default_series();
    const std::size_t slots = std::max(series.size(), operands);
    if (slots == 0) return std::nullopt;
    if (ContinuedLine::of(c, slots)) return Plan{series, slots, 1, 0, true};
    // Every window inside the command is at most one of its periods or its lookback: a generous span
    // of rows that the chain of its windows reaches back over, restarts included, is three times the
    // sum of both.
    std::uint64_t span = lookback::sat_add(lookback::command_lookback(c.name, sub, c.arguments), 2);
    for (const ArgValue& a : c.arguments)
        if (const auto* u = std::get_if<std::uint64_t>(&a.value)) span = lookback::sat_add(span, *u);
    const std::uint64_t period = kernels::restart_period(span);
    const std::uint64_t memory = lookback::sat_mul(span, 3);
    if (lookback::sat_add(memory, period) > kMaxKeptRows) return std::nullopt;
    return Plan{series, slots, period, memory};
}

std::optional<Plan> plan_of(const BoundCommand& c) {
    if (!std::all_of(c.operands.begin(), c.operands.end(), row_wise)) return std::nullopt;
    return plan_over(c, c.operands.size());
}

// The input slots' values of rows start .. H - 1.
std::optional<std::vector<std::vector<double>>> inputs_from(const Frame& frame, const BoundCommand& c,
                                                            const Plan& plan, std::uint64_t start) {
    const std::uint64_t h = frame.height();
    std::vector<std::vector<double>> out;
    out.reserve(plan.slots);
    if (operands_are_placeholders(c) && plan.slots == plan.series.size()) {
        for (std::string_view name : plan.series) {
            auto v = column_rows(frame, name, start);
            if (!v) return std::nullopt;
            const auto s = v->span();
            if (s.size() != h - start) return std::nullopt;
            out.emplace_back(s.begin(), s.end());
        }
        return out;
    }
    const Frame rows = frame.slice_rows_plain(start, h);
    for (std::size_t i = 0; i < plan.slots; ++i) {
        auto v = exec::operand_values(rows, c.operands, i, plan.default_of(i));
        if (!v) return std::nullopt;
        const auto s = v->span();
        out.emplace_back(s.begin(), s.end());
    }
    return out;
}

// The state: `phase_next` and the last `kept` rows of each input.
IndicatorState state_of(const std::vector<std::vector<double>>& inputs, std::uint64_t phase_next, std::uint64_t kept) {
    const std::size_t len = inputs.empty() ? 0 : inputs[0].size();
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(kept, len));
    IndicatorState s;
    s.reserve(1 + k * inputs.size());
    s.push_back(static_cast<double>(phase_next));
    for (const auto& in : inputs) s.insert(s.end(), in.end() - static_cast<std::ptrdiff_t>(k), in.end());
    return s;
}

}  // namespace

bool windowed_command(const BoundCommand& c) { return plan_of(c).has_value(); }

std::optional<WindowedPlan> windowed_plan_given(const BoundCommand& c, std::size_t operands) {
    return plan_over(c, operands);
}

namespace {

// ---- the window-sum lines, continued row by row ----------------------------------------------------
//
// Their state: the line's (continued.h), then the input rows its values may reach back over, in a
// ring: [the rows it keeps, the rows it holds, its next slot, the next row's number from the origin],
// then each slot's ring. A row whose value is missing is formed by the command itself over those rows
// and it: where NaNs of other bits meet in one sum, which of them a value carries is the compiled
// code's choice, and the command's own kernel makes the choice a first read makes.

constexpr std::size_t kKeptHeader = 4;

struct LineState {
    ContinuedLine line;
    std::size_t slots;
    std::size_t capacity;  // the input rows kept

    std::size_t kept_size() const { return kKeptHeader + slots * capacity; }
    template <class D>
    std::span<D> line_part(std::span<D> s) const {
        return s.first(s.size() - kept_size());
    }
    template <class D>
    std::span<D> kept_part(std::span<D> s) const {
        return s.last(kept_size());
    }
    // Whether a state has this layout, every field in its range.
    bool fits(std::span<const double> s) const {
        if (s.size() < kept_size()) return false;
        const auto k = kept_part(s);
        namespace c = kernels::running::continued;
        const auto held = c::count_at(k, 1, capacity);
        const auto next_row = c::count_at(k, 3, std::uint64_t{1} << 53);
        return k[0] == static_cast<double>(capacity) && held && c::count_at(k, 2, capacity - 1) && next_row &&
               *held <= *next_row && line.fits(line_part(s));
    }
};

std::optional<LineState> line_state_of(const BoundCommand& c, std::size_t slots) {
    auto line = ContinuedLine::of(c, slots);
    if (!line || slots > 4) return std::nullopt;
    return LineState{*line, slots, static_cast<std::size_t>(line->seed_rows())};
}

using Fresh = std::array<std::span<const double>, 4>;

// Rows 0 .. count - 1 of each slot into the ring, past the rows it holds.
void keep_rows(const LineState& l, std::span<double> k, const Fresh& fresh, std::size_t count) {
    const std::size_t cap = l.capacity;
    auto held = static_cast<std::size_t>(k[1]);
    auto next = static_cast<std::size_t>(k[2]);
    for (std::size_t r = 0; r < count; ++r) {
        for (std::size_t i = 0; i < l.slots; ++i) k[kKeptHeader + i * cap + next] = fresh[i][r];
        next = next + 1 == cap ? 0 : next + 1;
        held = std::min(held + 1, cap);
    }
    k[1] = static_cast<double>(held);
    k[2] = static_cast<double>(next);
    k[3] = k[3] + static_cast<double>(count);
}

// The command over the kept rows followed by `count` fresh rows of each slot, numbered from the first
// kept row: its values of the fresh rows.
std::optional<std::vector<double>> command_over(const BoundCommand& c, const LineState& l,
                                                std::span<const double> k, const Fresh& fresh, std::size_t count) {
    const std::size_t cap = l.capacity;
    const auto held = static_cast<std::size_t>(k[1]);
    const auto next = static_cast<std::size_t>(k[2]);
    NameList names;
    std::vector<Column> columns;
    std::vector<BoundDirective> operands;
    for (std::size_t i = 0; i < l.slots; ++i) {
        std::vector<double> rows;
        rows.reserve(held + count);
        for (std::size_t r = 0; r < held; ++r) rows.push_back(k[kKeptHeader + i * cap + (next + cap - held + r) % cap]);
        rows.insert(rows.end(), fresh[i].begin(), fresh[i].begin() + static_cast<std::ptrdiff_t>(count));
        // Slot i is the window's column "_i"; no command has such a name.
        names.push_back("_" + std::to_string(i));
        operands.push_back(BoundDirective{BoundDirective::Column{names.back()}});
        columns.push_back(Column::from_f64(std::move(rows)));
    }
    auto window = Frame::create(std::move(names), std::move(columns));
    if (!window) return std::nullopt;
    window->set_origin(static_cast<std::uint64_t>(k[3]) - held);
    const BoundDirective over_window{BoundCommand{c.name, std::move(operands), c.sub_command, c.arguments}};
    auto res = exec::evaluate(*window, over_window);
    if (!res || res->len() != held + count || res->kind() != ColumnKind::F64) return std::nullopt;
    return res->slice(held, held + count).to_f64_values();
}

// A continued line's seed: its state after the frame's last row, from the rows that state depends on.
std::optional<IndicatorState> continued_seed(const Frame& frame, const BoundCommand& c, const Plan& plan) {
    const auto l = line_state_of(c, plan.slots);
    if (!l) return std::nullopt;
    const std::uint64_t h = frame.height();
    const std::uint64_t from = h - std::min<std::uint64_t>(h, l->capacity);
    const bool by_name = operands_are_placeholders(c) && plan.slots == plan.series.size();
    std::array<exec::SeriesValues, 4> held;
    kernels::running::ContinuedRows rows;
    for (std::size_t i = 0; i < plan.slots; ++i) {
        auto v = by_name ? column_rows(frame, plan.series[i], from)
                         : exec::operand_values(frame, c.operands, i, plan.default_of(i));
        if (!v) return std::nullopt;
        held[i] = std::move(*v);
        std::span<const double> s = held[i].span();
        if (!by_name) s = s.subspan(std::min<std::size_t>(s.size(), static_cast<std::size_t>(from)));
        if (s.size() != h - from) return std::nullopt;
        rows.in[i] = s;
    }
    rows.count = static_cast<std::size_t>(h - from);
    IndicatorState state = l->line.start(frame.origin() + from);
    l->line.rows(state, rows);
    const std::size_t at = state.size();
    state.resize(at + l->kept_size(), 0.0);
    const std::span<double> k = std::span(state).subspan(at);
    k[0] = static_cast<double>(l->capacity);
    // Each row's slot in the ring is its number modulo the rows kept, whichever row the seed started on.
    k[2] = static_cast<double>((frame.origin() + from) % l->capacity);
    k[3] = static_cast<double>(frame.origin() + from);
    keep_rows(*l, k, rows.in, rows.count);
    return state;
}

// The rows `fresh` gives (`count` of each slot) added to a state that fits, in place: their values.
std::vector<double> continue_in_place(const BoundCommand& c, const LineState& l, std::span<double> state,
                                      const Fresh& fresh, std::size_t count) {
    std::vector<double> values(count);
    l.line.rows(l.line_part(state), {fresh, count, values.data()});
    const std::span<double> k = l.kept_part(state);
    if (std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); })) {
        // The command's own values where they are missing (the same rows missing, not always the same
        // NaN); should it fail, the line's stand.
        if (auto own = command_over(c, l, k, fresh, count))
            for (std::size_t r = 0; r < count; ++r)
                if (std::isnan(values[r])) values[r] = (*own)[r];
    }
    keep_rows(l, k, fresh, count);
    return values;
}

// Fresh rows of every slot, `added` of each, as spans; none when a slot has another count.
std::optional<Fresh> fresh_spans(const std::vector<std::vector<double>>& fresh, std::size_t slots,
                                 std::uint64_t added) {
    if (fresh.size() != slots || slots > 4) return std::nullopt;
    Fresh out{};
    for (std::size_t i = 0; i < slots; ++i) {
        if (fresh[i].size() != added) return std::nullopt;
        out[i] = fresh[i];
    }
    return out;
}

// The same from a copy of the state, which comes back with the values.
std::optional<resume::TailValues> continued_resume(const BoundCommand& c, const Plan& plan,
                                                   std::span<const double> state, std::uint64_t added,
                                                   const std::vector<std::vector<double>>& fresh) {
    const auto l = line_state_of(c, plan.slots);
    const auto spans = fresh_spans(fresh, plan.slots, added);
    if (!l || !spans || !l->fits(state)) return std::nullopt;
    IndicatorState after(state.begin(), state.end());
    auto values = continue_in_place(c, *l, after, *spans, static_cast<std::size_t>(added));
    return resume::TailValues{Column::from_f64(std::move(values)), std::move(after)};
}

// The given inputs' rows from `start` on, slot by slot.
std::optional<std::vector<std::vector<double>>> given_rows(const Plan& plan, const GivenInputs& in,
                                                           std::uint64_t start) {
    std::vector<std::vector<double>> out;
    out.reserve(plan.slots);
    for (std::size_t i = 0; i < plan.slots; ++i) {
        std::optional<exec::SeriesValues> held;
        auto v = in.slot(i, plan.default_of(i), held);
        if (!v || v->size() < start) return std::nullopt;
        const auto rows = v->subspan(static_cast<std::size_t>(start));
        out.emplace_back(rows.begin(), rows.end());
    }
    return out;
}

}  // namespace

std::optional<IndicatorState> windowed_seed(const Frame& frame, const BoundCommand& c) {
    const auto plan = plan_of(c);
    if (!plan) return std::nullopt;
    if (plan->continued) return continued_seed(frame, c, *plan);
    std::vector<std::vector<double>> inputs;
    // Default inputs are read over the kept rows alone (a converted column is not converted whole).
    const std::uint64_t h = frame.height();
    const bool by_name = operands_are_placeholders(c) && plan->slots == plan->series.size();
    const std::uint64_t from = by_name ? h - std::min(h, plan->kept()) : 0;
    for (std::size_t i = 0; i < plan->slots; ++i) {
        auto v = by_name ? column_rows(frame, plan->series[i], from)
                         : exec::operand_values(frame, c.operands, i, plan->default_of(i));
        if (!v) return std::nullopt;
        const auto s = v->span();
        // Only the rows the state keeps are copied.
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(plan->kept(), s.size()));
        inputs.emplace_back(s.end() - static_cast<std::ptrdiff_t>(k), s.end());
    }
    return state_of(inputs, (frame.origin() + frame.height()) & (plan->period - 1), plan->kept());
}

namespace {

// Rows `start` .. h - 1 recomputed over the rows the state keeps and the new rows of the inputs, which
// `fresh_rows()` gives slot by slot (rows `start` on).
template <class FreshRows>
std::optional<resume::TailValues> resume_kept(const BoundCommand& c, const Plan* plan, std::span<const double> state,
                                              std::uint64_t h, std::uint64_t start, FreshRows&& fresh_rows) {
    if (start > h || state.empty() || !plan) return std::nullopt;
    if (plan->continued) {
        auto fresh = fresh_rows();
        if (!fresh) return std::nullopt;
        return continued_resume(c, *plan, state, h - start, *fresh);
    }
    const std::size_t slots = plan->slots;
    if ((state.size() - 1) % slots != 0) return std::nullopt;
    const std::uint64_t k = (state.size() - 1) / slots;
    const double phase_f = state[0];
    if (!(phase_f >= 0.0) || phase_f >= static_cast<double>(plan->period) || phase_f != std::floor(phase_f))
        return std::nullopt;
    const std::uint64_t mask = plan->period - 1;
    const std::uint64_t phase_next = static_cast<std::uint64_t>(phase_f);

    auto fresh = fresh_rows();
    if (!fresh) return std::nullopt;
    const std::uint64_t added = h - start;
    std::vector<std::vector<double>> rows(slots);
    NameList names;
    std::vector<Column> columns;
    std::vector<BoundDirective> operands;
    for (std::size_t i = 0; i < slots; ++i) {
        const auto kept = state.subspan(1 + i * k, k);
        rows[i].reserve(k + added);
        rows[i].assign(kept.begin(), kept.end());
        rows[i].insert(rows[i].end(), (*fresh)[i].begin(), (*fresh)[i].end());
        // Slot i is the window's column "_i"; no command has such a name.
        names.push_back("_" + std::to_string(i));
        operands.push_back(BoundDirective{BoundDirective::Column{names.back()}});
        columns.push_back(Column::from_f64(std::vector<double>(rows[i].begin(), rows[i].end())));
    }
    auto window = Frame::create(std::move(names), std::move(columns));
    if (!window) return std::nullopt;
    // The first kept row's phase places the restarts where the full computation had them (the
    // period is a multiple of every restart period inside the command).
    window->set_origin((phase_next - k) & mask);
    const BoundDirective over_window{BoundCommand{c.name, std::move(operands), c.sub_command, c.arguments}};
    auto res = exec::evaluate(*window, over_window);
    if (!res) return std::nullopt;
    const std::uint64_t len = res->len();
    if (len != k + added || (res->kind() != ColumnKind::F64 && res->kind() != ColumnKind::Bool))
        return std::nullopt;
    return resume::TailValues{res->slice(len - added, len), state_of(rows, (phase_next + added) & mask, plan->kept())};
}

}  // namespace

std::optional<resume::TailValues> windowed_resume(const Frame& frame, const BoundCommand& c,
                                                  std::span<const double> state, std::uint64_t start) {
    const auto plan = plan_of(c);
    return resume_kept(c, plan ? &*plan : nullptr, state, frame.height(), start,
                       [&] { return inputs_from(frame, c, *plan, start); });
}

std::optional<resume::TailValues> windowed_resume_given(const BoundCommand& c, const WindowedPlan& plan,
                                                        const GivenInputs& in, std::span<const double> state,
                                                        std::uint64_t start) {
    return resume_kept(c, &plan, state, in.rows(), start, [&] { return given_rows(plan, in, start); });
}

std::optional<Column> windowed_resume_in_place(const Frame& frame, const BoundCommand& c, IndicatorState& state,
                                               std::uint64_t start) {
    const std::uint64_t h = frame.height();
    const auto plan = plan_of(c);
    if (!plan || !plan->continued || start > h) return std::nullopt;
    const auto l = line_state_of(c, plan->slots);
    if (!l || !l->fits(state)) return std::nullopt;
    const auto fresh = inputs_from(frame, c, *plan, start);
    if (!fresh) return std::nullopt;
    const auto spans = fresh_spans(*fresh, plan->slots, h - start);
    if (!spans) return std::nullopt;
    return Column::from_f64(continue_in_place(c, *l, state, *spans, static_cast<std::size_t>(h - start)));
}

std::optional<Column> windowed_resume_given_in_place(const BoundCommand& c, const WindowedPlan& plan,
                                                     const GivenInputs& in, IndicatorState& state,
                                                     std::uint64_t start) {
    const std::uint64_t h = in.rows();
    if (!plan.continued || start > h) return std::nullopt;
    const auto l = line_state_of(c, plan.slots);
    if (!l || !l->fits(state)) return std::nullopt;
    const auto fresh = given_rows(plan, in, start);
    if (!fresh) return std::nullopt;
    const auto spans = fresh_spans(*fresh, plan.slots, h - start);
    if (!spans) return std::nullopt;
    return Column::from_f64(continue_in_place(c, *l, state, *spans, static_cast<std::size_t>(h - start)));
}

namespace {

// Row r of the line from its state, the row's inputs read by slot(i); missing, the command's own value
// over the kept rows and it.
template <class Slot>
std::optional<double> peek_line(const BoundCommand& c, const Plan& plan, std::span<const double> state, Slot&& slot) {
    const auto l = line_state_of(c, plan.slots);
    if (!l || !l->fits(state)) return std::nullopt;
    kernels::running::ContinuedRow row{};
    for (std::size_t i = 0; i < plan.slots; ++i) {
        const auto v = slot(i);
        if (!v) return std::nullopt;
        row[i] = *v;
    }
    const auto v = l->line.peek(l->line_part(state), row);
    if (v && !std::isnan(*v)) return v;
    Fresh fresh{};
    for (std::size_t i = 0; i < plan.slots; ++i) fresh[i] = std::span(&row[i], 1);
    if (auto own = command_over(c, *l, l->kept_part(state), fresh, 1)) return own->front();
    return v;
}

}  // namespace

std::optional<double> windowed_peek(const Frame& frame, const BoundCommand& c, std::span<const double> state,
                                    std::uint64_t r) {
    if (r >= frame.height() || !operands_are_placeholders(c)) return std::nullopt;
    const auto plan = plan_of(c);
    if (!plan || !plan->continued || plan->slots != plan->series.size()) return std::nullopt;
    // Row r alone, converted where the column must be.
    return peek_line(c, *plan, state, [&](std::size_t i) -> std::optional<double> {
        auto v = column_rows(frame, plan->series[i], r);
        if (!v || v->span().empty()) return std::nullopt;
        return v->span()[0];
    });
}

std::optional<double> windowed_peek_given(const BoundCommand& c, const WindowedPlan& plan, const GivenInputs& in,
                                          std::span<const double> state, std::uint64_t r) {
    if (!plan.continued || r >= in.rows()) return std::nullopt;
    return peek_line(c, plan, state, [&](std::size_t i) -> std::optional<double> {
        std::optional<exec::SeriesValues> held;
        auto v = in.slot(i, plan.default_of(i), held);
        if (!v || v->size() <= r) return std::nullopt;
        return (*v)[static_cast<std::size_t>(r)];
    });
}

bool windowed_rows_missing(const BoundCommand& c, std::span<const double> state) {
    const auto plan = plan_of(c);
    if (!plan || state.size() <= 1) return false;
    if (!plan->continued) return std::all_of(state.begin() + 1, state.end(), [](double v) { return std::isnan(v); });
    const auto l = line_state_of(c, plan->slots);
    return l && l->fits(state) && kernels::running::continued_rows_missing(l->line_part(state));
}

}  // namespace sarnel::exec_resume
