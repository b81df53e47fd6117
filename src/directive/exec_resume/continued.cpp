// The window-sum lines a refresh continues one row at a time: a table of commands, each with the
// layout of its state and the continued forms of its kernel.
#include "directive/exec_resume/continued.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

#include "compute/indicators/continued.h"
#include "directive/exec/evaluate.h"

namespace sarnel::exec_resume {

namespace {

namespace running = kernels::running;
using Span = std::span<const double>;
using running::ContinuedRows;
using Row = running::ContinuedRow;

// The bound command as the table's functions see it. It holds a reference, so it must not outlive
// the command; ContinuedLine builds a fresh one for each call into the table.
struct Ctx {
    const BoundCommand& cmd;
    std::uint64_t u(std::size_t i) const { return exec::as_usize(cmd.arguments, i); }
    double f(std::size_t i) const { return exec::as_f64(cmd.arguments, i); }
};

using AcceptFn = bool (*)(const BoundCommand&);
using WindowFn = std::uint64_t (*)(const Ctx&);
using StartFn = IndicatorState (*)(const Ctx&, std::uint64_t next_row);
using FitsFn = bool (*)(const Ctx&, Span);
using RowsFn = void (*)(const Ctx&, std::span<double>, const ContinuedRows&);
using PeekFn = std::optional<double> (*)(const Ctx&, Span, const Row&);

// An absent sub-command matches no name, so a row that asks for one is passed over when the
// command has none.
bool sub_is(const BoundCommand& c, std::string_view s) { return c.sub_command && *c.sub_command == s; }
// Needed where one name has several rows: plain boll must not take the row of its upper or lower
// band, whose state keeps two sums and not one.
bool no_sub(const BoundCommand& c) { return !c.sub_command; }
bool upper(const BoundCommand& c) { return sub_is(c, "upper"); }
bool lower(const BoundCommand& c) { return sub_is(c, "lower"); }
bool ama(const BoundCommand& c) { return sub_is(c, "ama"); }
// The simple average: argument i, the type, is 0.
template <std::size_t I>
bool simple_type(const BoundCommand& c) {
    // The size is tested before the argument is indexed. Too few arguments, or a value held as
    // another type such as a double, leave t null, and the command is then refused and not taken
    // for a simple average.
    const auto* t = c.arguments.size() > I ? std::get_if<std::uint64_t>(&c.arguments[I].value) : nullptr;
    return t && *t == 0;
}

std::uint64_t first_arg(const Ctx& c) { return c.u(0); }
// The largest of the first N arguments, in whatever order they are given: with N = 4, the periods
// 3, 6, 12 and 24 give 24.
template <std::size_t N>
std::uint64_t longest_arg(const Ctx& c) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < N; ++i) w = std::max(w, c.u(i));
    return w;
}

// One pass of windows of the first argument's rows over M series with K sums.
template <std::size_t M, std::size_t K>
IndicatorState one_pass(const Ctx& c, std::uint64_t next_row) {
    // The period comes from the command while M and K are fixed by the table row, so two commands
    // of the same row have states of different layouts when their periods differ.
    return running::continued_state(static_cast<std::size_t>(c.u(0)), M, K, next_row);
}
// Describes the same period, M and K as one_pass does. A row of kLines must therefore give both
// templates the same two numbers, or the states it starts would be measured against another
// layout.
template <std::size_t M, std::size_t K>
bool one_pass_fits(const Ctx& c, Span s) {
    return running::continued_passes(s, 0, {{static_cast<std::size_t>(c.u(0)), M, K}});
}

