// The Series operator block: `~`, `+ - *`, `& | ^`, `/ //` and the six comparisons, each giving a
// new series with the series operand's name and shared index.
#include <vector>

#include "core/column/elementwise.h"
#include "python/classes.h"
#include "python/glue/trampoline.h"
#include "python/series/mask.h"
#include "python/series/operands.h"
#include "python/series/ops.h"
#include "python/series/series.h"

namespace sarnel::series_ops {

using glue::PyResult;
using glue::Ref;

namespace {

// The index is passed on as it is, so the column must have as many rows as `s`.
SeriesRecord with_column(const SeriesRecord& s, Column column) { return SeriesRecord{std::move(column), s.name, s.index}; }

// The series' column and the operand in operator order: the operand first when reflected.
template <class Kernel>
PyResult<SeriesRecord> on_ordered(const SeriesRecord& s, PyObject* other, bool reflected, Kernel kernel) {
    auto operand = arith_operand(s, other);
    if (!operand) return error_of(operand);
    const ops::Operand mine{s.column, false}, theirs{operand->column, operand->broadcast};
    // Order matters for subtraction and division. For `10 - s` the operand is the single broadcast
    // row 10 and `reflected` is true, so the kernel gets 10 on the left and the series' cells on
    // the right.
    Result<Column> result = reflected ? kernel(theirs, mine) : kernel(mine, theirs);
    // A kernel reports a core error, which has to become a Python exception here; errors from
    // arith_operand already are Python ones.
    if (!result) return std::unexpected(glue::to_exception(std::move(result.error())));
    return with_column(s, std::move(*result));
}

}  // namespace

PyResult<SeriesRecord> add_sub_mul(const SeriesRecord& s, PyObject* other, ArithOp op, bool reflected) {
    return on_ordered(s, other, reflected, [op](ops::Operand l, ops::Operand r) { return ops::arith(l, r, op); });
}

PyResult<SeriesRecord> true_divide(const SeriesRecord& s, PyObject* other, bool reflected) {
    return on_ordered(s, other, reflected, [](ops::Operand l, ops::Operand r) { return ops::true_divide(l, r); });
}

PyResult<SeriesRecord> floor_divide(const SeriesRecord& s, PyObject* other, bool reflected) {
    return on_ordered(s, other, reflected, [](ops::Operand l, ops::Operand r) { return ops::floor_divide(l, r); });
}

// There is no reflected flag because Python swaps the comparison itself: `5 < s` arrives as `s >
// 5`.
PyResult<SeriesRecord> compare(const SeriesRecord& s, PyObject* other, CompareOp op) {
    auto series = aligned_series_column(s, other);
    if (!series) return error_of(series);
    Column operand;
    if (*series) {
        operand = std::move(**series);
    } else {
        // Unlike arithmetic, the scalar is converted with the series' dtype in hand, into one row
        // that is broadcast below.
        auto constant = scalar_to_column(other, s.column.dtype(), 1);
        if (!constant) return error_of(constant);
        operand = std::move(*constant);
    }
    // `*series` still reads as engaged after its column was moved out, since moving from an
    // optional's value does not empty it. The broadcast flag is therefore true only for a scalar.
    auto result = ops::compare({s.column, false}, {operand, !*series}, op);
    if (!result) return std::unexpected(glue::to_exception(std::move(result.error())));
    return with_column(s, std::move(*result));
}

// A scalar is reduced to a single truth value and then broadcast, so this is logic and not bit
// arithmetic: `s & 2` treats 2 as true. None converts neither to a bool nor to a float and ends in
// the TypeError.
PyResult<SeriesRecord> logical_op(const SeriesRecord& s, PyObject* other, ops::LogicalOp op) {
    auto series = aligned_series_column(s, other);
    if (!series) return error_of(series);
    if (*series) return with_column(s, ops::logical({s.column, false}, {**series, false}, op));
    auto b = bool_trial(other);
    if (!b) return error_of(b);
    std::optional<bool> truth = *b;
    if (!truth) {
        // Integers take this path too, since only zero or nonzero matters and the rounding of a
        // large integer cannot change that.
        auto f = float_trial(other);
        if (!f) return error_of(f);
        if (*f) truth = **f != 0.0;  // NaN is true
    }
    if (!truth) return glue::type_error("unsupported operand for a Series logical op");
    const Column constant = Column::from_bool({static_cast<std::uint8_t>(*truth ? 1 : 0)});
    return with_column(s, ops::logical({s.column, false}, {constant, true}, op));
}

namespace {

// A binary slot: the left operand is the receiver when it is a series (its result or error is
// final), else the right one in reflected form; NotImplemented when neither is a series.
template <class Engine>
PyResult<Ref> binary_slot(PyObject* left, PyObject* right, Engine engine) {
    // The interpreter calls the same slot whether the series is on the left or the right, so both
    // sides must be checked. With two series the left one is the receiver and gives the result its
    // name.
    const bool plain = py::Series::is_instance(left);
    // NotImplemented lets the interpreter go on to its own handling of the operator instead of
    // failing here.
    if (!plain && !py::Series::is_instance(right)) return Ref::borrow(Py_NotImplemented);
    PyObject* receiver = plain ? left : right;
    PyObject* other = plain ? right : left;
    return py::Series::with_ref(receiver, [&](const SeriesRecord& s) -> PyResult<Ref> {
        auto result = engine(s, other, !plain);
        if (!result) return error_of(result);
        return series::wrap(std::move(*result));
    });
}

template <ArithOp Op>
PyResult<Ref> arith_slot(PyObject* left, PyObject* right) {
    // The operator is a template argument because a slot is a plain function with no room for
    // extra data; each ArithOp gets its own instance.
    return binary_slot(left, right, [](const SeriesRecord& s, PyObject* o, bool reflected) {
        return add_sub_mul(s, o, Op, reflected);
    });
}

PyResult<Ref> truediv_slot(PyObject* left, PyObject* right) { return binary_slot(left, right, true_divide); }
PyResult<Ref> floordiv_slot(PyObject* left, PyObject* right) { return binary_slot(left, right, floor_divide); }

template <ops::LogicalOp Op>
PyResult<Ref> logical_slot(PyObject* left, PyObject* right) {
    // The reflected flag is dropped because and, or and xor give the same result in either order.
    return binary_slot(left, right, [](const SeriesRecord& s, PyObject* o, bool) { return logical_op(s, o, Op); });
}

// The interpreter's comparison codes (<, <=, ==, !=, >, >=) to the system's own.
constexpr CompareOp kCompareOps[] = {CompareOp::Lt, CompareOp::Le, CompareOp::Eq,
                                     CompareOp::Ne, CompareOp::Gt, CompareOp::Ge};

PyResult<Ref> richcompare(PyObject* self, PyObject* other, int op) {
    // This guard also keeps the table index in range: kCompareOps has six entries, laid out in the
    // order of Py_LT (0) to Py_GE (5).
    if (op < Py_LT || op > Py_GE) return Ref::borrow(Py_NotImplemented);
    return py::Series::with_ref(self, [&](const SeriesRecord& s) -> PyResult<Ref> {
        // A failed comparison raises, even for `==` and `!=`; it does not fall back to comparing
        // object identity.
        auto result = compare(s, other, kCompareOps[op]);
        if (!result) return error_of(result);
        return series::wrap(std::move(*result));
    });
}

PyResult<Ref> invert(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) { return series::wrap(with_column(s, ops::invert(s.column))); });
}

