#include "directive/exec/evaluate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "compute/state.h"
#include "directive/bind.h"
#include "directive/exec/call.h"
#include "directive/windowed_forms.h"

namespace sarnel::exec {

// ---- SeriesValues ---------------------------------------------------------------------------------

SeriesValues SeriesValues::view(Column float64_column) {
    SeriesValues s;
    const F64Data* d = float64_column.as<F64Data>();
    if (!d) internal_error("internal error: entered unreachable code: a series view needs a float64 column");
    s.view_ = d->values.span();
    s.held_ = std::move(float64_column);
    return s;
}

SeriesValues SeriesValues::converted(Buffer<double> values) {
    SeriesValues s = view(Column(F64Data{std::move(values)}));
    s.is_converted_ = true;
    return s;
}

SeriesValues SeriesValues::owned(std::vector<double> values) {
    SeriesValues s;
    s.owned_ = std::move(values);
    s.is_owned_ = true;
    return s;
}

void SeriesValues::release() {
    held_ = Column();
    view_ = {};
    std::vector<double>().swap(owned_);
    is_owned_ = false;
    is_converted_ = false;
}

// ---- Argument accessors ---------------------------------------------------------------------------

namespace {

const ArgValue& arg_at(std::span<const ArgValue> args, std::size_t i) {
    if (i >= args.size())
        internal_error("internal error: entered unreachable code: argument #" + std::to_string(i) +
                       " is missing from a bound list of " + std::to_string(args.size()));
    return args[i];
}

}  // namespace

std::uint64_t as_usize(std::span<const ArgValue> args, std::size_t i) {
    const ArgValue& a = arg_at(args, i);
    if (const auto* v = std::get_if<std::uint64_t>(&a.value)) return *v;
    internal_error("internal error: entered unreachable code: argument is not a usize: " + a.debug_text());
}

double as_f64(std::span<const ArgValue> args, std::size_t i) {
    const ArgValue& a = arg_at(args, i);
    if (const auto* v = std::get_if<double>(&a.value)) return *v;
    internal_error("internal error: entered unreachable code: argument is not an f64: " + a.debug_text());
}

std::int64_t as_i64(std::span<const ArgValue> args, std::size_t i) {
    const ArgValue& a = arg_at(args, i);
    if (const auto* v = std::get_if<std::int64_t>(&a.value)) return *v;
    internal_error("internal error: entered unreachable code: argument is not an i64: " + a.debug_text());
}

std::string_view as_str(std::span<const ArgValue> args) {
    const ArgValue& a = arg_at(args, 1);
    if (const auto* v = std::get_if<std::string>(&a.value)) return *v;
    internal_error("internal error: entered unreachable code: argument is not a string: " + a.debug_text());
}

// ---- Input readers --------------------------------------------------------------------------------

namespace {

bool is_numeric(DType d) { return d != DType::Str && d != DType::Datetime; }

CoreError not_numeric(DType d) {
    std::string msg = "directive operand must be a numeric column, got ";
    write_dtype_name(msg, d);
    return CoreError::value(std::move(msg));
}

// The images of the open SharedConversions scope, each with the column it mirrors (compared by the
// identity of its values and bitmap, and its length).
struct Conversion {
    Column source;
    Buffer<double> image;
};
thread_local std::vector<Conversion>* tl_conversions = nullptr;
// What tl_conversions points to while a scope is open; kept between scopes (emptied), so that
// opening one allocates nothing.
thread_local std::vector<Conversion> tl_conversion_store;

const void* values_identity(const Column& c) {
    return c.visit([](const auto& d) -> const void* {
        if constexpr (std::is_same_v<std::decay_t<decltype(d)>, StrData>) {
            return nullptr;
        } else {
            return d.values.data();
        }
    });
}

bool same_column(const Column& a, const Column& b) {
    const SharedBitmap* va = a.validity();
    const SharedBitmap* vb = b.validity();
    return a.kind() == b.kind() && a.len() == b.len() && values_identity(a) == values_identity(b) &&
           (va ? va->get() : nullptr) == (vb ? vb->get() : nullptr);
}

// A float64 column is held and read in place; any other numeric column is converted once into a
// fresh float64 buffer, held the same way (and shared while a SharedConversions scope is open).
SeriesValues numeric_values(Column col) {
    if (col.kind() == ColumnKind::F64) return SeriesValues::view(std::move(col));
    if (!tl_conversions || values_identity(col) == nullptr) return SeriesValues::converted(col.f64_buffer());
    for (const Conversion& c : *tl_conversions)
        if (same_column(c.source, col)) return SeriesValues::converted(c.image);
    Buffer<double> image = col.f64_buffer();
    tl_conversions->push_back(Conversion{std::move(col), image});
    return SeriesValues::converted(std::move(image));
}

bool is_empty_operand(const BoundDirective& d) {
    const auto* col = std::get_if<BoundDirective::Column>(&d.node);
    return col && col->name.empty();
}

Result<SeriesValues> evaluated_operand(const Frame& frame, const BoundDirective& operand) {
    auto col = evaluate(frame, operand);
    if (!col) return fail(std::move(col.error()));
    return column_series(std::move(*col));
}

}  // namespace

SharedConversions::SharedConversions() : outermost_(tl_conversions == nullptr) {
    if (outermost_) tl_conversions = &tl_conversion_store;
}

SharedConversions::~SharedConversions() {
    if (!outermost_) return;
    tl_conversions->clear();
    tl_conversions = nullptr;
}

std::optional<kernels::InputSpan> stored_values(const Column& column) {
    return column.visit([](const auto& d) -> std::optional<kernels::InputSpan> {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, F64Data> || std::is_same_v<D, F32Data>) {
            return kernels::InputSpan(d.values.span());
        } else if constexpr (std::is_same_v<D, I64Data> || std::is_same_v<D, I32Data> ||
                             std::is_same_v<D, BoolData>) {
            if (d.validity && (d.validity->len != d.values.size() || d.validity->count_set() != d.validity->len))
                return std::nullopt;
            return kernels::InputSpan(d.values.span());
        } else {
            return std::nullopt;
        }
    });
}

