// Continuing cached directive columns after rows are appended: the command a cached root stands
// for, the seeding of its resume state, the tail resume, the one-row step and peek, and the
// stateless tail read straight from the key text. None of these report errors: a failure is an
// absent result, after which the refresh policy recomputes the column.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "compute/state.h"
#include "core/column.h"
#include "core/frame.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/stateless.h"
#include "directive/types.h"

namespace sarnel::exec_resume {

// The command of a root: a Command node borrowed in place, or a bare name bound with its defaults.
class CommandRef {
public:
    explicit CommandRef(const BoundCommand* borrowed) : cmd_(borrowed) {}
    explicit CommandRef(BoundCommand owned) : owned_(std::move(owned)), cmd_(nullptr) {}
    CommandRef(const CommandRef&) = delete;
    CommandRef& operator=(const CommandRef&) = delete;

    const BoundCommand& get() const { return cmd_ ? *cmd_ : *owned_; }
    const BoundCommand* operator->() const { return &get(); }

private:
    std::optional<BoundCommand> owned_;
    const BoundCommand* cmd_;
};

std::optional<CommandRef> command_of(const BoundDirective& root);

// A Column node, or a Command whose operands are all default placeholders.
bool is_default_operand_root(const BoundDirective& root);
// Every operand of the command is a default placeholder: it reads the frame's default columns.
bool operands_are_placeholders(const BoundCommand& c);

// The float64 values of rows `from` .. H - 1 of a frame column: a float64 column read in place, any
// other numeric column converted over those rows only (a refresh must not convert every row).
Result<exec::SeriesValues> column_rows(const Frame& frame, std::string_view name, std::uint64_t from);
// Whether one of the named frame columns would be converted when read (an integer, float32 or bool
// column): a one-row path then reads only the rows it reaches, where a float64 one reads in place.
bool reads_converted(const Frame& frame, std::span<const std::string_view> names);

// A command's input slots, held while a form reads the spans over them.
template <std::size_t N>
struct HeldInputs {
    std::array<exec::SeriesValues, N> held;
    std::array<std::span<const double>, N> spans;
};

// Slot i read by read_one(i, names[i]) (a result or an optional of SeriesValues); nothing when a slot
// cannot be read.
template <std::size_t N, class Read>
std::optional<HeldInputs<N>> hold_inputs(std::span<const std::string_view> names, Read&& read_one) {
    if (names.size() > N) internal_error("internal error: more input slots than a form holds");
    HeldInputs<N> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto v = read_one(i, names[i]);
        if (!v) return std::nullopt;
        out.held[i] = std::move(*v);
        out.spans[i] = out.held[i].span();
    }
    return out;
}

// The input slots of `cmd` (names[i] the default column of slot i) over every row, or from row `from`
// on when it is not 0, which needs default operands.
template <std::size_t N>
std::optional<HeldInputs<N>> read_inputs(const Frame& frame, const BoundCommand& cmd,
                                         std::span<const std::string_view> names, std::uint64_t from = 0) {
    return hold_inputs<N>(names, [&](std::size_t i, std::string_view name) {
        return from == 0 ? exec::operand_values(frame, cmd.operands, i, name) : column_rows(frame, name, from);
    });
}

// The inputs of a command whose written operands the caller has evaluated, as a frame holding them as
// columns would give them: slot i is operand i's values where it is given (the caller holds them),
// else the frame's column of the slot's default series; every slot over rows `from` .. H - 1.
struct GivenInputs {
    const Frame& frame;
    std::uint64_t from;
    std::span<const std::optional<std::span<const double>>> operands;

