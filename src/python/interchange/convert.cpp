// Cells to Python and instants from Python.
#include "python/interchange/convert.h"

#include <datetime.h>

#include <array>
#include <limits>
#include <string>

#include "core/column/cast_datetime.h"
#include "core/util/quote.h"
#include "python/classes.h"
#include "python/interchange/coerce.h"
#include "python/interchange/datetime64.h"
#include "python/interchange/scalar.h"

namespace sarnel::convert {

using glue::PyResult;
using glue::Ref;

namespace {

// Converts in both directions between the core's cells, scalars and index labels and Python
// objects. Going out, a cell is dispatched on its column's storage type and becomes either a plain
// Python value or, through the cached NumPy constructors, a NumPy scalar; str and datetime cells
// take the plain path in both cases. Coming in, object_to_instant tries one accepted form after
// another and yields int64 nanoseconds, with datetime64_instant as the last resort. Incoming
// failures travel back as Python exceptions in the result, while an object that cannot be created
// for a cell or label is fatal, because those functions return a bare Ref.
constexpr std::array<const char*, 5> NUMPY_SCALAR_NAMES = {"float64", "float32", "bool_", "int64", "int32"};

PyObject* fatal_if_null(PyObject* obj, const char* what) {
    if (!obj) glue::fatal(what);
    return obj;
}

Ref py_float(double v) { return Ref::steal(fatal_if_null(PyFloat_FromDouble(v), "cannot create a Python float")); }
Ref py_int(std::int64_t v) { return Ref::steal(fatal_if_null(PyLong_FromLongLong(v), "cannot create a Python int")); }
// The two bools are existing singletons, so they are borrowed, where the number helpers steal a
// newly made object.
Ref py_bool(bool v) { return Ref::borrow(v ? Py_True : Py_False); }

// `value` is held by this parameter until the constructor call has returned.
Ref boxed(NumpyScalarKind kind, Ref value) { return box_numpy_scalar(kind, value.get()); }

// A column without a bitmap has every row present.
bool row_present(const SharedBitmap& validity, std::uint64_t row) { return !validity || validity->get(row); }

// Runs before the visitors index the spans directly. In a column of 3 rows, row 2 is the last one
// accepted.
void check_row(const Column& column, std::uint64_t row) {
    if (row >= column.len()) internal_error("cell row " + std::to_string(row) + " is past the column's end");
}

Ref naive_timestamp(std::int64_t ns) {
    auto made = py::Timestamp::create_object(py::TimestampValue{TzSpec::naive(), ns});
    if (!made) {
        // Makes the error the pending Python exception again, since the fatal call itself is given
        // only a message.
        std::move(made.error()).restore();
        glue::fatal("cannot create a Timestamp");
    }
    return std::move(*made);
}

// The datetime C API, fetched on first use (never at import).
PyResult<void> load_datetime_api() {
    // datetime.h gives each source file its own PyDateTimeAPI pointer, and the PyDate and
    // PyDateTime type checks read through it. It must therefore be loaded here before the first
    // such check.
    if (PyDateTimeAPI) return {};
    PyDateTimeAPI = static_cast<PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    if (!PyDateTimeAPI) return glue::raised();
    return {};
}

std::unexpected<glue::PyErr> nat_error() {
    return glue::value_error("NaT (i64::MIN) is not a valid timestamp; a missing instant is sarnel.NA");
}

// A plain date or naive datetime read from its fields, as its isoformat text would read in a naive
// or UTC zone; none for every other object (or an instant out of range, whose error the text path
// reports).
std::optional<std::int64_t> plain_datetime_instant(PyObject* obj) {
    // The time fields start at zero, so a plain date reads as its midnight.
    std::int64_t y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0, us = 0;
    // Exact types only: a subclass may hold more than these fields or override isoformat, so it is
    // left to the text path.
    if (PyDateTime_CheckExact(obj)) {
        // An aware datetime needs its offset applied, which these fields do not hold.
        if (PyDateTime_DATE_GET_TZINFO(obj) != Py_None) return std::nullopt;
        hh = PyDateTime_DATE_GET_HOUR(obj);
        mm = PyDateTime_DATE_GET_MINUTE(obj);
        ss = PyDateTime_DATE_GET_SECOND(obj);
        us = PyDateTime_DATE_GET_MICROSECOND(obj);
    } else if (!PyDate_CheckExact(obj)) {
        return std::nullopt;
    }
    y = PyDateTime_GET_YEAR(obj);
    m = PyDateTime_GET_MONTH(obj);
    d = PyDateTime_GET_DAY(obj);
    // A time of 01:02:03.000004 adds 3600 + 120 + 3 = 3723 seconds to the day's midnight; the 4
    // microseconds go separately as 4000 nanoseconds.
    const std::int64_t seconds = tz::days_from_civil(y, m, d) * tz::SEC_PER_DAY + hh * 3600 + mm * 60 + ss;
    return tz::instant_from_parts(seconds, us * 1000);
}

// Asks the direct scalar reader first. An error from it is final, while an empty result means the
// object is not one it reads, and NumPy's own casts are tried instead. NAT is refused on both
// routes.
PyResult<std::int64_t> datetime64_instant(PyObject* obj) {
    auto scalar = datetime64_scalar_ns(obj);
    if (!scalar) return std::unexpected(std::move(scalar.error()));
    if (*scalar) {
        if (**scalar == NAT) return nat_error();
        return **scalar;
    }
    Ref dtype = Ref::steal(PyObject_GetAttrString(obj, "dtype"));
    Ref kind = dtype ? Ref::steal(PyObject_GetAttrString(dtype.get(), "kind")) : Ref();
    bool is_m = false;
    if (kind && PyUnicode_Check(kind.get())) {
        is_m = PyUnicode_CompareWithASCIIString(kind.get(), "M") == 0;
    } else if (!kind && !clear_trial_error(true)) {
        return glue::raised();
    }
    if (!is_m) return glue::key_error("label must be a datetime string, integer, or numpy datetime64");
    Ref ns_name = Ref::steal(PyUnicode_FromString("datetime64[ns]"));
    Ref i64_name = Ref::steal(PyUnicode_FromString("int64"));
    if (!ns_name || !i64_name) return glue::raised();
    // The first cast brings whatever unit the value has to nanoseconds, the second exposes the
    // count as an integer, and item() makes it a Python int. Without the first, 2 seconds would
    // come out as 2 and not 2,000,000,000.
    auto ns = call_method(obj, "astype", {ns_name.get()});
    if (!ns) return std::unexpected(std::move(ns.error()));
    auto ints = call_method(ns->get(), "astype", {i64_name.get()});
    if (!ints) return std::unexpected(std::move(ints.error()));
    auto item = call_method(ints->get(), "item");
    if (!item) return std::unexpected(std::move(item.error()));
    long long v = PyLong_AsLongLong(item->get());
    // -1 is also a real instant, one nanosecond before the epoch, so only a pending exception
    // marks a failure.
    if (v == -1 && PyErr_Occurred()) return glue::raised();
    if (v == NAT) return nat_error();
    return static_cast<std::int64_t>(v);
}

}  // namespace

// Classifies a copy, so `err` stays intact for a caller that goes on to return it. Unlike
// clear_trial_error, it looks at a captured error and not at the interpreter's pending one.
bool is_trial_error(const glue::PyErr& err, bool attribute) {
    Ref exc = glue::PyErr(err).into_object();
    if (!exc) return false;
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc.get()));
    return PyErr_GivenExceptionMatches(type, PyExc_TypeError) || PyErr_GivenExceptionMatches(type, PyExc_ValueError) ||
           PyErr_GivenExceptionMatches(type, PyExc_OverflowError) ||
           (attribute && PyErr_GivenExceptionMatches(type, PyExc_AttributeError));
}

