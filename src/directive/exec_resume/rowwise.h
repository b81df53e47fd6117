// A written operand of row-wise arithmetic (+ - * /, negation, numbers and the frame's columns)
// evaluated over a refresh's few rows straight from the frame's cells: no column built per node, no
// allocation once its scratch has grown to the rows a refresh reads, and a column found by its name
// only when the frame's columns have moved. Each row takes the evaluator's operations in its order,
// on the values it reads (a non-float64 column converted as the evaluator converts it), so the
// values are the evaluator's bit for bit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/frame.h"
#include "directive/types.h"

namespace sarnel::exec_resume::rowwise {

class Program {
public:
    // None when the operand holds anything but the operators, numbers and names above (a command, a
    // comparison, a logical operator).
    static std::optional<Program> of(const BoundDirective& operand);

    // The operand's values of rows `from` .. height - 1 of `frame`, valid until the next call. None
    // where the general evaluation must answer: a name that is no column of the frame (a bare
    // command), a column that is not numeric, or two NaNs meeting in one operation (which of them
    // comes out depends on how the general operator was compiled).
    // The program belongs to one thread's plan: its scratch and the positions it found are its own.
    std::optional<std::span<const double>> rows(const Frame& frame, std::uint64_t from) const;

private:
    enum class Kind : std::uint8_t { Column, Number, Negate, Add, Sub, Mul, Div };
    struct Step {
        Kind kind = Kind::Number;
        std::string_view name{};  // a column's (the tree, which the plan holds, keeps the text)
        double number = 0.0;
        std::uint32_t left = 0, right = 0;  // the steps an operator reads
        mutable std::uint64_t position = ~std::uint64_t{0};  // where the column was found last
    };
    // One step's rows: a run of values, or a number standing for every row.
    struct Value {
        const double* rows;
        double number;
    };

    static bool compile(const BoundDirective& d, std::vector<Step>& out);
    const Column* column(const Frame& frame, const Step& step) const;

    std::vector<Step> steps_;  // operands before their operator; the last step is the operand
    mutable std::vector<Value> values_;
    mutable std::vector<double> scratch_;  // the rows of each step that writes its own
};

}  // namespace sarnel::exec_resume::rowwise
