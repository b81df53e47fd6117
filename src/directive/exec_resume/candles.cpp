// A pattern's value at a bar depends only on that bar and the `lookback` bars before it (its
// averages are summed afresh over their periods at every bar), so the pass over the kept rows
// followed by the new ones reproduces the whole-series pass bit for bit from the first new row on.
// The state keeps those rows itself, so the cost of a new bar is independent of the frame, and a
// bounded frame's front cuts cannot reach it.
//
// State layout: k rows of open, then k of high, of low and of close, in row order; k is the pattern's
// lookback, or every row so far while fewer have been seen (the pass then starts at the first row,
// as the whole-series pass does).
#include "directive/exec_resume/candles.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <variant>
#include <vector>

#include "compute/indicators/candles/registry.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/resume.h"

namespace sarnel::exec_resume {
namespace {

constexpr std::array<std::string_view, 4> kSeries{"open", "high", "low", "close"};

bool is_placeholder(const BoundDirective& d) {
    const auto* col = std::get_if<BoundDirective::Column>(&d.node);
    return col && col->name.empty();
}

std::optional<candles::CandlePattern> pattern_of(const BoundCommand& c) {
    if (c.name != "style" || !c.sub_command) return std::nullopt;
    return candles::lookup_pattern(*c.sub_command);
}

// Rows `from` .. H - 1 of the four price slots: the frame's own columns, borrowed where they are
// float64 and converted over those rows only where one must be; a written operand evaluated over
// the frame.
std::optional<HeldInputs<4>> prices(const Frame& frame, const BoundCommand& c, std::uint64_t from) {
    const std::uint64_t rows = frame.height() - from;
    return hold_inputs<4>(kSeries, [&](std::size_t i, std::string_view name) -> std::optional<exec::SeriesValues> {
        if (i < c.operands.size() && !is_placeholder(c.operands[i])) {
            auto v = exec::operand_values(frame, c.operands, i, name);
            if (!v || v->span().size() != frame.height()) return std::nullopt;
            const auto tail = v->span().subspan(static_cast<std::size_t>(from));
            return exec::SeriesValues::owned(std::vector<double>(tail.begin(), tail.end()));
        }
        auto v = column_rows(frame, name, from);
        if (!v || v->span().size() != rows) return std::nullopt;
        return std::move(*v);
    });
}

// The last `keep` rows of each series (all of them when shorter), series after series.
IndicatorState keep_last(const std::array<std::span<const double>, 4>& series, std::uint64_t keep) {
    const std::size_t len = series[0].size();
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(keep, len));
    IndicatorState s;
    s.reserve(4 * k);
    for (const auto& x : series) s.insert(s.end(), x.end() - static_cast<std::ptrdiff_t>(k), x.end());
    return s;
}

}  // namespace

bool candle_pattern_command(const BoundCommand& c) { return pattern_of(c).has_value(); }

std::optional<IndicatorState> candle_seed(const Frame& frame, const BoundCommand& c) {
    const auto pattern = pattern_of(c);
    if (!pattern) return std::nullopt;
    const std::uint64_t h = frame.height();
    const auto in = prices(frame, c, h - std::min<std::uint64_t>(h, pattern->lookback));
    if (!in) return std::nullopt;
    return keep_last(in->spans, pattern->lookback);
}

namespace {

// Rows start .. start + added - 1 from the rows the state keeps and the new rows of the four price
// slots (`fresh`, rows `start` on).
std::optional<resume::TailValues> resume_over(const candles::CandlePattern& pattern, const BoundCommand& c,
                                              std::span<const double> state, std::uint64_t start,
                                              const std::array<std::span<const double>, 4>& fresh) {
    const std::size_t k = state.size() / 4;
    // A state keeps fewer rows than the lookback only while it holds every row from the first.
    if (k > pattern.lookback || (k < pattern.lookback && k != start)) return std::nullopt;
    const std::size_t added = fresh[0].size();
    std::array<std::vector<double>, 4> rows;
    for (std::size_t i = 0; i < 4; ++i) {
        if (fresh[i].size() != added) return std::nullopt;
        const auto kept = state.subspan(i * k, k);
        rows[i].reserve(k + added);
        rows[i].assign(kept.begin(), kept.end());
        rows[i].insert(rows[i].end(), fresh[i].begin(), fresh[i].end());
    }
    const double penetration = pattern.func.takes_penetration() ? exec::as_f64(c.arguments, 0) : 0.0;
    std::vector<double> all = candles::run_pattern(pattern, rows[0], rows[1], rows[2], rows[3], penetration);
    std::vector<double> tail(all.end() - static_cast<std::ptrdiff_t>(added), all.end());
    return resume::TailValues{Column::from_f64(std::move(tail)),
                              keep_last({rows[0], rows[1], rows[2], rows[3]}, pattern.lookback)};
}

}  // namespace

std::optional<resume::TailValues> candle_resume(const Frame& frame, const BoundCommand& c,
                                                std::span<const double> state, std::uint64_t start) {
    const auto pattern = pattern_of(c);
    if (!pattern || start > frame.height() || state.size() % 4 != 0) return std::nullopt;
    const auto in = prices(frame, c, start);
    if (!in) return std::nullopt;
    return resume_over(*pattern, c, state, start, in->spans);
}

std::optional<resume::TailValues> candle_resume_given(const BoundCommand& c, const GivenInputs& in,
                                                      std::span<const double> state, std::uint64_t start) {
    const auto pattern = pattern_of(c);
    if (!pattern || start > in.rows() || state.size() % 4 != 0) return std::nullopt;
    std::array<std::span<const double>, 4> spans{};
    std::array<std::optional<exec::SeriesValues>, 4> held;
    if (!in.slots(std::span<const std::string_view>(kSeries), spans, held)) return std::nullopt;
    for (auto& s : spans) {
        if (s.size() < start) return std::nullopt;
        s = s.subspan(static_cast<std::size_t>(start));
    }
    return resume_over(*pattern, c, state, start, spans);
}

}  // namespace sarnel::exec_resume
