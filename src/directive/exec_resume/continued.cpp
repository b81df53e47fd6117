// The window-sum lines a refresh continues one row at a time: a table of commands, each with the
// layout of its state and the continued forms of its kernel.
#include "directive/exec_resume/continued.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "compute/indicators/continued.h"
#include "directive/exec/evaluate.h"

namespace sarnel::exec_resume {

namespace {

namespace running = kernels::running;
using Span = std::span<const double>;
using running::ContinuedRows;
using Row = running::ContinuedRow;

struct Ctx {
    const BoundCommand& cmd;
    std::uint64_t u(std::size_t i) const { return exec::as_usize(cmd.arguments, i); }
    double f(std::size_t i) const { return exec::as_f64(cmd.arguments, i); }
};

using AcceptFn = bool (*)(const BoundCommand&);
using WindowFn = std::uint64_t (*)(const Ctx&);
using StartFn = IndicatorState (*)(const Ctx&, std::uint64_t next_row, std::uint64_t seen);
using FitsFn = bool (*)(const Ctx&, Span);
using RowsFn = void (*)(const Ctx&, std::span<double>, const ContinuedRows&);
using PeekFn = std::optional<double> (*)(const Ctx&, Span, const Row&);

bool sub_is(const BoundCommand& c, std::string_view s) { return c.sub_command && *c.sub_command == s; }
bool no_sub(const BoundCommand& c) { return !c.sub_command; }
bool upper(const BoundCommand& c) { return sub_is(c, "upper"); }
bool lower(const BoundCommand& c) { return sub_is(c, "lower"); }
// The simple average: the type argument left out or 0.
bool simple_type(const BoundCommand& c) {
    if (c.arguments.size() < 2) return true;
    const auto* t = std::get_if<std::uint64_t>(&c.arguments[1].value);
    return t && *t == 0;
}

std::uint64_t first_arg(const Ctx& c) { return c.u(0); }

// One pass of windows of the first argument's rows over M series with K sums.
template <std::size_t M, std::size_t K>
IndicatorState one_pass(const Ctx& c, std::uint64_t next_row, std::uint64_t seen) {
    return running::continued_state(static_cast<std::size_t>(c.u(0)), M, K, next_row, seen);
}
template <std::size_t M, std::size_t K>
bool one_pass_fits(const Ctx& c, Span s) {
    return running::continued_passes(s, 0, {{static_cast<std::size_t>(c.u(0)), M, K}});
}

template <statistic::LineValue V>
void line_rows(const Ctx&, std::span<double> s, const ContinuedRows& r) {
    statistic::line_rows(s, r, V);
}
template <statistic::LineValue V>
std::optional<double> line_peek(const Ctx&, Span s, const Row& x) {
    return statistic::line_peek(s, x, V);
}

template <kernels::BandValue V>
void band_rows(const Ctx& c, std::span<double> s, const ContinuedRows& r) {
    kernels::band_rows(s, r, V, V == kernels::BandValue::width ? 2.0 : c.f(1));
}
template <kernels::BandValue V>
std::optional<double> band_peek(const Ctx& c, Span s, const Row& x) {
    return kernels::band_peek(s, x, V, V == kernels::BandValue::width ? 2.0 : c.f(1));
}

void mean_rows(const Ctx&, std::span<double> s, const ContinuedRows& r) { kernels::rolling_mean_rows(s, r); }
std::optional<double> mean_peek(const Ctx&, Span s, const Row& x) { return kernels::rolling_mean_peek(s, x); }

}  // namespace

struct LineRow {
    std::string_view name;
    AcceptFn accepts;    // null accepts every form
    std::size_t inputs;  // the input slots it reads
    WindowFn window;     // its longest window
    StartFn start;
    FitsFn fits;
    RowsFn rows;
    PeekFn peek;
};

namespace {

using statistic::LineValue;
using kernels::BandValue;

// clang-format off
constexpr LineRow kLines[] = {
    {"var", nullptr, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>,
     [](const Ctx&, std::span<double> s, const ContinuedRows& r) { statistic::var_rows(s, r, false, 1.0); },
     [](const Ctx&, Span s, const Row& x) { return statistic::var_peek(s, x, false, 1.0); }},
    {"stddev", nullptr, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>,
     [](const Ctx& c, std::span<double> s, const ContinuedRows& r) { statistic::var_rows(s, r, true, c.f(1)); },
     [](const Ctx& c, Span s, const Row& x) { return statistic::var_peek(s, x, true, c.f(1)); }},
    {"ma", simple_type, 1, first_arg, one_pass<1, 1>, one_pass_fits<1, 1>, mean_rows, mean_peek},
    {"boll", no_sub, 1, first_arg, one_pass<1, 1>, one_pass_fits<1, 1>, mean_rows, mean_peek},
    {"boll", upper, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>, band_rows<BandValue::upper>,
     band_peek<BandValue::upper>},
    {"boll", lower, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>, band_rows<BandValue::lower>,
     band_peek<BandValue::lower>},
    {"bbw", nullptr, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>, band_rows<BandValue::width>,
     band_peek<BandValue::width>},
    {"accbands", no_sub, 1, first_arg, one_pass<1, 1>, one_pass_fits<1, 1>, mean_rows, mean_peek},
    {"linearreg", nullptr, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>, line_rows<LineValue::linearreg>,
     line_peek<LineValue::linearreg>},
    {"linearreg_slope", nullptr, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>, line_rows<LineValue::slope>,
     line_peek<LineValue::slope>},
    {"linearreg_intercept", nullptr, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>,
     line_rows<LineValue::intercept>, line_peek<LineValue::intercept>},
    {"linearreg_angle", nullptr, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>, line_rows<LineValue::angle>,
     line_peek<LineValue::angle>},
    {"tsf", nullptr, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>, line_rows<LineValue::tsf>,
     line_peek<LineValue::tsf>},
    {"correl", nullptr, 2, first_arg, one_pass<2, 5>, one_pass_fits<2, 5>,
     [](const Ctx&, std::span<double> s, const ContinuedRows& r) { statistic::correl_rows(s, r); },
     [](const Ctx&, Span s, const Row& x) { return statistic::correl_peek(s, x); }},
    {"beta", nullptr, 2, first_arg,
     [](const Ctx& c, std::uint64_t next_row, std::uint64_t seen) { return statistic::beta_state(c.u(0), next_row, seen); },
     [](const Ctx& c, Span s) { return statistic::beta_fits(s, c.u(0)); },
     [](const Ctx&, std::span<double> s, const ContinuedRows& r) { statistic::beta_rows(s, r); },
     [](const Ctx&, Span s, const Row& x) { return statistic::beta_peek(s, x); }},
};
// clang-format on

}  // namespace

std::optional<ContinuedLine> ContinuedLine::of(const BoundCommand& c, std::size_t slots) {
    for (const LineRow& row : kLines) {
        if (row.name != c.name || (row.accepts && !row.accepts(c))) continue;
        if (row.inputs != slots || !running::continued_window(row.window(Ctx{c}))) return std::nullopt;
        return ContinuedLine(&row, c);
    }
    return std::nullopt;
}

std::uint64_t ContinuedLine::seed_rows() const { return 2 * row_->window(Ctx{*cmd_}) + 4; }

IndicatorState ContinuedLine::start(std::uint64_t next_row, std::uint64_t seen) const {
    return row_->start(Ctx{*cmd_}, next_row, seen);
}

bool ContinuedLine::fits(std::span<const double> state) const { return row_->fits(Ctx{*cmd_}, state); }

void ContinuedLine::rows(std::span<double> state, const ContinuedRows& rows) const {
    row_->rows(Ctx{*cmd_}, state, rows);
}

std::optional<double> ContinuedLine::peek(std::span<const double> state, const Row& row) const {
    return row_->peek(Ctx{*cmd_}, state, row);
}

}  // namespace sarnel::exec_resume
