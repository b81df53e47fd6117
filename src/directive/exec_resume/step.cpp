// The one-row paths: a recursive step that also gives the state after the row, and the peek that
// leaves the state alone. Both call the indicators' own step and peek forms, which share their
// arithmetic with the batch and resume forms.
#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "compute/indicators/directional.h"
#include "compute/indicators/group_a.h"
#include "compute/indicators/group_b.h"
#include "compute/indicators/momentum.h"
#include "compute/indicators/oscillators.h"
#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/kama.h"
#include "compute/indicators/trend/ma.h"
#include "compute/indicators/trend/macd.h"
#include "compute/indicators/trend/sar.h"
#include "compute/indicators/trend/volatility.h"
#include "compute/indicators/volume.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/resume.h"

namespace sarnel::exec_resume {
namespace {

using Span = std::span<const double>;
using Value = std::optional<double>;
inline constexpr std::string_view O = "open", H = "high", L = "low", C = "close", V = "volume";

struct Ctx {
    std::array<Span, 4> in;
    const BoundCommand& cmd;
    std::uint64_t r;
    Span state;

    std::uint64_t u(std::size_t i) const { return exec::as_usize(cmd.arguments, i); }
    double f(std::size_t i) const { return exec::as_f64(cmd.arguments, i); }
    bool sub_is(std::string_view s) const { return cmd.sub_command && *cmd.sub_command == s; }
};

// ---- one-row step --------------------------------------------------------------------------------

using StepFn = std::optional<resume::Stepped> (*)(const Ctx&);

struct StepRow {
    std::string_view name;
    std::array<std::string_view, 3> inputs;
    std::size_t input_count;
    StepFn step;
};

std::optional<resume::Stepped> one_slot(Value v) {
    if (!v) return std::nullopt;
    return resume::Stepped{*v, {*v}};
}

std::optional<resume::Stepped> averages(const std::optional<std::array<double, 3>>& s) {
    if (!s) return std::nullopt;
    return resume::Stepped{(*s)[0], {(*s)[1], (*s)[2]}};
}

constexpr StepRow kStepRows[] = {
    {"ema", {C}, 1, [](const Ctx& c) { return one_slot(ma::ema_peek(c.in[0], c.u(0), c.r, c.state)); }},
    {"smma", {C}, 1, [](const Ctx& c) { return one_slot(ma::smma_peek(c.in[0], c.u(0), c.r, c.state)); }},
    {"rsi", {C}, 1, [](const Ctx& c) { return averages(oscillators::rsi_step(c.in[0], c.u(0), c.r, c.state)); }},
    {"cmo", {C}, 1, [](const Ctx& c) { return averages(oscillators::cmo_step(c.in[0], c.u(0), c.r, c.state)); }},
    {"atr", {H, L, C}, 3,
     [](const Ctx& c) { return one_slot(volatility::atr_peek(c.in[0], c.in[1], c.in[2], c.u(0), c.r, c.state)); }},
    {"natr", {H, L, C}, 3,
     [](const Ctx& c) -> std::optional<resume::Stepped> {
         auto atr = volatility::atr_peek(c.in[0], c.in[1], c.in[2], c.u(0), c.r, c.state);
         if (!atr) return std::nullopt;
         return resume::Stepped{(*atr / c.in[2][c.r]) * 100.0, {*atr}};
     }},
};

// The step row of a command, by name; null when the command has no one-row step.
const StepRow* step_row(std::string_view name) {
    const auto* row = std::find_if(std::begin(kStepRows), std::end(kStepRows),
                                   [name](const StepRow& r) { return r.name == name; });
    return row == std::end(kStepRows) ? nullptr : row;
}

// ---- peek ----------------------------------------------------------------------------------------

using PeekFn = Value (*)(const Ctx&);
using AcceptFn = bool (*)(const BoundCommand&);
using ReachFn = std::uint64_t (*)(const BoundCommand&);

struct PeekRow {
    std::string_view name;
    AcceptFn accepts;
    std::array<std::string_view, 4> inputs;
    std::size_t input_count;
    PeekFn peek;
    // How many rows before the peeked one the peek reads or requires to exist (null: one).
    ReachFn reach = nullptr;
};

bool no_sub(const BoundCommand& c) { return !c.sub_command; }
bool any_sub(const BoundCommand& c) { return c.sub_command.has_value(); }
bool macd_sub(const BoundCommand& c) {
    return c.sub_command && (*c.sub_command == "signal" || *c.sub_command == "histogram");
}
// The parabolic peeks refuse the first two rows.
std::uint64_t two_rows(const BoundCommand&) { return 2; }
// KAMA's efficiency ratio reads n rows back (the change leaving its volatility sum is kept).
std::uint64_t kama_rows(const BoundCommand& c) { return exec::as_usize(c.arguments, 0); }

// clang-format off
constexpr PeekRow kPeekRows[] = {
    {"ad", nullptr, {H, L, C, V}, 4,
     [](const Ctx& c) { return volume::ad_peek(c.in[0], c.in[1], c.in[2], c.in[3], c.r, c.state); }},
    {"obv", nullptr, {C, V}, 2, [](const Ctx& c) { return volume::obv_peek(c.in[0], c.in[1], c.r, c.state); }},
    {"t3", nullptr, {C}, 1, [](const Ctx& c) { return cascade::t3_peek(c.in[0], c.u(0), c.f(1), c.r, c.state); }},
    {"tema", nullptr, {C}, 1, [](const Ctx& c) { return cascade::tema_peek(c.in[0], c.u(0), c.r, c.state); }},
    {"dema", nullptr, {C}, 1, [](const Ctx& c) { return cascade::dema_peek(c.in[0], c.u(0), c.r, c.state); }},
    {"trix", nullptr, {C}, 1, [](const Ctx& c) { return momentum::trix_peek(c.in[0], c.u(0), c.r, c.state); }},
    {"kama", nullptr, {C}, 1, [](const Ctx& c) { return kama::kama_peek(c.in[0], c.u(0), c.r, c.state); },
     kama_rows},
    {"macd", no_sub, {C}, 1, [](const Ctx& c) { return macd::macd_peek(c.in[0], c.u(0), c.u(1), c.r, c.state); }},
    {"macd", macd_sub, {C}, 1,
     [](const Ctx& c) {
         return macd::macd_signal_peek(c.in[0], c.u(0), c.u(1), c.u(2), c.sub_is("histogram"), c.r, c.state);
     }},
    {"macdfix", no_sub, {C}, 1, [](const Ctx& c) { return macd::macd_peek(c.in[0], 12, 26, c.r, c.state); }},
    {"macdfix", macd_sub, {C}, 1,
     [](const Ctx& c) {
         return macd::macd_signal_peek(c.in[0], 12, 26, c.u(0), c.sub_is("histogram"), c.r, c.state);
     }},
    {"sar", nullptr, {H, L}, 2, [](const Ctx& c) { return sar::sar_peek(c.in[0], c.in[1], c.r, c.state); },
     two_rows},
    {"sarext", nullptr, {H, L}, 2,
     [](const Ctx& c) { return sar::sarext_peek(c.in[0], c.in[1], c.f(1), c.r, c.state); }, two_rows},
    {"dx", nullptr, {H, L, C}, 3,
     [](const Ctx& c) { return directional::dx_peek(c.in[0], c.in[1], c.in[2], c.u(0), c.r, c.state); }},
    {"adx", nullptr, {H, L, C}, 3,
     [](const Ctx& c) { return directional::adx_peek(c.in[0], c.in[1], c.in[2], c.u(0), c.r, c.state); }},
    {"adxr", nullptr, {H, L, C}, 3,
     [](const Ctx& c) { return directional::adxr_peek(c.in[0], c.in[1], c.in[2], c.u(0), c.r, c.state); }},
    {"plus_di", nullptr, {H, L, C}, 3,
     [](const Ctx& c) { return directional::plus_di_peek(c.in[0], c.in[1], c.in[2], c.u(0), c.r, c.state); }},
    {"minus_di", nullptr, {H, L, C}, 3,
     [](const Ctx& c) { return directional::minus_di_peek(c.in[0], c.in[1], c.in[2], c.u(0), c.r, c.state); }},
    {"plus_dm", nullptr, {H, L}, 2,
     [](const Ctx& c) { return directional::plus_dm_peek(c.in[0], c.in[1], c.u(0), c.r, c.state); }},
    {"minus_dm", nullptr, {H, L}, 2,
     [](const Ctx& c) { return directional::minus_dm_peek(c.in[0], c.in[1], c.u(0), c.r, c.state); }},
    {"pvt", nullptr, {C, V}, 2, [](const Ctx& c) { return group_a::pvt_peek(c.in[0], c.in[1], c.r, c.state); }},
    {"nvi", nullptr, {C, V}, 2, [](const Ctx& c) { return group_a::nvi_peek(c.in[0], c.in[1], c.r, c.state); }},
    {"pvi", nullptr, {C, V}, 2, [](const Ctx& c) { return group_a::pvi_peek(c.in[0], c.in[1], c.r, c.state); }},
    {"efi", nullptr, {C, V}, 2,
     [](const Ctx& c) { return group_a::efi_peek(c.in[0], c.in[1], c.u(0), c.r, c.state); }},
    {"tsi", nullptr, {C}, 1,
     [](const Ctx& c) { return group_a::tsi_peek(c.in[0], c.u(0), c.u(1), c.r, c.state); }},
    {"mass_index", nullptr, {H, L}, 2,
     [](const Ctx& c) { return group_a::mass_index_peek(c.in[0], c.in[1], c.u(0), c.r, c.state); }},
    {"wad", nullptr, {H, L, C}, 3,
     [](const Ctx& c) { return group_b::wad_peek(c.in[0], c.in[1], c.in[2], c.r, c.state); }},
    {"keltner", no_sub, {C}, 1, [](const Ctx& c) { return ma::ema_peek(c.in[0], c.u(0), c.r, c.state); }},
    {"keltner", any_sub, {H, L, C}, 3,
     [](const Ctx& c) {
         return group_b::keltner_peek(c.in[2], c.in[0], c.in[1], c.u(0), c.u(1), c.f(2), c.sub_is("upper"), c.r,
                                      c.state);
     }},
    {"supertrend", nullptr, {H, L, C}, 3,
     [](const Ctx& c) {
         return group_b::supertrend_peek(c.in[0], c.in[1], c.in[2], c.u(0), c.f(1), c.sub_is("direction"), c.r,
                                         c.state);
     }},
};
// clang-format on

// The peek row of a command, by name and form; null when it has none.
const PeekRow* peek_row(const BoundCommand& c) {
    for (const PeekRow& row : kPeekRows)
        if (row.name == c.name && (!row.accepts || row.accepts(c))) return &row;
    return nullptr;
}

// The rows before a peeked row that a command's peek reads or requires to exist; 0 without a peek.
std::uint64_t peek_reach(const BoundCommand& c) {
    const PeekRow* row = peek_row(c);
    if (!row) return 0;
    return row->reach ? row->reach(c) : 1;
}

// The rows before a continued row that the forms of the commands in a tree refuse to do without,
// where their lookback does not already count them.
std::uint64_t refused_rows(const BoundDirective& d) {
    if (const auto* c = std::get_if<BoundCommand>(&d.node)) {
        std::uint64_t rows = peek_reach(*c);
        for (const BoundDirective& op : c->operands) rows = std::max(rows, refused_rows(op));
        return rows;
    }
    if (const auto* u = std::get_if<BoundDirective::Unary>(&d.node)) return refused_rows(*u->child);
    if (const auto* b = std::get_if<BoundDirective::Binary>(&d.node))
        return std::max(refused_rows(*b->left), refused_rows(*b->right));
    // A bare name that is a command is run as one.
    if (auto cmd = command_of(d)) return peek_reach(cmd->get());
    return 0;
}

}  // namespace

std::uint64_t rows_before_continued(const BoundDirective& root) {
    // A forming bar is peeked where a state describes the rows before it; the tail resumes of the
    // parabolic stops refuse the rows their peeks refuse.
    return std::max(root.margin(), refused_rows(root));
}

std::optional<double> peek_value(const Frame& frame, const BoundDirective& root, std::span<const double> state,
                                 std::uint64_t r) {
    auto cmd = command_of(root);
    if (!cmd || r >= frame.height()) return std::nullopt;
    const PeekRow* row = peek_row(cmd->get());
    if (!row) return windowed_peek(frame, cmd->get(), state, r);
    // As in a step, inputs that must be converted are read over the rows the peek reaches only.
    std::uint64_t from = 0;
    if (operands_are_placeholders(cmd->get()) && reads_converted(frame, std::span(row->inputs).first(row->input_count)))
        from = r - std::min<std::uint64_t>(r, row->reach ? row->reach(cmd->get()) : 1);
    auto in = read_inputs<4>(frame, cmd->get(), std::span(row->inputs).first(row->input_count), from);
    if (!in) return std::nullopt;
    return row->peek(Ctx{in->spans, cmd->get(), r - from, state});
}

}  // namespace sarnel::exec_resume