    std::uint64_t rows() const { return frame.height() - from; }
    // Slot i's values: a float64 column's read in place, any other converted into `held`.
    std::optional<std::span<const double>> slot(std::size_t i, std::string_view default_name,
                                                std::optional<exec::SeriesValues>& held) const;
    // Slots 0 .. defaults.size() - 1 into `spans`; false when one cannot be read.
    template <std::size_t N>
    bool slots(std::span<const std::string_view> defaults, std::array<std::span<const double>, N>& spans,
               std::array<std::optional<exec::SeriesValues>, N>& held) const {
        if (defaults.size() > N) return false;
        for (std::size_t i = 0; i < defaults.size(); ++i) {
            auto s = slot(i, defaults[i], held[i]);
            if (!s) return false;
            spans[i] = *s;
        }
        return true;
    }
};

// A command continued by a recomputation over the input rows its state keeps (windowed.cpp).
struct WindowedPlan {
    std::span<const std::string_view> series;  // the default columns of the first input slots
    std::size_t slots;                         // input slots: the default columns, or more operands
    std::uint64_t period;                      // restart alignment, a power of two
    std::uint64_t memory;                      // rows before a row that its value may read
    // Its window sums are continued one row at a time (continued.h) rather than recomputed over kept
    // rows: `period` and `memory` are then unused.
    bool continued = false;
    std::uint64_t kept() const { return memory + period; }
    // Slot i's default column; a slot past the defaults is always a written operand.
    std::string_view default_of(std::size_t i) const { return i < series.size() ? series[i] : std::string_view(); }
};

// How a command over given operands continues, found in the tables by its name once, so that a tree
// refreshed at every bar does not look it up again: a stateless formula, a row of the resume table,
// a recomputation over kept rows, or a candle pattern over its kept bars.
struct GivenForm {
    std::optional<stateless::Kind> stateless;
    std::optional<std::size_t> row;  // its index in the resume table
    std::optional<WindowedPlan> windowed;
    bool candle = false;
};
// None when the command has no continuation over `operands` given operands.
std::optional<GivenForm> given_form(const BoundCommand& c, std::size_t operands);

// The state after the frame's last row: absent (not continuable here, or too little history),
// empty (a stateless command) or the indicator's layout.
std::optional<IndicatorState> seed_state(const Frame& frame, const BoundDirective& root);
// `seed_state` over the frame's first `rows` rows, its float64 columns read in place rather than copied.
std::optional<IndicatorState> seed_state_over(const Frame& frame, const BoundDirective& root, std::uint64_t rows);

// A command's values over every row and its state after row `settled` - 1 (as `seed_state` gives it
// over those rows), from one pass of its kernel; absent when the command has no such form or an input
// cannot be read (the evaluator then reports the error).
std::optional<FirstPass> first_pass(const Frame& frame, const BoundDirective& root, std::uint64_t settled);
// The values of a first pass as a column that takes their memory over.
Column values_column(FirstPass&& one);

// Whether the command has a seed and resume form here (a stateless command counts, and so do one
// continued by a recomputation over the input rows its state keeps and a candle pattern, which keeps
// its last bars).
bool has_resume_form(const BoundCommand& cmd);

// The value at row r from the state after row r - 1; the state is left as it is.
std::optional<double> peek_value(const Frame& frame, const BoundDirective& root, std::span<const double> state,
                                 std::uint64_t r);

// Whether a windowed recomputation can reproduce the full one: every command in the tree looks back
// over a bounded number of rows and does not read its row position.
bool bounded_memory(const BoundDirective& root);

// The rows before a continued row that a cached root needs to be continued exactly over a frame cut
// at its front: its margin, or more where the one-row and tail forms of its commands refuse the first
// rows of their inputs (a peek the row before the peeked one; the parabolic stops two, their lookback
// being one).
std::uint64_t rows_before_continued(const BoundDirective& root);

}  // namespace sarnel::exec_resume

