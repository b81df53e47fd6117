// Seeding and tail resume of the continuable commands, driven by one table: a command's row names
// its input slots and maps its bound arguments onto the seed and resume forms of its indicator, so
// that a state seeded for a directive is always resumed by the matching form.
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "compute/indicators/directional.h"
#include "compute/indicators/group_a.h"
#include "compute/indicators/group_b.h"
#include "compute/indicators/hilbert/hilbert.h"
#include "compute/indicators/kdj.h"
#include "compute/indicators/math_ops.h"
#include "compute/indicators/momentum.h"
#include "compute/indicators/oscillators.h"
#include "compute/indicators/stochastic.h"
#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/kama.h"
#include "compute/indicators/trend/ma.h"
#include "compute/indicators/trend/ma_oscillator.h"
#include "compute/indicators/trend/ma_type.h"
#include "compute/indicators/trend/macd.h"
#include "compute/indicators/trend/sar.h"
#include "compute/indicators/trend/volatility.h"
#include "compute/indicators/volume.h"
#include "core/util/by_name.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/candles.h"
#include "directive/exec_resume/resume.h"
#include "directive/exec_resume/stateless.h"
#include "directive/lookback.h"

namespace sarnel::exec_resume {
namespace {

using Span = std::span<const double>;
using State = std::optional<IndicatorState>;
using Tail = std::optional<Resumed>;

// A slot without a written operand reads the default column named here. The table lists slots in
// the order the inputs are held, which is not always the order a kernel takes them in: the keltner
// rows hold high, low, close and pass close first.
inline constexpr std::string_view O = "open", H = "high", L = "low", C = "close", V = "volume";

// One call of a seed or resume form: the inputs in slot order and the bound command.
struct Ctx {
    std::array<Span, 5> in;
    const BoundCommand& cmd;
    // Seed calls set this to 0 and no seed form in the table reads it: a seed describes every row
    // of the spans it is given, so to seed fewer rows the caller shortens the spans.
    std::uint64_t start = 0;       // resume: the first row; first pass: the rows the state describes
    // When the inputs are cut to begin at a later row, this grows by the rows left out, so that
    // start + row_origin still names the same absolute row. A start of 1000 at origin 0 with 908
    // rows cut becomes start 92 at origin 908.
    std::uint64_t row_origin = 0;  // the absolute row of the inputs' first
    // Borrowed from the caller, whose state must stay alive and unchanged until the form returns;
    // the forms hand back a new state instead of writing through this one.
    Span state;                    // resume only
    // First pass over stored inputs only: the inputs as their columns store them.
    std::array<kernels::InputSpan, 5> stored{};

