// The moving-average type switch: a `MaType` code 0..8 picks the average several commands take as an
// argument (ma, apo, ppo, mavp, macdext, the stochastics). The binder bounds the code, so a code above
// 8 is a broken invariant, not a user's mistake.
//
// Besides the batch switch: the seed and resume forms of the recursive types, and an average of any
// type continued over a series that arrives in pieces (a stage), which the commands that smooth a
// derived series (stochastics, macdext, mavp) chain to refresh in time independent of the history.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/state.h"
#include "compute/typed_input.h"

namespace sarnel::exec {

// 0 SMA, 1 EMA, 2 WMA, 3 DEMA, 4 TEMA, 5 TRIMA, 6 KAMA, 7 MAMA (limits 0.5 and 0.05; n unused), 8 T3 (v = 0.7).
// Every type starts at the input's first valid row: leading NaN rows stay NaN.
using MaType = std::uint64_t;
inline constexpr MaType kMaTypeCount = 9;

// `origin`: the absolute number of the input's first row, which places the restart rows of the window
// sums of the simple, weighted and triangular averages (the recursive types have none).
std::vector<double> ma_by_type(std::span<const double> values, std::uint64_t n, MaType code,
                               std::uint64_t origin = 0);
// The same over a column read as it is stored, for the types whose kernels read so; nothing for the
// others (the caller then converts the column).
std::optional<std::vector<double>> ma_by_type_stored(const kernels::InputSpan& values, std::uint64_t n,
                                                     MaType code, std::uint64_t origin = 0);
// Rows before the first value of `ma_by_type` on NaN-free input (n - 1 taken as 0 when n is 0).
std::uint64_t ma_type_lookback(std::uint64_t n, MaType code);

// EMA, DEMA, TEMA, KAMA, MAMA and T3 carry a recursion; the simple, weighted and triangular averages
// depend only on a bounded window of rows.
bool ma_type_recursive(MaType code);

// Seed and resume forms of the recursive types, computing what `ma_by_type` computes. Row i of the
// resumed `values` is row row_origin + i of the series the state was seeded over (MAMA counts rows).
std::optional<IndicatorState> ma_type_seed(std::span<const double> values, std::uint64_t n, MaType code);
std::optional<Resumed> ma_type_resume(std::span<const double> values, std::uint64_t n, MaType code,
                                      std::uint64_t start, std::uint64_t row_origin, std::span<const double> state);

// The batch values and the state after row settled - 1 (absent as the seed form is), in one pass.
FirstPass ma_type_first(std::span<const double> values, std::uint64_t n, MaType code, std::uint64_t settled);

// One average of a chain.
struct MaStage {
    std::uint64_t n;
    MaType code;
};

// The state of `ma_by_type` over `series` after its last row; absent when the history is too short
// for a recursive type's seed, or the window a bounded type keeps would be too large.
// `missing_input`: the series stays missing after its last row (it comes from an average whose
// recursion holds a NaN). An exponential type (EMA, DEMA, TEMA, T3) not seeded by then never will, nor
// does KAMA or MAMA without a number in the series: the state says so, and the continuation writes NaN
// on every row, as the batch form does.
std::optional<IndicatorState> ma_stage_seed(std::span<const double> series, MaStage s, bool missing_input = false);
// The averages of the rows that follow the state's, given the series' values of those rows, equal bit
// for bit to `ma_by_type` over the whole series; and the state after them. Absent on a state that
// does not fit.
std::optional<Resumed> ma_stage_resume(std::span<const double> fresh, MaStage s, std::span<const double> state);
// `ma_by_type` over `series` with the stage's state after row settled - 1, in one pass where it can;
// `missing_input` as for the seed, of the series after row settled - 1. `origin` as ma_by_type's; a
// bounded type's state counts rows from the series' first row, so none is given with another origin.
FirstPass ma_stage_first(std::span<const double> series, MaStage s, std::uint64_t settled, bool missing_input = false,
                         std::uint64_t origin = 0);
// Whether the stage's values stay missing at every row after its state: a recursive type that will
// never seed, or one whose recursion holds a NaN.
bool ma_stage_missing(std::span<const double> state, MaStage s);

// A state made of several parts, each stored behind its length.
void append_part(IndicatorState& out, std::span<const double> part);
class PartReader {
public:
    explicit PartReader(std::span<const double> state) : rest_(state) {}
    std::optional<std::span<const double>> next();
    bool done() const { return rest_.empty(); }

private:
    std::span<const double> rest_;
};

// macdext: fast average - slow average of one type each; `signal` and `histogram` add an average of
// that line. output 0: the line, 1: the signal, 2: the histogram.
std::optional<IndicatorState> macdext_seed(std::span<const double> x, MaStage fast, MaStage slow,
                                           std::optional<MaStage> signal);
// The values with the state after row settled - 1; `origin` places the restarts of the simple,
// weighted and triangular averages (ma_by_type's), and with one no state is given.
FirstPass macdext_first(std::span<const double> x, MaStage fast, MaStage slow, std::optional<MaStage> signal,
                        int output, std::uint64_t settled, std::uint64_t origin = 0);
std::optional<Resumed> macdext_resume(std::span<const double> x, MaStage fast, MaStage slow,
                                      std::optional<MaStage> signal, int output, std::uint64_t start,
                                      std::span<const double> state);

// mavp: the period of a row, its value clamped to p_min .. p_max.
std::uint64_t mavp_period(double raw, std::uint64_t p_min, std::uint64_t p_max);
// The variable-period average: each row takes the average of its period (`ma_by_type` over the
// suffix of the values that puts its first value on row ma_type_lookback(p_max, code)), each period
// in use averaged once. Needs 1 <= p_min <= p_max <= 100000 and code < 9. The restart rows of each
// suffix's sums count from the suffix's first row as if the values began at `origin`.
std::vector<double> mavp(std::span<const double> values, std::span<const double> periods, std::uint64_t p_min,
                         std::uint64_t p_max, MaType code, std::uint64_t origin = 0);
// The variable-period average continued: one stage for each period from p_min to p_max, taken by a row
// yet or not, each over the rows from where its first value lands on the first row of the longest
// period.
FirstPass mavp_first(std::span<const double> values, std::span<const double> periods, std::uint64_t p_min,
                     std::uint64_t p_max, MaType code, std::uint64_t settled);
std::optional<IndicatorState> mavp_seed(std::span<const double> values, std::span<const double> periods,
                                        std::uint64_t p_min, std::uint64_t p_max, MaType code);
std::optional<Resumed> mavp_resume(std::span<const double> values, std::span<const double> periods,
                                   std::uint64_t p_min, std::uint64_t p_max, MaType code, std::uint64_t start,
                                   std::span<const double> state);

}  // namespace sarnel::exec