// True means nothing is pending any more and the caller may try its next form. False leaves the
// exception set, so the caller must return it with glue::raised(). AttributeError counts only when
// `attribute` is given, for attempts that look up attributes.
bool clear_trial_error(bool attribute) {
    if (!PyErr_Occurred()) return true;
    if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError) ||
        PyErr_ExceptionMatches(PyExc_OverflowError) || (attribute && PyErr_ExceptionMatches(PyExc_AttributeError))) {
        PyErr_Clear();
        return true;
    }
    return false;
}

PyResult<Ref> call_method(PyObject* obj, const char* name, std::initializer_list<PyObject*> args) {
    Ref method_name = Ref::steal(PyUnicode_FromString(name));
    if (!method_name) return glue::raised();
    // Vectorcall wants the receiver in front of the arguments.
    std::array<PyObject*, 4> argv{};
    // Four slots hold the receiver and three arguments; the check comes before the copy loop,
    // which would otherwise write past the array.
    if (args.size() + 1 > argv.size()) internal_error("call_method takes at most three arguments");
    argv[0] = obj;
    std::size_t i = 1;
    for (PyObject* a : args) argv[i++] = a;
    // `i` now counts the receiver too: astype with one argument passes 2. The offset flag lets the
    // callee temporarily overwrite argv[0], which is fine for a local array.
    Ref result = Ref::steal(PyObject_VectorcallMethod(method_name.get(), argv.data(),
                                                      i | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!result) return glue::raised();
    return result;
}

PyResult<Ref> make_str(std::string_view text) {
    Ref s = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!s) return glue::raised();
    return s;
}