std::optional<StoredSlots> stored_slots(const Frame& frame, std::span<const BoundDirective> operands,
                                        std::span<const std::string_view> defaults) {
    StoredSlots out;
    if (defaults.size() > out.held.size()) return std::nullopt;
    std::array<const Column*, 5> columns{};
    bool converts = false;
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        std::string_view name = defaults[i];
        if (i < operands.size()) {
            const auto* col = std::get_if<BoundDirective::Column>(&operands[i].node);
            if (!col) return std::nullopt;
            if (!col->name.empty()) name = col->name;
        }
        auto column = frame.column_by_name(name);
        if (!column) return std::nullopt;
        columns[i] = *column;
        converts = converts || (*column)->kind() != ColumnKind::F64;
    }
    // All float64 (the usual frame, and every bar of a live feed): nothing is held or looked at further.
    if (!converts) return std::nullopt;
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        out.held[i] = columns[i]->clone();
        auto values = stored_values(out.held[i]);
        if (!values) return std::nullopt;
        out.spans[i] = *values;
    }
    return out;
}

Result<void> require_numeric(DType dtype) {
    if (!is_numeric(dtype)) return fail(not_numeric(dtype));
    return {};
}

Result<SeriesValues> column_values(const Frame& frame, std::string_view name) {
    auto col = frame.column_by_name(name);
    if (!col) return fail(CoreError::column_not_found(std::string(name)));
    if (!is_numeric((*col)->dtype())) return fail(not_numeric((*col)->dtype()));
    return numeric_values((*col)->clone());
}

Result<SeriesValues> column_series(Column column) {
    if (!is_numeric(column.dtype())) return fail(not_numeric(column.dtype()));
    return numeric_values(std::move(column));
}

Result<SeriesValues> operand_values(const Frame& frame, std::span<const BoundDirective> operands, std::size_t i,
                                    std::string_view default_name) {
    if (i >= operands.size() || is_empty_operand(operands[i])) return column_values(frame, default_name);
    return evaluated_operand(frame, operands[i]);
}

Result<SeriesValues> required_operand_values(const Frame& frame, std::span<const BoundDirective> operands) {
    if (operands.size() < 2 || is_empty_operand(operands[1]))
        return fail(CoreError::value("series argument #1 is required"));
    return evaluated_operand(frame, operands[1]);
}