    // Positions are those of the bound command, and they move with the form: the signal period of
    // macd is argument 2, while macdfix fixes the first two periods and has it at argument 0.
    std::uint64_t u(std::size_t i) const { return exec::as_usize(cmd.arguments, i); }
    double f(std::size_t i) const { return exec::as_f64(cmd.arguments, i); }
    bool sub_is(std::string_view s) const { return cmd.sub_command && *cmd.sub_command == s; }
    bool has_sub() const { return cmd.sub_command.has_value(); }
};

using SeedFn = State (*)(const Ctx&);
using ResumeFn = Tail (*)(const Ctx&);
using First = std::optional<FirstPass>;
using FirstFn = First (*)(const Ctx&);
using AcceptFn = bool (*)(const BoundCommand&);

// One form of one command. The seed, resume and first entries of a row share one state layout, so
// changing what a seed writes means changing the other two with it, and also the other rows that
// borrow the seed: natr uses atr's, trix uses tema's, kcw uses keltner's, ht_phasor uses
// ht_dcperiod's and ht_sine uses ht_dcphase's.
struct Row {
    // A name may stand in several rows, one for each form with its own inputs or state; accepts
    // tells them apart.
    std::string_view name;
    AcceptFn accepts;  // the sub-command (or argument) condition; null accepts every form
    std::array<std::string_view, 5> inputs;
    // Only this many leading entries of inputs are read. A count below the slots a lambda indexes
    // would leave it an empty span, so the two are changed together.
    std::size_t input_count;
    // Gets the arguments that shape the state. An argument that only shapes the output, such as
    // keltner's multiplier or the choice of signal or histogram, is passed to the resume and first
    // forms alone.
    SeedFn seed;
    // Gives the values of rows start to the end of the inputs, and the state after the last of
    // them. The callers refuse a result with any other number of rows.
    ResumeFn resume;
    // The batch values and the seed's state from one pass, where the kernel has that form; without
    // it a first read evaluates the command and then seeds it, a second pass over the rows.
    FirstFn first = nullptr;
    // The first form reading its inputs as stored (Ctx::stored): integer, float32 and bool columns
    // converted as the kernel reads them, rather than into images first.
    FirstFn first_stored = nullptr;
};

// False when the command has no sub-command, so a row conditioned on one never takes the plain
// form.
bool sub_is(const BoundCommand& c, std::string_view s) { return c.sub_command && *c.sub_command == s; }
bool no_sub(const BoundCommand& c) { return !c.sub_command; }
bool any_sub(const BoundCommand& c) { return c.sub_command.has_value(); }
// A macd or macdfix with some other sub-command matches neither this nor no_sub, so find_row gives
// nothing and the command is offered to the windowed forms.
bool macd_sub(const BoundCommand& c) { return sub_is(c, "signal") || sub_is(c, "histogram"); }
// minmaxindex has a row for max and one for min and none for the plain name, because each output
// tracks its own extreme row and so has its own state.
bool sub_max(const BoundCommand& c) { return sub_is(c, "max"); }
bool sub_min(const BoundCommand& c) { return sub_is(c, "min"); }
bool sub_k(const BoundCommand& c) { return sub_is(c, "k"); }
bool sub_d(const BoundCommand& c) { return sub_is(c, "d"); }
bool sub_j(const BoundCommand& c) { return sub_is(c, "j"); }

// The Hilbert forms with two outputs take the choice as a number: 1 for the sub-command named in
// the call, 0 for everything else, the plain form included. With ht_sine, leadsine gives 1.
std::uint8_t flag(bool b) { return b ? 1 : 0; }


// The index extremes: rows counted from the absolute row of the inputs' first (row_origin), in the
// values and in the state's tracked row alike.
template <bool Lowest>
State extreme_seed(const Ctx& c) {
    // The seed kernels are not told the origin, so the tracked row they return is counted from the
    // first input row.
    auto s = Lowest ? math_ops::minindex_seed(c.in[0], c.u(0)) : math_ops::maxindex_seed(c.in[0], c.u(0));
    // Element 0 of the state is the tracked row, made absolute here. With an origin of 500, a
    // lowest value at input row 12 is stored as 512. An empty result passes through untouched.
    if (s && c.row_origin != 0) (*s)[0] += static_cast<double>(c.row_origin);
    return s;
}
template <bool Lowest>
Tail extreme_resume(const Ctx& c) {
    // Unlike the seed, the resume kernel is handed the origin: the state holds an absolute row
    // while its inputs may begin further on, and it needs both to find the tracked row among them.
    return Lowest ? math_ops::minindex_resume(c.in[0], c.u(0), c.start, c.row_origin, c.state)
                  : math_ops::maxindex_resume(c.in[0], c.u(0), c.start, c.row_origin, c.state);
}
template <bool Lowest>
First extreme_first(const Ctx& c) {
    // The values cover all the input rows, while the state describes only the first c.start of
    // them. Neither knows the origin yet.
    FirstPass one = Lowest ? math_ops::minindex_first(c.in[0], c.u(0), c.start)
                           : math_ops::maxindex_first(c.in[0], c.u(0), c.start);
    if (c.row_origin == 0) return one;
    const double from = static_cast<double>(c.row_origin);
    // The kernel leaves its values in one of two buffers, and a filled fresh wins. values_column
    // makes the same choice, so the shift has to land in the buffer that becomes the column.
    const std::span<double> rows =
        one.fresh.empty() ? std::span<double>(one.values) : one.fresh.writable_from(0);
    // The values are row numbers too, so they move by the same amount as the state. Shifting just
    // one of them would make the first resumed rows disagree with the rows already written.
    for (double& r : rows) r += from;
    // This is the shift extreme_seed makes, so that a state from the one-pass read and one from a
    // separate seed are interchangeable.
    if (one.state) (*one.state)[0] += from;
    return one;
}

// `ma` with a recursive type continues through that average's own forms (the simple, weighted and
// triangular types are recomputed over their kept rows instead).

using exec::ma_type_resume;
using exec::ma_type_seed;
// The single test behind the accept conditions below. A type it refuses has no state to continue,
// and its command falls through find_row to the windowed forms.
bool recursive_ma_type(std::uint64_t type) { return exec::ma_type_recursive(type); }
// The one-pass first read of a recursive type.
std::optional<FirstPass> ma_type_first(Span x, std::uint64_t n, std::uint64_t type, std::uint64_t settled) {
    // A type without a recursive state has no one-pass form, so nothing is returned and the caller
    // evaluates and seeds in two steps.
    if (!recursive_ma_type(type)) return std::nullopt;
    return exec::ma_type_first(x, n, type, settled);
}
// Argument 0 is the period and argument 1 the type, the same positions the ma row passes to its
// seed and resume forms.
bool ma_recursive(const BoundCommand& c) { return recursive_ma_type(exec::as_usize(c.arguments, 1)); }

// apo and ppo with a recursive type: the fast and the slow average continue side by side. State:
// [the fast average's state length, the fast state, the slow state].
bool oscillator_recursive(const BoundCommand& c) { return recursive_ma_type(exec::as_usize(c.arguments, 2)); }

// Runs both averages over the same input with the same type, argument 2; only the periods differ,
// argument 0 for the fast one and argument 1 for the slow one.
State oscillator_seed(const Ctx& c) {
    auto fast = ma_type_seed(c.in[0], c.u(0), c.u(2));
    auto slow = ma_type_seed(c.in[0], c.u(1), c.u(2));
    // Half a state could not be resumed, so one failed average fails the whole seed.
    if (!fast || !slow) return std::nullopt;
    // The length comes first because the size of an average's state depends on its type. A fast
    // state {a, b} and a slow state {c, d} are stored as {2, a, b, c, d}, and the resume cuts them
    // apart again by that 2.
    IndicatorState s{static_cast<double>(fast->size())};
    s.insert(s.end(), fast->begin(), fast->end());
    s.insert(s.end(), slow->begin(), slow->end());
    return s;
}

// apo and ppo share this and the resume; percent is true for ppo. Their seed does not need the
// flag, since both commands keep the two plain averages.
std::optional<FirstPass> oscillator_first(const Ctx& c, bool percent) {
    if (!recursive_ma_type(c.u(2))) return std::nullopt;
    return exec::ma_oscillator(c.in[0], c.u(0), c.u(1), c.u(2), percent, c.start);
}

Tail oscillator_resume(const Ctx& c, bool percent) {
    // This must come before the cast below, as converting a NaN, a negative or a too large double
    // to an unsigned integer is undefined. The negated comparison refuses NaN as well as
    // negatives. A state of 5 numbers allows a length of at most 4, which keeps both subspans
    // within the state.
    if (c.state.empty() || !(c.state[0] >= 0.0) || c.state[0] > static_cast<double>(c.state.size() - 1)) return std::nullopt;
    const std::size_t k = static_cast<std::size_t>(c.state[0]);
    // The fast average reads the k numbers after the length and the slow one reads all that
    // follow. Both resume from the same row and origin, so that their values pair up row by row.
    auto fast = ma_type_resume(c.in[0], c.u(0), c.u(2), c.start, c.row_origin, c.state.subspan(1, k));
    auto slow = ma_type_resume(c.in[0], c.u(1), c.u(2), c.start, c.row_origin, c.state.subspan(1 + k));
    // The loop below indexes the slow values by the fast count, so unequal lengths are refused
    // first.
    if (!fast || !slow || fast->values.size() != slow->values.size()) return std::nullopt;
    // Only the values are moved out of fast; its state stays valid and is appended below. The new
    // state opens with the new length, not the old one.
    Resumed out{std::move(fast->values), {static_cast<double>(fast->state.size())}};
    for (std::size_t i = 0; i < out.values.size(); ++i) {
        // The fast values are overwritten in place: fast average, then difference, then
        // percentage. With fast 102 and slow 100 the slot goes from 102 to 2, and to 2.0 for ppo.
        // Dividing before multiplying by 100 is part of the result, as another order can round
        // differently.
        out.values[i] = out.values[i] - slow->values[i];
        if (percent) out.values[i] = (out.values[i] / slow->values[i]) * 100.0;
    }
    // Appended in the order oscillator_seed writes them, so this state can be fed to the next
    // resume.
    out.state.insert(out.state.end(), fast->state.begin(), fast->state.end());
    out.state.insert(out.state.end(), slow->state.begin(), slow->state.end());
    return out;
}

// Commands that smooth a derived series (a %K line, the MACD line) or the close by a moving-average
// type: continued through each average's stage when one of the types is recursive (with bounded
// types only, the recomputation over the kept input rows serves them). The stochastic RSI's %D line
// always continues this way: its RSI is recursive whatever the type.
exec::MaStage stage(const Ctx& c, std::size_t n, std::size_t type) { return {c.u(n), c.u(type)}; }
bool recursive_at(const BoundCommand& c, std::size_t i) { return recursive_ma_type(exec::as_usize(c.arguments, i)); }
// The k output passes through one average, typed by argument 2. The d output passes through that
// one and a second, typed by argument 4, so a recursive type in either makes it recursive. Without
// a k or d sub-command this is false.
bool stoch_recursive(const BoundCommand& c) {
    if (sub_is(c, "k")) return recursive_at(c, 2);
    return sub_is(c, "d") && (recursive_at(c, 2) || recursive_at(c, 4));
}
// Only d has a smoothing stage here, so k is refused whatever the type in argument 2.
bool stochf_recursive(const BoundCommand& c) { return sub_is(c, "d") && recursive_at(c, 2); }
// The types of the fast and slow averages always count, but the signal's type, argument 5, only
// when a sub-command asks for an output that needs the signal. A plain macdext with a recursive
// signal type alone is therefore refused.
bool macdext_recursive(const BoundCommand& c) {
    return recursive_at(c, 1) || recursive_at(c, 3) || (c.sub_command.has_value() && recursive_at(c, 5));
}
bool mavp_recursive(const BoundCommand& c) { return recursive_at(c, 2); }

// Order matters, because the second stage smooths what the first one gives. The stoch row accepts
// only k and d, so whatever is not k here is d.
std::vector<exec::MaStage> stoch_stages(const Ctx& c) {
    if (c.sub_is("k")) return {stage(c, 1, 2)};
    return {stage(c, 1, 2), stage(c, 3, 4)};
}
// The plain line carries no signal stage, which gives it a different state from the sub-command
// forms: a state seeded for one must not be resumed by the other.
std::optional<exec::MaStage> macdext_signal(const Ctx& c) {
    if (!c.has_sub()) return std::nullopt;
    return stage(c, 4, 5);
}
// Selects what the resume and first forms write: 0 for the plain line, 1 for the signal, 2 for any
// other sub-command. The seed does not take it, so the outputs that have a signal stage share one
// state.
int macdext_output(const Ctx& c) { return !c.has_sub() ? 0 : c.sub_is("signal") ? 1 : 2; }

// clang-format off
constexpr Row kRows[] = {
    {"stoch", stoch_recursive, {H, L, C}, 3,
     [](const Ctx& c) -> State { return stochastic::smoothed_k_seed(c.in[0], c.in[1], c.in[2], c.u(0), stoch_stages(c)); },
     [](const Ctx& c) -> Tail {
         // The stages are rebuilt from the arguments on each call and are not kept in the state,
         // so a state only makes sense together with the arguments it was seeded with.
         return stochastic::smoothed_k_resume(c.in[0], c.in[1], c.in[2], c.u(0), stoch_stages(c), c.start, c.state);
     },
     [](const Ctx& c) -> First {
         return stochastic::smoothed_k_first(c.in[0], c.in[1], c.in[2], c.u(0), stoch_stages(c), c.start);
     }},
    {"stochf", stochf_recursive, {H, L, C}, 3,
     [](const Ctx& c) -> State {
         // A single stage is enough, from arguments 1 and 2, where stoch would have two. The local
         // array outlives the call that reads it.
         const exec::MaStage d[] = {stage(c, 1, 2)};
         return stochastic::smoothed_k_seed(c.in[0], c.in[1], c.in[2], c.u(0), d);
     },
     [](const Ctx& c) -> Tail {
         const exec::MaStage d[] = {stage(c, 1, 2)};
         return stochastic::smoothed_k_resume(c.in[0], c.in[1], c.in[2], c.u(0), d, c.start, c.state);
     },
     [](const Ctx& c) -> First {
         const exec::MaStage d[] = {stage(c, 1, 2)};
         return stochastic::smoothed_k_first(c.in[0], c.in[1], c.in[2], c.u(0), d, c.start);
     }},
    {"stochrsi", sub_d, {C}, 1,
     [](const Ctx& c) -> State { return stochastic::stochrsi_d_seed(c.in[0], c.u(0), c.u(1), stage(c, 2, 3)); },
     [](const Ctx& c) -> Tail {
         // The smoothing stage is read from arguments 2 and 3. This row takes d for every average
         // type, so a bounded type comes here as well.
         return stochastic::stochrsi_d_resume(c.in[0], c.u(0), c.u(1), stage(c, 2, 3), c.start, c.state);
     },
     [](const Ctx& c) -> First { return stochastic::stochrsi_d_first(c.in[0], c.u(0), c.u(1), stage(c, 2, 3), c.start); }},
    {"macdext", macdext_recursive, {C}, 1,
     [](const Ctx& c) -> State { return exec::macdext_seed(c.in[0], stage(c, 0, 1), stage(c, 2, 3), macdext_signal(c)); },
     [](const Ctx& c) -> Tail {
         return exec::macdext_resume(c.in[0], stage(c, 0, 1), stage(c, 2, 3), macdext_signal(c), macdext_output(c),
                                     c.start, c.state);
     },
     [](const Ctx& c) -> First {
         return exec::macdext_first(c.in[0], stage(c, 0, 1), stage(c, 2, 3), macdext_signal(c), macdext_output(c),
                                    c.start);
     }},
    {"mavp", mavp_recursive, {C, ""}, 2,
     [](const Ctx& c) -> State { return exec::mavp_seed(c.in[0], c.in[1], c.u(0), c.u(1), c.u(2)); },
     [](const Ctx& c) -> Tail { return exec::mavp_resume(c.in[0], c.in[1], c.u(0), c.u(1), c.u(2), c.start, c.state); },
     [](const Ctx& c) -> First { return exec::mavp_first(c.in[0], c.in[1], c.u(0), c.u(1), c.u(2), c.start); }},
    {"obv", nullptr, {C, V}, 2,
     [](const Ctx& c) -> State { return volume::obv_seed(c.in[0], c.in[1]); },
     [](const Ctx& c) -> Tail { return volume::obv_resume(c.in[0], c.in[1], c.start, c.state); },
     [](const Ctx& c) -> First { return volume::obv_first(c.in[0], c.in[1], c.start); },
     [](const Ctx& c) -> First { return volume::obv_first_stored(c.stored[0], c.stored[1], c.start); }},
    {"ad", nullptr, {H, L, C, V}, 4,
     [](const Ctx& c) -> State { return volume::ad_seed(c.in[0], c.in[1], c.in[2], c.in[3]); },
     [](const Ctx& c) -> Tail { return volume::ad_resume(c.in[0], c.in[1], c.in[2], c.in[3], c.start, c.state); },
     [](const Ctx& c) -> First { return volume::ad_first(c.in[0], c.in[1], c.in[2], c.in[3], c.start); },
     [](const Ctx& c) -> First {
         // Reads c.stored, since c.in is left empty when a stored form is called; the slot order
         // is that of the ordinary form.
         return volume::ad_first_stored(c.stored[0], c.stored[1], c.stored[2], c.stored[3], c.start);
     }},
    {"adosc", nullptr, {H, L, C, V}, 4,
     [](const Ctx& c) -> State { return volume::adosc_seed(c.in[0], c.in[1], c.in[2], c.in[3], c.u(0), c.u(1)); },
     [](const Ctx& c) -> Tail {
         return volume::adosc_resume(c.in[0], c.in[1], c.in[2], c.in[3], c.u(0), c.u(1), c.start, c.state);
     },
     [](const Ctx& c) -> First {
         return volume::adosc_first(c.in[0], c.in[1], c.in[2], c.in[3], c.u(0), c.u(1), c.start);
     },
     [](const Ctx& c) -> First {
         return volume::adosc_first_stored(c.stored[0], c.stored[1], c.stored[2], c.stored[3], c.u(0), c.u(1),
                                           c.start);
     }},
    {"pvt", nullptr, {C, V}, 2,
     [](const Ctx& c) -> State { return group_a::pvt_seed(c.in[0], c.in[1]); },
     [](const Ctx& c) -> Tail { return group_a::pvt_resume(c.in[0], c.in[1], c.start, c.state); },
     [](const Ctx& c) -> First { return group_a::pvt_first(c.in[0], c.in[1], c.start); }},
    {"nvi", nullptr, {C, V}, 2,
     [](const Ctx& c) -> State { return group_a::nvi_pvi_seed(c.in[0], c.in[1], true); },
     [](const Ctx& c) -> Tail { return group_a::nvi_pvi_resume(c.in[0], c.in[1], c.start, c.state, true); },
     [](const Ctx& c) -> First { return group_a::nvi_pvi_first(c.in[0], c.in[1], true, c.start); }},
    {"pvi", nullptr, {C, V}, 2,
     [](const Ctx& c) -> State { return group_a::nvi_pvi_seed(c.in[0], c.in[1], false); },
     [](const Ctx& c) -> Tail { return group_a::nvi_pvi_resume(c.in[0], c.in[1], c.start, c.state, false); },
     [](const Ctx& c) -> First { return group_a::nvi_pvi_first(c.in[0], c.in[1], false, c.start); }},
    {"efi", nullptr, {C, V}, 2,
     [](const Ctx& c) -> State { return group_a::efi_seed(c.in[0], c.in[1], c.u(0)); },
     [](const Ctx& c) -> Tail { return group_a::efi_resume(c.in[0], c.in[1], c.u(0), c.start, c.state); },
     [](const Ctx& c) -> First { return group_a::efi_first(c.in[0], c.in[1], c.u(0), c.start); }},
    {"tsi", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return group_a::tsi_seed(c.in[0], c.u(0), c.u(1)); },
     [](const Ctx& c) -> Tail { return group_a::tsi_resume(c.in[0], c.u(0), c.u(1), c.start, c.state); },
     [](const Ctx& c) -> First { return group_a::tsi_first(c.in[0], c.u(0), c.u(1), c.start); }},
    {"mass_index", nullptr, {H, L}, 2,
     [](const Ctx& c) -> State { return group_a::mass_index_seed(c.in[0], c.in[1], c.u(0)); },
     [](const Ctx& c) -> Tail { return group_a::mass_index_resume(c.in[0], c.in[1], c.u(0), c.start, c.state); },
     [](const Ctx& c) -> First { return group_a::mass_index_first(c.in[0], c.in[1], c.u(0), c.start); }},
    {"keltner", no_sub, {C}, 1,
     [](const Ctx& c) -> State { return ma::ema_seed(c.in[0], c.u(0)); },
     [](const Ctx& c) -> Tail { return ma::ema_resume(c.in[0], c.u(0), c.start, c.state); },
     [](const Ctx& c) -> First { return ma::ema_first(c.in[0], c.u(0), c.start); }},
    {"keltner", any_sub, {H, L, C}, 3,
     [](const Ctx& c) -> State { return group_b::keltner_seed(c.in[2], c.in[0], c.in[1], c.u(0), c.u(1)); },
     [](const Ctx& c) -> Tail {
         // The slots are high, low, close, but the kernel wants close first, hence 2, 0, 1. The
         // multiplier and the side reach only the output, so one seeded state fits every
         // sub-command with the same two periods.
         return group_b::keltner_resume(c.in[2], c.in[0], c.in[1], c.u(0), c.u(1), c.f(2), c.sub_is("upper"),
                                        c.start, c.state);
     },
     [](const Ctx& c) -> First {
         return group_b::keltner_first(c.in[2], c.in[0], c.in[1], c.u(0), c.u(1), c.f(2), c.sub_is("upper"), c.start);
     }},
    {"kcw", nullptr, {H, L, C}, 3,
     [](const Ctx& c) -> State { return group_b::keltner_seed(c.in[2], c.in[0], c.in[1], c.u(0), c.u(1)); },
     [](const Ctx& c) -> Tail {
         // Resumes a state written by keltner_seed, so it depends on that layout just as the
         // keltner row does.
         return group_b::kcw_resume(c.in[2], c.in[0], c.in[1], c.u(0), c.u(1), c.f(2), c.start, c.state);
     },
     [](const Ctx& c) -> First {
         return group_b::kcw_first(c.in[2], c.in[0], c.in[1], c.u(0), c.u(1), c.f(2), c.start);
     }},
    {"stoch_momentum", no_sub, {H, L, C}, 3,
     [](const Ctx& c) -> State { return group_b::stoch_momentum_seed(c.in[0], c.in[1], c.in[2], c.u(0), c.u(1), 0); },
     [](const Ctx& c) -> Tail {
         // The plain form passes 0 where the sub-command form passes argument 2. The seed and
         // first forms pass the same 0, and the three have to stay equal for the state to match.
         return group_b::stoch_momentum_resume(c.in[0], c.in[1], c.in[2], c.u(0), c.u(1), 0, c.start, c.state);
     },
     [](const Ctx& c) -> First {
         return group_b::stoch_momentum_first(c.in[0], c.in[1], c.in[2], c.u(0), c.u(1), 0, c.start);
     }},
    {"stoch_momentum", any_sub, {H, L, C}, 3,
     [](const Ctx& c) -> State {
         return group_b::stoch_momentum_seed(c.in[0], c.in[1], c.in[2], c.u(0), c.u(1), c.u(2));
     },
     [](const Ctx& c) -> Tail {
         return group_b::stoch_momentum_resume(c.in[0], c.in[1], c.in[2], c.u(0), c.u(1), c.u(2), c.start, c.state);
     },
     [](const Ctx& c) -> First {
         return group_b::stoch_momentum_first(c.in[0], c.in[1], c.in[2], c.u(0), c.u(1), c.u(2), c.start);
     }},
    {"crsi", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return group_a::crsi_seed(c.in[0], c.u(0), c.u(1), c.u(2)); },
     [](const Ctx& c) -> Tail { return group_a::crsi_resume(c.in[0], c.u(0), c.u(1), c.u(2), c.start, c.state); },
     [](const Ctx& c) -> First { return group_a::crsi_first(c.in[0], c.u(0), c.u(1), c.u(2), c.start); }},
    {"wad", nullptr, {H, L, C}, 3,
     [](const Ctx& c) -> State { return group_b::wad_seed(c.in[0], c.in[1], c.in[2]); },
     [](const Ctx& c) -> Tail { return group_b::wad_resume(c.in[0], c.in[1], c.in[2], c.start, c.state); },
     [](const Ctx& c) -> First { return group_b::wad_first(c.in[0], c.in[1], c.in[2], c.start); }},
    {"asi", nullptr, {O, H, L, C}, 4,
     [](const Ctx& c) -> State { return group_b::asi_seed(c.in[0], c.in[1], c.in[2], c.in[3], c.f(0)); },
     [](const Ctx& c) -> Tail {
         return group_b::asi_resume(c.in[0], c.in[1], c.in[2], c.in[3], c.f(0), c.start, c.state);
     },
     [](const Ctx& c) -> First { return group_b::asi_first(c.in[0], c.in[1], c.in[2], c.in[3], c.f(0), c.start); }},
    {"supertrend", nullptr, {H, L, C}, 3,
     [](const Ctx& c) -> State { return group_b::supertrend_seed(c.in[0], c.in[1], c.in[2], c.u(0), c.f(1)); },
     [](const Ctx& c) -> Tail {
         // Here argument 1 goes into the seed as well, unlike keltner's multiplier, so a state
         // cannot be reused under another multiplier. The direction flag only selects the output.
         return group_b::supertrend_resume(c.in[0], c.in[1], c.in[2], c.u(0), c.f(1), c.sub_is("direction"),
                                           c.start, c.state);
     },
     [](const Ctx& c) -> First {
         return group_b::supertrend_first(c.in[0], c.in[1], c.in[2], c.u(0), c.f(1), c.sub_is("direction"), c.start);
     }},
    {"sar", nullptr, {H, L}, 2,
     [](const Ctx& c) -> State { return sar::sar_seed(c.in[0], c.in[1], c.f(0), c.f(1)); },
     [](const Ctx& c) -> Tail { return sar::sar_resume(c.in[0], c.in[1], c.f(0), c.f(1), c.start, c.state); },
     [](const Ctx& c) -> First { return sar::sar_first(c.in[0], c.in[1], c.f(0), c.f(1), c.start); }},
    {"sarext", nullptr, {H, L}, 2,
     [](const Ctx& c) -> State {
         // The fields are filled by position, so the order of the arguments has to follow the
         // order of the struct's fields.
         const sar::SarextParams p{c.f(0), c.f(1), c.f(2), c.f(3), c.f(4), c.f(5), c.f(6), c.f(7)};
         return sar::sarext_seed(c.in[0], c.in[1], p);
     },
     [](const Ctx& c) -> Tail {
         // Argument 0 is left out: it reaches only the seed and first forms, and a resumed run
         // goes on from its state. sar differs, passing both of its arguments to its resume.
         return sar::sarext_resume(c.in[0], c.in[1], c.f(1), c.f(2), c.f(3), c.f(4), c.f(5), c.f(6), c.f(7),
                                   c.start, c.state);
     },
     [](const Ctx& c) -> First {
         const sar::SarextParams p{c.f(0), c.f(1), c.f(2), c.f(3), c.f(4), c.f(5), c.f(6), c.f(7)};
         return sar::sarext_first(c.in[0], c.in[1], p, c.start);
     }},
    {"ema", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return ma::ema_seed(c.in[0], c.u(0)); },
     [](const Ctx& c) -> Tail { return ma::ema_resume(c.in[0], c.u(0), c.start, c.state); },
     [](const Ctx& c) -> First { return ma::ema_first_stored(c.in[0], c.u(0), c.start, true); },
     [](const Ctx& c) -> First { return ma::ema_first_stored(c.stored[0], c.u(0), c.start, true); }},
    {"smma", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return ma::smma_seed(c.in[0], c.u(0)); },
     [](const Ctx& c) -> Tail { return ma::smma_resume(c.in[0], c.u(0), c.start, c.state); },
     [](const Ctx& c) -> First { return ma::smma_first(c.in[0], c.u(0), c.start); },
     [](const Ctx& c) -> First { return ma::smma_first_stored(c.stored[0], c.u(0), c.start); }},
    {"apo", oscillator_recursive, {C}, 1, oscillator_seed, [](const Ctx& c) { return oscillator_resume(c, false); },
     [](const Ctx& c) { return oscillator_first(c, false); }},
    {"ppo", oscillator_recursive, {C}, 1, oscillator_seed, [](const Ctx& c) { return oscillator_resume(c, true); },
     [](const Ctx& c) { return oscillator_first(c, true); }},
    {"ma", ma_recursive, {C}, 1,
     [](const Ctx& c) -> State { return ma_type_seed(c.in[0], c.u(0), c.u(1)); },
     [](const Ctx& c) -> Tail { return ma_type_resume(c.in[0], c.u(0), c.u(1), c.start, c.row_origin, c.state); },
     [](const Ctx& c) -> First { return ma_type_first(c.in[0], c.u(0), c.u(1), c.start); }},
    {"dema", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return cascade::dema_seed(c.in[0], c.u(0)); },
     [](const Ctx& c) -> Tail { return cascade::dema_resume(c.in[0], c.u(0), c.start, c.state); },
     [](const Ctx& c) -> First { return cascade::dema_first(c.in[0], c.u(0), c.start, true); }},
    {"tema", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return cascade::tema_seed(c.in[0], c.u(0)); },
     [](const Ctx& c) -> Tail { return cascade::tema_resume(c.in[0], c.u(0), c.start, c.state); },
     [](const Ctx& c) -> First { return cascade::tema_first(c.in[0], c.u(0), c.start, true); }},
    {"t3", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return cascade::t3_seed(c.in[0], c.u(0)); },
     [](const Ctx& c) -> Tail { return cascade::t3_resume(c.in[0], c.u(0), c.f(1), c.start, c.state); },
     [](const Ctx& c) -> First { return cascade::t3_first(c.in[0], c.u(0), c.f(1), c.start, true); }},
    {"trix", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return cascade::tema_seed(c.in[0], c.u(0)); },
     [](const Ctx& c) -> Tail { return momentum::trix_resume(c.in[0], c.u(0), c.start, c.state); },
     [](const Ctx& c) -> First { return momentum::trix_first(c.in[0], c.u(0), c.start, true); }},
    {"kama", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return kama::kama_seed(c.in[0], c.u(0)); },
     [](const Ctx& c) -> Tail { return kama::kama_resume(c.in[0], c.u(0), c.start, c.state); },
     [](const Ctx& c) -> First { return kama::kama_first(c.in[0], c.u(0), c.start); }},
    {"macd", no_sub, {C}, 1,
     [](const Ctx& c) -> State { return macd::macd_seed(c.in[0], c.u(0), c.u(1)); },
     [](const Ctx& c) -> Tail { return macd::macd_resume(c.in[0], c.u(0), c.u(1), c.start, c.state); },
     [](const Ctx& c) -> First { return macd::macd_first(c.in[0], c.u(0), c.u(1), c.start); }},
    {"macd", macd_sub, {C}, 1,
     [](const Ctx& c) -> State { return macd::macd_signal_seed(c.in[0], c.u(0), c.u(1), c.u(2)); },
     [](const Ctx& c) -> Tail {
         // The histogram flag picks the output only; signal and histogram are seeded alike from
         // the three periods.
         return macd::macd_signal_resume(c.in[0], c.u(0), c.u(1), c.u(2), c.sub_is("histogram"), c.start, c.state);
     },
     [](const Ctx& c) -> First {
         return macd::macd_signal_first(c.in[0], c.u(0), c.u(1), c.u(2), c.sub_is("histogram"), c.start, true);
     }},
    {"macdfix", no_sub, {C}, 1,
     [](const Ctx& c) -> State { return macd::macd_seed(c.in[0], 12, 26); },
     [](const Ctx& c) -> Tail { return macd::macd_resume(c.in[0], 12, 26, c.start, c.state); },
     [](const Ctx& c) -> First { return macd::macd_first(c.in[0], 12, 26, c.start); }},
    {"macdfix", macd_sub, {C}, 1,
     [](const Ctx& c) -> State { return macd::macd_signal_seed(c.in[0], 12, 26, c.u(0)); },
     [](const Ctx& c) -> Tail {
         // With the first two periods fixed at 12 and 26, the command's only period is the
         // signal's, at argument 0. The same constants stand in the seed and first forms, and in
         // the peek table of the one-row paths.
         return macd::macd_signal_resume(c.in[0], 12, 26, c.u(0), c.sub_is("histogram"), c.start, c.state);
     },
     [](const Ctx& c) -> First { return macd::macd_signal_first(c.in[0], 12, 26, c.u(0), c.sub_is("histogram"), c.start, true); }},
    {"rsi", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return oscillators::rsi_seed(c.in[0], c.u(0)); },
     [](const Ctx& c) -> Tail { return oscillators::rsi_resume(c.in[0], c.u(0), c.start, c.state); },
     [](const Ctx& c) -> First { return oscillators::rsi_first(c.in[0], c.u(0), c.start, true); },
     [](const Ctx& c) -> First { return oscillators::rsi_first_stored(c.stored[0], c.u(0), c.start); }},
    {"cmo", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return oscillators::cmo_seed(c.in[0], c.u(0)); },
     [](const Ctx& c) -> Tail { return oscillators::cmo_resume(c.in[0], c.u(0), c.start, c.state); },
     [](const Ctx& c) -> First { return oscillators::cmo_first(c.in[0], c.u(0), c.start, true); }},
    {"atr", nullptr, {H, L, C}, 3,
     [](const Ctx& c) -> State { return volatility::atr_seed(c.in[0], c.in[1], c.in[2], c.u(0)); },
     [](const Ctx& c) -> Tail { return volatility::atr_resume(c.in[0], c.in[1], c.in[2], c.u(0), c.start, c.state); },
     [](const Ctx& c) -> First { return volatility::atr_first(c.in[0], c.in[1], c.in[2], c.u(0), c.start); },
     [](const Ctx& c) -> First {
         return volatility::atr_first_stored(c.stored[0], c.stored[1], c.stored[2], c.u(0), c.start);
     }},
    {"natr", nullptr, {H, L, C}, 3,
     [](const Ctx& c) -> State { return volatility::atr_seed(c.in[0], c.in[1], c.in[2], c.u(0)); },
     [](const Ctx& c) -> Tail {
         // The seed is atr's, so the state holds the plain average and the division by close
         // happens on output. An average of 2 at a close of 50 gives the value 4.0 while the state
         // keeps 2; storing the percentage would spoil every later row.
         return volatility::natr_resume(c.in[0], c.in[1], c.in[2], c.u(0), c.start, c.state);
     },
     [](const Ctx& c) -> First { return volatility::natr_first(c.in[0], c.in[1], c.in[2], c.u(0), c.start); },
     [](const Ctx& c) -> First {
         return volatility::natr_first_stored(c.stored[0], c.stored[1], c.stored[2], c.u(0), c.start);
     }},
    {"plus_dm", nullptr, {H, L}, 2,
     [](const Ctx& c) -> State { return directional::plus_dm_seed(c.in[0], c.in[1], c.u(0)); },
     [](const Ctx& c) -> Tail { return directional::plus_dm_resume(c.in[0], c.in[1], c.u(0), c.start, c.state); },
     [](const Ctx& c) -> First { return directional::plus_dm_first(c.in[0], c.in[1], c.u(0), c.start); }},
    {"minus_dm", nullptr, {H, L}, 2,
     [](const Ctx& c) -> State { return directional::minus_dm_seed(c.in[0], c.in[1], c.u(0)); },
     [](const Ctx& c) -> Tail { return directional::minus_dm_resume(c.in[0], c.in[1], c.u(0), c.start, c.state); },
     [](const Ctx& c) -> First { return directional::minus_dm_first(c.in[0], c.in[1], c.u(0), c.start); }},
    {"plus_di", nullptr, {H, L, C}, 3,
     [](const Ctx& c) -> State { return directional::plus_di_seed(c.in[0], c.in[1], c.in[2], c.u(0)); },
     [](const Ctx& c) -> Tail {
         return directional::plus_di_resume(c.in[0], c.in[1], c.in[2], c.u(0), c.start, c.state);
     },
     [](const Ctx& c) -> First { return directional::plus_di_first(c.in[0], c.in[1], c.in[2], c.u(0), c.start); }},
    {"minus_di", nullptr, {H, L, C}, 3,
     [](const Ctx& c) -> State { return directional::minus_di_seed(c.in[0], c.in[1], c.in[2], c.u(0)); },
     [](const Ctx& c) -> Tail {
         return directional::minus_di_resume(c.in[0], c.in[1], c.in[2], c.u(0), c.start, c.state);
     },
     [](const Ctx& c) -> First { return directional::minus_di_first(c.in[0], c.in[1], c.in[2], c.u(0), c.start); }},
    {"dx", nullptr, {H, L, C}, 3,
     [](const Ctx& c) -> State { return directional::dx_seed(c.in[0], c.in[1], c.in[2], c.u(0)); },
     [](const Ctx& c) -> Tail { return directional::dx_resume(c.in[0], c.in[1], c.in[2], c.u(0), c.start, c.state); },
     [](const Ctx& c) -> First { return directional::dx_first(c.in[0], c.in[1], c.in[2], c.u(0), c.start); }},
    {"adx", nullptr, {H, L, C}, 3,
     [](const Ctx& c) -> State { return directional::adx_seed(c.in[0], c.in[1], c.in[2], c.u(0)); },
     [](const Ctx& c) -> Tail { return directional::adx_resume(c.in[0], c.in[1], c.in[2], c.u(0), c.start, c.state); },
     [](const Ctx& c) -> First { return directional::adx_first(c.in[0], c.in[1], c.in[2], c.u(0), c.start); }},
    {"adxr", nullptr, {H, L, C}, 3,
     [](const Ctx& c) -> State { return directional::adxr_seed(c.in[0], c.in[1], c.in[2], c.u(0)); },
     [](const Ctx& c) -> Tail {
         return directional::adxr_resume(c.in[0], c.in[1], c.in[2], c.u(0), c.start, c.state);
     },
     [](const Ctx& c) -> First { return directional::adxr_first(c.in[0], c.in[1], c.in[2], c.u(0), c.start); }},
    {"ht_dcperiod", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return hilbert::ht_dcperiod_seed(c.in[0]); },
     [](const Ctx& c) -> Tail { return hilbert::ht_dcperiod_resume(c.in[0], c.start, c.row_origin, c.state); },
     [](const Ctx& c) -> First { return hilbert::ht_dcperiod_first(c.in[0], c.start); }},
    {"ht_phasor", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return hilbert::ht_dcperiod_seed(c.in[0]); },
     [](const Ctx& c) -> Tail {
         // Shares its seed with ht_dcperiod, and the flag affects only the output, so both
         // components continue from the same state.
         return hilbert::ht_phasor_resume(c.in[0], flag(c.sub_is("quadrature")), c.start, c.row_origin, c.state);
     },
     [](const Ctx& c) -> First { return hilbert::ht_phasor_first(c.in[0], flag(c.sub_is("quadrature")), c.start); }},
    {"ht_dcphase", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return hilbert::ht_dcphase_seed(c.in[0]); },
     [](const Ctx& c) -> Tail { return hilbert::ht_dcphase_resume(c.in[0], c.start, c.row_origin, c.state); },
     [](const Ctx& c) -> First { return hilbert::ht_dcphase_first(c.in[0], c.start); }},
    {"ht_sine", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return hilbert::ht_dcphase_seed(c.in[0]); },
     [](const Ctx& c) -> Tail {
         // The state is ht_dcphase's; the sine or lead sine is chosen on output by the flag.
         return hilbert::ht_sine_resume(c.in[0], flag(c.sub_is("leadsine")), c.start, c.row_origin, c.state);
     },
     [](const Ctx& c) -> First { return hilbert::ht_sine_first(c.in[0], flag(c.sub_is("leadsine")), c.start); }},
    {"ht_trendline", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return hilbert::ht_trendline_seed(c.in[0]); },
     [](const Ctx& c) -> Tail { return hilbert::ht_trendline_resume(c.in[0], c.start, c.row_origin, c.state); },
     [](const Ctx& c) -> First { return hilbert::ht_trendline_first(c.in[0], c.start); }},
    {"ht_trendmode", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return hilbert::ht_trendmode_seed(c.in[0]); },
     [](const Ctx& c) -> Tail { return hilbert::ht_trendmode_resume(c.in[0], c.start, c.row_origin, c.state); },
     [](const Ctx& c) -> First { return hilbert::ht_trendmode_first(c.in[0], c.start); }},
    {"mama", nullptr, {C}, 1,
     [](const Ctx& c) -> State { return hilbert::mama_seed(c.in[0], c.f(0), c.f(1)); },
     [](const Ctx& c) -> Tail {
         // The fama flag is absent from the seed, so one state serves both outputs as long as
         // arguments 0 and 1 are unchanged.
         return hilbert::mama_resume(c.in[0], c.f(0), c.f(1), flag(c.sub_is("fama")), c.start, c.row_origin, c.state);
     },
     [](const Ctx& c) -> First { return hilbert::mama_first(c.in[0], c.f(0), c.f(1), flag(c.sub_is("fama")), c.start); }},
    {"maxindex", nullptr, {C}, 1, extreme_seed<false>, extreme_resume<false>, extreme_first<false>},
    {"minmaxindex", sub_max, {C}, 1, extreme_seed<false>, extreme_resume<false>, extreme_first<false>},
    {"minmaxindex", sub_min, {C}, 1, extreme_seed<true>, extreme_resume<true>, extreme_first<true>},
    {"minindex", nullptr, {C}, 1, extreme_seed<true>, extreme_resume<true>, extreme_first<true>},
    {"stochrsi", sub_k, {C}, 1,
     [](const Ctx& c) -> State { return oscillators::stochrsi_seed(c.in[0], c.u(0), c.u(1), false, c.u(2)); },
     [](const Ctx& c) -> Tail {
         return oscillators::stochrsi_resume(c.in[0], c.u(0), c.u(1), false, c.u(2), c.start, c.state);
     },
     [](const Ctx& c) -> First { return oscillators::stochrsi_k_first(c.in[0], c.u(0), c.u(1), c.start); }},
    {"kdj", sub_k, {H, L, C}, 3,
     [](const Ctx& c) -> State { return kdj::kdj_seed(c.in[0], c.in[1], c.in[2], c.u(0), c.u(1), 3, c.f(2), false); },
     [](const Ctx& c) -> Tail {
         // The k form passes a fixed 3 where d and j pass argument 2, which is why its seed reads
         // the following argument at position 2 and theirs at position 3. The number before
         // c.start selects the output: 0 for k.
         return kdj::kdj_resume(c.in[0], c.in[1], c.in[2], c.u(0), c.u(1), 3, 0, c.start, c.state);
     },
     [](const Ctx& c) -> First {
         return kdj::kdj_first(c.in[0], c.in[1], c.in[2], c.u(0), c.u(1), 3, c.f(2), 0, c.start);
     }},
    {"kdj", sub_d, {H, L, C}, 3,
     [](const Ctx& c) -> State {
         // The seed takes true here and for j, and false for k, so k's state is not exchangeable
         // with theirs.
         return kdj::kdj_seed(c.in[0], c.in[1], c.in[2], c.u(0), c.u(1), c.u(2), c.f(3), true);
     },
     [](const Ctx& c) -> Tail {
         // Argument 3 goes only to the seed and first forms; the resume works from the state
         // without it. Output 1 is d.
         return kdj::kdj_resume(c.in[0], c.in[1], c.in[2], c.u(0), c.u(1), c.u(2), 1, c.start, c.state);
     },
     [](const Ctx& c) -> First {
         return kdj::kdj_first(c.in[0], c.in[1], c.in[2], c.u(0), c.u(1), c.u(2), c.f(3), 1, c.start);
     }},
    {"kdj", sub_j, {H, L, C}, 3,
     [](const Ctx& c) -> State {
         return kdj::kdj_seed(c.in[0], c.in[1], c.in[2], c.u(0), c.u(1), c.u(2), c.f(3), true);
     },
     [](const Ctx& c) -> Tail {
         // The same call as for d but for the output number 2. The two rows seed identically, so
         // their states are interchangeable.
         return kdj::kdj_resume(c.in[0], c.in[1], c.in[2], c.u(0), c.u(1), c.u(2), 2, c.start, c.state);
     },
     [](const Ctx& c) -> First {
         return kdj::kdj_first(c.in[0], c.in[1], c.in[2], c.u(0), c.u(1), c.u(2), c.f(3), 2, c.start);
     }},
};
// clang-format on