// The type references are kept in the static cache and not released, so the pointers stay valid
// for later calls.
const NumpyScalarTypes& numpy_scalar_types() {
    static NumpyScalarTypes cache{};
    static bool filled = false;
    if (filled) return cache;
    Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
    if (!numpy) glue::fatal("cannot import numpy");
    // Filled apart from the cache, so that a half-read set never shows in it.
    NumpyScalarTypes fetched{};
    for (std::size_t i = 0; i < NUMPY_SCALAR_NAMES.size(); ++i) {
        fetched.types[i] = PyObject_GetAttrString(numpy.get(), NUMPY_SCALAR_NAMES[i]);
        if (!fetched.types[i]) glue::fatal(std::string("cannot read numpy.") + NUMPY_SCALAR_NAMES[i]);
    }
    // The import may have let another thread fill the cache meanwhile: keep the first set.
    if (filled) {
        // The cache holds its own references, so the ones fetched here are surplus.
        for (PyObject* t : fetched.types) Py_DECREF(t);
        return cache;
    }
    cache = fetched;
    filled = true;
    return cache;
}

Ref box_numpy_scalar(NumpyScalarKind kind, PyObject* value) {
    // The kind's numeric value is the index, so the enumerators of NumpyScalarKind must keep the
    // order of NUMPY_SCALAR_NAMES. Reordering one alone would box values as the wrong type.
    PyObject* type = numpy_scalar_types().types[static_cast<std::size_t>(kind)];
    PyObject* argv[1] = {value};
    Ref result = Ref::steal(PyObject_Vectorcall(type, argv, 1, nullptr));
    if (!result) glue::fatal("cannot make a NumPy scalar");
    return result;
}

Ref cell_to_numpy_scalar(const Column& column, std::uint64_t row) {
    check_row(column, row);
    return column.visit([&](const auto& d) -> Ref {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, F64Data>) {
            // No bitmap is consulted for floats: a stored NaN goes out as a float64 NaN, not as
            // NA.
            return boxed(NumpyScalarKind::Float64, py_float(d.values.span()[row]));
        } else if constexpr (std::is_same_v<D, F32Data>) {
            // Widening to double is exact, so the float32 constructor gets back the same value.
            return boxed(NumpyScalarKind::Float32, py_float(static_cast<double>(d.values.span()[row])));
        } else if constexpr (std::is_same_v<D, BoolData>) {
            if (!row_present(d.validity, row)) return scalar::na();
            return boxed(NumpyScalarKind::Bool, py_bool(d.values.span()[row] != 0));
        } else if constexpr (std::is_same_v<D, I64Data>) {
            if (!row_present(d.validity, row)) return scalar::na();
            return boxed(NumpyScalarKind::Int64, py_int(d.values.span()[row]));
        } else if constexpr (std::is_same_v<D, I32Data>) {
            if (!row_present(d.validity, row)) return scalar::na();
            return boxed(NumpyScalarKind::Int32, py_int(d.values.span()[row]));
        } else {
            return cell_to_python(column, row);
        }
    });
}

Ref cell_to_python(const Column& column, std::uint64_t row) {
    check_row(column, row);
    return column.visit([&](const auto& d) -> Ref {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, F64Data>) {
            return py_float(d.values.span()[row]);
        } else if constexpr (std::is_same_v<D, F32Data>) {
            return py_float(static_cast<double>(d.values.span()[row]));
        } else if constexpr (std::is_same_v<D, BoolData>) {
            if (!row_present(d.validity, row)) return scalar::na();
            return py_bool(d.values.span()[row] != 0);
        } else if constexpr (std::is_same_v<D, I64Data> || std::is_same_v<D, I32Data>) {
            if (!row_present(d.validity, row)) return scalar::na();
            return py_int(d.values.span()[row]);
        } else if constexpr (std::is_same_v<D, StrData>) {
            if (!row_present(d.validity, row)) return scalar::na();
            std::string_view text = d.strings.row(row);
            // "replace" turns malformed UTF-8 into U+FFFD; strict decoding would return null and
            // make a bad cell fatal.
            return Ref::steal(fatal_if_null(
                PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"),
                "cannot create a Python str of a cell"));
        } else {
            const std::int64_t ns = d.values.span()[row];
            // Datetime cells mark a missing row by the NAT value itself, so no bitmap is read
            // here.
            if (ns == NAT) return scalar::na();
            return naive_timestamp(ns);
        }
    });
}

// The unsigned conversion keeps counts above the int64 maximum positive. Failure is returned to
// the caller, not fatal as for cells.
PyResult<Ref> count_to_python(std::uint64_t count) {
    Ref r = Ref::steal(PyLong_FromUnsignedLongLong(count));
    if (!r) return glue::raised();
    return r;
}

