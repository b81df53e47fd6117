// Timestamp operators (+, -, comparisons, hash) and the snapping methods floor, ceil, round and
// normalize, which share the frequency grid of the dt accessor.
#include "python/glue/args.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/convert.h"
#include "python/time/timestamp.h"
#include "time/rounding.h"

namespace sarnel::scalar {

using glue::PyResult;
using glue::Ref;

namespace {

// Subtracting directly, instead of adding the negated delta, keeps the smallest int64 delta from
// overflowing on negation. The zone is carried over unchanged; only the instant moves.
PyResult<Ref> moved(const py::TimestampValue& ts, std::int64_t delta, bool subtract) {
    std::int64_t v = 0;
    const bool overflow = subtract ? __builtin_sub_overflow(ts.utc_ns, delta, &v)
                                   : __builtin_add_overflow(ts.utc_ns, delta, &v);
    // A result equal to the NAT sentinel fits in int64, yet it would read as a missing time, so it
    // is refused like an overflow.
    if (overflow || v == NAT) return overflow_error();
    return new_timestamp(ts.tz, v);
}

// Python passes the operands of a number slot in written order, so self may be the operand that is
// not a Timestamp. NotImplemented then lets Python try the other type or raise TypeError.
PyResult<Ref> add(PyObject* self, PyObject* other) {
    if (!py::Timestamp::is_instance(self)) return Ref::borrow(Py_NotImplemented);
    auto ts = instant_receiver(self);
    if (!ts) return glue::error_of(ts);
    auto d = timedelta_ns(other);
    if (!d) return glue::error_of(d);
    return moved(*ts, *d, false);
}

// The right operand picks the meaning: a Timestamp gives the duration between two instants,
// anything else is read as a duration and gives a new Timestamp.
PyResult<Ref> subtract(PyObject* self, PyObject* other) {
    if (!py::Timestamp::is_instance(self)) return Ref::borrow(Py_NotImplemented);
    if (py::Timestamp::is_instance(other)) {
        auto left = receiver(self);
        if (!left) return glue::error_of(left);
        auto right = receiver(other);
        if (!right) return glue::error_of(right);
        std::int64_t d = 0;
        // NAT is an ordinary int64 to the subtraction, so both operands are tested before it;
        // otherwise a missing time would give a plausible duration. A difference equal to the
        // sentinel is refused for the same reason.
        if (left->utc_ns == NAT || right->utc_ns == NAT || __builtin_sub_overflow(left->utc_ns, right->utc_ns, &d) ||
            d == NAT)
            return overflow_error();
        Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
        if (!numpy) return glue::raised();
        // The "L" format takes a long long, hence the cast. The result is a NumPy timedelta64 in
        // nanoseconds.
        Ref out = Ref::steal(PyObject_CallMethod(numpy.get(), "timedelta64", "Ls", static_cast<long long>(d), "ns"));
        if (!out) return glue::raised();
        return out;
    }
    auto ts = instant_receiver(self);
    if (!ts) return glue::error_of(ts);
    auto d = timedelta_ns(other);
    if (!d) return glue::error_of(d);
    return moved(*ts, *d, true);
}

PyResult<Ref> compare(PyObject* self, PyObject* other, int op) {
    // Python's six comparison codes run from Py_LT to Py_GE, so the range test leaves only codes
    // that the switch below handles.
    if (!py::Timestamp::is_instance(self) || op < Py_LT || op > Py_GE) return Ref::borrow(Py_NotImplemented);
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    auto instant = convert::object_to_instant(other, TzSpec::naive());
    if (!instant) return glue::error_of(instant);
    // Only the stored instants are compared; the receiver's zone plays no part in the result.
    const std::int64_t a = ts->utc_ns, b = *instant;
    bool r = false;
    switch (op) {
        case Py_LT: r = a < b; break;
        case Py_LE: r = a <= b; break;
        case Py_EQ: r = a == b; break;
        case Py_NE: r = a != b; break;
        case Py_GT: r = a > b; break;
        case Py_GE: r = a >= b; break;
    }
    return Ref::borrow(r ? Py_True : Py_False);
}

// The zone is left out of the hash because compare ignores it too, and equal objects must hash
// alike. The instants -1 and -2 both hash to -2, which is allowed, since equality still tells them
// apart.
PyResult<Py_ssize_t> hash(PyObject* self) {
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    const std::int64_t v = ts->utc_ns;
    // Python reserves -1 for errors.
    return static_cast<Py_ssize_t>(v == -1 ? -2 : v);
}

// ---- floor, ceil, round, normalize ----

PyResult<Ref> snapped(const py::TimestampValue& ts, rounding::SnapMode mode, std::int64_t step) {
    // The zone goes along so that boundaries are found on the wall clock, not in UTC: a day floor
    // at +08:00 lands on local midnight, which is 16:00 UTC. An empty result is reported as an
    // overflow.
    auto v = rounding::snap(mode, ts.utc_ns, step, ts.tz);
    if (!v) return overflow_error();
    return new_timestamp(ts.tz, *v);
}

// One body serves the three snapping methods. The mode is a template argument, so each instance is
// a separate function that the method table can name.
template <rounding::SnapMode Mode>
PyResult<Ref> snap_method(PyObject* self, const glue::FastArgs& call) {
    static constexpr std::string_view params[] = {"freq"};
    // Indexed by the numeric value of the mode, so the order must follow SnapMode; otherwise the
    // spec would carry another method's name.
    static constexpr const char* names[] = {"floor", "ceil", "round"};
    static constexpr glue::ArgSpec spec{.class_name = "Timestamp",
                                        .name = names[static_cast<int>(Mode)],
                                        .positional = params,
                                        .required_positional = 1};
    PyObject* args[1];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    // The plain receiver is used here and NaT is refused only after freq is read, so a bad
    // frequency is reported first even on NaT.
    auto ts = receiver(self);
    if (!ts) return glue::error_of(ts);
    auto step = freq_arg(args[0]);
    if (!step) return glue::error_of(step);
    if (ts->utc_ns == NAT) return overflow_error();
    return snapped(*ts, Mode, *step);
}

// 86,400 seconds of 1,000,000,000 ns each, or 86,400,000,000,000 ns.
constexpr std::int64_t DAY_NS = 86'400 * tz::NS_PER_SEC;

// A floor with a fixed step of one day. There is no argument to check, so NaT is refused at once
// by instant_receiver.
PyResult<Ref> normalize(PyObject* self) {
    auto ts = instant_receiver(self);
    if (!ts) return glue::error_of(ts);
    return snapped(*ts, rounding::SnapMode::Floor, DAY_NS);
}

const PyMethodDef methods[] = {
    glue::method<snap_method<rounding::SnapMode::Floor>>(
        "floor",
        "floor($self, freq)\n--\n\nFloor to a frequency boundary in the timestamp's wall-clock:\n`'D' 'h' 'min' 's' "
        "'ms' 'us' 'ns'` with an optional multiple (`'15min'`)."),
    glue::method<snap_method<rounding::SnapMode::Ceil>>(
        "ceil", "ceil($self, freq)\n--\n\nCeil to a frequency boundary (see `floor`)."),
    glue::method<snap_method<rounding::SnapMode::Round>>(
        "round", "round($self, freq)\n--\n\nRound to the nearest frequency boundary, ties to even (pandas `round`)."),
    glue::method_noargs<normalize>(
        "normalize", "normalize($self)\n--\n\nMidnight of the timestamp's wall-clock day (pandas `normalize`)."),
};

// CPython makes a type unhashable when it defines comparison without a hash, so these two slots
// belong together.
const PyType_Slot slots[] = {
    glue::slot<Py_nb_add, add>(),
    glue::slot<Py_nb_subtract, subtract>(),
    glue::slot<Py_tp_richcompare, compare>(),
    glue::slot<Py_tp_hash, hash>(),
};

glue::MethodBlock block{.methods = methods, .slots = slots};
// Objects at namespace scope in one file are initialized in order of definition, so block must
// stay above this line.
const glue::Register registered{py::Timestamp::registry, block};

}  // namespace

// Defined outside the unnamed namespace because timestamp.h declares it for the other Timestamp
// files.
PyResult<std::int64_t> freq_arg(PyObject* arg) {
    auto text = glue::argument("freq", glue::extract_str(arg));
    if (!text) return glue::error_of(text);
    auto step = rounding::parse_freq(*text);
    // The parser reports its own error type, which has to become a Python exception before it can
    // leave through PyResult.
    if (!step) return std::unexpected(glue::to_exception(std::move(step.error())));
    return *step;
}

}  // namespace sarnel::scalar