// The first row of the command's name that accepts its form.
const Row* find_row(const BoundCommand& cmd) {
    // Only the rows carrying this name are visited. A row whose accepts is null would hide any row
    // of its name visited after it; as the table stands, repeated names all carry conditions, and
    // those conditions exclude one another.
    for (std::uint16_t i : util::ByName<kRows>::rows(cmd.name)) {
        const Row& r = kRows[i];
        if (!r.accepts || r.accepts(cmd)) return &r;
    }
    // Not an error: the name may be unknown here, or its form may be one the table leaves out,
    // such as ma with a bounded type. Callers go on to the windowed forms.
    return nullptr;
}

// The row's inputs in slot order, or none when one cannot be read (its error is dropped).
// The inputs of a row's command from row `from` on (0: every row).
std::optional<HeldInputs<5>> row_inputs(const Frame& frame, const BoundCommand& cmd, const Row& row,
                                        std::uint64_t from = 0) {
    // The spans begin at row `from`, so a caller passing anything but 0 must lower its start and
    // raise its row origin by the same amount.
    return read_inputs<5>(frame, cmd, std::span(row.inputs).first(row.input_count), from);
}

// The first row a tail resume reads its inputs from. Every row while the inputs are float64 columns
// read in place; when one must be converted (an integer volume), only the rows its windows, rescans
// and previous rows can reach, so that a refresh costs the same whatever the frame's length.
std::uint64_t first_input_row(const Frame& frame, const BoundCommand& cmd, const Row& row, std::uint64_t start) {
    // Written operands also take every row, even when they would be converted: only default
    // columns are cut.
    if (!operands_are_placeholders(cmd) || !reads_converted(frame, std::span(row.inputs).first(row.input_count)))
        return 0;
    std::optional<std::string_view> sub;
    if (cmd.sub_command) sub = *cmd.sub_command;
    // The command's own lookback is enough, because its operands are known to be plain default
    // columns at this point and add none of their own.
    const std::uint64_t own = lookback::command_lookback(cmd.name, sub, cmd.arguments);
    // Twice the lookback plus 64 rows. A lookback of 14 gives 92, so a tail starting at row 1000
    // reads from row 908. The saturating arithmetic keeps a huge period from wrapping round to a
    // short reach.
    const std::uint64_t reach = lookback::sat_add(lookback::sat_mul(own, 2), 64);
    // Compared before subtracting because the rows are unsigned: with a reach of 92 and a start of
    // 50, the subtraction would wrap instead of stopping at row 0.
    return start > reach ? start - reach : 0;
}

