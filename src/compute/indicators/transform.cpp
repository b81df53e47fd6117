/*
 * Derives one price per row from that row's open, high, low and close, carrying nothing from row
 * to row. Calls taking double spans go through the matching stored form, which hands its columns
 * and a per-row function to per_row; that picks readers for the columns' common kind and runs the
 * loop. The fresh forms take the same route through per_row_fresh and return a Buffer instead of a
 * vector. Both of these return an optional, so their callers must deal with an absent result, as
 * when the columns differ in kind.
 */
#include "compute/indicators/transform.h"

#include "compute/output.h"
#include "compute/segment_lanes.h"

namespace sarnel::transform {

namespace {

// Over inputs as their columns store them, when all are of one kind; rows past the shortest input
// (callers never pass such inputs) stay NaN.
template <class F, class... Cols>
std::optional<std::vector<double>> per_row(std::size_t out_len, F f, const Cols&... cols) {
    // The loop bound comes from the columns together, while out_len comes from the one column the
    // caller chose. With a close of 5 rows and an open of 4, the result has 5 rows and f runs over
    // the first 4.
    const std::size_t rows = kernels::common_input_len(cols...);
    // The readers arrive in the order of cols and go on to row_wise in that order, so the column
    // order at the call must match the parameter order of f.
    return kernels::with_same_readers([&](auto... r) { return kernels::row_wise(out_len, rows, f, r...); }, cols...);
}

// The twin of per_row with a Buffer result: the row count, the column order and the choice of
// readers are the same, and a change to one of the two belongs in the other as well.
template <class F, class... Cols>
std::optional<Buffer<double>> per_row_fresh(std::size_t out_len, F f, const Cols&... cols) {
    const std::size_t rows = kernels::common_input_len(cols...);
    return kernels::with_same_readers([&](auto... r) { return kernels::row_wise_fresh(out_len, rows, f, r...); },
                                      cols...);
}

}  // namespace

// The float64 entries are the stored-input forms over columns of one kind.
std::vector<double> avgprice(std::span<const double> open, std::span<const double> high, std::span<const double> low,
                             std::span<const double> close) {
    // The spans convert to temporary InputSpans that live until the end of this statement, which
    // is long enough because the returned vector owns its values.
    return kernels::of_one_kind(avgprice_stored(open, high, low, close));
}

std::vector<double> medprice(std::span<const double> high, std::span<const double> low) {
    return kernels::of_one_kind(medprice_stored(high, low));
}

std::vector<double> typprice(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close) {
    return kernels::of_one_kind(typprice_stored(high, low, close));
}

std::vector<double> wclprice(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close) {
    return kernels::of_one_kind(wclprice_stored(high, low, close));
}

// The close sets the output length here, whatever the length of the other columns.
SARNEL_LANES_LOOP std::optional<std::vector<double>> avgprice_stored(const kernels::InputSpan& open,
                                                                     const kernels::InputSpan& high,
                                                                     const kernels::InputSpan& low,
                                                                     const kernels::InputSpan& close) {
    return per_row(kernels::input_len(close), average_price, open, high, low, close);
}

// With no close among the inputs, the high sets the output length.
SARNEL_LANES_LOOP std::optional<std::vector<double>> medprice_stored(const kernels::InputSpan& high,
                                                                     const kernels::InputSpan& low) {
    return per_row(kernels::input_len(high), median_price, high, low);
}

SARNEL_LANES_LOOP std::optional<std::vector<double>> typprice_stored(const kernels::InputSpan& high,
                                                                     const kernels::InputSpan& low,
                                                                     const kernels::InputSpan& close) {
    return per_row(kernels::input_len(close), typical_price, high, low, close);
}

// All three columns have the same type, so the compiler would accept them in a different order;
// keep high, low, close as weighted_close takes them.
SARNEL_LANES_LOOP std::optional<std::vector<double>> wclprice_stored(const kernels::InputSpan& high,
                                                                     const kernels::InputSpan& low,
                                                                     const kernels::InputSpan& close) {
    return per_row(kernels::input_len(close), weighted_close, high, low, close);
}

// Uses the same per-row function and length column as avgprice_stored, so the two forms follow one
// formula.
SARNEL_LANES_LOOP std::optional<Buffer<double>> avgprice_fresh(const kernels::InputSpan& open,
                                                               const kernels::InputSpan& high,
                                                               const kernels::InputSpan& low,
                                                               const kernels::InputSpan& close) {
    return per_row_fresh(kernels::input_len(close), average_price, open, high, low, close);
}

SARNEL_LANES_LOOP std::optional<Buffer<double>> medprice_fresh(const kernels::InputSpan& high,
                                                               const kernels::InputSpan& low) {
    return per_row_fresh(kernels::input_len(high), median_price, high, low);
}

SARNEL_LANES_LOOP std::optional<Buffer<double>> typprice_fresh(const kernels::InputSpan& high,
                                                               const kernels::InputSpan& low,
                                                               const kernels::InputSpan& close) {
    return per_row_fresh(kernels::input_len(close), typical_price, high, low, close);
}

// An absent result is passed on as it is; there is no fallback here for columns of mixed kinds.
SARNEL_LANES_LOOP std::optional<Buffer<double>> wclprice_fresh(const kernels::InputSpan& high,
                                                               const kernels::InputSpan& low,
                                                               const kernels::InputSpan& close) {
    return per_row_fresh(kernels::input_len(close), weighted_close, high, low, close);
}

}  // namespace sarnel::transform
