// The stateless tail: by input slots for the tail resume, and straight from the key text (no parse,
// fixed column names) for the refresh policy's cheapest paths.
#include "directive/exec_resume/stateless.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "compute/indicators/momentum.h"
#include "compute/indicators/transform.h"
#include "compute/indicators/trend/volatility.h"
#include "compute/state.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/resume.h"

namespace sarnel::exec_resume::stateless {
namespace {

using Span = std::span<const double>;

struct KindRow {
    std::string_view name;
    Kind kind;
    std::array<std::string_view, 4> inputs;
    std::size_t input_count;
};

constexpr KindRow kKinds[] = {
    {"tr", Kind::Tr, {"high", "low", "close"}, 3},
    {"bop", Kind::Bop, {"open", "high", "low", "close"}, 4},
    {"avgprice", Kind::Avgprice, {"open", "high", "low", "close"}, 4},
    {"medprice", Kind::Medprice, {"high", "low"}, 2},
    {"typprice", Kind::Typprice, {"high", "low", "close"}, 3},
    {"wclprice", Kind::Wclprice, {"high", "low", "close"}, 3},
    {"mom", Kind::Mom, {"close"}, 1},
    {"roc", Kind::Roc, {"close"}, 1},
    {"rocp", Kind::Rocp, {"close"}, 1},
    {"rocr", Kind::Rocr, {"close"}, 1},
    {"rocr100", Kind::Rocr100, {"close"}, 1},
};

const KindRow& row_of(Kind k) { return kKinds[static_cast<std::size_t>(k)]; }

// Against a base p = x[r - n]; a zero base gives 0.0 (a NaN base is not zero).
double against_base(Kind k, double v, double p) {
    switch (k) {
        case Kind::Mom: return momentum::mom_of(v, p);
        case Kind::Roc: return momentum::roc_of(v, p);
        case Kind::Rocp: return momentum::rocp_of(v, p);
        case Kind::Rocr: return momentum::rocr_of(v, p);
        default: return momentum::rocr100_of(v, p);
    }
}

// A bar price formula over row r of the first N inputs, read in slot order before the formula runs
// and inlined into the step: which of two NaNs a sum passes on follows the order the compiler meets its
// operands in, and this keeps the order the step has always read them in.
template <std::size_t N, class F>
[[gnu::always_inline]] inline double of_row(F f, const std::array<Span, 4>& in, std::size_t r) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        const std::array<double, N> v{in[I][r]...};
        return f(v[I]...);
    }(std::make_index_sequence<N>{});
}

// The value at row r; `in` holds the kind's inputs in its slot order, each at least r + 1 long.
double value_at(Kind k, const std::array<Span, 4>& in, std::uint64_t n, std::size_t r) {
    switch (k) {
        case Kind::Tr:
            if (r == 0) return kNaN;
            return volatility::true_range(in[0][r], in[1][r], in[2][r - 1]);
        case Kind::Bop: return of_row<4>(momentum::bop_of, in, r);
        case Kind::Avgprice: return of_row<4>(transform::average_price, in, r);
        case Kind::Medprice: return of_row<2>(transform::median_price, in, r);
        case Kind::Typprice: return of_row<3>(transform::typical_price, in, r);
        case Kind::Wclprice: return of_row<3>(transform::weighted_close, in, r);
        default:
            if (r < n) return kNaN;
            return against_base(k, in[0][r], in[0][r - n]);
    }
}

// Rows below this need no input: NaN whatever the columns hold.
bool leading_nan(Kind k, std::uint64_t n, std::uint64_t r) {
    if (k == Kind::Tr) return r == 0;
    return takes_period(k) && r < n;
}

using Inputs = HeldInputs<4>;

// The kind's inputs, slot i read by read_one(i, its default column).
template <class Read>
std::optional<Inputs> read(Kind k, Read&& read_one) {
    const KindRow& row = row_of(k);
    return hold_inputs<4>(std::span(row.inputs).first(row.input_count), read_one);
}

std::vector<double> compute_tail(Kind k, const std::array<Span, 4>& in, std::uint64_t n, std::uint64_t start,
                                 std::uint64_t h) {
    std::vector<double> out;
    if (start >= h) return out;
    out.reserve(h - start);
    for (std::uint64_t r = start; r < h; ++r) out.push_back(value_at(k, in, n, r));
    return out;
}

// The key's command and period: no '@', a fixed name alone, or a period command with ':' and n.
struct KeyCommand {
    Kind kind;
    std::uint64_t n;
};