// ---- Binary operators -----------------------------------------------------------------------------

namespace {

using Span = std::span<const double>;
using Bytes = std::span<const std::uint8_t>;

// One side of a row-wise operator that is a number: the same value at every row, never spread
// over a column of its own.
struct Fixed {
    double v;
    double operator[](std::size_t) const { return v; }
};

// Row i of a comparison for i < n; the rows from n to len stay false.
template <class A, class B, class Cmp>
Column compare(A a, B b, std::size_t n, std::size_t len, Cmp cmp) {
    std::vector<std::uint8_t> out(len, 0);
    std::uint8_t* o = out.data();
    for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>(cmp(a[i], b[i]));
    return Column::from_bool(std::move(out));
}

// Crossings: row i >= 1 compares the previous row with `before` and the current one with `after`.
// A NaN makes every comparison false, so it never signals.
template <bool Above, bool Below, class A, class B>
Column crossing(A a, B b, std::size_t n, std::size_t len) {
    std::vector<std::uint8_t> out(len, 0);
    std::uint8_t* o = out.data();
    for (std::size_t i = 1; i < n; ++i) {
        const bool up = Above && (a[i - 1] <= b[i - 1]) & (a[i] > b[i]);
        const bool down = Below && (a[i - 1] >= b[i - 1]) & (a[i] < b[i]);
        o[i] = static_cast<std::uint8_t>(up | down);
    }
    return Column::from_bool(std::move(out));
}

// Rows `from` .. `to` - 1 of an arithmetic operator into `o` (which may be one of the operands' own rows).
template <class A, class B, class Op>
void arithmetic_rows(A a, B b, std::size_t from, std::size_t to, double* o, Op op) {
    for (std::size_t i = from; i < to; ++i) o[i] = op(a[i], b[i]);
}

// Rows 0 .. n - 1 of the result, missing from n to len; the result's memory is written once, a chunk
// at a time.
template <class A, class B, class Op>
Column arithmetic(A a, B b, std::size_t n, std::size_t len, Op op) {
    return Column::from_f64(in_chunks(len, [&](std::size_t first, std::size_t end, double* o) {
        arithmetic_rows(a, b, first, std::min(end, n), o, op);
        for (std::size_t i = std::max(first, n); i < end; ++i) o[i] = kNaN;
    }));
}

// Codes 9 to 12 over every row, written into `o`.
template <class A, class B>
void arithmetic_into(std::size_t code, A a, B b, std::size_t n, double* o) {
    switch (code) {
        case 9: return arithmetic_rows(a, b, 0, n, o, std::plus<double>());
        case 10: return arithmetic_rows(a, b, 0, n, o, std::minus<double>());
        case 11: return arithmetic_rows(a, b, 0, n, o, std::multiplies<double>());
        case 12: return arithmetic_rows(a, b, 0, n, o, std::divides<double>());
        default: break;
    }
    internal_error("internal error: entered unreachable code: arithmetic operator code " + std::to_string(code));
}

bool is_arithmetic(std::size_t code) { return code >= 9 && code < 13; }

// The rows of a float64 column that nothing else holds (a temporary: an operator's or a command's
// result), which a result of the same length may be written over; none for any other column.
double* reusable_rows(Column& c, std::size_t len) {
    auto* f = c.as_mut<F64Data>();
    if (!f || !f->values.is_unique() || f->values.size() != len) return nullptr;
    return f->values.make_mut().data();  // unshared: no copy
}

// Operator codes 0 to 12 over rows 0 .. n - 1 of a result of `len` rows; `a` and `b` are row pointers
// or numbers.
template <class A, class B>
Column numeric_op(std::size_t code, A a, B b, std::size_t n, std::size_t len) {
    switch (code) {
        case 0: return compare(a, b, n, len, std::less<double>());
        case 1: return compare(a, b, n, len, std::less_equal<double>());
        case 2: return compare(a, b, n, len, std::equal_to<double>());
        case 3: return compare(a, b, n, len, std::not_equal_to<double>());
        case 4: return compare(a, b, n, len, std::greater_equal<double>());
        case 5: return compare(a, b, n, len, std::greater<double>());
        case 6: return crossing<true, false>(a, b, n, len);
        case 7: return crossing<false, true>(a, b, n, len);
        case 8: return crossing<true, true>(a, b, n, len);
        case 9: return arithmetic(a, b, n, len, std::plus<double>());
        case 10: return arithmetic(a, b, n, len, std::minus<double>());
        case 11: return arithmetic(a, b, n, len, std::multiplies<double>());
        case 12: return arithmetic(a, b, n, len, std::divides<double>());
        default: break;
    }
    internal_error("internal error: entered unreachable code: numeric operator code " + std::to_string(code));
}

template <class Op>
Column logical(Bytes l, Bytes r, std::size_t len, Op op) {
    const std::size_t n = std::min(l.size(), r.size());
    std::vector<std::uint8_t> out(len, 0);
    for (std::size_t i = 0; i < n; ++i) out[i] = op(l[i], r[i]);
    return Column::from_bool(std::move(out));
}

using LogicalOp = Column (*)(Bytes, Bytes, std::size_t);

// Codes 13 to 15.
constexpr LogicalOp kLogicalOps[3] = {
    [](Bytes l, Bytes r, std::size_t n) {
        return logical(l, r, n, [](std::uint8_t a, std::uint8_t b) -> std::uint8_t { return a != 0 ? b : 0; });
    },
    [](Bytes l, Bytes r, std::size_t n) {
        return logical(l, r, n, [](std::uint8_t a, std::uint8_t b) -> std::uint8_t { return a != 0 ? 1 : b; });
    },
    [](Bytes l, Bytes r, std::size_t n) {
        return logical(l, r, n, [](std::uint8_t a, std::uint8_t b) -> std::uint8_t { return a != b ? 1 : 0; });
    },
};

Column negate(Column child) {
    if (double* o = reusable_rows(child, child.len())) {
        for (std::size_t i = 0; i < child.len(); ++i) o[i] = -o[i];
        return child;
    }
    SeriesValues v = numeric_values(std::move(child));
    const Span x = v.span();
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = -x[i];
    return Column::from_f64(std::move(out));
}

// `~`: true where the value equals 0.0; an ordered comparison, so NaN (a missing row) gives false.
Column logical_not(const Column& child) {
    SeriesValues v = numeric_values(child.clone());
    const Span x = v.span();
    std::vector<std::uint8_t> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = static_cast<std::uint8_t>(x[i] == 0.0);
    return Column::from_bool(std::move(out));
}

}  // namespace

