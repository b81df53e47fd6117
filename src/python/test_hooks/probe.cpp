// Private hooks that let the Python tests reach the glue directly: borrowing under re-entry,
// argument matching, argument extraction, and the mapping of every C++ failure at the boundary.
#include <new>
#include <stdexcept>
#include <string>

#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/numpy.h"
#include "python/glue/trampoline.h"
#include "python/test_hooks/probe_hook.h"

namespace sarnel::py {

namespace {

using glue::PyResult;
using glue::Ref;

// _probe_shared(value): borrows the receiver shared, then reads `value` as a float.
constexpr std::string_view value_param[] = {"value"};
constexpr auto shared_spec = probe::spec("_probe_shared", value_param);
PyResult<Ref> borrow_shared(PyObject* self, PyObject* value_arg) {
    glue::Holder receiver;
    auto tf = TimeFrame::extract_ref(self, receiver);
    if (!tf) return error_of(tf);
    auto value = glue::argument("value", glue::extract_f64(value_arg));
    if (!value) return error_of(value);
    return Ref::steal(PyFloat_FromDouble(*value));
}

// _probe_exclusive(value): borrows the receiver exclusively, then reads `value` as an integer.
constexpr auto exclusive_spec = probe::spec("_probe_exclusive", value_param);
PyResult<Ref> borrow_exclusive(PyObject* self, PyObject* value_arg) {
    glue::Holder receiver;
    auto tf = TimeFrame::extract_mut(self, receiver);
    if (!tf) return error_of(tf);
    auto value = glue::argument("value", glue::extract_i64(value_arg));
    if (!value) return error_of(value);
    return Ref::steal(PyLong_FromLongLong(*value));
}

// _probe_flag(): the receiver's borrow flag, read without borrowing.
PyResult<Ref> probe_flag(PyObject* self) {
    if (!TimeFrame::is_instance(self)) return glue::conversion_error(self, TimeFrame::name);
    return Ref::steal(PyLong_FromLongLong(TimeFrame::flag(self).load()));
}

// _probe_argument(other): `other` extracted as a TimeFrame argument; its period.
constexpr std::string_view other_param[] = {"other"};
constexpr auto argument_spec = probe::spec("_probe_argument", other_param);
PyResult<Ref> other_argument(PyObject* self, PyObject* other_arg) {
    glue::Holder receiver;
    glue::Holder other_holder;
    auto tf = TimeFrame::extract_ref(self, receiver);
    if (!tf) return error_of(tf);
    auto other = TimeFrame::extract_argument(other_arg, other_holder, "other");
    if (!other) return error_of(other);
    return Ref::steal(PyLong_FromLong((*other)->period));
}

// _probe_args(a, /, b, c=None, *, d, e=None): the matched arguments as a tuple, None where absent.
constexpr std::string_view args_positional[] = {"a", "b", "c"};
constexpr std::string_view args_keyword[] = {"d", "e"};
constexpr glue::ArgSpec args_spec{.class_name = "TimeFrame",
                                  .name = "_probe_args",
                                  .positional = args_positional,
                                  .keyword_only = args_keyword,
                                  .positional_only = 1,
                                  .required_positional = 2,
                                  .required_keyword_only = 1};
PyResult<Ref> matched_args(PyObject*, PyObject* a, PyObject* b, PyObject* c, PyObject* d, PyObject* e) {
    PyObject* const args[] = {a, b, c, d, e};
    Ref out = Ref::steal(PyTuple_New(5));
    if (!out) return glue::raised();
    for (Py_ssize_t i = 0; i < 5; ++i) {
        PyObject* item = args[i] ? args[i] : Py_None;
        Py_INCREF(item);
        PyTuple_SET_ITEM(out.get(), i, item);
    }
    return out;
}

// _probe_raise(what, text=""): throws a C++ exception inside a body, or fails with a core error
// through one of the three mappings.
CoreError core_of(std::string_view kind, std::string text) {
    struct Kind {
        std::string_view name;
        CoreError::Kind kind;
    };
    constexpr Kind kinds[] = {{"column_not_found", CoreError::ColumnNotFound},
                              {"type", CoreError::Type},
                              {"shape", CoreError::Shape},
                              {"value", CoreError::Value},
                              {"directive_syntax", CoreError::DirectiveSyntax}};
    for (const Kind& k : kinds)
        if (k.name == kind) return CoreError{k.kind, std::move(text)};
    internal_error("unknown core error kind " + std::string(kind));
}

constexpr std::string_view raise_params[] = {"what", "text", "mapping"};
constexpr auto raise_spec = probe::spec("_probe_raise", raise_params, 1);

PyResult<Ref> failure(PyObject*, PyObject* what_arg, PyObject* text_arg, PyObject* mapping_arg) {
    auto what = glue::argument("what", glue::extract_str(what_arg));
    if (!what) return error_of(what);
    std::string text;
    if (text_arg) {
        auto t = glue::argument("text", glue::extract_str(text_arg));
        if (!t) return error_of(t);
        text = *t;
    }
    if (*what == "internal") internal_error(text);
    if (*what == "bad_alloc") throw std::bad_alloc();
    if (*what == "std") throw std::runtime_error(text);
    if (*what == "unknown") throw 42;
    std::string_view mapping = "generic";
    if (mapping_arg) {
        auto m = glue::argument("mapping", glue::extract_str(mapping_arg));
        if (!m) return error_of(m);
        mapping = *m;
    }
    CoreError err = core_of(*what, std::move(text));
    if (mapping == "generic") return std::unexpected(glue::to_exception(std::move(err)));
    if (mapping == "directive_value") return std::unexpected(glue::to_directive_value_exception(std::move(err)));
    if (mapping == "directive") return std::unexpected(glue::to_directive_exception(std::move(err)));
    return glue::value_error("unknown mapping " + std::string(mapping));
}

// A body that returns a core error as its own result type, handed to the trampoline unchanged.
Result<Ref> probe_core_result(PyObject*) { return fail(CoreError::shape("row position 9 is out of range (height 3)")); }

// _probe_numpy(): loads NumPy's API table on this first use and makes an empty float64 array with it.
PyResult<Ref> probe_numpy(PyObject*) {
    if (auto r = glue::load_numpy(); !r) return error_of(r);
    npy_intp dims[1] = {0};
    Ref array = Ref::steal(PyArray_ZEROS(1, dims, NPY_FLOAT64, 0));
    if (!array) return glue::raised();
    return array;
}

const PyMethodDef probe_methods[] = {
    probe::method<shared_spec, borrow_shared>("_probe_shared($self, value)\n--\n\nTest hook: shared borrow."),
    probe::method<exclusive_spec, borrow_exclusive>(
        "_probe_exclusive($self, value)\n--\n\nTest hook: exclusive borrow."),
    glue::method_noargs<probe_flag>("_probe_flag", "_probe_flag($self)\n--\n\nTest hook: the borrow flag."),
    probe::method<argument_spec, other_argument>(
        "_probe_argument($self, other)\n--\n\nTest hook: argument extraction."),
    probe::method<args_spec, matched_args>(
        "_probe_args($self, a, /, b, c=None, *, d, e=None)\n--\n\nTest hook: argument matching."),
    probe::method<raise_spec, failure>(
        "_probe_raise($self, what, text='', mapping='generic')\n--\n\nTest hook: failures."),
    glue::method_noargs<probe_numpy>("_probe_numpy", "_probe_numpy($self)\n--\n\nTest hook: the NumPy API table."),
    glue::method_noargs<probe_core_result>("_probe_core_result",
                                           "_probe_core_result($self)\n--\n\nTest hook: a core error result."),
};

glue::MethodBlock probe_block{.methods = probe_methods};
const glue::Register probe_registered{TimeFrame::registry, probe_block};

}  // namespace

}  // namespace sarnel::py