// Every written operand of the command names a column of the frame (a default placeholder reads one).
bool operands_read_columns(const Frame& frame, const BoundCommand& cmd) {
    // True for a command without operands. One operand that is an expression, a command, or a name
    // the frame lacks makes it false.
    return std::all_of(cmd.operands.begin(), cmd.operands.end(), [&frame](const BoundDirective& d) {
        const auto* col = std::get_if<BoundDirective::Column>(&d.node);
        return col && (col->name.empty() || frame.has_column(col->name));
    });
}

}  // namespace

// Decides once which family serves a command, so that resume_given need not look it up for each
// tail. The families are tried in the order resume_command tries them; changing one order alone
// could pair a state with another family's form.
std::optional<GivenForm> given_form(const BoundCommand& c, std::size_t operands) {
    if (auto kind = stateless::kind_of(c.name)) return GivenForm{kind, std::nullopt, std::nullopt};
    if (candle_pattern_command(c)) return GivenForm{std::nullopt, std::nullopt, std::nullopt, true};
    // The row is kept as its position in kRows, which is meaningful only within this table, and
    // resume_given checks it against the table's size before use.
    if (const Row* row = find_row(c))
        return GivenForm{std::nullopt, static_cast<std::size_t>(row - std::begin(kRows)), std::nullopt};
    // Tried last, and given the number of operands since no frame is at hand here.
    if (auto plan = windowed_plan_given(c, operands)) return GivenForm{std::nullopt, std::nullopt, *plan};
    return std::nullopt;
}