Column binary_op(BinaryOp op, Column left, Column right) {
    const auto code = static_cast<std::size_t>(op);
    const std::size_t len = left.len();
    if (is_arithmetic(code) && right.len() == len) {
        // An operand that is a temporary takes the result: no new column.
        Column* target = &left;
        double* o = reusable_rows(left, len);
        if (!o) {
            target = &right;
            o = reusable_rows(right, len);
        }
        if (o) {
            {
                SeriesValues l = numeric_values(left.clone());
                SeriesValues r = numeric_values(right.clone());
                arithmetic_into(code, l.span().data(), r.span().data(), len, o);
            }
            return std::move(*target);
        }
    }
    if (code < 13) {
        SeriesValues l = numeric_values(left.clone());
        SeriesValues r = numeric_values(right.clone());
        return numeric_op(code, l.span().data(), r.span().data(), std::min(l.size(), r.size()), len);
    }
    if (code < 16) {
        const std::vector<std::uint8_t> l = left.truth_mask();
        const std::vector<std::uint8_t> r = right.truth_mask();
        return kLogicalOps[code - 13](l, r, len);
    }
    internal_error("internal error: entered unreachable code: binary operator code " + std::to_string(code));
}

Column binary_op_number(BinaryOp op, Column column, double number, bool number_left, std::size_t rows) {
    const auto code = static_cast<std::size_t>(op);
    // A logical operator reads the number's truth (and a NaN number's payload would have to meet the
    // column's NaNs in the same order): both go through a column of the number.
    if (code >= 13 || std::isnan(number)) {
        Column spread = Column::from_f64(std::vector<double>(rows, number));
        return number_left ? binary_op(op, std::move(spread), std::move(column))
                           : binary_op(op, std::move(column), std::move(spread));
    }
    if (is_arithmetic(code) && column.len() == rows) {
        if (double* o = reusable_rows(column, rows)) {
            if (number_left) {
                arithmetic_into(code, Fixed{number}, static_cast<const double*>(o), rows, o);
            } else {
                arithmetic_into(code, static_cast<const double*>(o), Fixed{number}, rows, o);
            }
            return column;
        }
    }
    SeriesValues v = numeric_values(std::move(column));
    const std::size_t n = std::min<std::size_t>(v.size(), rows);
    if (number_left) return numeric_op(code, Fixed{number}, v.span().data(), n, rows);
    return numeric_op(code, v.span().data(), Fixed{number}, n, v.size());
}