// The pair of simple averages of periods F and S (argument indexes; the literal 1 where F is kOne),
// combined by `percent`, and averaged again over argument A where A is not kNone.
constexpr std::size_t kOne = 100, kNone = 101;
// The choice is made at compile time, so the two markers never reach c.u as indexes. They only
// have to stay above the argument indexes the table uses, the highest of which is 4 for a pair.
template <std::size_t I>
std::uint64_t period_at(const Ctx& c) {
    if constexpr (I == kOne) {
        return 1;
    } else if constexpr (I == kNone) {
        return 0;
    } else {
        return c.u(I);
    }
}
// The rows a value reaches back over: the line's longer window, and its average's over the line.
template <std::size_t F, std::size_t S, std::size_t A>
std::uint64_t pair_window(const Ctx& c) {
    // For dma with arguments 10, 50 and 10 the line alone gives max(10, 50) + 0 = 50, and its ama
    // form gives 50 + 10 = 60. For bias with period 6 it is max(1, 6) + 0 = 6.
    return std::max(period_at<F>(c), period_at<S>(c)) + period_at<A>(c);
}
// A third period of 0, which kNone yields, stands for a line that is not averaged again. The three
// indexes must be the same here, in pair_window and in pair_fits, since each reads the periods
// from the command anew.
template <std::size_t F, std::size_t S, std::size_t A>
IndicatorState pair_state(const Ctx& c, std::uint64_t next_row) {
    return exec::mean_pair_state(period_at<F>(c), period_at<S>(c), period_at<A>(c), next_row);
}
template <std::size_t F, std::size_t S, std::size_t A>
bool pair_fits(const Ctx& c, Span s) {
    return exec::mean_pair_fits(s, period_at<F>(c), period_at<S>(c), period_at<A>(c));
}
// macdext with every average simple: its line (types at 1 and 3), and its signal's type at 5.
bool macdext_simple(const BoundCommand& c) {
    if (!simple_type<1>(c) || !simple_type<3>(c)) return false;
    // The signal's type is looked at only where the signal takes part, so the plain line is
    // accepted whatever argument 5 holds. Any sub-command besides signal and histogram is refused.
    return !c.sub_command || ((sub_is(c, "signal") || sub_is(c, "histogram")) && simple_type<5>(c));
}
// The three forms need separate rows: the line keeps no average over itself, while signal and
// histogram both add one over argument 4 and differ only in the last flag passed to the kernel.
bool macdext_line(const BoundCommand& c) { return no_sub(c) && macdext_simple(c); }
bool macdext_signal(const BoundCommand& c) { return sub_is(c, "signal") && macdext_simple(c); }
bool macdext_histogram(const BoundCommand& c) { return sub_is(c, "histogram") && macdext_simple(c); }

// One place for the order of the four periods, so that the state's start and its check cannot
// disagree on it.
std::array<std::uint64_t, 4> bbi_periods(const Ctx& c) { return {c.u(0), c.u(1), c.u(2), c.u(3)}; }

// A line whose state its kernel lays out itself, from the first argument.
template <auto State>
IndicatorState own_state(const Ctx& c, std::uint64_t next_row) {
    // State is a function given as a template argument, which lets kernels with layouts of their
    // own share this one StartFn. It is called with the period and the next row only.
    return State(c.u(0), next_row);
}
// The counterpart of own_state: a table row must pair the two functions of the same kernel, and
// both read the period from argument 0.
template <auto Fits>
bool own_fits(const Ctx& c, Span s) {
    return Fits(s, c.u(0));
}
// A kernel's form over the state and the rows (or the row it peeks), with the values Extra reads from
// the command after them.
std::tuple<> nothing(const Ctx&) { return {}; }
// Turns constants of the table row into trailing arguments: with fixed<false, 1.0>, rows_by calls
// Form(s, r, false, 1.0).
template <auto... V>
std::tuple<decltype(V)...> fixed(const Ctx&) {
    return {V...};
}
// stddev shares its kernel with var: it passes true where var passes false, and its argument 1
// where var passes 1.0.
std::tuple<bool, double> deviation(const Ctx& c) { return {true, c.f(1)}; }
// The width form uses the constant 2.0 and does not read argument 1; the upper and lower bands
// take their factor from it.
template <kernels::BandValue V>
std::tuple<kernels::BandValue, double> band(const Ctx& c) {
    return {V, V == kernels::BandValue::width ? 2.0 : c.f(1)};
}