namespace sarnel::resume {

struct TailValues {
    Column values;  // float64 (bool for a bool command), rows start .. H - 1
    IndicatorState state;
};

std::optional<TailValues> resume_tail(const Frame& frame, const BoundDirective& root, std::span<const double> state,
                                      std::uint64_t start, std::uint64_t row_origin);
// The same, where the root's command continues its state in place: its values, the state brought past
// them; none, the state untouched, where it does not (resume_tail then gives a new state).
std::optional<Column> resume_in_place(const Frame& frame, const BoundDirective& root, IndicatorState& state,
                                      std::uint64_t start);
// `resume_tail` of a root's command.
std::optional<TailValues> resume_command(const Frame& frame, const BoundCommand& c, std::span<const double> state,
                                         std::uint64_t start, std::uint64_t row_origin);
// The tail resume of a command over given inputs in its form (`given_form` with as many operands),
// `start` and `row_origin` counted from their first row: what `resume_tail` gives over a frame of
// those rows holding the operands as columns.
std::optional<TailValues> resume_given(const exec_resume::GivenForm& form, const BoundCommand& c,
                                       const exec_resume::GivenInputs& in, std::span<const double> state,
                                       std::uint64_t start, std::uint64_t row_origin);

struct Stepped {
    double value;
    IndicatorState state;
};

// ema, smma, rsi, cmo, atr and natr: the value at row r and the state after it.
std::optional<Stepped> step_recursive(const Frame& frame, const BoundDirective& root, std::span<const double> state,
                                      std::uint64_t r);
// The same step of a command over given inputs (`in`, row r counted from their first row); none for
// any other command.
std::optional<Stepped> step_given(const BoundCommand& c, const exec_resume::GivenInputs& in,
                                  std::span<const double> state, std::uint64_t r);
// Whether `step_given` steps the command.
bool steps_one_row(const BoundCommand& c);

// The stateless price and momentum commands, recognised from the key text alone.
std::optional<TailValues> refresh_stateless_tail(const Frame& frame, std::string_view key, std::uint64_t first);
std::optional<double> stateless_value_at(const Frame& frame, std::string_view key, std::uint64_t row);
std::optional<std::uint64_t> period_after_prefix(std::string_view key, std::string_view name);

}  // namespace sarnel::resume

namespace sarnel::exec_resume {

// Commands without recursion, whose value at a row depends only on a bounded run of rows before it:
// continued by a recomputation over their last input rows, which the state keeps.
bool windowed_command(const BoundCommand& c);
// The plan of the command over `operands` given operands (as columns of their values).
std::optional<WindowedPlan> windowed_plan_given(const BoundCommand& c, std::size_t operands);
std::optional<IndicatorState> windowed_seed(const Frame& frame, const BoundCommand& c);
std::optional<resume::TailValues> windowed_resume(const Frame& frame, const BoundCommand& c,
                                                  std::span<const double> state, std::uint64_t start);
// The same over given inputs, in the command's plan over them.
std::optional<resume::TailValues> windowed_resume_given(const BoundCommand& c, const WindowedPlan& plan,
                                                        const GivenInputs& in, std::span<const double> state,
                                                        std::uint64_t start);
// The rows from `start` on of a command whose window sums are continued one row at a time, its state
// brought past them in place (no copy of it); none, the state untouched, for any other command or a
// state that does not fit.
std::optional<Column> windowed_resume_in_place(const Frame& frame, const BoundCommand& c, IndicatorState& state,
                                               std::uint64_t start);
// The same over given inputs, in the command's plan over them.
std::optional<Column> windowed_resume_given_in_place(const BoundCommand& c, const WindowedPlan& plan,
                                                     const GivenInputs& in, IndicatorState& state,
                                                     std::uint64_t start);
// The value at row r of such a command on its default inputs, from its state after row r - 1.
std::optional<double> windowed_peek(const Frame& frame, const BoundCommand& c, std::span<const double> state,
                                    std::uint64_t r);
// The same over given inputs (row r counted from their first row).
std::optional<double> windowed_peek_given(const BoundCommand& c, const WindowedPlan& plan, const GivenInputs& in,
                                          std::span<const double> state, std::uint64_t r);
// Whether every input row a windowed command's state keeps is missing (each later window then holds
// missing rows only, while its inputs stay missing).
bool windowed_rows_missing(const BoundCommand& c, std::span<const double> state);

}  // namespace sarnel::exec_resume
