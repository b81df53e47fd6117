// Evaluation of a bound directive over one frame: numbers, column names, unary and binary operators
// here; command nodes go down the dispatch chain (overlap, then momentum, then the rest). Also the
// readers every dispatch link uses for a command's input series and arguments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/column.h"
#include "core/error.h"
#include "core/frame.h"
#include "compute/typed_input.h"
#include "directive/types.h"

namespace sarnel::exec {

// The float64 values of one command input: the values of a float64 column read in place (the column
// is held, so its buffer outlives the read), or an owned converted copy.
class SeriesValues {
public:
    SeriesValues() = default;
    static SeriesValues view(Column float64_column);
    static SeriesValues owned(std::vector<double> values);
    // Values converted from another kind of column into a buffer of their own.
    static SeriesValues converted(Buffer<double> values);

    std::span<const double> span() const noexcept {
        return is_owned_ ? std::span<const double>(owned_) : view_;
    }
    operator std::span<const double>() const noexcept { return span(); }
    std::size_t size() const noexcept { return span().size(); }
    // True when the values are a float64 column's own buffer, nothing copied.
    bool is_view() const noexcept { return !is_owned_ && !is_converted_; }
    // Frees an owned vector and lets go of a held column.
    void release();

private:
    Column held_;
    std::span<const double> view_;
    std::vector<double> owned_;
    bool is_owned_ = false;
    bool is_converted_ = false;
};

Result<Column> evaluate(const Frame& frame, const BoundDirective& node);
// The name bound as a command with no sub-command, no arguments and no operands.
Result<Column> run_bare_command(const Frame& frame, std::string_view name);
// Both inputs numeric (float64, float32, bool, int64, int32). The result has the left's length. An
// operand passed as a temporary that nothing else holds may be written over by the result.
Column binary_op(BinaryOp op, Column left, Column right);
// `binary_op` with a number on one side (the left when `number_left`), as over a column of `rows`
// copies of it, without building that column.
Column binary_op_number(BinaryOp op, Column column, double number, bool number_left, std::size_t rows);
// The number of a binary node with a number on exactly one side.
struct NumberSide {
    double value;
    bool left;
};
std::optional<NumberSide> number_side(const BoundDirective::Binary& b);
// `-` (negate) or `~` over a numeric column.
Column unary_op(bool negate, Column child);

// While one lives on this thread (the outermost counts), every numeric column a command input
// converts is converted once and the image is shared by the later readers of the same column: one
// read of a frame that does not change meanwhile (the values and then the seed of a first read, the
// nodes of an expression). It holds the columns it mirrors, so none is freed or reused under it.
class SharedConversions {
public:
    SharedConversions();
    ~SharedConversions();
    SharedConversions(const SharedConversions&) = delete;
    SharedConversions& operator=(const SharedConversions&) = delete;

private:
    bool outermost_;
};

// Input slot i of a command: operand i when written, else the frame column `default_name`.
Result<SeriesValues> operand_values(const Frame& frame, std::span<const BoundDirective> operands, std::size_t i,
                                    std::string_view default_name);
Result<SeriesValues> column_values(const Frame& frame, std::string_view name);
// A column as a command input, as a column of a frame is read: float64 in place, any other numeric
// kind converted; an error for str and datetime64[ns].
Result<SeriesValues> column_series(Column column);
// Input slot 1 of a command whose second series has no default.
Result<SeriesValues> required_operand_values(const Frame& frame, std::span<const BoundDirective> operands);
Result<void> require_numeric(DType dtype);

// The values of a numeric column as a kernel may read them in place, converting as it reads: float64
// and float32 values, and int64, int32 or bool values when no cell is missing (a missing cell reads
// as NaN, which only a converted image holds). Nothing for other columns. The span borrows the
// column's storage: the caller holds the column meanwhile.
std::optional<kernels::InputSpan> stored_values(const Column& column);

// Input slots as their columns store them (slot i: operand i when it names a frame column, else the
// frame column defaults[i]), when each slot is such a column that stored_values reads and one at
// least is not float64: otherwise there is nothing to convert, or it cannot be done in place.
struct StoredSlots {
    std::array<Column, 5> held;
    std::array<kernels::InputSpan, 5> spans{};
};
std::optional<StoredSlots> stored_slots(const Frame& frame, std::span<const BoundDirective> operands,
                                        std::span<const std::string_view> defaults);

// Bound arguments by index and kind. Binding fixes every argument's kind and fills every parameter,
// so a mismatch or a missing index is a broken invariant.
std::uint64_t as_usize(std::span<const ArgValue> args, std::size_t i);
double as_f64(std::span<const ArgValue> args, std::size_t i);
std::int64_t as_i64(std::span<const ArgValue> args, std::size_t i);
// Argument 1 as text.
std::string_view as_str(std::span<const ArgValue> args);

// The three links of the command dispatch chain. Each takes the names it knows and hands the others
// on unchanged; the last one ends in "unknown command '{}'".
Result<Column> dispatch_overlap(const Frame& frame, std::string_view name, std::optional<std::string_view> sub,
                                std::span<const ArgValue> args, std::span<const BoundDirective> operands);
Result<Column> dispatch_momentum(const Frame& frame, std::string_view name, std::optional<std::string_view> sub,
                                 std::span<const ArgValue> args, std::span<const BoundDirective> operands);
Result<Column> dispatch_rest(const Frame& frame, std::string_view name, std::optional<std::string_view> sub,
                             std::span<const ArgValue> args, std::span<const BoundDirective> operands);

// The bar length of a time-frame text such as "15m", "4h" or "1d", in minutes.
Result<std::int64_t> time_frame_minutes(std::string_view text);

// Every command name each link takes, for tests that hold the chain to the command vocabulary.
std::vector<std::string_view> overlap_names();
std::vector<std::string_view> momentum_names();
std::vector<std::string_view> rest_names();

}  // namespace sarnel::exec