// Tells only that a form exists. Seeding or resuming may still give nothing, for example when an
// input cannot be read.
bool has_resume_form(const BoundCommand& cmd) {
    return stateless::command_is_stateless(cmd.name) || find_row(cmd) != nullptr || windowed_command(cmd) ||
           candle_pattern_command(cmd);
}

// Builds the state that describes all the rows of the frame, for a later resume_tail from the row
// after them. Nothing means the directive cannot be continued.
std::optional<IndicatorState> seed_state(const Frame& frame, const BoundDirective& root) {
    auto cmd = command_of(root);
    if (!cmd) return std::nullopt;
    // An empty state is not the same as none: it says the command can be continued and has nothing
    // to remember.
    if (stateless::command_is_stateless(cmd->get().name)) return IndicatorState{};
    if (candle_pattern_command(cmd->get())) return candle_seed(frame, cmd->get());
    const Row* row = find_row(cmd->get());
    if (!row) return windowed_seed(frame, cmd->get());
    auto in = row_inputs(frame, cmd->get(), *row);
    if (!in) return std::nullopt;
    // The frame's origin makes the rows kept in a state absolute, so they keep their meaning once
    // the inputs of a later resume begin elsewhere.
    return row->seed(Ctx{in->spans, cmd->get(), 0, frame.origin(), {}});
}

