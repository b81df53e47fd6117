// What the dispatch links share: one command call, its input slots read in slot order, and the
// wrapping of kernel results as columns. Internal to the links.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/by_name.h"
#include "directive/exec/evaluate.h"

namespace sarnel::exec::detail {

struct Call {
    const Frame& frame;
    std::string_view name;
    std::optional<std::string_view> sub;
    std::span<const ArgValue> args;
    std::span<const BoundDirective> operands;

    bool sub_is(std::string_view s) const { return sub && *sub == s; }
    // The absolute number of the frame's first row, which the window sums place their restart rows
    // by: the evaluator hands a command a frame numbered from 0 unless the whole directive is without
    // recursion (windowed_forms.h).
    std::uint64_t origin() const { return frame.origin(); }
    std::uint64_t u(std::size_t i) const { return as_usize(args, i); }
    double f(std::size_t i) const { return as_f64(args, i); }
    std::int64_t i64(std::size_t i) const { return as_i64(args, i); }
};

using ArmFn = Result<Column> (*)(const Call&);

// One row of a link's table: a command name and the arm that computes it.
struct Arm {
    std::string_view name;
    ArmFn run;
};

template <std::size_t N>
using Inputs = std::array<SeriesValues, N>;

inline constexpr std::string_view O = "open", H = "high", L = "low", C = "close", V = "volume";

// Slots 0 .. N-1 in slot order; the first failure is returned and the slots read so far let go.
template <std::size_t N>
Result<Inputs<N>> read_slots(const Call& c, const std::string_view (&defaults)[N]) {
    Inputs<N> in;
    for (std::size_t i = 0; i < N; ++i) {
        auto v = operand_values(c.frame, c.operands, i, defaults[i]);
        if (!v) return fail(std::move(v.error()));
        in[i] = std::move(*v);
    }
    return in;
}

inline Column wrap(std::vector<double> v) { return Column::from_f64(std::move(v)); }
inline Column wrap(Buffer<double> v) { return Column(F64Data{std::move(v)}); }
// The values of a one-pass form, wherever it wrote them.
inline Column wrap(FirstPass&& one) {
    if (!one.fresh.empty()) return Column(F64Data{std::move(one.fresh)});
    return Column::from_f64(std::move(one.values));
}
inline Column wrap(std::vector<std::uint8_t> v) { return Column::from_bool(std::move(v)); }

// Reads the slots, then wraps what `f` computes from them.
template <std::size_t N, class F>
Result<Column> compute(const Call& c, const std::string_view (&defaults)[N], F&& f) {
    auto in = read_slots<N>(c, defaults);
    if (!in) return fail(std::move(in.error()));
    return wrap(f(*in));
}

// As compute over the slots as their columns store them (stored_slots), for a kernel that converts
// integer, float32 or bool values as it reads them; nothing when the slots cannot be read so, or f
// gives nothing (a mix of kinds it is not built for): then `compute` converts them.
template <std::size_t N, class F>
std::optional<Column> compute_stored(const Call& c, const std::string_view (&defaults)[N], F&& f) {
    auto slots = stored_slots(c.frame, c.operands, std::span<const std::string_view>(defaults));
    if (!slots) return std::nullopt;
    auto values = f(slots->spans);
    if (!values) return std::nullopt;
    return wrap(std::move(*values));
}

// compute_stored where the slots can be read as stored and `stored` is built for their kinds, else
// compute with `f` over converted slots.
template <std::size_t N, class Stored, class F>
Result<Column> compute_reading_stored(const Call& c, const std::string_view (&defaults)[N], Stored&& stored, F&& f) {
    if (auto col = compute_stored(c, defaults, stored)) return std::move(*col);
    return compute(c, defaults, f);
}

// As above for a kernel whose float64 entry is its stored-input form over inputs of one kind: the
// slots it cannot read as stored are converted to float64 and `stored` runs over those.
template <std::size_t N, class Stored>
Result<Column> compute_reading_stored(const Call& c, const std::string_view (&defaults)[N], Stored&& stored) {
    return compute_reading_stored(c, defaults, stored, [&](const Inputs<N>& in) {
        decltype(StoredSlots::spans) spans{};
        static_assert(N <= spans.size());
        for (std::size_t i = 0; i < N; ++i) spans[i] = in[i].span();
        return kernels::of_one_kind(stored(spans));
    });
}

// The arm of `name` in a table, if the table has one.
template <const auto& Table>
const Arm* find_arm(std::string_view name) {
    return util::ByName<Table>::first(name);
}

template <std::size_t N>
std::vector<std::string_view> arm_names(const Arm (&table)[N]) {
    std::vector<std::string_view> out;
    for (const Arm& a : table) out.push_back(a.name);
    return out;
}

// Chooses from a small table of sub-command texts; `fallback` when none matches (or none given).
struct Choice {
    std::string_view sub;
    std::uint8_t value;
};
template <std::size_t N>
std::optional<std::uint8_t> choose(const Call& c, const Choice (&table)[N]) {
    if (!c.sub) return std::nullopt;
    for (const Choice& ch : table)
        if (ch.sub == *c.sub) return ch.value;
    return std::nullopt;
}

}  // namespace sarnel::exec::detail