// Form and Extra are template arguments and not captured values, so each instantiation is a plain
// function whose address fits RowsFn and can stand in a constexpr table. With the default Extra
// the tuple is empty and the call is Form(s, r).
template <auto Form, auto Extra = nothing>
void rows_by(const Ctx& c, std::span<double> s, const ContinuedRows& r) {
    std::apply([&](auto... a) { Form(s, r, a...); }, Extra(c));
}
// The read-only twin of rows_by: the state comes as a span of const doubles. Both must be given
// the same Extra in a table row, or a peeked value would differ from the one written when the row
// is added.
template <auto Form, auto Extra = nothing>
std::optional<double> peek_by(const Ctx& c, Span s, const Row& x) {
    return std::apply([&](auto... a) { return Form(s, x, a...); }, Extra(c));
}

}  // namespace

// One form of a command with the functions that continue it. It stays outside the unnamed
// namespace because the header declares it as sarnel::exec_resume::LineRow, and a definition
// inside would be a different type.
struct LineRow {
    // Not unique: boll, accbands, dma and macdext have several rows each, told apart by `accepts`.
    std::string_view name;
    AcceptFn accepts;    // null accepts every form
    std::size_t inputs;  // the input slots it reads
    WindowFn window;     // the rows a value reaches back over: its longest window, or a chain's added
    StartFn start;
    FitsFn fits;
    RowsFn rows;
    PeekFn peek;
};