// Gives the values of every row and the state after the first `settled` rows from one pass, which
// leaves a still changing last row out of the state. Nothing means the caller has to evaluate and
// seed separately.
std::optional<FirstPass> first_pass(const Frame& frame, const BoundDirective& root, std::uint64_t settled) {
    // A bare name that is a column of the frame is read as that column.
    if (const auto* col = std::get_if<BoundDirective::Column>(&root.node); col && frame.column_by_name(col->name))
        return std::nullopt;
    auto cmd = command_of(root);
    if (!cmd) return std::nullopt;
    const Row* row = find_row(cmd->get());
    // Stateless, candle and windowed commands have no row in the table, so they get no one-pass
    // read.
    if (!row || !row->first) return std::nullopt;
    const std::uint64_t h = frame.height();
    // A count beyond the frame means every row is finished, and the check below then lets operand
    // expressions through.
    settled = std::min(settled, h);
    // Operand expressions are evaluated over every row; over the finished rows alone they might differ.
    // A data column reads the same rows either way.
    if (settled < h && !operands_read_columns(frame, cmd->get())) return std::nullopt;
    // Integer, float32 or bool inputs are read as stored where the command has that form.
    std::optional<exec::StoredSlots> stored;
    // The result owns what its spans refer to or need, so it is kept in this scope until the
    // stored form has run.
    if (row->first_stored)
        stored = exec::stored_slots(frame, cmd->get().operands, std::span(row->inputs).first(row->input_count));
    // Declared out here because the NaN check further down may need the converted inputs too, and
    // reuses them if the ordinary form has already read them.
    std::optional<HeldInputs<5>> in;
    std::optional<FirstPass> out;
    // Nothing when the kernel is not built for this mix of kinds: the inputs are then converted.
    if (stored) out = row->first_stored(Ctx{{}, cmd->get(), settled, frame.origin(), {}, stored->spans});
    // Reached when there is no stored form, when the columns did not qualify for it, or when it
    // declined.
    if (!out) {
        in = row_inputs(frame, cmd->get(), *row);
        if (!in) return std::nullopt;
        out = row->first(Ctx{in->spans, cmd->get(), settled, frame.origin(), {}});
    }
    // The values become a whole column, so a result that does not cover every row is refused
    // rather than lined up wrongly.
    if (!out || out->rows().size() != h) return std::nullopt;
    // Where NaNs of different payloads meet in one operation, which one comes out depends on how that
    // operation was compiled, so a state holding a NaN is taken from the seed form, as it always was.
    if (out->state && std::any_of(out->state->begin(), out->state->end(), [](double v) { return std::isnan(v); })) {
        // The inputs are still unread when the stored form gave the values, so they are converted
        // now.
        if (!in) in = row_inputs(frame, cmd->get(), *row);
        if (!in) return std::nullopt;
        std::array<Span, 5> head = in->spans;
        // The seed describes all it is given, so the spans are cut to the finished rows: with 100
        // rows and 99 settled it sees 99. The copy keeps the held inputs whole, and the minimum
        // keeps an unused, empty slot from being cut past its end.
        for (Span& s : head) s = s.first(std::min<std::size_t>(settled, s.size()));
        // Only the state is replaced. Should the seed give none, the values are still returned,
        // without a state.
        out->state = row->seed(Ctx{head, cmd->get(), 0, frame.origin(), {}});
    }
    return out;
}

