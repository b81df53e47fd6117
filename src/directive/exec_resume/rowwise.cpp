/*
 * Turns a bound directive of columns, numbers, negation and the four arithmetic operators into a
 * flat list of steps, then evaluates that list over the rows of a frame from a given row on.
 * Compilation happens once and puts operands before the operators that use them, so evaluation is
 * a single forward pass with no recursion. Each step leaves either a pointer to rows or a plain
 * number, which later steps pick up by index. Anything outside this subset, and any row where both
 * operands are NaN, gives an absent result instead of values.
 */
#include "directive/exec_resume/rowwise.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "core/column/lanes.h"

namespace sarnel::exec_resume::rowwise {
namespace {

using ops::lanes::F64x2;

// One side of an operator: a run of rows, or a number standing for every row.
struct Run {
    const double* p;
    F64x2 two(std::size_t i) const { return ops::lanes::load2(p + i); }
    double one(std::size_t i) const { return p[i]; }
};
// Answers the same calls as Run but ignores the row index, so one apply template covers rows and
// numbers on either side.
struct Fixed {
    double v;
    F64x2 two(std::size_t) const { return ops::lanes::splat2(v); }
    double one(std::size_t) const { return v; }
};

// out[i] = op(a[i], b[i]), left before right as the evaluator has them, two rows to a vector (each lane
// the scalar operation); false where both sides of a row are NaN. Those rows are looked for only when
// a NaN or an infinity has come out.
template <class A, class B, class Op>
bool apply(A a, B b, std::size_t n, double* out, Op op) {
    F64x2 seen = ops::lanes::splat2(0.0);  // NaN in a lane once a NaN or an infinity has come out there
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const F64x2 r = op(a.two(i), b.two(i));
        ops::lanes::store2(out + i, r);
        // r - r is 0 for a finite lane and NaN for a NaN or an infinity, and a NaN stays in the
        // sum. Two NaN operands give NaN under all four operators, so a finite sum proves that no
        // paired row clashed.
        seen += r - r;
    }
    bool clash = false;
    // An odd last row is checked at once: with n = 5 the vectors cover rows 0 to 3 and row 4 is
    // done here, so the scan below stops before i.
    if (i < n) {
        const double x = a.one(i), y = b.one(i);
        out[i] = op(x, y);
        clash = std::isnan(x) && std::isnan(y);
    }
    if (std::isnan(seen[0] + seen[1]))
        for (std::size_t k = 0; k < i && !clash; ++k) clash = std::isnan(a.one(k)) && std::isnan(b.one(k));
    return !clash;
}

// A null pointer marks a side as a number. With two numbers only out[0] is written, so the caller
// must not read further rows.
template <class Op>
bool apply_to(const double* a, double na, const double* b, double nb, std::size_t n, double* out, Op op) {
    if (a && b) return apply(Run{a}, Run{b}, n, out, op);
    if (a) return apply(Run{a}, Fixed{nb}, n, out, op);
    if (b) return apply(Fixed{na}, Run{b}, n, out, op);
    return apply(Fixed{na}, Fixed{nb}, 1, out, op);
}

bool numeric_kind(ColumnKind k) { return k != ColumnKind::Str && k != ColumnKind::Datetime; }

}  // namespace

// Appends the steps of a subtree in post-order, its own result last: (a - b) / 2 becomes a, b,
// Sub(0, 1), 2, Div(2, 3). On false, `out` may hold a partial list, which the caller must drop.
bool Program::compile(const BoundDirective& d, std::vector<Step>& out) {
    if (const auto* col = std::get_if<BoundDirective::Column>(&d.node)) {
        if (col->name.empty()) return false;
        out.push_back(Step{.kind = Kind::Column, .name = col->name});
        return true;
    }
    if (const auto* n = std::get_if<BoundDirective::Number>(&d.node)) {
        out.push_back(Step{.kind = Kind::Number, .number = n->value});
        return true;
    }
    if (const auto* u = std::get_if<BoundDirective::Unary>(&d.node)) {
        if (!u->negate || !compile(*u->child, out)) return false;
        out.push_back(Step{.kind = Kind::Negate, .left = static_cast<std::uint32_t>(out.size() - 1)});
        return true;
    }
    if (const auto* b = std::get_if<BoundDirective::Binary>(&d.node)) {
        Kind kind;
        switch (b->op) {
            case BinaryOp::Add: kind = Kind::Add; break;
            case BinaryOp::Sub: kind = Kind::Sub; break;
            case BinaryOp::Mul: kind = Kind::Mul; break;
            case BinaryOp::Div: kind = Kind::Div; break;
            default: return false;
        }
        if (!compile(*b->left, out)) return false;
        // Taken before the right side is compiled, since that moves the end of the list.
        const auto left = static_cast<std::uint32_t>(out.size() - 1);
        if (!compile(*b->right, out)) return false;
        out.push_back(Step{.kind = kind, .left = left, .right = static_cast<std::uint32_t>(out.size() - 1)});
        return true;
    }
    return false;
}