namespace {

using statistic::LineValue;
using kernels::BandValue;
using bands::Side;

// clang-format off
constexpr LineRow kLines[] = {
    {"var", nullptr, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>,
     rows_by<statistic::var_continue, fixed<false, 1.0>>, peek_by<statistic::var_peek, fixed<false, 1.0>>},
    {"stddev", nullptr, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>,
     rows_by<statistic::var_continue, deviation>, peek_by<statistic::var_peek, deviation>},
    {"ma", simple_type<1>, 1, first_arg, one_pass<1, 1>, one_pass_fits<1, 1>,
     rows_by<kernels::rolling_mean_continue>, peek_by<kernels::rolling_mean_peek>},
    {"boll", no_sub, 1, first_arg, one_pass<1, 1>, one_pass_fits<1, 1>,
     rows_by<kernels::rolling_mean_continue>, peek_by<kernels::rolling_mean_peek>},
    {"boll", upper, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>,
     rows_by<kernels::band_continue, band<BandValue::upper>>, peek_by<kernels::band_peek, band<BandValue::upper>>},
    {"boll", lower, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>,
     rows_by<kernels::band_continue, band<BandValue::lower>>, peek_by<kernels::band_peek, band<BandValue::lower>>},
    {"bbw", nullptr, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>,
     rows_by<kernels::band_continue, band<BandValue::width>>, peek_by<kernels::band_peek, band<BandValue::width>>},
    {"accbands", no_sub, 1, first_arg, one_pass<1, 1>, one_pass_fits<1, 1>,
     rows_by<kernels::rolling_mean_continue>, peek_by<kernels::rolling_mean_peek>},
    {"accbands", upper, 2, first_arg, one_pass<1, 1>, one_pass_fits<1, 1>,
     rows_by<bands::accbands_continue, fixed<Side::Upper>>, peek_by<bands::accbands_peek, fixed<Side::Upper>>},
    {"accbands", lower, 2, first_arg, one_pass<1, 1>, one_pass_fits<1, 1>,
     rows_by<bands::accbands_continue, fixed<Side::Lower>>, peek_by<bands::accbands_peek, fixed<Side::Lower>>},
    {"linearreg", nullptr, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>,
     rows_by<statistic::line_continue, fixed<LineValue::linearreg>>,
     peek_by<statistic::line_peek, fixed<LineValue::linearreg>>},
    {"linearreg_slope", nullptr, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>,
     rows_by<statistic::line_continue, fixed<LineValue::slope>>, peek_by<statistic::line_peek, fixed<LineValue::slope>>},
    {"linearreg_intercept", nullptr, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>,
     rows_by<statistic::line_continue, fixed<LineValue::intercept>>,
     peek_by<statistic::line_peek, fixed<LineValue::intercept>>},
    {"linearreg_angle", nullptr, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>,
     rows_by<statistic::line_continue, fixed<LineValue::angle>>, peek_by<statistic::line_peek, fixed<LineValue::angle>>},
    {"tsf", nullptr, 1, first_arg, one_pass<1, 2>, one_pass_fits<1, 2>,
     rows_by<statistic::line_continue, fixed<LineValue::tsf>>, peek_by<statistic::line_peek, fixed<LineValue::tsf>>},
    {"correl", nullptr, 2, first_arg, one_pass<2, 5>, one_pass_fits<2, 5>, rows_by<statistic::correl_continue>,
     peek_by<statistic::correl_peek>},
    {"beta", nullptr, 2, first_arg, own_state<statistic::beta_state>, own_fits<statistic::beta_fits>,
     rows_by<statistic::beta_continue>, peek_by<statistic::beta_peek>},
    {"sum", nullptr, 1, first_arg, one_pass<1, 1>, one_pass_fits<1, 1>, rows_by<math_ops::sum_continue>,
     peek_by<math_ops::sum_peek>},
    {"vwma", nullptr, 2, first_arg, one_pass<2, 2>, one_pass_fits<2, 2>, rows_by<ma::vwma_continue>,
     peek_by<ma::vwma_peek>},
    {"bbi", nullptr, 1, longest_arg<4>,
     [](const Ctx& c, std::uint64_t next_row) { return ma::bbi_state(bbi_periods(c), next_row); },
     [](const Ctx& c, Span s) { return ma::bbi_fits(s, bbi_periods(c)); }, rows_by<ma::bbi_continue>,
     peek_by<ma::bbi_peek>},
    {"cmf", nullptr, 4, first_arg, one_pass<2, 2>, one_pass_fits<2, 2>, rows_by<group_a::cmf_continue>,
     peek_by<group_a::cmf_peek>},
    {"emv", nullptr, 3, first_arg, own_state<group_a::emv_state>, own_fits<group_a::emv_fits>,
     rows_by<group_a::emv_continue>, peek_by<group_a::emv_peek>},
    {"psy", nullptr, 1, first_arg, own_state<group_a::psy_state>, own_fits<group_a::psy_fits>,
     rows_by<group_a::psy_continue>, peek_by<group_a::psy_peek>},
    {"dpo", nullptr, 1, first_arg, own_state<group_a::dpo_state>, own_fits<group_a::dpo_fits>,
     rows_by<group_a::dpo_continue>, peek_by<group_a::dpo_peek>},
    {"kst", nullptr, 1, [](const Ctx&) -> std::uint64_t { return 45; },
     [](const Ctx&, std::uint64_t next_row) { return group_a::kst_state(next_row); },
     [](const Ctx&, Span s) { return group_a::kst_fits(s); }, rows_by<group_a::kst_continue>,
     peek_by<group_a::kst_peek>},
    {"apo", simple_type<2>, 1, pair_window<0, 1, kNone>, pair_state<0, 1, kNone>, pair_fits<0, 1, kNone>,
     rows_by<exec::mean_pair_continue, fixed<false, false>>, peek_by<exec::mean_pair_peek, fixed<false, false>>},
    {"ppo", simple_type<2>, 1, pair_window<0, 1, kNone>, pair_state<0, 1, kNone>, pair_fits<0, 1, kNone>,
     rows_by<exec::mean_pair_continue, fixed<true, false>>, peek_by<exec::mean_pair_peek, fixed<true, false>>},
    {"bias", nullptr, 1, pair_window<kOne, 0, kNone>, pair_state<kOne, 0, kNone>, pair_fits<kOne, 0, kNone>,
     rows_by<exec::mean_pair_continue, fixed<true, false>>, peek_by<exec::mean_pair_peek, fixed<true, false>>},
    {"dma", no_sub, 1, pair_window<0, 1, kNone>, pair_state<0, 1, kNone>, pair_fits<0, 1, kNone>,
     rows_by<exec::mean_pair_continue, fixed<false, false>>, peek_by<exec::mean_pair_peek, fixed<false, false>>},
    {"dma", ama, 1, pair_window<0, 1, 2>, pair_state<0, 1, 2>, pair_fits<0, 1, 2>,
     rows_by<exec::mean_pair_continue, fixed<false, false>>, peek_by<exec::mean_pair_peek, fixed<false, false>>},
    {"macdext", macdext_line, 1, pair_window<0, 2, kNone>, pair_state<0, 2, kNone>, pair_fits<0, 2, kNone>,
     rows_by<exec::mean_pair_continue, fixed<false, false>>, peek_by<exec::mean_pair_peek, fixed<false, false>>},
    {"macdext", macdext_signal, 1, pair_window<0, 2, 4>, pair_state<0, 2, 4>, pair_fits<0, 2, 4>,
     rows_by<exec::mean_pair_continue, fixed<false, false>>, peek_by<exec::mean_pair_peek, fixed<false, false>>},
    {"macdext", macdext_histogram, 1, pair_window<0, 2, 4>, pair_state<0, 2, 4>, pair_fits<0, 2, 4>,
     rows_by<exec::mean_pair_continue, fixed<false, true>>, peek_by<exec::mean_pair_peek, fixed<false, true>>},
};
// clang-format on

}  // namespace