// NumPy defers a binary operation to an operand of higher priority, so `np.float64(5) - s`
// reaches the series' reflected slot instead of turning the series into an array.
PyResult<Ref> array_priority() {
    Ref v = Ref::steal(PyLong_FromLong(1000));
    if (!v) return glue::raised();
    return v;
}

// One entry per operator serves both directions. There are no in-place slots here, so `s += 1`
// goes through Py_nb_add and binds the name to a new series.
const PyType_Slot slots[] = {
    glue::slot<Py_nb_invert, invert>(),
    glue::slot<Py_nb_add, arith_slot<ArithOp::Add>>(),
    glue::slot<Py_nb_subtract, arith_slot<ArithOp::Subtract>>(),
    glue::slot<Py_nb_multiply, arith_slot<ArithOp::Multiply>>(),
    glue::slot<Py_nb_and, logical_slot<ops::LogicalOp::And>>(),
    glue::slot<Py_nb_or, logical_slot<ops::LogicalOp::Or>>(),
    glue::slot<Py_nb_xor, logical_slot<ops::LogicalOp::Xor>>(),
    glue::slot<Py_nb_true_divide, truediv_slot>(),
    glue::slot<Py_nb_floor_divide, floordiv_slot>(),
    glue::slot<Py_tp_richcompare, richcompare>(),
};
const glue::ClassAttribute attributes[] = {{"__array_priority__", array_priority}};
glue::MethodBlock block{.slots = slots, .class_attributes = attributes};
// Registration runs during static initialisation. `block` is declared above because objects in one
// source file are initialised in order of declaration.
const glue::Register registered{py::Series::registry, block};

}  // namespace

}  // namespace sarnel::series_ops