// Consumes the result, moving whichever buffer holds the values. An empty fresh means they are in
// the vector, the same test extreme_first makes before shifting them.
Column values_column(FirstPass&& one) {
    if (!one.fresh.empty()) return Column(F64Data{std::move(one.fresh)});
    return Column::from_f64(std::move(one.values));
}

}  // namespace sarnel::exec_resume

namespace sarnel::resume {

// Continues a directive from row `start`, given the state of the rows before it. The row origin
// has to count rows as the seeding did, or the absolute rows in the state would point elsewhere.
std::optional<TailValues> resume_tail(const Frame& frame, const BoundDirective& root, std::span<const double> state,
                                      std::uint64_t start, std::uint64_t row_origin) {
    // A start equal to the height is allowed: there are no rows to compute, and the later size
    // check expects none.
    if (start > frame.height()) return std::nullopt;
    auto cmd = exec_resume::command_of(root);
    if (!cmd) return std::nullopt;
    return resume_command(frame, cmd->get(), state, start, row_origin);
}

// Updates the caller's state directly, which only the windowed family offers. Nothing means the
// caller should go through resume_tail, which returns a new state.
std::optional<Column> resume_in_place(const Frame& frame, const BoundDirective& root, IndicatorState& state,
                                      std::uint64_t start) {
    auto cmd = exec_resume::command_of(root);
    if (!cmd) return std::nullopt;
    using namespace exec_resume;
    const BoundCommand& c = cmd->get();
    // The other families are turned away in the order resume_command gives them precedence, so the
    // windowed code never receives a state laid out by one of them.
    if (stateless::kind_of(c.name) || candle_pattern_command(c) || find_row(c)) return std::nullopt;
    return windowed_resume_in_place(frame, c, state, start);
}

// The common path of resume_tail, also callable with a command already in hand, which is why it
// checks start for itself.
std::optional<TailValues> resume_command(const Frame& frame, const BoundCommand& c, std::span<const double> state,
                                         std::uint64_t start, std::uint64_t row_origin) {
    using namespace exec_resume;
    if (start > frame.height()) return std::nullopt;
    if (auto kind = stateless::kind_of(c.name)) {
        std::uint64_t n = 0;
        // Only the period kinds read argument 0; the others keep n at 0 and their argument list is
        // not touched.
        if (stateless::takes_period(*kind)) n = exec::as_usize(c.arguments, 0);
        auto values = stateless::tail(frame, c.operands, *kind, n, start);
        if (!values) return std::nullopt;
        // The empty state matches the one seed_state gives these commands, so the next resume
        // takes the same path.
        return TailValues{Column::from_f64(std::move(*values)), {}};
    }
    if (candle_pattern_command(c)) return candle_resume(frame, c, state, start);
    const Row* row = find_row(c);
    if (!row) return windowed_resume(frame, c, state, start);
    // Inputs that start at row `base` shift the rows the form counts: its start, and the absolute
    // rows some forms count (the index extremes, the Hilbert engine's parity).
    const std::uint64_t base = first_input_row(frame, c, *row, start);
    // Held until the form has returned, since the spans passed to it point into these inputs.
    auto in = row_inputs(frame, c, *row, base);
    if (!in) return std::nullopt;
    // With start 1000, base 908 and origin 0, the form is told start 92 and origin 908, which is
    // still absolute row 1000. Moving one without the other would misplace the rows kept in the
    // state.
    auto r = row->resume(Ctx{in->spans, c, start - base, lookback::sat_add(row_origin, base), state});
    // The form has to return one value for each row from start to the end; a shorter or longer
    // tail would sit against the wrong rows once appended.
    if (!r || r->values.size() != frame.height() - start) return std::nullopt;
    return TailValues{Column::from_f64(std::move(r->values)), std::move(r->state)};
}

// The counterpart of resume_command for inputs the caller already holds, with the family chosen
// beforehand by given_form. The form must come from the same command, since its arguments are read
// again here. Rows are counted from the first given row, and the inputs are used whole, so no base
// is subtracted.
std::optional<TailValues> resume_given(const exec_resume::GivenForm& form, const BoundCommand& c,
                                       const exec_resume::GivenInputs& in, std::span<const double> state,
                                       std::uint64_t start, std::uint64_t row_origin) {
    using namespace exec_resume;
    const std::uint64_t h = in.rows();
    if (start > h) return std::nullopt;
    if (form.stateless) {
        const auto kind = *form.stateless;
        std::uint64_t n = 0;
        if (stateless::takes_period(kind)) n = exec::as_usize(c.arguments, 0);
        auto values = stateless::tail_given(in, kind, n, start);
        if (!values) return std::nullopt;
        return TailValues{Column::from_f64(std::move(*values)), {}};
    }
    if (form.windowed) return windowed_resume_given(c, *form.windowed, in, state, start);
    if (form.candle) return candle_resume_given(c, in, state, start);
    // No family set, or a position outside the table, ends here instead of reading past kRows.
    if (!form.row || *form.row >= std::size(kRows)) return std::nullopt;
    const Row* row = &kRows[*form.row];
    std::array<Span, 5> spans{};
    // Keeps alive any values that had to be built for a slot while the spans refer to them, so it
    // must not go out of scope before the resume below.
    std::array<std::optional<exec::SeriesValues>, 5> held;
    if (!in.slots(std::span(row->inputs).first(row->input_count), spans, held)) return std::nullopt;
    // The origin is passed on unchanged, because the caller counts it from the first given row and
    // nothing has been cut off.
    auto r = row->resume(Ctx{spans, c, start, row_origin, state});
    if (!r || r->values.size() != h - start) return std::nullopt;
    return TailValues{Column::from_f64(std::move(r->values)), std::move(r->state)};
}

}  // namespace sarnel::resume
