/*
 * Computes running volume totals, an oscillator taken as the difference of two averages of one
 * such total, and a per-row volume weighting with no memory. The whole-series forms hand raw
 * pointers and the columns' common length to shared row passes, while the seed, resume and peek
 * forms step row by row here. A seed folds the rows it is given into a small state vector, a
 * resume continues from that state and returns the new one, and a peek works out one row and
 * leaves the state alone. Values agree only if the state handed in belongs to the row just before
 * the first one computed, because no row number is stored in it.
 */
#include "compute/indicators/volume.h"

#include "compute/indicators/volume_lines.h"

namespace sarnel::volume {

using namespace detail;

SARNEL_LANES_LOOP std::vector<double> obv(std::span<const double> close, std::span<const double> volume) {
    return obv_rows(close.data(), volume.data(), checked::common_len({close, volume}), close.size());
}

SARNEL_LANES_LOOP FirstPass obv_first(std::span<const double> close, std::span<const double> volume,
                                    std::uint64_t settled) {
    return obv_pass(close.data(), volume.data(), checked::common_len({close, volume}), close.size(), settled);
}

// The total starts at the first row's volume, as that row has no earlier close to compare with.
// The last close is stored beside the total so that a resume can take the next row's sign without
// reading an earlier row.
std::optional<std::vector<double>> obv_seed(std::span<const double> close, std::span<const double> volume) {
    const std::size_t rows = checked::common_len({close, volume});
    if (rows == 0) return std::nullopt;
    double v = volume[0];
    for (std::size_t r = 1; r < rows; ++r) v = obv_sign(close[r], close[r - 1]) * volume[r] + v;
    return std::vector<double>{v, close[rows - 1]};
}

std::optional<Resumed> obv_resume(std::span<const double> close, std::span<const double> volume,
                                  std::size_t start, std::span<const double> state) {
    if (state.size() != kObvStateLen) return std::nullopt;
    const std::size_t rows = checked::common_len({close, volume});
    // `c` is the close of the row before `start`, taken from the state and not from the column.
    double v = state[0], c = state[1];
    std::vector<double> values;
    // The test keeps the unsigned subtraction from wrapping: with start 10 and 8 rows, rows -
    // start would be a huge count. In that case the loop does not run either, and the state comes
    // back unchanged with no values.
    values.reserve(start < rows ? rows - start : 0);
    for (std::size_t r = start; r < rows; ++r) {
        v = obv_sign(close[r], c) * volume[r] + v;
        values.push_back(v);
        // Must follow the sign above, which needs the previous close; moved earlier, each row
        // would be compared with itself.
        c = close[r];
    }
    return Resumed{std::move(values), {v, c}};
}

std::optional<double> obv_peek(std::span<const double> close, std::span<const double> volume, std::size_t row,
                               std::span<const double> state) {
    // Row 0 is refused because the state must describe a row before it.
    if (row == 0 || row >= checked::common_len({close, volume}) || state.size() != kObvStateLen) {
        return std::nullopt;
    }
    return obv_sign(close[row], state[1]) * volume[row] + state[0];
}

SARNEL_LANES_LOOP std::vector<double> ad(std::span<const double> high, std::span<const double> low,
                                          std::span<const double> close, std::span<const double> volume) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    return ad_line(high.data(), low.data(), close.data(), volume.data(), rows, close.size());
}

SARNEL_LANES_LOOP FirstPass ad_first(std::span<const double> high, std::span<const double> low,
                                     std::span<const double> close, std::span<const double> volume,
                                     std::uint64_t settled) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    return ad_pass(high.data(), low.data(), close.data(), volume.data(), rows, close.size(), settled);
}

std::optional<std::vector<double>> ad_seed(std::span<const double> high, std::span<const double> low,
                                           std::span<const double> close, std::span<const double> volume) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    if (rows == 0) return std::nullopt;
    // Starts from zero and adds row 0's term like any other, so unlike the on-balance total the
    // first row needs no special case and a state of {0.0} can resume from row 0.
    double a = 0.0;
    for (std::size_t r = 0; r < rows; ++r) a = ad_add(a, ad_term(high[r], low[r], close[r], volume[r]));
    return std::vector<double>{a};
}