std::optional<KeyCommand> recognise(std::string_view key) {
    // A recognised key is a lower-case name, maybe with ':' and a period; anything else (an operand
    // list, an expression) is declined at once.
    const auto plain = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '+'; };
    if (!std::all_of(key.begin(), key.end(), plain)) return std::nullopt;
    for (Kind k : {Kind::Tr, Kind::Bop, Kind::Avgprice, Kind::Medprice, Kind::Typprice, Kind::Wclprice})
        if (key == row_of(k).name) return KeyCommand{k, 0};
    for (Kind k : {Kind::Mom, Kind::Roc, Kind::Rocp, Kind::Rocr, Kind::Rocr100})
        if (auto n = resume::period_after_prefix(key, row_of(k).name)) return KeyCommand{k, *n};
    return std::nullopt;
}

// The rows before row r that value_at reads.
std::uint64_t reach(Kind k, std::uint64_t n) {
    if (k == Kind::Tr) return 1;
    return takes_period(k) ? n : 0;
}

// The kind's fixed input columns, and the first row read from them: float64 columns are read in
// place, whole; when one must be converted, only the rows from `first` and the rows value_at reaches
// before it are, so that a refresh costs the same whatever the frame's length.
struct FixedInputs {
    Inputs in;
    std::uint64_t base = 0;
};

std::optional<FixedInputs> read_fixed(const Frame& frame, Kind k, std::uint64_t n, std::uint64_t first) {
    const KindRow& row = row_of(k);
    FixedInputs out;
    if (reads_converted(frame, std::span(row.inputs).first(row.input_count)))
        out.base = first - std::min(first, reach(k, n));
    auto in = read(k, [&](std::size_t, std::string_view name) -> std::optional<exec::SeriesValues> {
        auto v = column_rows(frame, name, out.base);
        if (!v) return std::nullopt;
        return std::move(*v);
    });
    if (!in) return std::nullopt;
    out.in = std::move(*in);
    return out;
}

}  // namespace

std::optional<Kind> kind_of(std::string_view name) {
    for (const KindRow& r : kKinds)
        if (r.name == name) return r.kind;
    return std::nullopt;
}

bool command_is_stateless(std::string_view name) { return kind_of(name).has_value(); }

bool takes_period(Kind kind) { return kind >= Kind::Mom; }

std::optional<std::vector<double>> tail(const Frame& frame, std::span<const BoundDirective> operands, Kind kind,
                                        std::uint64_t n, std::uint64_t start) {
    auto in = read(kind, [&](std::size_t i, std::string_view name) -> std::optional<exec::SeriesValues> {
        auto v = exec::operand_values(frame, operands, i, name);
        if (!v) return std::nullopt;
        return std::move(*v);
    });
    if (!in) return std::nullopt;
    return compute_tail(kind, in->spans, n, start, frame.height());
}

std::optional<std::vector<double>> tail_given(const GivenInputs& in, Kind kind, std::uint64_t n, std::uint64_t start) {
    const KindRow& row = row_of(kind);
    std::array<Span, 4> spans{};
    std::array<std::optional<exec::SeriesValues>, 4> held;
    if (!in.slots(std::span(row.inputs).first(row.input_count), spans, held)) return std::nullopt;
    return compute_tail(kind, spans, n, start, in.rows());
}

}  // namespace sarnel::exec_resume::stateless

namespace sarnel::resume {

std::optional<std::uint64_t> period_after_prefix(std::string_view key, std::string_view name) {
    if (key.size() <= name.size() || key.substr(0, name.size()) != name || key[name.size()] != ':')
        return std::nullopt;
    std::string_view digits = key.substr(name.size() + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        if (__builtin_mul_overflow(n, std::uint64_t{10}, &n) ||
            __builtin_add_overflow(n, static_cast<std::uint64_t>(ch - '0'), &n))
            return std::nullopt;
    }
    return n;
}

std::optional<TailValues> refresh_stateless_tail(const Frame& frame, std::string_view key, std::uint64_t first) {
    using namespace exec_resume::stateless;
    auto kc = recognise(key);
    if (!kc) return std::nullopt;
    const std::uint64_t h = frame.height();
    auto in = read_fixed(frame, kc->kind, kc->n, std::min(first, h));
    if (!in) return std::nullopt;
    // Rows counted from the first row read: value_at tells the leading rows apart by their number,
    // which the rows it reaches keep apart the same way.
    return TailValues{Column::from_f64(compute_tail(kc->kind, in->in.spans, kc->n, first - in->base, h - in->base)), {}};
}

std::optional<double> stateless_value_at(const Frame& frame, std::string_view key, std::uint64_t row) {
    using namespace exec_resume::stateless;
    auto kc = recognise(key);
    if (!kc || row >= frame.height()) return std::nullopt;
    if (leading_nan(kc->kind, kc->n, row)) return kNaN;
    auto in = read_fixed(frame, kc->kind, kc->n, row);
    if (!in) return std::nullopt;
    return value_at(kc->kind, in->in.spans, kc->n, row - in->base);
}

}  // namespace sarnel::resume