Ref scalar_to_numpy_scalar(const NumScalar& scalar) {
    switch (scalar.tag) {
        case NumScalar::Tag::F64: return boxed(NumpyScalarKind::Float64, py_float(scalar.f64));
        case NumScalar::Tag::F32: return boxed(NumpyScalarKind::Float32, py_float(static_cast<double>(scalar.f32)));
        case NumScalar::Tag::I64: return boxed(NumpyScalarKind::Int64, py_int(scalar.i64));
        case NumScalar::Tag::I32: return boxed(NumpyScalarKind::Int32, py_int(scalar.i32));
        case NumScalar::Tag::Bool: return boxed(NumpyScalarKind::Bool, py_bool(scalar.b != 0));
    }
    internal_error("scalar_to_numpy_scalar: unknown tag");
}

Ref index_label_to_python(const Index& index, std::uint64_t position) {
    // Bounds check shared by the integer and datetime labels, which are read from storage.
    auto stored = [&](const auto& labels) -> decltype(auto) {
        if (position >= labels.size()) internal_error("index position " + std::to_string(position) + " is past the end");
        return labels[position];
    };
    return std::visit(
        [&](const auto& l) -> Ref {
            using L = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<L, RangeLabels>) {
                // A range label is the position itself, with no stored labels to check against;
                // the only limit is what fits the signed conversion.
                if (position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    internal_error("range index position beyond int64");
                return py_int(static_cast<std::int64_t>(position));
            } else if constexpr (std::is_same_v<L, Int64Labels>) {
                return py_int(stored(l.labels));
            } else if constexpr (std::is_same_v<L, DatetimeLabels>) {
                // Index labels carry their zone into the Timestamp, where datetime cells are
                // always made naive.
                auto made = py::Timestamp::create_object(py::TimestampValue{l.tz, stored(l.labels)});
                if (!made) {
                    std::move(made.error()).restore();
                    glue::fatal("cannot create a Timestamp");
                }
                return std::move(*made);
            } else {
                // A text position past the end gives None, where the integer and datetime labels
                // stop with an internal error.
                if (position >= l.labels.size()) return Ref::borrow(Py_None);
                const std::string& text = l.labels[position];
                return Ref::steal(fatal_if_null(
                    PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"),
                    "cannot create a Python str of a label"));
            }
        },
        index.labels);
}

PyResult<bool> is_date_or_datetime(PyObject* obj) {
    if (auto r = load_datetime_api(); !r) return std::unexpected(std::move(r.error()));
    return PyDate_Check(obj) || PyDateTime_Check(obj);
}

// `zone` matters only for strings, dates and datetimes. A Timestamp already holds its UTC
// nanoseconds, and an integer is taken as nanoseconds unchanged. Unparsable text is a KeyError,
// while a date that does not convert is a ValueError.
PyResult<std::int64_t> object_to_instant(PyObject* obj, TzSpec zone) {
    if (obj == Py_None) return glue::value_error("None is not a valid timestamp; a missing instant is sarnel.NA");

    if (py::Timestamp::is_instance(obj)) {
        glue::Holder holder;
        auto ts = py::Timestamp::extract_ref(obj, holder);
        if (!ts) return std::unexpected(std::move(ts.error()));
        return (*ts)->utc_ns;
    }

    if (PyUnicode_Check(obj)) {
        auto text = coerce::element_as_text(obj);
        if (!text) return std::unexpected(std::move(text.error()));
        if (auto v = cast::parse_datetime_text(*text, zone)) return *v;
        return glue::key_error("invalid datetime label " + util::quoted(*text));
    }

    auto dated = is_date_or_datetime(obj);
    if (!dated) return std::unexpected(std::move(dated.error()));
    if (*dated) {
        // In these zones the wall clock needs no offset, so the fields can be used directly. An
        // empty result (aware, subclassed or out of range) falls through to the isoformat text.
        if (zone.kind == TzKind::Naive || zone.kind == TzKind::Utc) {
            if (auto v = plain_datetime_instant(obj)) return *v;
        }
        auto iso = call_method(obj, "isoformat");
        if (!iso) return std::unexpected(std::move(iso.error()));
        auto text = coerce::element_as_text(iso->get());
        if (!text) return std::unexpected(std::move(text.error()));
        // A date outside the nanosecond range (1677-09-21 to 2262-04-11) does not convert either.
        if (auto v = cast::parse_datetime_text(*text, zone)) return *v;
        return glue::value_error(util::quoted(*text) + " is not a valid timestamp; a missing instant is sarnel.NA");
    }

    long long v = PyLong_AsLongLong(obj);
    if (!(v == -1 && PyErr_Occurred())) {
        if (v == NAT) return nat_error();
        return static_cast<std::int64_t>(v);
    }
    // A TypeError or an OverflowError here only rules out the integer form, so datetime64 is tried
    // next; 2**63, for instance, gets past this point.
    if (!clear_trial_error()) return glue::raised();
    return datetime64_instant(obj);
}

}  // namespace sarnel::convert