std::optional<Resumed> ad_resume(std::span<const double> high, std::span<const double> low,
                                 std::span<const double> close, std::span<const double> volume,
                                 std::size_t start, std::span<const double> state) {
    if (state.size() != kAdStateLen) return std::nullopt;
    const std::size_t rows = checked::common_len({high, low, close, volume});
    double a = state[0];
    std::vector<double> values;
    values.reserve(start < rows ? rows - start : 0);
    for (std::size_t r = start; r < rows; ++r) {
        a = ad_add(a, ad_term(high[r], low[r], close[r], volume[r]));
        values.push_back(a);
    }
    return Resumed{std::move(values), {a}};
}

std::optional<double> ad_peek(std::span<const double> high, std::span<const double> low,
                              std::span<const double> close, std::span<const double> volume, std::size_t row,
                              std::span<const double> state) {
    // Row 0 is allowed here, since a term reads its own row only and needs no previous close.
    if (row >= checked::common_len({high, low, close, volume}) || state.size() != kAdStateLen) {
        return std::nullopt;
    }
    return ad_add(state[0], ad_term(high[row], low[row], close[row], volume[row]));
}

SARNEL_LANES_LOOP std::vector<double> adosc(std::span<const double> high, std::span<const double> low,
                                            std::span<const double> close, std::span<const double> volume,
                                            std::uint64_t fast, std::uint64_t slow) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    // Runs the same pass as `adosc_first` but keeps only the values and drops the rest of the
    // result.
    return adosc_pass(high.data(), low.data(), close.data(), volume.data(), rows, close.size(), fast, slow, rows,
                      false)
        .values;
}

SARNEL_LANES_LOOP FirstPass adosc_first(std::span<const double> high, std::span<const double> low,
                                        std::span<const double> close, std::span<const double> volume,
                                        std::uint64_t fast, std::uint64_t slow, std::uint64_t settled) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    return adosc_pass(high.data(), low.data(), close.data(), volume.data(), rows, close.size(), fast, slow, settled,
                      true);
}

std::optional<std::vector<double>> adosc_seed(std::span<const double> high, std::span<const double> low,
                                              std::span<const double> close, std::span<const double> volume,
                                              std::uint64_t fast, std::uint64_t slow) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    if (rows == 0) return std::nullopt;
    const double first = ad_term(high[0], low[0], close[0], volume[0]);
    // The running total and both averages all start at row 0's term, so the two averages are equal
    // there and their difference begins at zero for finite input.
    AdoscRun run{kernels::ema_alpha(fast), kernels::ema_alpha(slow), first, first, first};
    for (std::size_t r = 1; r < rows; ++r) run.step(ad_term(high[r], low[r], close[r], volume[r]));
    return std::vector<double>{run.ad, run.fast, run.slow};
}

SARNEL_HOT_LOOP std::optional<Resumed> adosc_resume(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close, std::span<const double> volume,
                                    std::uint64_t fast, std::uint64_t slow, std::size_t start,
                                    std::span<const double> state) {
    if (state.size() != kAdoscStateLen) return std::nullopt;
    const std::size_t rows = checked::common_len({high, low, close, volume});
    // The smoothing factors are rebuilt from the periods, which the state does not hold, so a
    // resume needs the same `fast` and `slow` as the seed. The order total, fast, slow must match
    // what the seed and the return below write.
    AdoscRun run{kernels::ema_alpha(fast), kernels::ema_alpha(slow), state[0], state[1], state[2]};
    std::vector<double> values;
    values.reserve(start < rows ? rows - start : 0);
    for (std::size_t r = start; r < rows; ++r) {
        // Steps on every row, including those that give NaN below, because the averages must take
        // in each term before the first value is due.
        run.step(ad_term(high[r], low[r], close[r], volume[r]));
        values.push_back(adosc_emits(r, fast, slow) ? run.fast - run.slow : kNaN);
    }
    return Resumed{std::move(values), {run.ad, run.fast, run.slow}};
}

std::vector<double> iii(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        std::span<const double> volume) {
    const std::size_t rows = checked::common_len({high, low, close, volume});
    std::vector<double> out(close.size(), kNaN);
    for (std::size_t r = 0; r < rows; ++r) {
        const double range = high[r] - low[r];
        // The close's place in the row's range, from -1 at the low to 1 at the high, times volume:
        // high 12, low 8, close 11 and volume 100 give (22 - 12 - 8) / 4 * 100 = 50. A flat row,
        // or one whose high is under its low, gives 0.0 instead of a division by a tiny or
        // negative range. A NaN range fails the comparison and so carries through as NaN.
        out[r] = range < 1e-14 ? 0.0 : ((close[r] + close[r] - high[r]) - low[r]) / range * volume[r];
    }
    return out;
}

}  // namespace sarnel::volume