namespace sarnel::resume {

std::optional<Stepped> step_recursive(const Frame& frame, const BoundDirective& root, std::span<const double> state,
                                      std::uint64_t r) {
    using namespace exec_resume;
    auto cmd = command_of(root);
    if (!cmd || r >= frame.height()) return std::nullopt;
    const StepRow* row = step_row(cmd->get().name);
    if (!row) return std::nullopt;
    // Every step reads rows r - 1 and r alone and tells row 0 apart from the others: inputs that
    // must be converted are read from row r - 1 on, so that a step costs the same whatever the
    // frame's length.
    const auto inputs = std::span(row->inputs).first(row->input_count);
    std::uint64_t from = 0;
    if (operands_are_placeholders(cmd->get()) && reads_converted(frame, inputs))
        from = r - std::min<std::uint64_t>(r, 1);
    auto in = read_inputs<4>(frame, cmd->get(), inputs, from);
    if (!in) return std::nullopt;
    return row->step(Ctx{in->spans, cmd->get(), r - from, state});
}

std::optional<Stepped> step_given(const BoundCommand& c, const exec_resume::GivenInputs& in,
                                  std::span<const double> state, std::uint64_t r) {
    using namespace exec_resume;
    if (r >= in.rows()) return std::nullopt;
    const StepRow* row = step_row(c.name);
    if (!row) return std::nullopt;
    std::array<std::span<const double>, 4> spans{};
    std::array<std::optional<exec::SeriesValues>, 4> held;
    if (!in.slots(std::span(row->inputs).first(row->input_count), spans, held)) return std::nullopt;
    return row->step(Ctx{spans, c, r, state});
}

bool steps_one_row(const BoundCommand& c) { return exec_resume::step_row(c.name) != nullptr; }

}  // namespace sarnel::resume