std::optional<Program> Program::of(const BoundDirective& operand) {
    Program p;
    if (!compile(operand, p.steps_)) return std::nullopt;
    p.values_.resize(p.steps_.size());
    return p;
}

const Column* Program::column(const Frame& frame, const Step& step) const {
    const auto& names = frame.names();
    // The remembered position is only a hint: it is checked against the width and the name on each
    // call, and looked up again when the frame's columns have moved.
    if (step.position >= frame.width() || names[step.position] != step.name) {
        auto pos = frame.column_position(step.name);
        if (!pos) return nullptr;
        step.position = *pos;
    }
    return &frame.columns()[step.position];
}

// The span points into the frame's own column or into the scratch buffer, so a later call on the
// same program may overwrite or reallocate it.
std::optional<std::span<const double>> Program::rows(const Frame& frame, std::uint64_t from) const {
    const std::uint64_t h = frame.height();
    // No rows: the general evaluation tells a bare command from a column.
    if (from >= h) return std::nullopt;
    const auto n = static_cast<std::size_t>(h - from);
    // Step k owns the n doubles from k * n. The buffer must reach its size before the loop,
    // because values_ keeps pointers into it.
    if (scratch_.size() < steps_.size() * n) scratch_.resize(steps_.size() * n);
    for (std::size_t k = 0; k < steps_.size(); ++k) {
        const Step& step = steps_[k];
        double* out = scratch_.data() + k * n;
        Value& v = values_[k];
        switch (step.kind) {
            case Kind::Column: {
                const Column* c = column(frame, step);
                if (!c || !numeric_kind(c->kind())) return std::nullopt;
                if (const auto* f = c->as<F64Data>()) {
                    v = {f->values.span().data() + from, 0.0};
                } else {
                    // Converted as the evaluator converts a whole column, over these rows only.
                    c->write_f64_rows(from, h, out, 1);
                    v = {out, 0.0};
                }
                break;
            }
            case Kind::Number: v = {nullptr, step.number}; break;
            case Kind::Negate: {
                const Value a = values_[step.left];
                if (!a.rows) {
                    v = {nullptr, -a.number};
                    break;
                }
                for (std::size_t i = 0; i < n; ++i) out[i] = -a.rows[i];
                v = {out, 0.0};
                break;
            }
            default: {
                const Value a = values_[step.left], b = values_[step.right];
                bool ok = false;
                switch (step.kind) {
                    case Kind::Add: ok = apply_to(a.rows, a.number, b.rows, b.number, n, out, [](auto x, auto y) { return x + y; }); break;
                    case Kind::Sub: ok = apply_to(a.rows, a.number, b.rows, b.number, n, out, [](auto x, auto y) { return x - y; }); break;
                    case Kind::Mul: ok = apply_to(a.rows, a.number, b.rows, b.number, n, out, [](auto x, auto y) { return x * y; }); break;
                    default: ok = apply_to(a.rows, a.number, b.rows, b.number, n, out, [](auto x, auto y) { return x / y; }); break;
                }
                if (!ok) return std::nullopt;
                // Two numbers fold into one, so 2 * 3 goes on as the number 6 without filling n
                // rows.
                v = a.rows || b.rows ? Value{out, 0.0} : Value{nullptr, out[0]};
                break;
            }
        }
    }
    const Value last = values_.back();
    if (last.rows) return std::span<const double>(last.rows, n);
    // A number alone: the evaluator gives it at every row.
    double* out = scratch_.data() + (steps_.size() - 1) * n;
    std::fill(out, out + n, last.number);
    return std::span<const double>(out, n);
}

}  // namespace sarnel::exec_resume::rowwise