Column unary_op(bool negate_op, Column child) {
    return negate_op ? negate(std::move(child)) : logical_not(child);
}

// ---- Evaluation -----------------------------------------------------------------------------------

namespace {

struct NodeEvaluator {
    const Frame& frame;

    Result<Column> operator()(const BoundDirective::Number& n) const {
        return Column::from_f64(std::vector<double>(frame.height(), n.value));
    }

    Result<Column> operator()(const BoundDirective::Column& c) const {
        if (c.name.empty()) return fail(CoreError::value("empty column / command name"));
        if (auto col = frame.column_by_name(c.name)) return (*col)->clone();
        return run_bare_command(frame, c.name);
    }

    Result<Column> operator()(const BoundCommand& cmd) const {
        std::optional<std::string_view> sub;
        if (cmd.sub_command) sub = *cmd.sub_command;
        return dispatch_overlap(frame, cmd.name, sub, cmd.arguments, cmd.operands);
    }

    Result<Column> operator()(const BoundDirective::Unary& u) const {
        auto child = evaluate(frame, *u.child);
        if (!child) return child;
        if (!is_numeric(child->dtype())) return fail(not_numeric(child->dtype()));
        return unary_op(u.negate, std::move(*child));
    }

    Result<Column> operator()(const BoundDirective::Binary& b) const {
        if (auto number = number_side(b)) {
            auto other = evaluate(frame, number->left ? *b.right : *b.left);
            if (!other) return other;
            if (!is_numeric(other->dtype())) return fail(not_numeric(other->dtype()));
            return binary_op_number(b.op, std::move(*other), number->value, number->left, frame.height());
        }
        auto left = evaluate(frame, *b.left);
        if (!left) return left;
        auto right = evaluate(frame, *b.right);
        if (!right) return right;
        if (!is_numeric(left->dtype())) return fail(not_numeric(left->dtype()));
        if (!is_numeric(right->dtype())) return fail(not_numeric(right->dtype()));
        return binary_op(b.op, std::move(*left), std::move(*right));
    }
};

}  // namespace

std::optional<NumberSide> number_side(const BoundDirective::Binary& b) {
    const auto* l = std::get_if<BoundDirective::Number>(&b.left->node);
    const auto* r = std::get_if<BoundDirective::Number>(&b.right->node);
    if ((l != nullptr) == (r != nullptr)) return std::nullopt;
    return l ? NumberSide{l->value, true} : NumberSide{r->value, false};
}

Result<Column> evaluate(const Frame& frame, const BoundDirective& node) {
    // A directive with a recursive part cannot reproduce the rows cut before the frame's first row:
    // its window sums count their restart rows from that row too, as its recursion starts there. Row
    // positions (the index extremes) count from the origin all the same, and so does the rest of
    // their tree.
    if (windowed::numbers_from_first_row(frame, node)) {
        const Frame from_first = frame.with_origin(0);
        return std::visit(NodeEvaluator{from_first}, node.node);
    }
    return std::visit(NodeEvaluator{frame}, node.node);
}

Result<Column> run_bare_command(const Frame& frame, std::string_view name) {
    auto bound = bind::bind_command(name, std::nullopt, {}, {});
    if (!bound) return fail(std::move(bound.error()));
    std::optional<std::string_view> sub;
    if (bound->sub_command) sub = *bound->sub_command;
    if (frame.origin() != 0 && !windowed::windowed_form(bound->name, sub, bound->arguments)) {
        const Frame from_first = frame.with_origin(0);
        return dispatch_overlap(from_first, bound->name, sub, bound->arguments, bound->operands);
    }
    return dispatch_overlap(frame, bound->name, sub, bound->arguments, bound->operands);
}

}  // namespace sarnel::exec