// Name and form choose the row; the slot count and the window length then decide whether it may be
// used. The result points to `c`, so a temporary command must not be passed if the line is kept.
std::optional<ContinuedLine> ContinuedLine::of(const BoundCommand& c, std::size_t slots) {
    for (const LineRow& row : kLines) {
        // The name is compared first because the accept functions look at argument positions that
        // have their meaning only for that command.
        if (row.name != c.name || (row.accepts && !row.accepts(c))) continue;
        // Once a row matches, the answer is final. No later row could match, since the tests of
        // rows sharing a name exclude one another.
        if (row.inputs != slots || !running::continued_window(row.window(Ctx{c}))) return std::nullopt;
        return ContinuedLine(&row, c);
    }
    // Reached by names outside the table and by forms no row accepts, such as ma with a type other
    // than 0.
    return std::nullopt;
}

// A window of 20 gives 2 * 20 + 4 = 44 rows, and kst, whose window is the constant 45, gives 94.
// For a chained pair the window already includes the second average: 60 gives 124.
std::uint64_t ContinuedLine::seed_rows() const { return 2 * row_->window(Ctx{*cmd_}) + 4; }

IndicatorState ContinuedLine::start(std::uint64_t next_row) const {
    return row_->start(Ctx{*cmd_}, next_row);
}

// Tests against the periods of the command held now, so a state left by the same command with
// another period is measured by the new layout.
bool ContinuedLine::fits(std::span<const double> state) const { return row_->fits(Ctx{*cmd_}, state); }

// Changes the state where it lies and does not call `fits` itself; the check has to come before.
void ContinuedLine::rows(std::span<double> state, const ContinuedRows& rows) const {
    row_->rows(Ctx{*cmd_}, state, rows);
}

// Suits a row that may still change: as the state is not advanced, the same row can be peeked
// again with new values.
std::optional<double> ContinuedLine::peek(std::span<const double> state, const Row& row) const {
    return row_->peek(Ctx{*cmd_}, state, row);
}

}  // namespace sarnel::exec_resume
